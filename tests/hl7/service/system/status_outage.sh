#!/usr/bin/env bash
# The status message queue when the RIS fails.
# 1. A RIS that never answers sixteen orders goes down while their messages
#    wait for answers; two healthy orders are raised during the outage. When
#    the RIS is back, the healthy orders' first messages reach it within
#    seconds: the silent orders, whose messages went unanswered (the lost
#    connection counts as an attempt), use the connections only in turn and
#    never the last one.
# 2. A RIS that drops the connection whenever one order's message comes (and
#    answers the rest): that message goes again with growing delays, and its
#    row counts the attempts and says why; the other orders are not held up.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/hl7/service/system/status_links.sh"
: "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

first=22601; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=22641
orders=$(free_port "$first"); used_ports+="$orders "
ris=$(free_port $((first + 5))); used_ports+="$ris "

bound=15
status_links
setting hl7/answer_timeout 3
setting hl7/first_resend_delay 2
trap 'kill ${ris_peer:-} 2>/dev/null || true; cleanup_server' EXIT

start_server
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# first_arrival NAME: arrival time (ms) of order ORD-NAME's first status
# message at the RIS, empty while none came.
first_arrival() { grep -F "ORC|SC|ORD-$1^" "$received" | head -n 1 | sed -n 's/.*"at":\([0-9]*\).*/\1/p'; }
arrivals() { grep -c "ORC|SC|ORD-$1^" "$received" || true; }
queue() { sql "SELECT ID, ORDER_ID, ATTEMPTS, NEXT_ATTEMPT, LAST_ANSWER, CLAIMED_BY FROM HL7_FOR_SEND"; }

# 1. Sixteen silent orders, each tried at least once before the outage.
start_ris 'ORC\|[A-Z]*\|ORD-S'
silent=()
for n in $(seq 1 16); do silent+=("$(order S$n)"); done
healthy=("$(order H1)" "$(order H2)")
raise "${silent[@]}"
wait_value "silent orders tried" 16 120 \
  bash -c "for n in \$(seq 1 16); do grep -q 'ORC|SC|ORD-S'\$n'^' '$received' && echo x; done | wc -l"
kill "$ris_peer"; wait "$ris_peer" 2>/dev/null || true
raise "${healthy[@]}"
# Each status message of a silent order went unanswered at least once: in
# time or with the connection the outage closed.
wait_value "silent orders unanswered" 16 60 \
  scalar "SELECT COUNT(*) FROM HL7_FOR_SEND WHERE ATTEMPTS >= 1 AND ORDER_ID IN ($(IFS=,; echo "${silent[*]}"))"
sleep 3
mv "$received" "$QV_TEST_TMP/before-outage"
back=$(now_ms)
start_ris 'ORC\|[A-Z]*\|ORD-S'
for name in H1 H2; do
  deadline=$((SECONDS + bound + 5))
  while [ -z "$(first_arrival $name)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  at=$(first_arrival $name)
  [ -n "$at" ] || fail "no status message of order $name after the RIS came back: $(queue)"
  echo "healthy order $name: first status message $((at - back)) ms after the RIS came back"
  [ $((at - back)) -le $((bound * 1000)) ] || fail "order $name waited $((at - back)) ms after the RIS came back"
done
wait_value "healthy orders' rows gone" 0 30 \
  scalar "SELECT COUNT(*) FROM HL7_FOR_SEND WHERE ORDER_ID IN (${healthy[0]}, ${healthy[1]})"
for name in H1 H2; do [ "$(arrivals $name)" = 1 ] || fail "order $name: $(arrivals $name) status messages"; done
kill "$ris_peer"; wait "$ris_peer" 2>/dev/null || true

# 2. A RIS that drops the line on order D1's message.
sql "DELETE FROM HL7_FOR_SEND" >/dev/null
received="$QV_TEST_TMP/received-drop"
node "$QV_HL7_PEER_DIR/peer.js" drop "$ris" 600 'ORC\|[A-Z]*\|ORD-D' >"$received" 2>"$QV_TEST_TMP/peer.err" &
ris_peer=$!
dropped=$(order D1)
other=$(order E1)
raise "$dropped"
sleep 0.5
raise "$other"
wait_value "attempts of the dropped order" 4 90 bash -c "grep -c 'ORC|SC|ORD-D1^' '$received'"
mapfile -t times < <(grep -F 'ORC|SC|ORD-D1^' "$received" | sed -n 's/.*"at":\([0-9]*\).*/\1/p')
gaps=()
for i in 1 2 3; do gaps+=($((times[i] - times[i - 1]))); done
echo "order D1 sent again after ${gaps[*]} ms"
[ "${gaps[1]}" -gt "${gaps[0]}" ] && [ "${gaps[2]}" -gt "${gaps[1]}" ] || fail "delays do not grow: ${gaps[*]} ms"
[ "${gaps[0]}" -ge 1500 ] || fail "sent again after ${gaps[0]} ms, before the first delay"
row=$(sql "SELECT ATTEMPTS, LAST_ANSWER FROM HL7_FOR_SEND WHERE ORDER_ID = $dropped")
echo "queue row of order D1: $row"
[ "$(scalar "SELECT ATTEMPTS FROM HL7_FOR_SEND WHERE ORDER_ID = $dropped")" -ge 3 ] || fail "attempts: $row"
grep -q "connection closed before the answer" <<<"$row" || fail "last answer: $row"
[ "$(arrivals E1)" = 1 ] || fail "order E1: $(arrivals E1) status messages"

stop_server TERM 60
echo PASS
