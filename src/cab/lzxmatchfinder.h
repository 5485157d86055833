#pragma once
// Hash chains over a sliding buffer for the LZX encoder: the latest
// positions with the same three leading bytes, newest first. The buffer keeps
// the window of history in front of the data being parsed; when it runs full
// the history slides to its front and every stored position moves with it.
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
  // two of the data (no three bytes to hash).
  void insertUpTo(int pos);

  // The longest earlier match for `pos`, at most `maxLen` bytes, searching
  // at most `depth` chain links; its length (0 when under 3) and distance.
  // Short matches count only when near (3 bytes within 4 KiB, 4 within
  // 64 KiB, 5 within 512 KiB): further back their offset bits cost more
  // than the literals they replace.
  int find(int pos, int maxLen, int depth, int niceLen, int& offset) const;

  // Every match for `pos` that is longer than the ones nearer to it, under
  // the same rules as find(): lengths rise, distances rise. Stops at a match
  // of `niceLen` or `maxLen` bytes. Returns how many went to `out` (room for
  // `depth`).
  struct Match {
    int len;
    int offset;
  };
  int findAll(int pos, int maxLen, int depth, int niceLen, Match* out) const;

  // Bytes that agree at `pos` and `pos - offset`, at most maxLen.
  int matchLength(int pos, int offset, int maxLen) const;

private:
  static constexpr int kHashBits = 17;
  unsigned hash(int pos) const {
    const unsigned char* p = buf_.data() + pos;
    return ((unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
  }
  void slide(int by);

  int maxOffset_;
  std::vector<unsigned char> buf_;
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;
  int size_ = 0;
  int inserted_ = 0; // positions before this one are entered or skipped
};

} // namespace cab
