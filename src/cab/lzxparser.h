#pragma once
// The LZX encoder's parse: which literals and matches code one frame.
//
// A forward search for the cheapest path through the frame, position by
// position: from each position a literal, a match at each of the three
// repeated offsets (whose queue the cheapest path to that position left)
// and every match of rising length the hash chains find. Prices are bits
// under an estimate of the block's codes: the symbol counts of the frames
// this parser coded before, the older ones weighing less, seeded from the
// code lengths of the block written before. A match of at least the nice
// length is taken as it stands, and the positions it covers are not
// searched; inside a shorter long match the chains are not searched again
// either, the match itself carried on stands for what they would find.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cab/lzxmatchfinder.h"

namespace cab {

namespace lzx {
// Extra bits of a position slot, and the slot of a formatted offset (the
// real offset plus 2, or 0 ... 2 for a repeated offset).
inline int extraBits(int slot) { return slot < 4 ? 0 : slot >= 36 ? 17 : (slot - 2) / 2; }
inline int slotOf(uint32_t f) {
  if (f < 4) return int(f);
  if (f >= 262144) return 36 + int((f - 262144) >> 17);
  const int m = 31 - __builtin_clz(f);
  return 2 * m + int((f >> (m - 1)) & 1);
}
} // namespace lzx

struct LzxItem {
  uint32_t len;   // 0: literal
  uint32_t value; // literal byte, or distance (formatted later)
};

class LzxParser {
public:
  static constexpr int kNumChars = 256;
  static constexpr int kLengthSymbols = 249;
  static constexpr int kMaxMatch = 257;

  LzxParser(int windowBits, int slots);

  // Seeds the price estimate from the code lengths of the block written
  // last (all zero: none yet).
  void seed(const unsigned char* mainLen, const unsigned char* lengthLen);

  // Parses data()[begin, end) of `mf` (one frame) into `items`, with `r`
  // the repeated offsets at its start (updated to those at its end).
  void parseFrame(LzxMatchFinder& mf, int begin, int end, uint32_t r[3],
                  std::vector<LzxItem>& items);

private:
  struct Node {
    uint32_t cost;
    int32_t from;
    uint32_t len;  // 0: literal
    uint32_t dist;
    uint32_t rep[3];
  };
  void updatePrices();
  void count(const std::vector<LzxItem>& items, size_t from);

  int maxOffset_;
  int slots_;
  std::vector<double> mainCount_, lengthCount_;
  // Prices in 1/16 bit.
  uint32_t litPrice_[kNumChars] = {};
  std::vector<uint32_t> matchPrice_; // [slot * (kMaxMatch + 1) + len], offset extra bits included
  std::vector<Node> nodes_;
  std::vector<LzxMatchFinder::Match> matches_;
};

} // namespace cab
