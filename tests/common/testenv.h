#pragma once
// Helpers every test may use: where the sources, fixtures and binaries are,
// the credentials of the Firebird server that the test fixture started, and
// files written and read back whole.
#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testenv {

struct FirebirdLogin {
  QString user;
  QString password;
};

// Credentials written by scripts/firebird-test-service.sh (QFAIL-able: empty
// user when the file is missing).
FirebirdLogin firebirdLogin();

// Every test program runs with a settings store of its own: XDG_CONFIG_HOME
// names a temporary folder from before main() on (isolatedsettings.cpp), so
// nothing a test does reaches the real user's remembered configuration path.
// realConfigHome() is where the store of the user who runs the tests is
// (their XDG_CONFIG_HOME, else ~/.config); isolatedConfigHome() the folder
// in its place.
QString realConfigHome();
QString isolatedConfigHome();

// The S3 gateway that scripts/ceph-test-service.sh started: endpoint
// (http://127.0.0.1:PORT), region and the test user's keys. Empty endpoint
// when its env file is missing (the gateway was not started).
struct S3Login {
  QString endpoint;
  QString region;
  QString accessKey;
  QString secretKey;
  QString envFile; // where they were read from (for messages)
};
S3Login s3Login();

QString sourceDir();   // the repository
QString fixturesDir(); // tests/fixtures of the repository (test data of other projects)
QString binaryDir();   // the build tree
QString appPath();     // the built norvik_backup executable
// The date the build names ("dd.MM.yyyy"), found as the build finds it:
// SOURCE_DATE_EPOCH, else the last commit's date of the repository. Empty
// when neither can be had.
QString expectedBuildDate();

// Writes `bytes` to `path`, replacing what is there, and makes the folders
// it lies in when they are missing. False when any step failed.
bool writeFile(const QString& path, const QByteArray& bytes);
// The same, then gives the file the modification time `modified`.
bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified);
// The bytes of `path`; "<unreadable>" when it cannot be opened, so that a
// missing file never passes for an empty one.
QByteArray readFile(const QString& path);

// Makes a fresh folder under the system temp folder that the Firebird server
// (user "firebird") can write into, and returns its path. Removed by the
// caller (or left for the OS to clean).
QString makeServerWritableDir(const QString& prefix);

// Copies the built program to <root>/bin/<name> and makes <root>/data, the
// copy's data folder (its job log lands there). Returns the copy's path, or
// an empty string when the tree or the copy could not be made. Run under a
// name of its own, the copy is never "another copy" to programs that other
// tests start meanwhile.
QString copyApp(const QString& root, const QString& name);

// The environment for a copy of the program started as on a machine without a
// desktop (no display, no platform plugin forced), with a settings store of
// its own under `configHome` (XDG_CONFIG_HOME).
QProcessEnvironment desktopFreeEnvironment(const QString& configHome);

// The pid of a process that has ended and been reaped (0 when none could be
// started): the writer of a killed run's temporary file.
qint64 deadPid();

// A TCP port on localhost that was free a moment ago (0 when none could be
// had), for a command server the test starts.
quint16 freeLocalPort();

// One command line to the command server on localhost:`port`; the reply up
// to the server's close (each read waits up to `readTimeoutMs`). Empty when
// nobody accepted the connection.
QByteArray sendCommand(quint16 port, const QByteArray& line, int readTimeoutMs = 240000);

// Sends QUIT to the command server on localhost:`port`, trying again until
// one accepts the connection or `timeoutMs` has passed. False when none
// answered in time; *reply holds what the server sent before it closed.
bool quitCommandServer(quint16 port, QByteArray* reply, int timeoutMs = 30000);

// Runs a program to its end as on a machine without a desktop (settings
// store under `configHome`), with `input` on its standard input. Exit code
// -1 when it did not start, crashed or ran out of time (then killed).
struct ProgramResult {
  int exitCode = -1;
  QString out;
  QString err;
};
ProgramResult runProgram(const QString& exe, const QStringList& args, const QString& configHome,
                         const QByteArray& input = {}, int timeoutMs = 240000);

// A tmpfs mounted over `dir` while the object lives (root only): a small
// file system for tests of a full disk. ok() tells whether it is mounted.
class TmpfsMount {
public:
  TmpfsMount(const QString& dir, const QByteArray& options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return fMounted; }
  // Mounts it again with other options (a new size); false on failure.
  bool remount(const QByteArray& options);

private:
  QByteArray fDir;
  bool fMounted = false;
};

// A copy of the real program in a tree of its own (bin/, data/, xdg/),
// started as on a machine without a desktop, with its command server on a
// free local port. Killed when the object goes.
class HeadlessApp {
public:
  explicit HeadlessApp(const QString& exeName);
  ~HeadlessApp();
  // Writes the configuration (command server on port(), then `moreIni`)
  // and starts the copy. False when any step failed.
  bool start(const QByteArray& moreIni = {});
  quint16 port() const { return fPort; }
  // The copy's tree: bin/<name>, data/ (configuration, job log), xdg/.
  QString path(const QString& relative) const { return fDir.filePath(relative); }
  QString exe() const { return fDir.filePath("bin/" + fName); }
  QProcess& process() { return fProcess; }

private:
  QTemporaryDir fDir;
  QString fName;
  quint16 fPort = 0;
  QProcess fProcess;
};

} // namespace testenv
