#pragma once
// Hash chains over a sliding buffer for the LZX encoder: the latest
// positions with the same five leading bytes, newest first, and beside them
// the latest position of each three and of each four leading bytes (shorter
// matches pay only when near, and in record data full of random digits
// chains of three or four bytes are long and hold nothing of use). The buffer keeps the window of history in front of the
// data being parsed; when it runs full the history slides to its front and
// every stored position moves with it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cab {

class LzxMatchFinder {
public:
  // `maxOffset`: the farthest a match may reach back; `capacity`: the
  // buffer's size (history plus the largest piece appended at once).
  LzxMatchFinder(int maxOffset, int capacity);

  unsigned char* data() { return buf_.data(); }
  const unsigned char* data() const { return buf_.data(); }
  int size() const { return size_; }

  // Room for `n` more bytes at data() + size(), sliding the history if
  // needed; returns where they go. The caller then calls grow(n).
  unsigned char* reserve(int n);
  void grow(int n) { size_ += n; }

  // Enters every position before `pos` not entered yet into its chain,
  // skipping those a match from `pos` on can no longer reach and the last
  // four of the data (no five bytes to hash).
  void insertUpTo(int pos);

  // Every match for `pos` (entered or not) of at most `maxLen` bytes that
  // is longer than the ones nearer to it: lengths rise, distances rise.
  // Searches at most `depth` chain links and stops at a match of `niceLen`.
  // Short matches count only when near (3 bytes within 4 KiB, 4 within
  // 64 KiB, 5 within 512 KiB): further back their offset bits cost more
  // than the literals they replace. Returns how many went to `out` (room
  // for `depth` + 2).
  struct Match {
    int len;
    int offset;
  };
  int findAll(int pos, int maxLen, int depth, int niceLen, Match* out) const;

  // Bytes that agree at `pos` and `pos - offset`, at most maxLen.
  int matchLength(int pos, int offset, int maxLen) const;

private:
  static constexpr int kHashBits = 20;
  static constexpr int kHash3Bits = 14;
  static constexpr int kHash4Bits = 16;
  uint32_t load4(int pos) const {
    uint32_t v;
    __builtin_memcpy(&v, buf_.data() + pos, 4);
    return v;
  }
  unsigned hash4(int pos) const { return (load4(pos) * 2654435761u) >> (32 - kHash4Bits); }
  unsigned hash5(int pos) const {
    const uint64_t v = uint64_t(load4(pos)) | uint64_t(buf_[size_t(pos) + 4]) << 32;
    return unsigned((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
  }
  unsigned hash3(int pos) const {
    const unsigned char* p = buf_.data() + pos;
    return ((unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHash3Bits);
  }
  void slide(int by);

  int maxOffset_;
  std::vector<unsigned char> buf_;
  std::vector<int32_t> head_;
  std::vector<int32_t> head3_;
  std::vector<int32_t> head4_;
  std::vector<int32_t> prev_;
  int size_ = 0;
  int inserted_ = 0; // positions before this one are entered or skipped
};

} // namespace cab
