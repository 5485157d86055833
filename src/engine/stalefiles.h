#pragma once
// Temporary files that a killed run left behind (power loss, kill -9): a
// partly written cabinet beside the database, a copy under its temporary
// name in short, middle, long or the external folder, a restore's copy.
// Each job that writes into such folders first removes what is stale there,
// so that leftovers do not pile up with every crash.
//
// Stale means all of: the name is one of this program's temporary names
// (platform/tempfiles), written on this machine, by a process that is no
// longer alive and is not this one, and last modified before this process
// began. A file of any other name, of another machine, or of a living
// process (another running copy writing right now) is never touched.
//
// Cabinets of earlier versions (".cab-<random>.tmp") carry no writer; they
// count as stale once they are older than this process and untouched for an
// hour, longer than any writer leaves its cabinet without a byte.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace stalefiles {

// Whose files are judged and by what: this process's view by default.
struct Judge {
  QString host;                           // this machine's tag in the names
  qint64 ownPid = 0;
  QDateTime start;                        // when this process began
  QDateTime now;                          // for the unowned cabinets' hour
  std::function<bool(qint64 pid)> alive;  // a process of that id exists
};
Judge ownJudge();

// True when a process of that id exists on this machine (also one of
// another user).
bool processAlive(qint64 pid);

// The rule above for one file name (no folder) last modified at `modified`.
bool isStale(const QString& fileName, const QDateTime& modified, const Judge& judge);

struct FolderResult {
  QString folder;
  QStringList removed;  // file names
  QStringList failed;   // "name: reason"
};

// Removes the stale temporary files directly in each folder (not below).
// Answers the folders where anything was removed or failed to be; missing
// folders and duplicates are passed over.
QList<FolderResult> removeStale(const QStringList& folders, const Judge& judge = ownJudge());

// One line for the job log about a folder's result.
QString logText(const FolderResult& result);

} // namespace stalefiles
