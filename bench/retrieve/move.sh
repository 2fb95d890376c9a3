#!/usr/bin/env bash
# C-MOVE benchmark of the store service, run by hand (never by the tests).
#
#   bench/retrieve/move.sh [BUILD_DIR]      BUILD_DIR defaults to build/ (scripts/build.sh)
#
# Makes two studies of 1,000 synthetic 512x512 16-bit CT instances each (one
# series per study, 12 bits stored, the low 6 bits noise so that a codec
# works as on a real image); the second is converted to JPEG 2000 lossless
# with gdcmconv --j2k. Then in one run: sends the first with storescu to
# DCMTK's storescp (the reference: the network and disk bound of one
# association), stores both in our server over C-STORE, moves the first
# study to storescp (sent as stored) and the second to a storescp that takes
# only uncompressed syntaxes, so every instance is decoded on the way; one
# movescu C-MOVE and one destination association each. Prints instances per
# second of each and the ratios of the moves to the reference (goals: 0.9
# as stored, 0.5 decoded from JPEG 2000).
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT / QV_MY_PORT as for the tests):  scripts/dbctl.sh start
# Environment: QV_BENCH_COUNT [1000] instances in each study,
#              QV_BENCH_DB [pg] pg or mysql,
#              QV_BENCH_SYNTAX [empty] the first destination's preferred
#                transfer syntax (empty: sent as stored; e.g.
#                1.2.840.10008.1.2.4.90 converts every instance on the way),
#              QV_BENCH_DIR [/var/tmp] where the files go (a disk, not tmpfs);
#                the made files are kept in QV_BENCH_DIR/qv-move-bench-COUNT
#                and used again by the next run,
#              QV_BENCH_PREPARE_ONLY [empty] 1: make the files and stop (the
#                conversion takes minutes; make them before timing anything),
#              QV_BENCH_PERF [empty] a folder for one `perf record -g` of the
#                server per move (STORESCP.data, PLAINSCP.data).
# Beside each rate it prints where the time went, from the times storescp
# wrote its files: from the start to the first file, the rate from the first
# file to the last, and from the last file to the end.
# What sets the figures: as stored, the move is bound by the one
# destination association (0.8-1.0 ms server CPU an instance); decoded from
# JPEG 2000, 94-97 % of the server's CPU is in OpenJPEG (33-34 ms an
# instance), and Debian 12's other decoders (Grok, FFmpeg) are no faster.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
count=${QV_BENCH_COUNT:-1000}
data="${QV_BENCH_DIR:-/var/tmp}/qv-move-bench-$count"

if [ ! -f "$data/ready" ]; then
  make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
  [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
  command -v gdcmconv >/dev/null || { echo "gdcmconv is missing (Debian: libgdcm-tools)" >&2; exit 1; }
  rm -rf "$data"
  mkdir -p "$data/plain" "$data/j2k-source" "$data/j2k"
  "$make_instances" "$data/plain" "$count" 512 512 1 1 6
  "$make_instances" "$data/j2k-source" "$count" 512 512 1 1 6
  cp "$data/j2k-source/instances.txt" "$data/j2k/"
  awk '{print $1}' "$data/j2k-source/instances.txt" \
    | xargs -P "${QV_BENCH_JOBS:-3}" -I{} gdcmconv --j2k "$data/j2k-source/{}" "$data/j2k/{}"
  rm -rf "$data/j2k-source"
  touch "$data/ready"
fi
[ "${QV_BENCH_PREPARE_ONLY:-}" != 1 ] || exit 0

# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"

if [ "${QV_MOVE_STAGE:-}" != run ]; then
  export QV_MOVE_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build"
fi

export QV_SERVER="$build/app/quarvine-dicom-server"
[ -x "$QV_SERVER" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1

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
# timeline DIR START END: the phases of one run, from the files' times.
timeline() {
  find "$1" -type f -printf '%T@\n' | sort -n \
    | awk -v a="$2" -v b="$3" 'NR == 1 {first = $1} {last = $1; n++}
        END {printf "first file after %.0f ms, %.0f/s from the first to the last, end %.0f ms after the last",
                    (first - a) * 1000, (n - 1) / (last - first), (b - last) * 1000}'
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"
echo "database: $DB_DRIVER_NAME; first destination's preferred syntax: ${QV_BENCH_SYNTAX:-as stored}"

files_of() { awk -v d="$data/$1" '{print d "/" $1}' "$data/$1/instances.txt"; }
mapfile -t plain < <(files_of plain)
mapfile -t j2k < <(files_of j2k)
plain_study=$(awk 'NR == 1 {print $4}' "$data/plain/instances.txt")
j2k_study=$(awk 'NR == 1 {print $4}' "$data/j2k/instances.txt")
j2k_syntax=1.2.840.10008.1.2.4.90
[ "$(dcmdump -s -Un +P 0002,0010 "${j2k[0]}" | sed 's/.*\[\([0-9.]*\)\].*/\1/')" = "$j2k_syntax" ] \
  || { echo "${j2k[0]} is not JPEG 2000 lossless" >&2; exit 1; }
echo "$count instances per study: $(du -sm "$data/plain" | cut -f1) MiB as made, $(du -sm "$data/j2k" | cut -f1) MiB in JPEG 2000 lossless"

work="$QV_TEST_TMP/work"
scp_port=$(free_port 41600); used_ports+="$scp_port "
our_port=$(free_port 41610); used_ports+="$our_port "

declare -A rates
# Every side reads its files from the page cache: ours were just written.
cat "${plain[@]}" "${j2k[@]}" >/dev/null
# storescp <- storescu: the reference, one association on this machine.
mkdir -p "$work/scp-store"
storescp -aet STORESCP -od "$work/scp-store" "$scp_port" >"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
sync
start=$(now)
storescu -aet BENCH -aec STORESCP 127.0.0.1 "$scp_port" "${plain[@]}" >"$QV_TEST_TMP/scp-store.log" 2>&1
end=$(now)
[ "$(received "$work/scp-store")" -eq "$count" ] || { echo "storescp got $(received "$work/scp-store") of $count" >&2; exit 1; }
rates[scp]=$(rate "$count" "$start" "$end")
timeline "$work/scp-store" "$start" "$end" >"$QV_TEST_TMP/timeline-scp"
stop_storescp

# Our server: storage and temporary folder on the same disk as storescp's.
mkdir -p "$work/storage" "$work/incoming"
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$our_port"
setting dicom/free_disk_space_limit 1
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
     VALUES ('$work/storage', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE, PREFERRED_TRANSFER_SYNTAX)
     VALUES ('BENCH', 'move benchmark', '127.0.0.1', 104, 0, 7, 1, ''),
            ('STORESCP', 'move benchmark destination', '127.0.0.1', $scp_port, 0, 7, 1, '${QV_BENCH_SYNTAX:-}'),
            ('PLAINSCP', 'move benchmark destination, uncompressed only', '127.0.0.1', $scp_port, 0, 7, 1, '')" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $our_port$" 1 60

sync
start=$(now)
storescu -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$our_port" "${plain[@]}" >"$QV_TEST_TMP/ours-store.log" 2>&1 \
  || { echo "storing in our server failed" >&2; tail "$QV_TEST_TMP/ours-store.log" >&2; exit 1; }
end=$(now)
rows=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')
[ "$rows" -eq "$count" ] || { echo "only $rows of $count instances indexed" >&2; exit 1; }
rates[store]=$(rate "$count" "$start" "$end")
storescu -xv -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$our_port" "${j2k[@]}" >"$QV_TEST_TMP/ours-store-j2k.log" 2>&1 \
  || { echo "storing the JPEG 2000 files in our server failed" >&2; tail "$QV_TEST_TMP/ours-store-j2k.log" >&2; exit 1; }
rows=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '$j2k_syntax'" | tr -d ' ')
[ "$rows" -eq "$count" ] || { echo "only $rows of $count instances stored in JPEG 2000 lossless" >&2; exit 1; }

# The server's user and system CPU in clock ticks.
server_cpu() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
# server_cpu_used TICKS_BEFORE TICKS_AFTER START END: CPU ms per instance and
# the cores kept busy on average.
server_cpu_used() {
  awk -v c0="$1" -v c1="$2" -v a="$3" -v b="$4" -v n="$count" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.1f ms, %.1f cores", (c1 - c0) * 1000 / hz / n, (c1 - c0) / hz / (b - a)}'
}
# move STUDY_UID DESTINATION OUT_DIR [STORESCP OPTIONS...]: prints the rate.
move() {
  local study=$1 destination=$2 out=$3; shift 3
  mkdir -p "$out"
  storescp "$@" -aet "$destination" -od "$out" "$scp_port" >>"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
  wait_port "$scp_port"
  sync
  local start end cpu_before perf_pid=""
  if [ -n "${QV_BENCH_PERF:-}" ]; then
    mkdir -p "$QV_BENCH_PERF"
    perf record -q -g -p "$SERVER_PID" -o "$QV_BENCH_PERF/$destination.data" >/dev/null 2>&1 & perf_pid=$!
    sleep 0.5
  fi
  cpu_before=$(server_cpu)
  start=$(now)
  movescu -S -aet BENCH -aec PACS_Quarvine -aem "$destination" 127.0.0.1 "$our_port" \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$study" >>"$QV_TEST_TMP/move.log" 2>&1 || true
  end=$(now)
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  server_cpu_used "$cpu_before" "$(server_cpu)" "$start" "$end" >"$QV_TEST_TMP/cpu-$destination"
  stop_storescp
  [ "$(received "$out")" -eq "$count" ] || { echo "$destination got $(received "$out") of $count moved" >&2; cat "$QV_TEST_TMP/move.log" >&2; exit 1; }
  timeline "$out" "$start" "$end" >"$QV_TEST_TMP/timeline-$destination"
  rate "$count" "$start" "$end"
}
rates[move]=$(move "$plain_study" STORESCP "$work/moved" +xa)
# storescp's default: the uncompressed syntaxes only.
rates[j2k]=$(move "$j2k_study" PLAINSCP "$work/moved-j2k")
sent=$(find "$work/moved-j2k" -type f -print -quit)
[ "$(dcmdump -s -Un +P 0002,0010 "$sent" | sed 's/.*\[\([0-9.]*\)\].*/\1/')" != "$j2k_syntax" ] \
  || { echo "PLAINSCP got JPEG 2000: $sent" >&2; exit 1; }
stop_server TERM

echo "load after: $(uptime | sed 's/.*load average: //')"
printf '%-52s %10s\n' "$count CT 512x512 16-bit per study" "inst/s"
printf '%-52s %10s\n' "storescu -> storescp (reference)" "${rates[scp]}"
printf '%-52s %10s\n' "storescu -> ours, C-STORE ingest" "${rates[store]}"
printf '%-52s %10s   server CPU %s\n' "ours -> storescp, one C-MOVE (${QV_BENCH_SYNTAX:-as stored})" "${rates[move]}" "$(cat "$QV_TEST_TMP/cpu-STORESCP")"
printf '%-52s %10s   server CPU %s\n' "ours -> storescp, one C-MOVE, J2K decoded" "${rates[j2k]}" "$(cat "$QV_TEST_TMP/cpu-PLAINSCP")"
echo "reference: $(cat "$QV_TEST_TMP/timeline-scp")"
echo "C-MOVE as stored: $(cat "$QV_TEST_TMP/timeline-STORESCP")"
echo "C-MOVE decoded: $(cat "$QV_TEST_TMP/timeline-PLAINSCP")"
echo "C-MOVE / storescp: $(ratio "${rates[move]}" "${rates[scp]}") (goal: 0.90); J2K decoded C-MOVE / storescp: $(ratio "${rates[j2k]}" "${rates[scp]}") (goal: 0.50)"
