/*
 * Decides which scheduled jobs fall on a moment by matching its hour key against the configured
 * hour lists, and works out which hours a stopped minute timer missed. dueJobNames turns a DueJobs
 * into words, and skippedHourText puts them into an error line for the job log together with the
 * holder's name, such as one from jobNameOfState.
 */
#include "engine/scheduler.h"

QString hourKey(const QDateTime& t) { return t.toString(QStringLiteral("hh")) + QStringLiteral(":00"); }

DueJobs dueJobs(const QDateTime& t, const HourLists& lists) {
  DueJobs d;
  // Only minute "00" counts: at 14:00:37 the key is "14:00", while 14:01 finds nothing due.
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

QList<QDateTime> hoursWithoutTick(const QDateTime& from, const QDateTime& to) {
  QList<QDateTime> out;
  if (!from.isValid() || !to.isValid() || to <= from) return out;
  const QDateTime firstTick = to.addMSecs(59000);
  // The first full hour after `from`.
  QDateTime h(from.date(), QTime(from.time().hour(), 0));
  if (h <= from) h = h.addSecs(3600);
  // An hour is missed when its whole minute ends at or before the first tick: from 13:58 to
  // 15:00:30 the first tick is at 15:01:29, so both 14:00 and 15:00 are returned and 16:00 is not.
  for (; h.addSecs(60) <= firstTick; h = h.addSecs(3600)) {
    out.append(h);
    // Dropping the oldest hour keeps only the latest 48.
    if (out.size() > 48) out.removeFirst();
  }
  return out;
}

QString dueJobNames(const DueJobs& due) {
  QStringList names;
  if (due.backup) names << (due.testRestore ? QStringLiteral("backup with test restore") : QStringLiteral("backup"));
  if (due.copy) names << QStringLiteral("copy");
  if (due.restart) names << QStringLiteral("restart");
  return names.join(QStringLiteral(", "));
}

QString skippedHourText(const QDateTime& hour, const DueJobs& due, const QString& holder) {
  return QStringLiteral("ERR: scheduled %1 of %2 did not run: %3 held the engine")
      .arg(dueJobNames(due), hourKey(hour), holder);
}

QString jobNameOfState(quint8 aState) {
  switch (aState) {
  // States 1 to 3 share one name; any state outside 1 to 7 gets the generic name.
  case 1:
  case 2:
  case 3: return QStringLiteral("a backup");
  case 4: return QStringLiteral("the external copy");
  case 5: return QStringLiteral("deleting backups");
  case 6: return QStringLiteral("the database service control");
  case 7: return QStringLiteral("a sweep");
  default: return QStringLiteral("another job");
  }
}
