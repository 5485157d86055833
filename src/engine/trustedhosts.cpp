#include "engine/trustedhosts.h"

namespace {

// The IPv4 address that an IPv4-mapped IPv6 address stands for; any other
// address unchanged.
QHostAddress unmapped(const QHostAddress& address) {
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return address;
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  return mapped ? QHostAddress(v4) : address;
}

// One entry: an address alone is a range of one address. A range of
// IPv4-mapped addresses (prefix 96 or longer) becomes the IPv4 range it
// covers; a shorter prefix also covers plain IPv6 addresses and stays.
std::optional<QPair<QHostAddress, int>> parseEntry(const QString& entry) {
  if (entry.contains(u'/')) {
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
    if (subnet.first.isNull() || subnet.second < 0) return std::nullopt;
    const QHostAddress v4 = unmapped(subnet.first);
    if (v4.protocol() == QAbstractSocket::IPv4Protocol && subnet.first.protocol() == QAbstractSocket::IPv6Protocol) {
      if (subnet.second < 96) return subnet;
      return qMakePair(v4, subnet.second - 96);
    }
    return subnet;
  }
  QHostAddress a;
  // Scope ids ("fe80::1%eth0") are not part of a match.
  if (!a.setAddress(entry) || !a.scopeId().isEmpty()) return std::nullopt;
  a = unmapped(a);
  return qMakePair(a, a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
}

} // namespace

QStringList addressListEntries(const QString& value) {
  QStringList out;
  for (const QString& part : value.split(u',')) {
    const QString entry = part.trimmed();
    if (!entry.isEmpty()) out << entry;
  }
  return out;
}

TrustedHosts TrustedHosts::fromConfig(const std::optional<QString>& value, QStringList* warnings) {
  TrustedHosts out;
  if (!value) return out;
  for (const QString& entry : addressListEntries(*value)) {
    if (const auto range = parseEntry(entry)) {
      out.fRanges.append(*range);
    } else if (warnings) {
      *warnings << QStringLiteral("trustedHosts: \"%1\" is neither an address nor an address range "
                                  "(address/prefix); the entry is ignored")
                       .arg(entry);
    }
  }
  return out;
}

bool TrustedHosts::contains(const QHostAddress& address) const {
  // A mapped client is tried in both forms: as its IPv4 address against the
  // IPv4 ranges, as written against a short IPv6 prefix such as ::/0.
  QHostAddress asSent = address;
  asSent.setScopeId(QString());
  const QHostAddress v4 = unmapped(asSent);
  for (const auto& range : fRanges)
    if (v4.isInSubnet(range.first, range.second) || asSent.isInSubnet(range.first, range.second)) return true;
  return false;
}

QStringList TrustedHosts::toStrings() const {
  QStringList out;
  for (const auto& range : fRanges) out << QStringLiteral("%1/%2").arg(range.first.toString()).arg(range.second);
  return out;
}
