/*
 * Gives universal (UNC) names to files on SMB/CIFS mounts by looking them up in the mount table,
 * normalises paths and tests whether a path lies on a local disk. Paths in Windows form (drive
 * letter or UNC) are rewritten only as text and never looked up on this machine; Linux-form paths
 * are resolved against the current directory.
 */
#include "config/functions.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "platform/drivetype.h"
#include "platform/mounts.h"

namespace {
constexpr int kMaxUniversalName = 4095; // Linux PATH_MAX less the terminator
} // namespace

bool isUncFormPath(const QString& path) {
  return path.startsWith(QStringLiteral("\\\\")) || path.startsWith(QStringLiteral("//"));
}

bool isWindowsFormPath(const QString& path) {
  const bool drive = path.size() >= 2 && path[1] == u':' && path[0].isLetter();
  return drive || isUncFormPath(path);
}

QString uncErrorName(int code) {
  switch (code) {
  case UncError::NotSupported: return QStringLiteral("ERROR_NOT_SUPPORTED");
  case UncError::MoreData: return QStringLiteral("ERROR_MORE_DATA");
  case UncError::BadDevice: return QStringLiteral("ERROR_BAD_DEVICE");
  case UncError::ConnectionUnavail: return QStringLiteral("ERROR_CONNECTION_UNAVAIL");
  case UncError::NoNetOrBadPath: return QStringLiteral("ERROR_NO_NET_OR_BAD_PATH");
  case UncError::ExtendedError: return QStringLiteral("ERROR_EXTENDED_ERROR");
  case UncError::NoNetwork: return QStringLiteral("ERROR_NO_NETWORK");
  case UncError::NotConnected: return QStringLiteral("ERROR_NOT_CONNECTED");
  default: return {};
  }
}

// The checks run in order: empty path, Windows form, unreadable or empty mount table, no SMB
// mount, name too long. Each failure also writes the error's name into out.
int getUniversalName(const QString& path, QString& out) {
  auto fail = [&out](int code) {
    out = uncErrorName(code);
    return code;
  };
  if (path.isEmpty()) return fail(UncError::NoNetOrBadPath);
  if (isWindowsFormPath(path)) return fail(UncError::BadDevice);
  const QList<MountEntry> table = readMountTable();
  if (table.isEmpty()) return fail(UncError::NoNetwork);
  // The mount is found on the real location, symbolic links resolved.
  QFileInfo fi(path);
  // A file that does not exist cannot be canonicalised, so its absolute path is only cleaned and
  // its symbolic links are left unresolved.
  QString abs = fi.exists() ? fi.canonicalFilePath() : QDir::cleanPath(fi.absoluteFilePath());
  const auto unc = smbUniversalName(abs, table);
  if (!unc) return fail(UncError::NotSupported);
  if (unc->size() > kMaxUniversalName) return fail(UncError::MoreData);
  out = *unc;
  return 0;
}

int getFullPath(QString& path) {
  if (path.isEmpty()) return 0;
  if (isWindowsFormPath(path)) {
    // Windows form: resolve "." and ".." on backslash separators, keep the head.
    QString p = path;
    p.replace(u'/', u'\\');
    QString head;
    if (p.startsWith(QStringLiteral("\\\\"))) {
      // \\server\share is the root of a UNC path.
      const qsizetype s1 = p.indexOf(u'\\', 2);
      const qsizetype s2 = s1 < 0 ? -1 : p.indexOf(u'\\', s1 + 1);
      head = s2 < 0 ? p : p.left(s2);
      p = s2 < 0 ? QString() : p.mid(s2 + 1);
    } else if (p.size() >= 2 && p[1] == u':') {
      head = p.left(2);
      p = p.mid(2);
    }
    QStringList parts;
    for (const QString& seg : p.split(u'\\', Qt::SkipEmptyParts)) {
      if (seg == u".") continue;
      if (seg == u"..") {
        // A ".." above the root is dropped, so "C:\..\x" becomes "C:\x".
        if (!parts.isEmpty()) parts.removeLast();
        continue;
      }
      parts << seg;
    }
    path = head + u'\\' + parts.join(u'\\');
    // A bare UNC root stays "\\srv\share", with no trailing backslash.
    if (head.startsWith(QStringLiteral("\\\\")) && parts.isEmpty()) path = head;
    return int(path.size());
  }
  path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
  return int(path.size());
}

bool isLocalDrive(const QString& fileName) {
  // Relative and Windows-form paths are rejected before driveKind is asked.
  if (fileName.isEmpty() || isWindowsFormPath(fileName) || !fileName.startsWith(u'/')) return false;
  return driveKind(fileName) == DriveKind::Local;
}
