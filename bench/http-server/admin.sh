#!/usr/bin/env bash
# Requests per second with wrk (4 threads, 64 connections) on the real
# server's administration port beside nginx serving the same pages folder in
# the same run: the administration page ("/", its index.html as
# scripts/run.sh installs it) and a 1 MiB file in the folder. The server
# runs on a fresh database of the benchmark's database server, with its
# default log level.
#
#   bench/http-server/admin.sh [build folder, default build] [seconds, default 10]
#
# Needs the database servers of scripts/dbctl.sh (QV_DB_DIR, QV_PG_PORT...
# as for the tests); QV_BENCH_DB [pg] chooses pg or mysql. QV_BENCH_SERVER
# [BUILD/app/quarvine-dicom-server] runs another binary (to compare two
# builds in one sitting). QV_BENCH_PERF [unset]: a file name prefix for perf
# profiles of the server during its two runs (PREFIX.page, PREFIX.file; the
# profiler slows the server, so the rates of such a run do not compare).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
seconds=${2:-10}

if [ "${QV_HTTP_BENCH_STAGE:-}" != run ]; then
  export QV_HTTP_BENCH_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build" "$seconds"
fi

echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
export QV_SERVER="${QV_BENCH_SERVER:-$build/app/quarvine-dicom-server}"
[ -x "$QV_SERVER" ] || { echo "build $QV_SERVER first (scripts/build.sh)" >&2; exit 1; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx (scripts/install-deps.sh)" >&2; exit 1; }
source "$repo/tests/support/server.sh"

pages="$QV_TEST_TMP/pages"
mkdir -p "$pages" "$QV_TEST_TMP/nginx/logs"
chmod 755 "$QV_TEST_TMP" "$pages"
sed "s|@VERSION@|bench|" "$repo/admin/pages/index.html" >"$pages/index.html"
head -c 1048576 /dev/urandom >"$pages/1mib.bin"
chmod 644 "$pages"/*

ours_port=$(free_port 18490); used_ports+="$ours_port "
nginx_port=$(free_port 18495); used_ports+="$nginx_port "
source "$repo/bench/http-server/nginx.sh"
write_nginx_conf "$QV_TEST_TMP/nginx" "$nginx_port" "$pages" 'index index.html;'
nginx -p "$QV_TEST_TMP/nginx" -c "$QV_TEST_TMP/nginx/nginx.conf"
stop_all() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
  [ -f "$QV_TEST_TMP/nginx/nginx.pid" ] && kill "$(cat "$QV_TEST_TMP/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  cleanup_server
}
trap stop_all EXIT

setting HttpServiceSettings/http-port "$ours_port"
start_server QUARVINE_ADMIN_PAGES_DIR="$pages"
wait_for_log "HttServer listenning $ours_port port" 1 60

rss() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$SERVER_PID/status"; }
declare -A rates
run() { # name url
  local out perf_pid=""
  if [ -n "${QV_BENCH_PERF:-}" ] && [[ "$1" == ours-* ]]; then
    perf record -q -g -o "$QV_BENCH_PERF.${1#ours-}" -p "$SERVER_PID" >/dev/null 2>&1 & perf_pid=$!
    sleep 0.5
  fi
  out=$(wrk -t4 -c64 -d"${seconds}s" "$2")
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  rates[$1]=$(echo "$out" | awk '/Requests\/sec/ {printf "%.0f", $2}')
  local errors
  errors=$(echo "$out" | grep -E 'Socket errors|Non-2xx' | tr '\n' ' ' || true)
  [ -z "$errors" ] || echo "$1: $errors"
}

echo "machine: $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
for port in "$ours_port" "$nginx_port"; do
  curl -sf "http://127.0.0.1:$port/" | cmp - "$pages/index.html"
  curl -sf "http://127.0.0.1:$port/1mib.bin" | cmp - "$pages/1mib.bin"
done
# Warm-up of both paths, then memory after it as the baseline.
wrk -t4 -c64 -d2s "http://127.0.0.1:$ours_port/" >/dev/null
wrk -t4 -c64 -d2s "http://127.0.0.1:$ours_port/1mib.bin" >/dev/null
rss_start=$(rss)
log_before=$(server_log | wc -l)
run ours-page "http://127.0.0.1:$ours_port/"
run nginx-page "http://127.0.0.1:$nginx_port/"
run ours-file "http://127.0.0.1:$ours_port/1mib.bin"
run nginx-file "http://127.0.0.1:$nginx_port/1mib.bin"
rss_end=$(rss)
log_lines=$(($(server_log | wc -l) - log_before))
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '%-32s %12s %12s %8s %6s\n' "wrk -t4 -c64, ${seconds} s" "ours req/s" "nginx req/s" "ratio" "goal"
printf '%-32s %12s %12s %8s %6s\n' "administration page ($(stat -c %s "$pages/index.html") B)" "${rates[ours-page]}" \
  "${rates[nginx-page]}" "$(ratio "${rates[ours-page]}" "${rates[nginx-page]}")" "0.50"
printf '%-32s %12s %12s %8s %6s\n' "1 MiB file" "${rates[ours-file]}" "${rates[nginx-file]}" \
  "$(ratio "${rates[ours-file]}" "${rates[nginx-file]}")" "0.80"
echo "server resident memory: $rss_start MiB after the warm-up, $rss_end MiB at the end; log lines written during the runs: $log_lines"
