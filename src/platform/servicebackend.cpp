/*
 * Checks service names against a narrow character set and picks the service backend by whether
 * systemd is running.
 */
#include "platform/servicebackend.h"

#include "platform/serviceinitd.h"
#include "platform/servicesystemd.h"

#include <QFileInfo>

bool isSafeServiceName(const QString& name) {
  if (name.isEmpty() || name.size() > 255)
    return false;
  if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
    return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    // The check works on code units, so every character outside ASCII is refused, letters
    // included.
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '.' || u == '_' || u == '@' || u == ':' || u == '-';
    if (!ok)
      return false;
  }
  return true;
}

std::unique_ptr<ServiceBackend> createServiceBackend() {
  // Without the systemd directory the fallback is the init-script backend, with no further check.
  if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
    return std::make_unique<SystemdServiceBackend>();
  return std::make_unique<InitdServiceBackend>();
}
