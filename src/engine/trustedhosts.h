#pragma once
// The hosts whose remote commands may destroy data (CLEAR_BACKUPS re-creates
// a database and deletes all its archives). Other commands are open to every
// client; this list decides only the destructive one.
//
// Nobody is trusted until the administrator lists hosts in the configuration
// key [USB] trustedHosts: addresses and CIDR ranges separated by commas, e.g.
// "127.0.0.1, 192.168.10.0/24, ::1". Loopback is no exception: every account
// on the machine can reach 127.0.0.1, so it is trusted only when listed. An
// entry that is neither an address nor a range is ignored, with a warning for
// the log.
//
// IPv4 in IPv6 clothing: an entry written as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d, or a range of them) stands for the IPv4 address (range),
// and a client that arrives as ::ffff:a.b.c.d on a dual-stack socket is the
// IPv4 client a.b.c.d; so either form of the list matches either form of
// the client.
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// The entries of a configured address list: the text split at commas, each
// entry trimmed, empty entries left out. Shared by every [USB] address key.
QStringList addressListEntries(const QString& value);

class TrustedHosts {
public:
  // Nobody.
  TrustedHosts() = default;

  // The list of a configuration value; std::nullopt (no key) and an empty
  // value trust nobody. Malformed entries are left out and each one adds a
  // sentence to `warnings`.
  static TrustedHosts fromConfig(const std::optional<QString>& value, QStringList* warnings = nullptr);

  // True when `address` lies in one of the ranges.
  bool contains(const QHostAddress& address) const;
  bool isEmpty() const { return fRanges.isEmpty(); }

  // The ranges as "address/prefix", in configuration order; IPv4-mapped
  // entries appear in their IPv4 form.
  QStringList toStrings() const;

private:
  QList<QPair<QHostAddress, int>> fRanges;
};
