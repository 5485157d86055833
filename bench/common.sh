# Shared by the benchmarks that time the whole program against a pipeline of
# peer tools (bench/backup, bench/restore); sourced, not run.
#   bench_install BUILD_DIR WORK
# takes the Firebird login (ISC_USER/ISC_PASSWORD, else the server's
# SYSDBA.password), builds the program (or takes NORVIK_BENCH_APP, another
# build to time instead) and copies it to WORK/bin like an installation: its
# job log goes to WORK/data, its settings store to WORK/xdg, no desktop.
# Then $app is that copy and $work is WORK.

bench_install() { # BUILD_DIR WORK
  local build=$1
  work=$2
  if [ -z "${ISC_PASSWORD:-}" ]; then
    . /etc/firebird/3.0/SYSDBA.password
  fi
  export ISC_USER=${ISC_USER:-sysdba} ISC_PASSWORD
  if [ -z "${NORVIK_BENCH_APP:-}" ]; then
    cmake --build "$build" --target norvik_backup >/dev/null
  fi
  mkdir -p "$work/bin" "$work/data"
  chmod 0777 "$work"
  cp "${NORVIK_BENCH_APP:-$build/src/norvik_backup}" "$work/bin/norvik_backup"
  app=$work/bin/norvik_backup
  export XDG_CONFIG_HOME=$work/xdg
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The order of the two sides in round R: ours first in odd rounds.
round_order() { # R
  if (($1 % 2)); then echo "ours peer"; else echo "peer ours"; fi
}

# The configuration of one database backed up at 02:00, with no mail or
# post, and its Firebird login stored for the program.
configure() { # INI DATABASE STORAGE_DAYS
  cat > "$1" <<INI
[DB]
dbServer=localhost
[DEFAULT]
storageDays=$3
sendMail=0
sendSupportRequest=0
[Databases]
DB0=$2
[Databases_UNC]
DB0=$2
[BackupTimes]
bT0=02:00
INI
  printf '%s\n%s\n' "$ISC_USER" "$ISC_PASSWORD" | "$app" --ini "$1" --set-db-login >/dev/null
}

# One run of our backup job, timed into TIMEFILE ('%e %M %U %S' of
# /usr/bin/time) when one is named. Another copy of the program on this
# machine (another user's run) makes it refuse at once (exit 3): then it
# waits and runs again. Ends the benchmark when the job fails.
backup_once() { # INI [TIMEFILE]
  local rc timed=()
  [ -n "${2:-}" ] && timed=(/usr/bin/time -o "$2" -f '%e %M %U %S')
  for _ in $(seq 1 60); do
    rc=0
    "${timed[@]}" "$app" --ini "$1" --backup-once >/dev/null || rc=$?
    [ "$rc" -ne 3 ] && break
    sleep 5
  done
  [ "$rc" -eq 0 ] || { echo "norvik_backup --backup-once failed ($rc); see $work/data/log.txt" >&2; exit 1; }
}
