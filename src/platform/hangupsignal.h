#pragma once
// SIGHUP, the Unix way of telling a running service to re-read its
// configuration (systemctl reload, kill -HUP, the administration commands).
#include <functional>

class QObject;

// Calls onHangup on the thread of `context` (once per burst of signals that
// arrive before it runs) instead of ending the process, which is what
// SIGHUP does by default. Call once, after the application object exists;
// false when the handler could not be installed.
bool installHangupHandler(QObject* context, std::function<void()> onHangup);
