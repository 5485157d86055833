/*
 * Decides whether the internet is reachable by sending a GET to each configured, non-empty probe
 * page in turn until one answers.
 */
#include "notify/internetprobe.h"

#include "notify/notifylog.h"

namespace notify {

bool probeUrl(const QString& url, const Timeouts& timeouts) {
  const HttpResult r = httpGet(url, timeouts);
  if (!r.ok())
    qCInfo(lcNotify).noquote() << "probe" << url << "failed:" << r.error;
  return r.ok();
}

bool checkInternet(const NotifySettings& settings, const Timeouts& timeouts) {
  const QString urls[] = {settings.ipProbeUrl.trimmed(), settings.supplierUrl.trimmed()};
  bool anyConfigured = false;
  for (const QString& url : urls) {
    if (url.isEmpty())
      continue;
    anyConfigured = true;
    if (probeUrl(url, timeouts))
      return true;
  }
  // Reached when no page answered: false if any page was configured, true if none was.
  return !anyConfigured;
}

bool connectInternet(const NotifySettings& settings, bool* dialled, const Timeouts& timeouts) {
  if (dialled)
    *dialled = false;
  return checkInternet(settings, timeouts);
}

void hangUpInternet() {}

} // namespace notify
