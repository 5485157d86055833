#include "platform/cancelflag.h"

namespace {
// Constant-initialised: safe to use from a signal handler at any time.
constinit CancelFlag gProgramStop;
} // namespace

CancelFlag& programStop() { return gProgramStop; }
