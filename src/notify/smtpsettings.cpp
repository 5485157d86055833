/*
 * Turns the data module's host and mail login fields into SmtpSettings. parseSmtpHost splits off
 * an optional port and marks unusable input with port 0, which valid() then rejects, and url()
 * builds the address that libcurl is given.
 */
#include "notify/smtpsettings.h"

#include "config/datamodule.h"

namespace notify {

namespace {

// Rejects blanks, control characters and the characters that would end or restructure the host
// part of the URL built by url().
bool plausibleHostName(const QString& name) {
  if (name.isEmpty())
    return false;
  for (const QChar c : name) {
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
      return false;
    if (c == QLatin1Char('/') || c == QLatin1Char('@') || c == QLatin1Char('?') ||
        c == QLatin1Char('#') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
        c == QLatin1Char('\\'))
      return false;
  }
  return true;
}

quint16 parsePort(const QString& text) {
  if (text.isEmpty() || text.size() > 5)
    return 0;
  // isDigit also accepts non-ASCII digits, so the second test keeps only 0 to 9; "70000" passes
  // the five-digit limit but gives 0 at the range check.
  for (const QChar c : text)
    if (!c.isDigit() || c.unicode() > '9')
      return 0;
  const int value = text.toInt();
  return (value >= 1 && value <= 65535) ? static_cast<quint16>(value) : 0;
}

} // namespace

SmtpSettings parseSmtpHost(const QString& configured) {
  SmtpSettings s;
  const QString text = configured.trimmed();
  if (text.isEmpty())
    return s;

  QString name = text;
  QString portText;
  bool hasPort = false;
  if (text.startsWith(QLatin1Char('['))) {
    // "[v6-address]" or "[v6-address]:port"
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    // With no closing bracket the text stays as the host with port 0, so valid() is false.
    if (close < 0) {
      s.host = text;
      s.port = 0;
      return s;
    }
    name = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(QLatin1Char(':'))) {
        s.host = text;
        s.port = 0;
        return s;
      }
      hasPort = true;
      portText = rest.mid(1);
    }
  } else if (text.count(QLatin1Char(':')) == 1) {
    // With exactly one colon, "relay:587" gives name "relay" and port 587, while "relay:" gives an
    // empty port text and so port 0.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    name = text.left(colon);
    portText = text.mid(colon + 1);
    hasPort = true;
  }
  // More than one colon without brackets: a bare IPv6 address on port 25.

  s.host = name;
  if (hasPort)
    s.port = parsePort(portText);
  if (!plausibleHostName(name))
    s.port = 0;
  return s;
}

QString SmtpSettings::url() const {
  const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  return QStringLiteral("smtp://%1:%2").arg(h).arg(port);
}

SmtpSettings setupSmtp(const Tdm_data& dm) {
  SmtpSettings s = parseSmtpHost(dm.host);
  s.login = dm.mailAuth;
  if (s.login) {
    s.user = dm.mailUsr;
    s.password = dm.mailPwd;
  }
  return s;
}

} // namespace notify
