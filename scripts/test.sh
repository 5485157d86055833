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
  # No strict_string_checks: libxkbcommon hands strndup a buffer without a
  # terminating zero, which that check reports although strndup reads only
  # the length it is given. verify_asan_link_order=0: the crash test runs the
  # program under libfaketime, which LD_PRELOAD puts before the ASan runtime.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:verify_asan_link_order=0}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  build=${BUILD_DIR:-$here/build-sanitize}
else
  build=${BUILD_DIR:-$here/build}
fi

bash "$here/scripts/setup-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_SANITIZE=$sanitize
cmake --build "$build" -j "$(nproc)"
bash "$here/scripts/firebird-test-service.sh" start "$build/test-services.env"
bash "$here/scripts/ceph-test-service.sh" start "$build/s3-test-service.env"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
