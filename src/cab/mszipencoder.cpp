#include "cab/mszipencoder.h"

namespace cab {

namespace {
// An empty deflate block with the final bit set (fixed codes, end-of-block).
constexpr unsigned char kFinalEmptyBlock[2] = {0x03, 0x00};
}

MszipEncoder::MszipEncoder(DeflateEngine engine) : deflate_(makeRawDeflate(engine)) {}

bool MszipEncoder::beginRun(const unsigned char* dict, int dictLen) {
  return deflate_ && deflate_->begin(dict, dictLen);
}

bool MszipEncoder::encodeBlock(const unsigned char* in, int inLen, std::vector<unsigned char>& out) {
  if (!deflate_ || inLen <= 0) return false;
  // One buffer for the whole block, "CK" and final block included: it is
  // reserved once and kept when `out` is used again.
  out.clear();
  out.reserve(blockOutputRoom(inLen));
  out.assign({'C', 'K'});
  // The sync flush ends on a byte boundary, so the block decodes on its own
  // given the history before it; the final empty block closes it.
  if (!deflate_->flush(in, inLen, out)) return false;
  out.insert(out.end(), std::begin(kFinalEmptyBlock), std::end(kFinalEmptyBlock));
  return true;
}

} // namespace cab
