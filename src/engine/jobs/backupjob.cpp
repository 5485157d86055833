#include "engine/jobs/backupjob.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cab/cabfile.h"
#include "cab/cabset.h"
#include "config/datamodule.h"
#include "config/inifile.h"
#include "engine/bkuphandler.h"
#include "engine/archivenames.h"
#include "engine/crashpoint.h"
#include "engine/health/archives.h"
#include "firebird/fbservices.h"
#include "engine/fileops.h"
#include "engine/jobs/backupparts.h"
#include "engine/jobs/offsitejob.h"
#include "engine/jobs/rotation.h"
#include "engine/jobs/streampack.h"
#include "engine/leftoverbackups.h"
#include "engine/stalefiles.h"
#include "lang/konstanten.h"
#include "platform/cancelflag.h"
#include "platform/mounts.h"
#include "platform/tempfiles.h"

namespace backupjob {

namespace {

// The engine's backup service: attached only while a backup is written.
fb::ServiceClient& backupService() {
  static fb::ServiceClient service;
  return service;
}

fb::Login currentLogin() {
  if (!dm_data) return {};
  return {dm_data->dbServer, dm_data->connectUsr, dm_data->connectPwd};
}

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// The job log's line when the program's stop ended the backup of a database.
const QString kCancelledByStop =
    QStringLiteral("ERR: backup cancelled: the program was told to stop (SIGTERM or SIGINT)");

bool stopRequested() { return programStop().isRequested(); }

// The program is stopping: what this run wrote beside the database (the
// backup file, complete or not) is removed, and one error line says why the
// backup ended. Always a log line: nobody is left to see a dialog.
void endCancelled(TfBkupHandler& e, const QString& backupFile) {
  if (!backupFile.isEmpty()) QFile::remove(backupFile);
  e.writeLog(e.fActDBName, kCancelledByStop);
}

// Deletes through the shared helper: a dialog when someone is at the
// screen, a log line otherwise (an unattended job never waits for a click).
bool deleteChecked(TfBkupHandler& e, const QString& path) {
  return deleteFileChecked(path, e.fShowWarnings ? e.prompts() : nullptr,
                           [&e](const QString& subject, const QString& line) { e.writeLog(subject, line); });
}

QString withSlash(const QString& dir) {
  return dir.isEmpty() || dir.endsWith('/') || dir.endsWith('\\') ? dir : dir + '/';
}

// The name with its extension (after the last dot) replaced, or appended.
QString withExtension(const QString& name, const QString& ext) {
  const int dot = name.lastIndexOf('.');
  return (dot > 0 ? name.left(dot) : name) + ext;
}

// //server/share/rest -> the mount point of that share here + /rest.
QString mountedPathOf(const QString& universal) {
  if (!universal.startsWith(QLatin1String("//"))) return universal;
  const int shareEnd = universal.indexOf('/', universal.indexOf('/', 2) + 1);
  const QString share = shareEnd < 0 ? universal : universal.left(shareEnd);
  const QString rest = shareEnd < 0 ? QString() : universal.mid(shareEnd);
  for (const MountEntry& m : readMountTable()) {
    if (!isSmbFsType(m.fsType) || m.source.compare(share, Qt::CaseInsensitive) != 0) continue;
    if (m.root != QLatin1String("/")) continue;  // a sub-folder of the share is mounted: no match
    return (m.mountPoint == QLatin1String("/") ? QString() : m.mountPoint) + rest;
  }
  return universal;
}

// Files the archive (or unpacked backup) root + name into short; it leaves
// the database's folder once it is there. False when it could not be filed
// (reported; it stays in the database's folder).
bool fileArchive(TfBkupHandler& e, BackupRotation& rotation, const QString& root, const QString& name) {
  rotation.checkBackupFolders(root);
  const QString stem = name.mid(10);
  if (!rotation.rotateBackup(name, stem, root)) {
    // Gone before it could be filed: nothing reported that yet.
    if (!QFileInfo::exists(root + name))
      e.reportError(text("MSG_ERROR_2") + QStringLiteral(" (") + root + name + QLatin1Char(')'), true);
    return false;
  }
  backupparts::deleteArchive(root, name, [&e](const QString& path) { return deleteChecked(e, path); });
  return true;
}

// The newest whole archive of the database filed in short, middle or long
// ("short/2024030902_MAIN.cab"); empty when there is none.
QString newestFiledArchive(const QString& serverPath, const QString& root) {
  QList<health::ArchiveFile> filed;
  for (const QString& folder : health::kBackupFolders)
    filed << health::archivesIn(root + folder, health::archiveStem(serverPath, configuredDatabases()), folder);
  std::sort(filed.begin(), filed.end(),
            [](const health::ArchiveFile& a, const health::ArchiveFile& b) { return a.stamp > b.stamp; });
  for (const health::ArchiveFile& a : filed) {
    const bool whole = !a.name.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive) ||
                       (cab::readCabinetHeader(a.path) && cab::cabinetSetFrom(a.path).complete);
    if (whole) return a.folder + QLatin1Char('/') + a.name;
  }
  return {};
}

// A backup file that could not be packed for lack of room fails its hour:
// it is neither filed nor logged as a success. Beside the database it would
// keep that disk full (the server could no longer grow the database), so it
// goes when the database has a good archive filed; as its only backup it
// stays, and the next run packs and files it once there is room. One error
// line says why and what became of the file.
void reportNoRoomToPack(TfBkupHandler& e, const QString& serverPath, const QString& root, const QString& name,
                        const QString& reason, const QString& note = QString()) {
  QString fate;
  if (const QString newest = newestFiledArchive(serverPath, root); newest.isEmpty())
    fate = QStringLiteral("%1 kept beside the database: it is the only backup of it, packed by a later run "
                          "once there is room")
               .arg(name);
  else if (deleteChecked(e, root + name))
    fate = QStringLiteral("%1 removed, the newest archive is %2").arg(name, newest);
  else
    fate = QStringLiteral("%1 could not be removed").arg(name);
  e.reportError(text("MSG_ERROR_1") + QStringLiteral(" (") + reason + QStringLiteral("; ") + fate + note +
                    QLatin1Char(')'),
                true);
}

bool isNoRoom(int err) { return err == ENOSPC || err == EDQUOT; }

// A backup that failed its test restore must never be taken for a good one:
// it is renamed to "<name>.rejected", a name that neither the leftovers of
// killed runs nor stale temporary files ever match, so no later run packs
// or files it, and it stays beside the database for the administrator to
// inspect. Answers what became of it, for the error's reason.
// Only the newest rejected backup of a database is kept: a database whose
// test restore fails every hour would otherwise fill its disk with them.
QString setAsideRejected(const QString& root, const QString& name) {
  if (!QFileInfo(root + name).isFile()) return QString();  // not where this machine looks
  const QString kept = name + QStringLiteral(".rejected");
  if (::rename(QFile::encodeName(root + name).constData(), QFile::encodeName(root + kept).constData()) == 0) {
    // yyyyMMddhh_ then the database's backup name.
    const QString pattern = QStringLiteral("??????????_") + name.mid(11) + QStringLiteral(".rejected");
    QStringList removed;
    for (const QString& older : QDir(root).entryList({pattern}, QDir::Files | QDir::CaseSensitive))
      if (older != kept && QFile::remove(root + older)) removed << older;
    return removed.isEmpty() ? QStringLiteral("kept as %1, never packed or filed").arg(kept)
                             : QStringLiteral("kept as %1, never packed or filed; the older %2 removed")
                                   .arg(kept, removed.join(QStringLiteral(", ")));
  }
  return QStringLiteral("%1 could not be renamed to %2: %3")
      .arg(name, kept, QString::fromLocal8Bit(std::strerror(errno)));
}

// Databases that go by their whole file names (another one of their folder
// differs only in the extension): said once in the job log for as long as
// the program runs, not every hour.
void announceRenamed(TfBkupHandler& e, const TDbList& databases) {
  static std::mutex lock;
  static QSet<QString> said;
  for (const archivenames::Renamed& r : archivenames::renamedIn(archivenames::serverPaths(databases))) {
    {
      const std::lock_guard<std::mutex> guard(lock);
      if (said.contains(r.database + r.note)) continue;
      said.insert(r.database + r.note);
    }
    e.writeLogUncollected(r.database, r.note);
  }
}

} // namespace

bool fileLeftovers(TfBkupHandler& e, BackupRotation& rotation, const QString& serverPath, const QString& root,
                   bool doRestore) {
  const QString current = backupFileName(e.now(), serverPath);
  const QString note = QStringLiteral(", left by a run that was interrupted");
  for (const leftoverbackups::Leftover& l :
       leftoverbackups::find(root, leftoverbackups::baseOf(current), current.left(10))) {
    if (stopRequested()) return false;
    QString name;
    if (!l.archive.isEmpty() && (l.backup.isEmpty() || !(l.archiveModified < l.backupModified))) {
      // Packed, not yet filed. Its first cabinet is written last, so a set
      // that lacks a further one lost it afterwards: left for a person to see.
      const cab::CabinetSet set = cab::cabinetSetFrom(root + l.archive);
      if (!set.complete) {
        e.writeLog(serverPath, QStringLiteral("ERR: %1%2, is not whole and stays where it is (%3)")
                                   .arg(l.archive, note, set.problem));
        continue;
      }
      if (!l.backup.isEmpty()) deleteChecked(e, root + l.backup);  // what was packed
      name = l.archive;
    } else if (!l.backup.isEmpty()) {
      // A backup the server completed (it gets its final name only then),
      // killed before it was packed: as good as this run's, so it is
      // finished as this run's would be.
      if (doRestore) {
        const bool restored = testRestore(e, extractServerDir(serverPath) + l.backup);
        if (stopRequested()) return false;
        if (!restored) {
          e.reportError(text("MSG_ERROR_5") + QStringLiteral(" (") + l.backup + note + QStringLiteral("; ") +
                            setAsideRejected(root, l.backup) + QLatin1Char(')'),
                        true);
          continue;
        }
      }
      name = l.backup;
      QString archive, noRoom;
      const bool packed = compressBackup(e, root, l.backup, archive, &noRoom);
      if (!packed && stopRequested()) return false;
      if (packed) {
        deleteChecked(e, root + l.backup);
        name = QFileInfo(archive).fileName();
      } else if (!noRoom.isEmpty()) {
        reportNoRoomToPack(e, serverPath, root, l.backup, noRoom, note);
        name.clear();
      }
    }
    if (!name.isEmpty() && fileArchive(e, rotation, root, name))
      e.writeLogUncollected(serverPath, QStringLiteral("filed %1%2").arg(name, note));
    // Further cabinets without their first one: a set whose packing was
    // killed before it was whole. While a first cabinet stays, they are its own.
    if (QFileInfo::exists(root + archiveNameFor(l.hour + current.mid(10)))) continue;
    QStringList removed;
    for (const QString& f : l.further)
      if (QFileInfo(root + f).isFile() && deleteChecked(e, root + f)) removed << f;
    if (!removed.isEmpty())
      e.writeLogUncollected(serverPath, QStringLiteral("removed %1 cabinet(s) of a set that was never whole: %2")
                                            .arg(removed.size())
                                            .arg(removed.join(QStringLiteral(", "))));
  }
  return true;
}

void removeStaleTemporaries(TfBkupHandler& e, const QStringList& roots) {
  QStringList folders;
  for (const QString& root : roots) {
    if (root.isEmpty()) continue;
    folders << root;
    for (const char* sub : {"short", "middle", "long"}) folders << root + QLatin1String(sub);
  }
  if (dm_data && !dm_data->dir_copies.isEmpty()) folders << dm_data->dir_copies;
  if (dm_data && dm_data->defaultIni) {
    const QString dataFolder = QFileInfo(dm_data->defaultIni->fileName()).absolutePath();
    folders << dataFolder << dataFolder + QStringLiteral("/tmp");  // tmp: encrypted off-site copies
  }
  // A note, not an error: the files were garbage of an earlier crash. Never
  // collected for the error mail (a file name may well contain "ERR").
  for (const stalefiles::FolderResult& r : stalefiles::removeStale(folders))
    e.writeLogUncollected(r.folder, stalefiles::logText(r));
}

bool backupServiceAttached() { return backupService().isAttached(); }

QStringList configuredDatabases() { return dm_data ? archivenames::serverPaths(dm_data->dbNames) : QStringList(); }

QString backupFileName(const QDateTime& now, const QString& serverPath) {
  return backupFileName(now, serverPath, configuredDatabases());
}

QString backupFileName(const QDateTime& now, const QString& serverPath, const QStringList& databases) {
  return now.toString(QStringLiteral("yyyyMMddhh_")) + archivenames::baseOf(serverPath, databases) +
         QStringLiteral(".gbk");
}

QString archiveNameFor(const QString& backupFile) { return withExtension(backupFile, QStringLiteral(".cab")); }

QString testDatabasePath(const QString& serverBackupPath) {
  return testDatabasePath(serverBackupPath, configuredDatabases());
}

QString testDatabasePath(const QString& serverBackupPath, const QStringList& databases) {
  QString dir;
  if (serverBackupPath.contains('/')) {
    dir = extractServerDir(serverBackupPath);
  } else {
    dir = getTempDir();
    if (!dir.endsWith('/') && !dir.endsWith('\\')) dir += '/';
  }
  // The scratch database is replaced by every test restore: never under the
  // name of a database that is backed up (test_restore.fdb may well be one),
  // compared without case as a Windows server would.
  const auto configured = [&](const QString& path) {
    return std::any_of(databases.begin(), databases.end(),
                       [&](const QString& db) { return db.compare(path, Qt::CaseInsensitive) == 0; });
  };
  QString path = dir + QStringLiteral("test_restore.fdb");
  for (int n = 2; configured(path); ++n) path = dir + QStringLiteral("test_restore~%1.fdb").arg(n);
  return path;
}

QString backupRoot(const TDbItem& item) {
  QString local = item.localPath();
  if (local.isEmpty()) local = item.text;
  local = mountedPathOf(local);
  QString dir = extractServerDir(local);
  if (!dir.isEmpty() && !dir.endsWith('/') && !dir.endsWith('\\')) dir += '/';
  return dir;
}

bool backupDatabase(TfBkupHandler& e, const QString& serverPath, const QString& localDir, QString& name,
                    bool ignoreLimbo, const std::function<void(const QString&, const QString&)>& starting) {
  name = backupFileName(e.now(), serverPath);
  // The server writes under a temporary name of this process, renamed when
  // the backup is whole: a kill or a failure never leaves a partial backup
  // under the final name, the leftover of a killed run is known as such,
  // and a server still writing for a run that was killed never shares a
  // file with the next run's backup.
  const QString tmpName = tempfiles::temporaryNameFor(name);
  const QString local = withSlash(localDir);
  const auto dropTemporary = [&] { QFile::remove(local + tmpName); };
  const QString target = extractServerDir(serverPath) + tmpName;
  if (starting) starting(name, tmpName);
  const fb::ServiceResult r = backupService().backup(currentLogin(), serverPath, target, ignoreLimbo,
                                                     [](const QString& line) {
    // While the server writes the file: the step a crash test can stop at.
    if (line.contains(QLatin1String("writing data for table"), Qt::CaseInsensitive))
      crashPoint(QStringLiteral("server-backup"));
  });
  if (r.cancelled || stopRequested()) {  // the caller ends the job
    dropTemporary();
    return false;
  }
  // Not a failed connection: the server reached the database but may not
  // write beside it. Said as such, with the folder and the remedy.
  if (fb::backupFileNotCreated(r)) {
    dropTemporary();
    const QString serverText = r.ok ? r.lastLine() : r.error;
    e.reportError(getMessageTextWith(QStringLiteral("MSG_ERROR_15"), local) + QStringLiteral(" (") +
                      serverText.simplified() + QLatin1Char(')'),
                  true);
    return false;
  }
  if (!r.ok) {
    dropTemporary();
    e.reportError(text("MSG_ERROR_3") + QStringLiteral(" (") + r.error + QLatin1Char(')'), true);
    return false;
  }
  if (!fb::backupSucceeded(r.lastLines)) {
    dropTemporary();
    e.reportError(text("MSG_ERROR_4"), true);
    return false;
  }
  // Not there when this machine's path names another folder than the
  // server's; the caller reports that the backup is not where it looks.
  if (!QFileInfo(local + tmpName).isFile()) return true;
  if (::rename(QFile::encodeName(local + tmpName).constData(), QFile::encodeName(local + name).constData()) != 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    dropTemporary();
    e.reportError(text("MSG_ERROR_3") + QStringLiteral(" (") + local + name + QStringLiteral(": ") + why +
                      QLatin1Char(')'),
                  true);
    return false;
  }
  return true;
}

bool restoreDatabase(const QString& targetPath, const QString& backupPath) {
  fb::ServiceClient restoreService;
  const fb::ServiceResult r = restoreService.restore(currentLogin(), backupPath, targetPath, 8192, true);
  if (!r.ok) qInfo().noquote() << "restore of" << backupPath << "failed:" << r.error;
  return r.ok && fb::restoreSucceeded(r.lastLines);
}

bool testRestore(TfBkupHandler& e, const QString& serverBackupPath) {
  e.reportState(ActiveState::TestRestore);
  struct BackToBackup {
    TfBkupHandler& e;
    ~BackToBackup() { e.reportState(ActiveState::Backup); }
  } back{e};
  QString target;
  try {
    target = testDatabasePath(serverBackupPath);
  } catch (const FileOpsError& err) {
    qInfo().noquote() << "test restore: no temporary folder:" << err.what();
    return false;
  }
  if (QFileInfo(target).isFile()) QFile::remove(target);  // the test is made on this machine
  return restoreDatabase(target, serverBackupPath);
}

bool compressBackup(TfBkupHandler& e, const QString& root, const QString& name, QString& archive,
                    QString* noRoom) {
  const QString src = root + name;
  if (!QFileInfo(src).isFile()) return false;
  TCABFile cab;
  cab.setCompressionType(typMSZIP);
  cab.setLZXMemory(lzxLowest);
  cab.CABFileContents()->Clear();
  TCABFileEntry* entry = cab.CABFileContents()->Add();
  entry->Name = src;
  entry->RelPath.clear();
  archive = root + archiveNameFor(name);
  cab.setCABFile(archive);
  // The program's stop ends the packing between two blocks; the writer then
  // removes its temporary file.
  cab.OnCompressProgress = [](TCABFile*, qint64, qint64) {
    if (stopRequested()) throw ECABFileError(ECABFileError::UserAbort);
    crashPoint(QStringLiteral("packing"));
  };
  try {
    // Too large for one cabinet folder: packed in parts, as a cabinet set.
    if (QFileInfo(src).size() > backupparts::splitThreshold()) {
      backupparts::packSet(root, name, archiveNameFor(name), [&cab](qint64, qint64) {
        cab.OnCompressProgress(&cab, 0, 0);
      });
      return true;
    }
    if (!cab.Compress()) {
      e.reportError(text("MSG_ERROR_1"), true);
      return false;
    }
  } catch (const ECABFileError& err) {
    if (err.code() == ECABFileError::UserAbort) return false;  // the caller ends the job
    if (noRoom && isNoRoom(err.systemError())) {
      *noRoom = err.message();
      return false;
    }
    // Packing failed (disk full, unreadable backup): the backup file is filed
    // as it is, and the reason is reported rather than swallowed. The writer
    // has removed what it wrote; a file already at the archive's name (the
    // archive of an earlier backup in the same hour) is not this run's.
    e.reportError(text("MSG_ERROR_1") + QStringLiteral(" (") + err.message() + QLatin1Char(')'), true);
    return false;
  }
  return true;
}

void doBackup(TfBkupHandler& e, bool doRestore, bool ignoreLimboTransactions) {
  if (backupServiceAttached()) return;
  const TDbList databases = dm_data ? dm_data->dbNames : TDbList();

  QStringList roots;
  for (const TDbItem& item : databases) roots << backupRoot(item);
  removeStaleTemporaries(e, roots);
  announceRenamed(e, databases);
  BackupRotation rotation(dm_data ? dm_data->backupTimes : QStringList(),
                          dm_data ? dm_data->storageDays : 0, roots);
  rotation.setErrorReport([&e](const QString& msg) { e.reportError(msg, true); });
  rotation.setDeleteFile([&e](const QString& path) { return deleteChecked(e, path); });
  rotation.setToday([&e] { return e.now().date(); });

  // Nothing to back up is an error, not a quiet success: at every due hour,
  // and in the reply of a remote BACKUP.
  if (databases.isEmpty()) {
    e.fActDBName.clear();
    e.reportError(QStringLiteral("ERR: no database to back up; the configuration lists none that can be used "
                                 "(sections [Databases] and [Databases_UNC])"),
                  true);
    return;
  }

  // The off-site copy of each database's archives, right after they are filed.
  std::unique_ptr<offsitejob::OffsiteRun> offsite;
  if (dm_data && dm_data->offsite.enabled && dm_data->defaultIni)
    offsite = std::make_unique<offsitejob::OffsiteRun>(
        dm_data->offsite, QFileInfo(dm_data->defaultIni->fileName()).absolutePath(),
        archivenames::serverPaths(databases), [&e](const QString& error) { e.reportError(error, true); },
        [&e](const QString& note) { e.writeLogUncollected(e.fActDBName, note); }, [&e] { return e.now(); });

  for (const TDbItem& item : databases) {
    const QString serverPath = item.text;
    e.reportState(ActiveState::Backup);
    e.fActDBName = serverPath;
    const QString root = backupRoot(item);
    // The program's stop ends the job at the next safe point: between two
    // databases, while the server's output is awaited, between two blocks
    // of the packing.
    if (stopRequested()) return endCancelled(e, QString());
    if (!fileLeftovers(e, rotation, serverPath, root, doRestore)) return endCancelled(e, QString());

    // The packing reads the backup file as the server writes it. Its
    // archive is put in place only once the backup is judged good (and the
    // test restore passed); on every way out before, nothing of it stays.
    StreamPack streamed;
    QString archive;
    const auto startPacking = [&](const QString& file, const QString& written) {
      archive = root + archiveNameFor(file);
      streamed.splitInto(backupparts::partLength());
      streamed.start({root + written}, archive, backupparts::splitThreshold(), {root + file});
    };
    QString name;
    const bool backedUp = backupDatabase(e, serverPath, root, name, ignoreLimboTransactions, startPacking);
    if (stopRequested()) return endCancelled(e, root + name);
    if (!backedUp) continue;
    crashPoint(QStringLiteral("backup-written"));

    if (doRestore) {
      // The sweep runs unattended and is not waited for; the backup keeps
      // its own error mode for what follows.
      const bool showWarnings = e.fShowWarnings;
      e.doSweepDB(false, serverPath);
      e.fShowWarnings = showWarnings;
      const bool restored = testRestore(e, extractServerDir(serverPath) + name);
      if (stopRequested()) return endCancelled(e, root + name);
      if (!restored) {
        streamed.finish(false);
        QString error = text("MSG_ERROR_5");
        if (const QString kept = setAsideRejected(root, name); !kept.isEmpty())
          error += QStringLiteral(" (") + kept + QLatin1Char(')');
        e.reportError(error, true);
        continue;
      }
    }

    e.reportState(ActiveState::Compression);
    if (!QFileInfo(root + name).isFile()) {
      // The server wrote the file by its path, but it is not where this
      // machine's path of the database says: the two paths do not name the
      // same folder. Nothing can be packed or filed.
      e.reportError(text("MSG_ERROR_1") + QStringLiteral(" (") + root + name + QLatin1Char(')'), true);
      continue;
    }
    bool packed = streamed.finish(true);
    QString noRoom;
    if (!packed && !stopRequested()) {
      // Not packed as it grew (no such packing started, or it failed): the
      // finished file is packed the usual way, which reports its own errors.
      if (!streamed.error().isEmpty())
        qInfo().noquote() << "packing while the server wrote failed:" << streamed.error();
      packed = compressBackup(e, root, name, archive, &noRoom);
    }
    // A pack that completed before the stop is filed as usual (quickly);
    // the stop then ends the job before the next database.
    if (!packed && stopRequested()) return endCancelled(e, root + name);
    if (!packed && !noRoom.isEmpty()) {
      reportNoRoomToPack(e, serverPath, root, name, noRoom);
      continue;
    }
    if (packed) {
      crashPoint(QStringLiteral("packed"));
      deleteChecked(e, root + name);
      name = QFileInfo(archive).fileName();
    }

    // Not filed: the hour failed (reported), its archive stays beside the
    // database for the next run to file.
    if (!fileArchive(e, rotation, root, name)) continue;
    e.writeLog(serverPath, name);
    rotation.purgeExpired();
    if (offsite && !stopRequested()) offsite->database(serverPath, root);
  }
}

} // namespace backupjob
