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
#include <memory>
#include <vector>

#include "cab/deflateengine.h"
#include "cab/rawdeflate.h"

namespace cab {

class MszipEncoder {
public:
  // Packing is faster through the blocks packed on several cores, and with
  // ISA-L through the library itself (see isaldeflate.cpp, zlibdeflate.h).
  explicit MszipEncoder(DeflateEngine engine = DeflateEngine::Isal);

  bool valid() const { return deflate_ != nullptr; }

  // Starts a run. `dict` is the folder's block before the run (dictLen 0
  // at the start of a folder). False on a library failure.
  bool beginRun(const unsigned char* dict, int dictLen);

  // Compresses the run's next block `in` (1..32768 bytes) into `out`
  // (replaced). False on a library failure.
  bool encodeBlock(const unsigned char* in, int inLen, std::vector<unsigned char>& out);

  // The capacity encodeBlock gives `out` for `inLen` bytes.
  static constexpr size_t blockOutputRoom(int inLen) { return 2 + rawDeflateRoom(inLen) + 2; }

private:
  std::unique_ptr<RawDeflate> deflate_;
};

} // namespace cab
