#!/usr/bin/env bash
# Generates the Firebird data the benchmarks (and the cabinet test on real
# backup data) work on: an order book with customers, orders and order lines
# (numbers, dates, texts, some random), so that a backup of it compresses the
# way a real one does.
#   make_bench_db.sh DB_PATH [ROWS]           the database itself
#   make_bench_db.sh --backup OUT.gbk [ROWS]  only its backup (gbak -b -g),
#                                             from a database made and dropped
#                                             in a temporary folder
# ROWS order lines (default 2 400 000: a backup of about 250 MB).
# Needs the local Firebird server on localhost:3050; the folder of DB_PATH
# must be writable by the server's user. The login comes from
# ISC_USER/ISC_PASSWORD, else from /etc/firebird/3.0/SYSDBA.password.
set -euo pipefail
backup=
if [ "${1:-}" = --backup ]; then
  backup=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--backup] PATH [ROWS]" >&2; exit 2; }
target=$(readlink -f "$1")
rows=${2:-2400000}
if [ -z "${ISC_PASSWORD:-}" ]; then
  . /etc/firebird/3.0/SYSDBA.password
fi
export ISC_USER=${ISC_USER:-sysdba} ISC_PASSWORD

if [ -n "$backup" ]; then
  work=$(mktemp -d /tmp/norvik-benchdb-XXXXXX)
  chmod 0777 "$work"
  trap 'rm -rf "$work"' EXIT
  db="$work/bench.fdb"
else
  db=$target
  rm -f "$db"
fi

isql-fb -q -bail <<SQL
create database 'localhost:$db' page_size 8192 default character set utf8;
create table customer (id integer not null primary key, name varchar(60),
  street varchar(80), city varchar(40), zip char(5), phone varchar(20),
  created timestamp, credit numeric(12,2));
create table orders (id integer not null primary key, customer_id integer,
  ordered date, state smallint, note varchar(200), total numeric(15,2));
create table order_line (id integer not null primary key, order_id integer,
  article varchar(40), qty integer, price numeric(12,2), ref char(36),
  remark varchar(120));
commit;
set term ^;
execute block as
  declare i integer = 0;
begin
  while (i < $rows / 40) do begin
    insert into customer values (:i, 'Customer ' || :i || ' GmbH',
      'Hauptstrasse ' || mod(:i, 317), trim(case mod(:i, 5) when 0 then 'Berlin'
        when 1 then 'Hamburg' when 2 then 'Muenchen' when 3 then 'Koeln' else 'Bremen' end),
      lpad(mod(:i * 7919, 99999), 5, '0'), '+49 ' || (4000000 + :i * 13),
      dateadd(mod(:i, 3000) day to timestamp '2015-01-01 08:00:00'),
      rand() * 100000);
    i = i + 1;
  end
  i = 0;
  while (i < $rows / 8) do begin
    insert into orders values (:i, mod(:i * 31, $rows / 40),
      dateadd(mod(:i, 2500) day to date '2018-01-01'), mod(:i, 4),
      case mod(:i, 3) when 0 then 'Lieferung frei Haus, Zahlung innerhalb 14 Tagen'
        when 1 then 'Abholung' else null end, rand() * 5000);
    i = i + 1;
  end
  i = 0;
  while (i < $rows) do begin
    insert into order_line values (:i, :i / 8,
      'ART-' || lpad(mod(:i * 104729, 50000), 6, '0'), 1 + mod(:i, 12),
      (mod(:i * 17, 20000) + 99) / 100.0, uuid_to_char(gen_uuid()),
      case mod(:i, 4) when 0 then 'Position ' || :i || ' geprueft'
        when 1 then 'Nachlieferung ' || (:i / 8) else '' end);
    i = i + 1;
  end
end^
set term ;^
commit;
SQL

if [ -n "$backup" ]; then
  # Written under a temporary name first: an interrupted run leaves no
  # truncated backup where the benchmark looks for a finished one.
  gbak -b -g "localhost:$db" "$target.part"
  chmod 0644 "$target.part"
  mv "$target.part" "$target"
fi
ls -l "$target"
