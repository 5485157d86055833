#pragma once
// The hourly rule of the minute timer: which jobs are due at a given moment.
// Pure, so it is easy to reason about and test.
#include <QDateTime>
#include <QString>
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
