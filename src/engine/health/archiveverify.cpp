/*
 * Checks archives by decompressing every stored file into a callback that only counts bytes; a
 * cabinet that links to a previous or next one is then sound only if its whole set is found.
 * archivesToVerify builds the list to check, either from each configured database's backup folders
 * or from given paths, dropping duplicate paths while keeping first-seen order.
 */
#include "engine/health/archiveverify.h"

#include <QDir>
#include <QFileInfo>

#include "cab/cabreader.h"
#include "cab/cabset.h"
#include "engine/health/archives.h"
#include "engine/jobs/backupjob.h"

namespace health {

ArchiveCheck verifyArchive(const QString& path, const VerifyProgress& progress) {
  ArchiveCheck c;
  c.path = path;
  const QFileInfo fi(path);
  // A path that exists but is no regular file, such as a folder, gives "not a file" without
  // vanished; only a missing path is marked vanished.
  if (!fi.isFile()) {
    c.vanished = !fi.exists();
    c.problem = c.vanished ? QStringLiteral("missing") : QStringLiteral("not a file");
    return c;
  }
  if (!fi.isReadable()) {
    c.problem = QStringLiteral("cannot be read (no permission)");
    return c;
  }
  cab::CabReader reader;
  if (!reader.open(path)) {
    c.problem = reader.errorText();
    return c;
  }
  const auto& files = reader.files();
  c.files = int(files.size());
  if (files.empty()) {
    c.problem = QStringLiteral("holds no file");
    return c;
  }
  qint64 total = 0;
  for (const cab::StoredFile& f : files) total += f.size;
  qint64 done = 0;
  // -1 marks nothing reported yet; each 16 MiB step is measured from the last reported count.
  qint64 reported = -1;
  for (int i = 0; i < int(files.size()); ++i) {
    qint64 thisFile = 0;
    const bool ok = reader.extractTo(i, [&](const char*, qint64 bytes) {
      thisFile += bytes;
      done += bytes;
      // About every 16 MiB, so a terminal line is not redrawn per block.
      if (progress && done - reported >= (qint64(16) << 20)) {
        reported = done;
        progress(done, total);
      }
      return true;
    });
    // Set after each file, so a failure still reports how far decompression came.
    c.unpacked = done;
    if (!ok) {
      c.problem = QStringLiteral("%1: %2").arg(files[size_t(i)].name, reader.errorText());
      return c;
    }
    // A file that decompresses without error but to fewer or more bytes than listed is also a
    // problem.
    if (thisFile != files[size_t(i)].size) {
      c.problem = QStringLiteral("%1: %2 of %3 bytes unpacked")
                      .arg(files[size_t(i)].name, QString::number(thisFile), QString::number(files[size_t(i)].size));
      return c;
    }
  }
  // A last report with the final counts, since the 16 MiB step may have skipped the tail.
  if (progress) progress(done, total);
  // One cabinet of a set (a backup packed in parts) is sound only with the
  // whole set beside it.
  const std::optional<cab::CabinetHeader> header = cab::readCabinetHeader(path);
  if (header && (header->hasPrev() || header->hasNext())) {
    const std::optional<QString> first = cab::firstCabinetOf(path);
    // When no first cabinet is found, the message names a missing previous cabinet rather than the
    // set's own problem.
    const cab::CabinetSet set = first ? cab::cabinetSetFrom(*first) : cab::CabinetSet{};
    if (!set.complete) {
      c.problem = QStringLiteral("its cabinet set is not whole: %1")
                      .arg(first ? set.problem : QStringLiteral("a previous cabinet is missing"));
      return c;
    }
  }
  c.ok = true;
  return c;
}

namespace {

QStringList cabinetsIn(const QString& folder) {
  QStringList found;
  const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.cab")},
                                                         QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& f : files) found << f.absoluteFilePath();
  return found;
}

void addUnique(QStringList& list, const QStringList& more) {
  for (const QString& p : more)
    if (!list.contains(p)) list << p;
}

} // namespace

QStringList archivesToVerify(const TDbList& databases, const QStringList& paths, QStringList* missing) {
  QStringList out;
  // With no paths only the three backup folders of each database are read, not the database's own
  // folder; databases without a backup root are skipped.
  if (paths.isEmpty()) {
    for (const TDbItem& item : databases) {
      const QString root = backupjob::backupRoot(item);
      if (root.isEmpty()) continue;
      // addUnique compares full paths, so a folder shared by several databases adds its cabinets
      // once.
      for (const QString& name : kBackupFolders) addUnique(out, cabinetsIn(root + name));
    }
    return out;
  }
  for (const QString& p : paths) {
    const QFileInfo fi(p);
    if (!fi.exists()) {
      if (missing) *missing << p;
      continue;
    }
    // A given file is taken whatever its extension; a given folder adds its own cabinets and those
    // of its three backup folders.
    if (!fi.isDir()) {
      addUnique(out, {fi.absoluteFilePath()});
      continue;
    }
    const QString dir = fi.absoluteFilePath() + u'/';
    addUnique(out, cabinetsIn(dir));
    for (const QString& name : kBackupFolders) addUnique(out, cabinetsIn(dir + name));
  }
  return out;
}

} // namespace health
