#!/usr/bin/env bash
# Two server processes on one database, both serving one HL7 client link to
# a RIS: every status message raised while both run reaches the RIS exactly
# once, and those of one order in the order they were raised. Then the
# process that sent a message the RIS leaves unanswered is killed: with no
# other traffic and a long answer time, the other process sends it again
# within a minute.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/support/peers.sh"
source "$QV_SOURCE_DIR/tests/hl7/service/system/status_links.sh"
: "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

first=22531; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=22561
orders=$(free_port "$first"); used_ports+="$orders "
ris=$(free_port $((first + 5))); used_ports+="$ris "
http=$(free_port $((first + 10))); used_ports+="$http "
second_http=$(free_port $((http + 1))); used_ports+="$second_http "
offset=$((second_http - http))

status_links
setting HttpServiceSettings/http-port "$http"
# The link's connection to the peer is logged at DEBUG.
setting LoggingsSettings/log-level DEBUG
# Long enough that only the kill, not the answer time, frees the message.
setting hl7/answer_timeout 600
trap 'kill ${ris_peer:-} 2>/dev/null || true; kill_peers; cleanup_server' EXIT
start_ris 'ORC\|[A-Z]*\|ORD-K'

link_up="Socket connected to new SID"
start_server
wait_for_log "$link_up" 1 60
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done
ids=()
for n in $(seq 1 8); do ids+=("$(order T$n)"); done
# The second process's order listener finds the port taken; its client link
# serves the same queue.
peer second "$DB_NAME"
OFFSET[second]=$offset
start_peer second
wait_peer_log second "$link_up" 1 60

# Three rounds of events over the eight orders while both processes run:
# in progress, some results, completed.
for status in 2 3 4; do
  raise_status "$status" "${ids[@]}"
  sleep 2
done
wait_value "status messages at the RIS" 24 180 bash -c "$(declare -f status_messages); received='$received' status_messages | wc -l"
wait_value "events left" 0 60 scalar "SELECT COUNT(*) FROM HL7_EVENT"
wait_value "status messages queued" 0 60 scalar "SELECT COUNT(*) FROM HL7_FOR_SEND WHERE MSG_TYPE = 'OMG'"
# Past the next polls of both processes: nothing goes a second time.
sleep 12
status_messages >"$QV_TEST_TMP/statuses"
[ "$(wc -l <"$QV_TEST_TMP/statuses")" -eq 24 ] || fail "status messages at the RIS: $(cat "$QV_TEST_TMP/statuses")"
for n in $(seq 1 8); do
  got=$(awk -v o="ORD-T$n" '$1 == o { print $2 }' "$QV_TEST_TMP/statuses" | paste -sd' ')
  [ "$got" = "IP A CM" ] || fail "order ORD-T$n: status messages $got"
done
# Each went once from one of the processes.
sent_first=$(server_log | grep -cE "HL7 message [0-9]+ sent" || true)
sent_second=$(logs second | grep -cE "HL7 message [0-9]+ sent" || true)
echo "status messages sent by the first process: $sent_first, by the second: $sent_second"
[ $((sent_first + sent_second)) -eq 24 ] || fail "$sent_first + $sent_second status messages sent"

# The kill.
killed=$(order K1)
raise "$killed"
arrivals() { grep -c "ORC|SC|ORD-K1^" "$received" || true; }
wait_value "first message of order K1" 1 60 arrivals
row=$(scalar "SELECT ID FROM HL7_FOR_SEND WHERE ORDER_ID = $killed")
# The message can reach the RIS before its sender's log line reaches the
# file: the sender is the process whose log names it.
sender=
for _ in $(seq 1 300); do
  if logs second | grep -qE "HL7 message $row sent"; then sender=second; break; fi
  if server_log | grep -qE "HL7 message $row sent"; then sender=first; break; fi
  sleep 0.1
done
[ -n "$sender" ] || fail "neither process logged sending message $row"
if [ "$sender" = second ]; then
  kill_peer second; survivor=first
else
  kill -KILL "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; survivor=second
fi
killed_at=$SECONDS
echo "sender of message $row killed; claim: $(sql "SELECT CLAIMED_BY FROM HL7_FOR_SEND WHERE ID = $row")"
wait_value "message of order K1 sent again by the $survivor process" 2 60 arrivals
echo "sent again by the $survivor process $((SECONDS - killed_at)) s after the kill"
if [ "$survivor" = first ]; then
  server_log | grep -qE "HL7 message $row sent" || fail "the first process did not log the send"
  stop_server TERM 60
else
  logs second | grep -qE "HL7 message $row sent" || fail "the second process did not log the send"
  stop_peer second TERM 60
fi
echo PASS
