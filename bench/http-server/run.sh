#!/usr/bin/env bash
# Requests per second with wrk (64 connections) on a trivial route and on a
# 1 MiB static file, for our server and for nginx serving the same file from
# the same folder, in one run on loopback. Also samples our server's resident
# memory during the run.
#
#   bench/http-server/run.sh [build folder, default build] [seconds, default 10]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
seconds=${2:-10}
server_bin="$repo/$build/bench/http-server/bench_http_server"
[ -x "$server_bin" ] || { echo "build $server_bin first (scripts/build.sh)"; exit 1; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx (scripts/install-deps.sh)"; exit 1; }

work=$(mktemp -d /tmp/qv-http-bench.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx/logs"
chmod 755 "$work/www"
head -c 1048576 /dev/urandom >"$work/www/1mib.bin"
chmod 644 "$work/www/1mib.bin"
ours_port=${QV_BENCH_HTTP_PORT:-18480}
nginx_port=${QV_BENCH_NGINX_PORT:-18481}

source "$repo/bench/http-server/nginx.sh"
write_nginx_conf "$work/nginx" "$nginx_port" "$work/www" 'location = /ping { return 200 "pong"; }'

"$server_bin" "$ours_port" "$work/www" &
ours_pid=$!
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
cleanup() {
  kill "$ours_pid" 2>/dev/null || true
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1

rss() { awk '/VmRSS/ {print $2}' "/proc/$ours_pid/status"; }
rps() { awk '/Requests\/sec/ {print $2}'; }
errors() { grep -E 'Socket errors|Non-2xx' || true; }

run() { # name url
  local out
  out=$(wrk -t4 -c64 -d"${seconds}s" "$2")
  printf '%-28s %12s req/s  %s\n' "$1" "$(echo "$out" | rps)" "$(echo "$out" | errors | tr '\n' ' ')"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
curl -sf "http://127.0.0.1:$ours_port/1mib.bin" | cmp - "$work/www/1mib.bin"
curl -sf "http://127.0.0.1:$nginx_port/1mib.bin" | cmp - "$work/www/1mib.bin"
# Warm-up, then memory after it as the baseline.
wrk -t4 -c64 -d2s "http://127.0.0.1:$ours_port/1mib.bin" >/dev/null
rss_start=$(rss)
run "ours: trivial route" "http://127.0.0.1:$ours_port/ping"
run "nginx: return 200" "http://127.0.0.1:$nginx_port/ping"
rss_mid=$(rss)
run "ours: 1 MiB file" "http://127.0.0.1:$ours_port/1mib.bin"
run "nginx: 1 MiB file" "http://127.0.0.1:$nginx_port/1mib.bin"
rss_end=$(rss)
echo "our resident memory (KiB): after warm-up $rss_start, after trivial run $rss_mid, after file run $rss_end"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
