#pragma once
// Our own cabinet writer: one cabinet (format 1.3) with uncompressed, MSZIP
// or LZX folders (an LZX folder is one stream, packed in order by one
// encoder). Files are streamed through in blocks of 32768 bytes, MSZIP blocks
// are compressed on all cores (each block needs only the block before it as
// history), and the cabinet is written under a temporary name in the target
// folder and renamed into place once complete. Memory stays a few MiB
// whatever the size of the files.
//
// A file may also come from a stream whose size is known only at its end (a
// backup file the server is still writing): it is read as it comes, gets a
// folder of its own, and its size goes into the headers, which are written
// last anyway.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "cab/deflateengine.h"

namespace cab {

struct SourceFile;

// The bytes of one file to pack, handed over as they become available.
class SourceStream {
public:
  virtual ~SourceStream() = default;
  // Fills `buffer` with 1 to `size` bytes, waiting for them as long as it
  // takes; 0 only at the end of the file. Throws (ECABFileError, say) when
  // the file cannot be had: the pack then ends like any other failure.
  virtual qint64 read(unsigned char* buffer, qint64 size) = 0;
  // Called once the end was read: may set the record's time stamp and
  // attributes from the finished file. Its size is set by the writer.
  virtual void ended(SourceFile& record) { (void)record; }
};

struct SourceFile {
  QString path;          // the file on disk
  QByteArray storedName; // name inside the cabinet, "\"-separated
  qint64 size = 0;       // bytes to store (read again while packing)
  qint64 offset = 0;     // where in the file they begin: one piece of a larger file
  quint16 date = 0;      // DOS date and time of the last write, local time
  quint16 time = 0;
  quint16 attribs = 0;   // CFFILE attributes
  // Not owned. When set, the bytes come from here (path and size are not
  // used) and the file is stored in a folder of its own.
  SourceStream* stream = nullptr;
  // Stored in a folder of its own, whatever its size (the pieces of a
  // backup too large for one folder: each piece's data stands alone).
  bool folderOfItsOwn = false;
};

// The neighbours of a cabinet in a set (the header's previous and next
// cabinet). Every folder of our sets ends in its own cabinet: no file
// continues from one cabinet into the next, so each cabinet of a set can be
// read alone, and a reader that follows the names reads the set as one.
struct CabinetLinks {
  QByteArray prevCabinet; // empty: the first cabinet of its set
  QByteArray prevDisk;
  QByteArray nextCabinet; // empty: the last cabinet of its set
  QByteArray nextDisk;
  quint16 setId = 0;      // the same in every cabinet of a set
  quint16 index = 0;      // iCabinet: 0 for the first cabinet of the set
};

class CabWriter {
public:
  // Called on the caller's thread after each data block is written:
  // compressed bytes of the block (its CFDATA payload) and its input bytes.
  using BlockWritten = std::function<void(qint64 compressed, qint64 uncompressed)>;

  // `compression`: kCompNone, kCompMszip or an LZX code (see isLzx). `threads` 0: one per core.
  // `engine`: the deflate library of MSZIP; none: the one in use (deflateEngineInUse).
  explicit CabWriter(quint16 compression, int threads = 0, std::optional<DeflateEngine> engine = std::nullopt);

  // Writes `files` into the cabinet `path`. Throws ECABFileError (also when
  // memory runs out); on failure nothing is left behind and an existing file
  // at `path` stays untouched. An exception thrown by `onBlock` (a cancel
  // request, say) ends the pack the same way and reaches the caller as it is.
  void write(const QString& path, const std::vector<SourceFile>& files,
             const BlockWritten& onBlock) const;
  // The same for one cabinet of a set.
  void write(const QString& path, const std::vector<SourceFile>& files, const BlockWritten& onBlock,
             const CabinetLinks& links) const;
  // The same into a new temporary file beside `path` (named as for a
  // cabinet at `path`), which is left there, not synced, and whose path is
  // answered: a spool whose data a later step copies into cabinets (see
  // cabjoin.h). The caller removes it; on failure nothing is left.
  QString writeSpool(const QString& path, const std::vector<SourceFile>& files,
                     const BlockWritten& onBlock) const;

private:
  void writeCabinet(const QString& path, const std::vector<SourceFile>& files,
                    const BlockWritten& onBlock, const CabinetLinks* links, QString* spool = nullptr) const;
  quint16 compression_;
  int threads_;
  DeflateEngine engine_;
};

} // namespace cab
