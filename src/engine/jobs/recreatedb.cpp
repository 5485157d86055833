// Re-creation of a database by a backup and a restore through the server
// (the second half of RestoreProcedure; see restoreprocedure.h).
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include "engine/fileops.h"
#include "engine/jobs/restorefiles.h"
#include "engine/jobs/restoreprocedure.h"
#include "engine/stalefiles.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"
#include "platform/linkchain.h"
#include "platform/tempfiles.h"

namespace {

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// The file name's extension (after the last dot of its last part) replaced
// by `ending`; appended when the name has none.
QString replaceExtension(const QString& path, const QString& ending) {
  const int nameStart = int(extractServerDir(path).size());
  const int dot = int(path.lastIndexOf('.'));
  return (dot > nameStart ? path.left(dot) : path) + ending;
}

// The name a re-creation's backup is known by: the old database's name with
// "_yyyyMMdd_HHmm.gbk" for its extension.
QString backupNameFor(const QString& oldServer, const QDateTime& now) {
  return replaceExtension(oldServer, now.toString(QStringLiteral("_yyyyMMdd_HHmm")) + QStringLiteral(".gbk"));
}

const QString kBackupFailed = QStringLiteral("Error bei Backup");

} // namespace

RestoreOutcome RestoreProcedure::runRecreate(const QString& databaseText) {
  fLastServerText.clear();
  const QString database = databaseText.trimmed();
  if (database.isEmpty() || !isValidPageSize(fPageSize)) {
    fPrompts.warning(text("MSG_INVALID_INPUT"));
    return RestoreOutcome::NotStarted;
  }
  // A database named by a symbolic link: the file it leads to is rebuilt
  // (and moved aside meanwhile); the link stays.
  QString why;
  const std::optional<QString> linked = linkChainEnd(QFileInfo(database).absoluteFilePath(), why);
  if (!linked) {
    fPrompts.warning(text("MSG_INVALID_INPUT") + QStringLiteral(" (") + why + QLatin1Char(')'));
    return RestoreOutcome::NotStarted;
  }
  const QString localDb = *linked;
  if (!QFileInfo(localDb).isFile()) {
    fPrompts.error(getMessageTextWith(QStringLiteral("MSG_UNKNOWN_FILE"), database));
    return RestoreOutcome::NotStarted;
  }
  const std::optional<QString> asked = serverPathFor(localDb, text("DB"));
  if (!asked || asked->trimmed().isEmpty()) return RestoreOutcome::NotStarted;
  const QString serverDb = asked->trimmed();

  step(QString());
  file(database);
  emit outputCleared();

  // What killed runs left beside the database.
  const QString localDir = extractServerDir(localDb);
  for (const stalefiles::FolderResult& r : stalefiles::removeStale({localDir}))
    qInfo().noquote() << r.folder << "->" << stalefiles::logText(r);

  // In use, or no free aside name: nothing has changed (renameAside said why).
  QString oldDb;
  if (!renameAside(localDb, oldDb, true, &fPrompts)) return RestoreOutcome::NotStarted;
  const QString oldServer = extractServerDir(serverDb) + extractServerName(oldDb);

  // The backup and the rebuilt database live under names of this run until
  // the rebuilt one takes the database's name: a file of the same name
  // (a backup of that minute made by hand, say) is neither written over
  // nor removed, and a killed run's files are known as such.
  const QString backupName = tempfiles::freeTemporaryNameIn(localDir, extractServerName(backupNameFor(oldServer, now())));
  const QString serverBackup = extractServerDir(serverDb) + backupName;
  const QString localBackup = localDir + backupName;
  const TempDatabase temp =
      newTempDatabase(RestoreWorkplace{localDir, extractServerDir(serverDb)}, extractServerName(localDb));

  step(text("MSG_BACKUP"));
  if (!runBackupService(oldServer, serverBackup)) {
    undoRecreateDB(localDb, oldDb, temp.local, localBackup);
    return RestoreOutcome::Failed;
  }

  step(text("MSG_RESTORE"));
  // The backup streams from this machine into the server's restore where
  // this machine sees it, so that a stop ends the server's restore too. A
  // refused attach or a service error is undone like a restore that ended
  // without its success line.
  QFile backupFile(localBackup);
  bool restored = false;
  if (backupFile.open(QIODevice::ReadOnly)) {
    const fb::InputSource input = [&backupFile](char* buffer, qint64 size) { return backupFile.read(buffer, size); };
    restored = runRestoreService(QString(), temp.server, &input) && backupFile.error() == QFileDevice::NoError;
    backupFile.close();
  } else {
    restored = runRestoreService(serverBackup, temp.server);
  }
  if (restored && !renameFileSafe(temp.local, localDb)) {
    fPrompts.error(getMessageTextWith(QStringLiteral("MSG_ERR_RENAME"), database) + QStringLiteral(" (") +
                   temp.local + QLatin1Char(')'));
    restored = false;
  }
  if (!restored) {
    undoRecreateDB(localDb, oldDb, temp.local, localBackup);
    return RestoreOutcome::Failed;
  }
  deleteFileChecked(localBackup, &fPrompts);
  step(text("MSG_DONE"));
  file(QString());

  if (!fPrompts.confirm(text("MSG_SAVE_OLD"))) {
    deleteFileChecked(oldDb, &fPrompts);
    return RestoreOutcome::Done;
  }
  const std::optional<QString> saveAs = fPrompts.pickSaveFile(replaceExtension(database, QStringLiteral("_bak.fdb")));
  if (!saveAs || saveAs->isEmpty()) return RestoreOutcome::Done; // the old file stays under its aside name
  const QString target = QFileInfo(*saveAs).absoluteFilePath();
  if (QFileInfo(target).isFile()) deleteFileChecked(target, &fPrompts);
  if (!renameFileSafe(oldDb, target))
    fPrompts.warning(getMessageTextWith(QStringLiteral("MSG_ERR_RENAME"), target) + QStringLiteral(" (") + oldDb + QLatin1Char(')'));
  return RestoreOutcome::Done;
}

bool RestoreProcedure::runBackupService(const QString& database, const QString& backup) {
  emit outputCleared();
  fb::ServiceClient service;
  const fb::ServiceResult r = service.backup(fLogin, database, backup, false, lineSink());
  if (r.ok && fb::backupSucceeded(r.lastLines)) return true;
  fLastServerText = r.ok ? r.lastLines.join('\n') : r.error;
  if (!r.ok) line(r.error);
  step(kBackupFailed);
  file(QString());
  return false;
}

void RestoreProcedure::undoRecreateDB(const QString& localDatabase, const QString& oldDatabase,
                                      const QString& localTemp, const QString& localBackup) {
  // Only the run's own files go; whatever else lies there stays.
  removeTempDatabase(localTemp);
  if (tempfiles::isOwnTemporary(extractServerName(localBackup)) && QFileInfo(localBackup).isFile())
    deleteFileChecked(localBackup, &fPrompts);
  if (!renameFileSafe(oldDatabase, localDatabase))
    fPrompts.error(getMessageTextWith(QStringLiteral("MSG_ERR_RENAME"), localDatabase) + QStringLiteral(" (") + oldDatabase + QLatin1Char(')'));
}
