#pragma once
// The hourly rule of the minute timer: which jobs are due at a given moment.
// Pure, so it is easy to reason about and test.
#include <QDateTime>
#include <QString>
#include <QList>
#include <QStringList>

struct DueJobs {
  bool backup = false;      // the hour is in backupTimes
  bool testRestore = false; // ... and also in testBackupTimes
  bool copy = false;        // the hour is in copyTimes
  bool restart = false;     // the hour is in restartTimes
  bool any() const { return backup || copy || restart; }
  bool operator==(const DueJobs&) const = default;
};

struct HourLists {
  QStringList backupTimes;
  QStringList testBackupTimes;
  QStringList copyTimes;
  QStringList restartTimes;
};

// The hour key of a moment: two-digit hour on the 24-hour clock and ":00".
QString hourKey(const QDateTime& t);

// Nothing is due outside minute "00". Inside it, each list is searched for
// the exact hour key; the test list only counts together with a backup hour.
DueJobs dueJobs(const QDateTime& t, const HourLists& lists);

// The hours whose minute "00" got no tick because the timer stood still from
// `from` to `to` (a backup job stops it) and then runs again: every hour
// start H after `from` whose minute ended before the first tick after
// re-arming (to + 59 s). At most 48, the latest ones.
QList<QDateTime> hoursWithoutTick(const QDateTime& from, const QDateTime& to);

// "backup, copy, restart" as far as due.
QString dueJobNames(const DueJobs& due);

// The job log's error line for a scheduled hour that did not run because
// `holder` (e.g. "the external copy") held the engine.
QString skippedHourText(const QDateTime& hour, const DueJobs& due, const QString& holder);

// What a job of state aState is called in that line ("the external copy").
QString jobNameOfState(quint8 aState);
