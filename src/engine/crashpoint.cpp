/*
 * Stops the process with SIGSTOP when NORVIK_STOP_AT equals the step; the variable is read once,
 * at the first call.
 */
#include "engine/crashpoint.h"

#include <csignal>
#include <cstdio>

void crashPoint(const QString& step) {
  static const QString wanted = qEnvironmentVariable("NORVIK_STOP_AT");
  if (wanted.isEmpty() || wanted != step) return;
  std::fprintf(stderr, "NORVIK_STOPPED %s\n", step.toUtf8().constData());
  std::fflush(stderr);
  std::raise(SIGSTOP);
}
