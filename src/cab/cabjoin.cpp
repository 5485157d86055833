/*
 * Builds one cabinet from spools, each a cabinet holding one file in one folder. Spool opens and
 * checks a spool and records where its data blocks start, how many there are and their
 * compression. joinSpools gives each listed file its own folder and appends the blocks of that
 * file's spools one after another. It then writes a new header with folder and file records and
 * optional set links, copies every spool's data through TempCabinet and commits it. adoptSpool
 * turns a single spool into the final cabinet: it stamps the file record's date, time and
 * attributes in place and renames the spool.
 */
#include "cab/cabjoin.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cab/cabfileerror.h"
#include "cab/cabformat.h"
#include "cab/tempcabinet.h"

namespace cab {

namespace {

// A spool's header: the fixed part, one folder record, one file record.
constexpr int kSpoolFolderAt = kHeaderSize;
// These offsets are fixed because a spool's flags must be 0 (checked below), so no links or
// reserve fields move the records.
constexpr int kSpoolFileAt = kHeaderSize + kFolderRecordSize;
// Copies go in pieces of at most 16 MiB, so onChunk can report progress between them.
constexpr qint64 kChunk = qint64(16) << 20;

quint16 get16(const unsigned char* p) { return quint16(p[0] | (p[1] << 8)); }
quint32 get32(const unsigned char* p) {
  return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

ECABFileError notASpool(const QString& spool, const char* why) {
  return ECABFileError(ECABFileError::ReadSource,
                       QStringLiteral("%1 is no packed piece to join: %2").arg(spool, QLatin1String(why)), spool);
}

// An open spool and where its data blocks lie.
class Spool {
public:
  explicit Spool(const QString& path) : path_(path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ECABFileError(ECABFileError::OpenSource, path);
    // A throw below leaves the constructor without the destructor.
    struct CloseUnlessKept {
      int& fd;
      bool kept = false;
      ~CloseUnlessKept() {
        if (!kept) {
          ::close(fd);
          fd = -1;
        }
      }
    } guard{fd_};
    // One read takes the fixed header, the folder record and the fixed part of the file record.
    unsigned char h[kSpoolFileAt + kFileRecordFixedSize];
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || ::pread(fd_, h, sizeof h, 0) != ssize_t(sizeof h))
      throw ECABFileError(ECABFileError::ReadSource, path);
    // Offsets 24 and 25 hold the minor and major format version, which must be 3 and 1.
    if (std::memcmp(h, "MSCF", 4) != 0 || h[24] != 3 || h[25] != 1) throw notASpool(path, "no cabinet");
    // Offsets 26, 28 and 30 hold the folder count, the file count and the flags. Offset 16, where
    // file records start, must come right after the one folder record.
    if (get16(h + 26) != 1 || get16(h + 28) != 1 || get16(h + 30) != 0 || get32(h + 16) != quint32(kSpoolFileAt))
      throw notASpool(path, "not one file in one folder");
    // Offset 8 is the cabinet size. The folder record gives the data start, block count and
    // compression, and the file record starts with the uncompressed size.
    cabinetSize_ = get32(h + 8);
    dataStart_ = get32(h + kSpoolFolderAt);
    blocks_ = get16(h + kSpoolFolderAt + 4);
    compression_ = get16(h + kSpoolFolderAt + 6);
    fileSize_ = get32(h + kSpoolFileAt);
    // The recorded size must equal the file's size. The file must start at offset 0 in folder 0
    // (file-record offsets 4 and 8), so all of the spool's data belongs to that one file.
    if (cabinetSize_ != qint64(st.st_size) || dataStart_ > cabinetSize_ || get32(h + kSpoolFileAt + 4) != 0 ||
        get16(h + kSpoolFileAt + 8) != 0)
      throw notASpool(path, "its records do not match its size");
    // Only now is the descriptor kept; a throw above this line closes it through guard.
    guard.kept = true;
  }
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const QString& path() const { return path_; }
  qint64 dataBytes() const { return cabinetSize_ - dataStart_; }
  quint32 blocks() const { return blocks_; }
  quint16 compression() const { return compression_; }
  qint64 fileSize() const { return fileSize_; }

  // Appends the data blocks at the current position of `out`.
  void copyDataTo(TempCabinet& out, const std::function<void()>& onChunk) const {
    off_t from = off_t(dataStart_);
    qint64 left = dataBytes();
    bool inKernel = true;
    std::vector<unsigned char> buf;
    while (left > 0) {
      const size_t want = size_t(std::min(left, kChunk));
      ssize_t n = -1;
      if (inKernel) {
        // copy_file_range moves from forward, and also the output's own file offset, without
        // passing the bytes through user space.
        n = ::copy_file_range(fd_, &from, out.fd(), nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean the kernel copy cannot be used here, so the loop retries the same
        // chunk with pread and writeAll.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
          inKernel = false; // this file system copies only through our hands
          continue;
        }
        if (n < 0) {
          const int err = errno;
          // A full disk at the target, or the spool unreadable: told apart.
          if (err == ENOSPC || err == EFBIG || err == EDQUOT) throw writeError(out.path(), err);
          throw ECABFileError(ECABFileError::ReadSource, path_);
        }
      } else {
        // Without the kernel copy, reads are at most 1 MiB at a time.
        buf.resize(size_t(std::min<qint64>(want, 1 << 20)));
        n = ::pread(fd_, buf.data(), buf.size(), from);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          out.writeAll(buf.data(), size_t(n));
          from += n;
        }
      }
      // A result of 0 means end of file came before dataBytes were copied.
      if (n <= 0) throw ECABFileError(ECABFileError::ReadSource, path_); // shorter than its header says
      left -= n;
      if (onChunk) onChunk();
    }
  }

private:
  QString path_;
  int fd_ = -1;
  qint64 cabinetSize_ = 0;
  qint64 dataStart_ = 0;
  quint32 blocks_ = 0;
  quint16 compression_ = 0;
  qint64 fileSize_ = 0;
};

} // namespace

void joinSpools(const QString& path, const std::vector<JoinedFile>& files, const CabinetLinks& links,
                const std::function<void()>& onChunk) {
  // Each file needs one folder record and one file record, and both counts are stored in 16 bits.
  if (files.empty() || files.size() > size_t(kMaxRecords))
    throw ECABFileError(ECABFileError::CreateCabinet, path);

  struct Folder {
    std::vector<std::unique_ptr<Spool>> spools;
    quint32 blocks = 0;
    qint64 fileSize = 0;
    qint64 dataBytes = 0;
    quint16 compression = 0;
  };
  std::vector<Folder> folders(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    Folder& f = folders[i];
    if (files[i].spools.isEmpty()) throw ECABFileError(ECABFileError::CreateCabinet, path);
    for (const QString& s : files[i].spools) {
      f.spools.push_back(std::make_unique<Spool>(s));
      const Spool& sp = *f.spools.back();
      if (f.spools.size() > 1) {
        // Joined blocks must continue where the previous spool ended.
        const Spool& prev = *f.spools[f.spools.size() - 2];
        // A later spool can continue the previous one only when the previous file filled whole
        // 32768-byte blocks and both use the same compression. That compression must be MSZIP or
        // none.
        if (prev.fileSize() % kBlockSize != 0 || sp.compression() != f.compression ||
            (sp.compression() != kCompMszip && sp.compression() != kCompNone))
          throw notASpool(sp.path(), "its blocks cannot continue the folder before");
      }
      // The first spool sets the folder's compression, and later spools are checked against it.
      f.compression = sp.compression();
      f.blocks += sp.blocks();
      f.fileSize += sp.fileSize();
      f.dataBytes += sp.dataBytes();
    }
    // Blocks are counted in 16 bits: 65535 blocks of 32768 bytes is the largest uncompressed size
    // one folder can hold.
    if (f.blocks > quint32(kMaxBlocksPerFolder) || f.fileSize > kMaxFileSize)
      throw ECABFileError(ECABFileError::OpenSource,
                          QStringLiteral("File too large for a cabinet (2 GiB or more): %1")
                              .arg(QString::fromUtf8(files[i].storedName)),
                          path);
  }

  // The header, laid out as the cabinet writer lays out its own.
  QByteArray neighbours;
  quint16 flags = 0;
  if (!links.prevCabinet.isEmpty()) {
    flags |= kFlagPrevCabinet;
    // Each neighbour is written as a cabinet name and a disk name, each ending in a NUL.
    neighbours += links.prevCabinet + '\0' + links.prevDisk + '\0';
  }
  if (!links.nextCabinet.isEmpty()) {
    flags |= kFlagNextCabinet;
    neighbours += links.nextCabinet + '\0' + links.nextDisk + '\0';
  }
  const qint64 fixedSize = kHeaderSize + neighbours.size();
  qint64 headerSize = fixedSize + qint64(folders.size()) * kFolderRecordSize;
  // Each file record is 16 bytes plus its name and a NUL. For example, files "a.txt" and
  // "b\\c.log" in two folders with no links give 36 + 2*8 + 22 + 24 = 98 header bytes.
  for (const JoinedFile& f : files) headerSize += kFileRecordFixedSize + f.storedName.size() + 1;
  qint64 total = headerSize;
  for (const Folder& f : folders) total += f.dataBytes;
  // The size field is 32 bits, and the total is limited to 0x7FFFFFFF before anything is written.
  if (total > kMaxCabinetSize)
    throw ECABFileError(ECABFileError::CreateCabinet,
                        QStringLiteral("Cabinet would grow beyond 2 GiB: %1").arg(path), path);

  std::vector<unsigned char> head(size_t(headerSize), 0);
  unsigned char* p = head.data();
  std::memcpy(p, "MSCF", 4);
  put32(p + 8, quint32(total));
  // Offset 16 points to the first file record, after the links and all folder records.
  put32(p + 16, quint32(fixedSize + qint64(folders.size()) * kFolderRecordSize));
  p[24] = 3;
  p[25] = 1;
  put16(p + 26, quint16(folders.size()));
  put16(p + 28, quint16(files.size()));
  put16(p + 30, flags);
  put16(p + 32, links.setId);
  put16(p + 34, links.index);
  p += kHeaderSize;
  std::memcpy(p, neighbours.constData(), size_t(neighbours.size()));
  p += neighbours.size();
  qint64 dataAt = headerSize;
  for (const Folder& f : folders) {
    // Each folder's data comes right after the previous folder's, in the same order the copy loop
    // below writes them.
    put32(p, quint32(dataAt));
    put16(p + 4, quint16(f.blocks));
    put16(p + 6, f.compression);
    p += kFolderRecordSize;
    dataAt += f.dataBytes;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const JoinedFile& f = files[i];
    // File i is stored at offset 0 of folder i.
    put32(p, quint32(folders[i].fileSize));
    put32(p + 4, 0);
    put16(p + 8, quint16(i));
    put16(p + 10, f.date);
    put16(p + 12, f.time);
    put16(p + 14, f.attribs);
    // The name's ending NUL is already there, because head was filled with zeros.
    std::memcpy(p + 16, f.storedName.constData(), size_t(f.storedName.size()));
    p += kFileRecordFixedSize + f.storedName.size() + 1;
  }

  TempCabinet out(path);
  out.writeAll(head.data(), head.size());
  for (const Folder& f : folders)
    for (const auto& s : f.spools) s->copyDataTo(out, onChunk);
  out.commit();
}

void adoptSpool(const QString& spool, const QString& path, quint16 date, quint16 time, quint16 attribs) {
  { const Spool check(spool); } // one file in one folder, as the record below assumes
  const int fd = ::open(QFile::encodeName(spool).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw writeError(path, errno);
  unsigned char stamp[6];
  put16(stamp, date);
  put16(stamp + 2, time);
  put16(stamp + 4, attribs);
  // Offset 10 of the file record starts 6 bytes: date, time and attribs.
  const bool written = ::pwrite(fd, stamp, sizeof stamp, kSpoolFileAt + 10) == ssize_t(sizeof stamp);
  // Each errno is saved right after its call, because later calls may change it.
  const int writeErr = errno;
  // On disk before the name points at it, as every cabinet.
  const bool synced = written && ::fdatasync(fd) == 0;
  const int syncErr = errno;
  const bool closed = ::close(fd) == 0;
  const int closeErr = errno;
  // A short write may set no errno; a saved 0 is then reported as EIO.
  if (!written) throw writeError(path, writeErr ? writeErr : EIO);
  if (!synced) throw writeError(path, syncErr);
  if (!closed) throw writeError(path, closeErr);
  // The rename makes the complete spool appear under path in one step.
  if (::rename(QFile::encodeName(spool).constData(), QFile::encodeName(path).constData()) != 0)
    throw writeError(path, errno);
}

} // namespace cab
