#pragma once
// The job log: one plain-text file that every engine job appends its steps to,
// and the error path that decides whether a job's error becomes a dialog or a
// log line with a notification.
//
// A line reads "[<date> <time>]  <subject> -> <text> " and ends with CR LF;
// the file is UTF-8 without a byte-order mark. Every write opens, appends and
// closes the file, so the log viewer and other programs may read or empty it
// at any time.
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>
#include <stdexcept>

class ErrorCollector;
class UserPrompts;

// Raised when a line cannot be written (no data folder, no permission, disk
// full). It ends the job that was logging; the engine catches it and shows
// its text in the general error display (or on standard error, headless).
class LogWriteError : public std::runtime_error {
public:
  LogWriteError(const QString& path, const QString& reason);
  const QString& path() const { return fPath; }
  QString text() const { return QString::fromUtf8(what()); }

private:
  QString fPath;
};

// <folder of the executable>/../data/log.txt, built anew on every call.
QString defaultLogFilePath();

// Date and time formats of log lines: the locale's short date with a
// four-digit year and its long time without a time-zone name, e.g.
// "24.12.2013 02:00:41" (German) or "12/24/2013 2:00:41 AM" (US English).
// The log viewer reads lines back with the same formats.
QString logDateFormat(const QLocale& locale);
QString logTimeFormat(const QLocale& locale);
// The time part is left out at exactly midnight (00:00:00.000).
QString formatLogTimestamp(const QDateTime& when, const QLocale& locale);
// "[%s]  %s -> %s " without the line end.
QString formatLogLine(const QDateTime& when, const QLocale& locale, const QString& subject,
                      const QString& text);
// "[%s: %s] %s -> %s": the line that goes out by mail and support request.
QString formatNotificationLine(const QDateTime& when, const QLocale& locale,
                               const QString& computerName, const QString& dbName,
                               const QString& text);
// True when a log text marks an error: it contains "ERR" (case-sensitive).
bool isErrorText(const QString& text);
// In a copy without a tray nobody sees a dialog or the tray: every error
// line of the job log then also goes to standard error (a service's
// journal). For the whole process, any thread; off by default.
void setErrorLinesToStderr(bool on);
bool errorLinesToStderr();

// Where notification lines go. The default forwards to the data module's
// error mail and support request; tests hand in their own.
class LogNotifier {
public:
  virtual ~LogNotifier() = default;
  virtual bool sendLogMail(const QString& line) = 0;
  virtual bool sendLogSupportRequest(const QString& line) = 0;
};

class JobLog {
public:
  using Clock = std::function<QDateTime()>;

  JobLog();

  // Appends one line and, when its text contains "ERR", hands the line to
  // the error collector (and to standard error, see setErrorLinesToStderr). Throws LogWriteError when the line cannot be written
  // (the line still reaches the collector, so a remote caller hears of it).
  // With collect false the line never reaches the collector.
  void writeLog(const QString& subject, const QString& text, bool collect = true);

  // The error path of every job. Interactive (showWarnings with someone to
  // ask): a modal warning and nothing else. Unattended: the text without CR
  // and LF as a log line under dbName, and with notify the notification line
  // to the error mail and then the support request, each only when switched
  // on in the configuration; their results do not matter here.
  // May throw LogWriteError like writeLog.
  void reportError(const QString& text, bool notify, bool showWarnings, const QString& dbName,
                   UserPrompts* prompts);
  // reportError's notification alone: the notification line of `text` under
  // dbName to the error mail and then the support request, each only when
  // switched on in the configuration. Waits for the network; never throws.
  void notify(const QString& text, const QString& dbName);

  // --- seams for tests and special callers ---
  void setLogFilePath(const QString& path) { fPath = path; } // empty: defaultLogFilePath()
  QString logFilePath() const;
  void setClock(Clock clock) { fClock = std::move(clock); }
  void setLocale(const QLocale& locale) { fLocale = locale; }
  void setCollector(ErrorCollector* collector) { fCollector = collector; } // null: none
  void setNotifier(LogNotifier* notifier) { fNotifier = notifier; }       // null: data module
  void setComputerName(const QString& name) { fComputerName = name; }      // empty: this host

private:
  QString fPath;
  Clock fClock;
  QLocale fLocale;
  ErrorCollector* fCollector;
  LogNotifier* fNotifier = nullptr;
  QString fComputerName;
};
