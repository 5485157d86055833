#include "engine/trustedhosts.h"

namespace {

QPair<QHostAddress, int> loopbackV4() { return QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")); }

// One entry: an address alone is a range of one address.
std::optional<QPair<QHostAddress, int>> parseEntry(const QString& entry) {
  if (entry.contains(u'/')) {
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
    if (subnet.first.isNull() || subnet.second < 0) return std::nullopt;
    return subnet;
  }
  QHostAddress a;
  // Scope ids ("fe80::1%eth0") are not part of a match.
  if (!a.setAddress(entry) || !a.scopeId().isEmpty()) return std::nullopt;
  return qMakePair(a, a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
}

} // namespace

TrustedHosts::TrustedHosts() { fRanges = {loopbackV4(), qMakePair(QHostAddress(QHostAddress::LocalHostIPv6), 128)}; }

TrustedHosts TrustedHosts::fromConfig(const std::optional<QString>& value, QStringList* warnings) {
  TrustedHosts out;
  if (!value) return out;
  out.fRanges.clear();
  for (const QString& part : value->split(u',')) {
    const QString entry = part.trimmed();
    if (entry.isEmpty()) continue;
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
  QHostAddress a = address;
  bool mapped = false;
  const quint32 v4 = a.toIPv4Address(&mapped);
  if (mapped && a.protocol() == QAbstractSocket::IPv6Protocol) a = QHostAddress(v4);
  a.setScopeId(QString());
  for (const auto& range : fRanges)
    if (a.isInSubnet(range.first, range.second)) return true;
  return false;
}

QStringList TrustedHosts::toStrings() const {
  QStringList out;
  for (const auto& range : fRanges) out << QStringLiteral("%1/%2").arg(range.first.toString()).arg(range.second);
  return out;
}
