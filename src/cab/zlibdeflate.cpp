#include "cab/zlibdeflate.h"

namespace cab {

ZlibDeflate::ZlibDeflate() {
  // Negative window bits: raw deflate without zlib header or trailer.
  ready_ = deflateInit2(&zs_, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK && reset();
}

bool ZlibDeflate::reset() {
  // A reset restores the level's own search limits; set ours again. Good
  // match 8, lazy match 24, nice match 32, chain 32: measured on two kinds
  // of Firebird backups against zlib's levels and narrower searches. A
  // shorter chain packs faster but, on backups of wide tables, 2-3 % larger
  // than gcab; this one stays within 1 % of gcab's size. Its CPU time is
  // about gcab's (0.9 ... 1.0 of it in the cabinet benchmark).
  return deflateReset(&zs_) == Z_OK && deflateTune(&zs_, 8, 24, 32, 32) == Z_OK;
}

ZlibDeflate::~ZlibDeflate() {
  if (ready_) deflateEnd(&zs_);
}

bool ZlibDeflate::begin(const unsigned char* dict, int dictLen) {
  if (!ready_ || !reset()) return false;
  return dictLen <= 0 || deflateSetDictionary(&zs_, dict, static_cast<uInt>(dictLen)) == Z_OK;
}

bool ZlibDeflate::flush(const unsigned char* in, int inLen, std::vector<unsigned char>& out) {
  if (!ready_ || inLen <= 0) return false;
  // Stored blocks bound the output: a little over the input for data that
  // does not compress.
  size_t used = out.size();
  size_t cap = used + rawDeflateRoom(inLen);
  out.resize(cap);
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
  out.resize(used);
  return true;
}

} // namespace cab
