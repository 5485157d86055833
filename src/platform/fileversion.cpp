/*
 * Supplies the version number compiled into the binary and the version line built from it.
 * getFileVersion answers only when the named file resolves to the same canonical file as the
 * running executable; otherwise versionText shows the build date alone.
 */
#include "platform/fileversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString runningExecutable() {
  // The /proc link gives the executable's resolved path; failing that, Qt's application path,
  // which needs an application object.
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  if (!self.isEmpty()) return self;
  return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

bool sameFile(const QString& a, const QString& b) {
  // A missing file has an empty canonical path and never counts as the same file.
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

bool getFileVersion(const QString& fileName, int& major, int& minor, int& release, int& build) {
  if (!sameFile(fileName, runningExecutable())) return false;
  const QStringList parts = QStringLiteral(NORVIK_VERSION_STRING).split(u'.');
  if (parts.isEmpty() || parts.size() > 4) return false;
  int v[4] = {0, 0, 0, 0};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    bool ok = false;
    v[i] = parts[i].toInt(&ok);
    // Each part must lie in 0..65535; fewer than four parts leave the rest zero, so "6.0" gives 6,
    // 0, 0, 0.
    if (!ok || v[i] < 0 || v[i] > 0xFFFF) return false;
  }
  major = v[0];
  minor = v[1];
  release = v[2];
  build = v[3];
  return true;
}

QString buildDate() { return QStringLiteral(NORVIK_BUILD_DATE); }

QString versionText(const QString& fileName) {
  const QString file = fileName.isEmpty() ? runningExecutable() : fileName;
  int major = 0, minor = 0, release = 0, build = 0;
  if (getFileVersion(file, major, minor, release, build))
    return QStringLiteral("Version %1.%2.%3  (%4)").arg(major).arg(minor).arg(release).arg(buildDate());
  return QStringLiteral("Version %1").arg(buildDate());
}
