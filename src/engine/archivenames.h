#pragma once
// The names of a database's backups and archives, which no other database's
// can take.
//
// A backup written at 02:00 on 24.12.2013 is "2013122402_" + base + ".gbk",
// its archive the same with ".cab". The base is the database's file name
// without its extension (MAIN for /db/MAIN.FDB). Several databases often
// share one folder, and with it the folders short, middle and long; two of
// them whose file names differ only in the extension (MAIN.FDB, MAIN.GDB;
// compared without regard to case) would share every archive name. Each of
// those goes by its whole file name instead (2013122402_MAIN.FDB.cab,
// 2013122402_MAIN.GDB.cab); should that still be the base of a third
// database of the folder (a file MAIN.FDB.X), the later one in the list gets
// "~2" (~3, ...) appended. Databases whose base is unique keep it.
//
// A backup too large for one cabinet goes into a set: the first cabinet has
// the archive's name, the further ones put their number after the hour
// (2013122402-002_MAIN.cab, -003, ...). Every archive name has "_" after
// its ten digits, so no archive name of any database is ever the name of a
// further cabinet. Sets of earlier versions named further cabinets
// 2013122402_MAIN.002.cab, which is also the archive name of a database
// MAIN.002.FDB: such a name counts as a further cabinet only when its header
// links it to the set.
#include <QList>
#include <QString>
#include <QStringList>

#include "config/datamodule.h"

namespace archivenames {

// The file name without the extension: /db/MAIN.FDB -> MAIN, D:\DB\x -> x.
QString stemOf(const QString& databasePath);

// The base of the archive names of `databasePath` among the configured
// databases `databases` (server paths, in list order). A path that is not
// in the list goes by its stem unless that collides with a listed one.
QString baseOf(const QString& databasePath, const QStringList& databases);
// The server paths of the configured databases, in list order.
QStringList serverPaths(const TDbList& databases);

// The databases of the list whose base is not their stem, each with a
// sentence for the job log, in list order.
struct Renamed {
  QString database;
  QString note;
};
QList<Renamed> renamedIn(const QStringList& databases);

// Further cabinets of the set whose first cabinet is `archiveName` (k >= 2;
// k = 1 is the archive name itself). A name that is not "<10 digits>_..."
// (never one of the backup job's) gets the number before its extension.
QString furtherCabinetName(const QString& archiveName, int k);
// The name earlier versions gave cabinet k of that set: 2013122402_MAIN.002.cab.
QString legacyFurtherCabinetName(const QString& archiveName, int k);

// k (>= 2) when `name` is the name of further cabinet k of the set whose
// first cabinet is `archiveName`, in today's or the earlier form; 0 when not.
// Only the name: whether the file is one is for its header to say.
int furtherIndexOf(const QString& name, const QString& archiveName);

// k (>= 2) when `name` is further cabinet k of a set in today's form
// (2013122402-002_MAIN.cab, also with a suffix such as ".gpg" after it);
// `first` is then the set's first cabinet (2013122402_MAIN.cab plus that
// suffix). 0 when it is not.
int furtherCabinetOf(const QString& name, QString* first = nullptr);

// True when the cabinet file `path` names, in its header, the cabinet before
// it in the set of `archiveName` (the first cabinet or a further one, in
// either form): then it is a further cabinet of that set, whatever else
// shares its name.
bool isLinkedToSet(const QString& path, const QString& archiveName);

} // namespace archivenames
