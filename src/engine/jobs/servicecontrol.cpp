/*
 * Runs the engine's service jobs: stopping, starting and restarting the database server through a
 * service manager, logging clients off each configured database first, and starting sweeps. Each
 * job brackets its work in a StateSpan, so the handler sees the job's state at the start and the
 * idle state on every way out. The service manager and the sleep come from a replaceable
 * Environment held under a mutex. A process-wide atomic flag lets only one sweep job start its
 * sweeps at a time.
 */
#include "engine/jobs/servicecontrol.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "firebird/fbconnection.h"
#include "firebird/fbservices.h"
#include "engine/servicemanager.h"
#include "lang/konstanten.h"

namespace servicecontrol {

namespace {

// Function-local statics are built on first use, so the lock and the store exist before any
// caller, whatever the static initialisation order.
QMutex& envLock() {
  static QMutex m;
  return m;
}
Environment& envStore() {
  static Environment env;
  return env;
}

std::atomic<bool> gSweepStarting{false};

// environment() returns a copy, so the factory runs outside the lock and a slow factory holds up
// no other caller.
std::unique_ptr<TServiceManager> newServiceManager() {
  const Environment env = environment();
  if (env.makeServiceManager) return env.makeServiceManager();
  return std::make_unique<TServiceManager>();
}

// With no sleep hook, zero and negative waits return at once; with a hook, every value is passed
// on unchanged.
void pause(int ms) {
  const Environment env = environment();
  if (env.sleep) env.sleep(ms);
  else if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

const QString kServer = QString::fromLatin1(kServerService);
const QString kGuardian = QString::fromLatin1(kGuardianService);
const QString kSubject = QString::fromLatin1(kLogSubject);

// Reports state `begin` now and state 0 when the job is left, however.
class StateSpan {
public:
  // Reports `begin` at construction; the destructor reports Idle on return and on exceptions
  // alike.
  StateSpan(TfBkupHandler& e, quint8 begin) : fE(e) { fE.reportState(begin); }
  ~StateSpan() { fE.reportState(ActiveState::Idle); }
  StateSpan(const StateSpan&) = delete;
  StateSpan& operator=(const StateSpan&) = delete;

private:
  TfBkupHandler& fE;
};

// Connects the manager with full access and opens the server service.
bool openServer(TServiceManager& sm) {
  // True only when both the connect and the opening of the server service succeed; a failed
  // connect skips the open.
  return sm.Connect(QString(), QString(), SC_MANAGER_ALL_ACCESS) && sm.OpenServiceConnection(kServer);
}

// After a successful server start: the guardian too, if it is stopped. Its
// result does not matter.
void startGuardian(TServiceManager& sm) {
  if (sm.OpenServiceConnection(kGuardian) && sm.ServiceStopped()) sm.StartService();
}

// Logs clients off before a stop or restart; the connection must be closed
// before the server goes down.
void logClientsOff(TfBkupHandler& e) {
  // A false result from killApplications is reported but does not stop the job; the stop or
  // restart still goes ahead.
  if (!killApplications(e)) e.reportError(text("MSG_ERROR_14"), true);
  if (ib_db().Connected()) ib_db().Disconnect();
}

} // namespace

// The environment is stored as one whole under the lock, so a reader sees either the old pair of
// hooks or the new one, never a mix.
void setEnvironment(Environment env) {
  QMutexLocker lock(&envLock());
  envStore() = std::move(env);
}

Environment environment() {
  QMutexLocker lock(&envLock());
  return envStore();
}

FbConnection& ib_db() {
  // With a data module this is its connection; otherwise a single static connection is shared by
  // every caller.
  if (dm_data) return dm_data->ib_db;
  static FbConnection db; // no data module (tools and tests)
  return db;
}

// ---------------------------------------------------------------- service jobs

void doStopService(TfBkupHandler& e, bool manual) {
  e.fShowWarnings = manual;
  StateSpan span(e, ActiveState::ServiceControl);
  logClientsOff(e);

  bool stopped = false;
  {
    std::unique_ptr<TServiceManager> sm = newServiceManager();
    // The stop is only asked for when the server is running, so a server that is already stopped
    // ends in MSG_ERROR_11.
    if (openServer(*sm) && sm->ServiceRunning()) stopped = sm->StopService();
    // The manager is disconnected on both outcomes, and the block ends its life before the result
    // is logged.
    sm->Disconnect();
  }
  if (stopped) e.writeLog(kSubject, QStringLiteral("Service stopped"));
  else e.reportError(text("MSG_ERROR_11"), true);
}

void doStartService(TfBkupHandler& e, bool manual) {
  e.fShowWarnings = manual;
  StateSpan span(e, ActiveState::ServiceControl);

  bool started = false;
  {
    std::unique_ptr<TServiceManager> sm = newServiceManager();
    // Starting needs a stopped server; the guardian is tried only after the server's start
    // succeeds.
    if (openServer(*sm) && sm->ServiceStopped()) started = sm->StartService();
    if (started) startGuardian(*sm);
    sm->Disconnect();
  }
  if (started) e.writeLog(kSubject, QStringLiteral("Service started"));
  else e.reportError(text("MSG_ERROR_12"), true);
}

void doRestartService(TfBkupHandler& e, bool manual) {
  e.fShowWarnings = manual;
  StateSpan span(e, ActiveState::ServiceControl);
  logClientsOff(e);

  bool started = false;
  {
    std::unique_ptr<TServiceManager> sm = newServiceManager();
    if (openServer(*sm)) {
      // A failed stop is not checked here; the polling below and the start attempts decide the
      // outcome.
      if (sm->ServiceRunning()) sm->StopService();
      // At most kStopPolls waits of kStopPollMs (10 × 50 = 500 ms), ended early once the server
      // reports stopped.
      for (int polls = 0; !sm->ServiceStopped() && polls < kStopPolls; ++polls) pause(kStopPollMs);
      for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        started = sm->StartService();
        // The pause grows with the attempt: 0, 50 and 100 ms. It also follows the attempt that
        // succeeded.
        pause(attempt * kStartPauseMs);
      }
      if (started) startGuardian(*sm);
    }
    sm->Disconnect();
  }
  if (started) e.writeLog(kSubject, QStringLiteral("Service restarted"));
  else e.reportError(text("MSG_ERROR_13"), true);
}

// ---------------------------------------------------------------- kill step

bool killApplications(TfBkupHandler& e) {
  // Without a data module the list is empty and the function returns true at once.
  const TDbList dbs = dm_data ? dm_data->dbNames : TDbList();
  const QString server = dm_data ? dm_data->dbServer : QString();
  const QString user = dm_data ? dm_data->connectUsr : QString();
  const QString password = dm_data ? dm_data->connectPwd : QString();

  FbConnection& db = ib_db();
  FbTransaction tr(db);
  FbStatement stmt(db, tr);
  int reached = 0;
  for (const TDbItem& item : dbs) {
    const QString& s = item.text;
    try {
      e.fActDBName = s;
      // Each database gets its own connection, so one left open from an earlier database or job is
      // closed first.
      if (db.Connected()) db.Disconnect();
      db.DatabaseName = server + QLatin1Char(':') + s;
      db.Params = {QStringLiteral("user_name=") + user, QStringLiteral("password=") + password,
                   QStringLiteral("sql_role_name=") + QLatin1String(kKillRole)};
      db.Connect();
      // Counted as soon as the connection stands, whether or not the kill statement then succeeds.
      ++reached;
      // A transaction still active from an earlier database is committed before a new one starts
      // on this connection.
      if (tr.Active()) tr.Commit();
      tr.StartTransaction();
      try {
        stmt.SQL = QString::fromLatin1(kKillStatement);
        stmt.Execute();
        tr.Commit();
        pause(kKillWaitMs);
      } catch (const FbError&) {
        // A database without the procedure (or whose procedure fails) is
        // simply not asked; the stop goes on.
        tr.Rollback();
      }
      db.CloseDataSets();
      if (db.Connected()) db.Disconnect();
    } catch (const FbError& err) {
      // A connect or transaction failure is logged under the database's name, and the loop moves
      // on to the next one.
      tr.Rollback();
      if (db.Connected()) db.Disconnect();
      e.writeLog(s, err.message());
    }
  }
  // Example: three databases of which one connects gives true; three of which none connects gives
  // false.
  return dbs.isEmpty() || reached > 0;
}

// ---------------------------------------------------------------- sweep

bool sweepBeingStarted() { return gSweepStarting.load(); }

// Without a data module the login keeps its default values. The sweep is only started here, and
// its result reports only whether that start succeeded.
void sweepDatabase(TfBkupHandler& e, const QString& dbPath) {
  fb::Login login;
  if (dm_data) login = {dm_data->dbServer, dm_data->connectUsr, dm_data->connectPwd};
  fb::ServiceClient validation;
  const fb::ServiceResult r = validation.sweep(login, dbPath);
  if (!r.ok) e.reportError(text("MSG_ERROR_3") + QStringLiteral(" (") + r.error + QLatin1Char(')'), true);
}

void doSweepDB(TfBkupHandler& e, bool manual, const QString& aDBName) {
  bool expected = false;
  // Only the caller that turns the flag from false to true goes on; a call made meanwhile returns
  // with no report.
  if (!gSweepStarting.compare_exchange_strong(expected, true)) return;
  struct Release {
    // Declared before the span, so it is destroyed after it: Idle is reported before the flag
    // clears, on every return path.
    ~Release() { gSweepStarting = false; }
  } release;

  StateSpan span(e, ActiveState::Sweep);
  e.fShowWarnings = manual;
  // A named database is swept alone; an empty name means every configured database, one after the
  // other.
  if (!aDBName.isEmpty()) {
    e.fActDBName = aDBName;
    sweepDatabase(e, aDBName);
    return;
  }
  const TDbList dbs = dm_data ? dm_data->dbNames : TDbList();
  for (const TDbItem& item : dbs) {
    e.fActDBName = item.text;
    sweepDatabase(e, item.text);
  }
}

void startBackupSweep(TfBkupHandler& e, const QString& dbPath) {
  // The sweep job overwrites fShowWarnings with `manual`. Restore puts the backup's own value back
  // on every way out.
  const bool showWarnings = e.fShowWarnings;
  struct Restore {
    TfBkupHandler& e;
    bool value;
    ~Restore() { e.fShowWarnings = value; }
  } restore{e, showWarnings};
  e.doSweepDB(false, dbPath);
}

} // namespace servicecontrol
