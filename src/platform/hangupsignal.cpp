#include "platform/hangupsignal.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gHangupPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe. A full pipe
// already holds a wake-up, so a lost byte loses nothing.
void onHangupSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(gHangupPipe[1], &b, 1);
  errno = saved;
}

} // namespace

bool installHangupHandler(QObject* context, std::function<void()> onHangup) {
  if (gHangupPipe[0] >= 0 || !context) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gHangupPipe) != 0) return false;

  auto* notifier = new QSocketNotifier(gHangupPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onHangup = std::move(onHangup)] {
    char buffer[64];
    while (::read(gHangupPipe[0], buffer, sizeof buffer) > 0) {
    }
    onHangup();
  });

  struct sigaction sa {};
  sa.sa_handler = onHangupSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGHUP, &sa, nullptr) == 0;
}
