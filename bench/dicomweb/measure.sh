# Sourced by the DICOMweb benchmarks after tests/support/server.sh, with
# $seconds set: the server's memory and CPU time, and one wrk run read into
# figures.

rss() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$SERVER_PID/status"; }
# The server's user + system time so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# measure CONNECTIONS URL ACCEPT [WRK ARGS...]: wrk with 4 threads (fewer for
# fewer connections) for
# $seconds (more headers in WRK ARGS: -H 'Range: ...'); sets rps,
# median, p99, transfer (per second), cpu (the server's CPU milliseconds per
# request) and errors (wrk's lines on failed requests, empty when none).
measure() {
  local connections=$1 url=$2 accept=$3 cpu_before cpu_after requests
  shift 3
  cpu_before=$(cpu_ticks)
  wrk -t "$((connections < 4 ? connections : 4))" -c "$connections" -d "${seconds}s" --latency -H "Accept: $accept" "$@" "$url" >"$QV_TEST_TMP/wrk" 2>&1
  cpu_after=$(cpu_ticks)
  rps=$(awk '/^Requests\/sec/ {print $2}' "$QV_TEST_TMP/wrk")
  median=$(awk '$1 == "50%" {print $2}' "$QV_TEST_TMP/wrk")
  p99=$(awk '$1 == "99%" {print $2}' "$QV_TEST_TMP/wrk")
  transfer=$(awk '/^Transfer\/sec/ {print $2}' "$QV_TEST_TMP/wrk")
  requests=$(awk '/requests in/ {print $1}' "$QV_TEST_TMP/wrk")
  cpu=$(awk -v t=$((cpu_after - cpu_before)) -v hz="$ticks_per_second" -v n="${requests:-0}" \
    'BEGIN {if (n > 0) printf "%.2f", t * 1000 / hz / n; else print "-"}')
  errors=$(grep -E "Non-2xx|Socket errors" "$QV_TEST_TMP/wrk" | paste -sd ' ' -) || true
}
