#pragma once
// Packing while the server writes: the backup files of one backup are packed
// into their cabinet as the server writes them, on a thread of its own, so
// that when the server ends only the last blocks are left to pack. The
// archive is put in place only when the job says the backup is good; on
// every other way out nothing of it stays.
//
// The files are read in the order the server writes them, each into a
// folder of its own: a file is complete once the server has moved on to the
// next one, the last once the job says the backup ended. One backup file
// too large for one folder may be packed as a cabinet set as it grows
// (growingpack.h).
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>
#include <vector>

class GrowingFile;

namespace backupjob {

class StreamPack {
public:
  StreamPack();
  // Abandons a packing still running and waits for its thread.
  ~StreamPack();
  StreamPack(const StreamPack&) = delete;
  StreamPack& operator=(const StreamPack&) = delete;

  // Starts packing `files` (this machine's paths) into `archive` (MSZIP).
  // A file already at one of the paths is removed first: the server writes
  // it anew, and a leftover of an earlier run must never be read as its
  // beginning; anything at a path other than a regular file makes start
  // refuse. A file that grows beyond `limit` bytes ends the packing
  // with an error, unless splitInto asked for a cabinet set. `storedAs`,
  // when given, holds one path per file whose file name goes into the
  // cabinet and whose file gives the time stamp once complete (the name
  // the file is renamed to when the backup is good); else the files' own. False when a path is refused, the removal
  // fails or no thread could be had; nothing runs then.
  bool start(const QStringList& files, const QString& archive, qint64 limit,
             const QStringList& storedAs = {});
  // Before start: one file that grows beyond the limit is packed as a
  // cabinet set of parts of `partLength` bytes (see backupparts), also as
  // it grows, instead of failing. 0: no set.
  void splitInto(qint64 partLength) { partLength_ = partLength; }
  bool running() const { return thread_.joinable(); }

  // The backup is judged. `good`: waits until every file is read to its
  // end and packed; true when the archive is in place. Not good: the
  // packing stops and its temporary file is removed; false.
  bool finish(bool good);

  // After finish(true) returned false: the packing's error, empty when the
  // program's stop ended it.
  QString error() const { return error_; }

private:
  void pack(QString archive, qint64 limit, QStringList storedAs);

  std::vector<std::unique_ptr<GrowingFile>> files_;
  std::thread thread_;
  qint64 partLength_ = 0;
  bool ok_ = false;
  QString error_;
};

} // namespace backupjob
