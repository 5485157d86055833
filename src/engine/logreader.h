#pragma once
// Reading the job log back for the log viewer: the whole file on the first
// look, afterwards only what was appended since. The log only grows for years
// on a server, so a change must not cost a read of the whole file; a file
// that shrank or was replaced (emptied, rotated by hand, restored) is read
// again from its start.
//
// Lines end with CR LF (a lone LF or CR also ends a line). The log is UTF-8;
// a line that is not valid UTF-8 comes from an older copy of the program that
// wrote the Windows code page, and is read as Windows-1252 (Latin-1 where the
// system has no such codec), so old accents still show.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One line as the viewer shows it.
struct LogLine {
  QString text;
  bool error = false; // contains "ERR" (capitals): shown in red

  bool operator==(const LogLine&) const = default;
};

// What a read changed in the shown lines.
struct LogDelta {
  bool reset = false;   // the view starts over (emptied) before `lines`
  int dropLast = 0;     // lines to take off the end before `lines` are added
  QList<LogLine> lines; // shown lines to add at the end, in file order
  QString error;        // the file exists but could not be read; the view is empty

  bool changes() const { return reset || dropLast > 0 || !lines.isEmpty(); }
};

// Decodes complete lines (without their ends) from bytes as described above.
// A last piece without a line end counts as a line; an empty input gives none.
QStringList decodeLogLines(const QByteArray& bytes);

class LogReader {
public:
  explicit LogReader(const QString& path = QString());

  QString path() const { return fPath; }

  // Only error lines are shown. A change is applied at the next read, which
  // then reads the whole file again.
  void setOnlyErrors(bool on) { fOnlyErrors = on; }
  bool onlyErrors() const { return fOnlyErrors; }

  // Reads the whole file: always a reset.
  LogDelta reload();
  // Reads what was appended since the last read. Reads everything (a reset)
  // on the first call, after the filter changed, and when the file shrank,
  // was replaced by another file or its first bytes changed. A missing file
  // shows nothing and is no error.
  LogDelta update();

  // The lines shown now (what saving and printing cover).
  const QStringList& shownLines() const { return fShown; }

private:
  struct FileId {
    quint64 dev = 0;
    quint64 ino = 0;
    bool operator==(const FileId&) const = default;
  };

  void forget();
  void takeLines(const QByteArray& chunk, LogDelta& delta);

  QString fPath;
  bool fOnlyErrors = false;

  bool fRead = false;         // a read has happened
  bool fReadFilter = false;   // the filter of that read
  bool fExisted = false;      // the file existed at that read
  FileId fId;
  QByteArray fHead;           // the file's first bytes at that read
  qint64 fConsumed = 0;       // bytes up to and including the last line end
  qint64 fSeen = 0;           // file size at that read
  int fTailCount = 0;         // shown lines of the unfinished tail (after fConsumed)
  QStringList fShown;
};

// Writes lines as UTF-8, each followed by CR LF, replacing the file.
// Returns an error text, empty on success.
QString writeLogLines(const QString& path, const QStringList& lines);

// Creates the log anew as an empty file (also when it was missing).
// Returns an error text, empty on success.
QString clearLogFile(const QString& path);
