#!/usr/bin/env bash
# Compression benchmark of the maintenance worker, run by hand (never by the
# tests).
#
#   bench/maintenance/compress.sh [BUILD_DIR]   BUILD_DIR defaults to build/ (scripts/build.sh)
#
# Makes one series of 1,000 synthetic 512x512 16-bit CT instances, stores it
# in our server on a freshly provisioned PostgreSQL database, and lets the
# schedule compress it to JPEG 2000 lossless (a compression window open now,
# level 8, compress_after 0): the time is the task's own figure from its log
# line. In the same run DCMTK-independent gdcmconv --j2k converts the same
# files, one process per file, as many at once as the machine has cores.
# Prints instances per second and CPU seconds of both, the worker count, the
# global pool size the instances fan out on, and the machine's load.
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT as for the tests):  scripts/dbctl.sh start pg
# Environment: QV_BENCH_COUNT [1000] instances, QV_BENCH_WORKERS [1]
#              "workers/thread_count", QV_BENCH_DIR [/var/tmp] where the files
#              go (a disk, not tmpfs).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)

if [ "${QV_COMPRESS_STAGE:-}" != run ]; then
  export QV_COMPRESS_STAGE=run
  exec "$repo/tests/support/with-db.sh" pg bash "$0" "$build"
fi

export QV_SERVER="$build/app/quarvine-dicom-server"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v gdcmconv >/dev/null || { echo "gdcmconv is missing: scripts/install-deps.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
count=${QV_BENCH_COUNT:-1000}
workers=${QV_BENCH_WORKERS:-1}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

work="$QV_TEST_TMP/work"
mkdir -p "$work/series" "$work/storage" "$work/incoming" "$work/gdcm"
"$make_instances" "$work/series" "$count" 512 512 1 1
echo "made $count instances of $(stat -c %s "$work/series/00000.dcm") bytes in one series"

port=$(free_port 41520); used_ports+="$port "
setting LoggingsSettings/log-level TRACE
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$port"
setting workers/thread_count "$workers"
setting workers/delay 1000
setting archiving/compression/level 8
setting archiving/compression/compress_after 0
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
     VALUES ('$work/storage', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCH', 'compression benchmark', '127.0.0.1', 104, 0, 4, 1)" >/dev/null

# Stored first, compressed afterwards: the window opens after the upload.
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $port$" 1 60
mapfile -t files < <(awk -v d="$work/series" '{print d "/" $1}' "$work/series/instances.txt")
ok=$(storescu -v -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$port" "${files[@]}" 2>&1 | grep -c "Received Store Response (Success)" || true)
[ "$ok" -eq "$count" ] || { echo "only $ok of $count stored" >&2; exit 1; }
sync
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
ticks_before=$(cpu_ticks)
sql "$(all_week_window 1)" >/dev/null
# The scheduler reloads an empty schedule at every tick, so the new window
# is found within "workers/delay".
wait_for_log "CompressionTask: compressing series time: [0-9]+ msec" 1 1800
ticks_after=$(cpu_ticks)
ms=$(server_log | sed -n 's/.*CompressionTask: compressing series time: \([0-9]*\) msec.*/\1/p' | head -1)
status=$(sql "SELECT COMPRESSED FROM SERIES_STATUSES" | tr -d ' ')
j2k=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '1.2.840.10008.1.2.4.90'" | tr -d ' ')
stop_server TERM
[ "$status" = 1 ] && [ "$j2k" -eq "$count" ] || { echo "compression incomplete: status $status, $j2k of $count rows" >&2; exit 1; }
original=$(du -sm "$work/series" | cut -f1)
compressed=$(du -sm "$work/storage" | cut -f1)

# gdcmconv on the same files, one process per file, all cores busy.
TIMEFORMAT="%R %U %S"
gdcm_times=$( { time (printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -I{} sh -c 'gdcmconv --j2k "$1" "$2/$(basename "$1")"' _ {} "$work/gdcm") ; } 2>&1 )
read -r gdcm_wall gdcm_user gdcm_sys <<<"$gdcm_times"
[ "$(ls "$work/gdcm" | wc -l)" -eq "$count" ] || { echo "gdcmconv did not write every file" >&2; exit 1; }

hz=$(getconf CLK_TCK)
echo "load after: $(uptime | sed 's/.*load average: //')"
echo "workers/thread_count: $workers; global pool: $(nproc) threads (one per core)"
awk -v n="$count" -v ms="$ms" -v cpu="$(( ticks_after - ticks_before ))" -v hz="$hz" \
    -v gw="$gdcm_wall" -v gu="$gdcm_user" -v gs="$gdcm_sys" -v o="$original" -v c="$compressed" 'BEGIN {
  ours = n / (ms / 1000); theirs = n / gw
  printf "%-34s %12s %14s\n", n " CT 512x512 16-bit", "instances/s", "CPU seconds"
  printf "%-34s %12.0f %14.1f\n", "ours (compression task)", ours, cpu / hz
  printf "%-34s %12.0f %14.1f\n", "gdcmconv --j2k (per file, parallel)", theirs, gu + gs
  printf "ratio ours/gdcmconv: %.2f; storage %d MiB -> %d MiB\n", ours / theirs, o, c
}'
