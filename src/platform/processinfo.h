#pragma once
// What /proc tells about another process: its arguments and whether it
// handles a signal itself.
#include <QString>
#include <QStringList>

// The arguments of a process without its program name; empty when they
// cannot be read (ended, or hidden from us).
QStringList processArguments(qint64 pid);

// True when the process has a handler of its own for `signal` (the SigCgt
// mask of /proc/<pid>/status); false when it would take the default action
// or its status cannot be read.
bool catchesSignal(qint64 pid, int signal);

// The base name of this process's executable.
QString ownExecutableName();
