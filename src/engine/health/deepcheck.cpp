#include "engine/health/deepcheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cab/cabreader.h"
#include "engine/fileops.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/restoreprocedure.h"

namespace health {

namespace {

bool isCabinet(const QString& path) { return path.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive); }

// The last part of a stored name ("/" or "\" separated); empty when it
// names no plain file.
QString plainFileName(const QString& stored) {
  const QString name = stored.mid(std::max(stored.lastIndexOf(u'/'), stored.lastIndexOf(u'\\')) + 1);
  return name == u"." || name == u".." ? QString() : name;
}

// Unpacks the one backup file of `archive` into `dir`; its name, or empty
// with `problem` set.
QString unpackBackup(const QString& archive, const QString& dir, QString& problem) {
  cab::CabReader reader;
  if (!reader.open(archive)) {
    problem = QStringLiteral("%1: %2").arg(archive, reader.errorText());
    return {};
  }
  if (reader.files().size() != 1) {
    problem = QStringLiteral("%1 holds %2 files; a backup archive holds one").arg(archive).arg(reader.files().size());
    return {};
  }
  const QString name = plainFileName(reader.files().front().name);
  if (name.isEmpty()) {
    problem = QStringLiteral("%1 holds no usable file name").arg(archive);
    return {};
  }
  const QByteArray target = QFile::encodeName(dir + u'/' + name);
  const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem = QStringLiteral("cannot create %1").arg(QFile::decodeName(target));
    return {};
  }
  ::fchmod(fd, 0644); // the server reads it as its own user, whatever our umask
  const bool ok = reader.extract(0, fd, {});
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) {
    problem = QStringLiteral("%1: %2").arg(archive, ok ? QStringLiteral("the unpacked file cannot be written")
                                                       : reader.errorText());
    return {};
  }
  return name;
}

} // namespace

DeepCheckResult DeepCheck::run(const TDbItem& item) {
  const QString root = backupjob::backupRoot(item);
  const QString stem = archiveStem(item.text);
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

  // Everything made below goes in every case.
  std::optional<QTemporaryDir> work;
  QString localDb;
  auto cleanUp = [&] {
    if (!localDb.isEmpty() && QFileInfo::exists(localDb) && !QFile::remove(localDb)) {
      r.cleanedUp = false;
      if (r.problem.isEmpty()) r.problem = QStringLiteral("the temporary database %1 cannot be removed").arg(localDb);
    }
    if (work && !work->remove()) {
      r.cleanedUp = false;
      if (r.problem.isEmpty()) r.problem = QStringLiteral("the folder %1 cannot be removed").arg(work->path());
    }
    work.reset();
  };

  QString serverBackup;
  if (isCabinet(archive.path)) {
    work.emplace(root + QStringLiteral(".norvik-verify-XXXXXX"));
    if (!work->isValid()) {
      r.problem = QStringLiteral("cannot make a work folder in %1: %2").arg(root, work->errorString());
      work.reset();
      return r;
    }
    QFile::setPermissions(work->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    say(QStringLiteral("unpacking %1").arg(archive.path));
    const QString name = unpackBackup(archive.path, work->path(), r.problem);
    if (name.isEmpty()) {
      cleanUp();
      return r;
    }
    serverBackup = serverDir + QFileInfo(work->path()).fileName() + sep + name;
  } else {
    serverBackup = serverDir + (archive.folder.isEmpty() ? QString() : archive.folder + sep) + archive.name;
  }

  // A name nobody uses; the restore never replaces a file, so a name taken
  // meanwhile makes it fail rather than overwrite anything.
  QString dbName;
  do {
    dbName = QStringLiteral("norvik_verify_%1.fdb").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
  } while (QFileInfo::exists(root + dbName));
  const QString serverDb = serverDir + dbName;
  localDb = root + dbName;

  say(QStringLiteral("restoring into %1").arg(serverDb));
  fb::ServiceClient service;
  const fb::ServiceResult restore =
      service.restore(fLogin, serverBackup, serverDb, kDefaultPageSize, false, [this](const QString& l) { say(l); });
  r.restored = restore.ok && fb::restoreSucceeded(restore.lastLines);
  if (!r.restored) {
    r.problem = QStringLiteral("the restore failed: %1")
                    .arg(!restore.ok ? restore.error : restore.lastLines.join(QStringLiteral(" / ")));
    cleanUp();
    return r;
  }
  // The unpacked backup file is no longer needed.
  if (work && !work->remove()) {
    r.cleanedUp = false;
    r.problem = QStringLiteral("the folder %1 cannot be removed").arg(work->path());
  }
  work.reset();

  say(QStringLiteral("validating %1").arg(serverDb));
  const fb::ServiceResult validation = service.validate(fLogin, serverDb, [this, &r](const QString& l) {
    say(l);
    if (!l.trimmed().isEmpty()) r.findings << l.trimmed();
  });
  r.validated = validation.ok && fb::validationClean(validation) && r.findings.isEmpty();
  if (!r.validated && r.problem.isEmpty())
    r.problem = !validation.ok ? QStringLiteral("the validation failed: %1").arg(validation.error)
                               : QStringLiteral("the validation found errors: %1")
                                     .arg(r.findings.join(QStringLiteral(" / ")));
  cleanUp();
  return r;
}

} // namespace health
