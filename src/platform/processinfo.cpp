/*
 * Reads another process's arguments and caught-signal mask from /proc, and this process's
 * executable name from its /proc link.
 */
#include "platform/processinfo.h"

#include <QFile>

QStringList processArguments(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  QStringList args;
  // cmdline ends each argument with a zero byte, so the split leaves an empty last element, which
  // is dropped below.
  for (const QByteArray& a : all.split('\0')) args << QString::fromLocal8Bit(a);
  if (!args.isEmpty() && all.endsWith('\0')) args.removeLast(); // after the last terminator
  if (!args.isEmpty()) args.removeFirst();                      // the program
  return args;
}

bool catchesSignal(qint64 pid, int signal) {
  if (signal < 1 || signal > 64) return false;
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    // SigCgt is a hexadecimal mask in which bit n-1 stands for signal n; signal 15, for example,
    // is bit 14.
    return ok && (mask >> (signal - 1)) & 1u;
  }
  return false;
}

QString ownExecutableName() {
  QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  const QString deleted = QStringLiteral(" (deleted)");
  // The link text may end in " (deleted)"; that suffix is cut off before the base name is taken.
  if (self.endsWith(deleted)) self.chop(deleted.size());
  return self.mid(self.lastIndexOf(u'/') + 1);
}
