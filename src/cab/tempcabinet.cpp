#include "cab/tempcabinet.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/tempfiles.h"

namespace cab {

ECABFileError writeError(const QString& target, int err) {
  ECABFileError e(ECABFileError::CreateCabinet,
                  ECABFileError::messageForCode(ECABFileError::CreateCabinet) + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(err)),
                  target);
  e.setSystemError(err);
  return e;
}

TempCabinet::TempCabinet(const QString& target) : target_(target) {
  // Every cabinet is an archive of the database: the archive mode, not the
  // umask of whoever started the program. The name says which process
  // writes it, so that the leftover of a killed run can be told from a
  // cabinet that another copy writes right now.
  fd_ = tempfiles::createTemporaryFor(target, tempfiles::kArchiveMode, &tmp_);
  if (fd_ < 0) throw writeError(target_, errno);
}

TempCabinet::~TempCabinet() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(QFile::encodeName(tmp_).constData());
}

void TempCabinet::writeAll(const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw writeError(target_, w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
  }
}

void TempCabinet::writeAt(const unsigned char* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw writeError(target_, w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
    at += w;
  }
}

void TempCabinet::commit() {
  // On disk before the name points at it: a crash never leaves a cabinet
  // whose name is there but whose data is not. Closed in every case, so
  // that a failed flush does not keep the unlinked file's blocks.
  const bool synced = ::fdatasync(fd_) == 0;
  const int syncErr = errno;
  const bool closed = ::close(fd_) == 0;
  const int closeErr = errno;
  fd_ = -1;
  if (!synced) throw writeError(target_, syncErr);
  if (!closed) throw writeError(target_, closeErr);
  if (::rename(QFile::encodeName(tmp_).constData(), QFile::encodeName(target_).constData()) != 0)
    throw writeError(target_, errno);
  committed_ = true;
}

QString TempCabinet::keep() {
  const bool closed = ::close(fd_) == 0;
  const int closeErr = errno;
  fd_ = -1;
  if (!closed) throw writeError(target_, closeErr);
  committed_ = true;
  return tmp_;
}

} // namespace cab
