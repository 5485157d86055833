#pragma once
// Backups that a killed run left beside the database under their final
// names: the backup file the server finished (2013122402_MAIN.gbk), the
// archive packed from it (2013122402_MAIN.cab), or the further cabinets of a
// set whose first cabinet was never written (2013122402-002_MAIN.cab, ...;
// 2013122402_MAIN.002.cab from earlier versions), those only when their
// headers link them into that set.
// A run in the same hour overwrites them; a run in a later hour would never
// look at them again, so the backup job takes them up (backupjob).
//
// Only names this program makes for the one database are considered, only
// of another hour than the running backup's, only files last modified
// before this process began, and never an hour for which a living process
// on this machine is writing a temporary file (another copy still at work).
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "engine/stalefiles.h"

namespace leftoverbackups {

// What one earlier hour left in the folder; empty names are absent.
struct Leftover {
  QString hour;              // "yyyyMMddhh"
  QString backup;            // "<hour>_<base>.gbk"
  QDateTime backupModified;
  QString archive;           // "<hour>_<base>.cab", a set's first cabinet
  QDateTime archiveModified;
  QStringList further;       // "<hour>-NNN_<base>.cab" (or "<hour>_<base>.NNN.cab") found, in order
};

// The leftovers in `dir` (ending with "/") of the database whose backup
// files are named "<hour>_<base>.gbk", oldest hour first; `currentHour` is
// the running backup's "yyyyMMddhh".
QList<Leftover> find(const QString& dir, const QString& base, const QString& currentHour,
                     const stalefiles::Judge& judge = stalefiles::ownJudge());

// The file name's base of a backup name: 2013122402_MAIN.gbk -> MAIN.
QString baseOf(const QString& backupName);

} // namespace leftoverbackups
