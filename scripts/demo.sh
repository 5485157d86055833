#!/usr/bin/env bash
# The run command: one real backup of a small demo database, without a desktop.
#   bash scripts/demo.sh
# Installs what is missing, builds the program, makes sure the Firebird server
# runs, creates a demo database with some rows, writes a configuration for it,
# stores the Firebird login through the program itself (from standard input),
# runs one unattended backup and shows the archive it filed and the log lines.
#
# Everything lands in ./demo (git-ignored), laid out like an installation:
#   demo/bin/norvik_backup          a copy of the built program
#   demo/data/norvik_backup.ini     its configuration, demo/data/log.txt its job log
#   demo/db/DEMO.FDB                the database; short/ middle/ long/ beside it
#   demo/xdg/                       the per-user store of the remembered path
# The server (user "firebird") must reach demo/db; where it cannot (a
# repository under /root, for example) the database goes to
# /var/tmp/norvik_backup-demo instead.
# BUILD_DIR (default ./build) and DEMO_DIR (default ./demo) may be set.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
demo=${DEMO_DIR:-$here/demo}

bash "$here/scripts/setup-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target norvik_backup
bash "$here/scripts/firebird-test-service.sh" start "$build/test-services.env"

# The SYSDBA login that the Debian package generated.
ISC_USER=sysdba
ISC_PASSWORD=
# shellcheck disable=SC1091
. /etc/firebird/3.0/SYSDBA.password
[ -n "${ISC_PASSWORD:-}" ] || { echo "demo: no SYSDBA password in /etc/firebird/3.0/SYSDBA.password" >&2; exit 1; }

# A fresh demo on every run.
rm -rf -- "$demo/bin" "$demo/data" "$demo/db" "$demo/xdg"
mkdir -p "$demo/bin" "$demo/data" "$demo/db" "$demo/xdg"
cp "$build/src/norvik_backup" "$demo/bin/norvik_backup"
app=$demo/bin/norvik_backup
ini=$demo/data/norvik_backup.ini

# The server creates the database and writes the backup file in its folder
# as user firebird; the program (here root) reads, packs, moves and deletes.
dbdir=$demo/db
chown firebird:firebird "$dbdir"
chmod 0775 "$dbdir"
if ! runuser -u firebird -- test -w "$dbdir" -a -x "$dbdir"; then
  dbdir=/var/tmp/norvik_backup-demo
  echo "demo: user firebird cannot reach $demo/db; the database goes to $dbdir"
  rm -rf -- "$dbdir"
  mkdir -p "$dbdir"
  chown firebird:firebird "$dbdir"
  chmod 0775 "$dbdir"
fi
db=$dbdir/DEMO.FDB

sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
# The login goes to isql on standard input, not on its command line.
isql-fb -q <<SQL
CREATE DATABASE $(sql_text "localhost:$db") USER $(sql_text "$ISC_USER") PASSWORD $(sql_text "$ISC_PASSWORD")
  PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;
CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), TOWN VARCHAR(40));
CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, CUSTOMER_ID INTEGER REFERENCES CUSTOMERS,
  ORDERED DATE, AMOUNT NUMERIC(12,2));
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= 200) DO BEGIN
    INSERT INTO CUSTOMERS VALUES (:i, 'Customer ' || :i, 'Town ' || MOD(:i, 17));
    i = i + 1;
  END
  i = 1;
  WHILE (i <= 2000) DO BEGIN
    INSERT INTO ORDERS VALUES (:i, MOD(:i, 200) + 1, DATEADD(-MOD(:i, 365) DAY TO CURRENT_DATE), :i * 1.25);
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SELECT (SELECT COUNT(*) FROM CUSTOMERS) AS CUSTOMERS, (SELECT COUNT(*) FROM ORDERS) AS ORDERS FROM RDB\$DATABASE;
SQL

# The configuration: plain keys by hand. The scrambled login cannot be typed
# in; the program stores it itself below.
cat >"$ini" <<INI
[DB]
dbServer=localhost
ss_name=Demo

[DEFAULT]
language=english
storageDays=30
sendMail=0
sendSupportRequest=0

[Databases]
db0=$db

[Databases_UNC]
db0=$db

[BackupTimes]
bT0=02:00
INI

# No desktop, and a remembered-path store of the demo's own.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$demo/xdg

printf '%s\n%s\n' "$ISC_USER" "$ISC_PASSWORD" | "$app" --ini "$ini" --set-db-login

echo
echo "== $app --ini $ini --backup-once"
rc=0
"$app" --ini "$ini" --backup-once || rc=$?
echo "exit code: $rc"
echo
echo "== archive filed in $dbdir/short"
ls -l "$dbdir/short/" 2>/dev/null || echo "(no short folder)"
echo
echo "== job log $demo/data/log.txt"
cat "$demo/data/log.txt" 2>/dev/null || echo "(empty)"
exit "$rc"
