#!/usr/bin/env bash
# A RIS that never answers the status messages of five orders and answers
# the rest at once: the other orders' messages still reach it within one
# answer time, the five stay queued with their attempts counted in the
# database, the administration API lists them, the log reports each long wait
# once, and after a restart the healthy orders go first again.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
: "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

first=22451; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=22471
orders=$(free_port "$first"); used_ports+="$orders "
ris=$(free_port $((first + 5))); used_ports+="$ris "

scalar() { sql "$1" | tr -d '[:space:]'; }
# How long the peer has to answer a status message, and a generous bound for
# one that must not wait behind the silent ones: that answer time, the event
# pass and the queue poll, with room for a busy machine.
answer_time=30
bound=$((answer_time + 25))

host() { setting "hl7/host/$1/$2" "$3"; }
setting hl7/host/hostIdStringList "1,2"
for id in 1 2; do
  host $id enabled true
  host $id serviceIdentificator PACS
  host $id externalClientsIdentificators RIS
  host $id hl7Version 2.5.1
  host $id hostIp 127.0.0.1
done
host 1 ConnectionType 2
host 1 port "$orders"
host 1 in/omg true
host 2 ConnectionType 1
host 2 port "$ris"
host 2 out/omg true
# Longer than a healthy message waits behind a silent one in flight, shorter
# than the silent ones wait.
setting hl7/queue_wait_warning 60

received="$QV_TEST_TMP/received"
node "$QV_HL7_PEER_DIR/peer.js" quiet "$ris" 1200 'ORC\|[A-Z]*\|ORD-S' >"$received" 2>"$QV_TEST_TMP/peer.err" &
peer=$!
trap 'kill $peer 2>/dev/null || true; cleanup_server' EXIT
for _ in $(seq 1 100); do grep listening "$received" >/dev/null 2>&1 && break; sleep 0.1; done

start_admin $((first + 10))
login
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# order NAME: sends a general order with placer number ORD-NAME; prints its id.
order() {
  local file="$QV_TEST_TMP/$1.hl7" answers
  printf '%s\n\n' "MSH|^~\\&|RIS|HOSP|PACS|RAD|20260301080000||OMG^O19^OMG_O19|OMG-$1|P|2.5.1|||NE|AL
PID|1||PAT-$1^^^HOSP^MR||Doe^Jane||19800102|F
PV1|1|O
ORC|NW|ORD-$1^RIS
TQ1|1||||||20260301093000
OBR|1|ORD-$1^RIS||CT-HEAD^CT Head^LOCAL||||||||||||||ACC-$1||||||CT" >"$file"
  answers=$(node "$QV_HL7_PEER_DIR/peer.js" send "$orders" "$file") || fail "order $1: $answers"
  grep -F '"code":"AA"' >/dev/null <<<"$answers" || fail "order $1 not accepted: $answers"
  scalar "SELECT ID FROM HL7_ORDER WHERE PLACER_ORDER = 'ORD-$1^RIS'"
}
# raise ID...: an IN PROGRESS event for each order, as a modality's report raises it.
raise() {
  local id
  for id in "$@"; do
    sql "INSERT INTO HL7_EVENT (STATUS, ORDER_ID, EVENT_TIME, PERFORMED_STATION_TITLE, IS_DEFERRED, EVENT_SOURCE)
         VALUES (2, $id, '$(date -u +%Y-%m-%dT%H:%M:%SZ)', 'CT1', FALSE, 1)" >/dev/null
  done
}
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
  fail "no status message of order $name within ${3:-$bound} s: queue $(sql "SELECT ID, ORDER_ID, ATTEMPTS, NEXT_ATTEMPT, LAST_ANSWER, CLAIM_OWNER FROM HL7_FOR_SEND")"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

silent=()
for n in 1 2 3 4 5; do silent+=("$(order S$n)"); done
healthy=()
for n in 1 2 3 4 5; do healthy+=("$(order H$n)"); done

# 1. The five silent orders' messages go out one after the other, each held
# for the answer time, then wait for their next attempt.
raise "${silent[@]}"
wait_value "silent orders tried" 5 $((6 * answer_time + 60)) \
  bash -c "for n in 1 2 3 4 5; do grep -q 'ORC|SC|ORD-S'\$n'^' '$received' && echo x; done | wc -l"

# 2. Healthy orders raised now reach the RIS within one answer time,
# however often the silent ones come up for another attempt.
for n in 1 2 3; do
  since=$(now_ms)
  raise "${healthy[$((n - 1))]}"
  waited=$(arrived_within H$n "$since")
  echo "healthy order H$n: first status message after $waited ms"
  sleep 7
done

# 3. The queue of the link lists the five silent orders with their attempts
# and the last answer, and the log has said once per message that it waits.
wait_for_log "HL7 message [0-9]+ for RIS has waited in the queue of HL7 host id 2 for more than 60 s" 5 60
call GET /v2/hl7/settings/2/queue; expect 200 "queue of the client link"
[ "$(jq -c '[.[].order]|sort' "$BODY")" = "$(printf '%s\n' "${silent[@]}" | sort -n | jq -cs .)" ] \
  || fail "queue: $(cat "$BODY")"
jq -e 'all(.[]; .messageType == "OMG" and .attempts >= 1 and (.lastAnswer | test("no answer within")) and .nextAttempt != null)' \
  "$BODY" >/dev/null || fail "queue entries: $(cat "$BODY")"
call GET /v2/hl7/settings/9/queue; expect 404 "queue of no link"
call GET /v2/hl7/settings/abc/queue; expect 400 "queue of a bad id"
attempts_before=$(scalar "SELECT SUM(ATTEMPTS) FROM HL7_FOR_SEND")

# 4. Across a restart the backoff stands and the healthy orders go first.
stop_server TERM 60
raise "${healthy[3]}" "${healthy[4]}"
since=$(now_ms)
start_server QUARVINE_ADMIN_PAGES_DIR="$PAGES" QUARVINE_DEFAULT_ADMIN_PASSWORD="$ADMIN_PASSWORD"
# Counted from the start of the process, so the start-up comes on top; a
# silent message due again may still go out just before them.
for n in 4 5; do
  waited=$(arrived_within H$n "$since" $((bound + 30)))
  echo "healthy order H$n after the restart: first status message $waited ms after the start"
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
