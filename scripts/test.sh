#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds, starts the
# test services and runs the whole test suite. Non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

bash "$here/scripts/setup-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
bash "$here/scripts/firebird-test-service.sh" start "$build/test-services.env"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
