#!/usr/bin/env bash
# WADO-RS retrieval and rendering speed, run by hand (never by the tests):
#
#   bench/dicomweb/wado.sh [BUILD_DIR]    BUILD_DIR defaults to build/
#
# Stores one synthetic 512x512 16-bit CT instance (qv_make_instances) in the
# real server on a fresh PostgreSQL database (QV_BENCH_DB=mysql for MariaDB)
# of the private servers (scripts/dbctl.sh start), then drives it with wrk,
# 8 connections for QV_BENCH_SECONDS (default 10) each:
#   - the rendered frame as JPEG at its own size (requests/s, median latency),
#   - the instance thumbnail (150x150 JPEG),
#   - WADO-RS retrieve of the instance as stored (MB/s),
# beside reading the stored file from disk (page cache, as the server does).
# Each run also prints the server's CPU time (user + system) per request.
# Prints the server's resident memory before and after the runs: it must
# not grow with the number of requests. Goals: retrieve >= 0.5 x disk
# read, rendered frame median < 20 ms.
# QV_BENCH_SERVER names another server binary (an older build, to compare
# two builds side by side in one sitting) with the same database and tools.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)

if [ "${QV_WADO_STAGE:-}" != run ]; then
  export QV_WADO_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build"
fi

export QV_SERVER="${QV_BENCH_SERVER:-$build/app/quarvine-dicom-server}"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
seconds=${QV_BENCH_SECONDS:-10}
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

work="$QV_TEST_TMP/work"
mkdir -p "$work/files" "$work/storage" "$work/incoming"
"$make_instances" "$work/files" 1 512 512 1 1
file="$work/files/$(awk '{print $1; exit}' "$work/files/instances.txt")"
study=$(dcmdump -q +P StudyInstanceUID "$file" | sed 's/.*\[\(.*\)\].*/\1/')
series=$(dcmdump -q +P SeriesInstanceUID "$file" | sed 's/.*\[\(.*\)\].*/\1/')
sop=$(dcmdump -q +P SOPInstanceUID "$file" | sed 's/.*\[\(.*\)\].*/\1/')

store=$(free_port 41540); used_ports+="$store "
web=$(free_port 41550); used_ports+="$web "
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
     VALUES ('$work/storage', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCH', 'wado benchmark', '127.0.0.1', 104, 0, 4, 1)" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCHWEB', 'wado benchmark', '127.0.0.1', 0, 0, 7, 2)" >/dev/null
start_server
wait_for_log "Successfully started service [0-9]*StoreService on port $store$" 1 60
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web$" 1 60
storescu -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$store" "$file" >/dev/null 2>&1
stored=$(find "$work/storage" -type f | head -n 1)
[ -n "$stored" ] || { echo "the instance was not stored" >&2; exit 1; }
size=$(stat -c %s "$stored")
instance="/studies/$study/series/$series/instances/$sop"
source "$repo/bench/dicomweb/measure.sh"

# run NAME PATH ACCEPT: requests/s, median latency, transfer rate and the
# server's CPU time per request.
run() {
  measure 8 "http://127.0.0.1:$web$2" "$3"
  printf '%-44s %10s req/s  median %8s  %10s/s  CPU %6s ms/request%s\n' "$1" "$rps" "$median" "$transfer" "$cpu" \
    "${errors:+  (non-2xx answers!)}"
}

# Warm up once (first use of the font, codecs, connections), then measure.
curl -s -o /dev/null -H 'Accept: image/jpeg' "http://127.0.0.1:$web$instance/rendered?viewport=512,512"
before=$(rss)
run "rendered frame, JPEG 512x512" "$instance/frames/1/rendered?viewport=512,512" image/jpeg
run "thumbnail, JPEG 150x150" "$instance/thumbnail" image/jpeg
run "retrieve instance as stored ($((size / 1024)) KiB)" "$instance" 'multipart/related; type="application/dicom"'
after=$(rss)

# Reading the same file from the page cache, 8 readers at once.
reads=$((seconds * 100))
start=$(date +%s.%N)
list=$(for _ in $(seq "$reads"); do printf '%s ' "$stored"; done)
# shellcheck disable=SC2086 # one cat reads the file $reads times
readers=()
for _ in $(seq 8); do cat $list >/dev/null & readers+=($!); done
wait "${readers[@]}" # not the server, also a child of this shell
end=$(date +%s.%N)
awk -v n=$((8 * reads)) -v s="$size" -v a="$start" -v b="$end" \
  'BEGIN {printf "%-44s %10.0f files/s              %8.1f MB/s\n", "disk read of the stored file, 8 readers", n / (b - a), n * s / (b - a) / 1e6}'
echo "server RSS: $before MiB after warm-up, $after MiB after the runs"
echo "load after: $(uptime | sed 's/.*load average: //')"
stop_server TERM
