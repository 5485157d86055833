#!/usr/bin/env bash
# Creates a Firebird database for the backup benchmark: invoices with
# positions (numbers, dates, texts, a random reference), so that its backup
# compresses the way a real one does.
#   make_bench_db.sh DB_PATH [ROWS]
# ROWS invoice positions (default 2 000 000: a backup of about 230 MB).
# The folder of DB_PATH must be writable by the server's user.
set -euo pipefail
db=$(readlink -f "$1")
rows=${2:-2000000}
if [ -z "${ISC_PASSWORD:-}" ]; then
  . /etc/firebird/3.0/SYSDBA.password
fi
export ISC_USER=${ISC_USER:-sysdba} ISC_PASSWORD
rm -f "$db"
isql-fb -q -bail <<SQL
create database 'localhost:$db' page_size 8192 default character set utf8;
create table invoice (id integer not null primary key, customer varchar(60),
  issued date, due date, state smallint, total numeric(15,2));
create table invoice_line (id integer not null primary key, invoice_id integer,
  article varchar(40), qty integer, price numeric(12,2), ref char(36),
  text varchar(100));
commit;
set term ^;
execute block as
  declare i integer = 0;
begin
  while (i < $rows / 10) do begin
    insert into invoice values (:i, 'Kunde ' || mod(:i * 7919, 50021) || ' GmbH & Co. KG',
      dateadd(mod(:i, 3650) day to date '2015-01-01'),
      dateadd(mod(:i, 3650) + 30 day to date '2015-01-01'), mod(:i, 4),
      mod(:i * 104729, 9999991) / 100.0);
    i = i + 1;
  end
  i = 0;
  while (i < $rows) do begin
    insert into invoice_line values (:i, :i / 10, 'Artikel ' || mod(:i * 31, 4099),
      1 + mod(:i, 25), mod(:i * 7, 99991) / 100.0, uuid_to_char(gen_uuid()),
      'Lieferung ' || mod(:i, 97) || ', Lager ' || mod(:i, 13) || ', Charge ' || mod(:i * 17, 100003));
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
ls -l "$db"
