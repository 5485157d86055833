#!/usr/bin/env bash
# Makes sure a Firebird 3 SuperServer listens on localhost:3050 and writes
# the credentials that tests and the demo use into an env file.
#   firebird-test-service.sh start [ENV_FILE]
# There is no systemd on the test machines: the init script (or fbguard) is used.
set -euo pipefail

cmd=${1:-start}
env_file=${2:-}
PWFILE=/etc/firebird/3.0/SYSDBA.password
INIT=/etc/init.d/firebird3.0

listening() {
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null
}

start_server() {
  if listening; then return 0; fi
  mkdir -p /run/firebird3.0 && chown firebird:firebird /run/firebird3.0 2>/dev/null || true
  # A UTF-8 locale lets the server take file names beyond ASCII.
  export LANG=C.UTF-8
  if [ -x "$INIT" ]; then
    "$INIT" start >/dev/null 2>&1 || true
  fi
  if ! listening && ! pidof fbguard >/dev/null 2>&1; then
    # No usable init script: start the guardian directly as the firebird user.
    start-stop-daemon --start --quiet --chuid firebird --exec /usr/sbin/fbguard -- -daemon -forever \
      -pidfile /run/firebird3.0/firebird.pid || true
  fi
  for _ in $(seq 1 100); do
    listening && return 0
    sleep 0.2
  done
  echo "firebird-test-service: server does not listen on localhost:3050" >&2
  return 1
}

read_credentials() {
  ISC_USER=sysdba
  ISC_PASSWORD=
  if [ -r "$PWFILE" ]; then
    # shellcheck disable=SC1090
    . "$PWFILE"
  fi
  if [ -z "${ISC_PASSWORD:-}" ]; then
    echo "firebird-test-service: no SYSDBA password in $PWFILE" >&2
    return 1
  fi
}

case "$cmd" in
  start)
    start_server
    read_credentials
    if [ -n "$env_file" ]; then
      mkdir -p "$(dirname "$env_file")"
      umask 077
      printf 'ISC_USER=%s\nISC_PASSWORD=%s\n' "$ISC_USER" "$ISC_PASSWORD" > "$env_file.tmp"
      mv "$env_file.tmp" "$env_file"
    fi
    echo "firebird-test-service: server up on localhost:3050 (user $ISC_USER)"
    ;;
  credentials)
    read_credentials
    printf 'ISC_USER=%s\nISC_PASSWORD=%s\n' "$ISC_USER" "$ISC_PASSWORD"
    ;;
  *)
    echo "usage: $0 start [ENV_FILE] | credentials" >&2
    exit 2
    ;;
esac
