#pragma once
// One running copy per machine: the running processes are counted by the
// base name of their executable.
#include <QList>
#include <QString>
#include <QStringList>

// The file name under which the program expects to run.
inline const QString kExeName = QStringLiteral("norvik_backup");

// Processes whose executable has the given name, compared without regard to
// letter case: either its file-name part or the whole name matches. Zombies
// (ended, not yet reaped) do not count. 0 when /proc cannot be read.
int countProcesses(const QString& exeName);
// The process ids that countProcesses counts.
QList<qint64> findProcesses(const QString& exeName);

// True when an argument is "-s" or "/s" in either case (a longer word after
// the prefix does not count). The program's own path is not passed.
bool hasSilentSwitch(const QStringList& args);
