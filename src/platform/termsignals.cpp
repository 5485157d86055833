#include "platform/termsignals.h"

#include "platform/cancelflag.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the stop request (an atomic store), so
// that a running job sees it at its next safe point even if the signal
// interrupted the job's own wait, then one byte into the pipe.
void onTermSignal(int) {
  programStop().request();
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

} // namespace

bool installQuitOnTermSignals() {
  if (gSignalPipe[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return false;

  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    char b;
    [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &b, 1);
    notifier->setEnabled(false); // a second signal while leaving changes nothing
    QCoreApplication::quit();
  });

  struct sigaction sa {};
  sa.sa_handler = onTermSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}
