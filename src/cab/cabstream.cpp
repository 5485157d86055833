#include "cab/cabstream.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "cab/cabreader.h"

namespace cab {

CabStream::~CabStream() {
  QString ignored;
  finish(ignored, false);
}

bool CabStream::start(const QString& path, int index, QString& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  fRead = fds[0];
  fWrite = fds[1];
  // A larger pipe lets the decoder run ahead of the reader.
  ::fcntl(fWrite, F_SETPIPE_SZ, 1 << 20);
  try {
    fThread = std::thread([this, path, index] { unpack(path, index); });
  } catch (const std::system_error& e) {
    error = QString::fromLocal8Bit(e.what());
    ::close(fRead);
    ::close(fWrite);
    fRead = fWrite = -1;
    return false;
  }
  return true;
}

void CabStream::unpack(const QString& path, int index) {
  // A reader that stopped early closes its end: the write then fails with
  // EPIPE instead of ending the program with SIGPIPE.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  CabReader reader;
  bool ok = reader.open(path) && index >= 0 && index < int(reader.files().size());
  if (!ok) fError = QStringLiteral("%1 cannot be read as a cabinet").arg(path);
  if (ok) {
    ok = reader.extract(index, fWrite, {});
    if (!ok) fError = QStringLiteral("%1 is damaged: its data does not unpack").arg(path);
  }
  ::close(fWrite);
  fWrite = -1;
  // A SIGPIPE raised by a write into the closed pipe stays with this thread.
  const timespec none{0, 0};
  while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
  }
  fOk = ok;
}

qint64 CabStream::read(char* buffer, qint64 size) {
  if (fRead < 0) return -1;
  qint64 done = 0;
  while (done < size) {
    const ssize_t n = ::read(fRead, buffer + done, size_t(size - done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    done += n;
  }
  return done;
}

void CabStream::closeRead() {
  if (fRead >= 0) ::close(fRead);
  fRead = -1;
}

bool CabStream::finish(QString& error, bool drain) {
  if (drain && fRead >= 0) {
    char rest[65536];
    while (read(rest, sizeof rest) > 0) {
    }
  }
  closeRead();
  if (fThread.joinable()) fThread.join();
  if (!fOk) error = fError.isEmpty() ? QStringLiteral("the archive was not unpacked") : fError;
  return fOk;
}

} // namespace cab
