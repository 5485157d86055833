/*
 * Supplies test programs with their surroundings: fixture paths and logins read from environment
 * variables and env files, helpers to write, read and place files, child processes started without
 * a desktop display, and TCP helpers for the command server. HeadlessApp copies the application
 * into its own directory, writes an ini that starts the command server on a free port, and runs it
 * with a separate config home; its destructor kills a process still running. TmpfsMount mounts a
 * tmpfs on construction and detaches it on destruction.
 */
#include "testenv.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/mount.h>
#include <sys/stat.h>

namespace testenv {

static QString env(const char* name) { return qEnvironmentVariable(name); }

// KEY=VALUE lines of an env file (one pair of quotes around a value dropped).
static QHash<QString, QString> readEnvFile(const QString& path) {
  QHash<QString, QString> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const int eq = line.indexOf('=');
    if (eq < 0) continue;
    QString v = line.mid(eq + 1).trimmed();
    // Only one surrounding pair of double quotes is removed: KEY="a b" gives a b, and a lone "
    // stays as it is.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    out.insert(line.left(eq).trimmed(), v);
  }
  return out;
}

FirebirdLogin firebirdLogin() {
  const QHash<QString, QString> v = readEnvFile(env("NORVIK_TEST_ENV"));
  return {v.value("ISC_USER"), v.value("ISC_PASSWORD")};
}

S3Login s3Login() {
  const QString file = env("NORVIK_TEST_S3_ENV");
  const QHash<QString, QString> v = readEnvFile(file);
  return {v.value("S3_ENDPOINT"), v.value("S3_REGION"), v.value("S3_ACCESS_KEY"), v.value("S3_SECRET_KEY"), file};
}

QString sourceDir() { return env("NORVIK_SOURCE_DIR"); }
QString fixturesDir() { return sourceDir() + QStringLiteral("/tests/fixtures"); }
QString binaryDir() { return env("NORVIK_BINARY_DIR"); }
QString appPath() { return env("NORVIK_APP"); }

static bool writeOpen(QFile& f, const QByteArray& bytes) {
  // Parent folders are created first, so a write into a new subfolder succeeds.
  QDir().mkpath(QFileInfo(f.fileName()).absolutePath());
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return writeOpen(f, bytes);
}

bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
  QFile f(path);
  return writeOpen(f, bytes) && f.setFileTime(modified, QFileDevice::FileModificationTime);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // The marker text, unlike an empty array, cannot match an expected empty file by accident.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QString makeServerWritableDir(const QString& prefix) {
  QTemporaryDir t(QDir::tempPath() + "/" + prefix + "-XXXXXX");
  // Auto-removal is turned off because the folder must outlive this QTemporaryDir; the caller
  // removes it.
  t.setAutoRemove(false);
  if (!t.isValid()) return {};
  // The server runs as its own user and writes backup files here.
  ::chmod(QFile::encodeName(t.path()).constData(), 0777);
  return t.path();
}

QString copyApp(const QString& root, const QString& name) {
  if (!QDir().mkpath(root + "/bin") || !QDir().mkpath(root + "/data")) return {};
  const QString exe = root + "/bin/" + name;
  return QFile::copy(appPath(), exe) ? exe : QString();
}

QProcessEnvironment desktopFreeEnvironment(const QString& configHome) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Dropping the display variables keeps a started program from reaching any desktop session.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(v));
  env.insert("XDG_CONFIG_HOME", configHome);
  return env;
}

// Returns the pid of a process that has already exited, or 0 when it could not be started.
qint64 deadPid() {
  QProcess p;
  p.start(QStringLiteral("true"), {});
  if (!p.waitForStarted()) return 0;
  const qint64 pid = p.processId();
  p.waitForFinished();
  return pid;
}

quint16 freeLocalPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port; the probe closes before returning so the caller can
  // listen on it.
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

QByteArray sendCommand(quint16 port, const QByteArray& line, int readTimeoutMs) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(5000)) return {};
  s.write(line + "\r\n");
  QByteArray reply;
  while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(readTimeoutMs)) reply += s.readAll();
  return reply + s.readAll();
}

bool quitCommandServer(quint16 port, QByteArray* reply, int timeoutMs) {
  // Each attempt opens a new connection; the first attempt that connects sends QUIT, collects the
  // reply into *reply and ends the wait with true.
  return QTest::qWaitFor(
      [&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(1000)) return false;
        s.write("QUIT\r\n");
        while (s.waitForReadyRead(5000)) *reply += s.readAll();
        return true;
      },
      timeoutMs);
}

HeadlessApp::HeadlessApp(const QString& exeName) : fName(exeName) {}

HeadlessApp::~HeadlessApp() {
  if (fProcess.state() != QProcess::NotRunning) {
    fProcess.kill();
    fProcess.waitForFinished();
  }
}

bool HeadlessApp::start(const QByteArray& moreIni) {
  const QString exe = copyApp(fDir.path(), fName);
  fPort = freeLocalPort();
  // A port of 0 means no free port could be found, and the start fails.
  if (exe.isEmpty() || fPort == 0) return false;
  QFile ini(fDir.filePath("data/norvik_backup.ini"));
  if (!ini.open(QIODevice::WriteOnly)) return false;
  // moreIni is appended right after the [USB] lines, so it can add keys to that section or open
  // new ones.
  ini.write(QStringLiteral("[USB]\r\nport=%1\r\nstartServer=1\r\n").arg(fPort).toLatin1() + moreIni);
  ini.close();
  fProcess.setProcessEnvironment(desktopFreeEnvironment(fDir.filePath("xdg")));
  fProcess.start(exe, {});
  return fProcess.waitForStarted();
}

ProgramResult runProgram(const QString& exe, const QStringList& args, const QString& configHome,
                         const QByteArray& input, int timeoutMs) {
  QProcess p;
  p.setProcessEnvironment(desktopFreeEnvironment(configHome));
  p.start(exe, args);
  if (!p.waitForStarted()) return {};
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  // A crash gives exit code -1; a failed start or a timeout, after which the process is killed,
  // gives a default result.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

TmpfsMount::TmpfsMount(const QString& dir, const QByteArray& options) : fDir(QFile::encodeName(dir)) {
  // fMounted records whether the mount worked, so the destructor and remount act only on a real
  // mount.
  fMounted = ::mount("tmpfs", fDir.constData(), "tmpfs", 0, options.constData()) == 0;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (fMounted) ::umount2(fDir.constData(), MNT_DETACH);
}

bool TmpfsMount::remount(const QByteArray& options) {
  return fMounted && ::mount("tmpfs", fDir.constData(), "tmpfs", MS_REMOUNT, options.constData()) == 0;
}

} // namespace testenv

namespace testenv {

QString expectedBuildDate() {
  // SOURCE_DATE_EPOCH wins; otherwise the last commit's time is used, formatted in UTC, so 0 gives
  // 01.01.1970; anything unreadable gives an empty string.
  QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
  if (epoch.isEmpty()) {
    QProcess git;
    git.start("git", {"-C", sourceDir(), "log", "-1", "--format=%ct"});
    if (!git.waitForFinished(30000) || git.exitCode() != 0) return {};
    epoch = git.readAllStandardOutput().trimmed();
  }
  bool ok = false;
  const qint64 seconds = epoch.toLongLong(&ok);
  return ok ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("dd.MM.yyyy") : QString();
}

} // namespace testenv
