#!/usr/bin/env bash
# A server link's connections when its RIS leaks them, and a link with two
# hosts (a RIS and its fail-over).
# 1. A peer fills the link's 64 connections, each left open and idle after
#    its order was answered: the next order on a new connection is still
#    answered AA, the oldest idle connection of the link is closed for it,
#    and a connection that never sends a frame is closed after the 10 s
#    limit of a new connection (long before the idle timeout).
# 2. The link lists "127.0.0.2, 127.0.0.3": an order from the second host is
#    answered; one from 127.0.0.4 is refused with its address in the log.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}" "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

first=22701
[ "$DB_DRIVER_NAME" = QMYSQL ] && first=22751
mwl=$(free_port "$first"); used_ports+="$mwl "
orders=$(free_port $((first + 10))); used_ports+="$orders "
failover=$(free_port $((first + 20))); used_ports+="$failover "

setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port "$mwl"
setting hl7/host/hostIdStringList "1,2"
for kv in enabled=true serviceIdentificator=PACS externalClientsIdentificators=RIS hl7Version=2.5.1 \
  hostIp=127.0.0.1 ConnectionType=2 port="$orders" in/orm=true; do
  setting "hl7/host/1/${kv%%=*}" "${kv#*=}"
done
for kv in enabled=true serviceIdentificator=PACS externalClientsIdentificators=RIS hl7Version=2.5.1 \
  "hostIp=127.0.0.2, 127.0.0.3" ConnectionType=2 port="$failover" in/orm=true; do
  setting "hl7/host/2/${kv%%=*}" "${kv#*=}"
done

order() { # FILE ID: an order whose numbers carry ID ("{n}" for the peer's own)
  printf '%s\n' "MSH|^~\\&|RIS|HOSP|PACS|RAD|20260301080000||ORM^O01|K-$2|P|2.5.1|||NE|AL" \
    "PID|1||PAT-K$2^^^HOSP^MR||Roe^Richard||19700101|M" "PV1|1|O" "ORC|NW|ORD-K$2^RIS|||||^^^20260301093000" \
    "OBR|1|ORD-K$2^RIS||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-K$2||||||CT" >"$1"
}
answers() { grep -c '"code":"AA"' "$QV_TEST_TMP/$1" || true; }
open_count() { sed -n 's/^{"open":\([0-9]*\)}$/\1/p' "$QV_TEST_TMP/$1" | tail -1; }

start_server
wait_for_log "Main: Successfully started service 10MWLService on port $mwl$" 1 60
# Only the first link is probed: the second would log 127.0.0.1's refusal,
# and refusals are logged once a minute.
for _ in $(seq 1 600); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# 1. The leaking peer.
order "$QV_TEST_TMP/leak.hl7" 'L{n}'
node "$QV_HL7_PEER_DIR/peer.js" leak "$orders" 64 120 "$QV_TEST_TMP/leak.hl7" >"$QV_TEST_TMP/leak" 2>&1 &
leak=$!
wait_value "answered orders of the leaking peer" '^64$' 60 answers leak
wait_value "idle connections of the leaking peer" '^64$' 30 open_count leak
order "$QV_TEST_TMP/new.hl7" N1
answer=$(timeout 30 node "$QV_HL7_PEER_DIR/peer.js" send "$orders" "$QV_TEST_TMP/new.hl7") || fail "new order: $answer"
grep -q '"code":"AA"' <<<"$answer" || fail "a new order on a full link: $answer"
wait_for_log "Closing the oldest idle HL7 connection of the link for a new one from 127.0.0.1" 1 30
wait_value "idle connections after the new order" '^63$' 30 open_count leak
# A connection that never sends a frame goes after the first-frame limit.
node "$QV_HL7_PEER_DIR/peer.js" hold "$orders" 1 20 >"$QV_TEST_TMP/silent" 2>&1
[ "$(open_count silent)" = 0 ] || fail "a silent connection was still open after 20 s"
wait_for_log "No complete HL7 frame within the time limit of a new connection" 1 30
kill "$leak" 2>/dev/null || true
wait "$leak" 2>/dev/null || true

# 2. Two hosts on one link.
order "$QV_TEST_TMP/second.hl7" 'S{n}'
node "$QV_HL7_PEER_DIR/peer.js" leak "$failover" 1 20 "$QV_TEST_TMP/second.hl7" 127.0.0.3 >"$QV_TEST_TMP/second" 2>&1
[ "$(answers second)" = 1 ] || fail "the link's second host: $(cat "$QV_TEST_TMP/second")"
node "$QV_HL7_PEER_DIR/peer.js" leak "$failover" 1 3 "$QV_TEST_TMP/second.hl7" 127.0.0.4 >"$QV_TEST_TMP/stranger" 2>&1
[ "$(answers stranger)" = 0 ] || fail "an address that is no host of the link was answered"
wait_for_log "HL7 connection refused: 127.0.0.4 is not the link's host" 1 30

stop_server TERM
echo PASS
