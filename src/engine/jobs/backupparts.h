#pragma once
// Backups too large for one cabinet folder.
//
// A cabinet folder holds at most 65535 data blocks of 32 KiB (just under
// 2 GiB), and readers refuse a file that does not fit one folder. A backup
// file above that is therefore packed in parts: the bytes of the one backup
// file the server wrote, cut into pieces of the part length, each piece a
// file of its own in a folder of its own, named after the backup file with
// a three-digit number (2013122402_MAIN.gbk.001, .002, ...). The pieces go
// into a cabinet set: the first cabinet has the archive's usual name
// (2013122402_MAIN.cab), the further ones a number after the hour
// (2013122402-002_MAIN.cab, -003, ...; engine/archivenames.h says why), and
// each header names its previous and next cabinet, so a reader that follows
// the names (cabextract) reads the set as one. Names beyond ASCII are
// written as UTF-8, the parts' names flagged as such. A cabinet takes pieces as long as even incompressible
// data would keep it below 2 GiB. Joined in order, the pieces are the
// backup file again; a restore streams them into the server one after the
// other.
//
// The backup job packs a set while the server writes the backup file
// (growingpack.h); packSet below packs a finished file into the same set.
//
// Everything that files, copies or deletes archives treats a set as one
// archive: by the name of its first cabinet, with every cabinet of it.
// Backups that fit one folder are packed as before: one file, one cabinet.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "cab/cabwriter.h"

namespace backupparts {

// The part length in bytes: NORVIK_BACKUP_PART_BYTES from the environment
// when it holds a number of at least 32768 (tests split small backups with
// it), else 2000 MiB. Never more than one folder holds.
qint64 partLength();
// A backup file larger than this is split: one folder's capacity, or the
// part length when the environment sets one.
qint64 splitThreshold();
// Bytes one cabinet of a set may reach in the worst case (data that does
// not compress): below 2 GiB, and room for two parts when they are small.
qint64 cabinetLimit(qint64 partLen);

// 2013122402_MAIN.gbk -> 2013122402_MAIN.gbk.001 (k = 1, 2, ...).
// A stored name is written as UTF-8; beyond ASCII it carries this flag.
quint16 partNameFlags(const QString& storedName);
QString partName(const QString& backupName, int k);
// 2013122402_MAIN.cab -> itself for k = 1, 2013122402-002_MAIN.cab for k = 2, ...
QString cabinetName(const QString& archiveName, int k);

struct Piece {
  qint64 offset = 0;
  qint64 length = 0;
  QString storedName;
};
struct CabinetPlan {
  QString name;
  std::vector<Piece> pieces;
};
// How a backup file of `size` bytes is cut and grouped into cabinets.
std::vector<CabinetPlan> planSet(const QString& backupName, const QString& archiveName, qint64 size,
                                 qint64 partLen, qint64 cabLimit);
// The header links of cabinet `index` of a planned set: the set's id, its
// place, and the names of the cabinets before and after it.
cab::CabinetLinks linksOf(const std::vector<CabinetPlan>& plan, int index, quint16 setId);

// Called after each data block with its compressed and input bytes; what it
// throws ends the packing (as the cabinet writer's progress handler does).
using BlockWritten = std::function<void(qint64 compressed, qint64 uncompressed)>;

// Packs root + backupName as the cabinet set root + archiveName (+ further
// cabinets), MSZIP. The first cabinet is written last, so that a set whose
// first cabinet is there is whole. Throws ECABFileError; the cabinets this
// call wrote are then removed again.
void packSet(const QString& root, const QString& backupName, const QString& archiveName,
             const BlockWritten& onBlock);

// --- one archive, whatever its number of files ---

// The files of the archive `name` in `dir` (ending with "/"): for the first
// cabinet of a set every cabinet of it that is there, in set order;
// otherwise `name` alone.
QStringList archiveFiles(const QString& dir, const QString& name);
// A cabinet that names a previous one: it belongs to the archive of the set's first cabinet.
bool isFollowingCabinet(const QString& path);
// The bytes of every file of the archive.
qint64 archiveSize(const QString& dir, const QString& name);

// Deletes the archive: its first file first (an archive that is gone is
// never seen half), then the rest. When the first cannot be deleted the
// rest stays too. True when every file is gone.
bool deleteArchive(const QString& dir, const QString& name, const std::function<bool(const QString&)>& deleteFile);

// Copies every file of the archive with `copyFile(source path, target path)`
// (false on failure), the first file last; when one fails, the copies made
// so far are removed and false is returned. A set with a cabinet missing is
// not copied at all (false, `problem` says why).
bool copyArchive(const QString& srcDir, const QString& name, const QString& dstDir,
                 const std::function<bool(const QString&, const QString&)>& copyFile,
                 QString* problem = nullptr);

// --- reading a backup back ---

// The backup file of one of our archives, as one stream: the one file of a
// cabinet, or the parts of a set joined in order. Nothing goes to disk.
class BackupStream {
public:
  enum class Open { Ok, Unreadable, NotOneBackup };
  BackupStream();
  ~BackupStream();
  BackupStream(const BackupStream&) = delete;
  BackupStream& operator=(const BackupStream&) = delete;

  // Reads the archive's headers (any cabinet of a set leads to its first).
  // Unreadable: no cabinet, or a set with a cabinet missing; NotOneBackup:
  // several files that are not the parts of one backup, or none. `error`
  // says which file and why.
  Open open(const QString& path, QString& error);
  // The cabinets of the archive, first first (after open).
  QStringList cabinets() const;
  int partCount() const;

  // Starts unpacking. False with the reason.
  bool start(QString& error);
  // As cab::CabStream::read, across the parts.
  qint64 read(char* buffer, qint64 size);
  // As cab::CabStream::finish, for the whole backup.
  bool finish(QString& error, bool drain = false);

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

} // namespace backupparts
