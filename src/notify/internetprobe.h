#pragma once
// Is the internet reachable? There is no dial-up on Linux: connecting is
// the probe alone, and hanging up has nothing to do.
#include <QString>

#include "notify/httpclient.h"
#include "notify/notifysettings.h"

namespace notify {

// One GET of `url`: true when the server answered with a status below 400.
bool probeUrl(const QString& url, const Timeouts& timeouts = kHttpTimeouts);

// True when one of the configured probe pages answers (the first is tried
// first). With no probe page configured there is nothing to prove: true.
bool checkInternet(const NotifySettings& settings, const Timeouts& timeouts = kHttpTimeouts);

// The probe. `dialled` tells the caller whether a connection was opened
// that it must close with hangUpInternet; never on this platform.
bool connectInternet(const NotifySettings& settings, bool* dialled,
                     const Timeouts& timeouts = kHttpTimeouts);

void hangUpInternet();

} // namespace notify
