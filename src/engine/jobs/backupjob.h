#pragma once
// The backup job: for every configured database the Firebird server writes a
// backup file beside the database, an optional test restore proves it, the
// file is packed into a cabinet archive and filed into short/middle/long,
// and expired archives are deleted.
//
// Two paths name each database: the server path S (what the server sees,
// used for every services call) and the local path (how this machine reaches
// the same file, used for every file operation). Both must name the same
// folder: the server writes the backup file by the first, the job packs and
// files it by the second.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class BackupRotation;
class TfBkupHandler;
struct TDbItem;

namespace backupjob {

// The body of TfBkupHandler::doBackup (the engine's job table). Returns at
// once, without any trace, while another job is in its backup step. A
// database's hour is a success (its line names the filed archive) only when
// its archive was filed into short; a backup that cannot be packed for lack
// of room, or an archive that cannot be filed, fails the hour with an error
// line. The backup file that could not be packed then goes when the database
// has a good archive filed, and stays beside it when it is its only backup.
void doBackup(TfBkupHandler& e, bool doRestore, bool ignoreLimboTransactions);

// Removes the temporary files that killed runs left in the databases'
// folders `roots` (each ending with "/"), their short, middle and long, the
// external copy folder and the configuration's folder (engine/stalefiles);
// one job-log line per folder where something was removed.
void removeStaleTemporaries(TfBkupHandler& e, const QStringList& roots);

// Takes up what killed runs of earlier hours left in the database's folder
// `root` under final names (engine/leftoverbackups): a packed archive is
// filed; a finished backup file is test-restored when `doRestore`, packed
// and filed, as this run's backup is (the backup file goes once its archive
// exists; one that cannot be packed for lack of room is dealt with as this
// run's would be); further cabinets without their first one are removed.
// One job-log line for each. False when the program's stop ended it.
bool fileLeftovers(TfBkupHandler& e, BackupRotation& rotation, const QString& serverPath, const QString& root,
                   bool doRestore);

// True while a job is in its backup step (the backup service is attached).
// Any thread.
bool backupServiceAttached();

// "yyyymmddhh_" + the base of the database's archive names + ".gbk":
// 2013122402_MAIN.gbk (engine/archivenames.h), among the configured
// databases of the data module or those given.
QString backupFileName(const QDateTime& now, const QString& serverPath);
QString backupFileName(const QDateTime& now, const QString& serverPath, const QStringList& databases);
// The server paths of the data module's databases.
QStringList configuredDatabases();
// The backup file name with ".cab" for its extension.
QString archiveNameFor(const QString& backupFile);
// The scratch database of the test restore: beside the backup file when its
// server path is Unix-like, else in this machine's temporary folder. Named
// test_restore.fdb, or test_restore~N.fdb (N from 2) when that name is one of
// the configured databases (of the data module, or those given).
QString testDatabasePath(const QString& serverBackupPath);
QString testDatabasePath(const QString& serverBackupPath, const QStringList& databases);
// The folder L of a database as this machine reaches it, ending with "/":
// the folder of its local path (of the server path when no local path is
// configured). A share's universal name //server/share/... is turned into
// the folder where that share is mounted here.
QString backupRoot(const TDbItem& item);

// One backup of S through the backup service. `name` is set to the backup
// file name at once. The server writes it under a temporary name, which is
// renamed to `name` in `localDir` (the same folder as this machine reaches
// it) once the backup succeeded, and removed otherwise; `starting` (when
// set) is called with the name and the temporary name right before the
// server is asked to write. Failures are reported (MSG_ERROR_3 with the
// server's text, MSG_ERROR_4 when the output lacks the success line).
bool backupDatabase(TfBkupHandler& e, const QString& serverPath, const QString& localDir, QString& name,
                    bool ignoreLimbo,
                    const std::function<void(const QString& name, const QString& written)>& starting = {});

// Restores B into the test database and judges the output; states 2, then 1.
bool testRestore(TfBkupHandler& e, const QString& serverBackupPath);

// One restore through the restore service: page size 8192, create and
// replace. No report of its own; the caller reports.
bool restoreDatabase(const QString& targetPath, const QString& backupPath);

// Packs L + name into L + name with ".cab" (MSZIP); a backup file larger
// than one cabinet folder holds goes into a cabinet set whose first cabinet
// has that name (backupparts.h). A missing backup file: false without a
// report; a failure of the archive component: MSG_ERROR_1. With `noRoom`
// given, a disk that is full (or a quota that is used up) is not reported
// but answered there as the reason, for the caller to report with what it
// does about the backup file.
bool compressBackup(TfBkupHandler& e, const QString& root, const QString& name, QString& archive,
                    QString* noRoom = nullptr);

} // namespace backupjob
