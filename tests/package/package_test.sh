#!/usr/bin/env bash
# The Debian package as an administrator gets it: built by scripts/package.sh,
# unpacked with dpkg-deb -x into a temporary root, its unit checked by
# systemd-analyze (where present), the package checked by lintian (where
# installed) for errors, and its program run from the unpacked tree through
# the /usr/bin link for one real backup against the test server.
#   package_test.sh BUILD_DIR ENV_FILE
# Exit 77 (skipped) when another copy of the program runs on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
env_file=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

work=$(mktemp -d /tmp/norvik-package-XXXXXX)
trap 'rm -rf -- "$work"' EXIT
# The Firebird server (user firebird) creates the database and writes the
# backup file into the database's folder.
chmod 0755 "$work"

# ---------------------------------------------------------------- the package
bash "$here/scripts/package.sh" "$build" >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  fail "scripts/package.sh failed"
}
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "package.sh printed no package path (last line: $deb)"
case "$(basename "$deb")" in
  norvik-backup_*_"$(dpkg --print-architecture)".deb) ok "package $(basename "$deb")" ;;
  *) fail "unexpected package name $(basename "$deb")" ;;
esac

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libfbclient2 libmspack0 libisal2 libcurl4 libqt6core6 libqt6widgets6 libqt6network6 adduser procps qt6-translations-l10n; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
ok "Depends: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "firebird3.0-server" ] ||
  fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)'"

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script in the package"
  sh -n "$work/control/$script" || fail "$script does not parse"
done
grep -qx /etc/xdg/autostart/norvik-backup.desktop "$work/control/conffiles" || fail "autostart entry is no conffile"

# ---------------------------------------------------------------- the layout
root=$work/root
dpkg-deb -x "$deb" "$root"
opt=$root/opt/norvik-backup
[ -x "$opt/bin/norvik_backup" ] || fail "no program at /opt/norvik-backup/bin/norvik_backup"
[ "$(readlink "$opt/data")" = /var/lib/norvik-backup ] || fail "data folder link points to '$(readlink "$opt/data")'"
[ "$(readlink "$root/usr/bin/norvik_backup")" = /opt/norvik-backup/bin/norvik_backup ] ||
  fail "/usr/bin/norvik_backup points to '$(readlink "$root/usr/bin/norvik_backup")'"
unit=$root/lib/systemd/system/norvik-backup.service
for f in "$unit" "$root/etc/xdg/autostart/norvik-backup.desktop" "$root/usr/share/applications/norvik-backup.desktop" \
  "$root/usr/share/icons/hicolor/scalable/apps/norvik-backup.svg" "$root/usr/share/doc/norvik-backup/copyright"; do
  [ -s "$f" ] || fail "missing ${f#"$root"}"
done
ok "layout: /opt/norvik-backup/{bin,data -> /var/lib/norvik-backup}, /usr/bin link, unit, desktop entries, icon"

# ---------------------------------------------------------------- the unit
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program taken from the unpacked tree (the
  # rest, /bin/kill and the targets, from this machine). Unknown or bad
  # settings are only printed by verify: any output fails.
  mkdir -p "$work/unit"
  sed "s|/opt/norvik-backup/|$opt/|g" "$unit" >"$work/unit/norvik-backup.service"
  rc=0
  systemd-analyze verify "$work/unit/norvik-backup.service" >"$work/verify.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] || [ -s "$work/verify.log" ]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify (exit $rc)"
  fi
  ok "systemd-analyze verify"
else
  echo "skip: systemd-analyze not installed"
fi

# ---------------------------------------------------------------- lintian
if command -v lintian >/dev/null; then
  rc=0
  lintian --fail-on error --info "$deb" >"$work/lintian.txt" 2>&1 || rc=$?
  cat "$work/lintian.txt"
  [ "$rc" -eq 0 ] || fail "lintian reports errors"
  ok "lintian: no errors ($(grep -c '^W:' "$work/lintian.txt" || true) warnings)"
else
  echo "skip: lintian not installed"
fi

# ---------------------------------------------------------------- the program
# Inside the temporary root, the absolute links point into it, as they point
# into / on an installed machine: /usr/bin/norvik_backup -> the program, its
# ../data -> the data folder, which postinst would create.
ln -sfn "$opt/bin/norvik_backup" "$root/usr/bin/norvik_backup"
mkdir -p "$root/var/lib/norvik-backup"
ln -sfn "$root/var/lib/norvik-backup" "$opt/data"
app=$root/usr/bin/norvik_backup
data=$root/var/lib/norvik-backup

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$work/xdg

"$app" --version >"$work/version.txt" 2>&1 || fail "norvik_backup --version exited $?"
# The package is 6.0.0.0; the program says "Version 6.0.0  (date)".
pkgversion=$(dpkg-deb -f "$deb" Version)
grep -q -- "Version ${pkgversion%.*} " "$work/version.txt" ||
  fail "--version says '$(cat "$work/version.txt")', the package is $pkgversion"
ok "unpacked program runs (--version $pkgversion)"

# A small database on the test server.
# shellcheck disable=SC1090
. "$env_file"
[ -n "${ISC_USER:-}" ] && [ -n "${ISC_PASSWORD:-}" ] || fail "no server login in $env_file"
dbdir=$work/db
mkdir -p "$dbdir"
chown firebird:firebird "$dbdir" 2>/dev/null || true
chmod 0777 "$dbdir"
db=$dbdir/PACKAGE.FDB
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
isql-fb -q >"$work/isql.log" 2>&1 <<SQL || { cat "$work/isql.log" >&2; fail "cannot create the test database"; }
CREATE DATABASE $(sql_text "localhost:$db") USER $(sql_text "$ISC_USER") PASSWORD $(sql_text "$ISC_PASSWORD");
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO T VALUES (1, 'one');
INSERT INTO T VALUES (2, 'two');
COMMIT;
SQL

# The configuration goes where the installed program looks for it without
# --ini: <folder of the executable>/../data/norvik_backup.ini.
cat >"$data/norvik_backup.ini" <<INI
[DB]
dbServer=localhost

[DEFAULT]
language=english
sendMail=0
sendSupportRequest=0

[Databases]
db0=$db

[Databases_UNC]
db0=$db
INI
printf '%s\n%s\n' "$ISC_USER" "$ISC_PASSWORD" | "$app" --set-db-login >"$work/login.txt" 2>&1 ||
  fail "--set-db-login: $(cat "$work/login.txt")"
grep -q '^connectInfo=' "$data/norvik_backup.ini" || fail "the login was not stored in the data folder's configuration"

rc=0
"$app" --backup-once >"$work/once.txt" 2>&1 || rc=$?
if [ "$rc" -eq 3 ]; then
  # One copy per machine: a copy that runs elsewhere (another checkout's
  # test or benchmark) keeps this one from backing up. Reported as skipped.
  echo "SKIP: another norvik_backup runs on this machine; --backup-once refused: $(cat "$work/once.txt")"
  exit 77
fi
[ "$rc" -eq 0 ] || fail "--backup-once exited $rc: $(cat "$work/once.txt"); log: $(cat "$data/log.txt" 2>/dev/null)"
archives=("$dbdir"/short/*.cab)
[ -s "${archives[0]}" ] || fail "no archive in $dbdir/short"
[ -s "$data/log.txt" ] || fail "no job log in the data folder"
cabextract -t "${archives[0]}" >/dev/null || fail "the archive does not test clean"
ok "--backup-once from the unpacked tree: $(basename "${archives[0]}"), job log in the data folder"

echo "package test passed"
