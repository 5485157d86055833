#pragma once
// The list of error lines that the job log collects while a remote BACKUP
// command runs. The engine thread appends, the command server clears and
// reads, the tray window shows it: every access is locked, and readers get a
// copy, never a reference into the list.
#include <QMutex>
#include <QStringList>

class ErrorCollector {
public:
  static constexpr qsizetype kMaxLines = 10000; // the oldest go first
  void append(const QString& line);
  void clear();
  QStringList lines() const;
  // Hands out what was collected and leaves the list empty, in one step, so
  // no line that arrives between reading and clearing is lost.
  QStringList takeAll();
  bool isEmpty() const;

  // The one list of the running program (the tray window's `errors`).
  static ErrorCollector& instance();

private:
  mutable QMutex fLock;
  QStringList fLines;
};
