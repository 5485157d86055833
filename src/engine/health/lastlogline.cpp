/*
 * Finds, for each configured database, the last job-log line that says something definite about
 * it. A line naming one of its archives counts as success, and an error text counts as failure;
 * every other line is ignored. Lines are read in order, so a later verdict replaces an earlier
 * one.
 */
#include "engine/health/lastlogline.h"

#include <QFile>
#include <QFileInfo>

#include "engine/health/archives.h"
#include "engine/joblog.h"
#include "engine/logreader.h"

namespace health {

std::optional<bool> judgeLogText(const QString& text, const QString& stem) {
  // The archive-name check comes first, so a line naming an archive counts as a success even if
  // its text also looks like an error.
  if (archiveStamp(text, stem).isValid()) return false;
  if (isErrorText(text)) return true;
  return std::nullopt;
}

QHash<QString, LogVerdict> lastLogLines(const QString& path, const QStringList& databases, QString* error) {
  QHash<QString, LogVerdict> last;
  if (error) error->clear();
  QFile f(path);
  // A missing log is not an error: the result is empty and the error text stays cleared.
  if (!f.exists()) return last;
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = f.errorString();
    return last;
  }
  QHash<QString, QString> stems;
  for (const QString& db : databases) stems.insert(db, archiveStem(db, databases));

  static const QString kOpen = QStringLiteral("[");
  static const QString kClose = QStringLiteral("]  ");
  static const QString kArrow = QStringLiteral(" -> ");
  while (!f.atEnd()) {
    const QStringList decoded = decodeLogLines(f.readLine());
    if (decoded.isEmpty()) continue;
    const QString& line = decoded.first();
    if (!line.startsWith(kOpen)) continue; // continuation of a message
    // Expected shape: "[time]  subject -> text", with two spaces after the bracket; lines that do
    // not have it are skipped.
    const qsizetype close = line.indexOf(kClose);
    if (close < 0) continue;
    const qsizetype subjectAt = close + kClose.size();
    const qsizetype arrow = line.indexOf(kArrow, subjectAt);
    if (arrow < 0) continue;
    const QString subject = line.mid(subjectAt, arrow - subjectAt);
    const auto stem = stems.constFind(subject);
    if (stem == stems.cend()) continue;
    QString text = line.mid(arrow + kArrow.size());
    if (text.endsWith(u' ')) text.chop(1);
    const std::optional<bool> isError = judgeLogText(text, *stem);
    if (!isError) continue;
    // insert overwrites, so the last qualifying line in the file wins; the stored timestamp is the
    // text between the brackets.
    last.insert(subject, {line, line.mid(1, close - 1), text, *isError});
  }
  if (f.error() != QFileDevice::NoError && error) *error = f.errorString();
  return last;
}

} // namespace health
