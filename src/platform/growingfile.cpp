#include "platform/growingfile.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How long a read that found nothing new waits before it looks again. The
// server writes a backup at well under 1 GB/s: a few MB pile up at most.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
} // namespace

GrowingFile::GrowingFile(QString path) : path_(std::move(path)) {}

GrowingFile::~GrowingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void GrowingFile::writerEnded(bool complete) {
  {
    std::lock_guard lock(m_);
    if (writer_ == Writer::Busy || (!complete && writer_ == Writer::Complete)) {
      writer_ = complete ? Writer::Complete : Writer::Failed;
    }
  }
  cv_.notify_all();
}

qint64 GrowingFile::fail(const QString& why) {
  if (error_.isEmpty()) error_ = why;
  return -1;
}

bool GrowingFile::nextExists() const {
  return !next_.isEmpty() && ::access(QFile::encodeName(next_).constData(), F_OK) == 0;
}

qint64 GrowingFile::read(char* buffer, qint64 size) {
  if (!error_.isEmpty()) return -1;
  if (done_ || size <= 0) return 0;
  const QByteArray name = QFile::encodeName(path_);
  for (;;) {
    // What the writer had said before this look at the file: when it had
    // ended, everything it wrote is in the file now.
    Writer before;
    {
      std::lock_guard lock(m_);
      before = writer_;
    }
    if (before == Writer::Failed) return fail(QStringLiteral("the writing of %1 failed").arg(path_));
    const bool nextThere = before == Writer::Busy && nextExists();
    const bool final = before == Writer::Complete || nextThere;

    if (fd_ < 0) {
      fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
      if (fd_ >= 0) {
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
      } else if (errno != ENOENT || final) {
        return fail(QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
      }
    }
    if (fd_ >= 0) {
      const ssize_t r = ::read(fd_, buffer, size_t(size));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0)
        return fail(QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
      if (r > 0) {
        pos_ += r;
        return r;
      }
      if (final) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || qint64(st.st_size) != pos_)
          return fail(QStringLiteral("%1 changed behind the reader: %2 bytes read, %3 bytes now")
                          .arg(path_)
                          .arg(pos_)
                          .arg(qint64(st.st_size)));
        done_ = true;
        return 0;
      }
    }
    std::unique_lock lock(m_);
    cv_.wait_for(lock, kPollInterval, [this] { return writer_ != Writer::Busy; });
  }
}
