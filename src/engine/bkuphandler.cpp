#include "engine/bkuphandler.h"
#include "engine/jobs/backupjob.h"

#include <QThread>
#include <QTimer>

#include "config/datamodule.h"
#include "engine/headlessprompts.h"
#include "engine/scheduler.h"

TfBkupHandler::TfBkupHandler(QObject* owner)
    : QObject(owner), fJobs(defaultEngineJobs()), fHeadless(std::make_unique<HeadlessPrompts>()) {
  setObjectName(QStringLiteral("fBkupHandler"));
  fQueue = new EngineQueue(this);
  connect(fQueue, &EngineQueue::busyChanged, this, &TfBkupHandler::busyChanged);
  connect(fQueue, &EngineQueue::jobFailed, this, [this](const QString& text) {
    // An escaped error ends the job: whatever state it showed is over.
    reportState(ActiveState::Idle);
    emit jobFailed(text);
  });

  t_backup = new QTimer(this);
  t_backup->setObjectName(QStringLiteral("t_backup"));
  t_backup->setInterval(kTimerInterval);
  connect(t_backup, &QTimer::timeout, this, &TfBkupHandler::t_backupTimer);
  t_backup->start();
  // Log lines carry the engine's time, so a test clock reaches them too.
  fLog.setClock([this] { return now(); });
}

TfBkupHandler::~TfBkupHandler() {
  t_backup->stop();
  delete fQueue; // waits for the running job before anything it uses goes
  fQueue = nullptr;
}

// ---------------------------------------------------------------- timer

void TfBkupHandler::t_backupTimer() {
  if (!dm_data) return;
  const HourLists lists{dm_data->backupTimes, dm_data->testBackupTimes, dm_data->copyTimes,
                        dm_data->restartTimes};
  const QDateTime t = now();
  const DueJobs due = dueJobs(t, lists);
  if (!due.any()) return;
  const QString hourId = t.toString(QStringLiteral("yyyy-MM-dd hh"));
  // Refuse rather than queue: an hour whose minute "00" passes while a job
  // runs is skipped, not caught up.
  const bool submitted = post(
      [due](TfBkupHandler& e) {
        // One unit: an error that escapes the backup ends the unit, so the
        // copy and restart of this hour do not run.
        if (due.backup) e.doBackup(due.testRestore, false, false);
        if (due.copy) e.doCopy(false);
        if (due.restart) e.doRestartService(false);
        return 0;
      },
      WhenBusy::Refuse);
  if (submitted) {
    fLastHourSubmitted = hourId;
    return;
  }
  // A second tick in the minute of an hour already submitted or reported
  // is no new skip.
  if (hourId == fLastHourSubmitted || hourId == fLastHourSkipped) return;
  fLastHourSkipped = hourId;
  reportSkippedHour(skippedHourText(t, due, jobNameOfState(fState.load())));
}

void TfBkupHandler::reportSkippedHour(const QString& text) {
  // After the job that holds the engine, on the engine thread: the mail
  // and support form never hold up the timer's thread, and the line is
  // not collected into a remote backup's reply.
  post([text](TfBkupHandler& e) {
    e.fLog.reportError(text, true, false, QStringLiteral("Scheduler"), nullptr);
    return 0;
  });
}

void TfBkupHandler::setTimerEnabled(bool on) {
  fTimerWanted.store(on);
  armTimer(on);
}

void TfBkupHandler::armTimer(bool on) {
  if (QThread::currentThread() == t_backup->thread()) {
    if (on) t_backup->start(); // (re)starts the 59-second period
    else t_backup->stop();
    return;
  }
  QMetaObject::invokeMethod(
      t_backup,
      [timer = t_backup, on] {
        if (on) timer->start();
        else timer->stop();
      },
      Qt::QueuedConnection);
}

bool TfBkupHandler::isTimerEnabled() const { return t_backup->isActive(); }

// ---------------------------------------------------------------- entry points

void TfBkupHandler::doBackup(bool doRestore, bool showWarnings, bool ignoreLimboTransactions) {
  // While the server writes a backup for another caller, a second backup
  // leaves without any trace: no mode change, no timer change, no state.
  if (backupjob::backupServiceAttached()) return;
  fShowWarnings = showWarnings;
  fInBackup.store(true);
  const bool scheduled = fTimerWanted.load();
  armTimer(false);
  // Switches the timer on and reports idle however the job ends; reports
  // the due hours that passed meanwhile without a tick.
  struct Rearm {
    TfBkupHandler* e;
    QDateTime started;
    bool scheduled;
    ~Rearm() {
      e->fInBackup.store(false);
      e->setTimerEnabled(true);
      e->reportState(ActiveState::Idle);
      if (!scheduled || !dm_data) return;
      const HourLists lists{dm_data->backupTimes, dm_data->testBackupTimes, dm_data->copyTimes,
                            dm_data->restartTimes};
      for (const QDateTime& h : hoursWithoutTick(started, e->now())) {
        const DueJobs due = dueJobs(h, lists);
        if (due.any()) e->reportSkippedHour(skippedHourText(h, due, jobNameOfState(ActiveState::Backup)));
      }
    }
  } rearm{this, now(), scheduled};
  fJobs.backup(*this, doRestore, ignoreLimboTransactions);
}

void TfBkupHandler::doCopy(bool manual) { fJobs.copy(*this, manual); }
void TfBkupHandler::doRestartService(bool manual) { fJobs.restartService(*this, manual); }
void TfBkupHandler::doStartService(bool manual) { fJobs.startService(*this, manual); }
void TfBkupHandler::doStopService(bool manual) { fJobs.stopService(*this, manual); }
void TfBkupHandler::doSweepDB(bool manual, const QString& aDBName) { fJobs.sweepDB(*this, manual, aDBName); }
void TfBkupHandler::clearBackups() { fJobs.clearBackups(*this); }
int TfBkupHandler::clearAllBackups(const QString& dbFile) { return fJobs.clearAllBackups(*this, dbFile); }

// ---------------------------------------------------------------- submission

bool TfBkupHandler::post(Work work, WhenBusy whenBusy) {
  return fQueue->post([this, work = std::move(work)] { return work(*this); }, whenBusy);
}

JobOutcome TfBkupHandler::runAndWait(Work work, WhenBusy whenBusy) {
  return fQueue->runAndWait([this, work = std::move(work)] { return work(*this); }, whenBusy);
}

bool TfBkupHandler::isBusy() const { return fQueue->isBusy(); }
int TfBkupHandler::pendingJobs() const { return fQueue->pendingJobs(); }
bool TfBkupHandler::onEngineThread() const { return fQueue->onEngineThread(); }

// ---------------------------------------------------------------- services

void TfBkupHandler::reportState(quint8 aState) {
  fState.store(aState);
  emit activeEvent(aState);
  // Always queued, also from this object's own thread, so the receiver sees
  // the states in the order they were reported and never inside a job.
  QMetaObject::invokeMethod(
      this,
      [this, aState] {
        if (fCallBack) fCallBack(this, aState);
      },
      Qt::QueuedConnection);
}

QDateTime TfBkupHandler::now() const { return fClock ? fClock() : QDateTime::currentDateTime(); }
void TfBkupHandler::setClock(Clock clock) { fClock = std::move(clock); }

UserPrompts* TfBkupHandler::prompts() const { return fPrompts ? fPrompts : fHeadless.get(); }
void TfBkupHandler::setPrompts(UserPrompts* prompts) { fPrompts = prompts; }

void TfBkupHandler::setJobs(EngineJobs jobs) { fJobs = std::move(jobs); }

// ---------------------------------------------------------------- job log

void TfBkupHandler::writeLog(const QString& subject, const QString& text) { fLog.writeLog(subject, text); }

void TfBkupHandler::writeLogUncollected(const QString& subject, const QString& text) {
  fLog.writeLog(subject, text, false);
}

void TfBkupHandler::reportError(const QString& msg, bool notify) {
  fLog.reportError(msg, notify, fShowWarnings, fActDBName, prompts());
}
