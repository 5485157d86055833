#pragma once
// Turning script texts into integers: plain numbers, cursor, colour and
// character-set names, and "#RRGGBB".
#include <QString>
#include <functional>
#include <optional>

namespace lang {

// A 32-bit signed integer: leading spaces, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing
// may follow. Decimal must fit in 32 bits signed; hexadecimal may use all 32
// bits (so "$FFFFFFFF" is -1, the way colour masks are written).
std::optional<qint32> parseInt32(const QString& text);

// Cursor names: the Qt::CursorShape keys ("WaitCursor", "Qt::WaitCursor") and
// the names scripts of this program use ("crHourGlass", "crDefault", ...),
// giving the Qt::CursorShape value.
std::optional<qint32> cursorFromName(const QString& name);

// Colour names as 0xRRGGBB: the "cl" names scripts use ("clRed", "clNavy",
// ...). The widgets layer adds system colours (such as "clBtnFace") and the
// SVG colour names through registerColourNameHook.
std::optional<qint32> colourFromName(const QString& name);
void registerColourNameHook(std::function<std::optional<qint32>(const QString&)> hook);

// Character-set names ("DEFAULT_CHARSET", "ANSI_CHARSET", ...).
std::optional<qint32> charsetFromName(const QString& name);

// The conversions in order, the first success wins: number, cursor name,
// colour name, character-set name, "#" followed by hexadecimal digits.
std::optional<qint32> scriptValueToInt(const QString& text);

} // namespace lang
