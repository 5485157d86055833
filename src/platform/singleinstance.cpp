#include "platform/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The executable of a process: the target of /proc/<pid>/exe; for processes
// whose link cannot be read (another user's, without privileges), the
// command name in /proc/<pid>/comm.
QString executableOf(const QString& pidDir) {
  QString exe = QFile::symLinkTarget(pidDir + QStringLiteral("/exe"));
  if (!exe.isEmpty()) {
    const QString deleted = QStringLiteral(" (deleted)"); // replaced on disk since it started
    if (exe.endsWith(deleted)) exe.chop(deleted.size());
    return exe;
  }
  QFile comm(pidDir + QStringLiteral("/comm"));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool isZombie(const QString& pidDir) {
  QFile stat(pidDir + QStringLiteral("/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray s = stat.readAll();
  // "pid (comm) S ...": the state follows the last ')', as comm may hold one.
  const qsizetype close = s.lastIndexOf(')');
  return close >= 0 && close + 2 < s.size() && s[close + 2] == 'Z';
}

} // namespace

QList<qint64> findProcesses(const QString& exeName) {
  const QDir proc(QStringLiteral("/proc"));
  QList<qint64> found;
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    const QString dir = proc.filePath(entry);
    const QString exe = executableOf(dir);
    if (exe.isEmpty()) continue;
    const QString base = exe.mid(exe.lastIndexOf(u'/') + 1);
    if (base.compare(exeName, Qt::CaseInsensitive) != 0 && exe.compare(exeName, Qt::CaseInsensitive) != 0)
      continue;
    if (isZombie(dir)) continue;
    found << pid;
  }
  return found;
}

int countProcesses(const QString& exeName) { return int(findProcesses(exeName).size()); }

bool hasSilentSwitch(const QStringList& args) {
  for (const QString& a : args)
    if (a.size() == 2 && (a[0] == u'-' || a[0] == u'/') && (a[1] == u's' || a[1] == u'S')) return true;
  return false;
}
