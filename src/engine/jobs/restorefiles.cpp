/*
 * Copies and moves database files so that the target name never holds a partial file.
 * copyFileContents writes into a temporary file created beside the target with mode 0600, flushes
 * it to disk, renames it over the target and then syncs the folder. moveIntoPlace tries a single
 * rename first and copies only when source and target lie on different file systems. Each failure
 * is thrown as a FileOpsError carrying the path and the system's error text, and the temporary is
 * unlinked before the exception leaves. Temporary files are removed only when tempfiles recognises
 * their names as this process's own.
 */
#include "engine/jobs/restorefiles.h"

#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fileops.h"
#include "platform/tempfiles.h"

namespace {

QString sysError(const QString& what, int err) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void fail(const QString& what, int err) { throw FileOpsError(sysError(what, err)); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  // -1 means no descriptor is owned; release() hands it over so that the destructor does not close
  // it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// The rename into the folder is only durable once the folder is on disk.
void syncFolder(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is not synced, and no error is raised, because the rename has
  // already happened.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void copyAll(int in, int out, const QString& source, const QString& tmp) {
  // The kernel copies without the data passing through this process where
  // it can; otherwise a plain loop with a fixed buffer.
  for (;;) {
    // Asks for up to 1 GiB per call, and 0 means the source has ended. The listed errors mean the
    // kernel cannot copy between these files, so the read/write loop takes over.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    fail(tmp, errno);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(source, errno);
    }
    // A write may take fewer bytes than it was given, so this loop writes the rest until all n
    // bytes are out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(tmp, errno);
      }
      done += w;
    }
  }
}

} // namespace

// The local and server paths share one name, and that name is checked for being free only in the
// local folder.
TempDatabase newTempDatabase(const RestoreWorkplace& place, const QString& finalName) {
  const QString name = tempfiles::freeTemporaryNameIn(place.local, finalName);
  return {place.local + name, place.server + name};
}

void removeIfOurs(const QString& path) {
  if (path.isEmpty() || !tempfiles::isOwnTemporary(QFileInfo(path).fileName())) return;
  if (QFileInfo(path).isFile()) QFile::remove(path);
}

bool waitUntilReleased(const QString& path, int waitMs) {
  QElapsedTimer waited;
  waited.start();
  while (isFileInUse(path)) {
    // With the default of 5000 ms, this allows about 100 polls 50 ms apart.
    if (waited.hasExpired(waitMs)) return false;
    QThread::msleep(50);
  }
  return true;
}

void removeTempDatabase(const QString& path, int waitMs) {
  if (path.isEmpty()) return;
  // The result is ignored: once the wait ends, the file is removed if it is ours, whether or not
  // it is still in use.
  waitUntilReleased(path, waitMs);
  removeIfOurs(path);
}

void copyFileContents(const QString& source, const QString& target) {
  const QByteArray src = QFile::encodeName(source);
  Fd in{::open(src.constData(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail(source, errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail(source, errno);

  const QFileInfo targetInfo(target);
  const QString dir = targetInfo.absolutePath();
  // 0600 until the copy is whole; then the source's mode.
  QString tmp;
  // Creating the temporary in the target's folder keeps the later rename on one file system.
  Fd out{tempfiles::createTemporaryFor(target, 0600, &tmp)};
  if (out.fd < 0) fail(dir, errno);
  const QByteArray tmpl = QFile::encodeName(tmp);
  try {
    copyAll(in.fd, out.fd, source, tmp);
    ::fchmod(out.fd, st.st_mode & 07777);
    // As root the copy keeps the server's ownership; otherwise at least
    // its group, where this user belongs to it.
    if (::fchown(out.fd, st.st_uid, st.st_gid) != 0) (void)::fchown(out.fd, uid_t(-1), st.st_gid);
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fdatasync(out.fd) != 0) fail(tmp, errno);
    const int fd = out.release();
    // close can report a delayed write error, so it is checked before the rename is attempted.
    if (::close(fd) != 0) fail(tmp, errno);
    if (::rename(tmpl.constData(), QFile::encodeName(target).constData()) != 0) fail(target, errno);
  } catch (...) {
    ::unlink(tmpl.constData());
    throw;
  }
  syncFolder(dir);
}

void moveIntoPlace(const QString& source, const QString& target) {
  const QByteArray src = QFile::encodeName(source);
  if (::rename(src.constData(), QFile::encodeName(target).constData()) == 0) {
    syncFolder(QFileInfo(target).absolutePath());
    return;
  }
  if (errno != EXDEV) fail(target, errno);
  // The source is unlinked only after the copy has replaced the target, because copyFileContents
  // throws on any failure.
  copyFileContents(source, target);
  ::unlink(src.constData());
}
