#pragma once
// The backup engine: the minute timer, the job entry points and the state
// callback. It is a facade: the work of each job lives in its own file and is
// reached through the job table (bkuphandler_jobs.h).
//
// Threads. The engine object and its timer live on the thread that created
// it (the GUI thread). Jobs run on the engine's own thread, one at a time;
// the GUI thread never waits for a job:
//  - the timer tick decides on the GUI thread what is due and submits the due
//    jobs of the hour as one unit (backup, copy, restart, in that order); a
//    tick while a job runs or waits starts nothing;
//  - the tray menu submits with post() and returns;
//  - the command server posts BACKUP and CLEAR_BACKUPS behind running and
//    waiting jobs; a BACKUP while a backup runs (backupRunning()) is
//    answered at once instead (commandserver.h);
//  - state changes reach the GUI through the queued signal activeEvent and
//    through fCallBack, which is always called on the engine object's thread.
//
// Entry points (doBackup ... clearAllBackups) run their job to completion in
// the calling thread; call them inside submitted work, e.g.
//   engine->post([](TfBkupHandler& e) { e.doCopy(true); return 0; });
#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "engine/bkuphandler_jobs.h"
#include "engine/joblog.h"
#include "engine/schedulerqueue.h"

class QTimer;
class UserPrompts;

// The states reported through TActiveEvent.
namespace ActiveState {
enum : quint8 {
  Idle = 0,            // job ended (also after an error)
  Backup = 1,          // backup running
  TestRestore = 2,     // test restore running
  Compression = 3,     // compression running
  ExternalCopy = 4,    // external copy running
  ClearingBackups = 5, // deleting backups
  ServiceControl = 6,  // database service control
  Sweep = 7,           // sweep running
};
}

class TfBkupHandler : public QObject {
  Q_OBJECT
public:
  using TActiveEvent = std::function<void(TfBkupHandler* Sender, quint8 aState)>;
  using Clock = std::function<QDateTime()>;
  using Work = std::function<int(TfBkupHandler&)>;
  using WhenBusy = EngineQueue::WhenBusy;

  static constexpr int kTimerInterval = 59000; // ms: every minute gets a tick

  // The timer is enabled from creation.
  explicit TfBkupHandler(QObject* owner = nullptr);
  // Waits for a running job to end; jobs still waiting are cancelled.
  ~TfBkupHandler() override;

  // --- the minute timer ---
  QTimer* t_backup = nullptr; // 59000 ms, handler t_backupTimer
  // The tick: in minute "00" submits the jobs due at this hour (see
  // scheduler.h) unless a job runs or waits. An hour skipped so leaves one
  // error line in the job log (and goes out by mail and support form as
  // configured) naming the hour and the job that held the engine; so do
  // the due hours that passed while a backup had stopped the timer. Call on
  // the engine object's thread.
  void t_backupTimer();
  // Scheduler on/off. Safe on any thread: from another thread the change is
  // queued to the timer's thread (in call order).
  void setTimerEnabled(bool on);
  bool isTimerEnabled() const; // the engine object's thread only

  // --- fields shared with the jobs (engine thread) ---
  QString fActDBName;        // database currently worked on
  bool fShowWarnings = true; // errors as dialogs (true) or as log lines
  TActiveEvent fCallBack;    // set by the tray window; see reportState
  void setCallBack(TActiveEvent cb) { fCallBack = std::move(cb); }
  const TActiveEvent& callBack() const { return fCallBack; }

  // --- job entry points (run in the calling thread; see above) ---
  // Sets fShowWarnings, switches the timer off, runs the backup job and, in
  // every case (also when the job throws), switches the timer on again and
  // reports state 0.
  void doBackup(bool doRestore, bool showWarnings, bool ignoreLimboTransactions);
  void doCopy(bool manual);
  void doRestartService(bool manual);
  void doStartService(bool manual);
  void doStopService(bool manual);
  void doSweepDB(bool manual, const QString& aDBName);
  void clearBackups();
  int clearAllBackups(const QString& dbFile);

  // --- submitting work to the engine thread ---
  bool post(Work work, WhenBusy whenBusy = WhenBusy::Queue);
  JobOutcome runAndWait(Work work, WhenBusy whenBusy = WhenBusy::Queue);
  bool isBusy() const;         // a job runs or waits; any thread
  int pendingJobs() const;     // jobs running or waiting; any thread
  bool onEngineThread() const; // the caller runs inside a job
  // A backup job (doBackup, states 1 to 3) runs; any thread.
  bool backupRunning() const { return fInBackup.load(); }

  // --- services for the jobs ---
  // Emits activeEvent and calls fCallBack (queued to the engine object's
  // thread, so the callback may touch widgets). Any thread.
  void reportState(quint8 aState);
  QDateTime now() const; // local time from the clock
  void setClock(Clock clock);
  UserPrompts* prompts() const; // never null: headless answers by default
  void setPrompts(UserPrompts* prompts); // not owned; nullptr = headless
  const EngineJobs& jobs() const { return fJobs; }
  void setJobs(EngineJobs jobs); // only while no job runs

  // --- job log ---
  // One line "[time]  subject -> text " in the job log; lines whose text
  // contains "ERR" also reach the error collector. Throws LogWriteError when
  // the log cannot be written, which ends the job.
  void writeLog(const QString& subject, const QString& text);
  // The same line, but never handed to the error collector: for lines that
  // belong to no job (the command server's audit and refusals), which must
  // not turn up in the reply of a remote backup that runs meanwhile. Any
  // thread; throws LogWriteError like writeLog.
  void writeLogUncollected(const QString& subject, const QString& text);
  // The error path of every job: with fShowWarnings a warning through
  // prompts(); otherwise a log line under fActDBName and, with notify, the
  // error mail and support request as configured.
  void reportError(const QString& msg, bool notify);
  JobLog& jobLog() { return fLog; } // log file, locale and notifier seams

signals:
  void activeEvent(quint8 aState);
  void busyChanged(bool busy);
  // A job ended by an error that it did not handle; the text is for the
  // user (the tray shows it in a message box).
  void jobFailed(const QString& text);

private:
  EngineJobs fJobs;
  Clock fClock;
  UserPrompts* fPrompts = nullptr;
  std::unique_ptr<UserPrompts> fHeadless;
  EngineQueue* fQueue = nullptr;
  JobLog fLog;
  std::atomic<bool> fInBackup{false};
  std::atomic<quint8> fState{0};        // last reported state
  std::atomic<bool> fTimerWanted{true}; // the scheduler as switched, not as a backup stops it
  QString fLastHourSubmitted;           // "yyyy-MM-dd hh" of the last submitted hour (timer thread)
  QString fLastHourSkipped;             // ... of the last one reported skipped
  void armTimer(bool on);
  // Queues the job-log error line of a skipped hour behind the running job.
  void reportSkippedHour(const QString& text);
};
