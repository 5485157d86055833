#include "cab/cabfile.h"

#include "cab/cabformat.h"
#include "cab/cabreader.h"
#include "cab/cabwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One packing or unpacking at a time in the process. Recursive, so that an
// event handler may list another cabinet without locking itself out.
std::recursive_mutex& archiveLock() {
  static std::recursive_mutex m;
  return m;
}

std::atomic<TCABFile*> g_current{nullptr};

// Holds the lock and names the current archive for one operation.
class ArchiveScope {
public:
  explicit ArchiveScope(TCABFile* self) : lock_(archiveLock()), previous_(g_current.load()) {
    g_current = self;
  }
  ~ArchiveScope() { g_current = previous_; }

private:
  std::lock_guard<std::recursive_mutex> lock_;
  TCABFile* previous_;
};

QString fileNamePart(const QString& path) {
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

// Names are stored as 8-bit text in the system's code page, which here is
// UTF-8. A name beyond ASCII also gets the UTF-8 flag, so that readers on
// any system (Windows, cabextract) decode it instead of guessing.
QByteArray encodeStoredName(const QString& name, quint16& attribs) {
  const QByteArray utf8 = name.toUtf8();
  if (utf8.size() != name.size()) attribs |= cab::kAttrNameIsUtf8;
  return utf8;
}

// Size of a source file; throws when it cannot be opened or is no file.
qint64 sourceSize(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ECABFileError(ECABFileError::OpenSource, path);
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!ok) throw ECABFileError(ECABFileError::OpenSource, path);
  return qint64(st.st_size);
}

// The record's time stamp and attributes from the file on disk.
void stampFromFile(cab::SourceFile& s, const QString& path) {
  const QFileInfo fi(path);
  cab::toDosDateTime(fi.lastModified(), s.date, s.time);
  // Linux knows only read-only of the attributes kept; every file packed
  // is new to the archive, as the archive bit says.
  s.attribs = (s.attribs & cab::kAttrNameIsUtf8) | cab::kAttrArchive;
  if (!fi.isWritable()) s.attribs |= cab::kAttrReadOnly;
}

// A stream whose file is stamped once it has ended: its last write is then
// known.
class StampedStream : public cab::SourceStream {
public:
  StampedStream(cab::SourceStream* inner, QString path) : inner_(inner), path_(std::move(path)) {}
  qint64 read(unsigned char* buffer, qint64 size) override { return inner_->read(buffer, size); }
  void ended(cab::SourceFile& record) override {
    inner_->ended(record);
    stampFromFile(record, path_);
  }

private:
  cab::SourceStream* inner_;
  QString path_;
};

// The parts of a stored name below the target folder. Leading and doubled
// separators and "." parts are dropped, so an absolute name stays inside the
// target; false for a name that climbs with ".." or has no file name.
bool safeRelativeParts(const QString& stored, QStringList& parts) {
  parts.clear();
  for (const QString& p : stored.split(QRegularExpression(QStringLiteral("[\\\\/]")))) {
    if (p.isEmpty() || p == QLatin1String(".")) continue;
    if (p == QLatin1String("..")) return false;
    parts << p;
  }
  return !parts.isEmpty();
}

// A new, empty file beside `target`, to be renamed onto it when complete.
// Closed and removed on every path unless it was renamed into place, also
// when an event handler throws in the middle of the unpacking.
class PartFile {
public:
  explicit PartFile(const QString& target) : target_(target) {
    const QFileInfo fi(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Short, whatever the length of the name it stands in for.
      name_ = fi.absolutePath() + "/.cab-" +
              QString::number(QRandomGenerator::global()->generate(), 36) + ".part";
      fd_ = ::open(QFile::encodeName(name_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (fd_ >= 0 || closedUnrenamed_) ::unlink(QFile::encodeName(name_).constData());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  int fd() const { return fd_; }
  // Closes the file and renames it onto the target; false (and the part
  // file removed) when either fails.
  bool closeAndRename() {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    closedUnrenamed_ = true;
    if (!closed ||
        ::rename(QFile::encodeName(name_).constData(), QFile::encodeName(target_).constData()) != 0)
      return false;
    closedUnrenamed_ = false;
    return true;
  }

private:
  QString target_;
  QString name_;
  int fd_ = -1;
  bool closedUnrenamed_ = false;
};

} // namespace

TCABFile::TCABFile(QObject* owner)
    : QObject(owner), FCABFileContents(std::make_unique<TCABFileContents>(this)) {}

TCABFile::~TCABFile() = default;

QString TCABFile::Version() const {
  constexpr quint32 kVersion = 0x01050501;
  return QStringLiteral("%1.%2.%3.%4")
      .arg(kVersion >> 24)
      .arg((kVersion >> 16) & 0xFF)
      .arg((kVersion >> 8) & 0xFF)
      .arg(kVersion & 0xFF);
}

double TCABFile::CompressionRatio() const {
  if (FTotSizeFiles == 0) return 0;
  return 100.0 - double(FTotSizeCompress) / double(FTotSizeFiles) * 100.0;
}

QString TCABFile::storedName(const QString& Name, const QString& RelPath) {
  const QString file = fileNamePart(Name);
  if (RelPath.isEmpty()) return file;
  QString rel = RelPath;
  rel.replace(QLatin1Char('/'), QLatin1Char('\\'));
  if (!rel.endsWith(QLatin1Char('\\'))) rel += QLatin1Char('\\');
  return rel + file;
}

quint16 TCABFile::compressionCode(TCompressionType type, TLZXMemory memory) {
  switch (type) {
  case typNone: return cab::kCompNone;
  case typMSZIP: return cab::kCompMszip;
  case typLZX: return quint16(0x0003 | ((15 + int(memory)) << 8));
  }
  return 0xFFFF;
}

TCABFile* TCABFile::currentArchive() { return g_current.load(); }

bool TCABFile::Compress() {
  ArchiveScope scope(this);
  FTotSizeFiles = 0;
  FTotSizeCompress = 0;
  FTotSizeProgress = 0;

  const TCABFileContents& list = *FCABFileContents;
  std::vector<qint64> sizes;
  for (int i = 0; i < list.Count(); ++i) {
    // A stream's size is known at its end.
    sizes.push_back(list[i]->Stream ? 0 : sourceSize(list[i]->Name));
    FTotSizeFiles += sizes.back();
  }

  const quint16 code = compressionCode(FCompressionType, FLZXMemory);
  if (code != cab::kCompNone && code != cab::kCompMszip && !cab::isLzx(code))
    throw ECABFileError(ECABFileError::UnknownCompression, FCABFile);
  // A cabinet without files is one no reader accepts: nothing to report as done.
  if (FCABFile.isEmpty() || list.Count() == 0)
    throw ECABFileError(ECABFileError::CreateCabinet, FCABFile);

  std::vector<cab::SourceFile> files;
  std::vector<std::unique_ptr<StampedStream>> streams;
  for (int i = 0; i < list.Count(); ++i) {
    const TCABFileEntry& e = *list[i];
    cab::SourceFile s;
    s.path = e.Name;
    s.size = sizes[size_t(i)];
    s.storedName = encodeStoredName(storedName(e.Name, e.RelPath), s.attribs);
    stampFromFile(s, e.Name);
    if (e.Stream) {
      streams.push_back(std::make_unique<StampedStream>(e.Stream, e.Name));
      s.stream = streams.back().get();
    }
    files.push_back(s);
  }

  const cab::CabWriter writer(code);
  writer.write(FCABFile, files, [this](qint64 compressed, qint64 uncompressed) {
    FTotSizeCompress += compressed;
    FTotSizeProgress += uncompressed;
    // While a stream still grows, the total is what has come so far.
    if (OnCompressProgress) OnCompressProgress(this, FTotSizeProgress, std::max(FTotSizeFiles, FTotSizeProgress));
  });
  FTotSizeFiles = FTotSizeProgress;
  return true;
}

void TCABFile::GetContents() {
  FCABFileContents->Clear();
  runPass(pmContents);
}

bool TCABFile::ExtractAll() { return runPass(pmExtractAll); }

bool TCABFile::ExtractSelected() { return runPass(pmExtractSelected); }

bool TCABFile::ExtractFile(const QString& FName) {
  FExtractFile = FName;
  return runPass(pmExtractFile);
}

bool TCABFile::MakeSFX() {
  const bool ok = Compress();
  ConvertToSFX();
  return ok;
}

bool TCABFile::ConvertToSFX() { return false; }

bool TCABFile::runPass(TProcessMode mode) {
  ArchiveScope scope(this);
  FProcessMode = mode;

  cab::CabReader reader;
  if (!QFileInfo(FCABFile).isFile() || !reader.open(FCABFile)) return false;

  const QString targetDir = FTargetPath.isEmpty() ? QStringLiteral(".") : FTargetPath;
  bool ok = true;
  const std::vector<cab::StoredFile>& stored = reader.files();
  for (int i = 0; i < int(stored.size()); ++i) {
    const cab::StoredFile& sf = stored[size_t(i)];
    if (mode == pmContents) {
      TCABFileEntry* e = FCABFileContents->Add();
      e->Name = sf.name;
      e->Size = sf.size;
      e->DateCorrect = sf.date.isValid();
      e->Date = e->DateCorrect ? sf.date : QDateTime::currentDateTime();
    }
    const bool wanted = mode == pmExtractAll ||
                        (mode == pmExtractFile &&
                         sf.name.compare(FExtractFile, Qt::CaseInsensitive) == 0) ||
                        (mode == pmExtractSelected && FCABFileContents->IsSelected(sf.name));
    if (!wanted) continue;

    QStringList parts;
    if (!safeRelativeParts(sf.name, parts)) {
      // A name that would land outside the target folder is never written;
      // the pass reports that not everything was unpacked.
      ok = false;
      continue;
    }
    const QString local = FExtractRelative ? parts.join(QLatin1Char('/')) : parts.last();
    const QString target = targetDir + QLatin1Char('/') + local;
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
      ok = false;
      break;
    }

    bool allow = true;
    if (QFileInfo::exists(target) && OnOverWriteFile) OnOverWriteFile(this, target, allow);
    FCurFileNameDecompress = fileNamePart(sf.name);
    FCurFileSizeDecompress = 0;
    FTotFileSizeDecompress = sf.size;
    g_current = this;
    if (!allow) continue;

    PartFile part(target);
    const int fd = part.fd();
    if (fd < 0) {
      ok = false;
      break;
    }
    const bool extracted = reader.extract(i, fd, [this](qint64 n) {
      FCurFileSizeDecompress += n;
      if (OnDecompressProgress)
        OnDecompressProgress(this, FCurFileNameDecompress, FCurFileSizeDecompress,
                             FTotFileSizeDecompress);
    });
    // The last write time is the stored one (read as local time); a file
    // stored without one gets the time of unpacking. Attributes stay.
    const QDateTime when = sf.date.isValid() ? sf.date : QDateTime::currentDateTime();
    const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    const bool finished = extracted && ::futimens(fd, times) == 0;
    // Renamed onto the target only when complete: a broken cabinet never
    // leaves a cut-off file, nor costs the file it would have replaced.
    if (!finished || !part.closeAndRename()) {
      ok = false;
      break;
    }
  }
  return ok;
}
