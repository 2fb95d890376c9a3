#!/usr/bin/env bash
# CPU of the HL7 status-event poll with a backlog of events that no link
# sends, run by hand (never by the tests).
#
#   bench/hl7/backlog.sh pg|mysql [BUILD_DIR]   BUILD_DIR defaults to build/ (scripts/build.sh)
#
# The server gets a server link that takes orders from RIS and RIS2 and a
# client link that sends general-order status messages for RIS alone. An
# MLLP peer (simple-hl7, as in the HL7 tests) sends 500 ORM orders from RIS
# (an ORM order gets no status messages) and 500 OMG orders from RIS2 (a
# sender no outgoing link lists). Then the server idles three windows of
# QV_BENCH_SECONDS (60) each, and its own CPU time (utime + stime of
# /proc/PID/stat) is taken for each: the first with an empty HL7_EVENT, the
# second from the moment 20,000 event rows for those orders (20 per order, in
# the form the status hooks write them) are inserted, the third after that.
# Prints CPU seconds per window, how long the backlog took to be closed and
# the machine's load.
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT, QV_MY_PORT as for the tests) and npm for the peer.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
kind=${1:?usage: backlog.sh pg|mysql [BUILD_DIR]}
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
if [ "${QV_BACKLOG_STAGE:-}" != run ]; then
  echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
fi
build=$(cd "${2:-$repo/build}" && pwd)

if [ "${QV_BACKLOG_STAGE:-}" != run ]; then
  export QV_BACKLOG_STAGE=run
  exec "$repo/tests/support/with-db.sh" "$kind" bash "$0" "$kind" "$build"
fi

export QV_SERVER="$build/app/quarvine-dicom-server"
[ -x "$QV_SERVER" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
peer_dir="$build/tests/hl7/service/node"
bash "$repo/tests/hl7/service/node/install-peer.sh" "$peer_dir" >/dev/null
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
seconds=${QV_BENCH_SECONDS:-60}
orders_per_sender=500
events_per_order=20

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

orders=$(free_port 42401); used_ports+="$orders "
ris=$(free_port 42411); used_ports+="$ris "
scalar() { sql "$1" | tr -d '[:space:]'; }

setting hl7/host/hostIdStringList "1,2"
for id in 1 2; do
  setting "hl7/host/$id/enabled" true
  setting "hl7/host/$id/serviceIdentificator" PACS
  setting "hl7/host/$id/hl7Version" 2.5.1
  setting "hl7/host/$id/hostIp" 127.0.0.1
done
setting hl7/host/1/externalClientsIdentificators "RIS
RIS2"
setting hl7/host/1/ConnectionType 2
setting hl7/host/1/port "$orders"
setting hl7/host/1/in/orm true
setting hl7/host/1/in/omg true
setting hl7/host/2/externalClientsIdentificators RIS
setting hl7/host/2/ConnectionType 1
setting hl7/host/2/port "$ris"
setting hl7/host/2/out/omg true

start_server
for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# load SENDER TYPE ORDER_SEGMENTS: the peer sends the orders on four
# connections; each must be accepted.
load() {
  local template="$QV_TEST_TMP/$1.hl7" accepted
  printf '%s\n' "MSH|^~\\&|$1|HOSP|PACS|RAD|20260301080000||$2|$1-{n}|P|2.5.1|||NE|AL" \
    "PID|1||PAT-$1-{n}^^^HOSP^MR||Roe^Richard||19700101|M" \
    "PV1|1|O" \
    "$3" \
    "OBR|1|ORD-$1-{n}^$1||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-$1-{n}||||||CT" >"$template"
  accepted=$(node "$peer_dir/peer.js" load "$orders" 4 "$orders_per_sender" "$template" | grep -c '"code":"AA"' || true)
  [ "$accepted" -eq "$orders_per_sender" ] || fail "$1: $accepted of $orders_per_sender orders accepted"
}
load RIS ORM^O01 "ORC|NW|ORD-RIS-{n}^RIS|||||^^^20260301093000"
load RIS2 OMG^O19^OMG_O19 "ORC|NW|ORD-RIS2-{n}^RIS2
TQ1|1||||||20260301093000"
[ "$(scalar "SELECT COUNT(*) FROM HL7_ORDER")" -eq $((2 * orders_per_sender)) ] || fail "orders missing"
sleep 5

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
events() { scalar "SELECT COUNT(*) FROM HL7_EVENT"; }
# idle_window: CPU seconds of the server over the next $seconds, counted from
# $1 (its CPU ticks at the start).
idle_window() {
  local start_ticks=$1 until=$((SECONDS + seconds))
  while [ $SECONDS -lt "$until" ]; do sleep 1; done
  awk -v t="$(( $(cpu_ticks) - start_ticks ))" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }'
}

[ "$(events)" -eq 0 ] || fail "events before the backlog"
empty=$(idle_window "$(cpu_ticks)")
[ "$(events)" -eq 0 ] || fail "events appeared while idle"

# The backlog: IP and A events of every order, as the procedure step and
# study arrival hooks write them.
n_rows=""
for n in $(seq 1 "$events_per_order"); do n_rows+="${n_rows:+ UNION ALL }SELECT $n AS N"; done
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
before=$(cpu_ticks)
started=$SECONDS
sql "INSERT INTO HL7_EVENT (STATUS, ORDER_ID, EVENT_TIME, PERFORMED_STATION_TITLE, IS_DEFERRED, EVENT_SOURCE)
     SELECT CASE WHEN G.N % 2 = 1 THEN 2 ELSE 3 END, O.ID, '$now', 'MODALITY', FALSE, 1
     FROM HL7_ORDER O CROSS JOIN ($n_rows) G ORDER BY G.N, O.ID" >/dev/null
inserted=$(events)
[ "$inserted" -eq $((2 * orders_per_sender * events_per_order)) ] || fail "$inserted event rows inserted"
# The window lasts $seconds, or until the backlog is closed if that takes
# longer (at most five minutes).
closed=""
until=$((started + seconds))
while [ $SECONDS -lt "$until" ] || { [ -z "$closed" ] && [ $SECONDS -lt $((started + 300)) ]; }; do
  [ -z "$closed" ] && [ "$(events)" -eq 0 ] && closed=$((SECONDS - started))
  sleep 1
done
window=$((SECONDS - started))
with_backlog=$(awk -v t="$(( $(cpu_ticks) - before ))" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')
[ -n "$closed" ] || fail "$(events) of $inserted events still open after $window s"
after=$(idle_window "$(cpu_ticks)")
[ "$(events)" -eq 0 ] || fail "events reappeared"
[ "$(scalar "SELECT COUNT(*) FROM HL7_FOR_SEND")" -eq 0 ] || fail "status messages were queued for orders no link sends"
rss=$(awk '/VmRSS/ {printf "%.0f MiB", $2 / 1024}' "/proc/$SERVER_PID/status")
stop_server TERM

echo "load after: $(uptime | sed 's/.*load average: //')"
echo "orders: $orders_per_sender ORM from RIS, $orders_per_sender OMG from RIS2; backlog: $inserted HL7_EVENT rows; server RSS at the end: $rss"
printf '%-46s %14s\n' "server idle for $seconds s" "CPU seconds"
printf '%-46s %14s\n' "empty HL7_EVENT" "$empty"
printf '%-46s %14s\n' "$inserted-row backlog inserted at the start (${window} s)" "$with_backlog"
printf '%-46s %14s\n' "afterwards (backlog closed)" "$after"
echo "backlog closed within ${closed} s (polled once a second)"
