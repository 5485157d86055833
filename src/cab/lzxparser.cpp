#include "cab/lzxparser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cab {
namespace {

// Search effort: chain links per position, and the match length that is
// taken without looking further. Each link is a cache miss into the window
// (most of the time goes there), and links past the third rarely pay: on
// the benchmark backup with a 2 MiB window, three links gave a cabinet
// 0.1 % larger than six for 0.79 of the CPU time (1 % smaller on its
// first 32 MiB).
constexpr int kChainDepth = 3;
constexpr int kNiceLength = 24;
// Inside a match of at least kCarryLength found by a search, positions up
// to kCarryTail bytes before its end are not searched again: the match
// itself, continued, stands for their chain matches.
constexpr int kCarryLength = 12;
constexpr int kCarryTail = 6;
// How much the counts of earlier frames still weigh after each frame.
constexpr double kDecay = 0.75;
constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();
constexpr int kLenStride = LzxParser::kMaxMatch + 1;

void pushRep(const uint32_t in[3], uint32_t dist, uint32_t out[3]) {
  if (dist == in[0]) {
    out[0] = in[0], out[1] = in[1], out[2] = in[2];
  } else if (dist == in[1]) {
    out[0] = in[1], out[1] = in[0], out[2] = in[2];
  } else if (dist == in[2]) {
    out[0] = in[2], out[1] = in[1], out[2] = in[0];
  } else {
    out[0] = dist, out[1] = in[0], out[2] = in[1];
  }
}

} // namespace

LzxParser::LzxParser(int windowBits, int slots)
    : maxOffset_((1 << windowBits) - 3), slots_(slots),
      mainCount_(size_t(kNumChars + slots * 8), 0.0), lengthCount_(kLengthSymbols, 0.0),
      matchPrice_(size_t(slots) * kLenStride, 0) {
  matches_.resize(kChainDepth + 2);
  seed(nullptr, nullptr);
}

void LzxParser::seed(const unsigned char* mainLen, const unsigned char* lengthLen) {
  const int mainSymbols = kNumChars + slots_ * 8;
  bool any = false;
  for (int i = 0; mainLen && i < mainSymbols; ++i) any = any || mainLen[i];
  if (!any) {
    // No block yet: literals about 8 bits, matches about 11 bits plus
    // their offset's extra bits.
    for (int i = 0; i < mainSymbols; ++i) mainCount_[size_t(i)] = i < kNumChars ? 8.0 : 1.0;
    for (double& c : lengthCount_) c = 1.0;
  } else {
    // A code of length n stands for a share of 2^-n.
    const double total = 4096.0;
    for (int i = 0; i < mainSymbols; ++i)
      mainCount_[size_t(i)] = mainLen[i] ? std::ldexp(total, -mainLen[i]) : 0.0;
    for (int i = 0; i < kLengthSymbols; ++i)
      lengthCount_[size_t(i)] = lengthLen[i] ? std::ldexp(total, -lengthLen[i]) : 0.0;
  }
  updatePrices();
}

void LzxParser::updatePrices() {
  auto prices = [](const std::vector<double>& counts, uint32_t* out) {
    double total = 0;
    for (double c : counts) total += c;
    for (size_t i = 0; i < counts.size(); ++i) {
      // A symbol not seen lately is priced as if seen half a time; no code
      // is longer than 16 bits.
      const double bits = std::log2(total / std::max(counts[i], 0.5));
      out[i] = uint32_t(std::clamp(bits, 1.0, 16.0) * 16.0 + 0.5);
    }
  };
  std::vector<uint32_t> mainPrice(mainCount_.size()), lengthPrice(lengthCount_.size());
  prices(mainCount_, mainPrice.data());
  prices(lengthCount_, lengthPrice.data());
  std::copy(mainPrice.begin(), mainPrice.begin() + kNumChars, litPrice_);
  for (int slot = 0; slot < slots_; ++slot) {
    uint32_t* row = matchPrice_.data() + size_t(slot) * kLenStride;
    const uint32_t extra = uint32_t(lzx::extraBits(slot)) * 16;
    const uint32_t* sym = mainPrice.data() + kNumChars + slot * 8;
    for (int len = 2; len <= kMaxMatch; ++len) {
      const int header = std::min(len - 2, 7);
      row[len] = sym[header] + extra + (header == 7 ? lengthPrice[size_t(len - 9)] : 0);
    }
  }
}

void LzxParser::parseFrame(LzxMatchFinder& mf, int begin, int end, uint32_t r[3],
                           std::vector<LzxItem>& items) {
  const int n = end - begin;
  if (n <= 0) return;
  nodes_.resize(size_t(n) + 1);
  for (Node& nd : nodes_) nd.cost = kInfinite;
  nodes_[0] = {0, -1, 0, 0, {r[0], r[1], r[2]}};
  const unsigned char* data = mf.data();

  auto relax = [&](int to, uint32_t cost, int from, uint32_t len, uint32_t dist) {
    Node& t = nodes_[size_t(to)];
    if (cost < t.cost) {
      t.cost = cost;
      t.from = from;
      t.len = len;
      t.dist = dist;
    }
  };

  int carryEnd = 0;     // positions before this one take the carried match
  uint32_t carryDist = 0;
  for (int i = 0; i < n;) {
    Node& nd = nodes_[size_t(i)];
    if (i > 0) {
      const Node& f = nodes_[size_t(nd.from)];
      if (nd.len == 0) std::copy(f.rep, f.rep + 3, nd.rep);
      else pushRep(f.rep, nd.dist, nd.rep);
    }
    const uint32_t c = nd.cost;
    const int pos = begin + i;
    relax(i + 1, c + litPrice_[data[pos]], i, 0, 0);
    const int maxLen = std::min(kMaxMatch, n - i);
    int longest = 0;
    if (maxLen >= 2) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t off = nd.rep[k];
        if (off > uint32_t(pos) || off > uint32_t(maxOffset_)) continue;
        if ((k > 0 && off == nd.rep[0]) || (k > 1 && off == nd.rep[1])) continue;
        const int l = mf.matchLength(pos, int(off), maxLen);
        if (l < 2) continue;
        const uint32_t* row = matchPrice_.data() + size_t(k) * kLenStride;
        for (int len = 2; len <= l; ++len) relax(i + len, c + row[len], i, uint32_t(len), off);
        longest = std::max(longest, l);
      }
      if (maxLen >= 3 && longest < kNiceLength) {
        int count = 0;
        if (i < carryEnd) {
          const int l = mf.matchLength(pos, int(carryDist), maxLen);
          if (l >= 3) matches_[size_t(count++)] = {l, int(carryDist)};
        } else {
          mf.insertUpTo(pos);
          count = mf.findAll(pos, maxLen, kChainDepth, kNiceLength, matches_.data());
          if (count > 0 && matches_[size_t(count - 1)].len >= kCarryLength) {
            carryEnd = i + matches_[size_t(count - 1)].len - kCarryTail;
            carryDist = uint32_t(matches_[size_t(count - 1)].offset);
          }
        }
        int done = 2;
        for (int m = 0; m < count; ++m) {
          const LzxMatchFinder::Match& mt = matches_[size_t(m)];
          const uint32_t off = uint32_t(mt.offset);
          if (off != nd.rep[0] && off != nd.rep[1] && off != nd.rep[2]) {
            const uint32_t* row = matchPrice_.data() + size_t(lzx::slotOf(off + 2)) * kLenStride;
            for (int len = done + 1; len <= mt.len; ++len) relax(i + len, c + row[len], i, uint32_t(len), off);
          }
          done = std::max(done, mt.len);
        }
        longest = std::max(longest, done > 2 ? done : 0);
      }
    }
    // A long match is taken as it is: the positions it covers start nothing.
    i += longest >= kNiceLength ? longest : 1;
  }

  // The cheapest path, back from the frame's end.
  const size_t first = items.size();
  for (int i = n; i > 0; i = nodes_[size_t(i)].from) {
    const Node& nd = nodes_[size_t(i)];
    items.push_back(nd.len == 0 ? LzxItem{0, data[begin + nd.from]} : LzxItem{nd.len, nd.dist});
  }
  std::reverse(items.begin() + std::ptrdiff_t(first), items.end());

  // The queue at the end, and the counts of what was chosen.
  for (double& x : mainCount_) x *= kDecay;
  for (double& x : lengthCount_) x *= kDecay;
  uint32_t q[3] = {r[0], r[1], r[2]};
  for (size_t k = first; k < items.size(); ++k) {
    const LzxItem& it = items[k];
    if (it.len == 0) {
      mainCount_[it.value] += 1;
      continue;
    }
    const int rep = it.value == q[0] ? 0 : it.value == q[1] ? 1 : it.value == q[2] ? 2 : -1;
    const int slot = rep >= 0 ? rep : lzx::slotOf(it.value + 2);
    const int header = std::min(int(it.len) - 2, 7);
    mainCount_[size_t(kNumChars + slot * 8 + header)] += 1;
    if (header == 7) lengthCount_[it.len - 9] += 1;
    uint32_t next[3];
    pushRep(q, it.value, next);
    std::copy(next, next + 3, q);
  }
  std::copy(q, q + 3, r);
  updatePrices();
}

} // namespace cab
