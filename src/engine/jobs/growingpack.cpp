#include "engine/jobs/growingpack.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "cab/cabfileerror.h"
#include "cab/cabformat.h"
#include "cab/cabjoin.h"
#include "engine/crashpoint.h"
#include "engine/jobs/backupparts.h"
#include "platform/growingfile.h"

namespace backupjob {

namespace {

// The next `length` bytes of a growing file as the writer's source: it ends
// where the piece ends or where the file ends, whichever comes first.
class PieceSource : public cab::SourceStream {
public:
  PieceSource(GrowingFile& file, qint64 length) : file_(file), left_(length) {}
  qint64 read(unsigned char* buffer, qint64 size) override {
    if (left_ == 0) return 0;
    const qint64 n = file_.read(reinterpret_cast<char*>(buffer), std::min(size, left_));
    if (n < 0) throw ECABFileError(ECABFileError::ReadSource, file_.error(), file_.path());
    if (n == 0) fileEnded_ = true;
    left_ -= n;
    count_ += n;
    return n;
  }
  qint64 count() const { return count_; }
  bool fileEnded() const { return fileEnded_; }

private:
  GrowingFile& file_;
  qint64 left_;
  qint64 count_ = 0;
  bool fileEnded_ = false;
};

// The spools of one packing, removed unless handed on.
class Spools {
public:
  ~Spools() {
    for (const QString& s : paths_)
      if (!s.isEmpty()) QFile::remove(s);
  }
  void add(const QString& path, qint64 bytes) {
    paths_ << path;
    bytes_.push_back(bytes);
  }
  void dropLast() {
    QFile::remove(paths_.takeLast());
    bytes_.pop_back();
  }
  void release(int i) { paths_[i].clear(); }
  void remove(int i) {
    QFile::remove(paths_[i]);
    paths_[i].clear();
  }
  int count() const { return int(paths_.size()); }
  const QString& path(int i) const { return paths_[i]; }
  qint64 bytes(int i) const { return bytes_[size_t(i)]; }

private:
  QStringList paths_;
  std::vector<qint64> bytes_;
};

struct Stamp {
  quint16 date = 0;
  quint16 time = 0;
  quint16 attribs = 0;
};

// The finished backup file's time stamp and attributes, as every packing
// records them: new to the archive, read-only when it cannot be written.
Stamp stampOf(const QString& path) {
  const QFileInfo fi(path);
  Stamp s;
  cab::toDosDateTime(fi.lastModified(), s.date, s.time);
  s.attribs = cab::kAttrArchive;
  if (!fi.isWritable()) s.attribs |= cab::kAttrReadOnly;
  return s;
}

} // namespace

void packGrowing(GrowingFile& file, const QString& archive, const QString& storedAs, qint64 threshold,
                 qint64 partLength, const cab::CabWriter::BlockWritten& onBlock) {
  const QFileInfo archiveInfo(archive);
  const QString dir = archiveInfo.path() + u'/';
  const QString archiveName = archiveInfo.fileName();
  const QString backupName = QFileInfo(storedAs).fileName();
  // The name of a backup in one cabinet, as 8-bit text; beyond ASCII also
  // flagged as UTF-8.
  quint16 nameFlags = 0;
  const QByteArray wholeName = backupName.toUtf8();
  if (wholeName.size() != backupName.size()) nameFlags |= cab::kAttrNameIsUtf8;

  // Packing as the file grows: piece after piece until the file ends.
  const cab::CabWriter writer(cab::kCompMszip);
  Spools spools;
  qint64 total = 0;
  for (int k = 0;; ++k) {
    PieceSource piece(file, partLength);
    cab::SourceFile s;
    s.path = storedAs;
    s.storedName = k == 0 ? wholeName : backupparts::partName(backupName, k + 1).toUtf8();
    s.attribs = k == 0 ? nameFlags : backupparts::partNameFlags(backupparts::partName(backupName, k + 1));
    s.stream = &piece;
    const QString spool = writer.writeSpool(archive, {s}, onBlock);
    spools.add(spool, piece.count());
    total += piece.count();
    if (piece.fileEnded()) break;
  }
  // A file that ended where a piece ended leaves one empty piece behind it.
  if (spools.count() > 1 && spools.bytes(spools.count() - 1) == 0) spools.dropLast();

  const Stamp stamp = stampOf(storedAs);
  const std::function<void()> onChunk = [&onBlock] {
    if (onBlock) onBlock(0, 0);
  };
  if (total <= threshold) {
    if (spools.count() == 1) {
      // The spool is the cabinet the file would get in one go.
      cab::adoptSpool(spools.path(0), archive, stamp.date, stamp.time, quint16(stamp.attribs | nameFlags));
      spools.release(0);
      return;
    }
    // Beyond one piece and yet one folder: the pieces' blocks joined.
    cab::JoinedFile whole{wholeName, stamp.date, stamp.time, quint16(stamp.attribs | nameFlags), {}};
    for (int i = 0; i < spools.count(); ++i) whole.spools << spools.path(i);
    cab::CabinetLinks single;
    single.setId = cab::kSetId;
    cab::joinSpools(archive, {whole}, single, onChunk);
    return;
  }

  const std::vector<backupparts::CabinetPlan> plan =
      backupparts::planSet(backupName, archiveName, total, partLength, backupparts::cabinetLimit(partLength));
  int pieces = 0;
  for (const backupparts::CabinetPlan& c : plan)
    for (const backupparts::Piece& p : c.pieces) {
      if (pieces >= spools.count() || spools.bytes(pieces) != p.length)
        throw ECABFileError(ECABFileError::CompressFailed,
                            QStringLiteral("%1: the packed pieces do not match the backup's size").arg(storedAs),
                            storedAs);
      ++pieces;
    }
  if (pieces != spools.count())
    throw ECABFileError(ECABFileError::CompressFailed,
                        QStringLiteral("%1: the packed pieces do not match the backup's size").arg(storedAs), storedAs);

  const quint16 setId = quint16(QRandomGenerator::global()->bounded(1, 0xFFFF));
  QStringList written;
  try {
    // The first cabinet last: until it is there, no archive of this name is.
    int firstPiece = pieces;
    for (int c = int(plan.size()) - 1; c >= 0; --c) {
      const backupparts::CabinetPlan& cabinet = plan[size_t(c)];
      firstPiece -= int(cabinet.pieces.size());
      std::vector<cab::JoinedFile> files;
      for (int i = 0; i < int(cabinet.pieces.size()); ++i)
        files.push_back({cabinet.pieces[size_t(i)].storedName.toUtf8(), stamp.date, stamp.time,
                         quint16(stamp.attribs | backupparts::partNameFlags(cabinet.pieces[size_t(i)].storedName)),
                         {spools.path(firstPiece + i)}});
      const cab::CabinetLinks links = backupparts::linksOf(plan, c, setId);
      const QString target = dir + cabinet.name;
      cab::joinSpools(target, files, links, onChunk);
      written << target;
      // Its pieces are in place: their room on the disk is given back at once.
      for (int i = 0; i < int(cabinet.pieces.size()); ++i) spools.remove(firstPiece + i);
      // A cabinet of the set is whole, the set not yet: a step a crash test stops at.
      crashPoint(QStringLiteral("set-cabinet"));
    }
  } catch (...) {
    for (const QString& path : written) QFile::remove(path);
    throw;
  }
}

} // namespace backupjob
