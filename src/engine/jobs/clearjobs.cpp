#include "engine/jobs/clearjobs.h"

#include <QFileInfo>
#include <QtDebug>

#include "engine/jobs/backupjob.h"
#include "engine/bkuphandler.h"
#include "engine/archivenames.h"
#include "engine/fileops.h"
#include "engine/health/archives.h"
#include "engine/jobs/rotation.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"
#include "platform/tempfiles.h"

namespace clearjobs {

namespace {

const char* const kFolders[] = {"short/", "middle/", "long/"};

// Reports idle however the job ends, also when it throws.
struct IdleAtEnd {
  TfBkupHandler& e;
  ~IdleAtEnd() { e.reportState(ActiveState::Idle); }
};

bool isFile(const QString& path) { return QFileInfo(path).isFile(); }

// Deletes through the shared helper: a dialog when someone is at the screen,
// a log line otherwise.
bool deleteChecked(TfBkupHandler& e, const QString& path) {
  return deleteFileChecked(path, e.fShowWarnings ? e.prompts() : nullptr,
                           [&e](const QString& subject, const QString& line) { e.writeLog(subject, line); });
}

// Every file the clearing deletes is named in the job log, under its folder
// (never under a database: the health check reads a database's lines).
BackupRotation rotationFor(TfBkupHandler& e, const QString& why) {
  BackupRotation rotation(dm_data ? dm_data->backupTimes : QStringList(),
                          dm_data ? dm_data->storageDays : 0, {});
  rotation.setErrorReport([&e](const QString& msg) { e.reportError(msg, true); });
  rotation.setDeleteFile([&e, why](const QString& path) {
    if (!deleteChecked(e, path)) return false;
    const QFileInfo fi(path);
    e.writeLogUncollected(fi.path() + u'/', QStringLiteral("deleted %1 (%2)").arg(fi.fileName(), why));
    return true;
  });
  rotation.setToday([&e] { return e.now().date(); });
  return rotation;
}

QString renameText(const QString& fileName) { return getMessageTextWith(QStringLiteral("MSG_ERR_RENAME"), fileName); }

} // namespace

std::optional<DbFiles> findConfiguredDatabase(const TDbList& databases, const QString& dbFile) {
  if (dbFile.isEmpty()) return std::nullopt;
  std::optional<DbFiles> caseBlind;
  for (const TDbItem& item : databases) {
    const QString written = item.localPath().isEmpty() ? item.text : item.localPath();
    const QString root = backupjob::backupRoot(item);
    DbFiles db{root + extractServerName(written), item.text, root};
    for (const QString& candidate : {written, db.localPath}) {
      if (candidate == dbFile) return db;
      if (!caseBlind && candidate.compare(dbFile, Qt::CaseInsensitive) == 0) caseBlind = db;
    }
  }
  return caseBlind;
}

void clearBackups(TfBkupHandler& e) { clearBackups(e, {}); }

void clearBackups(TfBkupHandler& e, const BackupRotation::FileTime& creationTime) {
  const std::optional<DateRange> range = e.prompts()->pickDateRange();
  if (!range) return;
  // Two empty dates would mean "everything" to purgeFolder; a range without
  // both ends is no range, so nothing is deleted.
  if (!range->from.isValid() || !range->to.isValid()) return;

  e.fShowWarnings = true;
  e.reportState(ActiveState::ClearingBackups);
  IdleAtEnd idle{e};

  BackupRotation rotation =
      rotationFor(e, QStringLiteral("clearing from %1 to %2")
                         .arg(range->from.toString(Qt::ISODate), range->to.toString(Qt::ISODate)));
  if (creationTime) rotation.setCreationTime(creationTime);
  const TDbList databases = dm_data ? dm_data->dbNames : TDbList();
  for (const TDbItem& item : databases) {
    const QString root = backupjob::backupRoot(item);
    if (root.isEmpty()) continue; // no folder: purging "short/" would mean the working folder
    for (const char* folder : kFolders)
      rotation.purgeFolder(root + QLatin1String(folder), false, range->from, range->to);
  }
}

int clearAllBackups(TfBkupHandler& e, const QString& dbFile) {
  e.fShowWarnings = false;
  const std::optional<DbFiles> db =
      findConfiguredDatabase(dm_data ? dm_data->dbNames : TDbList(), dbFile);
  if (!db || !isFile(db->localPath)) return kUnknown;

  e.reportState(ActiveState::ClearingBackups);
  IdleAtEnd idle{e};

  const int r = recreateDatabase(e, *db);
  if (r < 0) return r;

  // The archive folders are shared by every database of that folder: only
  // this database's archives go.
  BackupRotation rotation = rotationFor(e, QStringLiteral("CLEAR_BACKUPS of %1").arg(db->serverPath));
  const QString stem =
      health::archiveStem(db->serverPath, archivenames::serverPaths(dm_data ? dm_data->dbNames : TDbList()));
  for (const char* folder : kFolders) rotation.purgeDatabase(db->root + QLatin1String(folder), stem);
  return kDone;
}

int recreateDatabase(TfBkupHandler& e, const DbFiles& db) {
  QString oldLocal;
  if (!renameAside(db.localPath, oldLocal, false)) return kRenameFailed;
  // The server names the moved file with the same suffix.
  const QString oldServer = db.serverPath + oldLocal.mid(db.localPath.size());

  const QString localDir = extractServerDir(db.localPath);
  // A temporary name of this process: what a killed re-creation leaves is
  // removed by the next backup.
  const QString tmpLocal = localDir + tempfiles::temporaryNameFor(extractServerName(db.localPath));
  const QString tmpServer = extractServerDir(db.serverPath) + extractServerName(tmpLocal);

  QString name;
  bool ok = backupjob::backupDatabase(e, oldServer, extractServerDir(oldLocal), name, false);
  const QString backupLocal = name.isEmpty() ? QString() : extractServerDir(oldLocal) + name;
  if (ok) ok = backupjob::restoreDatabase(tmpServer, extractServerDir(oldServer) + name);
  if (ok) ok = renameFileSafe(tmpLocal, db.localPath);
  if (ok) {
    deleteChecked(e, backupLocal);
    deleteChecked(e, oldLocal);
    return kDone;
  }

  qInfo().noquote() << "re-creation of" << db.localPath << "failed; putting" << oldLocal << "back";
  // A partly restored database is of no use to anyone; left behind, each
  // failed attempt would add another one.
  if (isFile(tmpLocal)) deleteChecked(e, tmpLocal);
  if (!backupLocal.isEmpty() && isFile(backupLocal)) deleteChecked(e, backupLocal);
  if (isFile(db.localPath)) deleteChecked(e, db.localPath);
  if (!renameFileSafe(oldLocal, db.localPath)) {
    // The data is safe under the other name, but the database is gone from
    // where clients look for it: that must not pass unnoticed.
    e.reportError(QStringLiteral("ERR: ") + renameText(db.localPath) + QStringLiteral(" (") + oldLocal +
                      QLatin1Char(')'),
                  true);
  }
  return kRecreateFailed;
}

} // namespace clearjobs
