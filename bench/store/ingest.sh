#!/usr/bin/env bash
# Ingest benchmark of the store service, run by hand (never by the tests).
#
#   bench/store/ingest.sh [BUILD_DIR]      BUILD_DIR defaults to build/ (scripts/build.sh)
#
# Makes 2 x 1,000 synthetic 512x512 16-bit CT instances (4 studies of 2
# series each; one set per run, so every run stores new instances), then in
# one run sends them with storescu to DCMTK's storescp writing to the same
# disk (no index: the practical upper bound) and to our server on a freshly
# provisioned PostgreSQL (QV_BENCH_DB=mysql: MariaDB) database: first over 1 association, then over 4
# concurrent associations of 250 (storescp with --fork, so it too takes them
# in parallel). Prints instances per second for each, the ratio ours/storescp,
# the server's peak RSS, the machine's cores and its load.
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT as for the tests):  scripts/dbctl.sh start pg
# Environment: QV_BENCH_COUNT [1000] instances per set,
#              QV_BENCH_STUDIES [4], QV_BENCH_SERIES [2] studies per set and
#                series per study (1 and 1: one long series),
#              QV_BENCH_DB [pg] the database, pg or mysql (MariaDB),
#              QV_BENCH_DIR [/var/tmp] where the files go (a disk, not tmpfs),
#              QV_BENCH_DEVICES [1] enabled storage devices of our server,
#                folders side by side on that disk (the first takes the files
#                while it has room, as the server chooses),
#              QV_BENCH_SERVER [BUILD_DIR/app/quarvine-dicom-server] the server
#                binary (another build, to compare two in one sitting),
#              QV_BENCH_PERF [unset] a file for a perf profile of the server
#                during both of its runs (perf record -g),
#              QV_BENCH_STRACE [unset] a file for the server's system call
#                counts during both runs (strace -f -c; it slows the server
#                down, so the rates of such a run do not compare).
# Besides the rates it prints the server's CPU time per instance (user and
# system, both runs), which the load of the machine changes far less, and on
# PostgreSQL the WAL flushes during both runs (from pg_stat_wal, for the
# whole cluster: with the time they took where track_wal_io_timing is on).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)

if [ "${QV_INGEST_STAGE:-}" != run ]; then
  export QV_INGEST_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build"
fi

export QV_SERVER="${QV_BENCH_SERVER:-$build/app/quarvine-dicom-server}"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
count=${QV_BENCH_COUNT:-1000}
associations=4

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

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

work="$QV_TEST_TMP/work"
for set in one four; do
  mkdir -p "$work/$set"
  "$make_instances" "$work/$set" "$count" 512 512 "${QV_BENCH_STUDIES:-4}" "${QV_BENCH_SERIES:-2}"
done
echo "made 2 x $count instances of $(stat -c %s "$work/one/00000.dcm") bytes"

# send TARGET_AET PORT SET LOG: sends the set over 1 or 4 associations
# and prints the instances answered with success.
send() {
  local aec=$1 port=$2 set=$3 log=$4 parts=1 k
  [ "$set" = four ] && parts=$associations
  local pids=()
  for k in $(seq 0 $((parts - 1))); do
    mapfile -t files < <(awk -v k=$k -v n=$parts -v d="$work/$set" 'NR % n == k {print d "/" $1}' "$work/$set/instances.txt")
    storescu -v -aet BENCH -aec "$aec" 127.0.0.1 "$port" "${files[@]}" >"$log.$k" 2>&1 &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || true; done
  cat "$log".* | grep -c "Received Store Response (Success)" || true
}

declare -A rates
# run_case NAME AET PORT SET: times one sending and records its rate.
run_case() {
  local start end ok
  # Each run starts without the dirty pages of the one before it, so no run
  # pays for writing back another's files.
  sync
  start=$(now)
  ok=$(send "$2" "$3" "$4" "$QV_TEST_TMP/$1")
  end=$(now)
  [ "$ok" -eq "$count" ] || { echo "$1: only $ok of $count answered with success" >&2; grep -h "Store Response" "$QV_TEST_TMP/$1".* | sort | uniq -c >&2; exit 1; }
  rates[$1]=$(rate "$count" "$start" "$end")
}

# storescp, the upper bound: files only, no index.
scp_port=$(free_port 41500); used_ports+="$scp_port "
our_port=$(free_port 41510); used_ports+="$our_port "
wait_port() { local t=100; until ss -Hltn "( sport = :$1 )" | grep -q .; do t=$((t - 1)); [ $t -gt 0 ] || { echo "nothing listens on $1" >&2; exit 1; }; sleep 0.1; done; }
mkdir -p "$work/scp-one" "$work/scp-four"
storescp -aet STORESCP -od "$work/scp-one" "$scp_port" >"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
run_case scp-one STORESCP "$scp_port" one
stop_storescp
storescp --fork -aet STORESCP -od "$work/scp-four" "$scp_port" >>"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
run_case scp-four STORESCP "$scp_port" four
stop_storescp

# Our server: storage and temporary folder on the same disk as storescp's.
mkdir -p "$work/incoming"
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$our_port"
devices=${QV_BENCH_DEVICES:-1}
for d in $(seq 1 "$devices"); do
  mkdir -p "$work/storage-$d"
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
       VALUES ('$work/storage-$d', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
done
echo "storage devices enabled: $devices"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCH', 'ingest benchmark', '127.0.0.1', 104, 0, 4, 1)" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $our_port$" 1 60
perf_pid=""
if [ -n "${QV_BENCH_PERF:-}" ]; then
  perf record -q -g -o "$QV_BENCH_PERF" -p "$SERVER_PID" >/dev/null 2>&1 & perf_pid=$!
  sleep 1
fi
strace_pid=""
if [ -n "${QV_BENCH_STRACE:-}" ]; then
  strace -f -c -o "$QV_BENCH_STRACE" -p "$SERVER_PID" 2>/dev/null & strace_pid=$!
  sleep 1
fi
# utime + stime of the server, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
# wal_sync and wal_sync_time (ms) of the PostgreSQL cluster.
wal_flushes() { if [ "$DB_DRIVER_NAME" = QPSQL ]; then sql "SELECT wal_sync || ' ' || wal_sync_time FROM pg_stat_wal"; fi; }
flushes_before=$(wal_flushes)
ticks_before=$(cpu_ticks)
run_case ours-one PACS_Quarvine "$our_port" one
run_case ours-four PACS_Quarvine "$our_port" four
ticks_after=$(cpu_ticks)
if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
if [ -n "$strace_pid" ]; then kill -INT "$strace_pid"; wait "$strace_pid" || true; fi
cpu_ms=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v n=$((2 * count)) \
  'BEGIN {printf "%.2f", t * 1000 / hz / n}')
peak_rss=$(awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$SERVER_PID/status")
rows=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")
stop_server TERM
# Read once the server's sessions have ended: a session reports its WAL
# statistics when it ends, or at most once a second while it runs.
sleep 1
flushes_after=$(wal_flushes)
[ "$rows" -eq $((2 * count)) ] || { echo "only $rows of $((2 * count)) instances indexed" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "load after: $(uptime | sed 's/.*load average: //')"
printf '%-28s %12s %12s %8s %6s\n' "$count CT 512x512 16-bit" "storescp/s" "ours/s" "ratio" "goal"
printf '%-28s %12s %12s %8s %6s\n' "1 association" "${rates[scp-one]}" "${rates[ours-one]}" \
  "$(ratio "${rates[ours-one]}" "${rates[scp-one]}")" "0.50"
printf '%-28s %12s %12s %8s %6s\n' "4 associations of $((count / 4))" "${rates[scp-four]}" "${rates[ours-four]}" \
  "$(ratio "${rates[ours-four]}" "${rates[scp-four]}")" "0.70"
echo "server peak RSS: $peak_rss MiB (goal: under 300 MiB); instances indexed: $rows"
echo "server CPU time: $cpu_ms ms per instance"
if [ -n "$flushes_after" ]; then
  read -r syncs_before sync_ms_before <<<"$flushes_before"
  read -r syncs_after sync_ms_after <<<"$flushes_after"
  awk -v n=$((syncs_after - syncs_before)) -v t="$(awk -v a="$sync_ms_after" -v b="$sync_ms_before" 'BEGIN {print a - b}')" \
    -v i=$((2 * count)) 'BEGIN {printf "WAL flushes: %d for %d instances (%.2f per instance), %s\n", n, i, n / i,
      (t > 0 ? sprintf("%.3f ms each", t / n) : "time not tracked")}'
fi
