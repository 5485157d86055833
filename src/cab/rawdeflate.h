#pragma once
// Raw deflate (no header or trailer) as MSZIP blocks need it: a stream with a
// preset history of up to 32768 bytes, fed one block at a time, each flushed
// to a byte boundary without a final block, so that the next block carries on
// with the history. Distances never reach back further than 32768 bytes, so
// the data inflates with a window of that size.
#include <cstddef>
#include <memory>
#include <vector>

#include "cab/deflateengine.h"

namespace cab {

// Room for the deflate data of `inLen` bytes that do not compress (stored
// blocks and the flush's marker) with some to spare: what flush() makes
// sure `out` has beyond its bytes before it compresses, so that an output
// buffer reserved that large is never reallocated.
constexpr size_t rawDeflateRoom(int inLen) { return size_t(inLen) + size_t(inLen) / 8 + 1024; }

class RawDeflate {
public:
  virtual ~RawDeflate() = default;

  // Starts a new stream whose history is `dict` (dictLen bytes, at most
  // 32768; 0 for none). False on a library failure.
  virtual bool begin(const unsigned char* dict, int dictLen) = 0;

  // Compresses `in` (inLen > 0 bytes) and appends it to `out`, flushed to a
  // byte boundary (a sync flush). False on a library failure; may throw
  // std::bad_alloc.
  virtual bool flush(const unsigned char* in, int inLen, std::vector<unsigned char>& out) = 0;
};

// The engine's implementation; null when its state could not be set up
// (also when memory ran out).
std::unique_ptr<RawDeflate> makeRawDeflate(DeflateEngine engine);

} // namespace cab
