#!/usr/bin/env bash
# The upload benchmark: our off-site catch-up of a database's archives,
#   norvik_backup --ini INI --upload-offsite
# against what a user would script with peer tools, on the same cabinets
# in the same run, to the local Ceph gateway (127.0.0.1:7480, started by
# scripts/ceph-test-service.sh when it does not answer):
#   plain      ours with encrypt=0          vs  rclone copy short/ X:BUCKET/PREFIX
#   encrypted  ours to one recipient        vs  gpg --encrypt -r FPR of each cabinet,
#                                               then rclone copy of the .gpg files
#   encrypted-z0  the same with gpg -z 0: ours leaves out GnuPG's compression
#              for cabinets (packed already), this shows what is left without it
# Whole processes on both sides (the pipeline timed as one process tree),
# rounds paired (the order alternates). Prints every round's times, the
# median and range of the ratios (ours / peer), and the peak memory of each
# side (/usr/bin/time %M: the largest process of the tree, so gpg's too) on
# a small and a large set of archives (about 100 and 400 MB), so that the
# memory can be compared across sizes.
# Each side's prefix is emptied before it runs, so every run uploads
# everything; after each of our runs the prefix is listed and every object
# must have its cabinet's size (plain) or be there once per cabinet
# (encrypted), and one object is fetched and decrypted with gpg and compared
# with its cabinet. The peer's prefix must list every cabinet too.
#   run_upload_bench.sh [BUILD_DIR] [ROUNDS] [SIZES] [MODES]
#     SIZES: "small large" (default), or one; MODES: "plain encrypted encrypted-z0" (default), or some
# The cabinets (gcab -z of mixed random and text data) are made once in
# $UPLOADBENCH_DIR (default /var/tmp/norvik-uploadbench). NORVIK_BENCH_APP
# names another build of the program to time instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(readlink -f "${1:-$here/../../build}")
rounds=${2:-5}
sizes=${3:-small large}
modes=${4:-plain encrypted encrypted-z0}
. "$here/../common.sh"
bench_install "$build" "${UPLOADBENCH_DIR:-/var/tmp/norvik-uploadbench}"
for tool in rclone gpg gcab; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done

# The object store: the tests' local gateway and its S3 user.
bash "$root/scripts/ceph-test-service.sh" start "$work/s3.env" >/dev/null
. "$work/s3.env"
case $S3_ENDPOINT in http://127.0.0.1:*) ;; *) echo "the gateway must be on loopback: $S3_ENDPOINT" >&2; exit 1 ;; esac
ceph_conf=${NORVIK_CEPH_DIR:-/var/tmp/norvik-ceph}/ceph.conf
bucket=norvik-uploadbench
export RCLONE_CONFIG_X_TYPE=s3 RCLONE_CONFIG_X_PROVIDER=Ceph RCLONE_CONFIG_X_ENDPOINT=$S3_ENDPOINT
export RCLONE_CONFIG_X_REGION=$S3_REGION RCLONE_CONFIG_X_ACCESS_KEY_ID=$S3_ACCESS_KEY
export RCLONE_CONFIG_X_SECRET_ACCESS_KEY=$S3_SECRET_KEY
# No configuration file; the gateway speaks plain HTTP (the AWS SDK in
# rclone refuses to start with a CA bundle from the environment).
export RCLONE_CONFIG=$work/rclone.conf
: > "$RCLONE_CONFIG"
unset AWS_CA_BUNDLE
rclone mkdir "X:$bucket"

# Empties a prefix of the bucket. The gateway frees the space of deleted
# objects only in its garbage collection (hours later by default): it runs
# now, as the gateway keeps its objects in memory.
empty_prefix() { # PREFIX
  rclone purge "X:$bucket/$1" 2>/dev/null || true
  if [ -f "$ceph_conf" ] && command -v radosgw-admin >/dev/null; then
    radosgw-admin -c "$ceph_conf" gc process --include-all >/dev/null 2>&1 || true
  fi
}

# A key pair of the restoring side, its public key in the program's keyring.
export GNUPGHOME=$work/gnupg
if [ ! -s "$work/fpr" ]; then
  rm -rf "$GNUPGHOME"; mkdir -m 0700 "$GNUPGHOME"
  gpg --batch --passphrase '' --quick-gen-key "Upload bench <bench@example.invalid>" default default never 2>/dev/null
  gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" && !n++ {print $10}' > "$work/fpr"
fi
fpr=$(cat "$work/fpr")
gpg --batch --armor --export "$fpr" > "$work/public.asc"
# The keyring is the data folder's, whichever configuration names it.
: > "$work/data/keys.ini"
"$app" --ini "$work/data/keys.ini" --import-offsite-key "$work/public.asc" >/dev/null

# One cabinet of SIZE MiB of content: random bytes, base64 text and
# repetitive text in equal parts, packed by gcab -z.
make_cabinet() { # CAB MIB
  local part=$(($2 * 1024 * 1024 / 3)) tmp=$work/payload.bin
  {
    head -c "$part" /dev/urandom
    head -c $((part * 3 / 4)) /dev/urandom | base64 -w 76
    { yes 'ORDER_LINE;4711;2026-12-13;Widget, blue, boxed;12;EUR 18.40;warehouse 7' || true; } | head -c "$part"
  } > "$tmp"
  (cd "$work" && gcab -c -z "$1.tmp" payload.bin)
  mv "$1.tmp" "$1"
  rm -f "$tmp"
}

# The archives of one database in SIZE/db/short, and its configurations.
prepare() { # SIZE MIB_PER_CABINET
  local d=$work/$1 h
  mkdir -p "$d/db/short"
  for h in 2026121002 2026121102 2026121202 2026121302; do
    [ -s "$d/db/short/${h}_MAIN.cab" ] || make_cabinet "$d/db/short/${h}_MAIN.cab" "$2"
  done
  local mode
  for mode in plain encrypted; do
    cat > "$work/data/$1-$mode.ini" <<INI
[DEFAULT]
storageDays=0
sendMail=0
sendSupportRequest=0
[Databases]
DB0=$d/db/MAIN.fdb
[Databases_UNC]
DB0=$d/db/MAIN.fdb
[BackupTimes]
bT0=02:00
[OFFSITE]
enabled=1
endpoint=$S3_ENDPOINT
region=$S3_REGION
bucket=$bucket
prefix=ours-$mode
recipients=$fpr
encrypt=$([ "$mode" = plain ] && echo 0 || echo 1)
INI
    printf '%s\n%s\n' "$S3_ACCESS_KEY" "$S3_SECRET_KEY" | "$app" --ini "$work/data/$1-$mode.ini" --set-offsite-key >/dev/null
  done
}

# "name size" of every object under PREFIX, sorted.
listing() { rclone lsf --format ps --separator ' ' "X:$bucket/$1" | sort; }

# "name size" of the cabinets in short, with SUFFIX after each name.
local_listing() { # SIZE SUFFIX
  local f
  for f in "$work/$1"/db/short/*.cab; do echo "$(basename "$f")$2 $(stat -c %s "$f")"; done | sort
}

check_ours() { # SIZE MODE
  local prefix=ours-$2/MAIN got want obj
  got=$(listing "$prefix")
  if [ "$2" = plain ]; then
    want=$(local_listing "$1" "")
    [ "$got" = "$want" ] || { printf 'ours plain: the bucket holds\n%s\nwant\n%s\n' "$got" "$want" >&2; exit 1; }
  else
    want=$(local_listing "$1" .gpg | cut -d' ' -f1)
    [ "$(cut -d' ' -f1 <<< "$got")" = "$want" ] ||
      { printf 'ours encrypted: the bucket holds\n%s\nwant\n%s\n' "$got" "$want" >&2; exit 1; }
    obj=$(head -1 <<< "$want")
    rclone cat "X:$bucket/$prefix/$obj" | gpg --batch --quiet --decrypt 2>/dev/null |
      cmp - "$work/$1/db/short/${obj%.gpg}" ||
      { echo "ours encrypted: $obj does not decrypt to its cabinet" >&2; exit 1; }
  fi
  echo "$got" | awk '{s += $2} END {printf "%d objects, %d bytes", NR, s}'
}

check_peer() { # SIZE MODE
  local got want
  got=$(listing "peer-$2/MAIN" | cut -d' ' -f1)
  want=$(local_listing "$1" "$([ "$2" = plain ] || echo .gpg)" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { printf 'peer %s: the bucket holds\n%s\nwant\n%s\n' "$2" "$got" "$want" >&2; exit 1; }
}

# The user's script for the encrypted copy.
cat > "$work/encrypt_and_copy.sh" <<'SH'
#!/usr/bin/env bash
# encrypt_and_copy.sh SOURCE_DIR TMP_DIR FPR DESTINATION [GPG_OPTION...]
set -euo pipefail
src=$1 tmp=$2 fpr=$3 dest=$4
shift 4
rm -rf "$tmp"; mkdir -p "$tmp"
for f in "$src"/*.cab; do gpg --batch --yes "$@" -r "$fpr" -o "$tmp/$(basename "$f").gpg" --encrypt "$f"; done
rclone copy "$tmp" "$dest"
rm -rf "$tmp"
SH

bench() { # SIZE MODE
  local size=$1 mode=${2%-z0} ours=() peer=() ratios=() oursmem=0 peermem=0 t m verified= gpgopts=()
  local ini=$work/data/$size-$mode.ini
  [ "$2" = "$mode" ] || gpgopts=(-z 0)
  echo "== $size, $2: $(ls "$work/$size"/db/short/*.cab | wc -l) cabinets, $(du -sh "$work/$size/db/short" | cut -f1)"
  for ((r = 1; r <= rounds; r++)); do
    for side in $(round_order "$r"); do
      empty_prefix "ours-$mode"; empty_prefix "peer-$mode"
      if [ "$side" = ours ]; then
        /usr/bin/time -o "$work/t" -f '%e %M' "$app" --ini "$ini" --upload-offsite > "$work/ours.out" ||
          { cat "$work/ours.out" >&2; echo "ours: --upload-offsite failed" >&2; exit 1; }
        read -r t m < "$work/t"
        ours+=("$t"); ((m > oursmem)) && oursmem=$m
        verified=$(check_ours "$size" "$mode")
      else
        if [ "$mode" = plain ]; then
          /usr/bin/time -o "$work/t" -f '%e %M' rclone copy "$work/$size/db/short" "X:$bucket/peer-$mode/MAIN"
        else
          /usr/bin/time -o "$work/t" -f '%e %M' bash "$work/encrypt_and_copy.sh" "$work/$size/db/short" \
            "$work/peer-tmp" "$fpr" "X:$bucket/peer-$mode/MAIN" "${gpgopts[@]}"
        fi
        read -r t m < "$work/t"
        peer+=("$t"); ((m > peermem)) && peermem=$m
        check_peer "$size" "$mode"
      fi
    done
    ratios+=("$(printf '%.3f' "$(echo "${ours[-1]} / ${peer[-1]}" | bc -l)")")
    printf '  round %d: ours %6.2f s, peer %6.2f s, ratio %s  (ours: %s)\n' \
      "$r" "${ours[-1]}" "${peer[-1]}" "${ratios[-1]}" "$verified"
  done
  empty_prefix "ours-$mode"; empty_prefix "peer-$mode"
  local mo mp peername
  mo=$(printf '%s\n' "${ours[@]}" | median); mp=$(printf '%s\n' "${peer[@]}" | median)
  peername=$([ "$mode" = plain ] && echo "rclone copy" || echo "gpg ${gpgopts[*]} + rclone")
  printf '  ours  --upload-offsite  median %6.2f s  (%s)  peak %6d KiB\n' "$mo" "${ours[*]}" "$oursmem"
  printf '  peer  %-16s  median %6.2f s  (%s)  peak %6d KiB\n' "$peername" "$mp" "${peer[*]}" "$peermem"
  printf '  ratio ours/peer: of the medians %.3f; per round median %s, from %s to %s\n' \
    "$(echo "$mo / $mp" | bc -l)" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
}

for size in $sizes; do
  case $size in
  small) prepare small 43 ;;   # 4 cabinets of about 25 MB
  large) prepare large 172 ;;  # 4 cabinets of about 100 MB (above the multipart threshold)
  *) echo "unknown size $size (small, large)" >&2; exit 2 ;;
  esac
done
echo "load: $(uptime)"
for size in $sizes; do
  for mode in $modes; do bench "$size" "$mode"; done
done
echo "load: $(uptime)"
