/*
 * Turns frames of input into one LZX bitstream. Each call translates E8 call operands, appends the
 * bytes to two match finders that stay identical, and parses the frames on up to two threads. It
 * then gives offsets their repeated-offset form in frame order and emits blocks of up to eight
 * frames with shared trees, or one frame per block, verbatim, aligned or stored. The stream
 * position, the three repeated offsets, the header flag and the previous block's code lengths
 * carry across calls, so frames must arrive in stream order. Each frame's output ends on a 16-bit
 * word boundary.
 */
#include "cab/lzxencoder.h"

#include "cab/lzxmatchfinder.h"
#include "cab/lzxparser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <queue>
#include <thread>

namespace cab {
namespace {

constexpr int kNumChars = 256;
constexpr int kLengthSymbols = 249;
constexpr int kAlignedSymbols = 8;
constexpr int kPreSymbols = 20;
constexpr int kMinMatch = 2;
// A block first tries to cover this many frames with one set of trees; see the loop at the end of
// encode.
constexpr int kFramesPerBlock = 8;
// Written in the stream header and used as the file size of the E8 translation.
constexpr uint32_t kTranslationSize = 12000000;
constexpr int64_t kTranslationLimit = int64_t(1) << 30; // 32768 frames

// Valid for windowBits 15 to 21 only; windowBits 21, for example, picks slots[6], which is 50.
int positionSlots(int windowBits) {
  static const int slots[] = {30, 32, 34, 36, 38, 42, 50};
  return slots[windowBits - 15];
}

using lzx::extraBits;
using lzx::slotOf;

// Built once, thread-safe as a function-local static. Slot 0 starts at 0, and each later base is
// the previous base plus 2 to the power of the previous slot's extra bits.
uint32_t positionBase(int slot) {
  static const auto table = [] {
    std::vector<uint32_t> t(51);
    for (int i = 1; i < 51; ++i) t[size_t(i)] = t[size_t(i - 1)] + (1u << extraBits(i - 1));
    return t;
  }();
  return table[size_t(slot)];
}

// Code lengths of a Huffman code over `n` symbols, none longer than `limit`.
// At least two symbols get a length, so the code is always complete (a
// reader rejects a tree with a single code).
void huffmanLengths(const uint32_t* freqIn, int n, int limit, unsigned char* lens) {
  std::vector<uint64_t> f(freqIn, freqIn + n);
  // Zero-frequency symbols from index 0 upward get a count of 1 until two are in use. With only
  // symbol 5 used, symbol 0 is raised to 1.
  int used = int(std::count_if(f.begin(), f.end(), [](uint64_t x) { return x != 0; }));
  for (int i = 0; used < 2; ++i)
    if (f[size_t(i)] == 0) {
      f[size_t(i)] = 1;
      ++used;
    }
  // The n leaves plus at most n - 1 merged nodes, which are numbered from n upward.
  std::vector<int> parent(size_t(2 * n), -1);
  for (;;) {
    using Node = std::pair<uint64_t, int>;
    // A min-heap on (weight, index), so equal weights merge the lower index first and the tree is
    // reproducible.
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    for (int i = 0; i < n; ++i)
      if (f[size_t(i)]) heap.push({f[size_t(i)], i});
    std::fill(parent.begin(), parent.end(), -1);
    int next = n;
    while (heap.size() > 1) {
      const Node a = heap.top();
      heap.pop();
      const Node b = heap.top();
      heap.pop();
      parent[size_t(a.second)] = parent[size_t(b.second)] = next;
      heap.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (int i = 0; i < n; ++i) {
      int d = 0;
      // Depth is the count of parent steps to the root; unused symbols keep length 0.
      if (f[size_t(i)])
        for (int j = i; parent[size_t(j)] >= 0; j = parent[size_t(j)]) ++d;
      lens[i] = static_cast<unsigned char>(d);
      longest = std::max(longest, d);
    }
    if (longest <= limit) return;
    // Flatten the statistics and try again; equal weights give a balanced
    // tree, so this ends.
    for (uint64_t& x : f)
      if (x) x = (x + 1) / 2;
  }
}

// Canonical codes: shorter codes first, within a length by symbol.
void canonicalCodes(const unsigned char* lens, int n, uint16_t* codes) {
  int count[17] = {};
  for (int i = 0; i < n; ++i) count[lens[i]]++;
  // Unused symbols must not move the first code of length 1.
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    // Example: lengths {2,1,3,3} give next[1]=0, next[2]=2 and next[3]=6, so symbol 1 is 0, symbol
    // 0 is 10, and symbols 2 and 3 are 110 and 111.
    code = (code + uint32_t(count[bits - 1])) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) codes[i] = lens[i] ? uint16_t(next[lens[i]]++) : 0;
}

// Bits go out most significant first in 16-bit little-endian words.
class BitWriter {
public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}
  void put(uint32_t value, int bits) {
    if (bits == 0) return;
    // Bits already emitted fall off the top of the accumulator; only the low n_ bits are pending.
    // With fewer than 16 pending and at most 32 added, it never exceeds 47.
    acc_ = (acc_ << bits) | (value & ((uint64_t(1) << bits) - 1));
    n_ += bits;
    while (n_ >= 16) {
      // The top 16 pending bits go out as one word, low byte first.
      const uint32_t w = uint32_t(acc_ >> (n_ - 16));
      out_.push_back(static_cast<unsigned char>(w));
      out_.push_back(static_cast<unsigned char>(w >> 8));
      n_ -= 16;
    }
  }
  // Pads only a partial word: a frame that already ends on a boundary gets nothing extra.
  void align() {
    if (n_) put(0, 16 - n_);
  }
  void alignStored() { put(0, 16 - n_); }

private:
  std::vector<unsigned char>& out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

// The stream's header, once: call translation on, with its size.
void writeStreamHeader(BitWriter& bw, bool& done) {
  // headerDone_ is shared by verbatim, aligned and stored blocks, so only the stream's very first
  // block carries the 33 header bits.
  if (done) return;
  bw.put(1, 1);
  bw.put(kTranslationSize >> 16, 16);
  bw.put(kTranslationSize & 0xFFFF, 16);
  done = true;
}

// One tree's code lengths as the reader takes them: deltas against the
// lengths of the block before and runs of zeros, coded with a pretree.
struct LengthsCode {
  struct Sym {
    uint8_t sym, extraBits;
    uint8_t extra;
  };
  std::vector<Sym> syms;
  unsigned char preLen[kPreSymbols] = {};
  uint16_t preCode[kPreSymbols] = {};
  int64_t bits = 0;

  LengthsCode(const unsigned char* prev, const unsigned char* cur, int n) {
    uint32_t freq[kPreSymbols] = {};
    for (int x = 0; x < n;) {
      int run = 0;
      while (x + run < n && cur[x + run] == 0 && run < 51) ++run;
      // A run of 25 zeros becomes symbol 18 with extra 5; a run of 3 falls through to three single
      // deltas.
      if (run >= 20) {
        syms.push_back({18, 5, uint8_t(run - 20)});
        x += run;
      } else if (run >= 4) {
        syms.push_back({17, 4, uint8_t(run - 4)});
        x += run;
      } else {
        // The delta is (previous - current) mod 17; previous 5 and current 7 give (5 + 17 - 7) %
        // 17 = 15.
        syms.push_back({uint8_t((prev[x] + 17 - cur[x]) % 17), 0, 0});
        ++x;
      }
      freq[syms.back().sym]++;
    }
    // Limited to 15 because each pretree length is written in 4 bits.
    huffmanLengths(freq, kPreSymbols, 15, preLen);
    canonicalCodes(preLen, kPreSymbols, preCode);
    bits = 4 * kPreSymbols;
    for (const Sym& s : syms) bits += preLen[s.sym] + s.extraBits;
  }
  void write(BitWriter& bw) const {
    for (int i = 0; i < kPreSymbols; ++i) bw.put(preLen[i], 4);
    for (const Sym& s : syms) {
      bw.put(preCode[s.sym], preLen[s.sym]);
      bw.put(s.extra, s.extraBits);
    }
  }
};

} // namespace

struct LzxEncoder::Trees {
  std::vector<uint32_t> mainFreq, lengthFreq;
  uint32_t alignedFreq[kAlignedSymbols] = {};
  std::vector<unsigned char> mainLen, lengthLen;
  unsigned char alignedLen[kAlignedSymbols] = {};
  std::vector<uint16_t> mainCode, lengthCode;
  uint16_t alignedCode[kAlignedSymbols] = {};
  bool aligned = false;
};

LzxEncoder::LzxEncoder(int windowBits)
    : windowBits_(windowBits), slots_(positionSlots(windowBits)),
      prevMain_(size_t(kNumChars + slots_ * 8), 0), prevLength_(kLengthSymbols, 0) {
  // One finder and one parser per parse thread: index 0 runs on the caller's thread and index 1 on
  // the helper thread.
  for (auto& mf : mf_)
    mf = std::make_unique<LzxMatchFinder>((1 << windowBits) - 3,
                                          (1 << windowBits) + kMaxFrames * kFrameSize);
  for (auto& p : parser_) p = std::make_unique<LzxParser>(windowBits, slots_);
}

LzxEncoder::~LzxEncoder() = default;

void LzxEncoder::translateE8(unsigned char* p, int len, int64_t at) const {
  // Positions from 2^30 on are never translated, and the last 10 bytes of each frame are never
  // looked at.
  if (at >= kTranslationLimit || len <= 10) return;
  const int64_t size = kTranslationSize;
  for (int i = 0; i < len - 10;) {
    if (p[i] != 0xE8) {
      ++i;
      continue;
    }
    const int64_t cur = at + i;
    const int32_t rel = int32_t(uint32_t(p[i + 1]) | uint32_t(p[i + 2]) << 8 |
                                uint32_t(p[i + 3]) << 16 | uint32_t(p[i + 4]) << 24);
    // Example: at cur 100, rel 50 becomes 150, and rel equal to size - 50 becomes -50. The 5 bytes
    // after an E8 are skipped whether or not they changed.
    if (rel >= -cur && rel < size) {
      const int64_t abs = rel < size - cur ? rel + cur : rel - size;
      const uint32_t v = uint32_t(int32_t(abs));
      p[i + 1] = static_cast<unsigned char>(v);
      p[i + 2] = static_cast<unsigned char>(v >> 8);
      p[i + 3] = static_cast<unsigned char>(v >> 16);
      p[i + 4] = static_cast<unsigned char>(v >> 24);
    }
    i += 5;
  }
}

// Must run in frame order, since r_ moves with every match. For example, r_ {1,1,1} and offset 7
// give value 9 and r_ {7,1,1}; an offset equal to r_[1] gives value 1 and swaps the first two.
void LzxEncoder::formatOffsets(std::vector<LzxItem>& items) {
  for (LzxItem& it : items) {
    if (it.len == 0) continue;
    const uint32_t off = it.value;
    if (r_[0] == off) {
      it.value = 0;
    } else if (r_[1] == off) {
      std::swap(r_[0], r_[1]);
      it.value = 1;
    } else if (r_[2] == off) {
      std::swap(r_[0], r_[2]);
      it.value = 2;
    } else {
      r_[2] = r_[1];
      r_[1] = r_[0];
      r_[0] = off;
      it.value = off + 2;
    }
  }
}

bool LzxEncoder::encode(const Frame* frames, int count) {
  int total = 0;
  for (int k = 0; k < count; ++k) total += frames[k].len;
  // Both finders hold the same bytes at the same places (they slide alike).
  unsigned char* dst = mf_[0]->reserve(total);
  unsigned char* copy = mf_[1]->reserve(total);
  // begin is where the new bytes start in the finder buffer; it is valid for finder 1 too only
  // because both slide alike.
  const int begin = int(dst - mf_[0]->data());
  int64_t at = streamPos_;
  for (int k = 0; k < count; ++k) {
    std::memcpy(dst, frames[k].in, size_t(frames[k].len));
    translateE8(dst, frames[k].len, at);
    dst += frames[k].len;
    at += frames[k].len;
  }
  std::memcpy(copy, mf_[0]->data() + begin, size_t(total));
  mf_[0]->grow(total);
  mf_[1]->grow(total);

  std::vector<std::vector<LzxItem>> items(static_cast<size_t>(count));
  // Frame k occupies [starts[k], starts[k+1]) in the finder buffer.
  std::vector<int> starts(size_t(count) + 1, begin);
  for (int k = 0; k < count; ++k) starts[size_t(k) + 1] = starts[size_t(k)] + frames[k].len;
  // Each thread works on its own copy of the repeated offsets, seeded with the previous block's
  // lengths. The second half therefore starts from the same state as the first; final offset forms
  // are settled afterwards by formatOffsets.
  auto parseFrames = [&](int finder, int from, int to) {
    uint32_t r[3] = {r_[0], r_[1], r_[2]};
    parser_[finder]->seed(prevMain_.data(), prevLength_.data());
    for (int k = from; k < to; ++k) {
      items[size_t(k)].reserve(size_t(frames[k].len));
      parser_[finder]->parseFrame(*mf_[finder], starts[size_t(k)], starts[size_t(k) + 1], r,
                                  items[size_t(k)]);
    }
  };
  // For 5 frames, the caller parses frames 0 to 2 and the helper parses 3 and 4; a single frame
  // starts no thread.
  const int split = (count + 1) / 2;
  std::exception_ptr secondFailed;
  std::thread second;
  if (split < count)
    second = std::thread([&] {
      try {
        parseFrames(1, split, count);
      } catch (...) {
        secondFailed = std::current_exception();
      }
    });
  try {
    parseFrames(0, 0, split);
  } catch (...) {
    // The helper must be joined before the exception leaves: destroying a joinable std::thread
    // terminates the program, and the lambda refers to this frame's locals.
    if (second.joinable()) second.join();
    throw;
  }
  if (second.joinable()) second.join();
  if (secondFailed) std::rethrow_exception(secondFailed);
  // The repeated offsets after each frame: a stored block hands them on.
  std::vector<std::array<uint32_t, 3>> repsAfter(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    formatOffsets(items[size_t(k)]);
    repsAfter[size_t(k)] = {r_[0], r_[1], r_[2]};
  }
  // Advanced only after translation has used the old position for these frames.
  streamPos_ += total;

  // A block of frames [k, k + n) coded, if it fits a reader's limit and
  // comes out smaller than the same bytes stored.
  auto compressed = [&](int k, int n) {
    bool fits = false;
    int64_t bits = 0;
    encodeBlock(frames + k, n, items.data() + k, true, fits, &bits);
    int64_t raw = 0;
    for (int j = k; j < k + n; ++j) raw += frames[j].len;
    if (!fits || bits >= storedBits(raw)) return false;
    encodeBlock(frames + k, n, items.data() + k, false, fits, nullptr);
    return true;
  };
  // For 10 frames, the blocks are frames 0 to 7 and then 8 and 9.
  for (int k = 0; k < count; k += kFramesPerBlock) {
    const int n = std::min(kFramesPerBlock, count - k);
    if (compressed(k, n)) continue;
    // Statistics of the whole run cost one frame too much, or some frame
    // does not compress: one block each, stored where coding does not pay.
    for (int j = k; j < k + n; ++j)
      if (!compressed(j, 1))
        writeStored(frames[j], mf_[0]->data() + starts[size_t(j)], repsAfter[size_t(j)].data());
  }
  return true;
}

// Example: 1001 bytes once the header is out give 27 + 16 + 96 + 8 * 1002 = 8155 bits.
int64_t LzxEncoder::storedBits(int64_t bytes) const {
  // Header, at most 16 bits to the next word, the three repeated offsets,
  // the bytes and a pad byte after an odd count.
  return (headerDone_ ? 0 : 33) + 27 + 16 + 96 + 8 * (bytes + (bytes & 1));
}

void LzxEncoder::writeStored(const Frame& frame, const unsigned char* translated,
                             const uint32_t reps[3]) {
  std::vector<unsigned char>& out = *frame.out;
  // The frame's output is replaced, not appended to.
  out.clear();
  out.reserve(size_t(frame.len) + 32);
  {
    // The writer is scoped: alignStored leaves no pending bits, and the raw bytes below are
    // appended to out directly.
    BitWriter bw(out);
    writeStreamHeader(bw, headerDone_);
    bw.put(3, 3);
    // The 24-bit size goes out as high 16 bits, then low 8; 32768 bytes give 128 and then 0.
    bw.put(uint32_t(frame.len) >> 8, 16);
    bw.put(uint32_t(frame.len) & 0xFF, 8);
    // 1 ... 16 bits to the next 16-bit boundary: a whole word when already there.
    bw.alignStored();
  }
  // The three repeated offsets follow as 32-bit little-endian values, 12 bytes.
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(reps[i] >> (8 * b)));
  // The bytes as the reader sees them before undoing the call translation.
  out.insert(out.end(), translated, translated + frame.len);
  if (frame.len & 1) out.push_back(0);
}

bool LzxEncoder::encodeBlock(const Frame* frames, int count, const std::vector<LzxItem>* items,
                             bool checkOnly, bool& fits, int64_t* totalBits) {
  const int mainSymbols = kNumChars + slots_ * 8;
  Trees t;
  t.mainFreq.assign(size_t(mainSymbols), 0);
  t.lengthFreq.assign(kLengthSymbols, 0);
  uint32_t blockLen = 0;
  for (int k = 0; k < count; ++k) {
    blockLen += uint32_t(frames[k].len);
    for (const LzxItem& it : items[k]) {
      if (it.len == 0) {
        t.mainFreq[it.value]++;
        continue;
      }
      // Example: length 5 in slot 4 is main symbol 256 + 32 + 3 = 291; length 20 takes the header
      // symbol with 7 and length symbol 11.
      const int lh = std::min<int>(int(it.len) - kMinMatch, 7);
      const int slot = slotOf(it.value);
      t.mainFreq[size_t(kNumChars + slot * 8 + lh)]++;
      if (lh == 7) t.lengthFreq[it.len - kMinMatch - 7]++;
      // Only slots with at least 3 extra bits feed the aligned tree, with the footer's low 3 bits.
      if (extraBits(slot) >= 3) t.alignedFreq[(it.value - positionBase(slot)) & 7]++;
    }
  }
  // The reader translates call addresses only once some block has given the
  // E8 byte a code, whether or not it is ever coded as a literal.
  if (t.mainFreq[0xE8] == 0) t.mainFreq[0xE8] = 1;

  t.mainLen.resize(size_t(mainSymbols));
  t.lengthLen.resize(kLengthSymbols);
  huffmanLengths(t.mainFreq.data(), mainSymbols, 16, t.mainLen.data());
  huffmanLengths(t.lengthFreq.data(), kLengthSymbols, 16, t.lengthLen.data());
  huffmanLengths(t.alignedFreq, kAlignedSymbols, 7, t.alignedLen);
  // The aligned tree costs 24 bits of lengths, plus coded bits per footer, against a flat 3 bits
  // per footer.
  int64_t alignedCost = 3 * kAlignedSymbols, verbatimCost = 0;
  for (int i = 0; i < kAlignedSymbols; ++i) {
    alignedCost += int64_t(t.alignedFreq[i]) * t.alignedLen[i];
    verbatimCost += int64_t(t.alignedFreq[i]) * 3;
  }
  t.aligned = alignedCost < verbatimCost;

  // The main tree's lengths go out in two parts, literals then match symbols, each with a pretree
  // of its own, followed by the length tree.
  const LengthsCode mainLow(prevMain_.data(), t.mainLen.data(), kNumChars);
  const LengthsCode mainHigh(prevMain_.data() + kNumChars, t.mainLen.data() + kNumChars,
                             mainSymbols - kNumChars);
  const LengthsCode lengths(prevLength_.data(), t.lengthLen.data(), kLengthSymbols);

  // Must count bits exactly as the writing loop below emits them.
  auto lengthOf = [&](const LzxItem& it) -> int64_t {
    if (it.len == 0) return t.mainLen[it.value];
    const int lh = std::min<int>(int(it.len) - kMinMatch, 7);
    const int slot = slotOf(it.value);
    int64_t bits = t.mainLen[size_t(kNumChars + slot * 8 + lh)];
    if (lh == 7) bits += t.lengthLen[it.len - kMinMatch - 7];
    const int extra = extraBits(slot);
    if (t.aligned && extra >= 3)
      bits += extra - 3 + t.alignedLen[(it.value - positionBase(slot)) & 7];
    else
      bits += extra;
    return bits;
  };

  // Only the first frame carries the block header and trees. Each frame's bytes, rounded up to
  // whole words, must stay within kMaxOutput, and the total is compared with storedBits by the
  // caller.
  if (checkOnly) {
    fits = true;
    int64_t total = 0;
    for (int k = 0; k < count; ++k) {
      int64_t bits = 0;
      if (k == 0) {
        bits += (headerDone_ ? 0 : 33) + 27 + (t.aligned ? 24 : 0) + mainLow.bits +
                mainHigh.bits + lengths.bits;
      }
      for (const LzxItem& it : items[k]) bits += lengthOf(it);
      if ((bits + 15) / 16 * 2 > kMaxOutput) fits = false;
      total += bits;
    }
    if (totalBits) *totalBits = total;
    return fits;
  }

  t.mainCode.resize(size_t(mainSymbols));
  t.lengthCode.resize(kLengthSymbols);
  canonicalCodes(t.mainLen.data(), mainSymbols, t.mainCode.data());
  canonicalCodes(t.lengthLen.data(), kLengthSymbols, t.lengthCode.data());
  canonicalCodes(t.alignedLen, kAlignedSymbols, t.alignedCode);

  for (int k = 0; k < count; ++k) {
    std::vector<unsigned char>& out = *frames[k].out;
    out.clear();
    out.reserve(size_t(frames[k].len) / 2);
    BitWriter bw(out);
    if (k == 0) {
      writeStreamHeader(bw, headerDone_);
      bw.put(t.aligned ? 2 : 1, 3);
      // The block size covers every frame of the block, while the header goes only into the first
      // frame's output.
      bw.put(blockLen >> 8, 16);
      bw.put(blockLen & 0xFF, 8);
      if (t.aligned)
        for (int i = 0; i < kAlignedSymbols; ++i) bw.put(t.alignedLen[i], 3);
      mainLow.write(bw);
      mainHigh.write(bw);
      lengths.write(bw);
    }
    for (const LzxItem& it : items[k]) {
      if (it.len == 0) {
        bw.put(t.mainCode[it.value], t.mainLen[it.value]);
        continue;
      }
      const int lh = std::min<int>(int(it.len) - kMinMatch, 7);
      const int slot = slotOf(it.value);
      const size_t sym = size_t(kNumChars + slot * 8 + lh);
      bw.put(t.mainCode[sym], t.mainLen[sym]);
      if (lh == 7) {
        const size_t ls = it.len - kMinMatch - 7;
        bw.put(t.lengthCode[ls], t.lengthLen[ls]);
      }
      const int extra = extraBits(slot);
      const uint32_t footer = it.value - positionBase(slot);
      // The top extra - 3 footer bits are written plainly, and the low 3 go through the aligned
      // tree.
      if (t.aligned && extra >= 3) {
        bw.put(footer >> 3, extra - 3);
        bw.put(t.alignedCode[footer & 7], t.alignedLen[footer & 7]);
      } else {
        bw.put(footer, extra);
      }
    }
    // Pads each frame's output to a word boundary so it ends whole.
    bw.align();
  }
  // Kept only after a real write, so the next block's deltas are taken against the lengths a
  // reader last saw.
  std::copy(t.mainLen.begin(), t.mainLen.end(), prevMain_.begin());
  std::copy(t.lengthLen.begin(), t.lengthLen.end(), prevLength_.begin());
  fits = true;
  return true;
}

} // namespace cab
