#!/usr/bin/env bash
# Configured peers are never locked out by strangers on the DICOM ports.
# 1. Eight stranger addresses (127.0.0.2-9) hold 20 silent connections each
#    on the plain store port, the TLS store port and the worklist port,
#    reopening what the server closes (at their 10 s request deadline): the
#    configured modality on 127.0.0.1 stores and echoes on each of them,
#    every association within the bound of flood_support.sh (below the 10 s
#    a locked-out peer would wait).
# 2. A churning flood from the modality's own address on the plain and the
#    TLS store port at once (175 connections a second on each, 16 held at a
#    time, the cap of one address): among its waiting connections the silent
#    ones give way, never the modality's own, whose association request or
#    TLS handshake is arriving; its stores and echoes on both ports succeed
#    within that bound.
# 3. At a file limit of 256, eight addresses hold 16 silent connections each
#    on the worklist and the UPS port, more than the descriptors allow: 10
#    stores in a row on the store port succeed.
# 4. At a file limit of 1,024, eight addresses (127.0.0.40-47) hold 16
#    connections each on all five DICOM ports and four hold 64 on the
#    administration port: the ports' caps, made from the file limit, add up
#    to less than it less the reserve, and a configured peer takes a
#    stranger's place when descriptors run short. The modality stores 20
#    times, every other store followed by an echo on one port in turn (two
#    on each port), each within the bound.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/flood_support.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/tls_support.sh"
: "${DB_DRIVER_NAME:?}"

strangers=127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9
configure_ports
secure=$(free_port 21630); used_ports+="$secure "
secure_mwl=$(free_port 21635); used_ports+="$secure_mwl "
admin=$(free_port 21640); used_ports+="$admin "
certs="$QV_TEST_TMP/cert"
tls_certificates "$certs"
setting dicom/store_service/secure/enabled true
setting dicom/store_service/secure/port $secure
setting dicom/mwl_service/secure/enabled true
setting dicom/mwl_service/secure/port $secure_mwl
setting HttpServiceSettings/http-port $admin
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
# store_and_echo WHAT: a new image stored and an echo, on the plain and on
# the TLS store port.
store_and_echo() {
  new_image
  timed "C-STORE $1" store_as 127.0.0.1 $store "$QV_TEST_TMP/probe.dcm"
  timed "C-ECHO $1" echo_as 127.0.0.1 $store
  new_image
  timed "TLS C-STORE $1" store_as "${tls[@]}" 127.0.0.1 $secure "$QV_TEST_TMP/probe.dcm"
  timed "TLS C-ECHO $1" echo_as "${tls[@]}" 127.0.0.1 $secure
}

start_server
wait_for_ports
wait_for_log "Main: Successfully started service 12StoreService on port $secure$"

# 1. The eight-address flood on three ports at once, for 12 s (past the
#    first request deadline) and until two rounds of probes have run
#    beside it.
stop="$QV_TEST_TMP/flood.stop"
start_flood --source $strangers --count 20 --seconds 12 --reopen --until "$stop" $store $secure $mwl
rounds=0
while kill -0 $flood_pid 2>/dev/null; do
  rounds=$((rounds + 1))
  store_and_echo "$rounds"
  timed "worklist C-ECHO $rounds" echo_as 127.0.0.1 $mwl
  [ $rounds -ge 2 ] && touch "$stop"
done
wait $flood_pid || fail "the flood failed"
[ $rounds -ge 2 ] || fail "the flood ended after $rounds of 2 rounds of probes"
# The flood itself was capped: 16 from each address on each port.
server_log | grep -q "refusing connections from  127.0.0.9 :  too many connections without an association from this address" \
  || fail "the strangers were not capped per address"
server_log | grep -q "refusing connections from  127.0.0.1" && fail "the modality's address was refused"

# 2. The modality's own address churns connections at the plain and the TLS
#    store port, 175 a second on each and on until four rounds of stores and
#    echoes have run beside it.
rm -f "$stop"
churn_pids=()
# The churn yields the processor to the probes: at this rate a connection
# that has sent nothing for about 90 ms is the address's oldest silent one,
# and on a loaded machine a probe put aside between its connect and its
# request (or TLS hello) is as silent as the churn's own. At twice the rate
# (45 ms) a two-core machine running other tests beside this one twice kept
# echoscu from sending its request in time (once in CI).
for port in $store $secure; do
  nice -n 10 python3 "$flood_py" churn --source 127.0.0.1 --count 525 --seconds 3 --hold 16 --until "$stop" $port \
    >"$QV_TEST_TMP/churn.$port" &
  churn_pids+=($!)
done
rounds=0
while [ $rounds -lt 4 ]; do
  rounds=$((rounds + 1))
  store_and_echo "$rounds beside the churn"
  for pid in "${churn_pids[@]}"; do kill -0 $pid 2>/dev/null || fail "a churn ended before the probes did"; done
done
touch "$stop"
for pid in "${churn_pids[@]}"; do wait $pid || fail "the churn failed"; done
for port in $store $secure; do
  opened=$(sed -n 's/^opened=//p' "$QV_TEST_TMP/churn.$port")
  [ "${opened:-0}" -ge 525 ] || fail "the churn on $port opened $(cat "$QV_TEST_TMP/churn.$port")"
done
# Each burst of places given up is one line, not one per connection.
gave_way=$(server_log | grep -c "cutting off the connection from  127.0.0.1 :  its place went to a connection from a configured peer" || true)
[ "$gave_way" -ge 1 ] || fail "no connection of the churn gave way"
[ "$gave_way" -le 10 ] || fail "$gave_way lines for connections of the churn that gave way"
# So is each burst of connections that ended before their association (the
# churn resets its own); one line each was thousands.
ended=$(server_log | grep -c "cannot establish the association:  127.0.0.1 : " || true)
[ "$ended" -ge 1 ] || fail "no connection of the churn was logged as ended before its association"
[ "$ended" -le 10 ] || fail "$ended lines for connections of the churn that ended before their association"
stop_server TERM

# 3. A flood on the worklist and UPS ports at a file limit of 256; the store
#    port serves. The flood lasts until the stores are done.
QV_FILE_LIMIT=256 start_server
wait_for_ports 2
rm -f "$stop"
start_flood --source $strangers --count 16 --seconds 0 --reopen --until "$stop" $mwl $ups
for n in $(seq 1 10); do
  new_image
  timed "C-STORE $n at the file limit" store_as 127.0.0.1 $store "$QV_TEST_TMP/probe.dcm"
done
kill -0 $flood_pid 2>/dev/null || fail "the flood ended before the stores did"
touch "$stop"
wait $flood_pid || fail "the flood failed"
kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended"
stop_server TERM

# 4. Every DICOM port and the administration port flooded at a file limit of
#    1,024; the flood lasts until the modality's 20 rounds are done.
echo_ports=(store secure mwl secure_mwl ups)
strangers=127.0.0.40,127.0.0.41,127.0.0.42,127.0.0.43,127.0.0.44,127.0.0.45,127.0.0.46,127.0.0.47
QV_FILE_LIMIT=1024 start_server
wait_for_ports 3
wait_for_log "Main: Successfully started service 12StoreService on port $secure$" 3
wait_for_log "Main: Successfully started service 10MWLService on port $secure_mwl$" 3
rm -f "$stop"
python3 "$flood_py" flood --source 127.0.0.48,127.0.0.49,127.0.0.50,127.0.0.51 --count 64 --seconds 0 --reopen \
  --until "$stop" $admin >"$QV_TEST_TMP/admin-flood.out" &
admin_flood=$!
start_flood --source $strangers --count 16 --seconds 0 --reopen --until "$stop" $store $secure $mwl $secure_mwl $ups
for n in $(seq 1 20); do
  new_image
  timed "C-STORE $n, all ports flooded" store_as 127.0.0.1 $store "$QV_TEST_TMP/probe.dcm"
  [ $((n % 2)) = 0 ] || continue
  case ${echo_ports[$((n / 2 % 5))]} in
    store) timed "C-ECHO $n, all ports flooded" echo_as 127.0.0.1 $store ;;
    secure) timed "TLS C-ECHO $n, all ports flooded" echo_as "${tls[@]}" 127.0.0.1 $secure ;;
    mwl) timed "worklist C-ECHO $n, all ports flooded" echo_as 127.0.0.1 $mwl ;;
    secure_mwl) timed "TLS worklist C-ECHO $n, all ports flooded" echo_as "${tls[@]}" 127.0.0.1 $secure_mwl ;;
    ups) timed "UPS C-ECHO $n, all ports flooded" echo_as 127.0.0.1 $ups ;;
  esac
done
kill -0 $flood_pid 2>/dev/null || fail "the flood ended before the probes did"
touch "$stop"
wait $flood_pid || fail "the flood failed"
wait $admin_flood || fail "the flood of the administration port failed"
kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended"
server_log | grep -q "refusing connections from  127.0.0.1" && fail "the modality's address was refused"
stop_server TERM

awk '{ print $NF, $0 }' "$QV_TEST_TMP/slowest.log" | sort -n | tail -3 | cut -d' ' -f2- | sed "s/^/slowest: /"
echo PASS
