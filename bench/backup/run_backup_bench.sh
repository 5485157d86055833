#!/usr/bin/env bash
# The backup benchmark: our whole backup job against gbak + gcab, on a small
# and on a large generated database (backup of at least 200 MB), so that the
# peak memory can be compared across sizes.
#   run_backup_bench.sh [BUILD_DIR] [ROUNDS]
# Databases are made once in $BACKUPBENCH_DIR (default /var/tmp/norvik-backupbench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
rounds=${2:-3}
work=${BACKUPBENCH_DIR:-/var/tmp/norvik-backupbench}
if [ -z "${ISC_PASSWORD:-}" ]; then
  . /etc/firebird/3.0/SYSDBA.password
fi
export ISC_USER=${ISC_USER:-sysdba} ISC_PASSWORD
mkdir -p "$work/small" "$work/large"
chmod 0777 "$work" "$work/small" "$work/large"
cmake --build "$build" --target backupbench >/dev/null
[ -s "$work/small/small.fdb" ] || bash "$here/../make_bench_db.sh" "$work/small/small.fdb" 220000
[ -s "$work/large/large.fdb" ] || bash "$here/../make_bench_db.sh" "$work/large/large.fdb" 2200000
for size in small large; do
  echo "== $size database"
  "$build/bench/backup/backupbench" "$work/$size/$size.fdb" "$rounds"
done
