/*
 * Finds a database's archives by their names alone. archiveStamp accepts a name only if it is ten
 * ASCII digits, the stem in any letter case and .cab or .gbk, and reads the date and hour from the
 * digits. archivesIn applies it to a folder's listing, skips following cabinets of a set and sums
 * each archive's cabinets; newestOf picks by stamp.
 */
#include "engine/health/archives.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "engine/archivenames.h"
#include "engine/fileops.h"
#include "engine/jobs/backupparts.h"

namespace health {

QString archiveStem(const QString& serverPath, const QStringList& databases) {
  return u'_' + archivenames::baseOf(serverPath, databases);
}

QDateTime archiveStamp(const QString& name, const QString& stem, bool cabOnly) {
  // Example: stem _MAIN needs 10 + 5 + 4 = 19 characters, as in 2013122402_MAIN.cab; any other
  // length is refused before the digits are read.
  if (name.size() != 10 + stem.size() + 4) return {};
  // isDigit also accepts non-ASCII digits, hence the bound at 127, so toInt and fromString see
  // only 0 to 9.
  for (int i = 0; i < 10; ++i)
    if (!name.at(i).isDigit() || name.at(i).unicode() > 127) return {};
  if (name.mid(10, stem.size()).compare(stem, Qt::CaseInsensitive) != 0) return {};
  const QString ext = name.right(4);
  const bool cab = ext.compare(QLatin1String(".cab"), Qt::CaseInsensitive) == 0;
  const bool gbk = ext.compare(QLatin1String(".gbk"), Qt::CaseInsensitive) == 0;
  if (!cab && (cabOnly || !gbk)) return {};
  const QDate day = QDate::fromString(name.left(8), QStringLiteral("yyyyMMdd"));
  const int hour = name.mid(8, 2).toInt();
  // An impossible date such as 20130231 or an hour of 24 or more gives an invalid stamp; minutes
  // are always zero.
  if (!day.isValid() || hour > 23) return {};
  return QDateTime(day, QTime(hour, 0));
}

QList<ArchiveFile> archivesIn(const QString& folder, const QString& stem, const QString& label, bool cabOnly) {
  QList<ArchiveFile> found;
  const QFileInfoList files =
      QDir(folder).entryInfoList({QStringLiteral("*.cab"), QStringLiteral("*.gbk")},
                                 QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
  for (const QFileInfo& fi : files) {
    const QDateTime stamp = archiveStamp(fi.fileName(), stem, cabOnly);
    if (!stamp.isValid()) continue;
    // A further cabinet of a set of earlier versions may carry a name of
    // this form (2013122402_MAIN.002.cab); it belongs to its set's archive.
    if (backupparts::isFollowingCabinet(fi.absoluteFilePath())) continue;
    // An archive in several cabinets counts with all of them.
    found.append({fi.absoluteFilePath(), fi.fileName(), label, stamp,
                  backupparts::archiveSize(fi.absolutePath() + u'/', fi.fileName())});
  }
  return found;
}

std::optional<ArchiveFile> newestOf(const QList<ArchiveFile>& archives) {
  std::optional<ArchiveFile> newest;
  for (const ArchiveFile& a : archives)
    if (!newest || a.stamp > newest->stamp) newest = a;
  return newest;
}

} // namespace health
