#!/usr/bin/env bash
# The restore benchmark: our `norvik_backup --restore` of one of our archives
# against the pipeline a user would otherwise write,
#   cabextract -d DIR X.cab && gbak -c -se localhost:service_mgr DIR/X.gbk NEW.fdb
# on the same archive in the same run, whole processes on both sides, rounds
# paired (the order alternates). Prints the median times, their ratio, and
# the peak memory of each side's own processes (our one process; the larger
# of cabextract and gbak), on a small and on a large archive so that the
# memory can be compared across sizes. Every restored database is checked:
# the same row count as the source.
#   run_restore_bench.sh [BUILD_DIR] [ROUNDS] [SIZES]     SIZES: "small large" (default), or one
# The databases and archives are made once in $RESTOREBENCH_DIR
# (default /var/tmp/norvik-restorebench) by our own backup (--backup-once).
# NORVIK_BENCH_APP names another build of the program to time instead (an
# older one, to compare).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(readlink -f "${1:-$here/../../build}")
rounds=${2:-3}
sizes=${3:-small large}
. "$here/../common.sh"
bench_install "$build" "${RESTOREBENCH_DIR:-/var/tmp/norvik-restorebench}"

rows_of() {
  isql-fb -q "localhost:$1" <<'SQL' | awk '/^ *[0-9]+ *$/ {print $1; exit}'
select count(*) from order_line;
SQL
}

# One archive of a generated database, made by our backup job.
make_archive() { # SIZE ROWS
  local d=$work/$1
  mkdir -p "$d/db"
  chmod 0777 "$d" "$d/db"
  if ! ls "$d"/db/short/*.cab >/dev/null 2>&1; then
    [ -s "$d/db/$1.fdb" ] || bash "$here/../make_bench_db.sh" "$d/db/$1.fdb" "$2"
    configure "$d/norvik_backup.ini" "$d/db/$1.fdb" 30
    backup_once "$d/norvik_backup.ini"
  fi
  [ -s "$d/rows" ] || rows_of "$d/db/$1.fdb" > "$d/rows"
}

bench() { # SIZE
  local d=$work/$1 cab ours=() peer=() oursmem=0 peermem=0
  cab=$(ls "$d"/db/short/*.cab | head -1)
  local want; want=$(cat "$d/rows")
  echo "== $1: $(basename "$cab"), $(du -h "$cab" | cut -f1) archive, $want order lines"
  local out=$d/out
  for ((r = 1; r <= rounds; r++)); do
    for side in $(round_order "$r"); do
      rm -rf "$out"; mkdir -p "$out"; chmod 0777 "$out"
      if [ "$side" = ours ]; then
        /usr/bin/time -o "$out/t" -f '%e %M' "$app" --ini "$d/norvik_backup.ini" \
          --restore "$cab" --to "$out/new.fdb" >/dev/null
        read -r t m < "$out/t"
        ours+=("$t"); ((m > oursmem)) && oursmem=$m
      else
        /usr/bin/time -o "$out/t1" -f '%e %M' cabextract -q -d "$out" "$cab"
        /usr/bin/time -o "$out/t2" -f '%e %M' gbak -c -se localhost:service_mgr \
          "$out/$(basename "${cab%.cab}").gbk" "$out/new.fdb"
        read -r t1 m1 < "$out/t1"; read -r t2 m2 < "$out/t2"
        peer+=("$(echo "$t1 + $t2" | bc -l)")
        ((m1 > peermem)) && peermem=$m1; ((m2 > peermem)) && peermem=$m2
      fi
      got=$(rows_of "$out/new.fdb")
      [ "$got" = "$want" ] || { echo "$side: restored $got rows, want $want" >&2; exit 1; }
    done
  done
  rm -rf "$out"
  local mo mp
  mo=$(printf '%s\n' "${ours[@]}" | median); mp=$(printf '%s\n' "${peer[@]}" | median)
  printf '  ours  --restore          median %6.2f s  (%s)  peak %6d KiB\n' "$mo" "${ours[*]}" "$oursmem"
  printf '  peer  cabextract + gbak  median %6.2f s  (%s)  peak %6d KiB\n' "$mp" "${peer[*]}" "$peermem"
  printf '  ratio ours/peer %.3f\n' "$(echo "$mo / $mp" | bc -l)"
}

for size in $sizes; do
  case $size in
  small) make_archive small 220000 ;;
  large) make_archive large 2400000 ;;
  *) echo "unknown size $size (small, large)" >&2; exit 2 ;;
  esac
done
for size in $sizes; do bench "$size"; done
