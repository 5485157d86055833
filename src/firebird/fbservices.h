#pragma once
// The Firebird server does every backup, restore and sweep; this module starts
// them through the client library's services interface and reads their
// verbose output, and runs the one statement the service control needs.
//
// Every call attaches for one action and detaches on every path, also after
// a failure. Errors come back as the server's own message text.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class CancelFlag;

namespace fb {

// The server and the credentials of every call. `server` is the configured
// dbServer: a host name (port 3050) or "host/port" for another port.
struct Login {
  QString server;
  QString user;
  QString password;
};

// "host" -> "host/3050:service_mgr"; "host/port" keeps its port.
QString serviceManagerName(const QString& server);
// The connection string of a database on that server: "host/port:path".
QString databaseConnectString(const QString& server, const QString& dbPath);

// How many of the last output lines a run keeps. Memory stays the same
// whatever the size of the database.
inline constexpr int kTailLines = 4;

struct ServiceResult {
  // True when the service was attached, the action started and its output
  // read to the end without an error from the server. Says nothing about
  // whether the action itself succeeded: judge `lastLines` for that.
  bool ok = false;
  QString error;          // the server's message when !ok
  // The cancel flag was set while the output was read: the run stopped
  // reading and detached (ok is false). The server may still finish the
  // action on its own; its result is unknown.
  bool cancelled = false;
  QStringList lastLines;  // the last output lines that carry text, oldest first
  QString lastLine() const { return lastLines.isEmpty() ? QString() : lastLines.last(); }
};

// Called with every output line as the server sends it (progress display).
using LineSink = std::function<void(const QString&)>;

// Hands a service the bytes it reads as its standard input: fills `buffer`
// with up to `size` bytes and answers how many; 0 at the end of the data,
// negative when the data cannot be read (the service then sees its end).
using InputSource = std::function<qint64(char* buffer, qint64 size)>;

// Success texts of gbak's verbose output, compared without regard to case.
inline constexpr const char* kBackupSuccess = "closing file, committing, and finishing";
inline constexpr const char* kRestoreSuccess = "finishing, closing, and going home";
// Firebird 3 prints this after the restore's success line; it is part of a
// good restore, not a sign of failure.
inline constexpr const char* kRestoreFlagsLine = "adjusting the ONLINE and FORCED WRITES flags";

// A backup succeeded when its last line carries the success text.
bool backupSucceeded(const QStringList& lastLines);
// The server could not create the backup file (its text "cannot open backup
// file ..." in the service's error or its last lines): almost always a
// folder the server's user may not write into.
bool backupFileNotCreated(const ServiceResult& result);
// A restore succeeded when the success line is the last line, or is followed
// only by the flags line.
bool restoreSucceeded(const QStringList& lastLines);

// A validation found nothing broken: the service ran to its end and printed
// no line that reports errors.
bool validationClean(const ServiceResult& result);

// One service component: attaches for one action at a time. isAttached()
// may be asked from any thread (the engine's guard against a second job).
//
// While it reads an action's output, the run asks its cancel flag at least
// once a second (also while the server sends nothing; a service fed from an
// input source: at each of its lines and requests) and, once the flag is
// set, detaches and returns with `cancelled`. A service fed from an input
// source is first told that its input has ended and given a few seconds to
// end (a restore then fails at once and lets go of its database); one that
// reads a file of its own goes on in the server after the detach. The flag
// is the program's stop request unless another is set.
class ServiceClient {
public:
  ServiceClient();
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  bool isAttached() const { return fAttached.load(); }
  // Not owned; null: never cancelled.
  void setCancelFlag(const CancelFlag* flag) { fCancel = flag; }

  // isc_action_svc_backup: dbname, one backup file, verbose, options 0 or
  // ignore-limbo. Reads the output to the end.
  ServiceResult backup(const Login& login, const QString& dbPath, const QString& backupFile,
                       bool ignoreLimbo, const LineSink& sink = {});

  // isc_action_svc_restore: backup file, dbname, verbose, page size, options
  // create (fails when the target exists) or create plus replace.
  ServiceResult restore(const Login& login, const QString& backupFile, const QString& dbPath,
                        int pageSize, bool replace, const LineSink& sink = {});

  // The same restore with the backup read from `input` (the services'
  // standard input) instead of a file the server opens: the backup never
  // has to lie where the server can read it.
  ServiceResult restoreFromInput(const Login& login, const InputSource& input, const QString& dbPath,
                                 int pageSize, bool replace, const LineSink& sink = {});

  // isc_action_svc_repair with the sweep option: started, neither read nor
  // waited for. ok means the server accepted the start.
  ServiceResult sweep(const Login& login, const QString& dbPath);

  // isc_action_svc_repair with the validation option (what "gfix -v -full"
  // does): the server reads every page and record of the database and
  // prints a summary of what it found broken; a sound database gives no
  // output. The database must not be in use. Reads the output to the end.
  ServiceResult validate(const Login& login, const QString& dbPath, const LineSink& sink = {});

private:
  ServiceResult run(const Login& login, const QByteArray& action, bool readOutput,
                    const LineSink& sink, const InputSource* input = nullptr);
  std::atomic<bool> fAttached{false};
  const CancelFlag* fCancel = nullptr;
};

// Whether the server takes the login: attaches to its services manager, as
// every backup does, and detaches. Empty on success, else the server's
// message (a wrong user or password, a server that cannot be reached).
QString checkLogin(const Login& login);

// Attaches to the database (user, password, SQL role, dialect 1), starts a
// transaction, executes one statement, commits and detaches. Returns an
// empty string on success, else the server's message.
QString executeStatement(const Login& login, const QString& dbPath, const QString& role,
                         const QString& sql);

} // namespace fb
