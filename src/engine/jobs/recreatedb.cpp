// Re-creation of a database by a backup and a restore through the server
// (the second half of RestoreProcedure; see restoreprocedure.h).
#include <QFile>
#include <QFileInfo>

#include "engine/fileops.h"
#include "engine/jobs/restorefiles.h"
#include "engine/jobs/restoreprocedure.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"

namespace {

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// The file name's extension (after the last dot of its last part) replaced
// by `ending`; appended when the name has none.
QString replaceExtension(const QString& path, const QString& ending) {
  const int nameStart = int(extractServerDir(path).size());
  const int dot = int(path.lastIndexOf('.'));
  return (dot > nameStart ? path.left(dot) : path) + ending;
}

const QString kBackupFailed = QStringLiteral("Error bei Backup");

} // namespace

RestoreOutcome RestoreProcedure::doRecreateDB(const QString& databaseText) {
  fLastServerText.clear();
  const QString database = databaseText.trimmed();
  if (database.isEmpty() || !isValidPageSize(fPageSize)) {
    fPrompts.warning(text("MSG_INVALID_INPUT"));
    return RestoreOutcome::NotStarted;
  }
  const QString localDb = QFileInfo(database).absoluteFilePath();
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

  // In use, or no free aside name: nothing has changed (renameAside said why).
  QString oldDb;
  if (!renameAside(localDb, oldDb, true, &fPrompts)) return RestoreOutcome::NotStarted;
  const QString oldServer = extractServerDir(serverDb) + extractServerName(oldDb);

  step(text("MSG_BACKUP"));
  QString serverBackup;
  if (!runBackupService(oldServer, serverBackup)) {
    undoRecreateDB(localDb, oldDb, serverBackup.isEmpty() ? QString() : extractServerDir(localDb) + extractServerName(serverBackup));
    return RestoreOutcome::Failed;
  }
  const QString localBackup = extractServerDir(localDb) + extractServerName(serverBackup);

  step(text("MSG_RESTORE"));
  // The backup streams from this machine into the server's restore where
  // this machine sees it, so that a stop ends the server's restore too (one
  // reading the file itself would go on filling the database's name after
  // the undo). A refused attach or a service error is undone like a
  // restore that ended without its success line.
  QFile backupFile(localBackup);
  bool restored = false;
  if (backupFile.open(QIODevice::ReadOnly)) {
    const fb::InputSource input = [&backupFile](char* buffer, qint64 size) { return backupFile.read(buffer, size); };
    restored = runRestoreService(QString(), serverDb, &input) && backupFile.error() == QFileDevice::NoError;
    backupFile.close();
  } else {
    restored = runRestoreService(serverBackup, serverDb);
  }
  if (!restored) {
    if (!waitUntilReleased(localDb)) {
      // The server still restores into the database's name: undoing now
      // would fail half-way. The old database and the backup stay where
      // they are, and the message says where.
      fPrompts.error(getMessageTextWith(QStringLiteral("MSG_NO_REPLACE"), database) + QStringLiteral(" (") +
                     oldDb + QStringLiteral(", ") + localBackup + QLatin1Char(')'));
      return RestoreOutcome::Failed;
    }
    undoRecreateDB(localDb, oldDb, localBackup);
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

bool RestoreProcedure::runBackupService(const QString& database, QString& backup) {
  backup = replaceExtension(database, now().toString(QStringLiteral("_yyyyMMdd_HHmm")) + QStringLiteral(".gbk"));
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
                                      const QString& localBackup) {
  if (!localBackup.isEmpty() && QFileInfo(localBackup).isFile()) deleteFileChecked(localBackup, &fPrompts);
  if (QFileInfo(localDatabase).isFile()) deleteFileChecked(localDatabase, &fPrompts);
  if (!renameFileSafe(oldDatabase, localDatabase))
    fPrompts.error(getMessageTextWith(QStringLiteral("MSG_ERR_RENAME"), localDatabase) + QStringLiteral(" (") + oldDatabase + QLatin1Char(')'));
}
