#!/usr/bin/env bash
# Times the log window on a job log of 200 000 lines: the first view, and
# following 100 appended lines, against reading the whole log again.
#   run_logview_bench.sh [BUILD_DIR] [LINES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
lines=${2:-200000}
cmake --build "$build" --target logviewbench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/logview/logviewbench" "$lines"
