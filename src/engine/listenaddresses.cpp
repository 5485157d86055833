/*
 * Turns the listenAddress value into the addresses the command server listens on. A missing or
 * blank value keeps everyAddress. Any listed entries switch it off, even when every one of them is
 * rejected.
 */
#include "engine/listenaddresses.h"

#include "engine/trustedhosts.h"

ListenAddresses ListenAddresses::fromConfig(const std::optional<QString>& value, QStringList* errors) {
  ListenAddresses out;
  const QStringList entries = value ? addressListEntries(*value) : QStringList();
  if (entries.isEmpty()) return out;
  out.everyAddress = false;
  for (const QString& entry : entries) {
    QHostAddress a;
    if (!a.setAddress(entry)) {
      if (errors)
        *errors << QStringLiteral("ERR: listenAddress: \"%1\" is not an address; the command server does not "
                                  "listen on it")
                       .arg(entry);
      continue;
    }
    // A repeated address is kept once, in its first position.
    if (!out.addresses.contains(a)) out.addresses.append(a);
  }
  return out;
}
