#include "engine/jobs/restoreprocedure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>

#include "cab/cabfile.h"
#include "cab/cabstream.h"
#include "engine/jobs/backupparts.h"
#include "config/datamodule.h"
#include "config/functions.h"
#include "engine/fileops.h"
#include "engine/joblog.h"
#include "engine/jobs/restorefiles.h"
#include "engine/stalefiles.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"
#include "platform/linkchain.h"
#include "platform/cancelflag.h"

namespace {

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// "text (reason)"
QString because(const QString& t, const QString& reason) {
  return reason.isEmpty() ? t : t + QStringLiteral(" (") + reason + QLatin1Char(')');
}

bool isCabinet(const QString& path) { return path.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive); }


// A folder as extractServerDir gives it, never empty: "./" for a bare name.
QString localDirOf(const QString& path) {
  const QString dir = QFileInfo(path).absolutePath();
  return dir.endsWith('/') ? dir : dir + '/';
}

} // namespace

bool isValidPageSize(int pageSize) {
  return std::find(std::begin(kPageSizes), std::end(kPageSizes), pageSize) != std::end(kPageSizes);
}

RestoreProcedure::RestoreProcedure(const fb::Login& login, UserPrompts& prompts, QObject* parent)
    : QObject(parent), fLogin(login), fShown(prompts), fPrompts(fShown) {
  fServerNameOf = [](const QString& path) { return dm_data ? dm_data->convertToUNC(path) : path; };
}

fb::LineSink RestoreProcedure::lineSink() {
  return [this](const QString& l) { line(l); };
}

std::optional<QString> RestoreProcedure::serverPathFor(const QString& typed, const QString& caption) {
  if (!fGivenServerPath.isEmpty()) return fGivenServerPath;
  const QString universal = fServerNameOf ? fServerNameOf(typed) : typed;
  const bool differs = universal.compare(typed, Qt::CaseInsensitive) != 0;
  if (!differs && isLocalDrive(typed)) return typed;
  return fPrompts.askText(caption, text("ABSOLUTE_PATH"), universal);
}

// ------------------------------------------------------------------ restore

RestoreOutcome RestoreProcedure::restoreFromBackup(const QString& backup, const QString& database) {
  const QString from = fShownBackup.isEmpty() ? backup.trimmed() : fShownBackup;
  return logged(database.trimmed(), getMessageTextWith(QStringLiteral("MSG_LOG_RESTORE_START"), from),
                getMessageTextWith(QStringLiteral("MSG_LOG_RESTORE_DONE"), from),
                getMessageTextWith(QStringLiteral("MSG_LOG_RESTORE_FAILED"), from),
                [&] { return runRestore(backup, database); });
}

RestoreOutcome RestoreProcedure::doRecreateDB(const QString& database) {
  return logged(database.trimmed(), text("MSG_LOG_RECREATE_START"), text("MSG_LOG_RECREATE_DONE"),
                text("MSG_LOG_RECREATE_FAILED"), [&] { return runRecreate(database); });
}

RestoreOutcome RestoreProcedure::logged(const QString& subject, const QString& started, const QString& done,
                                        const QString& failed, const std::function<RestoreOutcome()>& run) {
  logLine(subject, started);
  fShown.clear();
  const RestoreOutcome outcome = run();
  QStringList reasons;
  if (!fShown.last().isEmpty()) reasons << fShown.last().simplified();
  if (!fLastServerText.isEmpty()) reasons << fLastServerText.simplified();
  const QString reason = reasons.join(QStringLiteral("; "));
  switch (outcome) {
  case RestoreOutcome::Done: logLine(subject, done); break;
  case RestoreOutcome::Failed: logLine(subject, because(failed, reason)); break;
  case RestoreOutcome::NotStarted: logLine(subject, because(text("MSG_LOG_NOT_STARTED"), reason)); break;
  }
  return outcome;
}

void RestoreProcedure::logLine(const QString& subject, const QString& text) {
  if (!fLog) return;
  // Not collected: a remote backup's reply is not about a restore. A log
  // that cannot be written does not stop the run; the person is told.
  try {
    fLog->writeLog(subject, text, false);
  } catch (const LogWriteError& e) {
    fPrompts.warning(e.text());
  }
}

RestoreOutcome RestoreProcedure::runRestore(const QString& backupText, const QString& databaseText) {
  fLastServerText.clear();
  const QString backup = backupText.trimmed();
  const QString database = databaseText.trimmed();
  if (backup.isEmpty() || database.isEmpty() || !isValidPageSize(fPageSize)) {
    fPrompts.warning(text("MSG_INVALID_INPUT"));
    return RestoreOutcome::NotStarted;
  }
  const QString localBackup = QFileInfo(backup).absoluteFilePath();
  // A database named by a symbolic link is restored into the file the link
  // leads to; the link stays. (Renaming the new file over the link would
  // replace the link and leave the database it names as it was.)
  QString why;
  const std::optional<QString> linked = linkChainEnd(QFileInfo(database).absoluteFilePath(), why);
  if (!linked) {
    fPrompts.warning(because(text("MSG_INVALID_INPUT"), why));
    return RestoreOutcome::NotStarted;
  }
  const QString localDb = *linked;
  const QString shownDb = localDb == QFileInfo(database).absoluteFilePath()
                              ? database
                              : database + QStringLiteral(" -> ") + localDb;
  if (!QFileInfo(localBackup).isFile()) {
    fPrompts.error(getMessageTextWith(QStringLiteral("MSG_UNKNOWN_FILE"), backup));
    return RestoreOutcome::NotStarted;
  }
  if (QFileInfo(localDb).isDir() || localDb == localBackup ||
      (QFileInfo::exists(localDb) && QFileInfo(localDb).canonicalFilePath() == QFileInfo(localBackup).canonicalFilePath())) {
    fPrompts.warning(because(text("MSG_INVALID_INPUT"), database));
    return RestoreOutcome::NotStarted;
  }
  // Checked before hours of work, not after them.
  if (!QFileInfo(localDirOf(localDb)).isDir()) {
    fPrompts.error(because(text("MSG_ERR_COPY"), localDirOf(localDb) + QStringLiteral(": no such folder")));
    return RestoreOutcome::NotStarted;
  }
  if (QFileInfo::exists(localDb)) {
    if (!fPrompts.confirm(getMessageTextWith(QStringLiteral("MSG_OVERWRITE_DB"), shownDb))) return RestoreOutcome::NotStarted;
    if (isFileInUse(localDb)) {
      fPrompts.error(getMessageTextWith(QStringLiteral("MSG_NO_REPLACE"), shownDb));
      return RestoreOutcome::NotStarted;
    }
    // The old database stays where it is until the new one is complete.
  }

  // Where the run works: beside the new database when the server sees that
  // folder under the same name (it must be able to write there anyway, and
  // the finished file then only needs a rename); else beside the backup,
  // whose server path is then needed.
  const QString dbDir = localDirOf(localDb);
  const bool dbDirShared = fGivenServerPath.isEmpty() && isLocalDrive(dbDir) &&
                           (fServerNameOf ? fServerNameOf(dbDir) : dbDir).compare(dbDir, Qt::CaseInsensitive) == 0;
  const bool cabinet = isCabinet(localBackup);
  // Every backup streams from this machine into the server's restore: an
  // archive straight out of its cabinets, a plain backup file as it lies.
  // The server needs no path of the backup then, only of the folder the
  // run works in; and a stopped run stops the server's restore too (told
  // that its input has ended, it fails at once, where a restore reading a
  // file of its own would go on to its end after the program has gone).
  QString serverBackup = localBackup;
  if (!dbDirShared) {
    const std::optional<QString> asked = serverPathFor(localBackup, text("BACK_FILE"));
    if (!asked || asked->trimmed().isEmpty()) return RestoreOutcome::NotStarted;
    serverBackup = asked->trimmed();
  }
  QFile plain(localBackup);
  // A plain backup this machine may not read (the server's own file, say)
  // is left to the server to read by its path, as asked for.
  bool serverReads = false;
  if (!cabinet && !plain.open(QIODevice::ReadOnly)) {
    if (dbDirShared) {
      const std::optional<QString> asked = serverPathFor(localBackup, text("BACK_FILE"));
      if (!asked || asked->trimmed().isEmpty()) return RestoreOutcome::NotStarted;
      serverBackup = asked->trimmed();
    }
    serverReads = true;
  }
  const RestoreWorkplace place =
      dbDirShared ? RestoreWorkplace{dbDir, dbDir} : RestoreWorkplace{localDirOf(localBackup), extractServerDir(serverBackup)};

  step(text("MSG_RESTORE"));
  file(fShownBackup.isEmpty() ? serverBackup : fShownBackup);
  emit outputCleared();

  // An archive is never unpacked to disk: its backup file streams from the
  // cabinet straight into the server's restore.
  std::optional<backupparts::BackupStream> stream;
  if (cabinet) {
    step(text("MSG_DECOMPRESS"));
    emit outputCleared();
    line(text("MSG_DECOMPRESS_DB"));
    stream.emplace();
    RestoreOutcome outcome = RestoreOutcome::Failed;
    if (!extractCabFile(localBackup, *stream, outcome)) return outcome;
  }

  // What killed runs left where this one works (a partial copy into place).
  for (const stalefiles::FolderResult& r : stalefiles::removeStale({place.local, dbDir}))
    qInfo().noquote() << r.folder << "->" << stalefiles::logText(r);
  // The run's own name: no file of anyone else is taken for it, and only
  // it is removed when the run fails.
  const TempDatabase temp = newTempDatabase(place, QFileInfo(localDb).fileName());
  step(text("MSG_PROCESSING"));
  bool restored = false;
  if (stream) {
    const fb::InputSource input = [&stream](char* buffer, qint64 size) { return stream->read(buffer, size); };
    restored = runRestoreService(QString(), temp.server, &input);
    // The rest of the archive is read to its end, so that every checksum
    // is proved: a database from a damaged archive is no good. (Not when
    // the program is told to stop: then the run ends as soon as it can.)
    const bool stopping = programStop().isRequested();
    QString why;
    if (!stream->finish(why, !stopping) && !stopping) {
      fPrompts.warning(because(text("MSG_ERR_DECOMPRESS"), why));
      restored = false;
    }
  } else if (serverReads) {
    restored = runRestoreService(serverBackup, temp.server);
  } else {
    const fb::InputSource input = [&plain](char* buffer, qint64 size) { return plain.read(buffer, size); };
    restored = runRestoreService(QString(), temp.server, &input);
    if (plain.error() != QFileDevice::NoError && !programStop().isRequested()) {
      fPrompts.warning(because(text("MSG_ERROR"), backup + QStringLiteral(": ") + plain.errorString()));
      restored = false;
    }
  }
  if (!restored) {
    removeTempDatabase(temp.local);
    return RestoreOutcome::Failed;
  }

  step(text("MSG_COPY"));
  file(shownDb);
  // A client may have attached to the old database while the restore ran:
  // replacing a file under the server's feet would split it in two.
  if (QFileInfo::exists(localDb) && isFileInUse(localDb)) {
    fPrompts.error(because(getMessageTextWith(QStringLiteral("MSG_NO_REPLACE"), shownDb), temp.local));
    step(text("MSG_ERROR"));
    file(QString());
    return RestoreOutcome::Failed;
  }
  try {
    moveIntoPlace(temp.local, localDb);
  } catch (const FileOpsError& err) {
    // The restored database stays under its temporary name, so the work is
    // not lost; the message says where it is.
    fPrompts.warning(because(text("MSG_UNSUCCESFUL_COPY"), QString::fromStdString(err.what())));
    fPrompts.warning(because(text("MSG_ERR_COPY"), temp.local));
    step(text("MSG_ERROR"));
    file(QString());
    return RestoreOutcome::Failed;
  }
  step(text("MSG_DONE"));
  file(QString());
  return RestoreOutcome::Done;
}

bool RestoreProcedure::extractCabFile(const QString& archive, backupparts::BackupStream& stream,
                                      RestoreOutcome& outcome) {
  outcome = RestoreOutcome::NotStarted;
  // One backup file, or the parts of one backup in a cabinet set.
  QString why;
  switch (stream.open(archive, why)) {
  case backupparts::BackupStream::Open::Ok:
    break;
  case backupparts::BackupStream::Open::Unreadable:
    fPrompts.warning(because(text("MSG_ERR_DECOMPRESS"), why));
    return false;
  case backupparts::BackupStream::Open::NotOneBackup:
    fPrompts.warning(text("MSG_CAB_FILES"));
    return false;
  }
  if (!stream.start(why)) {
    outcome = RestoreOutcome::Failed;
    fPrompts.warning(because(text("MSG_ERR_DECOMPRESS"), why));
    return false;
  }
  return true;
}

bool RestoreProcedure::runRestoreService(const QString& backup, const QString& database,
                                         const fb::InputSource* input) {
  fb::ServiceClient service;
  const fb::ServiceResult r = input ? service.restoreFromInput(fLogin, *input, database, fPageSize, false, lineSink())
                                    : service.restore(fLogin, backup, database, fPageSize, false, lineSink());
  if (!r.ok) {
    fLastServerText = r.error;
    line(r.error);
    fPrompts.error(r.error);
    return false;
  }
  if (fb::restoreSucceeded(r.lastLines)) return true;
  fLastServerText = r.lastLines.join('\n');
  return false;
}
