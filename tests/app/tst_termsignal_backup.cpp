// A stop request (SIGTERM) while the program's backup is held up on the
// server: the program ends the job at a safe point, logs that the stop
// cancelled it, leaves no backup file behind and exits normally, well before
// a service manager would kill it.
//
// The backup is held by a named pipe in place of the backup file: the server
// writes into it until the pipe is full and then waits for a reader, as it
// would wait on a slow disk, and sends no output meanwhile.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fbtestdb.h"
#include "testenv.h"

namespace {

bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Reads the pipes to their end, so the server's backup can finish.
void drain(const QList<int>& fds) {
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    // A writer that never comes must not hang the test: 60 s at most each.
    while (::poll(&p, 1, 60000) > 0 && ::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
}

} // namespace

class TestTermSignalBackup : public QObject {
  Q_OBJECT

private slots:
  // The resident program (its backup started by the remote BACKUP command)
  // and the one-shot run of a server without a desktop.
  void stopDuringHeldBackup_data() {
    QTest::addColumn<bool>("once");
    QTest::newRow("resident") << false;
    QTest::newRow("--backup-once") << true;
  }
  void stopDuringHeldBackup() {
    QFETCH(bool, once);
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("term-backup"));
    QVERIFY(!dir.isEmpty());
    auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString db = dir + "/HELD.FDB";
    // Far more than a pipe holds once backed up.
    QCOMPARE(fbtestdb::createDatabase(db, 20000), QString());

    QTemporaryDir tree;
    const QString exe = testenv::copyApp(tree.path(), QStringLiteral("norvik_term_backup"));
    QVERIFY(!exe.isEmpty());
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    const QString ini = tree.filePath("data/norvik_backup.ini");
    QVERIFY(writeFile(ini, QStringLiteral("[USB]\nport=%1\nstartServer=1\n[DB]\ndbServer=localhost\n"
                                          "[DEFAULT]\nlanguage=english\nsendMail=0\nsendSupportRequest=0\n"
                                          "[Databases]\ndb0=%2\n[Databases_UNC]\ndb0=%2\n")
                               .arg(port)
                               .arg(db)
                               .toUtf8()));
    const QProcessEnvironment env = testenv::desktopFreeEnvironment(tree.filePath("xdg"));
    QProcess setLogin;
    setLogin.setProcessEnvironment(env);
    setLogin.start(exe, {"--ini", ini, "--set-db-login"});
    QVERIFY(setLogin.waitForStarted());
    setLogin.write((login.user + '\n' + login.password + '\n').toUtf8());
    setLogin.closeWriteChannel();
    QVERIFY(setLogin.waitForFinished(60000));
    QCOMPARE(setLogin.exitCode(), 0);

    // The backup file of this hour and of the next (should the hour turn).
    QList<int> pipes;
    QStringList pipeNames;
    bool begun = false; // the server writes into one of the pipes
    auto drainPipes = qScopeGuard([&] {
      if (begun) return drain(pipes);
      for (int fd : pipes) ::close(fd);
    });
    const QDateTime now = QDateTime::currentDateTime();
    for (const QDateTime& t : {now, now.addSecs(3600)}) {
      const QString name = dir + '/' + t.toString(QStringLiteral("yyyyMMddhh_")) + "HELD.gbk";
      QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0666), 0);
      QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0666), 0);
      const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      QVERIFY(fd >= 0);
      pipes << fd;
      pipeNames << name;
    }

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(exe, once ? QStringList{"--ini", ini, "--backup-once"} : QStringList{"--ini", ini});
    QVERIFY(app.waitForStarted());
    auto kill = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });

    // The resident program backs up on the remote BACKUP command; its
    // client stays connected while the backup runs.
    QTcpSocket client;
    if (!once) {
      QVERIFY2(QTest::qWaitFor(
          [&] {
            client.connectToHost(QHostAddress::LocalHost, port);
            if (client.waitForConnected(500)) return true;
            client.abort();
            return false;
          },
          60000),
          app.readAllStandardError().constData());
      client.write("BACKUP\r\n");
      QVERIFY(client.waitForBytesWritten(5000));
    }

    // The server has begun to write the backup: it now waits on the pipe.
    pollfd p[2] = {{pipes[0], POLLIN, 0}, {pipes[1], POLLIN, 0}};
    int ready = 0;
    for (int waited = 0; ready == 0 && waited < 60 && app.state() == QProcess::Running; ++waited)
      ready = ::poll(p, 2, 1000);
    // The one-shot run refuses beside a program of the same name that
    // someone else runs on this machine.
    if (ready == 0 && once && app.state() == QProcess::NotRunning && app.exitCode() == 3)
      QSKIP("another copy of the program runs on this machine");
    QVERIFY2(ready > 0, "the server never began the backup");
    begun = true;
    const int used = (p[0].revents & POLLIN) ? 0 : 1;
    // The other pipe never gets a writer: closed, not drained.
    ::close(pipes[1 - used]);
    pipes.removeAt(1 - used);

    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY2(app.waitForFinished(30000), "the program did not end after SIGTERM");
    kill.dismiss();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    // The one-shot run reports the job's error line and fails.
    QCOMPARE(app.exitCode(), once ? 1 : 0);
    if (once) QVERIFY(QString::fromUtf8(app.readAllStandardError()).contains("cancelled"));

    // One error line says the stop cancelled the backup of that database;
    // the remote request left its audit line before it.
    QFile log(tree.filePath("data/log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    if (!once) {
      QVERIFY(!lines.isEmpty());
      QVERIFY2(lines.takeFirst().contains("TCP -> BACKUP requested by 127.0.0.1"), qPrintable(lines.join('\n')));
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(db + " -> ERR") && lines[0].contains("cancelled"), qPrintable(lines[0]));

    // Nothing of the cancelled backup is left beside the database.
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden);
    left.sort();
    QStringList expected{"HELD.FDB", QFileInfo(pipeNames[1 - used]).fileName()};
    expected.sort();
    QCOMPARE(left, expected);
  }
};

QTEST_GUILESS_MAIN(TestTermSignalBackup)
#include "tst_termsignal_backup.moc"
