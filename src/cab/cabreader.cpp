#include "cab/cabreader.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <mspack.h>

#include <fcntl.h>
#include <unistd.h>

namespace cab {
namespace {

// The name under which libmspack asks for the output file of extract():
// never a real path, so the library can open nothing else for writing.
constexpr char kOutputKey[] = "\x01norvik-output";

struct MFile {
  int fd = -1;
  bool output = false;
  CabReader::Impl* owner = nullptr;
};

QString mspackErrorText(int code) {
  switch (code) {
  case MSPACK_ERR_OK: return {};
  case MSPACK_ERR_OPEN: return QStringLiteral("cannot be opened");
  case MSPACK_ERR_READ: return QStringLiteral("cannot be read to its end (truncated?)");
  case MSPACK_ERR_WRITE: return QStringLiteral("the unpacked data cannot be written");
  case MSPACK_ERR_SEEK: return QStringLiteral("seek failed (truncated?)");
  case MSPACK_ERR_NOMEMORY: return QStringLiteral("out of memory");
  case MSPACK_ERR_SIGNATURE: return QStringLiteral("not a cabinet");
  case MSPACK_ERR_DATAFORMAT: return QStringLiteral("damaged cabinet structure");
  case MSPACK_ERR_CHECKSUM: return QStringLiteral("checksum error in a data block");
  case MSPACK_ERR_DECRUNCH: return QStringLiteral("the compressed data is damaged");
  default: return QStringLiteral("libmspack error %1").arg(code);
  }
}

} // namespace

struct CabReader::Impl {
  struct System : mspack_system {
    Impl* impl = nullptr;
  } sys;
  mscab_decompressor* cabd = nullptr;
  mscabd_cabinet* cabinet = nullptr;
  std::vector<mscabd_file*> entries;
  QByteArray path;
  // The current extract's output (a descriptor or a sink) and its observer.
  int outFd = -1;
  const CabReader::Sink* sink = nullptr;
  MFile outFile;
  const CabReader::Written* onWritten = nullptr;
  // What the observer threw: never let through libmspack's C frames (its
  // state would leak), but held until the library has returned.
  std::exception_ptr thrown;

  Impl() {
    std::memset(static_cast<mspack_system*>(&sys), 0, sizeof(mspack_system));
    sys.impl = this;
    sys.open = &Impl::sysOpen;
    sys.close = &Impl::sysClose;
    sys.read = &Impl::sysRead;
    sys.write = &Impl::sysWrite;
    sys.seek = &Impl::sysSeek;
    sys.tell = &Impl::sysTell;
    sys.message = &Impl::sysMessage;
    sys.alloc = &Impl::sysAlloc;
    sys.free = &Impl::sysFree;
    sys.copy = &Impl::sysCopy;
    sys.null_ptr = nullptr;
  }
  ~Impl() { closeCabinet(); }

  void closeCabinet() {
    if (cabd) {
      if (cabinet) cabd->close(cabd, cabinet);
      mspack_destroy_cab_decompressor(cabd);
    }
    cabd = nullptr;
    cabinet = nullptr;
    entries.clear();
  }

  static mspack_file* sysOpen(mspack_system* self, const char* filename, int mode) {
    Impl* impl = static_cast<System*>(self)->impl;
    if (std::strcmp(filename, kOutputKey) == 0) {
      if (mode != MSPACK_SYS_OPEN_WRITE || (impl->outFd < 0 && !impl->sink)) return nullptr;
      impl->outFile = MFile{impl->outFd, true, impl};
      return reinterpret_cast<mspack_file*>(&impl->outFile);
    }
    // Only the cabinet itself is ever read.
    if (mode != MSPACK_SYS_OPEN_READ || impl->path != filename) return nullptr;
    const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return reinterpret_cast<mspack_file*>(new MFile{fd, false, impl});
  }
  static void sysClose(mspack_file* file) {
    auto* f = reinterpret_cast<MFile*>(file);
    if (!f || f->output) return; // the caller owns the output descriptor
    ::close(f->fd);
    delete f;
  }
  static int sysRead(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<MFile*>(file);
    int got = 0;
    while (got < bytes) {
      const ssize_t r = ::read(f->fd, static_cast<char*>(buffer) + got, size_t(bytes - got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      got += int(r);
    }
    return got;
  }
  static int sysWrite(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<MFile*>(file);
    if (!f->output) return -1;
    if (const CabReader::Sink* sink = f->owner->sink) {
      if (!(*sink)(static_cast<const char*>(buffer), bytes)) return -1;
      if (f->owner->onWritten && *f->owner->onWritten) (*f->owner->onWritten)(bytes);
      return bytes;
    }
    int put = 0;
    while (put < bytes) {
      const ssize_t w = ::write(f->fd, static_cast<char*>(buffer) + put, size_t(bytes - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return -1;
      put += int(w);
    }
    if (f->owner->onWritten && *f->owner->onWritten) {
      try {
        (*f->owner->onWritten)(bytes);
      } catch (...) {
        // A write error to the library: it ends the extract and cleans up.
        f->owner->thrown = std::current_exception();
        return -1;
      }
    }
    return bytes;
  }
  static int sysSeek(mspack_file* file, off_t offset, int mode) {
    auto* f = reinterpret_cast<MFile*>(file);
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                       : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                                     : SEEK_END;
    return ::lseek(f->fd, offset, whence) < 0 ? -1 : 0;
  }
  static off_t sysTell(mspack_file* file) {
    return ::lseek(reinterpret_cast<MFile*>(file)->fd, 0, SEEK_CUR);
  }
  static void sysMessage(mspack_file*, const char*, ...) {}
  static void* sysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
  static void sysFree(void* p) { std::free(p); }
  static void sysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }
};

CabReader::CabReader() : d_(std::make_unique<Impl>()) {}
CabReader::~CabReader() = default;

bool CabReader::open(const QString& path) {
  d_->closeCabinet();
  files_.clear();
  error_.clear();
  d_->path = QFile::encodeName(path);
  d_->cabd = mspack_create_cab_decompressor(&d_->sys);
  if (!d_->cabd) {
    error_ = mspackErrorText(MSPACK_ERR_NOMEMORY);
    return false;
  }
  // Larger reads than the default 4 KiB: fewer system calls per block.
  d_->cabd->set_param(d_->cabd, MSCABD_PARAM_DECOMPBUF, 65536);
  d_->cabinet = d_->cabd->open(d_->cabd, d_->path.data());
  if (!d_->cabinet) {
    // libmspack reads the whole fixed header before it looks at the
    // signature, so a short file of another kind reads as "truncated".
    QFile f(path);
    const bool cabinetStart = !f.open(QIODevice::ReadOnly) || f.read(4) == QByteArrayLiteral("MSCF");
    error_ = mspackErrorText(cabinetStart ? d_->cabd->last_error(d_->cabd) : MSPACK_ERR_SIGNATURE);
    if (error_.isEmpty()) error_ = mspackErrorText(MSPACK_ERR_SIGNATURE);
    return false;
  }
  for (mscabd_file* f = d_->cabinet->files; f; f = f->next) {
    StoredFile s;
    s.rawName = QByteArray(f->filename);
    s.attribs = f->attribs;
    // Unflagged names are 8-bit text of the packing system's code page:
    // UTF-8 from Linux, most often Windows-1252 (read as Latin-1) from Windows.
    s.name = QString::fromUtf8(s.rawName);
    if (!(f->attribs & MSCAB_ATTRIB_UTF_NAME) && s.name.contains(QChar::ReplacementCharacter))
      s.name = QString::fromLatin1(s.rawName);
    s.size = f->length;
    // libmspack hands out the fields of the DOS words; all zero words read
    // as day 0 of month 0, which no real time stamp has.
    const QDate d(f->date_y, f->date_m, f->date_d);
    const QTime t(f->time_h, f->time_m, f->time_s);
    if (d.isValid() && t.isValid()) s.date = QDateTime(d, t);
    files_.push_back(s);
    d_->entries.push_back(f);
  }
  return true;
}

bool CabReader::extract(int index, int fd, const Written& onWritten) {
  return run(index, fd, nullptr, onWritten);
}

bool CabReader::extractTo(int index, const Sink& sink) { return run(index, -1, &sink, Written()); }

bool CabReader::run(int index, int fd, const Sink* sink, const Written& onWritten) {
  if (!d_->cabinet || index < 0 || index >= int(d_->entries.size())) {
    error_ = QStringLiteral("no such file in the cabinet");
    return false;
  }
  d_->outFd = fd;
  d_->sink = sink;
  d_->onWritten = &onWritten;
  char key[sizeof kOutputKey];
  std::memcpy(key, kOutputKey, sizeof kOutputKey);
  const int rc = d_->cabd->extract(d_->cabd, d_->entries[size_t(index)], key);
  d_->outFd = -1;
  d_->sink = nullptr;
  d_->onWritten = nullptr;
  error_ = mspackErrorText(rc);
  if (d_->thrown) std::rethrow_exception(std::exchange(d_->thrown, nullptr));
  return rc == MSPACK_ERR_OK;
}

} // namespace cab
