#pragma once
// The check of a configuration file: every mistake that would quietly turn
// backups (or a part of them) off, as a list of problems, each with its
// section and key. A pure function of the parsed file and of what a probe
// tells about the database files, so that every reader of the file (start,
// reload, --backup-once, --status, --check-config) judges it alike.
//
// What counts as a problem:
//  - a section the program does not read, a section that appears twice
//    (only the first is read), a key the program does not read in a section
//    of fixed keys;
//  - [Databases] and [Databases_UNC] with different numbers of entries (they
//    are paired by position, so the whole list is dropped), a pair with an
//    empty half (dropped), no database at all;
//  - an entry of an hour list that is not "hh:00" with hh from 00 to 23 (the
//    scheduler compares the exact text, so "13:0" never runs);
//  - a database file that does not exist, or whose folder the Firebird
//    server cannot write (the probe decides whether this machine can tell);
//  - [USB] port that is no number or lies outside 1..65535;
//  - [DEFAULT] deflate that names neither isal nor zlib.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class IniFile;

struct ConfigProblem {
  QString section; // as the program names it ("Databases_UNC"), or as written when unknown
  QString key;     // empty: the section as a whole
  QString text;
  bool operator==(const ConfigProblem&) const = default;
};

// What this machine can tell about one configured database file.
struct DatabaseFileFacts {
  bool visible = false;  // the file's folder is reachable here; false: nothing more is checked
  bool exists = false;   // the file is there
  QString folderProblem; // why the server cannot write its folder; empty: it can, or that cannot be told
};

// Takes the server path and this machine's path of one database.
using DatabaseProbe = std::function<DatabaseFileFacts(const QString& serverPath, const QString& localPath)>;

QList<ConfigProblem> checkConfiguration(const IniFile& ini, const DatabaseProbe& probe);

// "[Section] key: text" ("[Section]: text" for the section as a whole).
QString problemText(const ConfigProblem& p);
// The job-log form: "ERR: " + problemText.
QString problemLogText(const ConfigProblem& p);

// The sections the program reads, as it writes their names.
QStringList knownConfigSections();
