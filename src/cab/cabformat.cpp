/*
 * Computes the cabinet data-block checksum and converts between local date-times and DOS date and
 * time words. checksum folds whole 32-bit words and then the tail. blockChecksum chains it over
 * the data and then over the two size fields. Between 1980 and 2107 the two date functions undo
 * each other, at two-second resolution.
 */
#include "cab/cabformat.h"

namespace cab {

quint32 checksum(const unsigned char* data, std::size_t len, quint32 seed) {
  quint32 sum = seed;
  std::size_t words = len / 4;
  while (words--) {
    sum ^= quint32(data[0]) | (quint32(data[1]) << 8) | (quint32(data[2]) << 16) |
           (quint32(data[3]) << 24);
    data += 4;
  }
  quint32 tail = 0;
  // Tail bytes go high byte first: for 3 bytes b0 b1 b2 the word is b0<<16 | b1<<8 | b2, unlike
  // the little-endian whole words.
  switch (len & 3) {
  case 3: tail |= quint32(*data++) << 16; [[fallthrough]];
  case 2: tail |= quint32(*data++) << 8; [[fallthrough]];
  case 1: tail |= quint32(*data); break;
  default: break;
  }
  return sum ^ tail;
}

quint32 blockChecksum(const unsigned char* data, quint16 cbData, quint16 cbUncomp) {
  unsigned char sizes[4];
  put16(sizes, cbData);
  put16(sizes + 2, cbUncomp);
  // The data's checksum seeds the checksum of the 4 size bytes, so the sizes are folded in last.
  return checksum(sizes, 4, checksum(data, cbData, 0));
}

void toDosDateTime(const QDateTime& local, quint16& date, quint16& time) {
  QDate d = local.date();
  QTime t = local.time();
  if (!local.isValid() || d.year() < 1980) {
    d = QDate(1980, 1, 1);
    t = QTime(0, 0, 0);
  } else if (d.year() > 2107) {
    d = QDate(2107, 12, 31);
    t = QTime(23, 59, 58);
  }
  date = static_cast<quint16>(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
  // Seconds are halved into 5 bits: 13:45:31 is stored as second field 15 and reads back as
  // 13:45:30.
  time = static_cast<quint16>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

QDateTime fromDosDateTime(quint16 date, quint16 time) {
  if (date == 0 && time == 0) return {};
  const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
  const QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
  if (!d.isValid() || !t.isValid()) return {};
  return QDateTime(d, t);
}

} // namespace cab
