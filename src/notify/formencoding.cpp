/*
 * Percent-encodes text byte by byte over its UTF-8 form for form posts, and joins "name=value"
 * lines with "&".
 */
#include "notify/formencoding.h"

namespace notify {

QByteArray formEncode(const QString& text) {
  static const char hex[] = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_') {
      out.append(c);
    } else if (b == ' ') {
      out.append('+');
    } else {
      out.append('%');
      // The high nibble comes before the low one: a byte 0xE9 becomes "%E9".
      out.append(hex[b >> 4]);
      out.append(hex[b & 0x0F]);
    }
  }
  return out;
}

QByteArray encodeFormLines(const QStringList& lines) {
  QByteArray out;
  bool first = true;
  for (const QString& line : lines) {
    if (!first)
      out.append('&');
    first = false;
    // Only the first "=" splits the line, so "a=b=c" gives name "a" and value "b%3Dc"; a line
    // without "=" is encoded whole.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
      out.append(formEncode(line));
      continue;
    }
    out.append(formEncode(line.left(eq)));
    out.append('=');
    out.append(formEncode(line.mid(eq + 1)));
  }
  return out;
}

} // namespace notify
