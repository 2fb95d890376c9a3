#!/usr/bin/env bash
# Upload to an upstream archive that first refuses every association, then
# serves one association at a time (storescp without --fork): a second
# association request waits unanswered until its time limit while the first
# is open. Refusals and unanswered requests are network failures, tried
# again with the backoff until they pass: every series arrives, none twice,
# none is given up, and the retried series show their attempts meanwhile.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"

store=$(free_port 21580); used_ports+="$store "
upstream=$(free_port 21590); used_ports+="$upstream "
received="$QV_TEST_TMP/upstream"
mkdir -p "$received"
source "$QV_SOURCE_DIR/tests/maintenance/system/common.sh"

worker_server 0
upstream_storescp_settings
setting regional_pacs/refusal_retry_delays 1,2,3
setting regional_pacs/refusal_attempts 30
sql "$(all_week_window 0)" >/dev/null

UPSTREAM_PID=""
# start_upstream ARGS...: storescp on the upstream port, one association at a time.
start_upstream() {
  storescp -aet UPSTREAM "$@" "$upstream" >>"$QV_TEST_TMP/storescp.log" 2>&1 &
  UPSTREAM_PID=$!
  local tries=50
  while ! ss -Htln "( sport = :$upstream )" | grep . >/dev/null; do
    sleep 0.1; tries=$((tries - 1)); [ $tries -gt 0 ] || fail "storescp did not listen"
  done
}
stop_upstream() { kill "$UPSTREAM_PID" 2>/dev/null || true; wait "$UPSTREAM_PID" 2>/dev/null || true; }
trap 'stop_upstream; cleanup_server' EXIT

uid() { echo "1.2.826.0.1.3680043.9.7040.$1"; }
series_count=6
per_series=2
# series N: stores the instances of series N, one study each.
series() {
  local n=$1 i out
  for i in $(seq 1 $per_series); do
    make_image "$files/s$n.$i.dcm" -s 16 -p "$files/pixels" "(0008,0018) UI [$(uid "$n").1.$i]" \
      "(0020,000d) UI [$(uid "$n")]" "(0020,000e) UI [$(uid "$n").1]"
  done
  out=$(storescu -v -aet SYS_MAINT -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/s$n.*.dcm 2>&1) || fail "storescu: $out"
  [ "$(grep -c "Received Store Response (Success)" <<<"$out")" -eq $per_series ] || fail "not all stored: $out"
}
statuses() { sql "SELECT UPLOADED, COUNT(*) FROM SERIES_STATUSES GROUP BY UPLOADED ORDER BY UPLOADED" | tr -s ' \n' ' '; }
uploaded_series() { sql "SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED = 1" | tr -d ' '; }
# The SOP Instance UIDs of every file the upstream archive wrote, one a line.
received_uids() {
  local f
  for f in "$received"/*; do [ -f "$f" ] && dcmdump -q -s +P 0008,0018 "$f" | sed -n 's/.*\[\(.*\)\].*/\1/p'; done
}

start_upstream --refuse
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 60
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

echo "$(date +%T) the upstream archive refuses every association"
for n in $(seq 1 $series_count); do series "$n"; done
retried="UploadTask: Upload of the Series with ID [0-9]+ failed \(the association was rejected\), attempt [0-9]+ of 30; it is tried again in [0-9]+ seconds$"
wait_for_log "$retried" $((series_count * 2)) 60
[ "$(sql "SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED = 3 AND UPLOAD_ATTEMPTS > 0" | tr -d ' ')" -gt 0 ] \
  || fail "no refused series shows its attempts: $(statuses)"
[ "$(uploaded_series)" = 0 ] || fail "a refused series counts as uploaded: $(statuses)"

echo "$(date +%T) the upstream archive serves one association at a time"
stop_upstream
# Unique file names: a series sent twice would leave a second file.
start_upstream -uf -od "$received"
wait_value "series uploaded once the upstream takes one association at a time" $series_count 60 uploaded_series
echo "statuses after the upload: $(statuses)"
expected=$(for n in $(seq 1 $series_count); do for i in $(seq 1 $per_series); do echo "$(uid "$n").1.$i"; done; done | sort)
got=$(received_uids | sort)
[ "$got" = "$expected" ] || fail "upstream files differ from the stored instances (each once): $(diff <(echo "$expected") <(echo "$got") | tr '\n' ' ')"
[ "$(sql "SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED <> 1 OR UPLOAD_ATTEMPTS <> 0" | tr -d ' ')" = 0 ] \
  || fail "series left with a failure or attempts: $(statuses)"
! server_log | grep -E "given up|failed for good" >/dev/null || fail "a transient failure was given up: $(server_log | grep -E 'given up|failed for good' | head -n 3)"
# The unanswered association requests, if the second worker met the busy
# archive, were tried again like any network failure.
unanswered=$(server_log | grep -cE "UploadTask: Upload of the Series with ID [0-9]+ failed \(network failure: .*\), attempt [0-9]+; it is tried again in [0-9]+ seconds$" || true)
echo "network failures tried again: $unanswered"
stop_server TERM
echo "upstream busy test passed"
