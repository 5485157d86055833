#pragma once
// The two clearing jobs of the engine:
//  - clearBackups (tray menu): asks for a date range and deletes the archives
//    created within it from short, middle and long of every database;
//  - clearAllBackups (remote command CLEAR_BACKUPS): rebuilds one configured
//    database by a backup and restore cycle and then deletes every archive of
//    that database (those of other databases in the same folders stay).
// Both name every file they delete in the job log.
//
// The remote command reaches this job from anybody who can open the port, and
// it hands over the path in capitals. So the path is never used as it comes:
// it only selects one of the configured databases (compared without regard to
// case), and everything after that works on the configured paths. A path
// that names no configured database is answered -3 and touches nothing.
#include <QString>
#include <optional>

#include "config/datamodule.h"
#include "engine/jobs/rotation.h"

class TfBkupHandler;

namespace clearjobs {

// Results of clearAllBackups (and of recreateDatabase, which gives 0, -1, -2).
enum : int {
  kDone = 0,          // re-created, archives deleted
  kRenameFailed = -1, // the database file could not be moved aside (in use)
  kRecreateFailed = -2, // backup, restore or the final rename failed; old file back
  kUnknown = -3,      // no configured database of that name exists here
};

// A configured database as this machine and the server see it.
struct DbFiles {
  QString localPath;  // the file here (a share's universal name resolved to its mount)
  QString serverPath; // the same file as the server names it
  QString root;       // folder of localPath, with the archive folders, ending "/"
};

// The configured database whose local path equals dbFile without regard to
// case (an exact match wins over a case-blind one). The local path counts as
// written in the configuration and as resolved on this machine; a database
// without a local path is matched by its server path. None when no entry
// matches.
std::optional<DbFiles> findConfiguredDatabase(const TDbList& databases, const QString& dbFile);

// The body of TfBkupHandler::clearBackups. A cancelled dialog changes
// nothing and reports no state.
void clearBackups(TfBkupHandler& e);
// The same with the files' creation times given (tests); empty: the files' own.
void clearBackups(TfBkupHandler& e, const BackupRotation::FileTime& creationTime);

// The body of TfBkupHandler::clearAllBackups: one of the results above.
int clearAllBackups(TfBkupHandler& e, const QString& dbFile);

// Rebuilds the database: moves it aside (no dialogs), has the server back it
// up and restore it (page size 8192) under a temporary name, and renames the
// result into place; the old file and the backup file are deleted then.
// On a failure the old file is put back under its name and everything the
// attempt made (backup file, partly restored temporary database) is removed.
// Returns 0, -1 or -2.
int recreateDatabase(TfBkupHandler& e, const DbFiles& db);

} // namespace clearjobs
