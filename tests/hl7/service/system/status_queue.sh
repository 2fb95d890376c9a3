#!/usr/bin/env bash
# A RIS that never answers the status messages of five orders and answers
# the rest at once: the other orders' messages still reach it within seconds
# (the link opens further connections while unanswered ones hold theirs), the
# five stay queued with their attempts counted in the database, the
# administration API lists them, the log reports each long wait once, and
# after a restart the healthy orders go within seconds again.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
source "$QV_SOURCE_DIR/tests/hl7/service/system/status_links.sh"
: "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

first=22451; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=22471
orders=$(free_port "$first"); used_ports+="$orders "
ris=$(free_port $((first + 5))); used_ports+="$ris "

# How long the peer has to answer a status message, and the bound for one
# that must not wait behind the silent ones: the event pass and the send,
# with room for a busy machine, well below the answer time a message waited
# when it queued behind an unanswered one.
answer_time=30
bound=15

status_links
# Longer than a healthy message waits behind a silent one in flight, shorter
# than the silent ones wait.
setting hl7/queue_wait_warning 60
# The link's connections to the peer are logged at DEBUG.
setting LoggingsSettings/log-level DEBUG

trap 'kill ${ris_peer:-} 2>/dev/null || true; cleanup_server' EXIT
start_ris 'ORC\|[A-Z]*\|ORD-S'

start_admin $((first + 10))
login
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# arrivals NAME: how many status messages of order ORD-NAME the peer got.
arrivals() { grep -c "ORC|SC|ORD-$1^" "$received" || true; }
# arrived_within NAME SINCE_MS [BOUND]: the milliseconds from SINCE_MS to the
# first status message of order ORD-NAME, waiting up to the bound.
arrived_within() {
  local name=$1 since=$2 deadline=$((SECONDS + ${3:-$bound})) at
  while [ $SECONDS -lt $deadline ]; do
    at=$(grep -F "ORC|SC|ORD-$name^" "$received" | head -n 1 | sed -n 's/.*"at":\([0-9]*\).*/\1/p')
    [ -n "$at" ] && { echo $((at - since)); return 0; }
    sleep 0.2
  done
  fail "no status message of order $name within ${3:-$bound} s: queue $(sql "SELECT ID, ORDER_ID, ATTEMPTS, NEXT_ATTEMPT, LAST_ANSWER, CLAIMED_BY FROM HL7_FOR_SEND")"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

silent=()
for n in 1 2 3 4 5; do silent+=("$(order S$n)"); done
healthy=()
for n in 1 2 3 4 5; do healthy+=("$(order H$n)"); done

# 1. The five silent orders' messages go out, each holding its connection
# for the answer time, then wait for their next attempt.
raise "${silent[@]}"
wait_value "silent orders tried" 5 $((6 * answer_time + 60)) \
  bash -c "for n in 1 2 3 4 5; do grep -q 'ORC|SC|ORD-S'\$n'^' '$received' && echo x; done | wc -l"

# 2. Healthy orders raised now reach the RIS within seconds, however often
# the silent ones come up for another attempt.
for n in 1 2 3; do
  since=$(now_ms)
  raise "${healthy[$((n - 1))]}"
  waited=$(arrived_within H$n "$since")
  echo "healthy order H$n: first status message after $waited ms"
  [ "$waited" -le $((bound * 1000)) ] || fail "healthy order H$n waited $waited ms"
  sleep 7
done
opened=$(server_log | grep -c "Further connection to 127.0.0.1:$ris open" || true)
echo "further connections opened: $opened"
[ "$opened" -ge 1 ] || fail "no further connection opened"

# 3. The queue of the link lists the five silent orders with their attempts
# and the last answer, and the log has said once per message that it waits.
wait_for_log "HL7 message [0-9]+ for RIS has waited in the queue of HL7 host id 2 for more than 60 s" 5 60
# A silent order's first message may still be out, waiting its answer time
# on a connection it got only when another silent one gave its up: wait until
# each has gone unanswered once.
unanswered_everywhere() {
  call GET /v2/hl7/settings/2/queue
  [ "$STATUS" = 200 ] && jq -e 'all(.[]; .attempts >= 1 and .lastAnswer != null)' "$BODY" >/dev/null && echo yes
  sleep 1
}
wait_value "every silent order unanswered once" yes 120 unanswered_everywhere
call GET /v2/hl7/settings/2/queue; expect 200 "queue of the client link"
[ "$(jq -c '[.[].order]|sort' "$BODY")" = "$(printf '%s\n' "${silent[@]}" | sort -n | jq -cs .)" ] \
  || fail "queue: $(cat "$BODY")"
jq -e 'all(.[]; .messageType == "OMG" and .attempts >= 1 and (.lastAnswer | test("no answer within")) and .nextAttempt != null)' \
  "$BODY" >/dev/null || fail "queue entries: $(cat "$BODY")"
call GET /v2/hl7/settings/9/queue; expect 404 "queue of no link"
call GET /v2/hl7/settings/abc/queue; expect 400 "queue of a bad id"
attempts_before=$(scalar "SELECT SUM(ATTEMPTS) FROM HL7_FOR_SEND")

# 4. Across a restart the backoff stands and the healthy orders go within
# seconds of the link's connection to the RIS, beside the silent ones due again.
link_up="Socket connected to new SID"
ups=$(server_log | grep -c "$link_up" || true)
stop_server TERM 60
raise "${healthy[3]}" "${healthy[4]}"
start_server QUARVINE_ADMIN_PAGES_DIR="$PAGES" QUARVINE_DEFAULT_ADMIN_PASSWORD="$ADMIN_PASSWORD"
wait_for_log "$link_up" $((ups + 1)) 60
since=$(now_ms)
for n in 4 5; do
  waited=$(arrived_within H$n "$since")
  echo "healthy order H$n after the restart: first status message $waited ms after the link is up"
  [ "$waited" -le $((bound * 1000)) ] || fail "healthy order H$n waited $waited ms after the restart"
done
[ "$(scalar "SELECT SUM(ATTEMPTS) FROM HL7_FOR_SEND")" -ge "$attempts_before" ] || fail "attempts lost in the restart"
[ "$(scalar "SELECT COUNT(*) FROM HL7_FOR_SEND")" = 5 ] || fail "queue after the restart: $(sql "SELECT ORDER_ID, ATTEMPTS FROM HL7_FOR_SEND")"
# Each healthy message arrived once; each long wait was reported once.
for n in 1 2 3 4 5; do [ "$(arrivals H$n)" = 1 ] || fail "order H$n: $(arrivals H$n) status messages"; done
reported=$(server_log | sed -n 's/.*HL7 message \([0-9]*\) for RIS has waited in the queue.*/\1/p' | sort -n)
[ "$reported" = "$(sql "SELECT ID FROM HL7_FOR_SEND ORDER BY ID")" ] \
  || fail "long waits reported: $(server_log | grep -E 'has waited in the queue')"

stop_server TERM 60
echo PASS
