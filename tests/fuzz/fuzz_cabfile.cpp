// A cabinet from anywhere, through TCABFile: listing, then unpacking
// everything into a fresh folder. Whatever the cabinet holds, nothing may
// appear outside that folder, and what appears is plain files and folders.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>

#include "cab/cabfile.h"
#include "fuzzcheck.h"

namespace {
QTemporaryDir& workDir() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/norvik-fuzz-cab-XXXXXX"));
  return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString root = workDir().path();
  const QString cabPath = root + QStringLiteral("/in.cab");
  const QString outDir = root + QStringLiteral("/out/inner");
  QDir(root + QStringLiteral("/out")).removeRecursively();
  QDir().mkpath(outDir);
  {
    QFile f(cabPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }

  TCABFile cab;
  cab.setCABFile(cabPath);
  try {
    cab.GetContents();
    cab.setTargetPath(outDir);
    cab.ExtractAll();
    cab.setExtractRelative(false);
    cab.ExtractAll();
  } catch (const ECABFileError&) {
    // a clear error is a fine answer to a broken cabinet
  }

  // Only the cabinet and the target folder (with its parent) may exist.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QFileInfo fi(p);
    FUZZ_CHECK(!fi.isSymLink(), p);
    if (p == cabPath || p == root + QStringLiteral("/out") || p == outDir) continue;
    FUZZ_CHECK(p.startsWith(outDir + u'/'), p);
    FUZZ_CHECK(fi.isFile() || fi.isDir(), p);
  }
  return 0;
}
