#!/usr/bin/env bash
# C-MOVE benchmark of the store service, run by hand (never by the tests).
#
#   bench/retrieve/move.sh [BUILD_DIR]      BUILD_DIR defaults to build/ (scripts/build.sh)
#
# Makes one series of 250 synthetic 512x512 16-bit CT instances, then in one
# run: sends them with storescu to DCMTK's storescp (the network and disk
# upper bound), stores them in our server over C-STORE (our ingest rate), and
# moves the series from our server to storescp with movescu (one C-MOVE, one
# destination association). Prints instances per second for each and the
# ratio of our C-MOVE to our C-STORE ingest (goal: at least 0.70).
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT / QV_MY_PORT as for the tests):  scripts/dbctl.sh start
# Environment: QV_BENCH_COUNT [250] instances in the series,
#              QV_BENCH_DB [pg] pg or mysql,
#              QV_BENCH_SYNTAX [empty] the destination's preferred transfer
#                syntax (empty: sent as stored; e.g. 1.2.840.10008.1.2.4.90),
#              QV_BENCH_DIR [/var/tmp] where the files go (a disk, not tmpfs).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)

if [ "${QV_MOVE_STAGE:-}" != run ]; then
  export QV_MOVE_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build"
fi

export QV_SERVER="$build/app/quarvine-dicom-server"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
count=${QV_BENCH_COUNT:-250}

scp_pid=""
stop_storescp() {
  if [ -n "$scp_pid" ]; then
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
  fi
}
trap 'stop_storescp; cleanup_server' EXIT

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {printf "%.0f", n / (b - a)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
wait_port() { local t=100; until ss -Hltn "( sport = :$1 )" | grep . >/dev/null; do t=$((t - 1)); [ $t -gt 0 ] || { echo "nothing listens on $1" >&2; exit 1; }; sleep 0.1; done; }
received() { find "$1" -type f | wc -l; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"
echo "database: $DB_DRIVER_NAME; destination's preferred syntax: ${QV_BENCH_SYNTAX:-as stored}"

work="$QV_TEST_TMP/work"
mkdir -p "$work/series"
"$make_instances" "$work/series" "$count" 512 512 1 1
mapfile -t files < <(awk -v d="$work/series" '{print d "/" $1}' "$work/series/instances.txt")
series_uid=$(awk 'NR == 1 {print $3}' "$work/series/instances.txt")
echo "made $count instances of $(stat -c %s "${files[0]}") bytes in one series"

scp_port=$(free_port 41600); used_ports+="$scp_port "
our_port=$(free_port 41610); used_ports+="$our_port "

declare -A rates
# storescp <- storescu: the upper bound of one association on this machine.
mkdir -p "$work/scp-store"
storescp -aet STORESCP -od "$work/scp-store" "$scp_port" >"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
sync
start=$(now)
storescu -aet BENCH -aec STORESCP 127.0.0.1 "$scp_port" "${files[@]}" >"$QV_TEST_TMP/scp-store.log" 2>&1
end=$(now)
[ "$(received "$work/scp-store")" -eq "$count" ] || { echo "storescp got $(received "$work/scp-store") of $count" >&2; exit 1; }
rates[scp]=$(rate "$count" "$start" "$end")
stop_storescp

# Our server: storage and temporary folder on the same disk as storescp's.
mkdir -p "$work/storage" "$work/incoming" "$work/moved"
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$our_port"
setting dicom/free_disk_space_limit 1
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
     VALUES ('$work/storage', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE, PREFERRED_TRANSFER_SYNTAX)
     VALUES ('BENCH', 'move benchmark', '127.0.0.1', 104, 0, 7, 1, ''),
            ('STORESCP', 'move benchmark destination', '127.0.0.1', $scp_port, 0, 7, 1, '${QV_BENCH_SYNTAX:-}')" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $our_port$" 1 60

sync
start=$(now)
storescu -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$our_port" "${files[@]}" >"$QV_TEST_TMP/ours-store.log" 2>&1
end=$(now)
rows=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')
[ "$rows" -eq "$count" ] || { echo "only $rows of $count instances indexed" >&2; exit 1; }
rates[store]=$(rate "$count" "$start" "$end")

storescp +xa -aet STORESCP -od "$work/moved" "$scp_port" >>"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
sync
start=$(now)
movescu -S -aet BENCH -aec PACS_Quarvine -aem STORESCP 127.0.0.1 "$our_port" \
  -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$series_uid" >"$QV_TEST_TMP/move.log" 2>&1 || true
end=$(now)
[ "$(received "$work/moved")" -eq "$count" ] || { echo "storescp got $(received "$work/moved") of $count moved" >&2; cat "$QV_TEST_TMP/move.log" >&2; exit 1; }
rates[move]=$(rate "$count" "$start" "$end")
stop_storescp
stop_server TERM

echo "load after: $(uptime | sed 's/.*load average: //')"
printf '%-44s %10s\n' "$count CT 512x512 16-bit, one series" "inst/s"
printf '%-44s %10s\n' "storescu -> storescp (upper bound)" "${rates[scp]}"
printf '%-44s %10s\n' "storescu -> ours, C-STORE ingest" "${rates[store]}"
printf '%-44s %10s\n' "ours -> storescp, one C-MOVE" "${rates[move]}"
echo "C-MOVE / C-STORE ingest: $(ratio "${rates[move]}" "${rates[store]}") (goal: 0.70); C-MOVE / storescp: $(ratio "${rates[move]}" "${rates[scp]}")"
