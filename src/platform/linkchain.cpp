#include "platform/linkchain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

std::optional<QString> linkChainEnd(const QString& path, QString& why) {
  // As many links as the system itself follows in one path.
  constexpr int kMaxLinks = 40;
  QString current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    const QByteArray name = QFile::encodeName(current);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(name.constData(), buffer.data(), buffer.size() - 1);
    if (n < 0) {
      why = current + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
      return std::nullopt;
    }
    const QString target = QFile::decodeName(QByteArray(buffer.data(), int(n)));
    const QString joined = target.startsWith(QLatin1Char('/')) ? target
                                                               : QFileInfo(current).absolutePath() + QLatin1Char('/') + target;
    // The folder as the system resolves it (a ".." after a linked folder
    // leads out of the folder it points to); the last part stays a name,
    // to be followed in the next round when it is a link itself.
    const int slash = int(joined.lastIndexOf(QLatin1Char('/')));
    const QString folder = slash > 0 ? joined.left(slash) : QStringLiteral("/");
    const QString last = joined.mid(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(folder).constData(), resolved)) {
      QString dir = QFile::decodeName(resolved);
      if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
      current = dir + last;
    } else {
      current = QDir::cleanPath(joined); // a missing folder: the caller's checks say so
    }
  }
  why = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ELOOP));
  return std::nullopt;
}
