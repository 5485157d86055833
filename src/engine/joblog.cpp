#include "engine/joblog.h"

#include "config/datamodule.h"
#include "engine/errorcollector.h"
#include "engine/userprompts.h"
#include "platform/computername.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Jobs of the engine, the command server and the tray may log at the same
// time; one line must never be split by another. Across processes the single
// unbuffered append-write keeps lines whole.
QMutex& writeLock() {
  static QMutex lock;
  return lock;
}

std::atomic<bool> gErrorLinesToStderr{false};

class DataModuleNotifier : public LogNotifier {
public:
  bool sendLogMail(const QString& line) override { return dm_data && dm_data->sendLogMail(line); }
  bool sendLogSupportRequest(const QString& line) override {
    return dm_data && dm_data->sendLogSupportRequest(line);
  }
};

QString withoutLineBreaks(QString text) {
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  return text;
}

// A log that this write created: in a set-group-ID folder (the package's
// data folder, shared by the service user and the desktop users of its
// group) the group may append to it too, whatever the umask. Elsewhere it
// keeps the mode the umask gave it.
void shareWithFolderGroup(const QFile& log) {
  struct stat dir {};
  const QByteArray folder = QFile::encodeName(QFileInfo(log.fileName()).absolutePath());
  if (::stat(folder.constData(), &dir) != 0 || !(dir.st_mode & S_ISGID)) return;
  ::fchmod(log.handle(), S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
}

} // namespace

LogWriteError::LogWriteError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Cannot write the job log %1: %2").arg(path, reason).toStdString()),
      fPath(path) {}

QString defaultLogFilePath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../data/log.txt");
}

QString logDateFormat(const QLocale& locale) {
  QString f = locale.dateFormat(QLocale::ShortFormat);
  // Two-digit years make old log lines ambiguous; widen them.
  static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
  f.replace(shortYear, QStringLiteral("yyyy"));
  return f;
}

QString logTimeFormat(const QLocale& locale) {
  QString f = locale.timeFormat(QLocale::LongFormat);
  // Qt's long time carries the zone name ("t"); log lines are local time.
  static const QRegularExpression zone(QStringLiteral("\\s*\\bt{1,4}\\b\\s*"));
  f.replace(zone, QStringLiteral(" "));
  return f.trimmed();
}

QString formatLogTimestamp(const QDateTime& when, const QLocale& locale) {
  const QString date = locale.toString(when.date(), logDateFormat(locale));
  if (when.time() == QTime(0, 0))
    return date;
  return date + QLatin1Char(' ') + locale.toString(when.time(), logTimeFormat(locale));
}

QString formatLogLine(const QDateTime& when, const QLocale& locale, const QString& subject,
                      const QString& text) {
  return QStringLiteral("[%1]  %2 -> %3 ").arg(formatLogTimestamp(when, locale), subject, text);
}

QString formatNotificationLine(const QDateTime& when, const QLocale& locale,
                               const QString& computerName, const QString& dbName,
                               const QString& text) {
  return QStringLiteral("[%1: %2] %3 -> %4")
      .arg(formatLogTimestamp(when, locale), computerName, dbName, text);
}

bool isErrorText(const QString& text) {
  return text.contains(QLatin1String("ERR"), Qt::CaseSensitive);
}

void setErrorLinesToStderr(bool on) { gErrorLinesToStderr.store(on); }
bool errorLinesToStderr() { return gErrorLinesToStderr.load(); }

JobLog::JobLog()
    : fClock([] { return QDateTime::currentDateTime(); }), fLocale(QLocale::system()),
      fCollector(&ErrorCollector::instance()) {}

QString JobLog::logFilePath() const { return fPath.isEmpty() ? defaultLogFilePath() : fPath; }

void JobLog::writeLog(const QString& subject, const QString& text, bool collect) {
  const QString path = logFilePath();
  const QString line = formatLogLine(fClock(), fLocale, subject, text);
  const QByteArray bytes = line.toUtf8() + "\r\n";

  QString failure;
  {
    QMutexLocker lock(&writeLock());
    QFile f(path);
    const bool created = !QFileInfo::exists(path);
    // Append never truncates; a missing file is created, a missing folder is
    // not (the log lives where the installation put it).
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      failure = f.errorString();
    } else {
      if (created) shareWithFolderGroup(f);
      const qint64 written = f.write(bytes);
      if (written != bytes.size())
        failure = f.errorString();
      f.close();
    }
  }

  if (collect && fCollector && isErrorText(text))
    fCollector->append(line);
  if (gErrorLinesToStderr.load() && isErrorText(text)) {
    const QByteArray echo = line.trimmed().toUtf8() + '\n';
    std::fwrite(echo.constData(), 1, size_t(echo.size()), stderr);
    std::fflush(stderr);
  }
  if (!failure.isEmpty())
    throw LogWriteError(path, failure);
}

void JobLog::reportError(const QString& text, bool notify, bool showWarnings,
                         const QString& dbName, UserPrompts* prompts) {
  // Without anybody to show it to, an error is logged rather than dropped.
  if (showWarnings && prompts) {
    prompts->warning(text);
    return;
  }
  const QString clean = withoutLineBreaks(text);
  writeLog(dbName, clean);
  if (notify)
    this->notify(clean, dbName);
}

void JobLog::notify(const QString& text, const QString& dbName) {
  if (!dm_data)
    return;
  const QString name = fComputerName.isEmpty() ? getComputerName() : fComputerName;
  const QString line = formatNotificationLine(fClock(), fLocale, name, dbName, withoutLineBreaks(text));
  DataModuleNotifier fallback;
  LogNotifier* n = fNotifier ? fNotifier : &fallback;
  if (dm_data->sendMail)
    n->sendLogMail(line);
  if (dm_data->sendSupportRequest)
    n->sendLogSupportRequest(line);
}
