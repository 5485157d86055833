#pragma once
// The HTML form encoding (application/x-www-form-urlencoded) as the support
// desk's form script expects it.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace notify {

// Letters A-Z and a-z, digits and "*-._" stay; a space becomes "+"; every
// other character becomes the percent-escaped bytes of its UTF-8 form, in
// upper-case hexadecimal.
QByteArray formEncode(const QString& text);

// Each line "name=value" is split at its first "=", both halves are encoded
// and joined again by "="; the lines are joined by "&".
QByteArray encodeFormLines(const QStringList& lines);

} // namespace notify
