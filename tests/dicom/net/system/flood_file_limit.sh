#!/usr/bin/env bash
# The DICOM ports at a file limit of 1,024. The server raises its soft limit
# to the hard one at start. At 1,024 for both, 1,500 silent connections per
# port from one address leave a configured modality's C-ECHO and C-STORE
# working within the bound of flood_support.sh. With the caps on connections without an association
# lifted, 1,200 connections per port that each send one byte run the process
# into its descriptor reserve: it refuses connections and logs why, never
# ends, and serves the modality again once the flood is over.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/flood_support.sh"
: "${DB_DRIVER_NAME:?}"

configure_ports

start_limited 1024 4096
[ "$(soft_limit_of_server)" = 4096 ] || fail "the soft file limit stayed at $(soft_limit_of_server)"
wait_for_log "Main: Open file limit: 4096 \(was 1024\)$"
stop_server TERM

start_limited 1024 1024
[ "$(soft_limit_of_server)" = 1024 ] || fail "the server runs with a file limit of $(soft_limit_of_server)"
flood_and_probe 2 --count 1500 --seconds 12
[ "$max_descriptors" -lt 400 ] || fail "the server held $max_descriptors descriptors during the flood"
stop_server TERM

for key in dicom/unassociated_connections_per_address dicom/unassociated_connections_total; do
  sql "DELETE FROM SETTINGS WHERE PARAM = '$key'" >/dev/null
  setting $key 100000
done
start_limited 1024 1024
python3 "$flood_py" flood --byte --count 1200 --seconds 15 $store $mwl $ups >"$QV_TEST_TMP/flood.out" &
flood_pid=$!
wait_for_log "refusing connections from  127.0.0.2 :  (file descriptors are running out|no file descriptor is left)" 1 30
while kill -0 $flood_pid 2>/dev/null; do
  kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended while out of descriptors"
  sleep 0.5
done
wait $flood_pid || fail "the flood failed"
kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended while out of descriptors"
# The connections it kept reach their request deadline; then the modality is served again.
wait_value "C-ECHO after the flood" 0 60 bash -c "echoscu -to $peer_bound -ta $peer_bound -td $peer_bound -aet SYS_FLOOD -aec PACS_Quarvine 127.0.0.1 $store >/dev/null 2>&1; echo \$?"
probe $((probes + 1))
stop_server TERM
echo PASS
