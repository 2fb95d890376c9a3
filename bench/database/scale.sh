#!/usr/bin/env bash
# Lists and searches at hospital scale, run by hand (never by the tests):
#
#   bench/database/scale.sh pg|mysql [BUILD_DIR]     BUILD_DIR defaults to build/
#
# Runs the real server on archives filled by bench/database/fill.sh (the
# names in QV_BENCH_DATABASES ["qv_bench_100k qv_bench_2m"], on the private
# servers of scripts/dbctl.sh: QV_DB_DIR, QV_PG_PORT, QV_MY_PORT), one after
# the other in one sitting, and measures on each:
# QV_BENCH_ONLY, a pattern (grep -E) of the searches' labels, runs those
# searches alone, without the fifth client, the C-FIND and the ingests: to
# compare two builds (QV_BENCH_SERVER) on a few of them, alternating.
#   - QIDO-RS study searches with wrk, QV_BENCH_CONNECTIONS [16] for QV_BENCH_SECONDS
#     [10]: the first page of 50, PatientName=Doe* and a one-month StudyDate
#     range (pages of 50); archive-wide instance and series searches: the
#     first page of 50 instances, instances 1,500,000 in, the MR series,
#     series 70,000 in; the studies with an MR series, 10,000 in;
#   - the administration API's study list, as many connections: the first page
#     (no Range: the default page of 100) and items 10000-10099; sorted by
#     patient name, items 20000-20099; sorted by modalities descending, the
#     first page; filtered to MR, items 10000-10099; filtered to MR or CT and
#     sorted by the modalities shown, items 10000-10099;
#   - a fifth client's Patient ID searches (one connection) while four
#     others (127.0.0.20-23) each keep eight archive-wide searches running
#     (four instances 1,500,000 in, four series 70,000 in);
#   - a study-level C-FIND by patient name wildcard, QV_BENCH_RUNS [100]
#     searches on one association (median and slowest): one surname
#     (SURNAME123^*: 80 studies at 2,000,000 instances) and eleven
#     (SURNAME12*: 800; each answer is a DIMSE message of its own);
#   - the ingest of 1,000 new instances over 4 associations of 250 into the
#     archive, and of another 1,000 into an empty database on the same
#     database server right after, each QV_BENCH_INGESTS [3] times (one
#     ingest is about a second of work: single ones varied 15%), compared
#     by their medians; the ingested rows and files are removed again, so
#     the archive stays as filled.
# Goals: QIDO and the admin list p99 < 50 ms, the fifth client's searches
# p99 < 100 ms, C-FIND by name < 100 ms, the
# ingest rate into the full archive at least 0.9 of that into the empty one.
# The settings and peers the runs need are written into each database at the
# start (its SETTINGS and AE_TITLES rows are replaced: these databases serve
# the benchmarks alone).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
kind=${1:?usage: scale.sh pg|mysql [BUILD_DIR]}
build=$(cd "${2:-$repo/build}" && pwd)
eval "$("$repo/scripts/dbctl.sh" env)"
echo "database: $(bash "$repo/scripts/dbctl.sh" settings "$kind" 2>/dev/null)"
export QV_SERVER="${QV_BENCH_SERVER:-$build/app/quarvine-dicom-server}"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh" >&2; exit 1; }
export DB_ADDRESS=127.0.0.1 DB_USER=quarvine_bench LL_SGWBRTTW=quarvine_bench DB_MAX_CONNECTION=40
case "$kind" in
pg)    export DB_PORT=$QV_PG_PORT DB_DRIVER_NAME=QPSQL QV_ADMIN_SOCKET=$QV_PG_SOCKET QV_ADMIN_USER=postgres ;;
mysql) export DB_PORT=$QV_MY_PORT DB_DRIVER_NAME=QMYSQL QV_ADMIN_SOCKET=$QV_MY_SOCKET QV_ADMIN_USER=root ;;
*) echo "scale: unknown kind '$kind'" >&2; exit 2 ;;
esac
export DB_NAME=unset TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
source "$repo/tests/admin/admin.sh"
source "$repo/bench/dicomweb/measure.sh"
source "$repo/bench/query/time_find.sh"
export TCP_NODELAY=1
seconds=${QV_BENCH_SECONDS:-10}
runs=${QV_BENCH_RUNS:-100}
connections=${QV_BENCH_CONNECTIONS:-16}
empty="qv_bench_empty_$$"
drop_empty() {
  case "$kind" in
  pg) psql -q -X -h "$QV_PG_SOCKET" -p "$QV_PG_PORT" -U postgres -d postgres -c "DROP DATABASE IF EXISTS $empty WITH (FORCE)" ;;
  mysql) mariadb --no-defaults -S "$QV_MY_SOCKET" -u root -e "DROP DATABASE IF EXISTS \`$empty\`" ;;
  esac >/dev/null 2>&1 || true
}
trap 'drop_empty; cleanup_server' EXIT
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

# Sets of 1,000 instances (2 studies of 2 series) for each ingest.
read -r -a databases <<<"${QV_BENCH_DATABASES:-qv_bench_100k qv_bench_2m}"
ingests=${QV_BENCH_INGESTS:-3}
sets="$QV_TEST_TMP/sets"
for db in "${databases[@]}"; do
  for set in full empty; do
    for i in $(seq "$ingests"); do
      mkdir -p "$sets/$db-$set-$i"
      "$make_instances" "$sets/$db-$set-$i" 1000 512 512 2 2 >/dev/null
    done
  done
done

# median NUMBER...: the middle value (the upper of the two middle ones).
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int(NR / 2) + 1]}'; }

# configure: the settings and peers of the runs, in place of what the
# database held.
configure() {
  sql "DELETE FROM SETTINGS" >/dev/null
  sql "DELETE FROM AE_TITLES" >/dev/null
  mkdir -p "$QV_TEST_TMP/dicom-temporary"
  setting dicom/temporary_folder "$QV_TEST_TMP/dicom-temporary"
  setting dicom/store_service/unsecure/enabled true
  setting dicom/store_service/unsecure/port "$dicom"
  setting dicom/free_disk_space_limit 1
  setting wado/study_web_service/enabled true
  setting wado/study_web_service/port "$web"
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('BENCH_FIND', 'benchmark', '127.0.0.1', 104, 0, 7, 1), ('BENCH', 'benchmark', '127.0.0.1', 104, 0, 7, 1),
              ('BENCHWEB', 'benchmark', '127.0.0.1', 0, 0, 1, 2)" >/dev/null
  local n
  for n in "${greedy[@]}"; do
    sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
         VALUES ('BENCHWEB${n##*.}', 'benchmark', '$n', 0, 0, 1, 2)" >/dev/null
  done
}
greedy=(127.0.0.20 127.0.0.21 127.0.0.22 127.0.0.23)

# uids COLUMN SET: the set's UIDs of one column of its list (2 the instances,
# 4 the studies), quoted for SQL and separated by commas.
uids() { awk -v c="$1" '{print $c}' "$2/instances.txt" | sort -u | sed "s/.*/'&'/" | paste -sd, -; }

# ingest SET: sends the set over 4 associations of 250 and prints the rate,
# after checking that every instance was stored.
ingest() {
  local set=$1 k pids=() t0 t1 stored
  t0=$(date +%s.%N)
  for k in 0 1 2 3; do
    mapfile -t files < <(awk -v k=$k -v d="$set" 'NR % 4 == k {print d "/" $1}' "$set/instances.txt")
    storescu -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$dicom" "${files[@]}" >"$QV_TEST_TMP/storescu.$k" 2>&1 &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || fail "storescu failed: $(cat "$QV_TEST_TMP"/storescu.*)"; done
  t1=$(date +%s.%N)
  stored=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID IN ($(uids 2 "$set"))")
  [ "$stored" -eq 1000 ] || fail "$stored of 1000 instances stored"
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f", 1000 / (b - a)}'
}

# forget SET: the set's studies out of the database again.
forget() {
  sql "DELETE FROM DICOM_STUDIES WHERE STUDY_UID IN ($(uids 4 "$1"))" >/dev/null
}

web=$(free_port 21960); used_ports+="$web "
dicom=$(free_port 21970); used_ports+="$dicom "
declare -A full_rate
for db in "${databases[@]}"; do
  export DB_NAME=$db
  # The archive as filled, brought to this tree's schema.
  "$repo/db/provision.sh" "$kind" >/dev/null || fail "provisioning $db failed"
  echo "== $db: $(sql "SELECT COUNT(*) FROM DICOM_STUDIES") studies, $(sql "SELECT COUNT(*) FROM DICOM_OBJECTS") instances"
  configure
  export QUARVINE_LOG_DIR="$QV_TEST_TMP/log-$db"
  start_admin 21940
  wait_for_log "Successfully started service [0-9]*WadoRsService on port $web$" 1 120
  wait_for_log "Successfully started service .* on port $dicom$" 1 120
  login
  cookie="Cookie: $(awk '{sub(/^#HttpOnly_/, "")} !/^#/ && NF >= 7 {printf "%s%s=%s", n++ ? "; " : "", $6, $7}' "$JAR")"

  searches=(
    "QIDO first page of 50|$web|/studies?limit=50"
    "QIDO PatientName=Doe*|$web|/studies?PatientName=Doe*&limit=50"
    "QIDO StudyDate 20210301-20210331|$web|/studies?StudyDate=20210301-20210331&limit=50"
    "QIDO instances, first page of 50|$web|/instances?limit=50"
    "QIDO instances offset=1500000|$web|/instances?limit=50&offset=1500000"
    "QIDO series Modality=MR|$web|/series?Modality=MR&limit=50"
    "QIDO series offset=70000|$web|/series?limit=50&offset=70000"
    "QIDO studies MR, offset=10000|$web|/studies?ModalitiesInStudy=MR&limit=50&offset=10000"
    "admin first page (100)|$HTTP_PORT|/v2/studies"
    "admin items=10000-10099|$HTTP_PORT|/v2/studies|Range: items=10000-10099"
    "admin by name, items=20000-20099|$HTTP_PORT|/v2/studies?sort-by-asc=patientName|Range: items=20000-20099"
    "admin by modalities desc, first page|$HTTP_PORT|/v2/studies?sort-by-desc=modality"
    "admin modality=MR, items=10000-10099|$HTTP_PORT|/v2/studies?modality=MR|Range: items=10000-10099"
    "admin MR or CT by modalities 10000|$HTTP_PORT|/v2/studies?modality=MR%7CCT&sort-by-asc=modality|Range: items=10000-10099"
  )
  for search in "${searches[@]}"; do
    IFS='|' read -r label port_of path range <<<"$search"
    [ -z "${QV_BENCH_ONLY:-}" ] || grep -qE "$QV_BENCH_ONLY" <<<"$label" || continue
    extra=(-H "$cookie"); [ -n "$range" ] && extra+=(-H "$range")
    code=$(curl -s -o "$QV_TEST_TMP/answer" -w '%{http_code}' -H 'Accept: application/dicom+json' "${extra[@]}" "http://127.0.0.1:$port_of$path")
    [[ "$code" = 20[06] ]] || fail "$path answered $code"
    wrk -t 1 -c "$connections" -d 2s -H 'Accept: application/dicom+json' "${extra[@]}" "http://127.0.0.1:$port_of$path" >/dev/null
    measure "$connections" "http://127.0.0.1:$port_of$path" application/dicom+json "${extra[@]}"
    printf '%-36s %3s items  %8s req/s  p50 %8s  p99 %8s  CPU %5s ms/request%s\n' "$label" \
      "$(jq length "$QV_TEST_TMP/answer")" "$rps" "$median" "$p99" "$cpu" "${errors:+  (errors: $errors)}"
  done

  if [ -n "${QV_BENCH_ONLY:-}" ]; then
    echo "load after: $(uptime | sed 's/.*load average: //')"
    stop_server TERM 60
    continue
  fi

  # Four greedy clients, eight searches each in flight (four of each kind,
  # the offsets walking through a hundred values), and the fifth. Each kind
  # is one curl process for a hundred searches: a curl started for every
  # search (a few hundred a second) took more of the machine's CPU than the
  # searches, and the fifth client's tail measured the load generator.
  rm -f "$QV_TEST_TMP/stop-greedy"
  greedy_pids=()
  for address in "${greedy[@]}"; do
    for path in "/instances?limit=50&offset=15000[00-99]" "/series?limit=50&offset=700[00-99]"; do
      (
        while [ ! -e "$QV_TEST_TMP/stop-greedy" ]; do
          curl -s --no-progress-meter --interface "$address" --parallel --parallel-immediate --parallel-max 4 --max-time 60 \
            -H 'Accept: application/dicom+json' "http://127.0.0.1:$web$path" >/dev/null || true
        done
      ) &
      greedy_pids+=($!)
    done
  done
  sleep 3
  measure 1 "http://127.0.0.1:$web/studies?PatientID=PID0001234" application/dicom+json
  touch "$QV_TEST_TMP/stop-greedy"
  pkill -P "$(printf '%s,' "${greedy_pids[@]}" | sed 's/,$//')" curl 2>/dev/null || true
  wait "${greedy_pids[@]}" 2>/dev/null || true
  printf '%-36s %3s items  %8s req/s  p50 %8s  p99 %8s  CPU %5s ms/request%s\n' \
    "PatientID, 4 x 8 archive-wide beside" "-" "$rps" "$median" "$p99" "$cpu" "${errors:+  (errors: $errors)}"

  port=$dicom
  time_find "C-FIND PatientName=SURNAME123^*" -k "PatientName=SURNAME123^*"
  time_find "C-FIND PatientName=SURNAME12*" -k "PatientName=SURNAME12*"

  marker="$QV_TEST_TMP/marker"; touch "$marker"
  rates=()
  for i in $(seq "$ingests"); do rates+=("$(ingest "$sets/$db-full-$i")"); done
  for i in $(seq "$ingests"); do forget "$sets/$db-full-$i"; done
  full_rate[$db]=$(median "${rates[@]}")
  full_runs="${rates[*]}"
  storage=$(sql "SELECT STORAGE_PATH FROM DICOM_STORAGE_DEVICES ORDER BY ID LIMIT 1")
  echo "load after: $(uptime | sed 's/.*load average: //')"
  stop_server TERM 60
  find "$storage" -type f -newer "$marker" -delete

  # The same ingest into an empty database on the same server, right after.
  export DB_NAME=$empty
  "$repo/db/provision.sh" "$kind" >/dev/null 2>&1
  configure
  add_storage "$QV_TEST_TMP/empty-storage"
  export QUARVINE_LOG_DIR="$QV_TEST_TMP/log-$empty"
  start_admin 21940
  wait_for_log "Successfully started service .* on port $dicom$" 1 120
  rates=()
  for i in $(seq "$ingests"); do rates+=("$(ingest "$sets/$db-empty-$i")"); done
  rate_empty=$(median "${rates[@]}")
  stop_server TERM 60
  drop_empty
  rm -rf "$QV_TEST_TMP/empty-storage"
  printf '%-36s median %s/s into %s (%s), %s/s into an empty database (%s): ratio %s\n' \
    "ingest 1,000 over 4 associations" "${full_rate[$db]}" "$db" "$full_runs" "$rate_empty" "${rates[*]}" \
    "$(awk -v a="${full_rate[$db]}" -v b="$rate_empty" 'BEGIN {printf "%.2f", a / b}')"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
