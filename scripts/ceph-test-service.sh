#!/usr/bin/env bash
# Makes sure a single-node Ceph cluster with its S3 gateway (radosgw) runs on
# 127.0.0.1 and writes the endpoint and the keys of an S3 test user into an
# env file, for the off-site tests and the demo.
#   ceph-test-service.sh start [ENV_FILE]
#   ceph-test-service.sh stop
# Installs nothing (scripts/setup-deps.sh does). Idempotent: a gateway that
# answers is left as it is. One monitor on 127.0.0.1, one OSD on the memstore
# object store, no cephx, pool size 1, radosgw with the beast frontend.
# memstore keeps its objects in memory only, so a cluster whose daemons are
# not all running (a reboot, a killed session, a folder left in /var/tmp by
# an earlier run) is made anew from nothing: a monitor that still lists the
# pools of a lost OSD never lets the gateway start.
set -euo pipefail

cmd=${1:-start}
env_file=${2:-}
PORT=${NORVIK_CEPH_PORT:-7480}
MON_PORT=${NORVIK_CEPH_MON_PORT:-6789}
BASE=${NORVIK_CEPH_DIR:-/var/tmp/norvik-ceph}
CONF=$BASE/ceph.conf
FSID_FILE=$BASE/fsid
USER_ID=norvik-test
ACCESS_KEY=NORVIKTESTACCESS0001
SECRET_KEY=norviktestsecret0000000000000000000000000

answers() {
  # Any HTTP answer from the gateway (an anonymous GET of the service gives 200).
  curl -s -o /dev/null -m 3 -w '%{http_code}' "http://127.0.0.1:$PORT/" 2>/dev/null | grep -q '^[1-5]'
}

ceph_() { ceph -c "$CONF" --connect-timeout 10 "$@"; }

need() {
  for tool in ceph-mon ceph-osd radosgw ceph radosgw-admin monmaptool ceph-authtool; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "ceph-test-service: $tool is missing (run scripts/setup-deps.sh)" >&2
      exit 1
    }
  done
}

write_conf() {
  mkdir -p "$BASE"/{mon,osd,rgw,run,log}
  [ -s "$FSID_FILE" ] || uuidgen > "$FSID_FILE" 2>/dev/null || cat /proc/sys/kernel/random/uuid > "$FSID_FILE"
  local fsid
  fsid=$(cat "$FSID_FILE")
  cat > "$CONF" <<EOF
[global]
fsid = $fsid
mon host = 127.0.0.1:$MON_PORT
mon initial members = a
public network = 127.0.0.0/8
auth cluster required = none
auth service required = none
auth client required = none
auth allow insecure global id reclaim = false
osd pool default size = 1
osd pool default min size = 1
mon allow pool size one = true
mon warn on pool no redundancy = false
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = 2147483648
run dir = $BASE/run
log file = $BASE/log/\$name.log
admin socket = $BASE/run/\$name.asok
mon data = $BASE/mon/\$cluster-\$id
osd data = $BASE/osd/\$cluster-\$id

[client.rgw.a]
rgw frontends = beast endpoint=127.0.0.1:$PORT
rgw data = $BASE/rgw
rgw dns name = 127.0.0.1
rgw thread pool size = 32
EOF
}

stop_daemons() {
  local daemon pid
  for daemon in radosgw ceph-osd ceph-mon; do
    for pid in $(pgrep -f "$daemon -c $CONF" || true); do kill "$pid" 2>/dev/null || true; done
  done
  for _ in $(seq 1 40); do
    pgrep -f "(radosgw|ceph-osd|ceph-mon) -c $CONF" >/dev/null 2>&1 || return 0
    sleep 0.25
  done
  for pid in $(pgrep -f "(radosgw|ceph-osd|ceph-mon) -c $CONF" || true); do kill -9 "$pid" 2>/dev/null || true; done
}

# Everything of an earlier cluster goes: its monitor store, its OSD, its fsid.
fresh_cluster() {
  stop_daemons
  rm -rf "$BASE/mon" "$BASE/osd" "$BASE/rgw" "$BASE/run" "$BASE/log" "$BASE/monmap" "$FSID_FILE"
  write_conf
}

start_mon() {
  monmaptool --create --clobber --fsid "$(cat "$FSID_FILE")" --addv a "[v1:127.0.0.1:$MON_PORT]" "$BASE/monmap" >/dev/null
  ceph-mon -c "$CONF" --mkfs -i a --monmap "$BASE/monmap" >/dev/null
  ceph-mon -c "$CONF" -i a 2>>"$BASE/log/start.log"
}

start_osd() {
  local id
  id=$(ceph_ osd create)
  mkdir -p "$BASE/osd/ceph-$id"
  ceph-osd -c "$CONF" -i "$id" --mkfs >/dev/null 2>&1
  ceph_ osd crush add "osd.$id" 1.0 host=localhost root=default >/dev/null 2>&1 || true
  ceph-osd -c "$CONF" -i "$id" 2>>"$BASE/log/start.log"
}

start_rgw() {
  radosgw -c "$CONF" -n client.rgw.a 2>>"$BASE/log/start.log"
}

# What went wrong, where CI shows it: the end of every daemon's log.
show_logs() {
  local f
  for f in "$BASE"/log/*.log; do
    [ -s "$f" ] || continue
    echo "---- $f (last lines)" >&2
    tail -n 15 "$f" >&2
  done
}

make_user() {
  if radosgw-admin -c "$CONF" user info --uid="$USER_ID" >/dev/null 2>&1; then return 0; fi
  radosgw-admin -c "$CONF" user create --uid="$USER_ID" --display-name="Norvik test" \
    --access-key="$ACCESS_KEY" --secret-key="$SECRET_KEY" >/dev/null
}

wait_for() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 2))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "ceph-test-service: $what did not come up within $seconds s (logs in $BASE/log)" >&2
  show_logs
  return 1
}

write_env() {
  [ -n "$env_file" ] || return 0
  mkdir -p "$(dirname "$env_file")"
  local tmp="$env_file.tmp.$$"
  (
    umask 077
    printf 'S3_ENDPOINT=http://127.0.0.1:%s\nS3_REGION=default\nS3_ACCESS_KEY=%s\nS3_SECRET_KEY=%s\n' \
      "$PORT" "$ACCESS_KEY" "$SECRET_KEY" > "$tmp"
  )
  mv "$tmp" "$env_file"
}

case "$cmd" in
  start)
    need
    if ! answers; then
      fresh_cluster
      start_mon
      wait_for "the monitor" 60 ceph_ -s
      start_osd
      wait_for "the OSD" 60 sh -c "ceph -c '$CONF' osd stat | grep -q '1 up'"
      start_rgw
      wait_for "the S3 gateway" 180 answers
    fi
    [ -s "$CONF" ] || write_conf
    wait_for "the S3 user" 60 make_user
    write_env
    echo "ceph-test-service: S3 gateway up on http://127.0.0.1:$PORT (user $USER_ID)"
    ;;
  stop)
    stop_daemons
    ;;
  *)
    echo "usage: $0 start [ENV_FILE] | stop" >&2
    exit 2
    ;;
esac
