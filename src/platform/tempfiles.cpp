/*
 * Builds, parses and creates this program's temporary file names. temporaryNameFor joins a
 * shortened final name, the marker, hostTag, the process id and a per-process counter;
 * freeTemporaryNameIn and createTemporaryFor draw names from it until one is free, and writerOf
 * and isOwnTemporary read host and pid back out of a name.
 */
#include "platform/tempfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tempfiles {

namespace {

const QString kMarker = QStringLiteral(".norvik-");

// A file name has at most 255 bytes; the final name is only a hint for a
// person looking at the folder, so a long one is shortened.
constexpr int kMaxHintBytes = 160;

QString hint(const QString& finalName) {
  QString h = finalName;
  while (QFile::encodeName(h).size() > kMaxHintBytes) h.chop(1);
  return h;
}

} // namespace

QString hostTag() {
  static const QString tag = [] {
#ifdef HOST_NAME_MAX
    // buf is zeroed and gethostname gets one byte less, so a terminator always remains.
    char buf[HOST_NAME_MAX + 1] = {};
#else
    char buf[256] = {};
#endif
    QString name;
    // "db-srv.example" keeps "db-srv", and the loop below makes it "db_srv".
    if (::gethostname(buf, sizeof buf - 1) == 0) name = QString::fromLocal8Bit(buf).section(QLatin1Char('.'), 0, 0);
    name = name.left(32);
    for (QChar& c : name)
      if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_') c = u'_';
    return name.isEmpty() ? QStringLiteral("_") : name;
  }();
  return tag;
}

QString temporaryNameFor(const QString& finalName) {
  static std::atomic<quint64> counter{0};
  return QLatin1Char('.') + hint(finalName) + kMarker + hostTag() + QLatin1Char('-') +
         QString::number(qint64(::getpid())) + QLatin1Char('-') + QString::number(++counter) +
         QStringLiteral(".tmp");
}

QString freeTemporaryNameIn(const QString& folder, const QString& finalName) {
  const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  for (;;) {
    const QString name = temporaryNameFor(finalName);
    const QFileInfo fi(dir + name);
    // exists() follows links, so a dangling link reports false; isSymLink keeps that name from
    // being chosen.
    if (!fi.exists() && !fi.isSymLink()) return name;
  }
}

std::optional<Writer> writerOf(const QString& fileName) {
  static const QRegularExpression re(
      QStringLiteral("^\\..*\\.norvik-([A-Za-z0-9_]+)-([1-9][0-9]{0,9})-[0-9a-z]+\\.tmp$"),
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = re.match(fileName);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 pid = m.captured(2).toLongLong(&ok);
  // The pattern admits up to ten digits, so values above INT_MAX are refused here.
  if (!ok || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return Writer{m.captured(1), pid};
}

bool isOwnTemporary(const QString& fileName) {
  const std::optional<Writer> w = writerOf(fileName);
  return w && w->host == hostTag() && w->pid == qint64(::getpid());
}

bool isUnownedCabinetTemporary(const QString& fileName) {
  static const QRegularExpression re(QStringLiteral("^\\.cab-[0-9a-z]{1,13}\\.tmp$"));
  return re.match(fileName).hasMatch();
}

int createTemporaryFor(const QString& finalPath, mode_t mode, QString* path) {
  const QFileInfo fi(finalPath);
  int fd = -1;
  // O_EXCL fails with EEXIST on a taken name; each attempt draws a new counter value, and any
  // other error ends the loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString candidate = fi.absolutePath() + QLatin1Char('/') + temporaryNameFor(fi.fileName());
    fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      // open() took the umask off; the mode is set as asked. Refused by a
      // file system without permissions of its own: the mount's rule stands.
      if (::fchmod(fd, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP) {
        // close and unlink may change errno, so the fchmod error is saved for the caller.
        const int err = errno;
        ::close(fd);
        ::unlink(QFile::encodeName(candidate).constData());
        errno = err;
        return -1;
      }
      if (path) *path = candidate;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

} // namespace tempfiles
