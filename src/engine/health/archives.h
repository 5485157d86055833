#pragma once
// The archives of one database as the backup job files them: "yyyymmddhh"
// (date and hour the backup started) + "_" + the database file name without
// its extension + ".cab" (".gbk" when packing failed), in the folders short,
// middle and long beside the database. Several databases may share one
// folder; their archives are told apart by the part after the date.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TDbItem;

namespace health {

// Where the backup job leaves archives: the database's folder itself (an
// archive stays there when filing it failed) and its three backup folders.
inline const QStringList kBackupFolders = {QStringLiteral("short"), QStringLiteral("middle"),
                                           QStringLiteral("long")};

struct ArchiveFile {
  QString path;    // full path on this machine
  QString name;    // file name
  QString folder;  // "short", "middle", "long"; "" for the database's own folder or another folder
  QDateTime stamp; // local start of the backup, from the name
  qint64 size = 0;
};

// "_MAIN" for D:\DB\MAIN.FDB or /db/main.fdb -> "_main": what follows the
// ten digits of the database's archive names, before the extension, among
// the configured `databases` (engine/archivenames.h: two databases of one
// folder that differ only in the extension go by their whole file names).
QString archiveStem(const QString& serverPath, const QStringList& databases);

// The backup time written in an archive name of that stem; invalid when
// `name` is no archive name of it (".cab" or, unless cabOnly, ".gbk"; the
// extension in any case).
QDateTime archiveStamp(const QString& name, const QString& stem, bool cabOnly = false);

// The archives of the stem in `folder` (not recursive), each with `label`
// as its folder; unordered. cabOnly: only ".cab" files (the database's own
// folder also holds the backup file that is being written).
QList<ArchiveFile> archivesIn(const QString& folder, const QString& stem, const QString& label,
                              bool cabOnly = false);

// The archive with the latest stamp (of equal stamps the first), or none.
std::optional<ArchiveFile> newestOf(const QList<ArchiveFile>& archives);

} // namespace health
