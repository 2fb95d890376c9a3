#!/usr/bin/env bash
# QIDO-RS study searches served by the real server at 100,000 instances, run
# by hand (never by the tests):
#
#   bench/dicomweb/qido.sh pg|mysql [BUILD_DIR]     BUILD_DIR defaults to build/
#
# Fills a fresh database of the private servers (scripts/dbctl.sh start) with
# bench_archive_dao (QV_BENCH_STUDIES studies of 4 series x 25 instances,
# default 1000: 100,000 instances; every 20th patient is named DOE^...),
# starts the server's DICOMweb service on it and drives three study searches
# with wrk, 16 connections for QV_BENCH_SECONDS (default 10) each:
#   - the first page of 50 studies, no filter,
#   - PatientName=Doe* (first page of 50),
#   - a three-month StudyDate range (first page of 50).
# Prints requests/s, the median and 99th percentile latency, the server's CPU
# time per request and its resident memory before and after each run (it
# must not grow with the number of requests). Goal: p99 < 20 ms for each.
# Then bench_qido times the same searches through the route handler in one
# process (no HTTP, no concurrency), for comparison.
# QV_BENCH_SERVER names the server binaries to run, one after the other on
# the same archive (default BUILD_DIR's own), to compare builds side by side
# in one sitting.
# What sets the figures: 16 waiting connections make the mean latency 16
# over the rate, and p99 runs at 2-6 times the mean; MariaDB spends 2.3-2.5
# ms of CPU a search against PostgreSQL's 1.1 ms (half of it counting the
# page's instances), which oversubscribes the 8 cores shared with wrk.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
[ "${QV_QIDO_STAGE:-}" = run ] || echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
kind=${1:?usage: qido.sh pg|mysql [BUILD_DIR]}
build=$(cd "${2:-$repo/build}" && pwd)

if [ "${QV_QIDO_STAGE:-}" != run ]; then
  export QV_QIDO_STAGE=run
  exec "$repo/tests/support/with-db.sh" "$kind" bash "$0" "$kind" "$build"
fi

read -r -a servers <<<"${QV_BENCH_SERVER:-$build/app/quarvine-dicom-server}"
export QV_SERVER=${servers[0]}
fill="$build/bench/database/bench_archive_dao"
for server in "${servers[@]}"; do [ -x "$server" ] || { echo "no server binary $server" >&2; exit 1; }; done
[ -x "$fill" ] && [ -x "$build/bench/dicomweb/bench_qido" ] \
  || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
seconds=${QV_BENCH_SECONDS:-10}
export QV_BENCH_STUDIES=${QV_BENCH_STUDIES:-1000}
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

"$fill" --benchmark_filter=BM_FillArchive >/dev/null 2>"$QV_TEST_TMP/fill.log" \
  || { cat "$QV_TEST_TMP/fill.log" >&2; exit 1; }
case "$kind" in
pg)
  sql "UPDATE DICOM_STUDIES SET PATIENT_NAME = 'DOE^JANE' || (ID % 97) WHERE ID % 20 = 0" >/dev/null
  # Vacuumed as autovacuum would do within the first minutes of the runs: an
  # archive just filled has no visibility map, so every instance counted
  # would also read its table row until then, and the figures would depend
  # on when autovacuum came by.
  sql "VACUUM ANALYZE DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS" >/dev/null
  ;;
mysql)
  sql "UPDATE DICOM_STUDIES SET PATIENT_NAME = CONCAT('DOE^JANE', ID % 97) WHERE ID % 20 = 0" >/dev/null
  sql "ANALYZE TABLE DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS" >/dev/null
  ;;
esac
echo "archive: $(sql "SELECT COUNT(*) FROM DICOM_STUDIES") studies, $(sql "SELECT COUNT(*) FROM DICOM_OBJECTS") instances"

web=$(free_port 41560); used_ports+="$web "
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCHWEB', 'qido benchmark', '127.0.0.1', 0, 0, 1, 2)" >/dev/null
source "$repo/bench/dicomweb/measure.sh"

searches=(
  "first page of 50, no filter|/studies?limit=50"
  "PatientName=Doe*|/studies?PatientName=Doe*&limit=50"
  "StudyDate 20210101-20210331|/studies?StudyDate=20210101-20210331&limit=50"
)

run=0
for QV_SERVER in "${servers[@]}"; do
  run=$((run + 1))
  echo "server: $QV_SERVER"
  export QUARVINE_LOG_DIR="$QV_TEST_TMP/log-$run"
  start_server
  wait_for_log "Successfully started service [0-9]*WadoRsService on port $web$" 1 60

  # Each search answers 200 with what it matches before it is timed.
  for search in "${searches[@]}"; do
    path=${search#*|}
    code=$(curl -s -o "$QV_TEST_TMP/answer" -w '%{http_code}' -H 'Accept: application/dicom+json' "http://127.0.0.1:$web$path")
    [ "$code" = 200 ] || fail "$path answered $code"
    printf '%-34s %s studies in the answer\n' "${search%%|*}" "$(grep -o '"0020000D"' "$QV_TEST_TMP/answer" | wc -l)"
  done
  for search in "${searches[@]}"; do
    wrk -t 4 -c 16 -d 2s -H 'Accept: application/dicom+json' "http://127.0.0.1:$web${search#*|}" >/dev/null
  done

  echo "server RSS after warm-up: $(rss) MiB"
  for search in "${searches[@]}"; do
    measure 16 "http://127.0.0.1:$web${search#*|}" application/dicom+json
    printf '%-34s %9s req/s  p50 %8s  p99 %8s  CPU %5s ms/request  RSS %s MiB%s\n' "${search%%|*}" "$rps" "$median" \
      "$p99" "$cpu" "$(rss)" "${errors:+  (errors: $errors)}"
  done
  echo "load after: $(uptime | sed 's/.*load average: //')"
  stop_server TERM
done

echo "in one process, through the route handler (median of ten repetitions):"
"$build/bench/dicomweb/bench_qido" 2>/dev/null | awk '/_median/ {printf "  %-50s %s %s\n", $1, $2, $3}'
