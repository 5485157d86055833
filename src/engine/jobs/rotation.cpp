/*
 * Files each new archive from L into the short, middle and long folders, and deletes archives that
 * have aged out. rotateBackup is the entry point. It keys the new archive two days back and asks
 * promoteToMiddle to move that day's archive from short to middle. promoteToMiddle first asks
 * promoteToLong to move a middle archive to long, and once a promotion succeeds the promoted days
 * are cleared from the lower folder. Every copy goes through copyToFolder, which moves a cabinet
 * set as a whole, and every deletion goes through backupparts::deleteArchive and the fDeleteFile
 * seam. purgeFolder and purgeExpired choose files by creation date, using the fCreationTime and
 * fToday seams when they are set.
 */
#include "engine/jobs/rotation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/archivenames.h"
#include "engine/crashpoint.h"
#include "engine/health/archives.h"
#include "engine/jobs/backupparts.h"
#include "engine/safecopy.h"
#include "lang/konstanten.h"

namespace {

// The three subfolders of L in promotion order; checkBackupFolders creates them and purgeExpired
// walks them.
const QStringList kFolders{QStringLiteral("short"), QStringLiteral("middle"), QStringLiteral("long")};

// An empty folder stays empty, so "" + name gives a path relative to the working directory.
QString withSlash(const QString& folder) {
  if (folder.isEmpty() || folder.endsWith('/')) return folder;
  return folder + '/';
}

bool isFile(const QString& path) { return QFileInfo(path).isFile(); }

QDateTime modified(const QString& path) { return QFileInfo(path).lastModified(); }

// The hours "00" to "29": every hour a name of that day can carry, and more.
QString hourText(int hh) { return QStringLiteral("%1").arg(hh, 2, 10, QLatin1Char('0')); }

} // namespace

QString backupTimeKey(const QDateTime& t, int hoursBack) {
  // Count on the wall clock: take the local reading as if it were UTC.
  const QDateTime local = t.toLocalTime();
  // Relabelling the local reading as UTC makes addSecs count wall hours exactly: 48 hours back
  // from hour 02 is hour 02 two days earlier, even across a daylight-saving change that a
  // local-zone subtraction would turn into hour 01 or 03.
  const QDateTime wall(local.date(), local.time(), Qt::UTC);
  return wall.addSecs(-qint64(hoursBack) * 3600).toString(QStringLiteral("yyyyMMddhh"));
}

QDateTime fileCreationTime(const QString& path) {
  struct statx stx {};
  const QByteArray p = QFile::encodeName(path);
  // When statx fails the result is invalid, and purgeFolder then never removes the file by age or
  // by date range.
  if (::statx(AT_FDCWD, p.constData(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return {};
  // The birth time is used only when the file system reported it in stx_mask; otherwise the
  // modification time is used.
  const auto ts = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  // The nanoseconds are truncated to whole milliseconds.
  return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000,
                                        Qt::UTC);
}

BackupRotation::BackupRotation(QStringList backupTimes, int storageDays, QStringList backupRoots)
    : fBackupTimes(std::move(backupTimes)), fStorageDays(storageDays), fRoots(std::move(backupRoots)) {}

bool BackupRotation::deleteFile(const QString& path) {
  if (fDeleteFile) return fDeleteFile(path);
  return QFile::remove(path);
}

void BackupRotation::checkBackupFolders(const QString& root) const {
  const QString l = withSlash(root);
  for (const QString& name : kFolders) {
    const QString folder = l + name;
    if (QFileInfo(folder).isDir()) continue;
    if (!QDir().mkdir(folder)) {
      QString text = getMessageText(QStringLiteral("MSG_MKDIR_ERROR"));
      // Only the first "%s" is replaced; a text without one gets the folder appended after a
      // space.
      if (text.contains(QLatin1String("%s"))) text.replace(text.indexOf(QLatin1String("%s")), 2, folder);
      else text += ' ' + folder;
      throw BackupFolderError(text, folder);
    }
  }
}

QString BackupRotation::findArchive(const QString& folder, const QString& key) const {
  const QString dir = withSlash(folder);
  QString candidate;
  // The hours are tried from the end of the list backwards, taking each entry's first two
  // characters. With the list "02:00","14:00", hour 14 is tried first, then 02. If neither exists,
  // candidate is left as the hour-02 name.
  for (auto it = fBackupTimes.crbegin(); it != fBackupTimes.crend(); ++it) {
    candidate = key.left(8) + it->left(2) + key.mid(10);
    if (isFile(dir + candidate)) return candidate;
  }
  return candidate;
}

bool BackupRotation::copyToFolder(const QString& name, const QString& root, const QString& source,
                                  const QString& target) {
  const QString l = withSlash(root);
  const QString src = l + source + name;
  // A missing source returns false with no report, which promoteToMiddle and rotateBackup rely on
  // when nothing exists to file.
  if (!isFile(src)) return false;
  QString failure;
  // Named before the copy: a set found incomplete fails before any file is copied.
  QString failedFrom = src;
  QString failedTo = l + target;
  // Every file of the archive (the cabinets of a set), or none of them.
  const bool copied = backupparts::copyArchive(
      l + source, name, l + target + '/', [&](const QString& from, const QString& to) {
        // An empty source means filing out of L, the only step that is moved rather than copied.
        failure = copyOneFile(from, to, target, source.isEmpty());
        failedFrom = from;
        failedTo = to;
        return failure.isEmpty();
      },
      &failure);
  if (copied) return true;

  qWarning().noquote() << "copy" << failedFrom << "->" << failedTo << "failed:" << failure;
  // The reason goes with the message: a full disk must be told apart from
  // a missing folder in the job log.
  const QString text = getMessageText(QStringLiteral("MSG_ERROR_2")) + QStringLiteral(" (") + failedTo +
                       QStringLiteral(": ") + failure + QLatin1Char(')');
  if (fReportError) fReportError(text);
  return false;
}

QString BackupRotation::copyOneFile(const QString& src, const QString& dst, const QString& target, bool moving) {
  // Between two chunks of the copy (after the first): the step a crash test
  // can stop at, with the temporary file partly written.
  const auto progress = [&target](qint64 written) {
    // The first call (written 0) is skipped, so the crash point fires only once the temporary file
    // is partly written.
    if (written > 0) crashPoint(QStringLiteral("filing-") + target);
    return true;
  };
  // Out of L the archive goes once filed: on one file system it needs no
  // room of its own then.
  const CopyResult copied = moving ? linkThroughTemporary(src, dst, progress) : copyThroughTemporary(src, dst, progress);
  return copied.ok ? QString() : copied.error;
}

void BackupRotation::deleteDayFromFolder(const QString& folder, const QString& day,
                                         const QString& stem) {
  // Every hour from 00 to 29 is tried, not just the configured ones, so an archive of that day is
  // removed whatever hour its name carries.
  for (int hh = 0; hh <= 29; ++hh) {
    const QString name = day + hourText(hh) + stem;
    if (isFile(folder + name))
      backupparts::deleteArchive(folder, name, [this](const QString& path) { return deleteFile(path); });
  }
}

bool BackupRotation::rotateBackup(const QString& name, const QString& stem, const QString& root) {
  const QString l = withSlash(root);
  if (!isFile(l + name)) return false;
  // The key is the new archive's modification time 48 hours earlier, plus the stem.
  const QString key = backupTimeKey(modified(l + name), 48) + stem;
  // The day is cleared from short only after its archive reached middle; a failed promotion leaves
  // short untouched.
  if (promoteToMiddle(key, stem, l)) deleteDayFromFolder(l + QStringLiteral("short/"), key.left(8), stem);
  return copyToFolder(name, l, QString(), QStringLiteral("short"));
}

bool BackupRotation::promoteToMiddle(const QString& key, const QString& stem, const QString& root) {
  const QString l = withSlash(root);
  const QString shortDir = l + QStringLiteral("short/");
  const QString c = findArchive(shortDir, key);
  // findArchive may return a name that does not exist, so existence is checked here.
  if (c.isEmpty() || !isFile(shortDir + c)) return false;
  const QDateTime t = modified(shortDir + c);
  // The times are counted from the short archive's modification time, which is the moment it was
  // filed into short.
  const QString k8 = backupTimeKey(t, 8 * 24) + stem;
  const QString k14 = backupTimeKey(t, 14 * 24) + stem;
  if (promoteToLong(k8, k14, l)) {
    // After day 8 reaches long, middle loses every archive from days 8 through 14.
    for (int d = 8; d <= 14; ++d)
      deleteDayFromFolder(l + QStringLiteral("middle/"), backupTimeKey(t, d * 24).left(8), stem);
  }
  return copyToFolder(c, l, QStringLiteral("short/"), QStringLiteral("middle"));
}

bool BackupRotation::promoteToLong(const QString& k8, const QString& k14, const QString& root) {
  const QString l = withSlash(root);
  const QString middle = l + QStringLiteral("middle/");
  const QString c1 = findArchive(middle, k8);
  const QString c2 = findArchive(middle, k14);
  // Promotion to long needs archives on both day 8 and day 14 in middle; only the day-8 one is
  // copied.
  if (c1.isEmpty() || c2.isEmpty() || !isFile(middle + c1) || !isFile(middle + c2)) return false;
  return copyToFolder(c1, l, QStringLiteral("middle/"), QStringLiteral("long"));
}

void BackupRotation::purgeExpired() {
  // A retention of zero or less disables purging entirely.
  if (fStorageDays <= 0) return;
  for (const QString& root : fRoots) {
    const QString l = withSlash(root);
    for (const QString& name : kFolders) purgeFolder(l + name + '/', true);
  }
}

void BackupRotation::purgeDatabase(const QString& folder, const QString& stem) {
  const QString dir = withSlash(folder);
  const auto list = [&dir] {
    return QDir(dir).entryList({QStringLiteral("*.cab"), QStringLiteral("*.gbk")},
                               QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
  };
  const auto remove = [this](const QString& p) { return deleteFile(p); };
  for (const QString& name : list()) {
    // Names not stamped for this stem are skipped. So are further cabinets, which deleteArchive
    // removes together with their first cabinet.
    if (!health::archiveStamp(name, stem).isValid() || backupparts::isFollowingCabinet(dir + name)) continue;
    backupparts::deleteArchive(dir, name, remove);
  }
  // What is left of sets whose first cabinet went before.
  for (const QString& name : list()) {
    // Names too short to hold a ten-character time prefix are skipped.
    if (name.size() < 11 || !isFile(dir + name)) continue;
    // The name the set's first cabinet would carry; a remaining file linked to it is an orphan.
    const QString first = name.left(10) + stem + QStringLiteral(".cab");
    if (archivenames::isLinkedToSet(dir + name, first)) remove(dir + name);
  }
}

void BackupRotation::purgeFolder(const QString& folder, bool byAge, const QDate& from,
                                 const QDate& to) {
  const QDir dir(folder);
  if (!dir.exists()) return;
  const QDate today = fToday ? fToday() : QDate::currentDate();
  // Without age and with both dates null, every archive in the folder goes.
  const bool everything = !byAge && from.isNull() && to.isNull();
  for (const char* pattern : {"*.cab", "*.gbk"}) {
    const QStringList names = dir.entryList({QString::fromLatin1(pattern)},
                                            QDir::Files | QDir::Hidden | QDir::System,
                                            QDir::Name | QDir::IgnoreCase);
    // An archive in several cabinets goes by its first one, as a whole;
    // a further cabinet whose set has lost its first one goes by itself.
    QSet<QString> following;
    for (const QString& name : names) {
      const QStringList files = backupparts::archiveFiles(withSlash(folder), name);
      // Index 0 is the first cabinet itself; only the entries after it are marked as followers.
      for (int i = 1; i < files.size(); ++i) following.insert(files.at(i));
    }
    for (const QString& name : names) {
      if (following.contains(name)) continue;
      const QString path = dir.filePath(name);
      const QDateTime created = fCreationTime ? fCreationTime(path) : fileCreationTime(path);
      // The date as recorded (UTC), not converted to local time.
      const QDate c = created.isValid() ? created.toUTC().date() : QDate();
      bool remove = false;
      // Example: with a creation date D and storageDays 7, the archive is removed from D+8 onward.
      if (byAge) remove = c.isValid() && c.addDays(fStorageDays) < today;
      else if (everything) remove = true;
      else remove = c.isValid() && !(c < from) && !(c > to);
      if (remove)
        backupparts::deleteArchive(withSlash(folder), name, [this](const QString& p) { return deleteFile(p); });
    }
  }
}
