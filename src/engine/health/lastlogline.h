#pragma once
// The last word of the job log about each database. The backup job writes
// "[time]  <database> -> <archive name> " when a database is done, and every
// unattended error of a job as "[time]  <database> -> ERR... ". Lines of
// other subjects (external copies, the service) and the continuation lines
// of a multi-line message are passed over.
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace health {

struct LogVerdict {
  QString line;      // the whole line as written, without its end
  QString timestamp; // what stands between the brackets
  QString text;      // after "<database> -> ", without the trailing blank
  bool error = false;
};

// Success: the text is an archive name of the database (so a database
// called ERRATA.FDB is not in error for every good backup). Error: any
// other text containing "ERR". Neither: nothing to judge by (nullopt).
std::optional<bool> judgeLogText(const QString& text, const QString& stem);

// Reads the log `path` once, start to end, and answers for each of the
// databases (server paths, as the jobs write them) its last success or
// error line. `error` says why the log could not be read (a missing log is
// no error: nothing was logged yet).
QHash<QString, LogVerdict> lastLogLines(const QString& path, const QStringList& databases, QString* error = nullptr);

} // namespace health
