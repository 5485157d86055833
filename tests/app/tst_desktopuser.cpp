// The desktop route of the package: a user who is not the service user but
// in its group runs the program on the service's data folder (set-group-ID,
// 2770, the configuration 0640) after root has run one-off commands there.
// The program must read the configuration and append to the job log that
// root's command created. Headless here; the tray needs the same files.
#include <QtTest>

#include <QTcpSocket>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testenv.h"

namespace {

constexpr uid_t kNobody = 65534;

// A group id nobody on this machine uses: the service's group of the test.
gid_t unusedGroup() {
  for (gid_t g = 47110; g < 47200; ++g)
    if (!::getgrgid(g)) return g;
  return 0;
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sends one command to the command server on localhost:`port` (trying until
// it listens) and answers what it replied before it closed.
QByteArray ask(quint16 port, const QByteArray& command, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(1000)) {
      QTest::qWait(200);
      continue;
    }
    s.write(command + "\r\n");
    QByteArray reply;
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
      s.waitForReadyRead(500);
      reply += s.readAll();
    }
    return reply + s.readAll();
  }
  return {};
}

} // namespace

class TstDesktopUser : public QObject {
  Q_OBJECT

private slots:
  void groupMemberUsesTheServiceFiles() {
    if (::geteuid() != 0) QSKIP("switching to another user needs root");
    if (QStandardPaths::findExecutable("setpriv").isEmpty()) QSKIP("setpriv (util-linux) is needed");
    const gid_t group = unusedGroup();
    QVERIFY(group != 0);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QVERIFY(::chmod(QFile::encodeName(tree.path()).constData(), 0755) == 0);
    const QString exe = testenv::copyApp(tree.path(), "norvik_desktop_test");
    QVERIFY(!exe.isEmpty());
    // The data folder as the package makes it: the service's group, 2770.
    const QString data = tree.filePath("data");
    QVERIFY(::chown(QFile::encodeName(data).constData(), 0, group) == 0);
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 02770) == 0);

    // The configuration as the README installs it: 0640, the group's.
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    const QString db = tree.filePath("nowhere/DESK.FDB");
    const QString ini = data + "/norvik_backup.ini";
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[DEFAULT]\nlanguage=english\n[USB]\nstartServer=1\nport=%1\n"
                                                   "listenAddress=127.0.0.1\n[Databases]\ndb0=%2\n"
                                                   "[Databases_UNC]\ndb0=%2\n")
                                        .arg(port)
                                        .arg(db)
                                        .toUtf8()));
    QVERIFY(::chown(QFile::encodeName(ini).constData(), 0, group) == 0);
    QVERIFY(::chmod(QFile::encodeName(ini).constData(), 0640) == 0);

    // Root's one-off commands on the service's files: one writes the
    // configuration, one the job log (an error line: no such database).
    const QString rootStore = tree.filePath("root-xdg");
    testenv::ProgramResult r = testenv::runProgram(exe, {"--set-mail-password"}, rootStore, "pw\n");
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = testenv::runProgram(exe, {"--backup-once"}, rootStore);
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    const QString log = data + "/log.txt";
    QVERIFY(QFile::exists(log));
    QCOMPARE(modeOf(ini), mode_t(0640));
    QCOMPARE(modeOf(log), mode_t(0660)); // the group may append, whatever root's umask
    const QByteArray before = testenv::readFile(log);

    // The desktop user: nobody, in the service's group, with a settings
    // store of its own; the program finds the configuration beside itself.
    const QString store = tree.filePath("desk-xdg");
    QVERIFY(QDir().mkpath(store));
    QVERIFY(::chown(QFile::encodeName(store).constData(), kNobody, kNobody) == 0);
    QProcess desk;
    desk.setProcessEnvironment(testenv::desktopFreeEnvironment(store));
    desk.start("setpriv", {"--reuid=65534", "--regid=65534", QStringLiteral("--groups=%1").arg(group), "--", exe});
    QVERIFY(desk.waitForStarted());
    auto stop = qScopeGuard([&] {
      desk.terminate();
      if (!desk.waitForFinished(20000)) {
        desk.kill();
        desk.waitForFinished();
      }
    });

    // Its command server listens where the configuration says; a remote
    // backup runs unattended and logs, as the desktop user.
    const QByteArray reply = ask(port, "BACKUP", 120000);
    QVERIFY2(!reply.isEmpty(), qPrintable(QString::fromUtf8(desk.readAllStandardError())));
    const QString added = QString::fromUtf8(testenv::readFile(log).mid(before.size()));
    QVERIFY2(testenv::readFile(log).startsWith(before), "the log was replaced, not appended to");
    QVERIFY2(added.contains("BACKUP requested by"), qPrintable(added));
    QVERIFY2(added.contains(db + " -> ERR"), qPrintable(added));
    stop.dismiss();
    desk.terminate();
    QVERIFY(desk.waitForFinished(20000));
    const QString err = QString::fromUtf8(desk.readAllStandardError());
    QVERIFY2(!err.contains("Cannot write the job log") && !err.contains("cannot read"), qPrintable(err));
  }
};

QTEST_GUILESS_MAIN(TstDesktopUser)
#include "tst_desktopuser.moc"
