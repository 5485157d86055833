#include "engine/jobs/copyjob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "config/datamodule.h"
#include "engine/archivenames.h"
#include "engine/health/archives.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/backupparts.h"
#include "engine/bkuphandler.h"
#include "engine/crashpoint.h"
#include "engine/safecopy.h"
#include "engine/stalefiles.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"
#include "platform/cancelflag.h"

namespace copyjob {

namespace {

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

QString withSlash(const QString& folder) { return folder.endsWith('/') ? folder : folder + '/'; }

const QString kCancelledByStop =
    QStringLiteral("ERR: copy cancelled: the program was told to stop (SIGTERM or SIGINT)");

// The modification time of the source goes with the copy, as a copy made by
// hand would keep it: the newest archive at the target is then the newest
// backup, not the latest copy.
void keepModificationTime(const QString& src, const QString& dst) {
  struct stat st {};
  if (::stat(QFile::encodeName(src).constData(), &st) != 0) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::utimensat(AT_FDCWD, QFile::encodeName(dst).constData(), times, 0);
}

} // namespace

quint64 freeSpace(const QString& path) {
  if (path.isEmpty()) return 0;
  QString probe = QFileInfo(path).absoluteFilePath();
  // Walk up to the nearest folder that exists: a target that the job is
  // about to create lands in that folder's file system.
  while (!QFileInfo(probe).isDir()) {
    const QString up = QFileInfo(probe).path();
    if (up == probe) return 0;
    probe = up;
  }
  struct statvfs vfs {};
  if (::statvfs(QFile::encodeName(probe).constData(), &vfs) != 0) return 0;
  return quint64(vfs.f_bavail) * quint64(vfs.f_frsize);
}

QString newestArchive(const QString& folder, const QString& stem) {
  const QDir dir(folder);
  // Unsorted: the directory's own listing order decides between equal times.
  const QFileInfoList files =
      dir.entryInfoList({QStringLiteral("*.cab")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
  QString newest;
  QDateTime newestTime;
  for (const QFileInfo& fi : files) {
    if (!stem.isEmpty() && !health::archiveStamp(fi.fileName(), stem, true).isValid()) continue;
    // A further cabinet of a set is copied with its first one.
    if (backupparts::isFollowingCabinet(fi.absoluteFilePath())) continue;
    const QDateTime t = fi.lastModified();
    if (newest.isEmpty() || t > newestTime) {
      newest = fi.absoluteFilePath();
      newestTime = t;
    }
  }
  return newest;
}

QString copyInto(const QString& src, const QString& targetDir) {
  const QString dst = withSlash(targetDir) + QFileInfo(src).fileName();
  // The program's stop ends the copy between two chunks; the target's
  // earlier copy stays as it was. After the first chunk: the step a crash
  // test can stop at, with the temporary file partly written.
  const CopyResult r = copyThroughTemporary(src, dst, [](qint64 written) {
    if (programStop().isRequested()) return false;
    if (written > 0) crashPoint(QStringLiteral("external-copy"));
    return true;
  });
  if (r.stopped) return kCancelledByStop;
  if (!r.ok) return r.error;
  keepModificationTime(src, dst);
  return {};
}

void doCopy(TfBkupHandler& e, bool manual) { doCopy(e, manual, freeSpace); }

void doCopy(TfBkupHandler& e, bool manual, const FreeSpace& freeSpaceOf) {
  e.fShowWarnings = manual;
  QString target = dm_data ? dm_data->dir_copies : QString();
  if (target.isEmpty()) {
    if (!manual) {
      e.reportError(text("MSG_ERROR_6"), false);
      return;
    }
    // The chosen folder serves this run only; the configuration stays.
    const std::optional<QString> picked = e.prompts()->pickFolder();
    if (!picked || picked->isEmpty()) return;
    target = *picked;
  }

  e.reportState(ActiveState::ExternalCopy);
  struct IdleAtEnd {
    TfBkupHandler& e;
    ~IdleAtEnd() { e.reportState(ActiveState::Idle); }
  } idle{e};

  // What a killed copy left at the target under its temporary name.
  for (const stalefiles::FolderResult& r : stalefiles::removeStale({target}))
    e.writeLogUncollected(r.folder, stalefiles::logText(r));

  const TDbList databases = dm_data ? dm_data->dbNames : TDbList();
  const QStringList serverPaths = archivenames::serverPaths(databases);
  for (const TDbItem& item : databases) {
    e.fActDBName = item.text;
    // Always a log line: nobody may be left to see a dialog.
    if (programStop().isRequested()) return e.writeLog(e.fActDBName, kCancelledByStop);
    const QString root = backupjob::backupRoot(item);
    const QString src = root + QStringLiteral("short/");
    if (root.isEmpty() || !QFileInfo(src).isDir()) continue;

    const quint64 free = freeSpaceOf ? freeSpaceOf(target) : 0;

    if (!QFileInfo(target).isDir() && !QDir().mkpath(target)) {
      const QString msg = getMessageTextWith(QStringLiteral("MSG_ERROR_8"), target);
      e.reportError(msg, false);
      return;
    }

    // Its own newest archive: the databases of one folder share short.
    const QString newest = newestArchive(src, health::archiveStem(item.text, serverPaths));
    if (newest.isEmpty() || !QFileInfo(newest).isFile()) continue;

    // Both sides in 64 bits: archives beyond 4 GB are compared whole.
    const QString newestDir = withSlash(QFileInfo(newest).path());
    const QString newestName = QFileInfo(newest).fileName();
    const quint64 size = quint64(backupparts::archiveSize(newestDir, newestName));
    if (free > 0 && size > free) {
      e.reportError(text("MSG_ERROR_9"), false);
      continue;
    }

    // Every cabinet of the archive, or none: a failure removes the copies
    // of this run's further cabinets again.
    QString failure;
    backupparts::copyArchive(newestDir, newestName, withSlash(target),
                             [&failure, &target](const QString& from, const QString&) {
                               failure = copyInto(from, target);
                               return failure.isEmpty();
                             },
                             &failure);
    if (programStop().isRequested() && !failure.isEmpty()) return e.writeLog(e.fActDBName, kCancelledByStop);
    if (failure.isEmpty()) e.writeLog(newest, target);
    else e.reportError(text("MSG_ERROR_10") + QStringLiteral(" (") + failure + QLatin1Char(')'), false);
  }
}

} // namespace copyjob
