#include "engine/scheduler.h"

QString hourKey(const QDateTime& t) { return t.toString(QStringLiteral("hh")) + QStringLiteral(":00"); }

DueJobs dueJobs(const QDateTime& t, const HourLists& lists) {
  DueJobs d;
  if (t.toString(QStringLiteral("mm")) != QStringLiteral("00")) return d;
  const QString key = hourKey(t);
  // QStringList::contains compares whole entries, case-sensitively: only the
  // exact five characters "hh:00" match.
  d.backup = lists.backupTimes.contains(key);
  d.testRestore = d.backup && lists.testBackupTimes.contains(key);
  d.copy = lists.copyTimes.contains(key);
  d.restart = lists.restartTimes.contains(key);
  return d;
}
