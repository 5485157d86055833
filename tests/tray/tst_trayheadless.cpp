// The real program on a machine without a desktop: it starts without a
// tray, says so once on standard error, and its command server answers.
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "testenv.h"

class TestTrayHeadless : public QObject {
  Q_OBJECT

private slots:
  void runsWithoutTray() {
    // Another name than the program's own, so no other running copy counts.
    testenv::HeadlessApp run("norvik_headless_test");
    QVERIFY(run.start());
    QProcess& app = run.process();
    const quint16 port = run.port();

    QByteArray reply;
    QVERIFY(testenv::quitCommandServer(port, &reply));
    QCOMPARE(reply, QByteArray("Goodbye!\r\n"));
    QCOMPARE(app.state(), QProcess::Running);

    const QStringList lines = QString::fromLocal8Bit(app.readAllStandardError()).split('\n');
    QCOMPARE(lines.filter("without a tray icon").size(), 1);
  }
};

QTEST_GUILESS_MAIN(TestTrayHeadless)
#include "tst_trayheadless.moc"
