/*
 * Turns the value texts of language-script lines into 32-bit integers. scriptValueToInt tries the
 * converters in a fixed order and takes the first answer: parseInt32, then the cursor, colour and
 * character-set names, then a "#" hex form. The name tables are matched case-blind through lookup.
 * Cursor names fall back to Qt's enum keys, and colour names fall back to hooks that other code
 * registers at run time under a read-write lock.
 */
#include "lang/langvalue.h"

#include <QList>
#include <QMetaEnum>
#include <QReadWriteLock>
#include <Qt>

#include <array>
#include <utility>

namespace lang {

namespace {

// Gives the value of one hex digit in either case, or -1. Callers reject values at or above their
// base, so in base 10 an "a" fails just as a "g" does.
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Reads unsigned digits of the given base from text[pos..]; all of the rest
// must be digits. Fails on no digits or on more than `limit`.
std::optional<quint64> readDigits(const QString& text, qsizetype pos, int base, quint64 limit) {
  // An empty remainder counts as a failure, so "$", "0x" or a lone sign give nothing rather than
  // zero.
  if (pos >= text.size())
    return std::nullopt;
  quint64 v = 0;
  for (; pos < text.size(); ++pos) {
    const int d = hexDigit(text.at(pos));
    if (d < 0 || d >= base)
      return std::nullopt;
    v = v * base + d;
    // This is checked after every digit while v is still at most limit, so v * base can never wrap
    // 64 bits. With limit 0xFFFFFFFF and base 16 the largest intermediate value stays below 2^36.
    if (v > limit)
      return std::nullopt;
  }
  return v;
}

struct NamedValue {
  const char* name;
  qint32 value;
};

std::optional<qint32> lookup(const NamedValue* table, size_t n, const QString& name) {
  for (size_t i = 0; i < n; ++i) {
    if (name.compare(QLatin1String(table[i].name), Qt::CaseInsensitive) == 0)
      return table[i].value;
  }
  return std::nullopt;
}

// Guards colourHooks: registering takes it for writing, and colour lookups take it for reading.
QReadWriteLock hookLock;
QList<std::function<std::optional<qint32>(const QString&)>>& colourHooks() {
  // A function-local static, so the list exists on first use whatever the order of static
  // initialisation.
  static QList<std::function<std::optional<qint32>(const QString&)>> hooks;
  return hooks;
}

} // namespace

std::optional<qint32> parseInt32(const QString& text) {
  qsizetype pos = 0;
  // Only leading blanks are skipped. A trailing blank reaches readDigits and fails the parse.
  while (pos < text.size() && text.at(pos) == QLatin1Char(' '))
    ++pos;
  bool negative = false;
  if (pos < text.size() && (text.at(pos) == QLatin1Char('-') || text.at(pos) == QLatin1Char('+'))) {
    negative = text.at(pos) == QLatin1Char('-');
    ++pos;
  }
  if (pos >= text.size())
    return std::nullopt;
  const QChar c = text.at(pos);
  bool hex = false;
  // "$", "x" and "X" mark hex on their own, so "x1F" gives 31, the same as "0x1F".
  if (c == QLatin1Char('$') || c == QLatin1Char('x') || c == QLatin1Char('X')) {
    hex = true;
    ++pos;
  } else if (c == QLatin1Char('0') && pos + 1 < text.size() &&
             (text.at(pos + 1) == QLatin1Char('x') || text.at(pos + 1) == QLatin1Char('X'))) {
    hex = true;
    pos += 2;
  }
  if (hex) {
    const auto v = readDigits(text, pos, 16, 0xFFFFFFFFull);
    if (!v)
      return std::nullopt;
    // Hex keeps all 32 bits: "$FFFFFFFF" reads as 0xFFFFFFFF and reinterprets as -1. "-$1" is
    // negated in unsigned arithmetic, giving -1 without signed overflow.
    const qint32 bits = static_cast<qint32>(static_cast<quint32>(*v));
    return negative ? static_cast<qint32>(0u - static_cast<quint32>(bits)) : bits;
  }
  // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" fails.
  const quint64 limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  const auto v = readDigits(text, pos, 10, limit);
  if (!v)
    return std::nullopt;
  // Negating in 64 bits keeps 2147483648 from overflowing; the result -2147483648 fits in qint32.
  return negative ? static_cast<qint32>(-static_cast<qint64>(*v)) : static_cast<qint32>(*v);
}

std::optional<qint32> cursorFromName(const QString& name) {
  static const NamedValue table[] = {
      {"crDefault", Qt::ArrowCursor},      {"crArrow", Qt::ArrowCursor},
      {"crNone", Qt::BlankCursor},         {"crCross", Qt::CrossCursor},
      {"crIBeam", Qt::IBeamCursor},        {"crSize", Qt::SizeAllCursor},
      {"crSizeAll", Qt::SizeAllCursor},    {"crSizeNESW", Qt::SizeBDiagCursor},
      {"crSizeNS", Qt::SizeVerCursor},     {"crSizeNWSE", Qt::SizeFDiagCursor},
      {"crSizeWE", Qt::SizeHorCursor},     {"crUpArrow", Qt::UpArrowCursor},
      {"crHourGlass", Qt::WaitCursor},     {"crSQLWait", Qt::WaitCursor},
      {"crAppStart", Qt::BusyCursor},      {"crDrag", Qt::DragMoveCursor},
      {"crMultiDrag", Qt::DragCopyCursor}, {"crNoDrop", Qt::ForbiddenCursor},
      {"crNo", Qt::ForbiddenCursor},       {"crHSplit", Qt::SplitHCursor},
      {"crVSplit", Qt::SplitVCursor},      {"crHelp", Qt::WhatsThisCursor},
      {"crHandPoint", Qt::PointingHandCursor},
  };
  // The script names are tried first, case-blind. Qt's keys are consulted only when none of them
  // matches.
  if (auto v = lookup(table, std::size(table), name))
    return v;
  // With the prefix stripped, "Qt::WaitCursor" and "WaitCursor" resolve the same way.
  QString key = name;
  if (key.startsWith(QLatin1String("Qt::")))
    key = key.mid(4);
  const QMetaEnum e = QMetaEnum::fromType<Qt::CursorShape>();
  bool ok = false;
  // Success is read from ok, not from the result, because 0 is itself a valid cursor shape (the
  // arrow).
  const int v = e.keyToValue(key.toLatin1().constData(), &ok);
  if (ok)
    return v;
  return std::nullopt;
}

std::optional<qint32> colourFromName(const QString& name) {
  static const NamedValue table[] = {
      {"clBlack", 0x000000},   {"clMaroon", 0x800000}, {"clGreen", 0x008000},
      {"clOlive", 0x808000},   {"clNavy", 0x000080},   {"clPurple", 0x800080},
      {"clTeal", 0x008080},    {"clGray", 0x808080},   {"clSilver", 0xC0C0C0},
      {"clRed", 0xFF0000},     {"clLime", 0x00FF00},   {"clYellow", 0xFFFF00},
      {"clBlue", 0x0000FF},    {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
      {"clWhite", 0xFFFFFF},   {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080},
      {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0}, {"clCream", 0xFFFBF0},
      {"clMedGray", 0xA0A0A4},
  };
  if (auto v = lookup(table, std::size(table), name))
    return v;
  // The built-in table wins over any hook, so a hook cannot redefine a listed "cl" name. Hooks are
  // asked in registration order, and the first one that answers wins.
  QReadLocker lock(&hookLock);
  for (const auto& hook : colourHooks()) {
    if (auto v = hook(name))
      return v;
  }
  return std::nullopt;
}

void registerColourNameHook(std::function<std::optional<qint32>(const QString&)> hook) {
  // Appending under the write lock keeps a concurrent colourFromName from walking the list while
  // it changes.
  QWriteLocker lock(&hookLock);
  colourHooks().append(std::move(hook));
}

std::optional<qint32> charsetFromName(const QString& name) {
  static const NamedValue table[] = {
      {"ANSI_CHARSET", 0},          {"DEFAULT_CHARSET", 1},      {"SYMBOL_CHARSET", 2},
      {"MAC_CHARSET", 77},          {"SHIFTJIS_CHARSET", 128},   {"HANGEUL_CHARSET", 129},
      {"JOHAB_CHARSET", 130},       {"GB2312_CHARSET", 134},     {"CHINESEBIG5_CHARSET", 136},
      {"GREEK_CHARSET", 161},       {"TURKISH_CHARSET", 162},    {"VIETNAMESE_CHARSET", 163},
      {"HEBREW_CHARSET", 177},      {"ARABIC_CHARSET", 178},     {"BALTIC_CHARSET", 186},
      {"RUSSIAN_CHARSET", 204},     {"THAI_CHARSET", 222},       {"EASTEUROPE_CHARSET", 238},
      {"OEM_CHARSET", 255},
  };
  return lookup(table, std::size(table), name);
}

std::optional<qint32> scriptValueToInt(const QString& text) {
  // The number comes first, so a text that parses as a number is never looked up as a name.
  if (auto v = parseInt32(text)) return v;
  if (auto v = cursorFromName(text)) return v;
  if (auto v = colourFromName(text)) return v;
  if (auto v = charsetFromName(text)) return v;
  // Reached only after every name lookup failed. "#FF0000" is read as hex from position 1 and
  // gives 0xFF0000; a lone "#" fails because readDigits needs at least one digit.
  if (text.startsWith(QLatin1Char('#'))) {
    if (auto v = readDigits(text, 1, 16, 0xFFFFFFFFull))
      return static_cast<qint32>(static_cast<quint32>(*v));
  }
  return std::nullopt;
}

} // namespace lang
