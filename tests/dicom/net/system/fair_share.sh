#!/usr/bin/env bash
# Configured peers are never locked out by strangers on the DICOM ports.
# 1. Eight stranger addresses (127.0.0.2-9) hold 20 silent connections each
#    on the plain store port, the TLS store port and the worklist port,
#    reopening what the server closes: the configured modality on 127.0.0.1
#    stores and echoes on each of them, every association within the bound
#    of flood_support.sh (below the 10 s a locked-out peer would wait).
# 2. A churning flood from the modality's own address (1,200 connections in
#    30 s, 24 held at a time, more than the cap of one address): its echoes
#    still succeed within that bound.
# 3. At a file limit of 256, eight addresses hold 16 silent connections each
#    on the worklist and the UPS port, more than the descriptors allow: 40
#    stores in a row on the store port succeed.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/flood_support.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/tls_support.sh"
: "${DB_DRIVER_NAME:?}"

strangers=127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9
configure_ports
secure=$(free_port 21630); used_ports+="$secure "
certs="$QV_TEST_TMP/cert"
tls_certificates "$certs"
setting dicom/store_service/secure/enabled true
setting dicom/store_service/secure/port $secure
tls=(+tls "$certs/client.key" "$certs/client.crt" +cf "$certs/server.crt")

# timed WHAT COMMAND...: the command succeeds within the bound (its own waits
# on the server are bounded by it too); the slowest time goes to slowest.log.
timed() {
  local what=$1 started elapsed
  shift
  started=$(date +%s%N)
  "$@" >"$QV_TEST_TMP/timed.out" 2>&1 || fail "$what failed: $(cat "$QV_TEST_TMP/timed.out")"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "$what $elapsed" >>"$QV_TEST_TMP/slowest.log"
  [ "$elapsed" -le $((peer_bound * 1000)) ] || fail "$what took $elapsed ms"
}
store_as() { storescu -to $peer_bound -ta $peer_bound -td $peer_bound -aet SYS_FLOOD -aec PACS_Quarvine "$@"; }
image=0
new_image() {
  image=$((image + 1))
  make_flood_image "$QV_TEST_TMP/probe.dcm" "1.2.826.0.1.3680043.9.7433.8.3.$image"
}

start_server
wait_for_ports
wait_for_log "Main: Successfully started service 12StoreService on port $secure$"

# 1. The eight-address flood on three ports at once, for 20 s and until three
#    rounds of probes have run beside it.
stop="$QV_TEST_TMP/flood.stop"
start_flood --source $strangers --count 20 --seconds 20 --reopen --until "$stop" $store $secure $mwl
rounds=0
while kill -0 $flood_pid 2>/dev/null; do
  rounds=$((rounds + 1))
  new_image
  timed "C-STORE $rounds" store_as 127.0.0.1 $store "$QV_TEST_TMP/probe.dcm"
  timed "C-ECHO $rounds" echo_as 127.0.0.1 $store
  new_image
  timed "TLS C-STORE $rounds" store_as "${tls[@]}" 127.0.0.1 $secure "$QV_TEST_TMP/probe.dcm"
  timed "TLS C-ECHO $rounds" echo_as "${tls[@]}" 127.0.0.1 $secure
  timed "worklist C-ECHO $rounds" echo_as 127.0.0.1 $mwl
  [ $rounds -ge 3 ] && touch "$stop"
done
wait $flood_pid || fail "the flood failed"
[ $rounds -ge 3 ] || fail "the flood ended after $rounds of 3 rounds of probes"
# The flood itself was capped: 16 from each address on each port.
server_log | grep -q "refusing connections from  127.0.0.9 :  too many connections without an association from this address" \
  || fail "the strangers were not capped per address"
server_log | grep -q "refusing connections from  127.0.0.1" && fail "the modality's address was refused"

# 2. The modality's own address churns connections at the store port, 1,200
#    and on until five echoes have run beside it.
rm -f "$stop"
python3 "$flood_py" churn --source 127.0.0.1 --count 1200 --seconds 30 --hold 24 --until "$stop" $store \
  >"$QV_TEST_TMP/churn.out" &
churn_pid=$!
echoes=0
while kill -0 $churn_pid 2>/dev/null; do
  echoes=$((echoes + 1))
  timed "C-ECHO $echoes beside the churn" echo_as 127.0.0.1 $store
  [ $echoes -ge 5 ] && touch "$stop"
  sleep 0.5
done
wait $churn_pid || fail "the churn failed"
[ $echoes -ge 5 ] || fail "the churn ended after $echoes of 5 echoes"
opened=$(sed -n 's/^opened=//p' "$QV_TEST_TMP/churn.out")
[ "${opened:-0}" -ge 1200 ] || fail "the churn opened $(cat "$QV_TEST_TMP/churn.out")"
stop_server TERM

# 3. A flood on the worklist and UPS ports at a file limit of 256; the store
#    port serves. The flood lasts until the stores are done.
QV_FILE_LIMIT=256 start_server
wait_for_ports 2
rm -f "$stop"
start_flood --source $strangers --count 16 --seconds 0 --reopen --until "$stop" $mwl $ups
for n in $(seq 1 40); do
  new_image
  timed "C-STORE $n at the file limit" store_as 127.0.0.1 $store "$QV_TEST_TMP/probe.dcm"
done
kill -0 $flood_pid 2>/dev/null || fail "the flood ended before the stores did"
touch "$stop"
wait $flood_pid || fail "the flood failed"
kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended"
stop_server TERM

awk '{ print $NF, $0 }' "$QV_TEST_TMP/slowest.log" | sort -n | tail -3 | cut -d' ' -f2- | sed "s/^/slowest: /"
echo PASS
