#pragma once
// Raw deflate through ISA-L (igzip): a stateful stream with a sync flush
// after each block, history carried over from block to block.
#include <memory>

#include "cab/rawdeflate.h"

struct isal_zstream;

namespace cab {

class IsalDeflate final : public RawDeflate {
public:
  // The level ISA-L packs MSZIP data with (see isaldeflate.cpp).
  static constexpr int kLevel = 3;

  explicit IsalDeflate(int level = kLevel);
  ~IsalDeflate() override;
  IsalDeflate(const IsalDeflate&) = delete;
  IsalDeflate& operator=(const IsalDeflate&) = delete;

  bool valid() const { return zs_ != nullptr; }
  bool begin(const unsigned char* dict, int dictLen) override;
  bool flush(const unsigned char* in, int inLen, std::vector<unsigned char>& out) override;

private:
  void setParameters();

  int level_;
  std::unique_ptr<isal_zstream> zs_;
  // The level's working memory (hash table and token buffer), allocated once
  // for every stream this encoder makes.
  std::unique_ptr<unsigned char[]> levelBuf_;
  unsigned levelBufSize_ = 0;
};

} // namespace cab
