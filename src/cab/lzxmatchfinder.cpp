#include "cab/lzxmatchfinder.h"

#include <algorithm>
#include <cstring>

namespace cab {

LzxMatchFinder::LzxMatchFinder(int maxOffset, int capacity)
    : maxOffset_(maxOffset), buf_(size_t(capacity)), head_(size_t(1) << kHashBits, -1),
      prev_(size_t(capacity), -1) {}

unsigned char* LzxMatchFinder::reserve(int n) {
  // The capacity holds the window and the largest piece, so dropping what
  // lies beyond the window always makes room.
  if (size_ + n > int(buf_.size())) slide(size_ - maxOffset_);
  return buf_.data() + size_;
}

void LzxMatchFinder::slide(int by) {
  std::memmove(buf_.data(), buf_.data() + by, size_t(size_ - by));
  std::memmove(prev_.data(), prev_.data() + by, size_t(size_ - by) * sizeof(int32_t));
  auto move = [by](int32_t& v) { v = v >= by ? v - by : -1; };
  for (int32_t& v : head_) move(v);
  for (int i = 0; i < size_ - by; ++i) move(prev_[size_t(i)]);
  size_ -= by;
  inserted_ = std::max(0, inserted_ - by);
}

void LzxMatchFinder::insertUpTo(int pos) {
  int i = std::max(inserted_, pos - maxOffset_);
  for (const int end = std::min(pos, size_ - 2); i < end; ++i) {
    const unsigned h = hash(i);
    prev_[size_t(i)] = head_[h];
    head_[h] = i;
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
    if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < maxLen && a[n] == b[n]) ++n;
  return n;
}

int LzxMatchFinder::find(int pos, int maxLen, int depth, int niceLen, int& offset) const {
  int best = 0;
  const int limit = std::max(0, pos - maxOffset_);
  const unsigned char* cur = buf_.data() + pos;
  for (int cand = head_[hash(pos)]; cand >= limit && cand < pos && depth-- > 0;
       cand = prev_[size_t(cand)]) {
    const unsigned char* c = buf_.data() + cand;
    // Cheap reject: the byte that would make this match longer than the best.
    if (c[best] != cur[best] || c[0] != cur[0] || c[1] != cur[1]) continue;
    const int len = matchLength(pos, pos - cand, maxLen);
    // A short match far back costs more in offset bits than its literals.
    const int dist = pos - cand;
    if (len < (dist <= 4096 ? 3 : dist <= 65536 ? 4 : dist <= 524288 ? 5 : 6)) continue;
    if (len > best) {
      best = len;
      offset = pos - cand;
      if (len >= niceLen || len >= maxLen) break;
    }
  }
  return best >= 3 ? best : 0;
}

int LzxMatchFinder::findAll(int pos, int maxLen, int depth, int niceLen, Match* out) const {
  int best = 2, n = 0;
  const int limit = std::max(0, pos - maxOffset_);
  const unsigned char* cur = buf_.data() + pos;
  for (int cand = head_[hash(pos)]; cand >= limit && cand < pos && depth-- > 0;
       cand = prev_[size_t(cand)]) {
    const unsigned char* c = buf_.data() + cand;
    if (c[best] != cur[best] || c[0] != cur[0] || c[1] != cur[1]) continue;
    const int len = matchLength(pos, pos - cand, maxLen);
    const int dist = pos - cand;
    if (len <= best || len < (dist <= 4096 ? 3 : dist <= 65536 ? 4 : dist <= 524288 ? 5 : 6)) continue;
    best = len;
    out[n++] = {len, dist};
    if (len >= niceLen || len >= maxLen) break;
  }
  return n;
}

} // namespace cab
