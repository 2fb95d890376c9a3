#!/usr/bin/env bash
# Fills an archive for the scale benchmarks, run by hand (never by the tests):
#
#   bench/database/fill.sh pg|mysql DB_NAME STUDIES [BUILD_DIR]
#
# Provisions DB_NAME on the private database servers of scripts/dbctl.sh
# (QV_DB_DIR, QV_PG_PORT, QV_MY_PORT; use servers of their own, not the
# tests' ones) and writes STUDIES studies of 2 series x 25 instances through
# the server's data-access classes (bench_fill_archive: a study a
# transaction, QV_BENCH_THREADS [8] at once), rows as the store pipeline
# writes them: 2,000 studies = 100,000 instances, 40,000 = 2,000,000.
# Names SURNAME<i mod 500>^GIVEN..., every 20th study DOE^JANE...; study
# dates from 2020-01-01 on, a day further each study, wrapping after 1,800
# days (about 22 studies a day at 40,000); accession ACC<i>.
# Each instance's file lies where the server would store it, a hard link to
# one of 64 real 512x512 CT files (qv_make_instances; ext4 takes 65,000
# links a file), so the storage is real but small: QV_BENCH_FILES [QV_DB_DIR/files] holds DB_NAME/ (the storage
# device) and the templates. A run again with more STUDIES adds the missing
# ones (QV_BENCH_FIRST: the first study index to write, default the number
# of studies present).
# Prints the database settings, the fill rate, and the size of the tables
# and of the file tree.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
kind=${1:?usage: fill.sh pg|mysql DB_NAME STUDIES [BUILD_DIR]}
name=${2:?usage: fill.sh pg|mysql DB_NAME STUDIES [BUILD_DIR]}
studies=${3:?usage: fill.sh pg|mysql DB_NAME STUDIES [BUILD_DIR]}
build=$(cd "${4:-$repo/build}" && pwd)
fill="$build/bench/database/bench_fill_archive"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$fill" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

eval "$("$repo/scripts/dbctl.sh" env)"
echo "database: $(bash "$repo/scripts/dbctl.sh" settings "$kind" 2>/dev/null)"
export DB_ADDRESS=127.0.0.1 DB_USER=quarvine_bench LL_SGWBRTTW=quarvine_bench DB_NAME="$name" DB_MAX_CONNECTION=40
case "$kind" in
pg)    export DB_PORT=$QV_PG_PORT DB_DRIVER_NAME=QPSQL ;;
mysql) export DB_PORT=$QV_MY_PORT DB_DRIVER_NAME=QMYSQL ;;
*) echo "fill: unknown kind '$kind'" >&2; exit 2 ;;
esac
case "$kind" in
pg) QV_ADMIN_SOCKET=$QV_PG_SOCKET QV_ADMIN_USER=postgres "$repo/db/provision.sh" pg >/dev/null ;;
mysql) QV_ADMIN_SOCKET=$QV_MY_SOCKET QV_ADMIN_USER=root "$repo/db/provision.sh" mysql >/dev/null ;;
esac
sql() {
  case "$kind" in
  pg) PGPASSWORD="$LL_SGWBRTTW" psql -q -X -v ON_ERROR_STOP=1 -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" -tAc "$1" ;;
  mysql) MYSQL_PWD="$LL_SGWBRTTW" mariadb --no-defaults -N -h "$DB_ADDRESS" -P "$DB_PORT" -u "$DB_USER" "$DB_NAME" -e "$1" ;;
  esac
}

files=${QV_BENCH_FILES:-$QV_DB_DIR/files}
# Both archives are often filled at once: one fill makes the templates while
# the other waits, instead of each removing the other's half-made ones.
mkdir -p "$files"
(
  flock 9
  if [ "$(wc -l 2>/dev/null <"$files/templates/instances.txt")" != 64 ]; then
    rm -rf "$files/templates" && mkdir -p "$files/templates"
    "$make_instances" "$files/templates" 64 512 512 1 1 >/dev/null
  fi
) 9>"$files/.templates.lock"
mkdir -p "$files/$name"
mapfile -t templates < <(awk -v d="$files/templates" '{print d "/" $1}' "$files/templates/instances.txt")

present=$(sql "SELECT COUNT(*) FROM DICOM_STUDIES")
first=${QV_BENCH_FIRST:-$present}
[ "$first" -lt "$studies" ] || { echo "$name holds $present studies already"; exit 0; }
echo "load before: $(uptime | sed 's/.*load average: //')"
QV_BENCH_FIRST=$first QV_BENCH_STUDIES=$((studies - first)) "$fill" "$files/$name" "${templates[@]}"
# An archive that has grown over months has been vacuumed many times over;
# one just filled has no visibility map, and every index-only scan would
# read the table rows until autovacuum came by.
case "$kind" in
pg) sql "VACUUM ANALYZE DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS" ;;
mysql) sql "ANALYZE TABLE DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS" >/dev/null ;;
esac
echo "load after: $(uptime | sed 's/.*load average: //')"
echo "archive: $(sql "SELECT COUNT(*) FROM DICOM_STUDIES") studies, $(sql "SELECT COUNT(*) FROM DICOM_OBJECTS") instances"
case "$kind" in
pg) echo "database size: $(sql "SELECT pg_size_pretty(pg_database_size(current_database()))")" ;;
mysql) echo "database size: $(sql "SELECT CONCAT(ROUND(SUM(DATA_LENGTH + INDEX_LENGTH) / 1048576), ' MB') FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")" ;;
esac
echo "files: $(find "$files/$name" -type f | wc -l) links, $(du -sh "$files" | cut -f1) on disk with the templates"
