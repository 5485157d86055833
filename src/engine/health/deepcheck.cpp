#include "engine/health/deepcheck.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include "cab/cabreader.h"
#include "cab/cabstream.h"
#include "engine/jobs/backupparts.h"
#include "engine/fileops.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/restorefiles.h"
#include "engine/jobs/restoreprocedure.h"
#include "platform/tempfiles.h"

namespace health {

namespace {

bool isCabinet(const QString& path) { return path.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive); }

} // namespace

DeepCheckResult DeepCheck::run(const TDbItem& item, const QStringList& databases) {
  const QString root = backupjob::backupRoot(item);
  const QString stem = archiveStem(item.text, databases);
  QList<ArchiveFile> all = archivesIn(root, stem, QString(), true);
  for (const QString& name : kBackupFolders) all << archivesIn(root + name, stem, name);
  const std::optional<ArchiveFile> newest = newestOf(all);
  if (!newest) {
    DeepCheckResult r;
    r.problem = QStringLiteral("no archive to restore");
    return r;
  }
  return run(item, *newest);
}

DeepCheckResult DeepCheck::run(const TDbItem& item, const ArchiveFile& archive) {
  DeepCheckResult r;
  r.archive = archive.path;
  const QString root = backupjob::backupRoot(item);
  const QString serverDir = extractServerDir(item.text);
  const QChar sep = serverDir.contains(u'/') ? u'/' : u'\\';

  // An archive's backup file streams from the cabinet into the restore; it
  // is never unpacked to disk.
  std::optional<backupparts::BackupStream> stream;
  if (isCabinet(archive.path)) {
    stream.emplace();
    QString why;
    if (stream->open(archive.path, why) != backupparts::BackupStream::Open::Ok || !stream->start(why)) {
      r.problem = why;
      return r;
    }
  }

  // A name nobody uses, one of this process's temporary names (the next
  // backup removes it when a kill left it behind); the restore never
  // replaces a file, so a name taken meanwhile makes it fail rather than
  // overwrite anything.
  const QString dbName = tempfiles::freeTemporaryNameIn(root, QStringLiteral("norvik_verify.fdb"));
  const QString serverDb = serverDir + dbName;
  const QString localDb = root + dbName;

  say(QStringLiteral("restoring %1 into %2").arg(archive.path, serverDb));
  fb::ServiceClient service;
  const auto lines = [this](const QString& l) { say(l); };
  fb::ServiceResult restore;
  if (stream) {
    const fb::InputSource input = [&stream](char* buffer, qint64 size) { return stream->read(buffer, size); };
    restore = service.restoreFromInput(fLogin, input, serverDb, kDefaultPageSize, false, lines);
  } else {
    // A plain backup streams from here too where this machine reads it, so
    // that a stop ends the server's restore with the check.
    QFile plain(archive.path);
    if (plain.open(QIODevice::ReadOnly)) {
      const fb::InputSource input = [&plain](char* buffer, qint64 size) { return plain.read(buffer, size); };
      restore = service.restoreFromInput(fLogin, input, serverDb, kDefaultPageSize, false, lines);
      if (plain.error() != QFileDevice::NoError) {
        restore.ok = false;
        restore.error = QStringLiteral("%1: %2").arg(archive.path, plain.errorString());
      }
    } else {
      const QString serverBackup =
          serverDir + (archive.folder.isEmpty() ? QString() : archive.folder + sep) + archive.name;
      restore = service.restore(fLogin, serverBackup, serverDb, kDefaultPageSize, false, lines);
    }
  }
  r.restored = restore.ok && fb::restoreSucceeded(restore.lastLines);
  if (!r.restored)
    r.problem = QStringLiteral("the restore failed: %1")
                    .arg(!restore.ok ? restore.error : restore.lastLines.join(QStringLiteral(" / ")));
  if (stream) {
    // The rest of the archive is read to its end: every checksum counts.
    QString why;
    if (!stream->finish(why, true)) {
      // The damaged archive is the cause of whatever the restore said.
      r.restored = false;
      r.problem = QStringLiteral("%1: %2").arg(archive.path, why);
    }
  }

  if (r.restored) {
    say(QStringLiteral("validating %1").arg(serverDb));
    const fb::ServiceResult validation = service.validate(fLogin, serverDb, [this, &r](const QString& l) {
      say(l);
      if (!l.trimmed().isEmpty()) r.findings << l.trimmed();
    });
    r.validated = fb::validationClean(validation) && r.findings.isEmpty();
    if (!r.validated)
      r.problem = !validation.ok ? QStringLiteral("the validation failed: %1").arg(validation.error)
                                 : QStringLiteral("the validation found errors: %1")
                                       .arg(r.findings.join(QStringLiteral(" / ")));
  }

  // In every case: the temporary database goes (a failed restore may have
  // left a part of it), once the server has let go of it.
  waitUntilReleased(localDb);
  if (QFileInfo::exists(localDb) && !QFile::remove(localDb)) {
    r.cleanedUp = false;
    if (r.problem.isEmpty()) r.problem = QStringLiteral("the temporary database %1 cannot be removed").arg(localDb);
  }
  return r;
}

} // namespace health
