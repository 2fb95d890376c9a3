# Helpers for the system tests of HL7 status messages: a server link that
# takes general orders from RIS on port $orders and a client link that sends
# their status messages to a RIS peer on port $ris. Source after server.sh,
# with $orders and $ris chosen.

scalar() { sql "$1" | tr -d '[:space:]'; }
host() { setting "hl7/host/$1/$2" "$3"; }

# status_links: the SETTINGS rows of the two links, 1 for orders and 2 for
# status messages.
status_links() {
  local id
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
}

# order_link: the SETTINGS rows of one server link (id 1) that takes ORM
# orders from RIS at 127.0.0.1 on port $orders.
order_link() {
  local kv
  setting hl7/host/hostIdStringList 1
  for kv in enabled=true serviceIdentificator=PACS externalClientsIdentificators=RIS hl7Version=2.5.1 \
    hostIp=127.0.0.1 ConnectionType=2 "port=$orders" in/orm=true; do
    host 1 "${kv%%=*}" "${kv#*=}"
  done
}

# start_ris PATTERN: the RIS peer, answering at once every message but those
# that match PATTERN; what it receives goes to $received, its pid to
# $ris_peer.
start_ris() {
  received="$QV_TEST_TMP/received"
  node "$QV_HL7_PEER_DIR/peer.js" quiet "$ris" 1200 "$1" >"$received" 2>"$QV_TEST_TMP/peer.err" &
  ris_peer=$!
  for _ in $(seq 1 100); do grep listening "$received" >/dev/null 2>&1 && break; sleep 0.1; done
}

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

# raise_status STATUS ID...: an event of that order status (2 in progress, 3
# some results, 4 completed) for each order, as a modality's report raises it.
raise_status() {
  local status=$1 id; shift
  for id in "$@"; do
    sql "INSERT INTO HL7_EVENT (STATUS, ORDER_ID, EVENT_TIME, PERFORMED_STATION_TITLE, IS_DEFERRED, EVENT_SOURCE)
         VALUES ($status, $id, '$(date -u +%Y-%m-%dT%H:%M:%SZ)', 'CT1', FALSE, 1)" >/dev/null
  done
}
raise() { raise_status 2 "$@"; }

# status_messages: "placer status" of every status message the RIS got, in
# the order they arrived.
status_messages() {
  jq -r 'select(.received) | .received' "$received" | tr '\r' '\n' | awk -F'|' '$1 == "ORC" && $2 == "SC" { sub(/\^.*/, "", $3); print $3, $6 }'
}
