#pragma once
// Reading cabinets with libmspack (every folder type it knows: none, MSZIP,
// LZX, Quantum). libmspack does its file work through our own system
// interface, so every byte it writes goes through this class: the caller
// chooses the output file, sees each write, and nothing is written by name.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace cab {

struct StoredFile {
  QByteArray rawName;  // the name bytes as stored
  QString name;        // decoded: UTF-8, or Latin-1 when not valid UTF-8
  qint64 size = 0;
  QDateTime date;      // local time; invalid when the cabinet holds none
  int attribs = 0;
};

class CabReader {
public:
  // Called after each write with the number of bytes written.
  using Written = std::function<void(qint64 bytes)>;
  // Takes the unpacked bytes of extractTo() in order; false stops it.
  using Sink = std::function<bool(const char* data, qint64 bytes)>;

  CabReader();
  ~CabReader();
  CabReader(const CabReader&) = delete;
  CabReader& operator=(const CabReader&) = delete;

  // Reads the headers of the cabinet `path`. False when the file is missing,
  // unreadable or not a (well-formed) cabinet.
  bool open(const QString& path);
  const std::vector<StoredFile>& files() const { return files_; }

  // Unpacks file `index` into the open descriptor `fd`. False when the data
  // is broken (checksum, format, truncation) or a write fails. What
  // `onWritten` throws ends the extract and is rethrown here once the
  // library has cleaned up.
  bool extract(int index, int fd, const Written& onWritten);
  // Unpacks file `index` into `sink` instead of a file (a sink that drops
  // the bytes reads the whole data, every checksum included, and writes
  // nothing anywhere). False as extract().
  bool extractTo(int index, const Sink& sink);

  // Why the last open() or extract failed, in words; empty after success.
  QString errorText() const { return error_; }

  struct Impl;

private:
  bool run(int index, int fd, const Sink* sink, const Written& onWritten);

  std::unique_ptr<Impl> d_;
  std::vector<StoredFile> files_;
  QString error_;
};

} // namespace cab
