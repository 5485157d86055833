/*
 * Finds this program's temporary files left by dead runs and deletes them. removeStale walks each
 * folder once, lists its hidden .tmp files, asks isStale about each one with a Judge, unlinks the
 * stale ones and gathers the removed and failed names per folder; logText turns one FolderResult
 * into a log line. ownJudge fills the Judge from this process, while callers may pass another to
 * judge with a different host, pid, clock or liveness test.
 */
#include "engine/stalefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <unistd.h>

#include "platform/tempfiles.h"

namespace stalefiles {

namespace {

// Taken when the program is loaded, before any job can write a file.
const QDateTime kProcessStart = QDateTime::currentDateTimeUtc();

// Quiet time for cabinets without a writer, in seconds: one last modified 3601 seconds before now
// is stale, one of exactly 3600 is not.
constexpr qint64 kUnownedQuietSecs = 3600;

} // namespace

bool processAlive(qint64 pid) {
  // Zero and negative ids are refused because kill would address a process group instead of one
  // process.
  if (pid <= 0) return false;
  // EPERM: it exists, but belongs to someone else.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

Judge ownJudge() {
  return {tempfiles::hostTag(), qint64(::getpid()), kProcessStart, QDateTime::currentDateTimeUtc(), processAlive};
}

bool isStale(const QString& fileName, const QDateTime& modified, const Judge& judge) {
  // Invalid times and anything modified at or after the process start are kept.
  if (!modified.isValid() || !(modified < judge.start)) return false;
  if (const auto writer = tempfiles::writerOf(fileName)) {
    if (writer->host != judge.host || writer->pid == judge.ownPid) return false;
    // Without an alive test no owned file is stale.
    return judge.alive && !judge.alive(writer->pid);
  }
  if (tempfiles::isUnownedCabinetTemporary(fileName))
    return modified.secsTo(judge.now) > kUnownedQuietSecs;
  return false;
}

QList<FolderResult> removeStale(const QStringList& folders, const Judge& judge) {
  QList<FolderResult> results;
  QSet<QString> seen;
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    const QString dir = QFileInfo(folder).absoluteFilePath();
    if (seen.contains(dir) || !QFileInfo(dir).isDir()) continue;
    seen.insert(dir);
    FolderResult r{dir, {}, {}};
    // Only hidden names can be ours; the listing is cheap either way.
    const QFileInfoList entries =
        QDir(dir).entryInfoList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& fi : entries) {
      if (fi.isSymLink() || !isStale(fi.fileName(), fi.lastModified(), judge)) continue;
      // ENOENT means the file vanished after the listing, which counts as removed.
      if (::unlink(QFile::encodeName(fi.absoluteFilePath()).constData()) == 0 || errno == ENOENT)
        r.removed << fi.fileName();
      else
        r.failed << fi.fileName() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!r.removed.isEmpty() || !r.failed.isEmpty()) results << r;
  }
  return results;
}

QString logText(const FolderResult& r) {
  QString t;
  if (!r.removed.isEmpty())
    t = QStringLiteral("removed %1 temporary file(s) of interrupted runs: %2")
            .arg(r.removed.size())
            .arg(r.removed.join(QStringLiteral(", ")));
  if (!r.failed.isEmpty()) {
    if (!t.isEmpty()) t += QStringLiteral("; ");
    t += QStringLiteral("could not remove temporary file(s) of interrupted runs: %1")
             .arg(r.failed.join(QStringLiteral(", ")));
  }
  return t;
}

} // namespace stalefiles
