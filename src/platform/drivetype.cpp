/*
 * Sorts a path into local or network storage by the file-system magic number that statfs reports
 * for it, after walking up to the nearest folder that exists. FUSE mounts all report one magic
 * number, so their mount table type name decides instead.
 */
#include "platform/drivetype.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/vfs.h>

#include "platform/mounts.h"

namespace {

// File-system magic numbers of statfs (linux/magic.h and the file systems'
// own headers).
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long kCoda = 0x73757245;
constexpr unsigned long kAfs = 0x5346414F;
constexpr unsigned long kNcp = 0x564C;
constexpr unsigned long kCeph = 0x00C36400;
constexpr unsigned long kV9fs = 0x01021997;
constexpr unsigned long kFuse = 0x65735546;

// Climbs one parent at a time until something exists; at the root path() returns the same text,
// which ends the loop.
QString nearestExisting(QString path) {
  while (!QFileInfo::exists(path)) {
    const QString up = QFileInfo(path).path();
    if (up == path) break;
    path = up;
  }
  return path;
}

} // namespace

DriveKind driveKind(const QString& absPath) {
  if (!absPath.startsWith(u'/')) return DriveKind::Unknown;
  const QString path = nearestExisting(QDir::cleanPath(absPath));
  struct statfs st {};
  if (::statfs(QFile::encodeName(path).constData(), &st) != 0) return DriveKind::Unknown;
  // Compared on the low 32 bits, so a value widened with its sign still matches constants above
  // 0x7FFFFFFF such as kCifs.
  switch (static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFUL) {
  case kNfs:
  case kSmb:
  case kCifs:
  case kSmb2:
  case kCoda:
  case kAfs:
  case kNcp:
  case kCeph:
  case kV9fs:
    return DriveKind::Network;
  case kFuse: {
    // The canonical path resolves links to match mount points as the table lists them; no matching
    // mount gives Unknown.
    const auto m = mountOf(QFileInfo(path).canonicalFilePath(), readMountTable());
    if (!m) return DriveKind::Unknown;
    return isNetworkFsType(m->fsType) ? DriveKind::Network : DriveKind::Local;
  }
  default:
    return DriveKind::Local;
  }
}
