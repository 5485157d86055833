// A stop request (SIGTERM) while the program's backup is held up on the
// server: the program ends the job at a safe point, logs that the stop
// cancelled it, leaves no backup file behind and exits normally, well before
// a service manager would kill it.
//
// The backup is held by a named pipe in place of the backup file (under the
// program's temporary name): the server writes into it until the pipe is
// full and then waits for a reader, as it would wait on a slow disk, and
// sends no output meanwhile.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fbtestdb.h"
#include "platform/tempfiles.h"
#include "testenv.h"

namespace {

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
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[USB]\nport=%1\nstartServer=1\n[DB]\ndbServer=localhost\n"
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

    // The server writes the backup under the program's temporary name:
    // pipes in its place for this hour and the next (should the hour turn)
    // and for the first few names the program makes. The name carries the
    // program's pid, so a shell makes them and then becomes the program.
    QStringList templates;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QDateTime& t : {now, now.addSecs(3600)})
      for (int n = 1; n <= 3; ++n)
        templates << QStringLiteral("%1/.%2HELD.gbk.norvik-%3-@PID@-%4.tmp")
                         .arg(dir, t.toString(QStringLiteral("yyyyMMddhh_")), tempfiles::hostTag())
                         .arg(n);
    QProcessEnvironment shellEnv = env;
    shellEnv.insert(QStringLiteral("NORVIK_PIPES"), templates.join(' '));
    const QString makePipes = QStringLiteral(
        "for t in $NORVIK_PIPES; do mkfifo -m 0666 \"${t%%@PID@*}$$${t#*@PID@}\" || exit 99; done; exec \"$0\" \"$@\"");

    QProcess app;
    app.setProcessEnvironment(shellEnv);
    app.start(QStringLiteral("sh"), QStringList{"-c", makePipes, exe, "--ini", ini} +
                                        (once ? QStringList{"--backup-once"} : QStringList{}));
    QVERIFY(app.waitForStarted());
    auto kill = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });
    QStringList pipeNames;
    for (const QString& t : templates) pipeNames << QString(t).replace("@PID@", QString::number(app.processId()));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(pipeNames.last()); }, 10000));
    QList<int> pipes;
    bool begun = false; // the server writes into one of the pipes
    auto drainPipes = qScopeGuard([&] {
      if (begun) return drain(pipes);
      for (int fd : pipes) ::close(fd);
    });
    for (const QString& name : pipeNames) {
      const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      QVERIFY(fd >= 0);
      pipes << fd;
    }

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
    std::vector<pollfd> p;
    for (int fd : pipes) p.push_back({fd, POLLIN, 0});
    int ready = 0;
    for (int waited = 0; ready == 0 && waited < 60 && app.state() == QProcess::Running; ++waited)
      ready = ::poll(p.data(), nfds_t(p.size()), 1000);
    // The one-shot run refuses beside a program of the same name that
    // someone else runs on this machine.
    if (ready == 0 && once && app.state() == QProcess::NotRunning && app.exitCode() == 3)
      QSKIP("another copy of the program runs on this machine");
    QVERIFY2(ready > 0, qPrintable("the server never began the backup: " + QString::fromUtf8(app.readAllStandardError())));
    begun = true;
    int used = 0;
    while (!(p[size_t(used)].revents & POLLIN)) ++used;
    // The other pipes never get a writer: closed, not drained.
    for (int i = 0; i < pipes.size(); ++i)
      if (i != used) ::close(pipes[i]);
    pipes = {pipes[used]};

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
    QStringList expected{"HELD.FDB"};
    for (int i = 0; i < pipeNames.size(); ++i)
      if (i != used) expected << QFileInfo(pipeNames[i]).fileName();
    expected.sort();
    QCOMPARE(left, expected);
  }
};

QTEST_GUILESS_MAIN(TestTermSignalBackup)
#include "tst_termsignal_backup.moc"
