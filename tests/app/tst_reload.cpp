// A running copy follows its configuration without a restart: SIGHUP makes
// it read the file again (the command server moves to a new port; a port it
// cannot use is reported once), and --set-db-login run beside it tells it
// to, so that its next remote BACKUP logs in with the stored login.
#include <QtTest>

#include <QTcpSocket>

#include <csignal>

#include "fbtestdb.h"
#include "testenv.h"

namespace {

// One command to the command server; the reply up to the server's close.
QByteArray command(quint16 port, const QByteArray& line) { return testenv::sendCommand(port, line); }

bool accepts(quint16 port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  return s.waitForConnected(2000);
}

// What the copy wrote on standard error so far (kept across calls).
struct ErrLog {
  QProcess& p;
  QString text;
  int count(const QString& what) {
    text += QString::fromUtf8(p.readAllStandardError());
    return int(text.count(what));
  }
  // Waits until `what` has appeared `times` times.
  bool waitFor(const QString& what, int times) {
    return QTest::qWaitFor([&] { return count(what) >= times; }, 60000);
  }
};

const QString kRead = QStringLiteral("configuration read from");

} // namespace

class TstReload : public QObject {
  Q_OBJECT

private slots:
  void sighupRereadsTheFile() {
    testenv::HeadlessApp run("norvik_reload_test");
    QVERIFY(run.start());
    QProcess& app = run.process();
    QVERIFY(QTest::qWaitFor([&] { return accepts(run.port()); }, 30000));
    ErrLog err{app, {}};

    const quint16 moved = testenv::freeLocalPort();
    const QString ini = run.path("data/norvik_backup.ini");
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[USB]\nport=%1\nstartServer=1\n").arg(moved).toLatin1()));
    ::kill(pid_t(app.processId()), SIGHUP);
    QVERIFY2(err.waitFor(kRead, 1), qPrintable(err.text));
    QCOMPARE(command(moved, "QUIT"), QByteArray("Goodbye!\r\n"));
    QVERIFY(!accepts(run.port()));

    // A port no server can use: named by the configuration check and by
    // the server that cannot start, on standard error and in the job log,
    // not again by a re-read that changes nothing.
    QVERIFY(testenv::writeFile(ini, "[USB]\nport=70000\nstartServer=1\n"));
    ::kill(pid_t(app.processId()), SIGHUP);
    QVERIFY2(err.waitFor(kRead, 2), qPrintable(err.text));
    QVERIFY2(err.waitFor("ERR: [USB] port: 70000", 1), qPrintable(err.text));
    ::kill(pid_t(app.processId()), SIGHUP);
    QVERIFY2(err.waitFor(kRead, 3), qPrintable(err.text));
    // Standard error: the check's line, and the server's failure as the
    // job log's error line and as the warning of a copy without a desktop.
    QCOMPARE(err.count("70000"), 3);
    QCOMPARE(err.count("ERR: [USB] port: 70000"), 1);
    QCOMPARE(err.count("USB - Server konnte nicht gestartet werden."), 2);
    QFile log(run.path("data/log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    QCOMPARE(logText.count("70000"), 2);
    QCOMPARE(logText.count("ERR: [USB] port: 70000"), 1);
    QVERIFY(!accepts(moved));
    QCOMPARE(app.state(), QProcess::Running);
  }

  // A resident copy without a Firebird login fails its remote BACKUP; the
  // login stored by --set-db-login beside it takes effect without a
  // restart.
  void storedLoginReachesTheRunningCopy() {
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no Firebird test login (scripts/firebird-test-service.sh)");
    const QString dir = testenv::makeServerWritableDir("norvik-reload");
    QVERIFY(!dir.isEmpty());
    const QString db = dir + "/demo.fdb";
    const QString made = fbtestdb::createDatabase(db, 20);
    QVERIFY2(made.isEmpty(), qPrintable(made));

    testenv::HeadlessApp run("norvik_reload_login");
    QVERIFY(run.start(QStringLiteral("[DB]\ndbServer=localhost\n[DEFAULT]\nsendMail=0\nsendSupportRequest=0\n"
                                      "[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n")
                          .arg(db)
                          .toUtf8()));
    QProcess& app = run.process();
    QVERIFY(QTest::qWaitFor([&] { return accepts(run.port()); }, 30000));
    ErrLog err{app, {}};
    QVERIFY(command(run.port(), "BACKUP").startsWith("ERR_BACKUP: "));

    // The command runs as the same program, with the same settings store:
    // it finds the same configuration file.
    const testenv::ProgramResult set = testenv::runProgram(run.exe(), {"--set-db-login"}, run.path("xdg"),
                                                           (login.user + '\n' + login.password + '\n').toUtf8());
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QVERIFY(set.out.contains(QString::number(app.processId())));

    QVERIFY2(err.waitFor(kRead, 1), qPrintable(err.text));
    const QByteArray reply = command(run.port(), "BACKUP");
    QVERIFY2(reply == "FINISH_BACKUP\r\n", reply.constData());
    QCOMPARE(QDir(dir + "/short").entryList(QDir::Files).size(), 1);
    QCOMPARE(app.state(), QProcess::Running);
  }
};

QTEST_GUILESS_MAIN(TstReload)
#include "tst_reload.moc"
