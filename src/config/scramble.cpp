/*
 * Shifts each UTF-16 unit of a text by a repeating four-unit key: forwards to scramble, backwards
 * to unscramble. Three fixed keys serve the three kinds of stored secret, and each pair must use
 * the same key to get the text back.
 */
#include "config/scramble.h"

#include <array>

namespace {

using Key = std::array<char16_t, 4>;

// The keys are put together when used, never kept as one text in the binary.
Key mailKey() { return {char16_t(u'A' + 12), char16_t(u'A' + 0), char16_t(u'A' + 8), char16_t(u'A' + 11)}; }
Key offsiteKey() { return {char16_t(u'A' + 14), char16_t(u'A' + 5), char16_t(u'A' + 18), char16_t(u'A' + 3)}; }
Key connectionKey() { return {char16_t(u'A' + 10), char16_t(u'A' + 17), char16_t(u'A' + 19), char16_t(u'A' + 25)}; }

QString shift(const QString& in, const Key& key, int direction) {
  // The output has the input's length; the loop assigns every unit, so the uninitialized fill is
  // never read.
  QString out(in.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < in.size(); ++i) {
    // Each key unit is 'A' plus 0..25, so subtracting 64 gives 1..26; the key repeats every four
    // units, so position 5 uses key[1].
    const int delta = int(key[size_t(i % 4)]) - 64; // 1..26
    // Masking wraps modulo 65536: U+FFFF shifted by 3 gives U+0002, and 2 - 3 = -1 masks back to
    // U+FFFF, so any unit comes back, surrogate halves included.
    out[i] = QChar(char16_t((int(in[i].unicode()) + direction * delta) & 0xFFFF));
  }
  return out;
}

} // namespace

QString scramble(const QString& plain) { return shift(plain, mailKey(), +1); }
QString unscramble(const QString& stored) { return shift(stored, mailKey(), -1); }
QString scrambleConnectInfo(const QString& plain) { return shift(plain, connectionKey(), +1); }
QString unscrambleConnectInfo(const QString& stored) { return shift(stored, connectionKey(), -1); }
QString scrambleOffsiteKey(const QString& plain) { return shift(plain, offsiteKey(), +1); }
QString unscrambleOffsiteKey(const QString& stored) { return shift(stored, offsiteKey(), -1); }
