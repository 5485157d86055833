/*
 * Holds a sliding byte buffer with three position tables over it: a five-byte hash chain (`head_`
 * plus `prev_` links) and single latest-position heads for three- and four-byte hashes. Callers
 * append bytes through `reserve` then `grow`, enter positions lazily with `insertUpTo`, and query
 * with `findAll`, which tries the three-byte head, then the four-byte head, then walks the
 * five-byte chain. When the buffer fills, `slide` moves the buffer, the links and every head down
 * together, so all stored positions stay consistent.
 */
#include "cab/lzxmatchfinder.h"

#include <algorithm>
#include <cstring>

namespace cab {

LzxMatchFinder::LzxMatchFinder(int maxOffset, int capacity)
    : maxOffset_(maxOffset), buf_(size_t(capacity)), head_(size_t(1) << kHashBits, -1),
      head3_(size_t(1) << kHash3Bits, -1), head4_(size_t(1) << kHash4Bits, -1), prev_(size_t(capacity), -1) {}

unsigned char* LzxMatchFinder::reserve(int n) {
  // The capacity holds the window and the largest piece, so dropping what
  // lies beyond the window always makes room.
  if (size_ + n > int(buf_.size())) slide(size_ - maxOffset_);
  return buf_.data() + size_;
}

void LzxMatchFinder::slide(int by) {
  std::memmove(buf_.data(), buf_.data() + by, size_t(size_ - by));
  std::memmove(prev_.data(), prev_.data() + by, size_t(size_ - by) * sizeof(int32_t));
  // A position that falls off the front becomes -1, which ends any chain walk or head lookup that
  // reaches it.
  auto move = [by](int32_t& v) { v = v >= by ? v - by : -1; };
  for (int32_t& v : head_) move(v);
  for (int32_t& v : head3_) move(v);
  for (int32_t& v : head4_) move(v);
  for (int i = 0; i < size_ - by; ++i) move(prev_[size_t(i)]);
  size_ -= by;
  inserted_ = std::max(0, inserted_ - by);
}

void LzxMatchFinder::insertUpTo(int pos) {
  // Positions more than maxOffset_ behind `pos` are skipped, because no match from `pos` onwards
  // can reach them.
  int i = std::max(inserted_, pos - maxOffset_);
  // hash5 reads bytes i ... i+4, so i stops at size_ - 5.
  for (const int end = std::min(pos, size_ - 4); i < end; ++i) {
    const unsigned h = hash5(i);
    prev_[size_t(i)] = head_[h];
    head_[h] = i;
    head3_[hash3(i)] = i;
    head4_[hash4(i)] = i;
  }
  inserted_ = std::max(inserted_, pos);
}

int LzxMatchFinder::matchLength(int pos, int offset, int maxLen) const {
  const unsigned char* a = buf_.data() + pos;
  const unsigned char* b = a - offset;
  int n = 0;
  while (n + 8 <= maxLen) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    // The lowest set bit of the xor marks the first differing byte in a little-endian load; a
    // difference in byte 2 gives ctz 16 ... 23, and shifting by 3 gives 2.
    if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < maxLen && a[n] == b[n]) ++n;
  return n;
}

int LzxMatchFinder::findAll(int pos, int maxLen, int depth, int niceLen, Match* out) const {
  // Starting best at 2 means only matches of 3 or more bytes are reported, and each one reported
  // must beat the last.
  int best = 2, n = 0;
  const int limit = std::max(0, pos - maxOffset_);
  const unsigned char* cur = buf_.data() + pos;
  auto minLen = [](int dist) { return dist <= 4096 ? 3 : dist <= 65536 ? 4 : dist <= 524288 ? 5 : 6; };
  // Near three- and four-byte matches, which the chains of five bytes miss.
  auto nearMatch = [&](int cand, int within) {
    if (cand < limit || cand >= pos || pos - cand > within) return false;
    const unsigned char* c = buf_.data() + cand;
    if (c[best] != cur[best] || c[0] != cur[0] || c[1] != cur[1] || c[2] != cur[2]) return false;
    const int len = matchLength(pos, pos - cand, maxLen);
    if (len <= best) return false;
    out[n++] = {len, pos - cand};
    best = len;
    // True ends the whole search, since nothing longer is needed.
    return len >= niceLen || len >= maxLen;
  };
  // The next positions' heads and first chain links are wanted soon: fetch
  // them while this one searches (the parse goes forwards).
  if (pos + 6 < size_) {
    __builtin_prefetch(&head_[hash5(pos + 2)]);
    __builtin_prefetch(&head4_[hash4(pos + 1)]);
    if (const int next = head_[hash5(pos + 1)]; next >= 0) {
      __builtin_prefetch(&prev_[size_t(next)]);
      __builtin_prefetch(&buf_[size_t(next)]);
    }
  }
  if (nearMatch(head3_[hash3(pos)], 4096)) return n;
  if (maxLen < 4 || nearMatch(head4_[hash4(pos)], 65536)) return n;
  if (maxLen < 5) return n;
  for (int cand = head_[hash5(pos)]; cand >= limit && cand < pos && depth-- > 0;
       cand = prev_[size_t(cand)]) {
    const unsigned char* c = buf_.data() + cand;
    // Cheap reject: the byte that would make this match longer than the best.
    if (c[best] != cur[best] || c[0] != cur[0] || c[1] != cur[1]) continue;
    const int len = matchLength(pos, pos - cand, maxLen);
    const int dist = pos - cand;
    // With dist 70000, minLen is 5, so a 4-byte match there is dropped and best stays unchanged.
    if (len <= best || len < minLen(dist)) continue;
    best = len;
    out[n++] = {len, dist};
    if (len >= niceLen || len >= maxLen) break;
  }
  return n;
}

} // namespace cab
