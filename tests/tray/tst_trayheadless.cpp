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
    QTemporaryDir dir;
    // Another name than the program's own, so no other running copy counts.
    const QString exe = testenv::copyApp(dir.path(), "norvik_headless_test");
    QVERIFY(!exe.isEmpty());

    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    QFile ini(dir.filePath("data/norvik_backup.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[USB]\r\nport=%1\r\nstartServer=1\r\n").arg(port).toLatin1());
    ini.close();

    const QProcessEnvironment env = testenv::desktopFreeEnvironment(dir.filePath("xdg"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(exe, {});
    QVERIFY(app.waitForStarted());
    auto stop = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });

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
