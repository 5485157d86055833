#include "cab/mszipencoder.h"

namespace cab {

namespace {
// An empty deflate block with the final bit set (fixed codes, end-of-block).
constexpr unsigned char kFinalEmptyBlock[2] = {0x03, 0x00};
}

MszipEncoder::MszipEncoder() {
  // Negative window bits: raw deflate without zlib header or trailer.
  ready_ = deflateInit2(&zs_, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK && reset();
}

bool MszipEncoder::reset() {
  // A reset restores the level's own search limits; set ours again. Good
  // match 8, lazy match 24, nice match 32, chain 32: measured on two kinds
  // of Firebird backups against zlib's levels and narrower searches. A
  // shorter chain packs faster but, on backups of wide tables, 2-3 % larger
  // than gcab; this one stays within 1 % of gcab's size. Its CPU time is
  // about gcab's (0.9 ... 1.0 of it in the cabinet benchmark); the gain in
  // time comes from packing on several cores.
  return deflateReset(&zs_) == Z_OK && deflateTune(&zs_, 8, 24, 32, 32) == Z_OK;
}

MszipEncoder::~MszipEncoder() {
  if (ready_) deflateEnd(&zs_);
}

bool MszipEncoder::beginRun(const unsigned char* dict, int dictLen) {
  if (!ready_ || !reset()) return false;
  return dictLen <= 0 || deflateSetDictionary(&zs_, dict, static_cast<uInt>(dictLen)) == Z_OK;
}

bool MszipEncoder::encodeBlock(const unsigned char* in, int inLen,
                               std::vector<unsigned char>& out) {
  if (!ready_ || inLen <= 0) return false;
  // Stored blocks bound the output: a little over the input for data that
  // does not compress.
  size_t cap = static_cast<size_t>(inLen) + inLen / 8 + 64;
  out.resize(cap);
  out[0] = 'C';
  out[1] = 'K';
  size_t used = 2;
  zs_.next_in = const_cast<unsigned char*>(in);
  zs_.avail_in = static_cast<uInt>(inLen);
  for (;;) {
    zs_.next_out = out.data() + used;
    zs_.avail_out = static_cast<uInt>(cap - used);
    // A sync flush emits everything so far and ends on a byte boundary, so
    // the block decodes on its own given the history before it.
    const int rc = deflate(&zs_, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    used = cap - zs_.avail_out;
    if (zs_.avail_in == 0 && zs_.avail_out > 0) break;
    cap *= 2;
    out.resize(cap);
  }
  out.resize(used + sizeof kFinalEmptyBlock);
  out[used] = kFinalEmptyBlock[0];
  out[used + 1] = kFinalEmptyBlock[1];
  return true;
}

} // namespace cab
