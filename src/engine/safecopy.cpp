#include "engine/safecopy.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tempfiles.h"

namespace {

QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The temporary file: removed unless it took the target's place.
struct Temporary {
  int fd = -1;
  QString path;
  bool placed = false;
  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!placed && !path.isEmpty()) ::unlink(QFile::encodeName(path).constData());
  }
};

struct Input {
  int fd = -1;
  ~Input() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

CopyResult copyThroughTemporary(const QString& src, const QString& dst, const CopyProgress& progress) {
  CopyResult r;
  const auto fail = [&r](int err) {
    r.error = systemText(err);
    return r;
  };
  Input in{::open(QFile::encodeName(src).constData(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(errno);
  Temporary out;
  // What is copied is an archive (filed or the external copy): it gets the
  // archive mode, not the source's and not the umask's.
  out.fd = tempfiles::createTemporaryFor(dst, tempfiles::kArchiveMode, &out.path);
  if (out.fd < 0) return fail(errno);

  std::vector<char> buffer(1 << 20);
  qint64 written = 0;
  for (;;) {
    if (progress && !progress(written)) {
      r.stopped = true;
      return r;
    }
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      if (w == 0) return fail(ENOSPC);
      done += w;
    }
    written += n;
  }
  // On disk before the name points at it. Closed in every case, so that a
  // failed flush does not keep the blocks of the file that then goes.
  const bool synced = ::fdatasync(out.fd) == 0;
  const int syncErr = errno;
  const bool closed = ::close(out.fd) == 0;
  const int closeErr = errno;
  out.fd = -1;
  if (!synced) return fail(syncErr);
  if (!closed) return fail(closeErr);
  if (::rename(QFile::encodeName(out.path).constData(), QFile::encodeName(dst).constData()) != 0) return fail(errno);
  out.placed = true;
  r.ok = true;
  return r;
}

CopyResult linkThroughTemporary(const QString& src, const QString& dst, const CopyProgress& progress) {
  const QByteArray from = QFile::encodeName(src);
  // Already its second name (a run that was killed before the source
  // went): renaming the temporary over it would do nothing and leave it.
  struct stat a {}, b {};
  if (::stat(from.constData(), &a) == 0 && ::stat(QFile::encodeName(dst).constData(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    CopyResult done;
    done.ok = true;
    return done;
  }
  const QString dir = QFileInfo(dst).path();
  Temporary link;
  link.path = dir + QLatin1Char('/') + tempfiles::temporaryNameFor(QFileInfo(dst).fileName());
  const QByteArray tmp = QFile::encodeName(link.path);
  if (::link(from.constData(), tmp.constData()) != 0) {
    link.path.clear();  // nothing made: not ours to remove
    return copyThroughTemporary(src, dst, progress);
  }
  CopyResult r;
  struct stat st {};
  if (progress && !progress(::stat(tmp.constData(), &st) == 0 ? qint64(st.st_size) : 0)) {
    r.stopped = true;
    return r;
  }
  // Filed now: promotion reads the time of filing from it. Who may not
  // touch the file (the server's backup file) leaves the time it was
  // written, moments ago for the file of a backup that just ended.
  ::utimensat(AT_FDCWD, tmp.constData(), nullptr, 0);
  if (::rename(tmp.constData(), QFile::encodeName(dst).constData()) != 0) {
    r.error = systemText(errno);
    return r;
  }
  link.placed = true;
  r.ok = true;
  return r;
}
