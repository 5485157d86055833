/*
 * Reads the [NOTIFY] section of an INI file, directly or through the data module's open file, into
 * NotifySettings, and picks the support desk's mail address out of the contact lines. Values are
 * only read and trimmed; nothing here checks a URL or a host.
 */
#include "notify/notifysettings.h"

#include "config/datamodule.h"
#include "config/inifile.h"

#include <QRegularExpression>

namespace notify {

NotifySettings readNotifySettings(const IniFile* ini) {
  NotifySettings s;
  if (!ini)
    return s;
  const QString section = QString::fromLatin1(kNotifySection);
  s.ipProbeUrl = ini->readString(section, QString::fromLatin1(kIpProbeUrlKey), {}).trimmed();
  s.supplierUrl = ini->readString(section, QString::fromLatin1(kSupplierUrlKey), {}).trimmed();
  s.supportHost = ini->readString(section, QString::fromLatin1(kSupportHostKey), {}).trimmed();
  const QString contact = ini->readString(section, QString::fromLatin1(kContactKey), {});
  // A blank or whitespace-only value gives no lines at all; otherwise every "|" starts a new line
  // and empty pieces stay, so "a||b" gives three lines.
  if (!contact.trimmed().isEmpty())
    s.contactLines = contact.split(QLatin1Char('|'));
  return s;
}

NotifySettings readNotifySettings(const Tdm_data& dm) { return readNotifySettings(dm.defaultIni); }

QString supportMailAddress(const QStringList& contactLines) {
  static const QRegularExpression word(QStringLiteral(R"([^\s<>()\[\],;:"']+@[^\s<>()\[\],;:"']+)"));
  for (const QString& line : contactLines) {
    // "mailto:" is dropped before the search, as the colon ends a word.
    QString text = line;
    text.replace(QStringLiteral("mailto:"), QStringLiteral(" "), Qt::CaseInsensitive);
    const QRegularExpressionMatch m = word.match(text);
    if (!m.hasMatch()) continue;
    QString address = m.captured(0);
    while (address.endsWith(u'.')) address.chop(1); // end of a sentence
    const qsizetype at = address.indexOf(u'@');
    // After the trailing dots are chopped, "x@." becomes "x@", which fails this test, and the
    // search moves on to the next line.
    if (at > 0 && at < address.size() - 1) return address;
  }
  return {};
}

} // namespace notify
