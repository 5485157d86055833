#!/usr/bin/env bash
# A backup above the part length, packed as a cabinet set, by two builds of
# the program: the whole job of each,
#   norvik_backup --ini INI --backup-once
# with NORVIK_BACKUP_PART_BYTES set, on the same database in the same run,
# rounds paired (the order alternates). Prints every round's times, the
# median of the ratios (second build / first) and the peak memory of each
# side's process. Each round's set is checked: every cabinet passes
# cabextract -t, and the parts it holds add up to the same backup size on
# both sides.
#   run_split_bench.sh FIRST_APP SECOND_APP [ROUNDS] [PART_BYTES]
# PART_BYTES 0 leaves the variable unset: one cabinet, to compare the
# packing of a backup that needs no set. The database is the backup
# benchmark's large one, made once in $SPLITBENCH_DIR (default
# /var/tmp/norvik-setbench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: $0 FIRST_APP SECOND_APP [ROUNDS] [PART_BYTES]" >&2; exit 2; }
first=$(readlink -f "$1")
second=$(readlink -f "$2")
rounds=${3:-3}
part=${4:-$((64 << 20))}
work=${SPLITBENCH_DIR:-/var/tmp/norvik-setbench}
. "$here/../common.sh"
# Each build as an installation of its own; both log to $work/data.
NORVIK_BENCH_APP=$first bench_install "" "$work"
cp "$second" "$work/bin/norvik_backup.second"
d=$work/large
mkdir -p "$d"
chmod 0777 "$d"
[ -s "$d/large.fdb" ] || bash "$here/../make_bench_db.sh" "$d/large.fdb" 2200000
configure "$d/norvik_backup.ini" "$d/large.fdb" 0
if [ "$part" -gt 0 ]; then export NORVIK_BACKUP_PART_BYTES=$part; else unset NORVIK_BACKUP_PART_BYTES; fi

# Checks the archive filed in short and prints the bytes of the files it
# holds (cabextract lists a whole set from its first cabinet) and its
# cabinets: a set unless PART_BYTES is 0.
check_set() {
  local cabs=("$d"/short/*.cab) c first=
  [ -f "${cabs[0]}" ] || { echo "no archive in $d/short" >&2; exit 1; }
  [ "$part" -eq 0 ] || [ "${#cabs[@]}" -ge 2 ] || { echo "no set in $d/short: ${cabs[*]}" >&2; exit 1; }
  for c in "${cabs[@]}"; do
    cabextract -q -t "$c" >/dev/null || { echo "$c fails cabextract -t" >&2; exit 1; }
    [[ "$c" =~ \.[0-9]{3}\.cab$ ]] || first=$c
  done
  [ -n "$first" ] || { echo "no first cabinet in $d/short" >&2; exit 1; }
  echo "$(cabextract -l "$first" | awk '$2 == "|" && $1 ~ /^[0-9]+$/ {s += $1} END {print s + 0}') ${#cabs[@]}"
}

ratios=() m1=0 m2=0
echo "== $(du -h "$d/large.fdb" | cut -f1) database, part length $part bytes"
for ((r = 1; r <= rounds; r++)); do
  declare -A t=() size=()
  for side in $( ((r % 2)) && echo "first second" || echo "second first"); do
    rm -rf "$d/short" "$d/middle" "$d/long"
    app=$work/bin/norvik_backup
    [ "$side" = second ] && app=$work/bin/norvik_backup.second
    backup_once "$d/norvik_backup.ini" "$d/t"
    read -r secs mem _ _ < "$d/t"
    t[$side]=$secs
    read -r bytes cabs < <(check_set)
    size[$side]=$bytes
    if [ "$side" = first ]; then ((mem > m1)) && m1=$mem; else ((mem > m2)) && m2=$mem; fi
  done
  [ "${size[first]}" = "${size[second]}" ] ||
    { echo "round $r: the sets hold ${size[first]} and ${size[second]} bytes" >&2; exit 1; }
  ratios+=("$(printf '%.3f' "$(echo "${t[second]} / ${t[first]}" | bc -l)")")
  printf '  round %d: first %6.2f s, second %6.2f s, ratio %s (backup %d bytes in %d cabinets)\n' \
    "$r" "${t[first]}" "${t[second]}" "${ratios[-1]}" "${size[first]}" "$cabs"
  unset t size
done
rm -rf "$d/short" "$d/middle" "$d/long" "$d/t"
printf '  median ratio second / first: %s  (%s)\n' "$(printf '%s\n' "${ratios[@]}" | median)" "${ratios[*]}"
printf '  peak memory: first %d KiB, second %d KiB\n' "$m1" "$m2"
