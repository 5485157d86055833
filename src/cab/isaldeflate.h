#pragma once
// Raw deflate through ISA-L (igzip): a stateful stream with a sync flush
// after each block, history carried over from block to block.
#include <memory>

#include "cab/rawdeflate.h"

struct isal_zstream;

namespace cab {

class IsalDeflate final : public RawDeflate {
public:
  // The level MSZIP data is packed with. On the benchmark's 262 MB backup
  // (bench/make_bench_db.sh), in blocks of 32 KiB, level 3 packs 2.2 %
  // smaller than gcab (levels 1 and 2: 1.5 % and 1.3 %) and takes a seventh
  // of zlib's processor time, a third more than level 1 (0.9 s against 5.8 s
  // and 0.6 s). On a backup of a wide table with random keys it is 1.9 %
  // larger than gcab (level 1: 3.3 %), where zlib stays 1.6 % smaller.
  static constexpr int kLevel = 3;

  // Throws std::bad_alloc when memory runs out.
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
