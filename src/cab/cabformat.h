#pragma once
// The on-disk layout of a Microsoft Cabinet (format 1.3) and the small pieces
// both the writer and the tests need: little-endian fields, the data-block
// checksum, and the DOS date and time that the file records carry.
#include <QDateTime>
#include <cstddef>
#include <cstdint>

namespace cab {

constexpr int kHeaderSize = 36;          // fixed CFHEADER without reserve fields
constexpr int kFolderRecordSize = 8;     // CFFOLDER without reserve
constexpr int kFileRecordFixedSize = 16; // CFFILE before its name
constexpr int kDataHeaderSize = 8;       // CFDATA before its bytes
constexpr int kBlockSize = 32768;        // uncompressed bytes per data block
constexpr int kMaxBlocksPerFolder = 0xFFFF;
constexpr int kMaxRecords = 0xFFFF;      // files and folders per cabinet
constexpr qint64 kMaxCabinetSize = 0x7FFFFFFF;
// The biggest file one folder can hold: its blocks are counted in 16 bits.
constexpr qint64 kMaxFileSize = qint64(kMaxBlocksPerFolder) * kBlockSize;
constexpr quint16 kSetId = 12345;
// CFHEADER.flags: the cabinet has a previous / a next cabinet in its set.
constexpr quint16 kFlagPrevCabinet = 0x0001;
constexpr quint16 kFlagNextCabinet = 0x0002;
constexpr quint16 kFlagReservePresent = 0x0004;
constexpr quint32 kFolderThreshold = 900000;

// Compression codes of CFFOLDER.typeCompress.
constexpr quint16 kCompNone = 0;
constexpr quint16 kCompMszip = 1;
// LZX: 3 in the low byte, the window's size as a power of two (15 ... 21)
// in bits 8 to 12.
constexpr quint16 kCompLzx = 3;
constexpr int lzxWindowBits(quint16 code) { return (code >> 8) & 0x1F; }
constexpr bool isLzx(quint16 code) {
  return (code & 0xFF) == kCompLzx && (code & 0xE000) == 0 && lzxWindowBits(code) >= 15 &&
         lzxWindowBits(code) <= 21;
}

// CFFILE.attribs
constexpr quint16 kAttrReadOnly = 0x01;
constexpr quint16 kAttrHidden = 0x02;
constexpr quint16 kAttrSystem = 0x04;
constexpr quint16 kAttrArchive = 0x20;
constexpr quint16 kAttrNameIsUtf8 = 0x80;
constexpr quint16 kAttrMask = 0x27;

inline void put16(unsigned char* p, quint16 v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, quint32 v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The CFDATA checksum: the block's bytes XOR-folded as little-endian 32-bit
// words (a short tail packed high byte first), seeded with `seed`. A block's
// stored checksum is checksum(cbData+cbUncomp fields, checksum(data, 0)).
quint32 checksum(const unsigned char* data, std::size_t len, quint32 seed);

// Checksum of one CFDATA block as stored in its header.
quint32 blockChecksum(const unsigned char* data, quint16 cbData, quint16 cbUncomp);

// DOS date and time words of a local date-time (seconds halved). Times before
// 1980 are clamped to 1980-01-01 00:00:00, after 2107 to the last DOS day.
void toDosDateTime(const QDateTime& local, quint16& date, quint16& time);

// The local date-time of stored words; invalid when both words are 0 or the
// words name no real date or time.
QDateTime fromDosDateTime(quint16 date, quint16 time);

} // namespace cab
