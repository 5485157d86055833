// The real program on a machine without a desktop: it starts without a
// tray, says so once on standard error, and its command server answers.
#include <QtTest>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "testenv.h"

class TestTrayHeadless : public QObject {
  Q_OBJECT

private slots:
  void runsWithoutTray() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("bin")) && QDir().mkpath(dir.filePath("data")));
    // Another name than the program's own, so no other running copy counts.
    const QString exe = dir.filePath("bin/norvik_headless_test");
    QVERIFY(QFile::copy(testenv::appPath(), exe));

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QFile ini(dir.filePath("data/norvik_backup.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[USB]\r\nport=%1\r\nstartServer=1\r\n").arg(port).toLatin1());
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(v));
    env.insert("XDG_CONFIG_HOME", dir.filePath("xdg"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(exe, {});
    QVERIFY(app.waitForStarted());
    auto stop = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });

    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
          QTcpSocket s;
          s.connectToHost(QHostAddress::LocalHost, port);
          if (!s.waitForConnected(1000)) return false;
          s.write("QUIT\r\n");
          while (s.waitForReadyRead(5000)) reply += s.readAll();
          return true;
        },
        30000));
    QCOMPARE(reply, QByteArray("Goodbye!\r\n"));
    QCOMPARE(app.state(), QProcess::Running);

    const QStringList lines = QString::fromLocal8Bit(app.readAllStandardError()).split('\n');
    QCOMPARE(lines.filter("without a tray icon").size(), 1);
  }
};

QTEST_GUILESS_MAIN(TestTrayHeadless)
#include "tst_trayheadless.moc"
