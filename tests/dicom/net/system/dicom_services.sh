#!/usr/bin/env bash
# The real server with its DICOM services enabled in SETTINGS and one AE
# title in AE_TITLES: C-ECHO on every port (TLS on the secure ones), the
# AE-title rejections, numbered associations, a flood of 300 rejected peers
# that stay connected and six silent connections (plain and TLS) while a
# configured modality is served, 50 concurrent associations echoing in a
# loop, a stop with open associations, and a secure port whose key does not
# match its certificate failing its start.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/tls_support.sh"
: "${DB_DRIVER_NAME:?}"

store=$(free_port 21401); used_ports+="$store "
mwl=$(free_port 21410); used_ports+="$mwl "
ups=$(free_port 21420); used_ports+="$ups "
secure_store=$(free_port 21430); used_ports+="$secure_store "
secure_mwl=$(free_port 21440); used_ports+="$secure_mwl "
certs="$QV_TEST_TMP/cert"
mkdir -p "$QV_TEST_TMP/tmp"
tls_certificates "$certs"
openssl genrsa -out "$certs/other.key" 2048 2>/dev/null

setting dicom/temporary_folder "$QV_TEST_TMP/tmp"
# The called-AE rejection is a DEBUG line.
setting LoggingsSettings/log-level DEBUG
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port $store
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port $mwl
setting dicom/ups_service/unsecure/enabled true
setting dicom/ups_service/unsecure/port $ups
setting dicom/store_service/secure/enabled true
setting dicom/store_service/secure/port $secure_store
setting dicom/mwl_service/secure/enabled true
setting dicom/mwl_service/secure/port $secure_mwl
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_ECHO', 'system test', '127.0.0.1', 104, 0, 0, 1)" >/dev/null

export TCP_NODELAY=1
echo_as() { echoscu -aet "$1" -aec "$2" "${@:3}"; }
# A modality that gives up after five seconds without an answer.
prompt_echo() { echo_as SYS_ECHO PACS_Quarvine -to 5 -ta 5 -td 5 "$@"; }

# Raw peers, written with bash alone: an A-ASSOCIATE-RQ proposing Verification.
text_hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
item_hex() { printf '%s00%04x%s' "$1" $((${#2} / 2)) "$2"; }
associate_rq_hex() {
  local called calling context user body
  called=$(text_hex "$(printf '%-16s' "$1")")
  calling=$(text_hex "$(printf '%-16s' "$2")")
  context=$(item_hex 20 "01000000$(item_hex 30 "$(text_hex 1.2.840.10008.1.1)")$(item_hex 40 "$(text_hex 1.2.840.10008.1.2)")")
  user=$(item_hex 50 "$(item_hex 51 00004000)")
  body="00010000$called$calling$(printf '%064d' 0)$(item_hex 10 "$(text_hex 1.2.840.10008.3.1.1.1)")$context$user"
  printf '0100%08x%s' $((${#body} / 2)) "$body"
}
# escapes_of HEX: the bytes as printf escapes, so that bash writes them without a fork.
escapes_of() { local hex=$1 out="" i; for ((i = 0; i < ${#hex}; i += 2)); do out+="\\x${hex:i:2}"; done; echo "$out"; }
# answer_of FD: what the server sent until it closed the connection (hex);
# empty after five seconds if it did not close.
answer_of() { timeout 5 od -An -tx1 <&"$1" | tr -d ' \n' || true; }

start_server
for service in 10MWLService:$mwl 10UPSService:$ups 12StoreService:$store 10MWLService:$secure_mwl \
               12StoreService:$secure_store; do
  wait_for_log "Main: Successfully started service ${service%%:*} on port ${service##*:}$" 1 60
done
server_log | grep '"Secure Store Service" : security mode is enabled' >/dev/null || fail "secure store without TLS"

# C-ECHO on every port; the secure ones only over TLS.
for port in $store $mwl $ups; do
  echo_as SYS_ECHO PACS_Quarvine 127.0.0.1 $port || fail "C-ECHO on $port"
done
for port in $secure_store $secure_mwl; do
  echo_as SYS_ECHO PACS_Quarvine +tls "$certs/client.key" "$certs/client.crt" +cf "$certs/server.crt" \
    127.0.0.1 $port || fail "C-ECHO over TLS on $port"
  echo_as SYS_ECHO PACS_Quarvine -ta 5 127.0.0.1 $port >/dev/null 2>&1 && fail "plain C-ECHO passed on $port"
done
for n in 1 2 3 4 5; do
  server_log | grep -E "DicomConnection # $n  command:  C-Echo request  from  127.0.0.1  \( SYS_ECHO \)" >/dev/null \
    || fail "association $n is not numbered in the log"
done

# Rejections, with the reasons on the wire and in the log.
out=$(echo_as SYS_ECHO pacs_quarvine 127.0.0.1 $store 2>&1) && fail "wrong called AE title accepted"
grep -q "Called AE Title Not Recognized" <<<"$out" || fail "wrong reason: $out"
out=$(echo_as STRANGER PACS_Quarvine 127.0.0.1 $store 2>&1) && fail "unknown calling AE title accepted"
grep -q "Calling AE Title Not Recognized" <<<"$out" || fail "wrong reason: $out"
wait_for_log "Incoming DICOM Association rejected: Called AE Title mismatch. Received: ' pacs_quarvine '"
wait_for_log 'DICOMCore Module:  Store Service can not find calling "STRANGER". Association will be rejected$'

# 300 peers ask for an association with an unknown calling AE title and do
# not hang up. Each gets its rejection and is closed by the server; a
# configured modality is served meanwhile.
stranger_rq=$(escapes_of "$(associate_rq_hex PACS_Quarvine STRANGER)")
flood=()
for i in $(seq 1 300); do
  exec {fd}<>/dev/tcp/127.0.0.1/$store
  printf '%b' "$stranger_rq" >&"$fd"
  flood+=("$fd")
done
prompt_echo 127.0.0.1 $store || fail "C-ECHO during the flood"
wait_for_log 'Store Service can not find calling "STRANGER". Association will be rejected$' 301
# Closed by the server while the peers keep their end open: close-wait here.
closed_by_server() { ss -Htn state close-wait "( dport = :$store )" | wc -l; }
tries=100
while [ "$(closed_by_server)" -lt 300 ] && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
[ "$(closed_by_server)" -ge 300 ] || fail "only $(closed_by_server) of 300 flooding peers were closed by the server"
[ "$(answer_of "${flood[0]}")" = 03000000000400010103 ] || fail "a flooding peer got no A-ASSOCIATE-RJ (calling AE title)"
for fd in "${flood[@]}"; do exec {fd}<&-; done

# Six connections that send nothing, on the plain and on the TLS store port:
# nobody waits for them, and each is closed after its own request time.
silent=()
for port in $store $secure_store; do
  for i in 1 2 3 4 5 6; do
    exec {fd}<>/dev/tcp/127.0.0.1/$port
    silent+=("$fd")
  done
done
prompt_echo 127.0.0.1 $store || fail "C-ECHO while silent connections wait"
prompt_echo +tls "$certs/client.key" "$certs/client.crt" +cf "$certs/server.crt" 127.0.0.1 $secure_store \
  || fail "C-ECHO over TLS while silent connections wait"
wait_for_log "cutting off the connection from  127.0.0.1 :  no complete association request within 10 s" 12 30
for fd in "${silent[@]}"; do
  [ -z "$(answer_of "$fd")" ] || fail "a silent connection got an answer"
  exec {fd}<&-
done

# Load: 50 associations at once, each echoing 20 times.
max_threads=0
pids=()
for i in $(seq 1 50); do
  echoscu --repeat 20 -aet SYS_ECHO -aec PACS_Quarvine 127.0.0.1 $store >"$QV_TEST_TMP/load.$i" 2>&1 &
  pids+=($!)
done
failed=0
while :; do
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$SERVER_PID/status")
  [ "$threads" -gt "$max_threads" ] && max_threads=$threads
  running=0
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && running=1; done
  [ $running -eq 0 ] && break
  sleep 0.05
done
for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
[ $failed -eq 0 ] || fail "$failed of 50 concurrent associations failed"
# Each service's pool holds at most 300 threads; the rest of the process is small.
[ "$max_threads" -le 340 ] || fail "the process grew to $max_threads threads"
echoed=$(server_log | grep -c "command:  C-Echo request  from  127.0.0.1  ( SYS_ECHO )" || true)
[ "$echoed" -ge 1005 ] || fail "only $echoed C-ECHO commands logged"

# A stop with two quiet associations and a silent connection open ends them
# all: nothing waits for these peers to act.
sys_echo_rq=$(escapes_of "$(associate_rq_hex PACS_Quarvine SYS_ECHO)")
open_peers=()
for i in 1 2; do
  exec {fd}<>/dev/tcp/127.0.0.1/$store
  printf '%b' "$sys_echo_rq" >&"$fd"
  [ "$(timeout 5 head -c 1 <&"$fd" | od -An -tx1 | tr -d ' ')" = 02 ] || fail "association $i not acknowledged"
  open_peers+=("$fd")
done
exec {fd}<>/dev/tcp/127.0.0.1/$store
open_peers+=("$fd")
stop_started=$SECONDS
stop_server TERM
[ $((SECONDS - stop_started)) -le 10 ] || fail "the stop took $((SECONDS - stop_started)) s with open associations"
for fd in "${open_peers[@]}"; do exec {fd}<&-; done

# A key that belongs to no certificate of ours: the secure ports stay shut
# and their services count as failed starts.
sql "UPDATE SETTINGS SET VALUE = '$certs/other.key' WHERE PARAM = 'CERT/tls/scp_private_key'" >/dev/null
start_server
wait_for_log "Main: Failed to start service 12StoreService on port $secure_store$" 1 60
wait_for_log "Main: Failed to start service 10MWLService on port $secure_mwl$"
wait_for_log '"Secure Store Service" : can not initialize security layer; This port will be disabled$'
wait_for_log "do not match$"
echo_as SYS_ECHO PACS_Quarvine 127.0.0.1 $store || fail "the plain store port went down with the secure one"
stop_server TERM

# The AES profile, kept for older peers: DCMTK's +pa is served then.
sql "UPDATE SETTINGS SET VALUE = '$certs/server.key' WHERE PARAM = 'CERT/tls/scp_private_key'" >/dev/null
# The server wrote its default at the first start.
sql "UPDATE SETTINGS SET VALUE = 'AES' WHERE PARAM = 'CERT/tls/profile'" >/dev/null
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'CERT/tls/profile'" | tr -d ' ')" = AES ] || fail "no profile setting"
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $secure_store$" 2 60
echo_as SYS_ECHO PACS_Quarvine +tls "$certs/client.key" "$certs/client.crt" +pa +cf "$certs/server.crt" \
  127.0.0.1 $secure_store || fail "C-ECHO over TLS with the AES profile"
stop_server TERM
echo PASS
