#pragma once
// The table through which the engine's entry points reach the work of each
// job. Every job lives in a file of its own; the engine only dispatches.
//
// To hook a job in: write it as a free function with the slot's signature in
// its own file and assign it in defaultEngineJobs() (bkuphandler_jobs.cpp).
// Tests replace the whole table with recorders through
// TfBkupHandler::setJobs().
//
// Every slot runs on the engine thread, one job at a time, and may throw to
// end the job (the engine catches, reports and goes on). The engine passes
// itself so a job can report its state, read fActDBName/fShowWarnings, ask
// the user through prompts() and read the clock through now().
#include <QString>
#include <functional>

class TfBkupHandler;

struct EngineJobs {
  // The facade has already set fShowWarnings and switched the timer off; it
  // switches the timer on again and reports state 0 after this returns or
  // throws. The body reports states 1, 2 and 3 itself.
  std::function<void(TfBkupHandler&, bool doRestore, bool ignoreLimboTransactions)> backup;

  // These bodies set fShowWarnings and report their own states (4, 5, 6, 7
  // and 0), since some of them stop early without any report.
  std::function<void(TfBkupHandler&, bool manual)> copy;
  std::function<void(TfBkupHandler&, bool manual)> restartService;
  std::function<void(TfBkupHandler&, bool manual)> startService;
  std::function<void(TfBkupHandler&, bool manual)> stopService;
  std::function<void(TfBkupHandler&, bool manual, const QString& aDBName)> sweepDB;
  std::function<void(TfBkupHandler&)> clearBackups;
  std::function<int(TfBkupHandler&, const QString& dbFile)> clearAllBackups;
};

// The jobs the program runs.
EngineJobs defaultEngineJobs();
