#pragma once
// The hosts whose remote commands may destroy data (CLEAR_BACKUPS re-creates
// a database and deletes all its archives). Other commands are open to every
// client; this list decides only the destructive one.
//
// Without configuration the trusted hosts are the loopback addresses
// (127.0.0.0/8 and ::1); a connection from any other address, this machine's
// own network addresses included, counts as remote. The configuration key
// [USB] trustedHosts replaces that list when it is present: addresses and
// CIDR ranges separated by commas, e.g. "127.0.0.1, 192.168.10.0/24, ::1".
// An entry that is neither is ignored, with a warning for the log.
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class TrustedHosts {
public:
  // The loopback addresses.
  TrustedHosts();

  // The list of a configuration value; std::nullopt (no key) gives the
  // loopback default. Malformed entries are left out and each one adds a
  // sentence to `warnings`.
  static TrustedHosts fromConfig(const std::optional<QString>& value, QStringList* warnings = nullptr);

  // True when `address` lies in one of the ranges. An IPv4 address that
  // arrives as an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is taken as the
  // IPv4 address it stands for.
  bool contains(const QHostAddress& address) const;

  // The ranges as "address/prefix", in configuration order.
  QStringList toStrings() const;

private:
  QList<QPair<QHostAddress, int>> fRanges;
};
