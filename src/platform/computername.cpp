/*
 * Derives the short upper-case computer name from this machine's host name.
 */
#include "platform/computername.h"

#include <unistd.h>

#include <climits>

QString computerNameFromHostName(const QString& hostName) {
  const QString first = hostName.section(QLatin1Char('.'), 0, 0).trimmed();
  return first.toUpper().left(15);
}

QString getComputerName() {
#ifdef HOST_NAME_MAX
  char buf[HOST_NAME_MAX + 1] = {};
#else
  char buf[256] = {};
#endif
  // Asking for one byte less than the zero-filled buffer holds means a truncated name still ends
  // in a terminator.
  if (::gethostname(buf, sizeof buf - 1) != 0)
    return {};
  return computerNameFromHostName(QString::fromLocal8Bit(buf));
}
