// The program run as a service: a stop request (SIGTERM) or Ctrl+C ends the
// event loop and the program leaves through its normal exit path.
#include <QtTest>

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>

#include "testenv.h"

class TestTermSignal : public QObject {
  Q_OBJECT

private slots:
  void leavesCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }

  void leavesCleanly() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    // Another name than the program's own, so no running copy counts.
    const QString exe = testenv::copyApp(dir.path(), "norvik_signal_test");
    QVERIFY(!exe.isEmpty());

    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    QFile ini(dir.filePath("data/norvik_backup.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[USB]\nport=%1\nstartServer=1\n").arg(port).toLatin1());
    ini.close();

    const QProcessEnvironment env = testenv::desktopFreeEnvironment(dir.filePath("xdg"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(exe, {});
    QVERIFY(app.waitForStarted());
    auto cleanup = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });

    // Up and serving: the handler is installed before the event loop runs.
    QVERIFY(QTest::qWaitFor(
        [&] {
          QTcpSocket s;
          s.connectToHost(QHostAddress::LocalHost, port);
          return s.waitForConnected(500);
        },
        30000));

    ::kill(pid_t(app.processId()), signal);
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestTermSignal)
#include "tst_termsignal.moc"
