/*
 * Maps the OFFSITE section of the INI configuration to OffsiteSettings and back, and validates the
 * result. read() trims and normalises each value, falls back to the defaults for missing keys and
 * unscrambles the two credentials. write() writes every key in the order of keyNames(), with the
 * credentials scrambled and the enums as words. problem() reports the first reason an upload
 * cannot start, cleanPrefix() strips slashes for building object keys, and operator== compares
 * every field, which write() uses to leave an untouched configuration alone.
 */
#include "offsite/offsitesettings.h"

#include <QRegularExpression>
#include <QUrl>

#include "config/inifile.h"
#include "config/scramble.h"

namespace {

const QString kSection = QStringLiteral("OFFSITE");

QString addressingText(OffsiteSettings::Addressing a) {
  // Every value other than VirtualHost is written as "path", just as read() takes everything but
  // "virtual-host" as Path.
  return a == OffsiteSettings::Addressing::VirtualHost ? QStringLiteral("virtual-host") : QStringLiteral("path");
}
QString lockModeText(OffsiteSettings::LockMode m) {
  return m == OffsiteSettings::LockMode::Compliance ? QStringLiteral("compliance") : QStringLiteral("governance");
}

} // namespace

QString OffsiteSettings::sectionName() { return kSection; }

QStringList OffsiteSettings::keyNames() {
  return {QStringLiteral("enabled"),   QStringLiteral("endpoint"),   QStringLiteral("region"),
          QStringLiteral("bucket"),    QStringLiteral("prefix"),     QStringLiteral("addressing"),
          QStringLiteral("accessKey"), QStringLiteral("secretKey"),  QStringLiteral("caFile"),
          QStringLiteral("recipients"), QStringLiteral("encrypt"),   QStringLiteral("lockDays"),
          QStringLiteral("lockMode"),  QStringLiteral("keepDays"),   QStringLiteral("maxKBps")};
}

OffsiteSettings OffsiteSettings::read(const IniFile& ini) {
  OffsiteSettings s;
  s.enabled = ini.readBool(kSection, QStringLiteral("enabled"), false);
  s.endpoint = ini.readString(kSection, QStringLiteral("endpoint"), QString()).trimmed();
  s.region = ini.readString(kSection, QStringLiteral("region"), s.region).trimmed();
  // A region key that is present but blank would leave an empty region; this restores the default
  // of a fresh object.
  if (s.region.isEmpty()) s.region = OffsiteSettings().region;
  s.bucket = ini.readString(kSection, QStringLiteral("bucket"), QString()).trimmed();
  s.prefix = ini.readString(kSection, QStringLiteral("prefix"), QString()).trimmed();
  const QString addressing = ini.readString(kSection, QStringLiteral("addressing"), QString()).trimmed();
  // Compared without case, so "Virtual-Host" gives VirtualHost, while any other word, such as
  // "vhost", gives Path.
  s.addressing = addressing.compare(QLatin1String("virtual-host"), Qt::CaseInsensitive) == 0 ? Addressing::VirtualHost
                                                                                             : Addressing::Path;
  // The stored credentials are unscrambled as read, without trimming.
  s.accessKey = unscrambleOffsiteKey(ini.readString(kSection, QStringLiteral("accessKey"), QString()));
  s.secretKey = unscrambleOffsiteKey(ini.readString(kSection, QStringLiteral("secretKey"), QString()));
  s.caFile = ini.readString(kSection, QStringLiteral("caFile"), QString()).trimmed();
  // E.g. "AB12, CD34;EF56" gives three fingerprints; a missing or blank key gives an empty list.
  s.recipients = ini.readString(kSection, QStringLiteral("recipients"), QString())
                     .split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
  // encrypt defaults to true, so an upload without recipients needs an explicit encrypt=0.
  s.encrypt = ini.readBool(kSection, QStringLiteral("encrypt"), true);
  s.lockDays = ini.readInteger(kSection, QStringLiteral("lockDays"), 0);
  // Only "compliance", in any case, selects Compliance; anything else, empty included, gives
  // Governance.
  s.lockMode = ini.readString(kSection, QStringLiteral("lockMode"), QString())
                           .trimmed()
                           .compare(QLatin1String("compliance"), Qt::CaseInsensitive) == 0
                   ? LockMode::Compliance
                   : LockMode::Governance;
  s.keepDays = ini.readInteger(kSection, QStringLiteral("keepDays"), 0);
  s.maxKBps = ini.readInteger(kSection, QStringLiteral("maxKBps"), 0);
  return s;
}

void OffsiteSettings::write(IniFile& ini) const {
  // Skips only when the section is absent and every field equals its default; once the section
  // exists, every key is rewritten even if it holds a default.
  if (!ini.sectionExists(kSection) && *this == OffsiteSettings()) return;
  ini.writeBool(kSection, QStringLiteral("enabled"), enabled);
  ini.writeString(kSection, QStringLiteral("endpoint"), endpoint);
  ini.writeString(kSection, QStringLiteral("region"), region);
  ini.writeString(kSection, QStringLiteral("bucket"), bucket);
  ini.writeString(kSection, QStringLiteral("prefix"), prefix);
  ini.writeString(kSection, QStringLiteral("addressing"), addressingText(addressing));
  ini.writeString(kSection, QStringLiteral("accessKey"), scrambleOffsiteKey(accessKey));
  ini.writeString(kSection, QStringLiteral("secretKey"), scrambleOffsiteKey(secretKey));
  ini.writeString(kSection, QStringLiteral("caFile"), caFile);
  // Joined by single spaces, which read() splits again.
  ini.writeString(kSection, QStringLiteral("recipients"), recipients.join(u' '));
  ini.writeBool(kSection, QStringLiteral("encrypt"), encrypt);
  ini.writeInteger(kSection, QStringLiteral("lockDays"), lockDays);
  ini.writeString(kSection, QStringLiteral("lockMode"), lockModeText(lockMode));
  ini.writeInteger(kSection, QStringLiteral("keepDays"), keepDays);
  ini.writeInteger(kSection, QStringLiteral("maxKBps"), maxKBps);
}

QString OffsiteSettings::problem() const {
  // The endpoint needs no trimming here, since read() has already trimmed it.
  const QUrl url(endpoint);
  // The checks run in a fixed order and only the first problem is returned; e.g. an empty endpoint
  // together with an empty bucket reports only the endpoint.
  if (endpoint.isEmpty()) return QStringLiteral("[OFFSITE] endpoint is empty");
  if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
    return QStringLiteral("[OFFSITE] endpoint \"%1\" is no http:// or https:// URL").arg(endpoint);
  if (bucket.size() < 3) return QStringLiteral("[OFFSITE] bucket \"%1\" is no bucket name (3 characters at least)").arg(bucket);
  if (accessKey.isEmpty() || secretKey.isEmpty())
    return QStringLiteral("no off-site access key and secret key stored (norvik_backup --set-offsite-key)");
  if (encrypt && recipients.isEmpty())
    return QStringLiteral("[OFFSITE] recipients is empty: nothing is uploaded unencrypted unless encrypt=0 is set "
                          "on purpose (import a public key with norvik_backup --import-offsite-key FILE)");
  return {};
}

QString OffsiteSettings::cleanPrefix() const {
  // E.g. "//office-7/" gives "office-7" and "///" gives ""; inner slashes stay, so "a//b/" gives
  // "a//b".
  QString p = prefix;
  while (p.startsWith(u'/')) p.remove(0, 1);
  while (p.endsWith(u'/')) p.chop(1);
  return p;
}

// Every field takes part, the credentials included, so a changed key alone makes two settings
// differ.
bool operator==(const OffsiteSettings& a, const OffsiteSettings& b) {
  return a.enabled == b.enabled && a.endpoint == b.endpoint && a.region == b.region && a.bucket == b.bucket &&
         a.prefix == b.prefix && a.addressing == b.addressing && a.accessKey == b.accessKey &&
         a.secretKey == b.secretKey && a.caFile == b.caFile && a.recipients == b.recipients &&
         a.encrypt == b.encrypt && a.lockDays == b.lockDays && a.lockMode == b.lockMode &&
         a.keepDays == b.keepDays && a.maxKBps == b.maxKBps;
}
