#pragma once
// LZX data blocks of a cabinet folder (compression codes 0x0F03 ... 0x1503).
//
// A folder is one LZX stream over all its data, cut into frames of 32768
// input bytes; each frame's compressed bits, padded to a 16-bit boundary,
// are one CFDATA block. Matches never cross a frame's end (readers check
// that every frame ends exactly on its 32768th byte). The stream opens with
// the call-translation header (on, with the customary translation size of
// 12000000): in the first 2^30 bytes every E8 byte followed by a 32-bit
// relative address that lies in range is rewritten to an absolute one before
// compression, as the reader undoes after decoding each frame.
//
// Blocks are verbatim or aligned-offset, whichever is smaller, and cover up
// to eight frames; a block whose statistics would blow a single frame past
// the size a reader accepts is cut into one block per frame, and a frame
// that coding would not make smaller (noise, packed data) is stored. Each
// frame is parsed for the cheapest path under the recent codes (see
// LzxParser). The frames of one encode() call are parsed in two halves on
// two threads, each with its own hash chains over the same window; matches
// are parsed with their real distances and only then, in order, coded
// against the repeated offsets.
#include <cstdint>
#include <memory>
#include <vector>

namespace cab {

class LzxMatchFinder;
class LzxParser;
struct LzxItem;

class LzxEncoder {
public:
  // One frame: its input (32768 bytes, fewer only for the folder's last)
  // and the CFDATA payload it becomes (replaced).
  struct Frame {
    const unsigned char* in = nullptr;
    int len = 0;
    std::vector<unsigned char>* out = nullptr;
  };

  static constexpr int kFrameSize = 32768;
  static constexpr int kMaxFrames = 32;      // frames per encode() call
  static constexpr int kMaxOutput = 32768 + 6144; // largest CFDATA readers take

  // `windowBits` 15 ... 21.
  explicit LzxEncoder(int windowBits);
  ~LzxEncoder();
  LzxEncoder(const LzxEncoder&) = delete;
  LzxEncoder& operator=(const LzxEncoder&) = delete;

  static bool validWindow(int windowBits) { return windowBits >= 15 && windowBits <= 21; }

  // Compresses the folder's next `count` (1 ... kMaxFrames) frames. A frame
  // that coding would blow past kMaxOutput, or that it would not make
  // smaller, goes out stored. Always true.
  bool encode(const Frame* frames, int count);

private:
  struct Trees;

  void translateE8(unsigned char* p, int len, int64_t at) const;
  // Items carry real distances from the parse; here they get their
  // formatted offsets (0 ... 2 repeated), in order.
  void formatOffsets(std::vector<LzxItem>& items);
  // checkOnly: whether every frame fits kMaxOutput, and the block's bits.
  bool encodeBlock(const Frame* frames, int count, const std::vector<LzxItem>* items,
                   bool checkOnly, bool& fits, int64_t* totalBits);
  int64_t storedBits(int64_t bytes) const;
  // One frame as a stored (uncompressed) block; `reps`: the repeated
  // offsets the reader takes on from it.
  void writeStored(const Frame& frame, const unsigned char* translated, const uint32_t reps[3]);

  int windowBits_;
  int slots_;
  std::unique_ptr<LzxMatchFinder> mf_[2];
  std::unique_ptr<LzxParser> parser_[2];
  int64_t streamPos_ = 0; // bytes of the folder consumed
  uint32_t r_[3] = {1, 1, 1};
  std::vector<unsigned char> prevMain_, prevLength_;
  bool headerDone_ = false;
};

} // namespace cab
