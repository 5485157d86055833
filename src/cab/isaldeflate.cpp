#include "cab/isaldeflate.h"

#include <isa-l/igzip_lib.h>

namespace cab {

namespace {

unsigned levelBufferSize(int level) {
  switch (level) {
  case 1: return ISAL_DEF_LVL1_DEFAULT;
  case 2: return ISAL_DEF_LVL2_DEFAULT;
  case 3: return ISAL_DEF_LVL3_DEFAULT;
  default: return 0;
  }
}

} // namespace

IsalDeflate::IsalDeflate(int level) : level_(level) {
  if (level < ISAL_DEF_MIN_LEVEL || level > ISAL_DEF_MAX_LEVEL) return;
  levelBufSize_ = levelBufferSize(level);
  if (levelBufSize_ > 0) levelBuf_.reset(new unsigned char[levelBufSize_]);
  zs_ = std::make_unique<isal_zstream>();
  isal_deflate_init(zs_.get());
  setParameters();
}

IsalDeflate::~IsalDeflate() = default;

void IsalDeflate::setParameters() {
  isal_zstream& zs = *zs_;
  zs.level = uint32_t(level_);
  zs.level_buf = levelBuf_.get();
  zs.level_buf_size = levelBufSize_;
  zs.gzip_flag = IGZIP_DEFLATE; // raw deflate: no header, no trailer
  zs.hist_bits = 15;            // distances up to 32768: the MSZIP window
  zs.flush = SYNC_FLUSH;
  zs.end_of_stream = 0;         // the final block is the caller's
}

bool IsalDeflate::begin(const unsigned char* dict, int dictLen) {
  if (!zs_) return false;
  isal_deflate_reset(zs_.get());
  setParameters();
  return dictLen <= 0 ||
         isal_deflate_set_dict(zs_.get(), const_cast<unsigned char*>(dict), uint32_t(dictLen)) == COMP_OK;
}

bool IsalDeflate::flush(const unsigned char* in, int inLen, std::vector<unsigned char>& out) {
  if (!zs_ || inLen <= 0) return false;
  isal_zstream& zs = *zs_;
  // Room for data that does not compress (ISA-L then stores it); grown if
  // ever it is not enough.
  size_t used = out.size();
  size_t cap = used + rawDeflateRoom(inLen);
  out.resize(cap);
  zs.next_in = const_cast<unsigned char*>(in);
  zs.avail_in = uint32_t(inLen);
  for (int pass = 0;; ++pass) {
    zs.next_out = out.data() + used;
    zs.avail_out = uint32_t(cap - used);
    if (isal_deflate(&zs) != COMP_OK) return false;
    used = cap - zs.avail_out;
    // All input taken and flushed: the stream waits for the next block.
    if (zs.avail_in == 0 && zs.internal_state.state == ZSTATE_NEW_HDR) break;
    if (pass == 16) return false; // no end in sight: a library fault
    if (cap - used < size_t(inLen)) {
      cap *= 2;
      out.resize(cap);
    }
  }
  out.resize(used);
  return true;
}

} // namespace cab
