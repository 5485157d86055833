#pragma once
// Reads a file that another process is still writing, front to back, as it
// grows: the database server writes a backup file while we pack it. The
// file need not exist yet when reading starts.
//
// Only the writer's side knows when the file is complete. writerEnded(true)
// says so: the end of the file is then final once reached. writerEnded(false)
// (the writer failed, or its result is not wanted) makes every read fail.
// Until then a read that finds no new bytes waits, in short sleeps, and is
// woken at once by writerEnded. A file the writer moves on from (the parts
// of a backup in several files, written one after the other) may instead be
// declared complete by the appearance of the next one.
//
// For files written from front to back: bytes changed behind the reader are
// not seen again. At the final end the file's size must be what was read;
// a file that shrank or grew after the writer's end is a failure.
#include <QString>

#include <condition_variable>
#include <mutex>

class GrowingFile {
public:
  explicit GrowingFile(QString path);
  ~GrowingFile();
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // Any thread. The first call counts; later ones are ignored, except that
  // a failure always wins over a completion not yet read to its end.
  void writerEnded(bool complete);

  // The file is complete once a file exists at `next`. Before the first read.
  void setCompleteWhenExists(const QString& next) { next_ = next; }

  // Up to `size` bytes (at least 1) of what follows; 0 at the final end;
  // -1 on failure, with the reason in error(). One reading thread.
  qint64 read(char* buffer, qint64 size);

  const QString& path() const { return path_; }
  qint64 position() const { return pos_; }
  QString error() const { return error_; }

private:
  enum class Writer { Busy, Complete, Failed };
  qint64 fail(const QString& why);
  bool nextExists() const;

  QString path_;
  QString next_;
  QString error_;
  int fd_ = -1;
  qint64 pos_ = 0;
  bool done_ = false;

  std::mutex m_;
  std::condition_variable cv_;
  Writer writer_ = Writer::Busy;
};
