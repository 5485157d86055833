#include "engine/logreader.h"

#include "engine/joblog.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>

namespace {

// Enough of the file's start to tell it from a file that replaced it: the
// first line carries the date and time of its writing.
constexpr qint64 kHeadSize = 64;

// The view of a text that the line splitting searches in: every search
// below is bounded by the piece it looks at, never by the rest of the text.
QStringView viewOf(const QString& text) { return text; }
QByteArrayView viewOf(const QByteArray& text) { return text; }

// Splits at LF, CR LF and a lone CR; a last piece without an end counts as a
// line, an end at the very end opens none. Each byte is looked at a bounded
// number of times, whatever the line ends, so a large log reads in time
// linear in its size.
template <typename Text, typename Out, typename Make>
void splitLines(const Text& text, Out& out, Make make) {
  const auto all = viewOf(text);
  const qsizetype n = all.size();
  qsizetype start = 0;
  while (start < n) {
    const qsizetype lf = all.indexOf('\n', start);
    const qsizetype end = lf < 0 ? n : lf;
    qsizetype stop = end;
    if (stop > start && all.at(stop - 1) == '\r') --stop;
    // A lone CR inside the line ends a line too (rare: written by hand); it
    // is searched for within the line only.
    const auto line = all.sliced(start, stop - start);
    qsizetype from = 0;
    for (qsizetype cr = line.indexOf('\r'); cr >= 0; cr = line.indexOf('\r', from)) {
      out.append(make(text, start + from, cr - from));
      from = cr + 1;
    }
    out.append(make(text, start + from, line.size() - from));
    start = end + 1;
  }
}

QString decodeLegacy(const QByteArray& bytes) {
  // The Windows code page of the older program; Latin-1 where ICU is missing.
  QStringDecoder cp1252("windows-1252");
  if (cp1252.isValid()) {
    QString s = cp1252.decode(bytes);
    if (!cp1252.hasError()) return s;
  }
  return QString::fromLatin1(bytes);
}

QString decodeLine(const QByteArray& bytes) {
  QStringDecoder utf8(QStringConverter::Utf8);
  QString s = utf8.decode(bytes);
  return utf8.hasError() ? decodeLegacy(bytes) : s;
}

bool statOf(const QFile& f, quint64* dev, quint64* ino, qint64* size) {
  struct stat st {};
  if (::fstat(f.handle(), &st) != 0) return false;
  *dev = static_cast<quint64>(st.st_dev);
  *ino = static_cast<quint64>(st.st_ino);
  *size = static_cast<qint64>(st.st_size);
  return true;
}

} // namespace

QStringList decodeLogLines(const QByteArray& bytes) {
  QStringList lines;
  if (bytes.isEmpty()) return lines;
  // The common case, a log of this program: the whole chunk is UTF-8.
  QStringDecoder utf8(QStringConverter::Utf8);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) {
    splitLines(text, lines, [](const QString& t, qsizetype from, qsizetype len) { return t.mid(from, len); });
    return lines;
  }
  // Some line is not UTF-8: decide line by line, so a log that an older copy
  // began and this one continues shows both parts right.
  splitLines(bytes, lines,
             [](const QByteArray& b, qsizetype from, qsizetype len) { return decodeLine(b.mid(from, len)); });
  return lines;
}

LogReader::LogReader(const QString& path) : fPath(path) {}

void LogReader::forget() {
  fExisted = false;
  fId = {};
  fHead.clear();
  fConsumed = 0;
  fSeen = 0;
  fTailCount = 0;
  fShown.clear();
}

void LogReader::takeLines(const QByteArray& chunk, LogDelta& delta) {
  // Complete lines are consumed; an unfinished last line (the writer may be
  // in the middle of it) is shown but read again next time.
  const qsizetype complete = chunk.lastIndexOf('\n') + 1;
  const bool hasTail = complete < chunk.size();
  const QStringList done = decodeLogLines(complete == chunk.size() ? chunk : chunk.left(complete));
  const QStringList tail = hasTail ? decodeLogLines(chunk.mid(complete)) : QStringList();

  auto add = [&](const QString& line) {
    const bool error = isErrorText(line);
    if (fOnlyErrors && !error) return false;
    delta.lines.append(LogLine{line, error});
    fShown.append(line);
    return true;
  };
  for (const QString& line : done) add(line);
  // The tail may hold several lines split by lone CRs; only its last piece
  // is unfinished, but the whole tail is read again, so all of it is dropped.
  int tailShown = 0;
  for (const QString& line : tail)
    if (add(line)) ++tailShown;
  fTailCount = tailShown;
  fConsumed += complete;
}

LogDelta LogReader::reload() {
  LogDelta delta;
  delta.reset = true;
  forget();
  fRead = true;
  fReadFilter = fOnlyErrors;

  QFile f(fPath);
  if (!f.exists()) return delta;
  if (!f.open(QIODevice::ReadOnly)) {
    delta.error = QStringLiteral("Cannot read the job log %1: %2").arg(fPath, f.errorString());
    return delta;
  }
  qint64 size = 0;
  statOf(f, &fId.dev, &fId.ino, &size);
  const QByteArray data = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    delta.error = QStringLiteral("Cannot read the job log %1: %2").arg(fPath, f.errorString());
    fId = {};
    return delta;
  }
  fExisted = true;
  fSeen = data.size();
  fHead = data.left(kHeadSize);
  takeLines(data, delta);
  return delta;
}

LogDelta LogReader::update() {
  if (!fRead || fReadFilter != fOnlyErrors) return reload();

  QFile f(fPath);
  if (!f.open(QIODevice::ReadOnly)) {
    // Gone: the view empties once. Still missing: nothing changed.
    if (!fExisted && !f.exists()) return {};
    return reload();
  }
  FileId id;
  qint64 size = 0;
  if (!fExisted || !statOf(f, &id.dev, &id.ino, &size) || id != fId || size < fSeen) return reload();
  if (f.read(fHead.size()) != fHead) return reload();
  if (size == fSeen) return {};

  LogDelta delta;
  if (fTailCount > 0) {
    delta.dropLast = fTailCount;
    fShown.resize(fShown.size() - fTailCount);
  }
  const qint64 from = fConsumed;
  if (!f.seek(from)) return reload();
  const QByteArray chunk = f.readAll(); // to the end as it is now, past size if it grew meanwhile
  if (f.error() != QFileDevice::NoError) return reload();
  fSeen = from + chunk.size();
  if (fHead.size() < kHeadSize && f.seek(0)) fHead = f.read(kHeadSize);
  takeLines(chunk, delta);
  return delta;
}

QString writeLogLines(const QString& path, const QStringList& lines) {
  QByteArray bytes;
  qsizetype total = 0;
  for (const QString& l : lines) total += l.size() + 2;
  bytes.reserve(total);
  for (const QString& l : lines) {
    bytes += l.toUtf8();
    bytes += "\r\n";
  }
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
    return QStringLiteral("Cannot write %1: %2").arg(path, f.errorString());
  return QString();
}

QString clearLogFile(const QString& path) {
  // Emptied in place: the file keeps its owner and rights, which the
  // service's account needs to go on writing it.
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return QStringLiteral("Cannot empty the job log %1: %2").arg(path, f.errorString());
  f.close();
  return QString();
}
