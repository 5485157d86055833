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
    // Another name than the program's own, so no running copy counts.
    testenv::HeadlessApp run("norvik_signal_test");
    QVERIFY(run.start());
    QProcess& app = run.process();
    const quint16 port = run.port();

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
