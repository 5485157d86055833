#pragma once
// Filing of backup archives: the folders short, middle and long beside each
// database, the promotion of archives from one to the next as they age
// (grandfather-father-son by day and by week), and the deletion of archives
// older than the configured number of days.
//
// Names: "yyyymmddhh" (date and hour of the backup) + stem, where the stem is
// "_" + database file name without extension + ".cab" (or ".gbk" when packing
// failed). A name key is any such name; its day is its first eight characters.
// An archive in several cabinets (a backup too large for one) goes by the
// name of its first cabinet and is copied and deleted whole.
//
// Promotion reads the files' modification times; retention and clearing read
// their creation times (birth time where the file system keeps one). Every
// filing step copies the content into a new file, so an archive's times in
// each folder are those of the moment it was copied there; only the step
// out of L, whose archive goes from L afterwards, gives it a second name
// where it lies on the same file system (no room needed on a full disk),
// with a fresh modification time and the creation time of its packing,
// moments before.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// A backup folder could not be created; ends the backup job.
class BackupFolderError : public std::runtime_error {
public:
  BackupFolderError(const QString& text, const QString& folder)
      : std::runtime_error(text.toStdString()), fFolder(folder) {}
  QString text() const { return QString::fromUtf8(what()); }
  const QString& folder() const { return fFolder; }

private:
  QString fFolder;
};

// format(t - hours): the local wall-clock time `hours` earlier, written
// "yyyymmddhh". Counted on the wall clock, so a daylight-saving change
// between the two never shifts the date.
QString backupTimeKey(const QDateTime& t, int hoursBack = 0);

// When the file was created, in UTC: the birth time from statx where the
// file system records one, otherwise the last modification. Invalid when the
// file cannot be read.
QDateTime fileCreationTime(const QString& path);

class BackupRotation {
public:
  using ErrorReport = std::function<void(const QString& text)>;  // reported with notification
  using DeleteFile = std::function<bool(const QString& path)>;
  using FileTime = std::function<QDateTime(const QString& path)>;
  using Today = std::function<QDate()>;

  // backupTimes: the configured hours ("02:00", ...) in list order.
  // storageDays: retention in days, 0 or less for none.
  // backupRoots: the folder L of every database (purgeExpired walks them).
  BackupRotation(QStringList backupTimes, int storageDays, QStringList backupRoots);

  // --- seams: the job wires them to its log and file helpers; tests to their own ---
  void setErrorReport(ErrorReport f) { fReportError = std::move(f); }
  void setDeleteFile(DeleteFile f) { fDeleteFile = std::move(f); }
  void setCreationTime(FileTime f) { fCreationTime = std::move(f); }
  void setToday(Today f) { fToday = std::move(f); }

  // Creates L/short, L/middle and L/long (one level) where missing. Throws
  // BackupFolderError with MSG_MKDIR_ERROR and the folder when one cannot be
  // made; the ones made before stay.
  void checkBackupFolders(const QString& root) const;

  // Files the archive `name` lying in L: promotes the archives of two days
  // before to middle (and on to long), then puts this one into short (a
  // second name on the same file system, else a copy). True when it is in
  // short; the caller deletes it from L then.
  bool rotateBackup(const QString& name, const QString& stem, const QString& root);

  // key: the new archive's hour two days earlier. True when the archive of
  // that day went from short to middle.
  bool promoteToMiddle(const QString& key, const QString& stem, const QString& root);

  // k8, k14: keys 8 and 14 days back. When middle holds both days, the one of
  // day 8 goes to long.
  bool promoteToLong(const QString& k8, const QString& k14, const QString& root);

  // The archive of the key's day with the latest configured hour that exists
  // in `folder` (configured hours only). When none exists: the name for the
  // first configured hour (which does not exist); no hours: empty.
  QString findArchive(const QString& folder, const QString& key) const;

  // Copies root + source + name to root + target + "/" + name. source is "",
  // "short/" or "middle/"; target "short", "middle" or "long". Missing source:
  // false without a report. The copy is written under a temporary name and
  // renamed into place when complete, and the source is never touched; a
  // failure reports MSG_ERROR_2 with the target and the system's reason,
  // "MSG_ERROR_2 (<target>: No space left on device)", and returns false.
  bool copyToFolder(const QString& name, const QString& root, const QString& source,
                    const QString& target);

  // Retention: with storageDays > 0, purgeFolder by age over short, middle
  // and long of every database.
  void purgeExpired();

  // Deletes the "*.cab" and then "*.gbk" files of `folder`:
  //  byAge: those whose creation date + storageDays lies before today;
  //  otherwise with both dates null: all of them;
  //  otherwise: those created from `from` to `to`, both days included.
  // The creation time is taken in UTC and its date compared with local dates.
  void purgeFolder(const QString& folder, bool byAge, const QDate& from = {},
                   const QDate& to = {});

  // Deletes every archive of one database from `folder`: the "*.cab" and
  // "*.gbk" files named "yyyymmddhh" + stem (stem "_" + its base, see
  // engine/archivenames.h) with every cabinet of their sets, and further
  // cabinets whose headers link them into a set of that database whose
  // first cabinet is gone. Other databases' archives in the folder stay.
  void purgeDatabase(const QString& folder, const QString& stem);

  const QStringList& backupTimes() const { return fBackupTimes; }
  int storageDays() const { return fStorageDays; }

private:
  bool deleteFile(const QString& path);
  // One file through a temporary name; the reason when it failed, else empty.
  // moving: the source goes afterwards (linkThroughTemporary).
  QString copyOneFile(const QString& src, const QString& dst, const QString& target, bool moving);
  void deleteDayFromFolder(const QString& folder, const QString& day, const QString& stem);

  QStringList fBackupTimes;
  int fStorageDays;
  QStringList fRoots;
  ErrorReport fReportError;
  DeleteFile fDeleteFile;
  FileTime fCreationTime;
  Today fToday;
};
