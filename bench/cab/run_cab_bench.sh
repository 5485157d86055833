#!/usr/bin/env bash
# Packs and unpacks a real Firebird backup (at least 200 MB) with our cabinet
# component (MSZIP through ISA-L and through zlib), gcab -c -z, pigz -6 -p2
# and cabextract, and prints the ratios. CABBENCH_LZX=0 and CABBENCH_XZ=0
# leave out the LZX cabinets and xz.
#   run_cab_bench.sh [BUILD_DIR] [ROUNDS]
# Makes the backup once (in $CABBENCH_DIR, default /var/tmp/norvik-cabbench)
# from a generated database on the local Firebird server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
rounds=${2:-3}
work=${CABBENCH_DIR:-/var/tmp/norvik-cabbench}
mkdir -p "$work"
cmake --build "$build" --target cabbench >/dev/null
gbk="$work/bench.gbk"
if [ ! -s "$gbk" ]; then
  bash "$here/../make_bench_db.sh" --backup "$gbk"
fi
"$build/bench/cab/cabbench" "$gbk" "$work/run" "$rounds"
