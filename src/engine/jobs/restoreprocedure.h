#pragma once
// Restore and re-creation of a database, driven by the restore window and by
// the command line (--restore, --recreate). No widgets: every question goes
// through UserPrompts, every step text and every line of the server's output
// leaves through the signals, as it happens.
//
// Restore: the Firebird server restores the backup (a plain .gbk/.fbk that
// it reads itself, or the one backup file of one of our cabinets, streamed
// to it as it is unpacked) into a temporary database beside the target (or
// beside the backup, when the server sees the target's folder under another
// name); only when that database is complete does it replace the target,
// by a rename (through a temporary copy in the target's folder when the two
// lie on different file systems).
// A failed, refused or interrupted run leaves an existing target as it was.
// The temporary database has a temporary name of this process
// (platform/tempfiles): a failed run removes only that file, and what a
// killed run left is removed by the next one. A target named by a symbolic
// link is restored into the file at the end of its links; the links stay.
//
// Re-creation: the database is moved aside (name1..name3), the server backs
// it up beside it and restores it, both under temporary names of this
// process, and the rebuilt file is renamed to the database's name; after a
// failure the old file is put back under its name and the run's files (and
// only they) are removed.
//
// Two paths name each file the server touches: the local path (how this
// machine reaches it; every file operation) and the server path (how the
// server sees it; every services call). When the two may differ (a file on
// a network mount, or a path that is not on a local disk) the server path is
// asked for, the universal name offered.
//
// Every run that is called leaves lines in the job log (when one is set):
// its start, and its success, its failure with the reason, or that it did
// not start and changed nothing.
//
// The procedure is synchronous and may run on any thread; the signals are
// then delivered to the receivers' threads (queued to a window).
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

#include "engine/userprompts.h"
#include "firebird/fbservices.h"

class JobLog;
namespace backupparts {
class BackupStream;
}
namespace cab {
class CabStream;
}

enum class RestoreOutcome {
  Done,       // the new database is in place
  NotStarted, // input unusable, refused or cancelled: nothing changed
  Failed,     // the run failed; an existing database is as it was
};

// The page sizes the restore offers; 8192 unless another is chosen.
inline constexpr int kPageSizes[] = {1024, 2048, 4096, 8192, 16384};
inline constexpr int kDefaultPageSize = 8192;
bool isValidPageSize(int pageSize);

class RestoreProcedure : public QObject {
  Q_OBJECT
public:
  using Clock = std::function<QDateTime()>;
  // Turns a path typed here into the one the server should see (the
  // universal name of a file on a network mount); identity by default.
  using ServerNameOf = std::function<QString(const QString&)>;

  RestoreProcedure(const fb::Login& login, UserPrompts& prompts, QObject* parent = nullptr);

  void setLogin(const fb::Login& login) { fLogin = login; }
  void setPageSize(int pageSize) { fPageSize = pageSize; }
  int pageSize() const { return fPageSize; }
  void setClock(Clock clock) { fClock = std::move(clock); }
  void setServerNameOf(ServerNameOf f) { fServerNameOf = std::move(f); }
  // The server path to use without asking (the command line's
  // --server-path); empty: decided as described above.
  void setServerPath(const QString& path) { fGivenServerPath = path; }
  // How the backup is named in the log lines and the status texts, when
  // not by its path (an off-site archive fetched to a temporary folder is
  // named by its s3:// address); empty (the default): by its path.
  void setShownBackup(const QString& name) { fShownBackup = name; }
  // The job log of the runs; null (the default): none.
  void setJobLog(JobLog* log) { fLog = log; }

  // A backup (archive or plain) into a new database file.
  RestoreOutcome restoreFromBackup(const QString& backup, const QString& database);
  // Rebuilds the database by a backup and a restore.
  RestoreOutcome doRecreateDB(const QString& database);

  // What the server answered last when a run failed in a services call
  // (its message, or its last output lines).
  QString lastServerText() const { return fLastServerText; }

  // Panels of the status bar.
  enum Panel { StepPanel = 0, FilePanel = 1 };

signals:
  void statusText(int panel, const QString& text);
  void outputCleared();
  void outputLine(const QString& line);

private:
  // Hands every question on to the caller's prompts and keeps the last
  // warning or error shown: the reason a run's log line gives.
  class ShownTexts : public UserPrompts {
  public:
    explicit ShownTexts(UserPrompts& to) : fTo(to) {}
    void warning(const QString& text) override {
      fLast = text;
      fTo.warning(text);
    }
    void error(const QString& text) override {
      fLast = text;
      fTo.error(text);
    }
    bool confirm(const QString& text) override { return fTo.confirm(text); }
    std::optional<QString> pickFolder() override { return fTo.pickFolder(); }
    std::optional<DateRange> pickDateRange() override { return fTo.pickDateRange(); }
    std::optional<QString> askText(const QString& caption, const QString& prompt, const QString& value) override {
      return fTo.askText(caption, prompt, value);
    }
    std::optional<QString> pickSaveFile(const QString& proposed) override { return fTo.pickSaveFile(proposed); }
    QString last() const { return fLast; }
    void clear() { fLast.clear(); }

  private:
    UserPrompts& fTo;
    QString fLast;
  };

  RestoreOutcome runRestore(const QString& backup, const QString& database);
  RestoreOutcome runRecreate(const QString& database);
  // Runs `run` between its log lines: `started`, then `done`, `failed` (with
  // the reason) or that nothing was changed, under `subject`.
  RestoreOutcome logged(const QString& subject, const QString& started, const QString& done, const QString& failed,
                        const std::function<RestoreOutcome()>& run);
  void logLine(const QString& subject, const QString& text);
  // Checks that the archive holds one file and starts unpacking it into
  // `stream`; false with `outcome` set (and the reason shown) when not.
  bool extractCabFile(const QString& archive, backupparts::BackupStream& stream, RestoreOutcome& outcome);
  // The restore of `backup` (a file the server opens), or of what `input`
  // hands over, into `database`; judged by its last lines.
  bool runRestoreService(const QString& backup, const QString& database,
                         const fb::InputSource* input = nullptr);
  bool runBackupService(const QString& database, const QString& backup);
  void undoRecreateDB(const QString& localDatabase, const QString& oldDatabase, const QString& localTemp,
                      const QString& localBackup);
  // The server path of a file typed as `typed`, asked for when needed;
  // none when the question was cancelled.
  std::optional<QString> serverPathFor(const QString& typed, const QString& caption);
  void step(const QString& text) { emit statusText(StepPanel, text); }
  void file(const QString& text) { emit statusText(FilePanel, text); }
  void line(const QString& text) { emit outputLine(text); }
  QDateTime now() const { return fClock ? fClock() : QDateTime::currentDateTime(); }
  fb::LineSink lineSink();

  fb::Login fLogin;
  ShownTexts fShown;
  UserPrompts& fPrompts; // fShown
  JobLog* fLog = nullptr;
  int fPageSize = kDefaultPageSize;
  Clock fClock;
  ServerNameOf fServerNameOf;
  QString fGivenServerPath;
  QString fShownBackup;
  QString fLastServerText;
};
