#!/usr/bin/env bash
# The Debian package under a real systemd: a Debian 12 container booted with
# systemd-nspawn, with its own network namespace (only its own loopback), in
# which the package is installed with apt and the service is configured and
# run as the README's Install section says:
#   - apt installs the package: the maintainer scripts create the user, put
#     it into the group firebird, create the data folder (2770) and leave the
#     unit disabled; the trigger puts the user into the group again when the
#     Firebird server's package is installed after it;
#   - the example's two databases in /srv/firebird (group firebird, 2775),
#     the configuration from the installed example, edited as the service
#     user, the login stored with runuser ... --set-db-login, a first backup
#     with runuser ... --backup-once,
#     the folder added with a `systemctl edit` drop-in (ReadWritePaths);
#   - systemctl enable --now: a remote BACKUP on the configured port answers
#     FINISH_BACKUP and files an archive in short/;
#   - a new port in the configuration and systemctl reload: the new port
#     answers, the old one does not;
#   - kill -9 of the main process: systemd starts it again (new PID, the port
#     answers again);
#   - apt purge: the service stops, the data folder goes, every archive stays.
#
#   bash scripts/system-test.sh [BUILD_DIR]
# Runs as root. Builds the package with scripts/package.sh (BUILD_DIR,
# default ./build). Needs debootstrap and systemd-container (nspawn), which
# scripts/setup-deps.sh installs, and the Debian mirror once: the container's
# root (debootstrap --variant=minbase with systemd, dbus, the Firebird server
# and the libraries the package depends on) is made the first time (about
# 3 min) and kept in $NORVIK_SYSTEM_ROOT_CACHE (default
# /var/tmp/norvik-systemd-root), under a hash of its package list; each run
# boots a copy of it of its own and removes that copy at the end, so runs do
# not influence each other and a second run needs no network.
#
# How the test reaches into the container: this machine need not run systemd
# itself, so the container is not registered (--register=no --keep-unit) and
# machinectl cannot reach it. systemd-nspawn --boot runs in the background;
# its child whose PID namespace differs from ours is the container's init,
# and every step runs through nsenter into all of that process's namespaces
# (mount, UTS, IPC, network, PID, cgroup, root). So systemctl talks to the
# container's systemd, and the TCP connections to the service go to the
# container's own loopback.
#
# Exit 0 passed, 1 a step failed (its message, the unit's journal and the
# job log are printed), 2 cannot run here (not root, tools missing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cache_base=${NORVIK_SYSTEM_ROOT_CACHE:-/var/tmp/norvik-systemd-root}
suite=bookworm

step() { echo "system-test: $*"; }
ok() { echo "ok: $*"; }
cannot() { echo "system-test: cannot run: $*" >&2; exit 2; }

[ "$(id -u)" -eq 0 ] || cannot "needs root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter dpkg-deb; do
  command -v "$tool" >/dev/null || cannot "$tool is missing; run scripts/setup-deps.sh"
done

# The Debian mirror this machine's apt uses (a deb822 or one-line source),
# else Debian's own.
debian_mirror() {
  local url
  url=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -Eo 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ')
  echo "${url:-http://deb.debian.org/debian}"
}
mirror=${NORVIK_DEBIAN_MIRROR:-$(debian_mirror)}

# ---------------------------------------------------------------- the package
step "building the package"
pkglog=$(mktemp)
bash "$here/scripts/package.sh" "$build" >"$pkglog" 2>&1 || { cat "$pkglog" >&2; rm -f "$pkglog"; echo "FAIL: scripts/package.sh failed" >&2; exit 1; }
deb=$(tail -n 1 "$pkglog")
rm -f "$pkglog"
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh printed no package path" >&2; exit 1; }
ok "package $(basename "$deb")"

# Package names of a Depends/Recommends field: the first of each set of
# alternatives, without versions.
field_packages() {
  dpkg-deb -f "$deb" "$1" | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v '^$' || true
}
base_packages=(systemd systemd-sysv dbus firebird3.0-server firebird3.0-utils)
mapfile -t deb_packages < <({ field_packages Depends; field_packages Recommends; } | sort -u)

# ---------------------------------------------------------------- the root
# Made once per package list and kept; a run never changes it.
key=$(printf '%s\n' "$suite" "$mirror" "${base_packages[@]}" "${deb_packages[@]}" | sha256sum | cut -c1-16)
cache=$cache_base/$key
make_root() {
  local tmp=$cache_base/.new-$key-$$
  rm -rf -- "$tmp"
  mkdir -p "$tmp"
  step "making the container's root in $cache (debootstrap from $mirror, a few minutes)"
  local include
  include=$(IFS=,; echo "${base_packages[*]}")
  debootstrap --variant=minbase --include="$include" "$suite" "$tmp/root" "$mirror" >"$tmp/debootstrap.log" 2>&1 || {
    tail -n 30 "$tmp/debootstrap.log" >&2
    rm -rf -- "$tmp"
    echo "FAIL: debootstrap failed" >&2
    exit 1
  }
  # The package's libraries go into the root now, so that installing the
  # package in the container needs no network. No service starts here.
  printf '#!/bin/sh\nexit 101\n' >"$tmp/root/usr/sbin/policy-rc.d"
  chmod 0755 "$tmp/root/usr/sbin/policy-rc.d"
  {
    chroot "$tmp/root" apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive chroot "$tmp/root" apt-get install -y -q --no-install-recommends "${deb_packages[@]}" &&
      # The server's package file, installed again in the test to fire the
      # package's trigger.
      chroot "$tmp/root" sh -c 'mkdir -p /var/cache/norvik-test && cd /var/cache/norvik-test && apt-get download firebird3.0-server' &&
      chroot "$tmp/root" apt-get clean
  } >>"$tmp/debootstrap.log" 2>&1 || {
    tail -n 30 "$tmp/debootstrap.log" >&2
    rm -rf -- "$tmp"
    echo "FAIL: installing the package's dependencies into the root failed" >&2
    exit 1
  }
  rm -f "$tmp/root/usr/sbin/policy-rc.d"
  # The Firebird server does not start without localhost.
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n127.0.1.1\tnorvik-test\n' >"$tmp/root/etc/hosts"
  echo norvik-test >"$tmp/root/etc/hostname"
  rm -rf -- "$cache"
  mv "$tmp/root" "$cache"
  rm -rf -- "$tmp"
}
mkdir -p "$cache_base"
# Copies and half-made roots of earlier runs that were killed (named after
# their script's process, which is gone).
for stale in "$cache_base"/.run-* "$cache_base"/.new-*; do
  [ -d "$stale" ] || continue
  owner_pid=${stale##*-}
  kill -0 "$owner_pid" 2>/dev/null || rm -rf -- "$stale"
done
[ -d "$cache/etc/systemd" ] || make_root
ok "root $cache"

# ---------------------------------------------------------------- the container
run=$cache_base/.run-$$
mkdir "$run"
root=$run/root
nspawn_pid=
leader=

stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    # SIGRTMIN+4 asks the container's systemd to power off.
    [ -n "$leader" ] && kill -s RTMIN+4 "$leader" 2>/dev/null || true
    for _ in $(seq 1 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      [ -n "$leader" ] && kill -9 "$leader" 2>/dev/null || true
      kill -9 "$nspawn_pid" 2>/dev/null || true
    fi
  fi
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}
cleanup() {
  stop_container
  rm -rf -- "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "copying the root for this run"
cp -a --reflink=auto "$cache" "$root"
cp "$deb" "$root/root/norvik-backup.deb"

step "booting the container"
systemd-nspawn --quiet --register=no --keep-unit --private-network --console=passive \
  --directory="$root" --machine="norvik-test-$$" --boot >"$run/console.log" 2>&1 </dev/null &
nspawn_pid=$!

# The container's init: a descendant of nspawn in another PID namespace.
own_pidns=$(readlink /proc/self/ns/pid)
find_leader() {
  local p
  for p in $(pgrep -P "$nspawn_pid" 2>/dev/null); do
    if [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" != "$own_pidns" ]; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
for _ in $(seq 1 100); do
  leader=$(find_leader) && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$leader" ] || { cat "$run/console.log" >&2; echo "FAIL: the container did not start" >&2; exit 1; }

# Runs a command inside the container, as root, with a clean environment.
inside() {
  nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup --root --wd -- \
    /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM=dumb SYSTEMD_PAGER= DEBIAN_FRONTEND=noninteractive "$@"
}

fail() {
  echo "FAIL: $*" >&2
  if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
    echo "---- journalctl -u norvik-backup (inside the container)" >&2
    inside journalctl -u norvik-backup --no-pager -o short-precise >&2 2>&1 || true
    echo "---- job log" >&2
    inside cat /var/lib/norvik-backup/log.txt >&2 2>&1 || true
  fi
  exit 1
}

state=
for _ in $(seq 1 120); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  case "$state" in running | degraded) break ;; esac
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.5
done
case "$state" in
  running) ;;
  degraded) echo "note: the container's system is degraded: $(inside systemctl --failed --no-legend --plain | awk '{print $1}' | tr '\n' ' ')" ;;
  *) cat "$run/console.log" >&2; fail "the container did not finish booting (state '$state')" ;;
esac
[ "$(inside cat /proc/net/dev | grep -c ':')" -eq 1 ] || fail "the container has network interfaces beside its loopback"
inside systemctl is-active --quiet firebird3.0 || fail "the Firebird server does not run in the container"
ok "booted (PID $leader, system $state, only a loopback), Firebird server active"

# Sends one command line to a port on the container's loopback and prints the
# first line of the reply (a backup may take its time).
ask() {
  inside timeout "${3:-300}" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1; printf "%s\r\n" "$2" >&3; head -n 1 <&3 | tr -d "\r"' - "$1" "$2"
}
# Whether something listens on a port of the container's loopback.
listens() { inside bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' - "$1" 2>/dev/null; }
wait_listens() {
  for _ in $(seq 1 "${2:-60}"); do
    listens "$1" && return 0
    sleep 1
  done
  return 1
}

# ---------------------------------------------------------------- installing
step "apt install ./norvik-backup.deb"
inside sh -c 'cd /root && apt-get install -y -q ./norvik-backup.deb' >"$run/apt.log" 2>&1 || {
  cat "$run/apt.log" >&2
  fail "apt could not install the package"
}
inside id norvik-backup >/dev/null || fail "no user norvik-backup"
in_firebird() { inside id -nG norvik-backup | tr ' ' '\n' | grep -qx firebird; }
in_firebird || fail "norvik-backup is not in the group firebird: $(inside id norvik-backup)"
data_dir=$(inside stat -c '%U:%G %a' /var/lib/norvik-backup)
[ "$data_dir" = "norvik-backup:norvik-backup 2770" ] || fail "data folder is '$data_dir', not 'norvik-backup:norvik-backup 2770'"
enabled=$(inside systemctl is-enabled norvik-backup 2>&1 || true)
[ "$enabled" = disabled ] || fail "the unit is '$enabled' after the install, not disabled"
inside systemctl is-active --quiet norvik-backup && fail "the service runs before it was configured"
ok "installed: user norvik-backup in the group firebird, /var/lib/norvik-backup $data_dir, unit disabled"

# The Firebird server's package installed after ours: its unit file fires
# the trigger, which puts the user into the group again.
inside gpasswd -d norvik-backup firebird >/dev/null
in_firebird && fail "could not take norvik-backup out of the group firebird"
inside sh -c 'dpkg -i /var/cache/norvik-test/firebird3.0-server_*.deb' >"$run/trigger.log" 2>&1 || {
  cat "$run/trigger.log" >&2
  fail "installing the Firebird server's package again failed"
}
in_firebird || fail "the trigger did not put norvik-backup into the group firebird again: $(inside id norvik-backup)"
inside systemctl restart firebird3.0
inside systemctl is-active --quiet firebird3.0 || fail "the Firebird server does not run after its package was installed again"
ok "trigger: the server's package installed again puts norvik-backup into the group firebird"

# ---------------------------------------------------------------- configuring
step "the example's databases in /srv/firebird and the configuration as the README says"
inside bash -s >"$run/db.log" 2>&1 <<'SH' || { cat "$run/db.log" >&2; fail "cannot create the databases"; }
set -e
mkdir -p /srv/firebird
chgrp firebird /srv/firebird && chmod 2775 /srv/firebird
. /etc/firebird/3.0/SYSDBA.password
for db in MAIN STOCK; do
  isql-fb -q <<SQL
CREATE DATABASE 'localhost:/srv/firebird/$db.FDB' USER 'SYSDBA' PASSWORD '$ISC_PASSWORD';
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO T VALUES (1, '$db');
COMMIT;
SQL
done
SH

port1=10011
port2=10012
# The installed example, edited as the service user: its databases
# (/srv/firebird/MAIN.FDB and STOCK.FDB) as they are; no mail and no
# external copy (the container reaches nothing); the command server on.
inside bash -s "$port1" >"$run/config.log" 2>&1 <<'SH' || { cat "$run/config.log" >&2; fail "configuring as the README says failed"; }
set -e
ini=/var/lib/norvik-backup/norvik_backup.ini
install -o norvik-backup -g norvik-backup -m 0640 \
  /usr/share/doc/norvik-backup/examples/norvik_backup.ini "$ini"
runuser -u norvik-backup -- sed -i -e 's/^sendMail=.*/sendMail=0/' -e 's/^startServer=.*/startServer=1/' \
  -e "s/^port=.*/port=$1/" -e 's/^dir_copies=.*/dir_copies=/' -e '/^cT[0-9]*=/d' "$ini"
for line in db0=/srv/firebird/MAIN.FDB db1=/srv/firebird/STOCK.FDB sendMail=0 startServer=1 "port=$1" \
  listenAddress=127.0.0.1; do
  grep -qx "$line" "$ini" || { echo "the example no longer has the line $line after editing:"; cat "$ini"; exit 1; }
done
. /etc/firebird/3.0/SYSDBA.password
printf '%s\n%s\n' SYSDBA "$ISC_PASSWORD" | runuser -u norvik-backup -- norvik_backup --set-db-login
runuser -u norvik-backup -- norvik_backup --backup-once
SH
ok "--set-db-login and a first --backup-once as the service user: $(inside ls /srv/firebird/short | tr "\n" " ")"

# Commands run as root on the service's files: --set-db-login keeps the
# file's owner, --backup-once refuses (it would leave root's job log and
# folders behind, which the service cannot write) and says how to run it.
inside bash -s >"$run/asroot.log" 2>&1 <<'SH' || { cat "$run/asroot.log" >&2; fail "a command as root on the service's files did not keep them the service user's"; }
set -e
. /etc/firebird/3.0/SYSDBA.password
printf '%s\n%s\n' SYSDBA "$ISC_PASSWORD" | norvik_backup --set-db-login
owner=$(stat -c '%U:%G %a' /var/lib/norvik-backup/norvik_backup.ini)
[ "$owner" = "norvik-backup:norvik-backup 640" ] || { echo "--set-db-login as root left the configuration $owner"; exit 1; }
rc=0
norvik_backup --backup-once 2>/root/once-as-root.txt || rc=$?
cat /root/once-as-root.txt
[ "$rc" -eq 2 ] || { echo "--backup-once as root exited $rc, not 2"; exit 1; }
grep -q 'runuser -u norvik-backup -- norvik_backup --backup-once' /root/once-as-root.txt
[ -z "$(find /var/lib/norvik-backup /srv/firebird -user root ! -path /srv/firebird)" ] || { find /var/lib/norvik-backup /srv/firebird -user root -ls; exit 1; }
SH
ok "as root: --set-db-login keeps the configuration the service user's, --backup-once refuses and names runuser"

# `systemctl edit norvik-backup` with an editor that writes the drop-in;
# systemctl edits only on a terminal, which script(1) provides.
cat >"$root/root/override.conf" <<'UNIT'
[Service]
ReadWritePaths=/srv/firebird
UNIT
printf '#!/bin/sh\ncat /root/override.conf >"$1"\n' >"$root/root/put-override"
chmod 0755 "$root/root/put-override"
inside script -qec 'SYSTEMD_EDITOR=/root/put-override systemctl edit norvik-backup' /dev/null >"$run/edit.log" 2>&1 </dev/null || {
  cat "$run/edit.log" >&2
  fail "systemctl edit norvik-backup failed"
}
inside systemctl cat norvik-backup | grep -qx 'ReadWritePaths=/srv/firebird' || fail "the drop-in is not part of the unit"
ok "drop-in with ReadWritePaths=/srv/firebird"

# ---------------------------------------------------------------- the service
step "systemctl enable --now norvik-backup"
inside systemctl enable --now norvik-backup >"$run/enable.log" 2>&1 || { cat "$run/enable.log" >&2; fail "systemctl enable --now failed"; }
wait_listens "$port1" || fail "the service does not listen on port $port1"
[ "$(inside systemctl is-enabled norvik-backup)" = enabled ] || fail "the unit is not enabled"
ok "enabled and running, listening on $port1"

archives() { inside find /srv/firebird/short /srv/firebird/middle /srv/firebird/long -type f -printf '%P %s\n' 2>/dev/null | sort; }
remote_backup() {
  local port=$1 reply
  inside touch /root/before-backup
  sleep 1
  reply=$(ask "$port" BACKUP) || fail "no reply to BACKUP on port $port"
  [ "$reply" = FINISH_BACKUP ] || fail "BACKUP on port $port answered '$reply'"
  local db
  for db in MAIN STOCK; do
    [ -n "$(inside find /srv/firebird/short -name "*_$db.cab" -newer /root/before-backup)" ] ||
      fail "BACKUP on port $port answered FINISH_BACKUP but filed no new archive of $db in short/: $(archives)"
  done
}
remote_backup "$port1"
owner=$(inside sh -c 'stat -c "%U:%G" /srv/firebird/short/*.cab' | sort -u | tr '\n' ' ')
ok "remote BACKUP on $port1: FINISH_BACKUP, new archives of both databases in short/ ($owner)"

step "a new port and systemctl reload"
main_pid=$(inside systemctl show -p MainPID --value norvik-backup)
inside bash -s "$port1" "$port2" <<'SH' || fail "cannot edit the configuration"
set -e
ini=/var/lib/norvik-backup/norvik_backup.ini
runuser -u norvik-backup -- sed -i "s/^port=$1\$/port=$2/" "$ini"
grep -qx "port=$2" "$ini"
SH
inside systemctl reload norvik-backup || fail "systemctl reload failed"
wait_listens "$port2" 30 || fail "after the reload nothing listens on the new port $port2"
listens "$port1" && fail "after the reload the old port $port1 still answers"
[ "$(inside systemctl show -p MainPID --value norvik-backup)" = "$main_pid" ] || fail "the reload restarted the program"
remote_backup "$port2"
ok "reload: port $port2 answers BACKUP, $port1 is closed, same process ($main_pid)"

step "kill -9 of the main process"
inside kill -9 "$main_pid"
new_pid=
# Restart=on-failure after RestartSec=30s.
for _ in $(seq 1 90); do
  new_pid=$(inside systemctl show -p MainPID --value norvik-backup)
  [ -n "$new_pid" ] && [ "$new_pid" != 0 ] && [ "$new_pid" != "$main_pid" ] && break
  sleep 1
done
[ -n "$new_pid" ] && [ "$new_pid" != 0 ] && [ "$new_pid" != "$main_pid" ] || fail "systemd did not start the program again after kill -9"
restarts=$(inside systemctl show -p NRestarts --value norvik-backup)
[ "$restarts" = 1 ] || fail "NRestarts is '$restarts', not 1"
wait_listens "$port2" 30 || fail "the restarted program does not listen on $port2"
ok "restarted by systemd: PID $main_pid -> $new_pid, port $port2 answers"

step "apt purge norvik-backup"
before=$(archives)
[ -n "$before" ] || fail "no archives before the purge"
inside apt-get purge -y -q norvik-backup >"$run/purge.log" 2>&1 || { cat "$run/purge.log" >&2; fail "apt purge failed"; }
inside pgrep -x norvik_backup >/dev/null && fail "the program still runs after the purge"
inside test -e /var/lib/norvik-backup && fail "the purge left /var/lib/norvik-backup"
inside id norvik-backup >/dev/null || fail "the purge removed the system user"
after=$(archives)
[ "$after" = "$before" ] || fail "the purge changed the archives: before: $before; after: $after"
ok "purged: program stopped, data folder gone, user kept, all $(wc -l <<<"$before") archives kept"

stop_container
echo "system test passed"
