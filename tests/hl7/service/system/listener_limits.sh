#!/usr/bin/env bash
# The HL7 listener of the real server against connections that send nothing,
# started at a file limit of 1,024: 1,100 idle connections leave C-ECHO, the
# worklist and the listener itself working (the listener keeps no more than
# its cap and its line of waiting sockets), a silent connection is closed after the idle limit, and a
# connection from an address that is not the link's host is closed at once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}" "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

store=$(free_port 22601); used_ports+="$store "
mwl=$(free_port 22611); used_ports+="$mwl "
orders=$(free_port 22621); used_ports+="$orders "

setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port "$mwl"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('MODALITY', 'HL7 test', '127.0.0.1', 104, 0, 15, 1)" >/dev/null
setting hl7/connection_idle_timeout 3
setting hl7/host/hostIdStringList 1
for kv in enabled=true serviceIdentificator=PACS externalClientsIdentificators=RIS hl7Version=2.5.1 \
  hostIp=127.0.0.1 ConnectionType=2 port="$orders" in/orm=true; do
  setting "hl7/host/1/${kv%%=*}" "${kv#*=}"
done

ulimit -Sn 1024
start_server
ulimit -Sn "$(ulimit -Hn)"
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Successfully started service 10MWLService on port $mwl$" 1 30
for _ in $(seq 1 600); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

hold() { # NAME COUNT SECONDS [LOCAL ADDRESS]: starts the peer in the background
  node "$QV_HL7_PEER_DIR/peer.js" hold "$orders" "$2" "$3" ${4:+"$4"} >"$QV_TEST_TMP/$1" 2>&1 &
}
open_count() { # NAME: connections the peer last saw open
  sed -n 's/^{"open":\([0-9]*\)}$/\1/p' "$QV_TEST_TMP/$1" | tail -1
}
wait_open() { # NAME EXPECTED(regex) SECONDS
  wait_value "open connections of $1" "$2" "$3" open_count "$1"
}
alive() { kill -0 "$SERVER_PID" 2>/dev/null || fail "the server is gone"; }
# Connections the server's side holds on the listener's port. The client's
# own count would also hold connections the kernel dropped from a full
# accept queue, which the client still believes open.
held() { ss -Htn state established "( sport = :$orders )" | wc -l; }

# 1. The flood: the listener keeps at most its cap of 64 and a line of 256
# sockets waiting for a place; the rest are closed at once.
hold flood 1100 60
flood=$!
for _ in $(seq 1 1200); do grep -q connected "$QV_TEST_TMP/flood" && break; sleep 0.1; done
grep -q connected "$QV_TEST_TMP/flood" || fail "the flood did not connect: $(cat "$QV_TEST_TMP/flood")"
at_most() { local n; n=$("${@:2}"); [ "$n" -le "$1" ] && echo ok || echo "$n"; }
wait_value "connections held during the flood" ok 45 at_most 320 held
files=$(ls "/proc/$SERVER_PID/fd" | wc -l)
[ "$files" -lt 900 ] || fail "the server holds $files descriptors"
alive
out=$(echoscu -aet MODALITY -aec PACS_Quarvine 127.0.0.1 "$store" 2>&1) || fail "C-ECHO during the flood: $out"
findscu -W -aet MODALITY -aec PACS_Quarvine 127.0.0.1 "$mwl" -k PatientID=NOBODY >"$QV_TEST_TMP/find.out" 2>&1 \
  || fail "worklist query during the flood: $(cat "$QV_TEST_TMP/find.out")"

# 2. What the listener kept is closed after the idle limit.
wait_value "connections held after the idle limit" 0 30 held
kill "$flood" 2>/dev/null || true
wait "$flood" 2>/dev/null || true
alive

# 3. Another address of this machine is not the link's host.
# The peer holds its line for up to 30 s; the server's close is awaited
# from the moment the peer has connected, not from its start, which a busy
# machine may delay by seconds.
hold stranger 1 30 127.0.0.2
stranger=$!
for _ in $(seq 1 1200); do grep -q connected "$QV_TEST_TMP/stranger" && break; sleep 0.1; done
grep -q connected "$QV_TEST_TMP/stranger" || fail "the stranger did not connect: $(cat "$QV_TEST_TMP/stranger")"
wait_open stranger 0 30
wait_for_log "HL7 connection refused: 127.0.0.2 is not the link's host" 1 30
kill "$stranger" 2>/dev/null || true
wait "$stranger" 2>/dev/null || true

# 4. After all that the listener still answers an order.
file="$QV_TEST_TMP/order.hl7"
printf '%s\n' "MSH|^~\\&|RIS|HOSP|PACS|RAD|20260301080000||ORM^O01|L-1|P|2.5.1|||NE|AL" \
  "PID|1||PAT-L1^^^HOSP^MR||Roe^Richard||19700101|M" "PV1|1|O" "ORC|NW|ORD-L1^RIS|||||^^^20260301093000" \
  "OBR|1|ORD-L1^RIS||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-L1||||||CT" >"$file"
answer=$(node "$QV_HL7_PEER_DIR/peer.js" send "$orders" "$file") || fail "peer send: $answer"
grep -q '"code":"AA"' <<<"$answer" || fail "order after the flood: $answer"

stop_server TERM
echo PASS
