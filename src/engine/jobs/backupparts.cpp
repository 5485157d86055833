/*
 * Cuts a backup file too large for one cabinet folder into numbered parts, plans how those parts
 * group into a linked cabinet set, and writes the set. It also treats a set as one archive when
 * listing, sizing, deleting or copying it, and reads the set back as one stream. planSet decides
 * the cut and grouping, linksOf gives each cabinet its neighbour names, and packSet writes the
 * cabinets from last to first. BackupStream must be used in the order open, start, read until it
 * returns 0, then finish.
 */
#include "engine/jobs/backupparts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <optional>

#include "cab/cabfileerror.h"
#include "cab/cabformat.h"
#include "cab/cabreader.h"
#include "cab/cabset.h"
#include "cab/cabstream.h"
#include "cab/cabwriter.h"
#include "engine/archivenames.h"
#include "engine/crashpoint.h"

namespace backupparts {

namespace {

// 2000 MiB stays below one folder's capacity of 65535 blocks of 32 KiB, with some room to spare.
constexpr qint64 kDefaultPartLength = qint64(2000) * 1024 * 1024;
// A part shorter than one block would give each cabinet only a tiny piece, so smaller settings
// from the environment are ignored.
constexpr qint64 kMinPartLength = cab::kBlockSize;
// Room for a cabinet's headers: the fixed part, two neighbour names and the
// folder and file records of a few parts.
constexpr qint64 kHeaderRoom = 64 * 1024;

// A value that does not parse, or that is below one block, gives nullopt, so the defaults apply. A
// larger value is capped at the largest file one folder holds.
std::optional<qint64> partLengthFromEnvironment() {
  bool ok = false;
  const qint64 v = qEnvironmentVariable("NORVIK_BACKUP_PART_BYTES").trimmed().toLongLong(&ok);
  if (!ok || v < kMinPartLength) return std::nullopt;
  return std::min(v, cab::kMaxFileSize);
}

// The most a piece can take in a cabinet: every block stored as it is, with
// its data header and MSZIP's framing.
qint64 worstCase(qint64 bytes) {
  // Rounds up to whole blocks and adds 64 bytes of overhead for each. For example, 100000 bytes
  // make 4 blocks, so the worst case is 100000 + 256 = 100256.
  const qint64 blocks = (bytes + cab::kBlockSize - 1) / cab::kBlockSize;
  return bytes + blocks * 64;
}

QString number(int k) { return QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0')); }

} // namespace

quint16 partNameFlags(const QString& storedName) {
  // A QString counts UTF-16 units, and only a character beyond ASCII takes more UTF-8 bytes than
  // units. So the sizes differ exactly when the name is not plain ASCII.
  return storedName.toUtf8().size() != storedName.size() ? cab::kAttrNameIsUtf8 : quint16(0);
}

qint64 partLength() { return partLengthFromEnvironment().value_or(kDefaultPartLength); }

qint64 splitThreshold() { return partLengthFromEnvironment().value_or(cab::kMaxFileSize); }

qint64 cabinetLimit(qint64 partLen) {
  // With parts of 32768 bytes, the limit is 2 * 32832 + 65536 = 131200. The header room plus two
  // worst-case parts fit exactly.
  return std::min<qint64>(cab::kMaxCabinetSize, 2 * worstCase(partLen) + kHeaderRoom);
}

QString partName(const QString& backupName, int k) { return backupName + u'.' + number(k); }

QString cabinetName(const QString& archiveName, int k) { return archivenames::furtherCabinetName(archiveName, k); }

cab::CabinetLinks linksOf(const std::vector<CabinetPlan>& plan, int index, quint16 setId) {
  cab::CabinetLinks links;
  links.setId = setId;
  links.index = quint16(index);
  // As the system's code page writes file names: UTF-8. Readers open the
  // neighbour by these bytes.
  if (index > 0) links.prevCabinet = plan[size_t(index - 1)].name.toUtf8();
  // The last cabinet gets no next name and the first gets no previous one. This is how a reader
  // finds the ends of the set.
  if (index + 1 < int(plan.size())) links.nextCabinet = plan[size_t(index + 1)].name.toUtf8();
  return links;
}

std::vector<CabinetPlan> planSet(const QString& backupName, const QString& archiveName, qint64 size,
                                 qint64 partLen, qint64 cabLimit) {
  std::vector<CabinetPlan> plan;
  qint64 used = 0;
  int k = 0;
  // The `k == 0` condition makes the loop run at least once, so an empty backup still becomes one
  // cabinet holding one part of length 0.
  for (qint64 offset = 0; offset < size || k == 0; offset += partLen) {
    Piece piece{offset, std::min(partLen, size - offset), partName(backupName, ++k)};
    // A piece opens a new cabinet when it would push the cabinet past the limit. The comparison is
    // strict, so an exact fit stays. With 100000 bytes, parts of 32768 and a limit of 131200, the
    // cabinets hold .001 and .002 (used reaches 131200), then .003 and .004.
    if (plan.empty() || used + worstCase(piece.length) > cabLimit) {
      plan.push_back(CabinetPlan{cabinetName(archiveName, int(plan.size()) + 1), {}});
      // Each new cabinet starts with its header room already counted.
      used = kHeaderRoom;
    }
    used += worstCase(piece.length);
    plan.back().pieces.push_back(piece);
  }
  return plan;
}

void packSet(const QString& root, const QString& backupName, const QString& archiveName,
             const BlockWritten& onBlock) {
  const QString src = root + backupName;
  const QFileInfo fi(src);
  // Thrown before anything is written, so there is nothing to remove.
  if (!fi.isFile()) throw ECABFileError(ECABFileError::OpenSource, src);
  const qint64 partLen = partLength();
  const std::vector<CabinetPlan> plan = planSet(backupName, archiveName, fi.size(), partLen, cabinetLimit(partLen));

  quint16 date = 0, time = 0;
  cab::toDosDateTime(fi.lastModified(), date, time);
  quint16 attribs = cab::kAttrArchive;
  if (!fi.isWritable()) attribs |= cab::kAttrReadOnly;
  // The range is 1 to 65534, so the set id is never 0. All cabinets of one set share this id.
  const quint16 setId = quint16(QRandomGenerator::global()->bounded(1, 0xFFFF));

  const cab::CabWriter writer(cab::kCompMszip);
  QStringList written;
  try {
    // The first cabinet last: until it is there, no archive of this name is.
    for (int c = int(plan.size()) - 1; c >= 0; --c) {
      const CabinetPlan& cabinet = plan[size_t(c)];
      std::vector<cab::SourceFile> files;
      for (const Piece& p : cabinet.pieces) {
        cab::SourceFile s;
        s.path = src;
        s.offset = p.offset;
        s.size = p.length;
        s.date = date;
        s.time = time;
        s.attribs = attribs | partNameFlags(p.storedName);
        s.storedName = p.storedName.toUtf8();
        // Giving each piece its own folder keeps each folder within the block limit, whatever the
        // number of pieces in the cabinet.
        s.folderOfItsOwn = true;
        files.push_back(s);
      }
      const cab::CabinetLinks links = linksOf(plan, c, setId);
      const QString target = root + cabinet.name;
      writer.write(target, files, onBlock, links);
      written << target;
      // A cabinet of the set is whole, the set not yet: a step a crash test stops at.
      crashPoint(QStringLiteral("set-cabinet"));
    }
  } catch (...) {
    // On any failure, including one thrown by onBlock, only the cabinets this call finished are
    // removed. The first cabinet is written last, so no partial set remains under the archive's
    // name.
    for (const QString& path : written) QFile::remove(path);
    throw;
  }
}

QStringList archiveFiles(const QString& dir, const QString& name) {
  if (!name.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive)) return {name};
  const cab::CabinetSet set = cab::cabinetSetFrom(dir + name);
  // An unreadable set gives no names, and the name alone is then treated as the whole archive.
  if (set.names.isEmpty()) return {name};
  return set.names;
}

bool isFollowingCabinet(const QString& path) {
  if (!path.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive)) return false;
  const std::optional<cab::CabinetHeader> h = cab::readCabinetHeader(path);
  return h && h->hasPrev();
}

qint64 archiveSize(const QString& dir, const QString& name) {
  qint64 total = 0;
  for (const QString& f : archiveFiles(dir, name)) total += QFileInfo(dir + f).size();
  return total;
}

bool deleteArchive(const QString& dir, const QString& name, const std::function<bool(const QString&)>& deleteFile) {
  const QStringList files = archiveFiles(dir, name);
  bool all = true;
  for (int i = 0; i < files.size(); ++i) {
    const QString path = dir + files.at(i);
    // A file that is already gone counts as deleted. This lets a repeated call finish an earlier
    // partial deletion.
    if (!QFileInfo(path).isFile()) continue;
    if (!deleteFile(path)) {
      // While the first cabinet still exists, the archive is still whole, so stopping here removes
      // nothing further.
      if (i == 0) return false; // the archive stays whole
      all = false;
    }
  }
  return all;
}

bool copyArchive(const QString& srcDir, const QString& name, const QString& dstDir,
                 const std::function<bool(const QString&, const QString&)>& copyFile, QString* problem) {
  if (name.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive)) {
    const cab::CabinetSet set = cab::cabinetSetFrom(srcDir + name);
    // A set whose names cannot be read at all falls through and is copied as the single file
    // `name`.
    if (!set.complete && !set.names.isEmpty()) {
      // Half an archive is passed on nowhere.
      if (problem) *problem = set.problem;
      return false;
    }
  }
  const QStringList files = archiveFiles(srcDir, name);
  // A further cabinet's name in the target that is not a cabinet of this
  // set (a set of an earlier version named 2013122402_MAIN.002.cab, which is
  // also the archive of MAIN.002.FDB) is never overwritten.
  for (int i = 1; i < files.size(); ++i) {
    const QString target = dstDir + files.at(i);
    if (QFileInfo::exists(target) && !archivenames::isLinkedToSet(target, name)) {
      if (problem) *problem = QStringLiteral("%1 is not a cabinet of the set of %2 and is not overwritten").arg(target, name);
      return false;
    }
  }
  QStringList copied;
  // The further cabinets first, the first one last: the target's archive
  // appears only once it is whole.
  for (int i = int(files.size()) - 1; i >= 0; --i) {
    const QString target = dstDir + files.at(i);
    if (!copyFile(srcDir + files.at(i), target)) {
      // Only copies made by this call are removed. Files already in the target that were not
      // reached stay as they were.
      for (const QString& c : copied) QFile::remove(c);
      return false;
    }
    copied << target;
  }
  return true;
}

// --- BackupStream ---

struct BackupStream::Impl {
  // One file inside one cabinet, given by the cabinet's path and the file's position in that
  // cabinet.
  struct Part {
    QString cabinet;
    int index = 0;
  };
  QStringList cabinets;
  // Every part of every cabinet, in reading order. `next` is the index of the part that startNext
  // opens next.
  std::vector<Part> parts;
  size_t next = 0;
  std::unique_ptr<cab::CabStream> current;
  QString error;
  bool failed = false;

  bool startNext(QString& why) {
    current.reset();
    // Past the last part, current stays empty and read returns 0, which signals the end of the
    // whole backup.
    if (next >= parts.size()) return true;
    current = std::make_unique<cab::CabStream>();
    const Part& p = parts[next++];
    return current->start(p.cabinet, p.index, why);
  }
};

BackupStream::BackupStream() : d(std::make_unique<Impl>()) {}
BackupStream::~BackupStream() = default;

BackupStream::Open BackupStream::open(const QString& path, QString& error) {
  // Earlier state is cleared so that a second open does not add onto the first archive's parts.
  d->cabinets.clear();
  d->parts.clear();
  const std::optional<QString> first = cab::firstCabinetOf(path);
  if (!first) {
    error = QStringLiteral("%1: the first cabinet of its set is missing").arg(path);
    return Open::Unreadable;
  }
  const cab::CabinetSet set = cab::cabinetSetFrom(*first);
  if (!set.complete) {
    error = set.problem;
    return Open::Unreadable;
  }
  const QString dir = QFileInfo(*first).path() + u'/';
  QStringList names;
  for (const QString& c : set.names) {
    cab::CabReader reader;
    if (!reader.open(dir + c)) {
      error = QStringLiteral("%1: %2").arg(dir + c, reader.errorText());
      return Open::Unreadable;
    }
    for (int i = 0; i < int(reader.files().size()); ++i) {
      d->parts.push_back({dir + c, i});
      names << reader.files()[size_t(i)].name;
    }
    d->cabinets << dir + c;
  }
  if (names.isEmpty()) {
    error = QStringLiteral("%1 holds no file").arg(*first);
    return Open::NotOneBackup;
  }
  // A single file in a single cabinet is accepted whatever its name, as for a backup packed before
  // parts existed.
  if (names.size() == 1 && set.names.size() == 1) return Open::Ok;
  // The parts of one backup: one name with .001, .002, ... in order.
  const QString base = names.first().endsWith(QLatin1String(".001")) ? names.first().chopped(4) : QString();
  for (int k = 0; k < names.size(); ++k) {
    // The k-th name must be the base plus the number k+1, in any case. A gap, a name out of order
    // or a foreign file makes the archive NotOneBackup.
    if (base.isEmpty() || names.at(k).compare(partName(base, k + 1), Qt::CaseInsensitive) != 0) {
      error = QStringLiteral("%1 holds %2 files that are not the parts of one backup")
                  .arg(*first, QString::number(names.size()));
      return Open::NotOneBackup;
    }
  }
  return Open::Ok;
}

QStringList BackupStream::cabinets() const { return d->cabinets; }
int BackupStream::partCount() const { return int(d->parts.size()); }

bool BackupStream::start(QString& error) {
  d->next = 0;
  d->failed = false;
  d->error.clear();
  if (d->parts.empty()) {
    error = QStringLiteral("no archive opened");
    return false;
  }
  return d->startNext(error);
}

qint64 BackupStream::read(char* buffer, qint64 size) {
  while (d->current) {
    const qint64 n = d->current->read(buffer, size);
    if (n != 0) {
      // A negative count marks the stream as failed. finish then reports failure even if the
      // reader gives up here.
      if (n < 0) d->failed = true;
      return n;
    }
    // This part is done: its checks must hold before the next one counts.
    QString why;
    // The part is checked without draining, because all its data has already been read.
    if (!d->current->finish(why, false)) {
      d->failed = true;
      d->error = why;
      d->current.reset();
      return -1;
    }
    if (!d->startNext(why)) {
      d->failed = true;
      d->error = why;
      d->current.reset();
      return -1;
    }
  }
  return 0;
}

bool BackupStream::finish(QString& error, bool drain) {
  if (drain && !d->failed) {
    std::vector<char> sink(1 << 16);
    // Reads to the end through read itself, so every part is checked in turn. Any failure sets
    // `failed` and ends the loop.
    while (read(sink.data(), qint64(sink.size())) > 0) {
    }
  }
  bool ok = !d->failed;
  if (d->current) {
    QString why;
    const bool lastOk = d->current->finish(why, drain);
    // An error recorded earlier is kept, since the first cause is the one reported.
    if (!lastOk && d->error.isEmpty()) d->error = why;
    ok = ok && lastOk;
    d->current.reset();
  }
  // A reader that stopped before the last part did not get the whole backup.
  if (!drain && d->next < d->parts.size()) ok = false;
  if (!ok) error = d->error.isEmpty() ? QStringLiteral("the backup could not be read to its end") : d->error;
  return ok;
}

} // namespace backupparts
