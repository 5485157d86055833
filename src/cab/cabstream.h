#pragma once
// One stored file of a cabinet, unpacked as a stream: a thread of its own
// unpacks it (with every checksum checked) into a pipe, and the reader takes
// it from there as fast as it can use it. Nothing is written to disk, and the
// memory stays that of the pipe and the decoder, whatever the file's size.
#include <QString>

#include <atomic>
#include <thread>

namespace cab {

class CabStream {
public:
  CabStream() = default;
  // Stops the unpacking when it still runs and waits for its thread.
  ~CabStream();
  CabStream(const CabStream&) = delete;
  CabStream& operator=(const CabStream&) = delete;

  // Starts unpacking file `index` of the cabinet `path`. False (with the
  // reason) when no pipe or thread could be had.
  bool start(const QString& path, int index, QString& error);

  // Up to `size` bytes of the file, as many as there are before its end:
  // fewer only at the end. 0 at the end; negative on a read error.
  qint64 read(char* buffer, qint64 size);

  // Ends the stream and waits for the thread. With `drain` the rest of the
  // file is read and dropped first, so that the unpacking runs to its end
  // and its checks are made; without, a reader that stopped early stops
  // the unpacking. True when the whole file was unpacked and every check
  // held; else false with the reason.
  bool finish(QString& error, bool drain = false);

private:
  void unpack(const QString& path, int index);
  void closeRead();

  int fRead = -1;
  int fWrite = -1;
  std::thread fThread;
  std::atomic<bool> fOk{false};
  QString fError; // set by the thread; read after it was joined
};

} // namespace cab
