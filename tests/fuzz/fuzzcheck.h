#pragma once
// A broken property in a fuzz target: print what differs and abort, so
// libFuzzer keeps the input as a crash.
#include <QString>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                          \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "fuzz property failed: %s\n  %s\n", #cond,                   \
                   QString(what).toUtf8().constData());                                 \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
