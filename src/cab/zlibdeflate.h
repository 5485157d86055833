#pragma once
// Raw deflate through zlib with a narrowed lazy-match search: archives about
// 1 % smaller than gcab makes, at about the processor time it takes
// (measured 0.85-1.01x gcab's CPU time on a 262 MB backup).
#include <zlib.h>

#include "cab/rawdeflate.h"

namespace cab {

class ZlibDeflate final : public RawDeflate {
public:
  ZlibDeflate();
  ~ZlibDeflate() override;
  ZlibDeflate(const ZlibDeflate&) = delete;
  ZlibDeflate& operator=(const ZlibDeflate&) = delete;

  bool valid() const { return ready_; }
  bool begin(const unsigned char* dict, int dictLen) override;
  bool flush(const unsigned char* in, int inLen, std::vector<unsigned char>& out) override;

private:
  bool reset();

  z_stream zs_{};
  bool ready_ = false;
};

} // namespace cab
