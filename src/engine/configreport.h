#pragma once
// The configuration check as this machine sees it, and what a running
// process has already said about it.
//
// probeDatabaseFile tells the check what this machine can see of a database
// file: nothing for a path it cannot reach (a Windows path, a share that is
// not mounted here); whether the file exists; and, when the server runs as
// user or group "firebird" known here and the folder lies on a local disk,
// whether that user or group may write the folder (mode bits, owner and
// group). A server path in Windows form means a server on another machine:
// its rights are not ours to judge.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "config/configcheck.h"

class IniFile;

DatabaseFileFacts probeDatabaseFile(const QString& serverPath, const QString& localPath);

// The check of `ini` with the probe above.
QList<ConfigProblem> checkConfigurationHere(const IniFile& ini);

// The problems of a configuration that a process has reported, per file and
// content: the same problem of an unchanged file is reported once; after a
// change of the file everything is reported again.
class ReportedConfigProblems {
public:
  // Of `problems` (found in `ini` as it is now) those not yet reported, and
  // marks them reported.
  QList<ConfigProblem> fresh(const IniFile& ini, const QList<ConfigProblem>& problems);

private:
  struct Seen {
    QByteArray content; // hash of the file as read
    QSet<QString> lines;
  };
  QHash<QString, Seen> fSeen; // by file name
};
