#!/usr/bin/env bash
# The backup benchmark: our program's whole backup job,
#   norvik_backup --ini INI --backup-once
# (the server's backup, packing, filing into short/) against the pipeline a
# user would otherwise write,
#   gbak -b -se localhost:service_mgr DB X.gbk && gcab -c -z X.cab X.gbk
# on the same database in the same run: whole processes on both sides, rounds
# paired (the order alternates). Prints the median times and their ratio,
# and the peak memory of each side's own processes (our one process; the
# larger of gbak and gcab). The backup itself runs in the Firebird server on
# both sides; the server's memory and time are in neither figure. Both
# archives of every round are checked with cabextract -t, and both must hold
# a backup file of the same size. Also printed: ours against the server's
# backup alone (the pipeline's gbak step, no packing), the floor a backup
# that packs alongside the server can approach.
# On a small and on a large generated database (backup of about 240 MB), so
# that the memory can be compared across sizes.
#   run_backup_bench.sh [BUILD_DIR] [ROUNDS] [SIZES]     SIZES: "small large" (default), or one
# Databases are made once in $BACKUPBENCH_DIR (default /var/tmp/norvik-backupbench).
# NORVIK_BENCH_APP names another build of the program to time instead (an
# older one, to compare).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(readlink -f "${1:-$here/../../build}")
rounds=${2:-3}
sizes=${3:-small large}
. "$here/../common.sh"
bench_install "$build" "${BACKUPBENCH_DIR:-/var/tmp/norvik-backupbench}"

# The size of the one file stored in a cabinet (cabextract -l).
stored_size() { cabextract -l "$1" | awk '$2 == "|" && $1 ~ /^[0-9]+$/ {print $1; exit}'; }

prepare() { # SIZE ROWS
  local d=$work/$1
  mkdir -p "$d"
  chmod 0777 "$d"
  [ -s "$d/$1.fdb" ] || bash "$here/../make_bench_db.sh" "$d/$1.fdb" "$2"
  configure "$d/norvik_backup.ini" "$d/$1.fdb" 0
}

bench() { # SIZE
  local d=$work/$1 ours=() peer=() ratios=() alone=() floor=() oursmem=0 peermem=0 ourcpu=() gcabcpu=()
  local oursize=0 peersize=0 ourstored= peerstored= t m u s t1 m1 t2 m2 u2 s2
  echo "== $1: $(du -h "$d/$1.fdb" | cut -f1) database"
  for ((r = 1; r <= rounds; r++)); do
    for side in $(round_order "$r"); do
      rm -rf "$d/short" "$d/middle" "$d/long" "$d/pipeline.gbk" "$d/pipeline.cab"
      if [ "$side" = ours ]; then
        backup_once "$d/norvik_backup.ini" "$d/t"
        read -r t m u s < "$d/t"
        ours+=("$t"); ourcpu+=("$(echo "$u + $s" | bc -l)"); ((m > oursmem)) && oursmem=$m
        local cabs=("$d"/short/*.cab)
        [ "${#cabs[@]}" -eq 1 ] && [ -f "${cabs[0]}" ] || { echo "ours filed no archive in $d/short" >&2; exit 1; }
        cabextract -q -t "${cabs[0]}" >/dev/null || { echo "ours: ${cabs[0]} fails cabextract -t" >&2; exit 1; }
        oursize=$(stat -c %s "${cabs[0]}"); ourstored=$(stored_size "${cabs[0]}")
      else
        /usr/bin/time -o "$d/t1" -f '%e %M %U %S' gbak -b -se localhost:service_mgr "$d/$1.fdb" "$d/pipeline.gbk"
        /usr/bin/time -o "$d/t2" -f '%e %M %U %S' gcab -c -z "$d/pipeline.cab" "$d/pipeline.gbk"
        read -r t1 m1 _ _ < "$d/t1"; read -r t2 m2 u2 s2 < "$d/t2"
        peer+=("$(echo "$t1 + $t2" | bc -l)"); alone+=("$t1"); gcabcpu+=("$(echo "$u2 + $s2" | bc -l)")
        ((m1 > peermem)) && peermem=$m1; ((m2 > peermem)) && peermem=$m2
        cabextract -q -t "$d/pipeline.cab" >/dev/null || { echo "peer: pipeline.cab fails cabextract -t" >&2; exit 1; }
        peersize=$(stat -c %s "$d/pipeline.cab"); peerstored=$(stored_size "$d/pipeline.cab")
      fi
    done
    # Backups of the same database have the same size whoever asks for them.
    [ "$ourstored" = "$peerstored" ] ||
      { echo "round $r: our archive holds $ourstored bytes, the pipeline's $peerstored" >&2; exit 1; }
    ratios+=("$(printf '%.3f' "$(echo "${ours[-1]} / ${peer[-1]}" | bc -l)")")
    floor+=("$(printf '%.3f' "$(echo "${ours[-1]} / ${alone[-1]}" | bc -l)")")
    printf '  round %d: ours %5.2f s, pipeline %5.2f s (gbak %s + gcab %s), ratio %s, to gbak alone %s\n' \
      "$r" "${ours[-1]}" "${peer[-1]}" "$t1" "$t2" "${ratios[-1]}" "${floor[-1]}"
  done
  rm -rf "$d/short" "$d/middle" "$d/long" "$d/pipeline.gbk" "$d/pipeline.cab" "$d/t" "$d/t1" "$d/t2"
  local mo mp
  mo=$(printf '%s\n' "${ours[@]}" | median); mp=$(printf '%s\n' "${peer[@]}" | median)
  printf '  backup file %d bytes; archive ours %d bytes, gcab %d bytes\n' "$ourstored" "$oursize" "$peersize"
  printf '  ours  --backup-once       median %6.2f s  (%s)  peak %6d KiB  CPU s %s\n' \
    "$mo" "${ours[*]}" "$oursmem" "${ourcpu[*]}"
  printf '  peer  gbak -se + gcab -z  median %6.2f s  (%s)  peak %6d KiB  gcab CPU s %s\n' \
    "$mp" "${peer[*]}" "$peermem" "${gcabcpu[*]}"
  printf '  ratio ours/peer: of the medians %.3f; per round median %s, from %s to %s\n' \
    "$(echo "$mo / $mp" | bc -l)" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
  printf '  ratio ours/gbak alone (the server backup, no packing): per round median %s, from %s to %s\n' \
    "$(printf '%s\n' "${floor[@]}" | median)" \
    "$(printf '%s\n' "${floor[@]}" | sort -g | head -1)" "$(printf '%s\n' "${floor[@]}" | sort -g | tail -1)"
}

for size in $sizes; do
  case $size in
  small) prepare small 220000 ;;
  large) prepare large 2200000 ;;
  *) echo "unknown size $size (small, large)" >&2; exit 2 ;;
  esac
done
for size in $sizes; do bench "$size"; done
