#pragma once
// MSZIP data blocks: "CK" followed by deflate data for at most 32768 input
// bytes that ends with a final deflate block. Within a folder the deflate
// history runs across blocks, so a block may refer back into the one before.
//
// A run of consecutive blocks is compressed as one deflate stream that is
// flushed to a byte boundary at each block end and then closed by an empty
// final block; the history simply carries on into the next block. A run may
// start anywhere in a folder: it gets the block before it as dictionary, so
// runs of one folder can be compressed on different threads.
#include <vector>
#include <zlib.h>

namespace cab {

class MszipEncoder {
public:
  // zlib's lazy-match search in a narrower setting than any of its levels:
  // archives about 1 % smaller than gcab makes, at about the processor time
  // it takes (measured 0.85-1.01x gcab's CPU time on a 262 MB backup).
  // Packing is faster only through the blocks packed on several cores.
  MszipEncoder();
  ~MszipEncoder();
  MszipEncoder(const MszipEncoder&) = delete;
  MszipEncoder& operator=(const MszipEncoder&) = delete;

  bool valid() const { return ready_; }

  // Starts a run. `dict` is the folder's block before the run (dictLen 0
  // at the start of a folder). False on a zlib failure.
  bool beginRun(const unsigned char* dict, int dictLen);

  // Compresses the run's next block `in` (1..32768 bytes) into `out`
  // (replaced). False on a zlib failure.
  bool encodeBlock(const unsigned char* in, int inLen, std::vector<unsigned char>& out);

private:
  bool reset();

  z_stream zs_{};
  bool ready_ = false;
};

} // namespace cab
