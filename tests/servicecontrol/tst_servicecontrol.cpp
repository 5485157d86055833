// Database service control against the real Firebird server and its init
// script: clients logged off through kill_application, the server stopped,
// started and restarted, sweeps started; plus the guardian and failure rules
// through a recording service backend, and a run without the rights to
// control services.
//
// This test stops the server that other tests use. It runs alone (CTest
// RUN_SERIAL), brings the server back in cleanup(), and a CTest cleanup
// fixture starts it again should the test die.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "firebird/fbconnection.h"
#include "engine/joblog.h"
#include "engine/jobs/servicecontrol.h"
#include "engine/servicemanager.h"
#include "engine/userprompts.h"
#include "fbtestdb.h"
#include "lang/konstanten.h"
#include "platform/serviceinitd.h"
#include "testenv.h"

namespace {

using namespace servicecontrol;

// Looks up the text for a message key through getMessageText, so every comparison follows whatever
// the language table holds for that key rather than a literal copied into the test.
QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// Stands in for the dialogs. Warnings and errors land in one list, so a test sees exactly what a
// user would have been shown. confirm always declines and both pickers return nothing, so no job
// can wait on input.
class RecordingPrompts : public UserPrompts {
public:
  QStringList warnings;
  void warning(const QString& text) override { warnings << text; }
  void error(const QString& text) override { warnings << text; }
  bool confirm(const QString&) override { return false; }
  std::optional<QString> pickFolder() override { return std::nullopt; }
  std::optional<DateRange> pickDateRange() override { return std::nullopt; }
};

// Captures the lines that would go out as log mail or support request instead of sending them.
// Both calls report success, and serviceJobs counts two lines per error report.
class RecordingNotifier : public LogNotifier {
public:
  QStringList lines;
  bool sendLogMail(const QString& line) override {
    lines << line;
    return true;
  }
  bool sendLogSupportRequest(const QString& line) override {
    lines << line;
    return true;
  }
};

// Services that live in a map; every start and stop is recorded.
class FakeServices {
public:
  // Service name to state constant. A name missing from the map counts as nonexistent for exists()
  // and reads as SERVICE_STATE_UNKNOWN through FakeBackend::state.
  QMap<QString, int> states;
  // Returned by mayControl. Setting it to false models a process without the rights to control
  // services.
  bool control = true;
  // When false, every start fails and leaves the state as it was, yet the call is still recorded
  // in calls.
  bool acceptStart = true;
  // The row "server still stopping after the polls" relies on this, so the restart's polls never
  // see the server stopped.
  bool stopPending = false; // a stop leaves the service stopping
  // Holds "start <name>" and "stop <name>" in call order and is compared whole against each row's
  // expected list, so an extra or missing call fails the row.
  QStringList calls;
};

// A ServiceBackend over a FakeServices held by reference, so that object must outlive every
// manager built by useFakeServices. Each call is recorded before acceptStart is checked, which is
// why refused starts still appear in calls.
class FakeBackend : public ServiceBackend {
public:
  explicit FakeBackend(FakeServices& s) : f(s) {}
  QString kind() const override { return QStringLiteral("fake"); }
  bool mayControl() override { return f.control; }
  bool exists(const QString& name) override { return f.states.contains(name); }
  bool start(const QString& name) override {
    f.calls << QStringLiteral("start ") + name;
    if (!f.acceptStart) return false;
    f.states[name] = SERVICE_STATE_RUNNING;
    return true;
  }
  bool stop(const QString& name) override {
    f.calls << QStringLiteral("stop ") + name;
    f.states[name] = f.stopPending ? SERVICE_STATE_STOP_PENDING : SERVICE_STATE_STOPPED;
    return true;
  }
  // Unknown names read as SERVICE_STATE_UNKNOWN without being inserted into the map.
  int state(const QString& name) override { return f.states.value(name, SERVICE_STATE_UNKNOWN); }

private:
  FakeServices& f;
};

// One parsed log line: subject is what precedes " -> " (a database path or a service name), text
// is the rest.
struct LogEntry {
  QString subject;
  QString text;
};

// A TCP connect to port 3050 within one second is the test's own proof that the server runs,
// independent of the service manager code under test.
bool serverListening() {
  QTcpSocket s;
  s.connectToHost(QStringLiteral("127.0.0.1"), 3050);
  return s.waitForConnected(1000);
}

// The unprivileged half of noRightsToControlServices: runs the three
// service jobs with this machine's service control and a log of its own.
int runUnprivilegedJobs(const QString& logPath) {
  Tdm_data dm;
  // Installs the local data module as the global dm_data; it is cleared again before dm goes out
  // of scope.
  dm_data = &dm;
  dm.sendMail = false;
  dm.sendSupportRequest = false;
  {
    // The handler lives in this inner scope, so it is destroyed while dm_data still points at dm.
    TfBkupHandler e;
    e.jobLog().setLogFilePath(logPath);
    // Stop, start, restart: this order gives the MSG_ERROR_11, MSG_ERROR_12, MSG_ERROR_13 sequence
    // that noRightsToControlServices expects in the child's log.
    e.doStopService(false);
    e.doStartService(false);
    e.doRestartService(false);
  }
  dm_data = nullptr;
  // Always 0, so the parent's exit-code check fails only on a crash; the verdict comes from the
  // log file.
  return 0;
}

} // namespace

class TstServiceControl : public QObject {
  Q_OBJECT

private:
  // Made once in initTestCase in a place the server can write to. It holds the databases, one log
  // per test and the init script, and cleanupTestCase removes it.
  QString fDir;
  testenv::FirebirdLogin fLogin;
  // "missing" is never created, so any connection to it is refused.
  QMap<QString, QString> fDb; // key -> server path: kill, plain, missing
  // fDm and fEngine are rebuilt in init for every test function and every data row, so no settings
  // or job state carry over.
  std::unique_ptr<Tdm_data> fDm;
  std::unique_ptr<TfBkupHandler> fEngine;
  // Records each activeEvent emission; states() reads the first argument of each.
  std::unique_ptr<QSignalSpy> fStates;
  RecordingPrompts fPrompts;
  RecordingNotifier fNotifier;
  // Every millisecond value handed to the environment's sleep, in order.
  QList<int> fSleeps;
  QString fLogPath;
  // Numbers the log files (log-1.txt, log-2.txt, ...), so each run reads only its own lines.
  int fRun = 0;

  TfBkupHandler& engine() { return *fEngine; }

  // A key not in fDb is used as the path itself through value(k, k). The second item field is left
  // empty.
  void useDatabases(const QStringList& keys) {
    fDm->dbNames.clear();
    for (const QString& k : keys) fDm->dbNames.append(TDbItem{fDb.value(k, k), std::nullopt});
  }

  QList<int> states() const {
    QList<int> out;
    for (const auto& args : *fStates) out << args.at(0).toInt();
    return out;
  }

  // A missing log file reads as no entries. Entries are split on CRLF, and DotMatchesEverything
  // lets an entry carry embedded LFs. A line such as "[x]  /db/a.fdb -> I/O error " gives subject
  // "/db/a.fdb" and text "I/O error"; the non-greedy subject splits at the first " -> ". A line
  // that does not match becomes an entry with an empty subject and the whole line as text.
  QList<LogEntry> logEntries() const {
    QFile f(fLogPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString all = QString::fromUtf8(f.readAll());
    QList<LogEntry> out;
    static const QRegularExpression line(QStringLiteral("^\\[[^\\]]*\\]  (.*?) -> (.*) $"),
                                         QRegularExpression::DotMatchesEverythingOption);
    for (const QString& l : all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
      const auto m = line.match(l);
      out << (m.hasMatch() ? LogEntry{m.captured(1), m.captured(2)} : LogEntry{QString(), l});
    }
    return out;
  }

  QStringList logTexts() const {
    QStringList out;
    for (const LogEntry& e : logEntries()) out << e.text;
    return out;
  }

  // Each run of kill_application adds one row, so the difference from an earlier count tells how
  // often the procedure ran.
  int killRows() { return fbtestdb::countRows(fDb["kill"], QStringLiteral("KILL_LOG")); }

  // Copies the current environment so the sleep hook set in init survives. Every service manager
  // created afterwards wraps a new FakeBackend over the same services, which are captured by
  // reference.
  void useFakeServices(FakeServices& services) {
    Environment env = environment();
    env.makeServiceManager = [&services] {
      return std::make_unique<TServiceManager>(std::make_unique<FakeBackend>(services));
    };
    setEnvironment(env);
  }

  // The directory is captured by value, so the local string may go out of scope after this call.
  void useInitScripts(const QString& dir) {
    Environment env = environment();
    env.makeServiceManager = [dir] {
      return std::make_unique<TServiceManager>(std::make_unique<InitdServiceBackend>(dir));
    };
    setEnvironment(env);
  }

  // Does nothing when the port already answers. Otherwise it runs the project's service script
  // with "start", waits up to 60 s for it to finish, then probes the port once more.
  static bool ensureServerUp() {
    if (serverListening()) return true;
    QProcess p;
    p.start(QStringLiteral("bash"), {testenv::sourceDir() + "/scripts/firebird-test-service.sh",
                                     QStringLiteral("start")});
    p.waitForFinished(60000);
    return serverListening();
  }

  // Polls for up to 30 s. A failure here only returns from this helper, so callers check
  // QTest::currentTestFailed afterwards.
  static void waitUntil(bool listening) {
    QTRY_VERIFY_WITH_TIMEOUT(serverListening() == listening, 30000);
  }

private slots:
  void initTestCase() {
    // The server must be up first, because creating the databases and running isql below need it.
    QVERIFY(ensureServerUp());
    fLogin = testenv::firebirdLogin();
    QVERIFY2(!fLogin.user.isEmpty(), "no credentials from the Firebird test fixture");
    fDir = testenv::makeServerWritableDir(QStringLiteral("servicecontrol"));
    QVERIFY(!fDir.isEmpty());
    fDb["kill"] = fDir + "/kill.fdb";
    fDb["plain"] = fDir + "/plain.fdb";
    fDb["missing"] = fDir + "/missing.fdb";

    QString err = fbtestdb::createDatabase(fDb["plain"], 1);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    err = fbtestdb::createDatabase(fDb["kill"], 1);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // The procedure logs every other client of the database off and notes
    // the role it ran under.
    bool ok = false;
    // The procedure is executable only through role yrd, which is granted to the login user.
    // kill_log stores current_role, so killApplications can prove the engine connected under that
    // role.
    const QString out = fbtestdb::runIsql(
        QStringLiteral("create table kill_log (role_name varchar(63));\n"
                       "create role yrd;\n"
                       "set term ^;\n"
                       "create procedure kill_application as begin\n"
                       "  insert into kill_log values (current_role);\n"
                       "  delete from mon$attachments where mon$attachment_id <> current_connection\n"
                       "    and mon$system_flag = 0;\n"
                       "end^\n"
                       "set term ;^\n"
                       "grant execute on procedure kill_application to role yrd;\n"
                       "grant yrd to %1;\n"
                       "commit;\n").arg(fLogin.user),
        &ok, fDb["kill"]);
    QVERIFY2(ok, qPrintable(out));
  }

  void cleanupTestCase() {
    setEnvironment({});
    TServiceManager::setNameOverrides(std::nullopt);
    QVERIFY(ensureServerUp());
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  // A fresh data module is installed as dm_data before the handler is built.
  void init() {
    fDm = std::make_unique<Tdm_data>();
    dm_data = fDm.get();
    fDm->dbServer = QStringLiteral("localhost");
    fDm->connectUsr = fLogin.user;
    fDm->connectPwd = fLogin.password;
    fEngine = std::make_unique<TfBkupHandler>();
    fEngine->setTimerEnabled(false);
    // The counter makes a new log path for each test function and each data row.
    fLogPath = fDir + QStringLiteral("/log-%1.txt").arg(++fRun);
    fEngine->jobLog().setLogFilePath(fLogPath);
    fEngine->jobLog().setNotifier(&fNotifier);
    fEngine->setPrompts(&fPrompts);
    // The spy is attached before any job runs, so states() sees every transition.
    fStates = std::make_unique<QSignalSpy>(fEngine.get(), &TfBkupHandler::activeEvent);
    fPrompts.warnings.clear();
    fNotifier.lines.clear();
    fSleeps.clear();
    // Waits are recorded; the short ones (polls) are real, the 15-second
    // wait after a kill is not.
    Environment env;
    env.sleep = [this](int ms) {
      fSleeps << ms;
      // The threshold of 1000 ms separates the real pauses from the kill wait. A 50 ms poll really
      // sleeps; kKillWaitMs is only recorded.
      if (ms < 1000) QThread::msleep(ms);
    };
    setEnvironment(env);
  }

  // Teardown order matters: the spy goes before the handler it watches, and the handler goes
  // before dm_data is cleared. The name overrides are static and must be reset. The server is
  // started again because several tests stop it.
  void cleanup() {
    fStates.reset();
    fEngine.reset();
    dm_data = nullptr;
    fDm.reset();
    setEnvironment({});
    TServiceManager::setNameOverrides(std::nullopt);
    QVERIFY2(ensureServerUp(), "the Firebird server could not be started again");
  }

  // ------------------------------------------------------------ kill step

  void killApplications_data() {
    QTest::addColumn<QStringList>("dbs");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<int>>("sleeps");
    QTest::addColumn<QStringList>("loggedSubjects"); // keys of the databases with a log line
    QTest::addColumn<QString>("logged");             // part of the server's message in them
    QTest::addColumn<bool>("clientGone");

    QTest::newRow("procedure runs, then the wait")
        << QStringList{"kill"} << false << true << QList<int>{kKillWaitMs} << QStringList{} << "" << true;
    QTest::newRow("no procedure: rolled back, no wait")
        << QStringList{"plain"} << false << true << QList<int>{} << QStringList{} << "" << false;
    // "missing" comes first, so its refusal must not stop the loop. Only one wait follows,
    // although two databases are reached, because plain has no procedure.
    QTest::newRow("refused database logged, the others handled")
        << QStringList{"missing", "plain", "kill"} << false << true << QList<int>{kKillWaitMs}
        << QStringList{"missing"} << "I/O error" << true;
    // With the wrong password no connection succeeds: both databases are logged, the result is
    // false and no wait follows.
    QTest::newRow("wrong password: every database logged, none reached")
        << QStringList{"kill", "plain"} << true << false << QList<int>{} << QStringList{"kill", "plain"}
        << "password" << false;
    // An empty list counts as success, with no wait and no log.
    QTest::newRow("no databases") << QStringList{} << false << true << QList<int>{} << QStringList{} << ""
                                  << false;
  }
  void killApplications() {
    QFETCH(QStringList, dbs);
    QFETCH(bool, wrongPassword);
    QFETCH(bool, result);
    QFETCH(QList<int>, sleeps);
    QFETCH(QStringList, loggedSubjects);
    QFETCH(QString, logged);
    QFETCH(bool, clientGone);

    useDatabases(dbs);
    // The test's own client below keeps the correct password, so only the engine's connections
    // fail.
    if (wrongPassword) fDm->connectPwd += QStringLiteral("-wrong");
    const int before = killRows();

    // A client of the kill database that the procedure should send away.
    FbConnection client;
    client.DatabaseName = QStringLiteral("localhost:") + fDb["kill"];
    client.Params = {"user_name=" + fLogin.user, "password=" + fLogin.password};
    client.Connect();
    // The transaction is created here but started only after the kill step. Starting it is the
    // probe for whether the attachment was deleted.
    FbTransaction clientTr(client);

    QCOMPARE(servicecontrol::killApplications(engine()), result);
    QCOMPARE(fSleeps, sleeps);
    // Whatever the outcome, the step leaves the shared connection closed.
    QVERIFY(!ib_db().Connected());

    const QList<LogEntry> entries = logEntries();
    // The counts match, so a database that was handled writes no line at all.
    QCOMPARE(entries.size(), loggedSubjects.size());
    for (int i = 0; i < entries.size(); ++i) {
      QCOMPARE(entries[i].subject, fDb[loggedSubjects[i]]);
      QVERIFY2(entries[i].text.contains(logged, Qt::CaseInsensitive), qPrintable(entries[i].text));
      QVERIFY(!entries[i].text.contains(QLatin1String("ERR:"))); // a plain line, not a report
    }
    // Failures of the kill step go only to the log, never to mail.
    QVERIFY(fNotifier.lines.isEmpty());

    // The wait happens only when the procedure ran, so a row expecting kKillWaitMs expects exactly
    // one new KILL_LOG row. Example: "refused database logged" gives before + 1.
    const bool killed = sleeps.contains(kKillWaitMs);
    QCOMPARE(killRows(), before + (killed ? 1 : 0));
    if (killed) {
      bool ok = false;
      const QString roles = fbtestdb::runIsql(
          QStringLiteral("select 'ROLE=' || role_name from kill_log;\n"), &ok, fDb["kill"]);
      // The role was created unquoted, so Firebird stores and returns its name as YRD.
      QVERIFY2(roles.contains(QLatin1String("ROLE=YRD")), qPrintable(roles));
    }
    bool clientAlive = true;
    // A deleted attachment makes the transaction start or the commit throw FbError.
    try {
      clientTr.StartTransaction();
      clientTr.Commit();
    } catch (const FbError&) {
      clientAlive = false;
    }
    QCOMPARE(!clientAlive, clientGone);
  }

  // ------------------------------------------------------------ service jobs (recorded)

  void serviceJobs_data() {
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("guardian");
    QTest::addColumn<bool>("control");
    QTest::addColumn<bool>("acceptStart");
    QTest::addColumn<bool>("stopPending");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<int>>("sleeps");
    QTest::addColumn<QString>("outcome"); // a success text or a message key

    const int R = SERVICE_STATE_RUNNING, S = SERVICE_STATE_STOPPED;
    // These strings match FakeBackend's record format, using the fake names set through
    // setNameOverrides in serviceJobs.
    const QString sv = "start fbserver", xv = "stop fbserver", sg = "start fbguardian";
    QTest::newRow("start: server, then the stopped guardian")
        << "start" << S << S << true << true << false << QStringList{sv, sg} << QList<int>{}
        << "Service started";
    QTest::newRow("start: guardian already running")
        << "start" << S << R << true << true << false << QStringList{sv} << QList<int>{} << "Service started";
    // A running server makes start report MSG_ERROR_12 without any call.
    QTest::newRow("start: server already running")
        << "start" << R << S << true << true << false << QStringList{} << QList<int>{} << "MSG_ERROR_12";
    // A refused server start ends the job before the guardian is touched.
    QTest::newRow("start: refused, guardian left alone")
        << "start" << S << S << true << false << false << QStringList{sv} << QList<int>{} << "MSG_ERROR_12";
    QTest::newRow("stop: guardian left running")
        << "stop" << R << R << true << true << false << QStringList{xv} << QList<int>{} << "Service stopped";
    QTest::newRow("stop: server not running")
        << "stop" << S << R << true << true << false << QStringList{} << QList<int>{} << "MSG_ERROR_11";
    QTest::newRow("restart: stop, start, guardian")
        << "restart" << R << S << true << true << false << QStringList{xv, sv, sg} << QList<int>{0}
        << "Service restarted";
    QTest::newRow("restart: a stopped server is started")
        << "restart" << S << R << true << true << false << QStringList{sv} << QList<int>{0}
        << "Service restarted";
    // Each start attempt is preceded by its pause: 0, then 50, then 100 ms. Three refusals end in
    // MSG_ERROR_13.
    QTest::newRow("restart: three refused starts")
        << "restart" << R << S << true << false << false << QStringList{xv, sv, sv, sv} << QList<int>{0, 50, 100}
        << "MSG_ERROR_13";
    // The ten 50 ms polls all see STOP_PENDING. The pauses of the three start attempts follow, but
    // no start call is recorded while the server is still stopping.
    QTest::newRow("restart: server still stopping after the polls")
        << "restart" << R << S << true << true << true << QStringList{xv}
        << QList<int>{50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 0, 50, 100} << "MSG_ERROR_13";
    // One no-rights row per job. The server state is the one each job needs, so only the missing
    // rights cause the error, and no call is made.
    for (const QString& job : QStringList{"stop", "start", "restart"}) {
      const QString key = job == "stop" ? "MSG_ERROR_11" : job == "start" ? "MSG_ERROR_12" : "MSG_ERROR_13";
      QTest::addRow("%s: no rights to control services", qPrintable(job))
          << job << (job == "start" ? S : R) << S << false << true << false << QStringList{} << QList<int>{}
          << key;
    }
  }
  void serviceJobs() {
    QFETCH(QString, job);
    QFETCH(int, server);
    QFETCH(int, guardian);
    QFETCH(bool, control);
    QFETCH(bool, acceptStart);
    QFETCH(bool, stopPending);
    QFETCH(QStringList, calls);
    QFETCH(QList<int>, sleeps);
    QFETCH(QString, outcome);

    FakeServices services;
    services.states = {{"fbserver", server}, {"fbguardian", guardian}};
    services.control = control;
    services.acceptStart = acceptStart;
    services.stopPending = stopPending;
    useFakeServices(services);
    // Maps the default instance names to the fake ones. The overrides are static and are reset in
    // cleanup.
    TServiceManager::setNameOverrides(ServiceNameMap
        {{"FirebirdServerDefaultInstance", "fbserver"}, {"FirebirdGuardianDefaultInstance", "fbguardian"}});
    // Error lines take this database name as their subject (checked below); success lines take
    // "FirebirdServer".
    engine().fActDBName = QStringLiteral("/db/last.fdb");

    if (job == "stop") engine().doStopService(false);
    else if (job == "start") engine().doStartService(false);
    else engine().doRestartService(false);

    QCOMPARE(services.calls, calls);
    QCOMPARE(fSleeps, sleeps);
    // Every row, success or failure, emits exactly one ServiceControl followed by Idle.
    QCOMPARE(states(), (QList<int>{ActiveState::ServiceControl, ActiveState::Idle}));
    const QList<LogEntry> entries = logEntries();
    QCOMPARE(entries.size(), 1);
    if (outcome.startsWith(QLatin1String("MSG_"))) {
      QCOMPARE(entries[0].subject, QStringLiteral("/db/last.fdb"));
      QCOMPARE(entries[0].text, msg(qPrintable(outcome)));
      QCOMPARE(fNotifier.lines.size(), 2); // error mail and support request
    } else {
      QCOMPARE(entries[0].subject, QStringLiteral("FirebirdServer"));
      QCOMPARE(entries[0].text, outcome);
      QVERIFY(fNotifier.lines.isEmpty());
    }
  }

  // Started from the tray (true), the error becomes a prompt, with no log line and no mail.
  // fShowWarnings is set false beforehand, so the last check shows the job turned it on.
  void errorsFromTheTrayAreDialogs() {
    FakeServices services;
    services.states = {{"fbserver", SERVICE_STATE_RUNNING}};
    useFakeServices(services);
    TServiceManager::setNameOverrides(ServiceNameMap{{"FirebirdServerDefaultInstance", "fbserver"}});
    engine().fShowWarnings = false;
    engine().doStartService(true);
    QCOMPARE(fPrompts.warnings, QStringList{msg("MSG_ERROR_12")});
    QVERIFY(logEntries().isEmpty());
    QVERIFY(fNotifier.lines.isEmpty());
    QVERIFY(engine().fShowWarnings);
  }

  // ------------------------------------------------------------ the real server

  // Start on a running server, stop with a client-logging database, the
  // jobs against the dead server, start, restart: all through the init
  // script this machine runs the server with.
  void realServerStopStartRestart() {
    if (::geteuid() != 0) QSKIP("controlling the system's services needs root");
    useDatabases({"kill"});
    const int before = killRows();
    QVERIFY(before >= 0);
    const QString kill = fDb["kill"];

    // Starting a running server reports MSG_ERROR_12 and leaves the server up.
    engine().doStartService(false);
    QCOMPARE(logTexts(), QStringList{msg("MSG_ERROR_12")});
    QVERIFY(serverListening());

    // The stop runs the kill step first, so its only recorded sleep is the kill wait.
    engine().doStopService(false);
    waitUntil(false);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(logTexts().last(), QStringLiteral("Service stopped"));
    QCOMPARE(logEntries().last().subject, QStringLiteral("FirebirdServer"));
    QCOMPARE(fSleeps, QList<int>{kKillWaitMs});

    // Nothing to reach: the kill step fails for every database, the stop
    // and the sweep fail, all with their reports and none hangs.
    const int linesBefore = logEntries().size();
    // This stop's kill step cannot connect. That is why the later KILL_LOG count rises by one for
    // the first stop, not two.
    engine().doStopService(false);
    engine().doSweepDB(false, kill);
    const QList<LogEntry> dead = logEntries().mid(linesBefore);
    // Four lines in order: the database's connection failure, MSG_ERROR_14, MSG_ERROR_11, and the
    // sweep's MSG_ERROR_3 with the server's message in parentheses.
    QCOMPARE(dead.size(), 4);
    QCOMPARE(dead[0].subject, kill);
    QVERIFY2(dead[0].text.contains(QLatin1String("network request"), Qt::CaseInsensitive), qPrintable(dead[0].text));
    QCOMPARE(dead[1].text, msg("MSG_ERROR_14"));
    QCOMPARE(dead[2].text, msg("MSG_ERROR_11"));
    QVERIFY2(dead[3].text.startsWith(msg("MSG_ERROR_3") + " ("), qPrintable(dead[3].text));
    QVERIFY(dead[3].text.contains(QLatin1String("network request"), Qt::CaseInsensitive));
    QCOMPARE(dead[3].subject, kill);

    engine().doStartService(false);
    QCOMPARE(logTexts().last(), QStringLiteral("Service started"));
    waitUntil(true);
    if (QTest::currentTestFailed()) return;
    // Only the first stop's kill ran; the second found no server.
    QCOMPARE(killRows(), before + 1);

    fSleeps.clear();
    engine().doRestartService(false);
    QCOMPARE(logTexts().last(), QStringLiteral("Service restarted"));
    // The restart begins with the kill step's wait.
    QCOMPARE(fSleeps.first(), kKillWaitMs);
    waitUntil(true);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(killRows(), before + 2);

    // Twelve entries, one pair for each of the six jobs above, in call order.
    QCOMPARE(states(), (QList<int>{6, 0, 6, 0, 6, 0, 7, 0, 6, 0, 6, 0}));
  }

  // A server that needs longer to stop than the restart polls for: the
  // start attempts find it still running, MSG_ERROR_13 is reported, and the
  // server ends up stopped. The stop script here hands the real stop to the
  // background and lets it go only when the test says so.
  void restartWithSlowStop() {
    if (::geteuid() != 0) QSKIP("controlling the system's services needs root");
    const QString scripts = fDir + "/init.d";
    QVERIFY(QDir().mkpath(scripts));
    const QString gate = fDir + "/stop-now";
    const QString stopped = fDir + "/stop-done";
    // Named firebird3.0 so that InitdServiceBackend over this directory resolves the server
    // service to this wrapper.
    QFile script(scripts + "/firebird3.0");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // "stop" hands the real stop to a background loop that waits for the gate file, then touches
    // the done file; the script itself exits 0 at once. Every other verb runs the real script.
    script.write(QStringLiteral("#!/bin/sh\n"
                                "case \"$1\" in\n"
                                "  stop) ( while [ ! -e '%1' ]; do sleep 0.1; done\n"
                                "          /etc/init.d/firebird3.0 stop; touch '%2' ) >/dev/null 2>&1 &\n"
                                "        exit 0 ;;\n"
                                "  *) exec /etc/init.d/firebird3.0 \"$@\" ;;\n"
                                "esac\n")
                     .arg(gate, stopped)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    useInitScripts(scripts);

    engine().doRestartService(false);
    QCOMPARE(logTexts(), QStringList{msg("MSG_ERROR_13")});
    // The fake stop returns while the server keeps running, so every poll sees it running.
    QCOMPARE(fSleeps.count(kStopPollMs), kStopPolls + 1); // ten polls and the last start pause
    // The server still runs because the real stop waits on the gate.
    QVERIFY(serverListening());

    // Creating the gate file lets the background stop go ahead.
    QFile go(gate);
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stopped), 60000);
    QVERIFY(!serverListening());
  }

  // As an ordinary user the service jobs cannot control anything: each
  // reports its error and the server keeps running.
  void noRightsToControlServices() {
    if (::geteuid() != 0) QSKIP("needs root to run a case as another user");
    const QString log = fDir + "/unprivileged-log.txt";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With this variable set, main runs runUnprivilegedJobs instead of the tests.
    env.insert(QStringLiteral("NORVIK_SERVICECONTROL_CHILD_LOG"), log);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    // Re-runs this same executable as nobody:nogroup with no supplementary groups.
    p.start(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                        QCoreApplication::applicationFilePath()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // Points logTexts at the child's log.
    fLogPath = log;
    QCOMPARE(logTexts(), (QStringList{msg("MSG_ERROR_11"), msg("MSG_ERROR_12"), msg("MSG_ERROR_13")}));
    // The server still answering shows none of the three jobs stopped it.
    QVERIFY(serverListening());
  }

  // ------------------------------------------------------------ sweep

  void sweep_data() {
    QTest::addColumn<QStringList>("dbs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QStringList>("failed"); // databases with a MSG_ERROR_3 report

    QTest::newRow("one database") << QStringList{"kill", "plain"} << "plain" << false << false << QStringList{};
    QTest::newRow("every database") << QStringList{"kill", "plain"} << "" << false << false << QStringList{};
    QTest::newRow("wrong password, every database")
        << QStringList{"kill", "plain"} << "" << true << false << QStringList{"kill", "plain"};
    // Started from the tray with one name, only that database fails.
    QTest::newRow("wrong password, from the tray")
        << QStringList{"kill", "plain"} << "kill" << true << true << QStringList{"kill"};
    QTest::newRow("no databases, from the tray") << QStringList{} << "" << false << true << QStringList{};
  }
  void sweep() {
    QFETCH(QStringList, dbs);
    QFETCH(QString, name);
    QFETCH(bool, wrongPassword);
    QFETCH(bool, manual);
    QFETCH(QStringList, failed);

    useDatabases(dbs);
    if (wrongPassword) fDm->connectPwd += QStringLiteral("-wrong");
    // An empty name becomes a null QString, which sweeps every configured database, as the rows
    // show.
    engine().doSweepDB(manual, name.isEmpty() ? QString() : fDb[name]);

    QCOMPARE(states(), (QList<int>{ActiveState::Sweep, ActiveState::Idle}));
    // fShowWarnings ends equal to manual, whatever it was before.
    QCOMPARE(engine().fShowWarnings, manual);
    // Manual sweeps report through prompts; unattended ones write to the log.
    const QStringList reports = manual ? fPrompts.warnings : logTexts();
    QCOMPARE(reports.size(), failed.size());
    for (const QString& r : reports) {
      QVERIFY2(r.startsWith(msg("MSG_ERROR_3") + " ("), qPrintable(r));
      QVERIFY2(r.contains(QLatin1String("password")), qPrintable(r));
    }
    if (manual) {
      QVERIFY(logEntries().isEmpty());
    } else {
      const QList<LogEntry> entries = logEntries();
      // Log lines follow the order of the configured databases, which matches failed.
      for (int i = 0; i < entries.size(); ++i) QCOMPARE(entries[i].subject, fDb[failed[i]]);
      // Each failure sends one mail line and one support-request line.
      QCOMPARE(fNotifier.lines.size(), 2 * failed.size());
    }
  }

  // While a sweep is being started (here: the server accepts the
  // connection and says nothing), a second sweep request is dropped
  // without any state or report.
  void secondSweepIsDropped() {
    // Accepts the connection but never answers, so the first sweep stays in its start-up phase.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    fDm->dbServer = QStringLiteral("127.0.0.1/%1").arg(silent.serverPort());
    // The first sweep is handed to post; the test goes on while that sweep hangs on the silent
    // server.
    QVERIFY(engine().post([](TfBkupHandler& e) {
      e.doSweepDB(false, QStringLiteral("/db/first.fdb"));
      return 0;
    }));
    QVERIFY(silent.waitForNewConnection(30000));
    QTcpSocket* peer = silent.nextPendingConnection();
    QVERIFY(sweepBeingStarted());

    // A manual request is used, so a warning would show up in fPrompts if the request were not
    // dropped.
    engine().doSweepDB(true, fDb["kill"]);
    QCOMPARE(states(), QList<int>{ActiveState::Sweep});
    QVERIFY(fPrompts.warnings.isEmpty());

    // Aborting the socket makes the first sweep fail, log its MSG_ERROR_3 line and go idle.
    peer->abort(); // the first sweep now fails and ends
    QTRY_VERIFY_WITH_TIMEOUT(!engine().isBusy(), 30000);
    QVERIFY(!sweepBeingStarted());
    QCOMPARE(states(), (QList<int>{ActiveState::Sweep, ActiveState::Idle}));
    const QList<LogEntry> entries = logEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].subject, QStringLiteral("/db/first.fdb"));
    QVERIFY(entries[0].text.startsWith(msg("MSG_ERROR_3") + " ("));
  }

  // The sweep a backup starts runs unattended; the backup keeps its mode.
  void backupSweepKeepsTheBackupsMode() {
    useDatabases({"kill"});
    // The wrong password makes the backup's sweep fail, which shows where its report goes.
    fDm->connectPwd += QStringLiteral("-wrong");
    // Set to true beforehand, so the check below shows the sweep left the backup's mode as it was.
    engine().fShowWarnings = true;
    startBackupSweep(engine(), fDb["kill"]);
    QVERIFY(engine().fShowWarnings);
    QVERIFY(fPrompts.warnings.isEmpty());
    QCOMPARE(logEntries().size(), 1);
    QVERIFY(logTexts()[0].startsWith(msg("MSG_ERROR_3")));
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The variable is checked before QTest runs, so the unprivileged child only runs the jobs and
  // never runs the tests.
  const QString childLog = qEnvironmentVariable("NORVIK_SERVICECONTROL_CHILD_LOG");
  if (!childLog.isEmpty()) return runUnprivilegedJobs(childLog);
  TstServiceControl tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_servicecontrol.moc"
