#include "cab/cabwriter.h"

#include "cab/cabfileerror.h"
#include "cab/cabformat.h"
#include "cab/lzxencoder.h"
#include "cab/mszipencoder.h"
#include "cab/tempcabinet.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cab {
namespace {

// ---------------------------------------------------------------------------
// One data block on its way from the source files into the cabinet.
struct Block {
  const unsigned char* dict = nullptr; // previous block of the folder, or null
  const unsigned char* in = nullptr;
  int inLen = 0;
  int folder = 0;
  std::vector<unsigned char> out;      // "CK" + deflate (MSZIP only)
  bool ok = false;
  bool done = false;                   // guarded by the pool's mutex
};

// Consecutive blocks of one folder that one thread compresses as one run.
struct Run {
  Block* first = nullptr;
  int count = 0;
};

// Worker threads, each with its own deflate state, compressing runs of
// blocks in the order they are handed in. The blocks belong to the caller:
// they must stay alive until the pool is destroyed, which stops the workers
// (each between two blocks) and joins them.
class EncoderPool {
public:
  EncoderPool(int threads, DeflateEngine engine) : engine_(engine) {
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stopAndJoin();
      throw;
    }
  }
  ~EncoderPool() { stopAndJoin(); }
  void submit(Block* first, int count) {
    {
      std::lock_guard lock(m_);
      for (int k = 0; k < count; ++k) first[k].done = false;
      queue_.push_back(Run{first, count});
    }
    work_.notify_one();
  }
  void wait(Block* b) {
    std::unique_lock lock(m_);
    done_.wait(lock, [b] { return b->done; });
  }

private:
  void stopAndJoin() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void work() {
    MszipEncoder enc(engine_);
    for (;;) {
      Run run;
      {
        std::unique_lock lock(m_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        run = queue_.front();
        queue_.pop_front();
      }
      bool ok = enc.beginRun(run.first->dict, run.first->dict ? kBlockSize : 0);
      for (int k = 0; k < run.count; ++k) {
        Block& b = run.first[k];
        try {
          ok = ok && enc.encodeBlock(b.in, b.inLen, b.out);
        } catch (...) {
          // Out of memory for the output: this block and the rest of the run
          // fail, and with them the pack; the thread itself goes on.
          ok = false;
        }
        {
          std::lock_guard lock(m_);
          b.ok = ok;
          b.done = true;
          if (stop_) return; // the writer gave up: its blocks may go away
        }
        done_.notify_all();
      }
    }
  }

  const DeflateEngine engine_;
  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<Run> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// A run of consecutive blocks in one buffer, with room in front for the
// block that precedes the first one (its history).
constexpr int kSlabBlocks = 32;
constexpr int kSlabsInFlight = 4;

struct Slab {
  std::vector<unsigned char> buf = std::vector<unsigned char>(size_t(kSlabBlocks + 1) * kBlockSize);
  Block blocks[kSlabBlocks];
  int count = 0;
  unsigned char* slot(int k) { return buf.data() + size_t(k + 1) * kBlockSize; }
};

struct FolderPlan {
  int firstFile = 0;
  int fileCount = 0;
  qint64 bytes = 0;
  quint32 dataOffset = 0;
  quint32 blocks = 0;
  bool started = false;
};

// Splits the files into folders: a new folder begins once the current one
// holds the threshold or the next file would not fit in its block count. A
// stream, whose size is not known yet, has a folder to itself, as has a
// file that asks for one.
std::vector<FolderPlan> planFolders(const std::vector<SourceFile>& files) {
  std::vector<FolderPlan> folders;
  for (int i = 0; i < int(files.size()); ++i) {
    const SourceFile& s = files[size_t(i)];
    const qint64 size = s.stream ? 0 : s.size;
    const bool alone = s.stream || s.folderOfItsOwn ||
                       (i > 0 && (files[size_t(i) - 1].stream || files[size_t(i) - 1].folderOfItsOwn));
    if (folders.empty() || alone || folders.back().bytes >= kFolderThreshold ||
        (size > 0 && folders.back().bytes + size > kMaxFileSize)) {
      FolderPlan f;
      f.firstFile = i;
      folders.push_back(f);
    }
    folders.back().fileCount++;
    folders.back().bytes += size;
  }
  return folders;
}

// Reads the files of each folder in turn and cuts them into blocks. The
// size of a stream is set in its record once its end is read.
class BlockFeeder {
public:
  BlockFeeder(std::vector<SourceFile>& files, const std::vector<FolderPlan>& folders)
      : files_(files), folders_(folders) {}
  ~BlockFeeder() { closeFile(); }

  // Fills `slab` with up to kSlabBlocks blocks; false when all data is read.
  bool fill(Slab& slab, const unsigned char* prevBlock, int prevFolder) {
    slab.count = 0;
    while (slab.count < kSlabBlocks && folder_ < int(folders_.size())) {
      unsigned char* dst = slab.slot(slab.count);
      const int n = readFolderData(dst, kBlockSize);
      if (n == 0) { // this folder is done
        ++folder_;
        fileInFolder_ = 0;
        continue;
      }
      Block& b = slab.blocks[slab.count];
      b.dict = nullptr;
      b.ok = false;
      b.in = dst;
      b.inLen = n;
      b.folder = folder_;
      const bool continues = slab.count > 0 ? slab.blocks[slab.count - 1].folder == folder_
                                            : (prevBlock && prevFolder == folder_);
      if (continues) {
        if (slab.count == 0) std::memcpy(slab.buf.data(), prevBlock, kBlockSize);
        b.dict = dst - kBlockSize;
      }
      ++slab.count;
      if (n < kBlockSize) { // the folder's last, short block
        ++folder_;
        fileInFolder_ = 0;
      }
    }
    return slab.count > 0;
  }

private:
  // Reads up to `want` bytes of the current folder, crossing file ends.
  int readFolderData(unsigned char* dst, int want) {
    const FolderPlan& f = folders_[size_t(folder_)];
    int got = 0;
    while (got < want) {
      if (fd_ < 0 && !stream_) {
        if (fileInFolder_ >= f.fileCount) break;
        openFile(f.firstFile + fileInFolder_);
      }
      if (stream_) {
        const qint64 r = stream_->read(dst + got, want - got);
        if (r < 0 || r > want - got) throw ECABFileError(ECABFileError::ReadSource, files_[size_t(cur_)].path);
        if (r == 0) {
          SourceFile& rec = files_[size_t(cur_)];
          rec.size = streamed_;
          stream_->ended(rec);
          stream_ = nullptr;
          ++fileInFolder_;
          continue;
        }
        streamed_ += r;
        if (streamed_ > kMaxFileSize)
          throw ECABFileError(ECABFileError::OpenSource,
                              QStringLiteral("File too large for a cabinet (2 GiB or more): %1")
                                  .arg(files_[size_t(cur_)].path),
                              files_[size_t(cur_)].path);
        got += int(r);
        continue;
      }
      if (remaining_ == 0) {
        closeFile();
        ++fileInFolder_;
        continue;
      }
      const size_t chunk = size_t(std::min<qint64>(remaining_, want - got));
      const ssize_t r = ::read(fd_, dst + got, chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) // shorter than when it was measured, or an I/O error
        throw ECABFileError(ECABFileError::ReadSource, files_[size_t(cur_)].path);
      got += int(r);
      remaining_ -= r;
    }
    return got;
  }
  void openFile(int i) {
    cur_ = i;
    const SourceFile& s = files_[size_t(i)];
    if (s.stream) {
      stream_ = s.stream;
      streamed_ = 0;
      return;
    }
    fd_ = ::open(QFile::encodeName(s.path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ECABFileError(ECABFileError::OpenSource, s.path);
    if (s.offset > 0 && ::lseek(fd_, off_t(s.offset), SEEK_SET) != off_t(s.offset))
      throw ECABFileError(ECABFileError::ReadSource, s.path);
    ::posix_fadvise(fd_, off_t(s.offset), off_t(s.size), POSIX_FADV_SEQUENTIAL);
    remaining_ = s.size;
  }
  void closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::vector<SourceFile>& files_;
  const std::vector<FolderPlan>& folders_;
  SourceStream* stream_ = nullptr;
  qint64 streamed_ = 0;
  int folder_ = 0;
  int fileInFolder_ = 0;
  int cur_ = -1;
  int fd_ = -1;
  qint64 remaining_ = 0;
};

// Collects CFDATA records and hands them to the file in large writes.
class DataSink {
public:
  DataSink(TempCabinet& out, qint64 start, const QString& target)
      : out_(out), offset_(start), target_(target) {
    buf_.reserve(kCap);
  }
  qint64 offset() const { return offset_; }
  void put(const unsigned char* data, int cb, int uncomp) {
    if (offset_ + kDataHeaderSize + cb > kMaxCabinetSize)
      throw ECABFileError(ECABFileError::CreateCabinet,
                          QStringLiteral("Cabinet would grow beyond 2 GiB: %1").arg(target_),
                          target_);
    unsigned char h[kDataHeaderSize];
    put32(h, blockChecksum(data, quint16(cb), quint16(uncomp)));
    put16(h + 4, quint16(cb));
    put16(h + 6, quint16(uncomp));
    if (buf_.size() + kDataHeaderSize + size_t(cb) > kCap) flush();
    buf_.insert(buf_.end(), h, h + kDataHeaderSize);
    buf_.insert(buf_.end(), data, data + cb);
    offset_ += kDataHeaderSize + cb;
  }
  void flush() {
    if (!buf_.empty()) out_.writeAll(buf_.data(), buf_.size());
    buf_.clear();
  }

private:
  static constexpr size_t kCap = 1 << 20;
  TempCabinet& out_;
  qint64 offset_;
  QString target_;
  std::vector<unsigned char> buf_;
};

} // namespace

CabWriter::CabWriter(quint16 compression, int threads, std::optional<DeflateEngine> engine)
    : compression_(compression), threads_(threads), engine_(engine.value_or(deflateEngineInUse())) {
  if (threads_ <= 0) threads_ = int(std::max(1u, std::thread::hardware_concurrency()));
}

void CabWriter::write(const QString& path, const std::vector<SourceFile>& files,
                      const BlockWritten& onBlock) const {
  try {
    writeCabinet(path, files, onBlock, nullptr);
  } catch (const std::bad_alloc&) {
    // Unwound like any other failure: the temporary file is gone.
    throw ECABFileError(ECABFileError::OutOfMemory, path);
  }
}

void CabWriter::write(const QString& path, const std::vector<SourceFile>& files,
                      const BlockWritten& onBlock, const CabinetLinks& links) const {
  try {
    writeCabinet(path, files, onBlock, &links);
  } catch (const std::bad_alloc&) {
    throw ECABFileError(ECABFileError::OutOfMemory, path);
  }
}

QString CabWriter::writeSpool(const QString& path, const std::vector<SourceFile>& files,
                             const BlockWritten& onBlock) const {
  QString spool;
  try {
    writeCabinet(path, files, onBlock, nullptr, &spool);
  } catch (const std::bad_alloc&) {
    throw ECABFileError(ECABFileError::OutOfMemory, path);
  }
  return spool;
}

void CabWriter::writeCabinet(const QString& path, const std::vector<SourceFile>& sources,
                             const BlockWritten& onBlock, const CabinetLinks* links, QString* spool) const {
  std::vector<SourceFile> files = sources; // streams get their sizes as they end
  const bool lzx = isLzx(compression_);
  if (compression_ != kCompNone && compression_ != kCompMszip && !lzx)
    throw ECABFileError(ECABFileError::UnknownCompression, path);
  if (files.size() > size_t(kMaxRecords))
    throw ECABFileError(ECABFileError::CreateCabinet,
                        QStringLiteral("Too many files for one cabinet: %1").arg(path), path);
  for (const SourceFile& s : files) {
    if (!s.stream && (s.size > kMaxFileSize || s.size < 0))
      throw ECABFileError(ECABFileError::OpenSource,
                          QStringLiteral("File too large for a cabinet (2 GiB or more): %1")
                              .arg(s.path),
                          s.path);
  }

  std::vector<FolderPlan> folders = planFolders(files);
  if (folders.empty()) folders.push_back(FolderPlan{}); // a cabinet holds at least one folder

  // The names of the neighbours follow the fixed header, each with its disk.
  QByteArray neighbours;
  quint16 flags = 0;
  if (links && !links->prevCabinet.isEmpty()) {
    flags |= kFlagPrevCabinet;
    neighbours += links->prevCabinet + '\0' + links->prevDisk + '\0';
  }
  if (links && !links->nextCabinet.isEmpty()) {
    flags |= kFlagNextCabinet;
    neighbours += links->nextCabinet + '\0' + links->nextDisk + '\0';
  }
  const qint64 fixedSize = kHeaderSize + neighbours.size();
  qint64 headerSize = fixedSize + qint64(folders.size()) * kFolderRecordSize;
  for (const SourceFile& s : files) headerSize += kFileRecordFixedSize + s.storedName.size() + 1;

  TempCabinet out(path);
  if (::lseek(out.fd(), off_t(headerSize), SEEK_SET) < 0)
    throw ECABFileError(ECABFileError::CreateCabinet, path);

  DataSink sink(out, headerSize, path);
  const bool mszip = compression_ == kCompMszip;
  const bool packed = mszip || lzx;
  auto writeBlock = [&](Block& b) {
    FolderPlan& f = folders[size_t(b.folder)];
    if (!f.started) {
      f.started = true;
      f.dataOffset = quint32(sink.offset());
    }
    f.blocks++;
    const unsigned char* data = packed ? b.out.data() : b.in;
    const int cb = packed ? int(b.out.size()) : b.inLen;
    sink.put(data, cb, b.inLen);
    if (onBlock) onBlock(cb, b.inLen);
  };

  {
    // Every slab a worker may touch is owned by inFlight until the pool is
    // gone: declared before the pool, the slabs outlive it on every path out
    // of this block, also when writing, compressing or a progress handler
    // throws while workers still compress later blocks.
    std::deque<std::unique_ptr<Slab>> inFlight;
    std::vector<std::unique_ptr<Slab>> spare;
    std::unique_ptr<EncoderPool> pool;
    if (mszip) pool = std::make_unique<EncoderPool>(threads_, engine_);
    BlockFeeder feeder(files, folders);
    // An LZX folder is one stream: its blocks go through one encoder in order.
    std::unique_ptr<LzxEncoder> lzxEncoder;
    int lzxFolder = -1;
    auto encodeLzx = [&](Slab& s) {
      for (int k = 0; k < s.count;) {
        LzxEncoder::Frame frames[kSlabBlocks];
        int n = 0;
        for (; k + n < s.count && s.blocks[k + n].folder == s.blocks[k].folder; ++n)
          frames[n] = {s.blocks[k + n].in, s.blocks[k + n].inLen, &s.blocks[k + n].out};
        if (!lzxEncoder || lzxFolder != s.blocks[k].folder) {
          lzxEncoder = std::make_unique<LzxEncoder>(lzxWindowBits(compression_));
          lzxFolder = s.blocks[k].folder;
        }
        if (!lzxEncoder->encode(frames, n)) throw ECABFileError(ECABFileError::CompressFailed, path);
        k += n;
      }
    };

    auto drainFront = [&] {
      Slab& s = *inFlight.front();
      if (lzx) encodeLzx(s);
      for (int k = 0; k < s.count; ++k) {
        Block& b = s.blocks[k];
        if (mszip) {
          pool->wait(&b);
          if (!b.ok) throw ECABFileError(ECABFileError::CompressFailed, path);
        }
        writeBlock(b);
      }
      // Every block of the slab is written: no worker uses it any more.
      spare.push_back(std::move(inFlight.front()));
      inFlight.pop_front();
    };

    const unsigned char* prevBlock = nullptr;
    int prevFolder = -1;
    for (;;) {
      if (int(inFlight.size()) >= kSlabsInFlight) drainFront();
      if (!spare.empty()) {
        inFlight.push_back(std::move(spare.back()));
        spare.pop_back();
      } else {
        inFlight.push_back(std::make_unique<Slab>());
      }
      Slab& s = *inFlight.back();
      if (!feeder.fill(s, prevBlock, prevFolder)) {
        spare.push_back(std::move(inFlight.back()));
        inFlight.pop_back();
        break;
      }
      const Block& last = s.blocks[s.count - 1];
      prevBlock = last.inLen == kBlockSize ? last.in : nullptr;
      prevFolder = last.folder;
      if (mszip) {
        // One run per folder present in the slab.
        for (int k = 0; k < s.count;) {
          int n = 1;
          while (k + n < s.count && s.blocks[k + n].folder == s.blocks[k].folder) ++n;
          pool->submit(&s.blocks[k], n);
          k += n;
        }
      }
    }
    while (!inFlight.empty()) drainFront();
  }
  sink.flush();

  // The headers, now that every offset and block count is known.
  std::vector<unsigned char> head(size_t(headerSize), 0);
  unsigned char* p = head.data();
  std::memcpy(p, "MSCF", 4);
  put32(p + 8, quint32(sink.offset()));           // cbCabinet
  put32(p + 16, quint32(fixedSize + qint64(folders.size()) * kFolderRecordSize)); // coffFiles
  p[24] = 3;                                        // versionMinor
  p[25] = 1;                                        // versionMajor
  put16(p + 26, quint16(folders.size()));
  put16(p + 28, quint16(files.size()));
  put16(p + 30, flags);                             // no reserve; neighbours as linked
  put16(p + 32, links ? links->setId : kSetId);
  put16(p + 34, links ? links->index : 0);          // iCabinet
  p += kHeaderSize;
  std::memcpy(p, neighbours.constData(), size_t(neighbours.size()));
  p += neighbours.size();
  for (const FolderPlan& f : folders) {
    put32(p, f.started ? f.dataOffset : quint32(sink.offset()));
    put16(p + 4, quint16(f.blocks));
    put16(p + 6, compression_);
    p += kFolderRecordSize;
  }
  for (int fi = 0; fi < int(folders.size()); ++fi) {
    quint32 offsetInFolder = 0;
    for (int i = 0; i < folders[size_t(fi)].fileCount; ++i) {
      const SourceFile& s = files[size_t(folders[size_t(fi)].firstFile + i)];
      put32(p, quint32(s.size));
      put32(p + 4, offsetInFolder);
      put16(p + 8, quint16(fi));
      put16(p + 10, s.date);
      put16(p + 12, s.time);
      put16(p + 14, s.attribs);
      std::memcpy(p + 16, s.storedName.constData(), size_t(s.storedName.size()));
      p += kFileRecordFixedSize + s.storedName.size() + 1;
      offsetInFolder += quint32(s.size);
    }
  }
  out.writeAt(head.data(), head.size(), 0);
  if (spool) *spool = out.keep();
  else out.commit();
}

} // namespace cab
