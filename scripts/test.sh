#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds, starts the
# test services and runs the whole test suite. Non-zero on any failure.
#   --sanitize   the same with AddressSanitizer and UndefinedBehaviorSanitizer,
#                in a build folder of its own (default build-sanitize).
# Other arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
if [ "${1:-}" = --sanitize ]; then
  sanitize=ON
  shift
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  build=${BUILD_DIR:-$here/build-sanitize}
else
  build=${BUILD_DIR:-$here/build}
fi

bash "$here/scripts/setup-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_SANITIZE=$sanitize
cmake --build "$build" -j "$(nproc)"
bash "$here/scripts/firebird-test-service.sh" start "$build/test-services.env"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
