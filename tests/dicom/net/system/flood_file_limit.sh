#!/usr/bin/env bash
# The DICOM ports at a file limit of 1,024. The server raises its soft limit
# to the hard one at start. At 1,024 for both, 1,500 silent connections per
# port from one address leave a configured modality's C-ECHO and C-STORE
# working within the bound of flood_support.sh. With the settings' caps on
# connections without an association lifted, each port still keeps to its
# share of the file limit (logged at start): 1,200 connections per port that
# each send one byte are refused for the port's cap, the process stays below
# its limit less the reserve, and the modality is served throughout.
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
wait_for_log "Store Service\" : at most [0-9]+ connections, [0-9]+ of them without an association, [0-9]+ from one address" 3
flood_and_probe 2 --byte --count 1200 --seconds 12
wait_for_log "refusing connections from  127.0.0.2 :  too many connections without an association" 1 30
[ "$max_descriptors" -lt 768 ] || fail "the server held $max_descriptors descriptors, past its limit less the reserve"
kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended during the flood"
stop_server TERM
echo PASS
