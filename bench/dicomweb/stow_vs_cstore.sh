#!/usr/bin/env bash
# STOW-RS ingest against C-STORE ingest of the same kind of files, run by
# hand (never by the tests):
#
#   bench/dicomweb/stow_vs_cstore.sh [BUILD_DIR]    BUILD_DIR defaults to build/
#
# Makes 2 x QV_BENCH_COUNT (default 1,000) synthetic 512x512 16-bit CT
# instances (qv_make_instances), starts the real server on a fresh
# PostgreSQL database (QV_BENCH_DB=mysql for MariaDB) of the private servers
# (scripts/dbctl.sh start), sends one set with storescu over one association
# and the other with curl as STOW-RS requests of QV_BENCH_BATCH (default 50)
# instances each, one request after the other, and prints instances per
# second for both and their ratio (goal: STOW at least 0.7 x C-STORE).
# Environment: QV_BENCH_DIR [/var/tmp] where the files go (a disk, not tmpfs);
# QV_BENCH_PERF [unset] a folder for one `perf record -g` of the server per
# run (cstore.data, stow.data; QV_BENCH_PERF_ARGS replaces "-g", e.g.
# "--call-graph dwarf" for a build without frame pointers); QV_BENCH_STRACE [unset] a file prefix for
# the server's system-call counts per run (strace -c: PREFIX.cstore,
# PREFIX.stow).
# Besides the rates it prints the server's CPU time per instance of each run
# (user and system time of the whole process), the figure to compare on a
# shared machine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)

if [ "${QV_STOW_STAGE:-}" != run ]; then
  export QV_STOW_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build"
fi

export QV_SERVER="$build/app/quarvine-dicom-server"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
count=${QV_BENCH_COUNT:-1000}
batch=${QV_BENCH_BATCH:-50}

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {printf "%.0f", n / (b - a)}'; }
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

work="$QV_TEST_TMP/work"
for set in cstore stow; do
  mkdir -p "$work/$set"
  "$make_instances" "$work/$set" "$count" 512 512 4 2
done
echo "made 2 x $count instances of $(stat -c %s "$work/stow/00000.dcm") bytes"

# The STOW-RS bodies, made before the clock starts: QV_BENCH_BATCH
# instances per multipart/related request.
mkdir -p "$work/bodies"
mapfile -t stow_files < <(awk -v d="$work/stow" '{print d "/" $1}' "$work/stow/instances.txt")
for ((i = 0; i < count; i += batch)); do
  body="$work/bodies/$(printf '%05d' "$i")"
  for f in "${stow_files[@]:i:batch}"; do
    printf -- '--benchBoundary\r\nContent-Type: application/dicom\r\n\r\n' >>"$body"
    cat "$f" >>"$body"
    printf '\r\n' >>"$body"
  done
  printf -- '--benchBoundary--\r\n' >>"$body"
done

store=$(free_port 41520); used_ports+="$store "
web=$(free_port 41530); used_ports+="$web "
mkdir -p "$work/storage" "$work/incoming"
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
     VALUES ('$work/storage', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCH', 'ingest benchmark', '127.0.0.1', 104, 0, 4, 1)" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCHWEB', 'ingest benchmark', '127.0.0.1', 0, 0, 7, 2)" >/dev/null
start_server
wait_for_log "Successfully started service [0-9]*StoreService on port $store$" 1 60
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web$" 1 60

# utime + stime of the server, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
cpu_ms_per_instance() {
  awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v n="$count" 'BEGIN {printf "%.2f", t * 1000 / hz / n}'
}
# watch NAME: starts the optional profilers of one run; unwatch stops them.
watchers=()
watch() {
  watchers=()
  if [ -n "${QV_BENCH_PERF:-}" ]; then
    mkdir -p "$QV_BENCH_PERF"
    perf record -q ${QV_BENCH_PERF_ARGS:--g} -p "$SERVER_PID" -o "$QV_BENCH_PERF/$1.data" >/dev/null 2>&1 & watchers+=($!)
  fi
  if [ -n "${QV_BENCH_STRACE:-}" ]; then
    strace -f -c -o "$QV_BENCH_STRACE.$1" -p "$SERVER_PID" 2>/dev/null & watchers+=($!)
  fi
  [ ${#watchers[@]} -eq 0 ] || sleep 1
  ticks_before=$(cpu_ticks)
}
unwatch() {
  ticks_after=$(cpu_ticks)
  local pid
  for pid in "${watchers[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}

sync
watch cstore
start=$(now)
mapfile -t cstore_files < <(awk -v d="$work/cstore" '{print d "/" $1}' "$work/cstore/instances.txt")
storescu -v -aet BENCH -aec PACS_Quarvine 127.0.0.1 "$store" "${cstore_files[@]}" >"$QV_TEST_TMP/storescu.log" 2>&1 || true
end=$(now)
unwatch
cstore_cpu=$(cpu_ms_per_instance $((ticks_after - ticks_before)))
ok=$(grep -c "Received Store Response (Success)" "$QV_TEST_TMP/storescu.log" || true)
[ "$ok" -eq "$count" ] || { echo "C-STORE: only $ok of $count stored" >&2; exit 1; }
cstore_rate=$(rate "$count" "$start" "$end")

sync
watch stow
start=$(now)
for body in "$work"/bodies/*; do
  # No "Expect: 100-continue": curl would wait a second for an interim
  # answer before each body, which browsers and DICOMweb libraries never ask.
  # The body is streamed from its file (-T): "--data-binary @file" first
  # reads the whole file into memory, which cost curl itself about 0.7 s per
  # 26 MB request on the shared machine, counted against the server.
  code=$(curl -s -H 'Expect:' -o "$QV_TEST_TMP/answer" -w '%{http_code}' -X POST \
    -H 'Content-Type: multipart/related; type="application/dicom"; boundary=benchBoundary' \
    -T "$body" "http://127.0.0.1:$web/studies")
  [ "$code" = 200 ] || { echo "STOW-RS answered $code for $body" >&2; exit 1; }
done
end=$(now)
unwatch
stow_cpu=$(cpu_ms_per_instance $((ticks_after - ticks_before)))
stow_rate=$(rate "$count" "$start" "$end")
rows=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d '[:space:]')
peak_rss=$(awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$SERVER_PID/status")
stop_server TERM
[ "$rows" -eq $((2 * count)) ] || { echo "only $rows of $((2 * count)) instances indexed" >&2; exit 1; }

echo "load after: $(uptime | sed 's/.*load average: //')"
printf '%-42s %10s %18s\n' "" "rate" "server CPU/inst."
printf '%-42s %10s %15s ms\n' "C-STORE, 1 association" "$cstore_rate/s" "$cstore_cpu"
printf '%-42s %10s %15s ms\n' "STOW-RS, requests of $batch, one at a time" "$stow_rate/s" "$stow_cpu"
echo "ratio STOW/C-STORE: $(awk -v a="$stow_rate" -v b="$cstore_rate" 'BEGIN {printf "%.2f", a / b}') (goal 0.70); server peak RSS $peak_rss MiB"
