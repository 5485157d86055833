#pragma once
// The engine's control of the database server: stop, start and restart the
// Firebird service, log the clients of every configured database off before
// the server goes down, and have the server sweep databases.
//
// All of it runs on the engine thread inside a job (the facade's entry
// points doStopService, doStartService, doRestartService and doSweepDB
// dispatch here). Each job reports state 6 (service) or 7 (sweep) when it
// begins and 0 when it ends, also when it ends by an error.
//
// Before a stop or restart every database runs the procedure
// kill_application under the role "yrd"; after a success the job waits
// kKillWaitMs so the clients have time to go. A restart with three such
// databases therefore blocks the engine for at least 45 seconds.
#include <QString>

#include <functional>
#include <memory>

class FbConnection;
class TfBkupHandler;
class TServiceManager;

namespace servicecontrol {

// Names of the services as the rest of the program knows them; the service
// manager maps them to this machine's units.
inline constexpr const char* kServerService = "FirebirdServerDefaultInstance";
inline constexpr const char* kGuardianService = "FirebirdGuardianDefaultInstance";
// Subject of the success lines in the job log.
inline constexpr const char* kLogSubject = "FirebirdServer";
inline constexpr const char* kKillStatement = "execute procedure kill_application";
inline constexpr const char* kKillRole = "yrd";

// Wait times in milliseconds.
inline constexpr int kKillWaitMs = 15000;  // after a successful kill statement, per database
inline constexpr int kStopPolls = 10;      // restart: polls for the stopped server ...
inline constexpr int kStopPollMs = 50;     // ... this far apart (at most 500 ms in all)
inline constexpr int kStartAttempts = 3;   // restart: start attempts, pausing attempt x ...
inline constexpr int kStartPauseMs = 50;   // ... this many ms after each

// What the jobs reach outside themselves. The program uses the defaults;
// tests hand in a service manager over their own backend, and a sleep that
// records (and may shorten) the waits.
struct Environment {
  // A fresh, unconnected manager for each job. Null: this machine's service
  // control.
  std::function<std::unique_ptr<TServiceManager>()> makeServiceManager;
  // Null: the engine thread sleeps for real.
  std::function<void(int ms)> sleep;
};
void setEnvironment(Environment env);
Environment environment();

// The data module's connection ib_db (dialect 1, no login prompt), borrowed
// by killApplications. Engine thread only.
FbConnection& ib_db();

// --- the jobs (engine thread; they set fShowWarnings from manual) ---

// Logs clients off, then asks the server service to stop. Does not wait for
// the stop and leaves the guardian alone. "Service stopped", or MSG_ERROR_11.
void doStopService(TfBkupHandler& e, bool manual);
// Starts the stopped server service, then the guardian if that is stopped.
// "Service started", or MSG_ERROR_12 (also when the server already ran).
void doStartService(TfBkupHandler& e, bool manual);
// Logs clients off, stops the server, polls up to kStopPolls x kStopPollMs
// for it to be stopped, then tries kStartAttempts starts and the guardian.
// "Service restarted", or MSG_ERROR_13.
void doRestartService(TfBkupHandler& e, bool manual);
// Starts the sweep of aDBName, or of every configured database when it is
// empty; waits for none of them. Dropped without a word while another sweep
// is being started.
void doSweepDB(TfBkupHandler& e, bool manual, const QString& aDBName);

// --- the steps ---

// Runs the kill statement in every configured database, each on a fresh
// connection of ib_db. A failing statement is rolled back silently; a
// database that cannot be connected gets a log line with the server's
// message (unchanged) and the next one is handled. Returns false only when
// databases are configured and not a single one could be connected, so
// that the caller's MSG_ERROR_14 means no client was asked to leave.
bool killApplications(TfBkupHandler& e);
// Starts the sweep of one database on the server; reports
// MSG_ERROR_3 + " (" + message + ")" with notification when the server
// cannot be reached or refuses.
void sweepDatabase(TfBkupHandler& e, const QString& dbPath);
// True while a sweep job is starting its sweeps.
bool sweepBeingStarted();

// The sweep a backup with test restore starts for each database: the sweep
// job unattended (errors logged and mailed, as from the timer), without
// waiting for the sweep to finish. The backup's own error mode is kept, so
// an interactive backup still shows its later errors as dialogs.
void startBackupSweep(TfBkupHandler& e, const QString& dbPath);

} // namespace servicecontrol
