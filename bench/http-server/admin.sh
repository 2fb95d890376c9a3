#!/usr/bin/env bash
# Requests per second with wrk (4 threads, 64 connections, keep-alive) on the
# real server's administration port beside nginx (sendfile, keep-alive)
# serving the same pages folder in the same run: a 34-byte page, the
# administration page ("/", its index.html as scripts/run.sh installs it)
# and a 1 MiB file. Ours and nginx alternate, QV_BENCH_ROUNDS [2] times for
# each file, so that a machine whose load changes meanwhile weighs on both.
# The server runs on a fresh database of the benchmark's database server,
# with its default log level.
#
#   bench/http-server/admin.sh [build folder, default build] [seconds, default 10]
#
# Needs the database servers of scripts/dbctl.sh (QV_DB_DIR, QV_PG_PORT...
# as for the tests); QV_BENCH_DB [pg] chooses pg or mysql. QV_BENCH_SERVER
# [BUILD/app/quarvine-dicom-server] runs another binary (to compare two
# builds in one sitting). QV_BENCH_PERF [unset]: a file name prefix for perf
# profiles of the server during its first round (PREFIX.small, PREFIX.page,
# PREFIX.file; the profiler slows the server, so the rates of such a run do
# not compare).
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
printf '<!DOCTYPE html><p>small pages</p>\n' >"$pages/small.html"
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
# CPU time in clock ticks of our server, or of nginx's workers.
ticks_of() { awk '{s += $14 + $15} END {print s}' "$@"; }
cpu_ticks() { # ours|nginx
  if [ "$1" = ours ]; then ticks_of "/proc/$SERVER_PID/stat"; return; fi
  local master; master=$(cat "$QV_TEST_TMP/nginx/nginx.pid")
  ticks_of $(pgrep -P "$master" | sed 's|.*|/proc/&/stat|')
}
hz=$(getconf CLK_TCK)
declare -A rates latency cpu
run() { # name url round
  local out perf_pid="" before
  if [ -n "${QV_BENCH_PERF:-}" ] && [ "$3" = 1 ] && [[ "$1" == ours-* ]]; then
    perf record -q -g -o "$QV_BENCH_PERF.${1#ours-}" -p "$SERVER_PID" >/dev/null 2>&1 & perf_pid=$!
    sleep 0.5
  fi
  before=$(cpu_ticks "${1%%-*}")
  out=$(wrk -t4 -c64 -d"${seconds}s" --latency "$2")
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  # Server CPU a request: what the load of the machine changes least.
  cpu[$1]+="$(echo "$out" | awk -v t=$(($(cpu_ticks "${1%%-*}") - before)) -v hz="$hz" \
    '/requests in/ {printf "%.1f", t * 1e6 / hz / $1}') "
  rates[$1]+="$(echo "$out" | awk '/Requests\/sec/ {printf "%.0f", $2}') "
  latency[$1]+="$(echo "$out" | awk '$1 == "99%" {print $2}') "
  local errors
  errors=$(echo "$out" | grep -E 'Socket errors|Non-2xx' | tr '\n' ' ' || true)
  [ -z "$errors" ] || echo "$1: $errors"
}

declare -A urls=([small]=small.html [page]="" [file]=1mib.bin)
echo "machine: $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
for port in "$ours_port" "$nginx_port"; do
  for name in small.html index.html 1mib.bin; do
    curl -sf "http://127.0.0.1:$port/${name/index.html/}" | cmp - "$pages/$name"
  done
done
# Warm-up of each path, then memory after it as the baseline.
for kind in small page file; do
  wrk -t4 -c64 -d2s "http://127.0.0.1:$ours_port/${urls[$kind]}" >/dev/null
done
rss_start=$(rss)
log_before=$(server_log | wc -l)
for round in $(seq 1 "${QV_BENCH_ROUNDS:-2}"); do
  for kind in small page file; do
    run "ours-$kind" "http://127.0.0.1:$ours_port/${urls[$kind]}" "$round"
    run "nginx-$kind" "http://127.0.0.1:$nginx_port/${urls[$kind]}" "$round"
  done
done
rss_end=$(rss)
log_lines=$(($(server_log | wc -l) - log_before))
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The ratio of the sums: each round's pair ran back to back.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {n = split(a, x); split(b, y); s = 0; t = 0
  for (i = 1; i <= n; i++) { s += x[i]; t += y[i] } printf "%.2f", s / t }'; }
list() { echo "$1" | xargs | tr ' ' /; }
printf '%-30s %18s %18s %6s %6s  %-24s %s\n' "wrk -t4 -c64, ${seconds} s, rounds" "ours req/s" "nginx req/s" "ratio" \
  "goal" "CPU us/req ours / nginx" "p99 ours / nginx"
row() { # kind label goal
  printf '%-30s %18s %18s %6s %6s  %-24s %s\n' "$2" "$(list "${rates[ours-$1]}")" "$(list "${rates[nginx-$1]}")" \
    "$(ratio "${rates[ours-$1]}" "${rates[nginx-$1]}")" "$3" "$(list "${cpu[ours-$1]}") / $(list "${cpu[nginx-$1]}")" \
    "$(list "${latency[ours-$1]}") / $(list "${latency[nginx-$1]}")"
}
row small "small page ($(stat -c %s "$pages/small.html") B)" 0.90
row page "administration page ($(stat -c %s "$pages/index.html") B)" 0.90
row file "1 MiB file" 0.90
echo "server resident memory: $rss_start MiB after the warm-up, $rss_end MiB at the end; log lines written during the runs: $log_lines"
