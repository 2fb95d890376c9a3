#!/usr/bin/env bash
# HL7 host links over the administration API: list, read, add, change and
# remove with every refused input; ids given again once they are the
# largest; concurrent additions get ids of their own. Changing a server
# link's port through the API replaces its worker at once: an independent
# MLLP client reaches the new port, the old one is closed.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
: "${QV_HL7_PEER_DIR:?the installed MLLP peer}"

start_admin 22260
call GET /v2/hl7/settings; expect 401 "no session"
login

call GET /v2/hl7/settings; expect 200 "empty list"
[ "$(jq -c '[.hostCount,.hl7hosts,.needRestart,.canChange]' "$BODY")" = '[0,[],false,true]' ] || fail "empty list: $(cat "$BODY")"

# host [jq filter]: the write form of a server link, changed by the filter.
host() {
  jq -cn '{enabled:false, description:"link", serviceIdentificator:"PACS", externalClientsIdentificators:["RIS"],
           encoding:"UTF-8", startBlock:11, endBlock:[28,13], segmentSeparator:13, hl7Version:"2.5.1",
           connectionType:"TCP/IP Server", incoming:{orm:true}, outgoing:{},
           timeoutSendDoneAftreLastReceivingDicom:5, ip:"127.0.0.1", port:2575}' | jq -c "${1:-.}"
}

run_table <<TABLE
404 GET /v2/hl7/settings/1
400 GET /v2/hl7/settings/abc
400 DELETE /v2/hl7/settings/abc
400 POST /v2/hl7/settings application/json {not json
400 POST /v2/hl7/settings application/json $(host 'del(.hl7Version)')|
400 POST /v2/hl7/settings application/json []|
400 POST /v2/hl7/settings application/json $(host '.incoming=[]')|incoming
400 POST /v2/hl7/settings application/json $(host '.outgoing=true')|outgoing
400 POST /v2/hl7/settings application/json $(host '.enabled="yes"')|enabled
400 POST /v2/hl7/settings application/json $(host '.externalClientsIdentificators="RIS"')|externalClientsIdentificators
400 POST /v2/hl7/settings application/json $(host '.startBlock="11"')|startBlock
400 POST /v2/hl7/settings application/json $(host '.endBlock=[28,"13"]')|Invalid byte value in END_BYTE array
400 POST /v2/hl7/settings application/json $(host '.connectionType="TCP/IP Peer"')|Unknown HL7 connection type
400 POST /v2/hl7/settings application/json $(host '.timeoutSendDoneAftreLastReceivingDicom=null')|timeoutSendDoneAftreLastReceivingDicom
400 POST /v2/hl7/settings application/json $(host '.port=0')|Invalid HL7 port range
400 POST /v2/hl7/settings application/json $(host '.port=65536')|Invalid HL7 port range
400 POST /v2/hl7/settings application/json $(host '.port=2575.5')|Invalid HL7 port range
415 PUT /v2/hl7/settings/1 text/plain $(host '.id=1')
400 PUT /v2/hl7/settings/1 application/json {not json
400 PUT /v2/hl7/settings/1 application/json $(host)|request json has no id
400 PUT /v2/hl7/settings/1 application/json $(host '.id="1"')|id
400 PUT /v2/hl7/settings/1 application/json $(host '.id=1|.endBlock=[true]')|Invalid value in END_BYTE array
400 PUT /v2/hl7/settings/1 application/json $(host '.id=1|.connectionType="server"')|Invalid HL7 connection type value
400 PUT /v2/hl7/settings/1 application/json $(host '.id=1|.port=70000')|Invalid HL7 port range
TABLE
server_log | grep -F "Bad json hl7 settings request: " >/dev/null || fail "no log line for a missing member"
[ "$(sql "SELECT COUNT(*) FROM SETTINGS WHERE PARAM LIKE 'hl7/host/%/%'")" = 0 ] || fail "a refused host was stored"

# Defaults and byte forms: no port, ip or interpretation; the default end
# bytes; the low 8 bits of the start byte; a connection type in any case;
# flags that are stored but not shown.
call POST /v2/hl7/settings -H 'Content-Type: text/plain' --data-binary "$(host 'del(.port,.ip)|.endBlock=[]|.startBlock=267|.connectionType="tcp/ip server"|.incoming={adt:true,oru:true,siu:true,omi:"yes"}|.segmentSeparator=200')"
expect 200 "first host"; body_is '{"id":1}' "first host"
call GET /v2/hl7/settings/1; expect 200 "host 1"
[ "$(jq -c '[.endBlock,.startBlock,.port,.ip,.unicodeInterpritation,.connectionType,.incoming,.outgoing,.segmentSeparator]' "$BODY")" = \
  '[[28,13],11,2575,"127.0.0.1","UTF-8","TCP/IP Server",{"omg":false,"omi":false,"orm":false},{"omg":false,"omi":false},-56]' ] \
  || fail "host 1: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'hl7/host/1/in/adt'")" = true ] || fail "in/adt not stored"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'hl7/host/1/endByte'")" = 1c0d ] || fail "end bytes: $(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'hl7/host/1/endByte'")"

# Ids: after 1, 2, 3 removing 3 gives 3 again, removing 2 gives 4.
for expected in 2 3; do call POST /v2/hl7/settings --data-binary "$(host)"; body_is "{\"id\":$expected}" "host $expected"; done
call DELETE /v2/hl7/settings/3; expect 200 "remove 3"
call POST /v2/hl7/settings --data-binary "$(host)"; body_is '{"id":3}' "id again"
call DELETE /v2/hl7/settings/2; expect 200 "remove 2"
call DELETE /v2/hl7/settings/2; expect 200 "remove a missing host"
call POST /v2/hl7/settings --data-binary "$(host)"; body_is '{"id":4}' "largest plus one"
[ "$(sql "SELECT COUNT(*) FROM SETTINGS WHERE PARAM LIKE 'hl7/host/2/%'")" = 0 ] || fail "rows of host 2 left"

# The body's id names the host, not the path; an unknown id adds the host.
call PUT /v2/hl7/settings/1 -H 'Content-Type: Application/JSON; charset=UTF-8' --data-binary "$(host '.id=7|.description="seven"')"
expect 200 "change on another path"
call GET /v2/hl7/settings/7; expect 200 "host 7"; [ "$(json .description)" = seven ] || fail "host 7: $(cat "$BODY")"
call GET /v2/hl7/settings/1; [ "$(json .description)" = link ] || fail "host 1 changed: $(cat "$BODY")"

# Concurrent additions each get an id of their own.
for _ in 1 2 3 4 5 6; do
  curl -s -b "$JAR" -X POST --data-binary "$(host)" "$BASE/v2/hl7/settings" >>"$QV_TEST_TMP/ids" &
done
wait
[ "$(jq -s -c '[.[].id]|sort' "$QV_TEST_TMP/ids")" = '[8,9,10,11,12,13]' ] || fail "concurrent ids: $(cat "$QV_TEST_TMP/ids")"
call GET /v2/hl7/settings
[ "$(jq -c '[.hostCount,([.hl7hosts[].id]|sort),.needRestart]' "$BODY")" = '[10,[1,3,4,7,8,9,10,11,12,13],false]' ] \
  || fail "list: $(jq -c '[.hostCount,[.hl7hosts[].id],.needRestart]' "$BODY")"
for id in 1 3 4 7 8 9 10 11 12 13; do call DELETE "/v2/hl7/settings/$id"; expect 200 "remove $id"; done

# --- A server link edited through the API: its worker is replaced at once.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# await_port PORT open|closed
await_port() {
  for _ in $(seq 1 150); do
    if listening "$1"; then [ "$2" = open ] && return 0; else [ "$2" = closed ] && return 0; fi
    sleep 0.1
  done
  fail "port $1 is not $2"
}
order() {
  printf 'MSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083015||ORM^O01|%s|P|2.5.1|||NE|AL\n' "$1"
  printf 'PID|1||PAT-%s^^^HOSP^MR||Doe^John^Q||19800102|M\nPV1|1|O|RAD^101^1\n' "$1"
  printf 'ORC|NW|ORD-%s^HIS|||SC||^^^20240520093000^^R\n' "$1"
  printf 'OBR|1|ORD-%s^HIS||CT-HEAD^CT Head^LOCAL^^CT of the head^L2|||20240517||||||Suspected bleed|||99^House^Gregory||ACC-%s||||||CT\n' "$1" "$1"
}
# send_order PORT CONTROL-ID: the MLLP peer's answer code.
send_order() {
  order "$2" >"$QV_TEST_TMP/order-$2"
  (cd "$QV_HL7_PEER_DIR" && timeout 60 node peer.js send "$1" "$QV_TEST_TMP/order-$2") >"$QV_TEST_TMP/answer" \
    || fail "the MLLP peer failed on port $1: $(cat "$QV_TEST_TMP/answer")"
  jq -r .code "$QV_TEST_TMP/answer"
}

[ "$DB_DRIVER_NAME" = QMYSQL ] && first=22320 || first=22300
old_port=$(free_port "$first"); used_ports+="$old_port "
new_port=$(free_port $((old_port + 1))); used_ports+="$new_port "
call POST /v2/hl7/settings --data-binary "$(host ".enabled=true|.port=$old_port")"; expect 200 "server link"
link=$(json .id)
await_port "$old_port" open
[ "$(send_order "$old_port" OLD1)" = AA ] || fail "order on the first port: $(cat "$QV_TEST_TMP/answer")"

call PUT "/v2/hl7/settings/$link" -H 'Content-Type: application/json' --data-binary "$(host ".id=$link|.enabled=true|.port=$new_port")"
expect 200 "change the port"
await_port "$new_port" open
await_port "$old_port" closed
[ "$(send_order "$new_port" NEW1)" = AA ] || fail "order on the new port: $(cat "$QV_TEST_TMP/answer")"
[ "$(sql "SELECT COUNT(*) FROM HL7_ORDER")" = 2 ] || fail "orders: $(sql "SELECT COUNT(*) FROM HL7_ORDER")"
listening "$old_port" && fail "the old port still listens"

# Removing the link closes its port too.
call DELETE "/v2/hl7/settings/$link"; expect 200 "remove the link"
await_port "$new_port" closed
kill -0 "$SERVER_PID" || fail "the server died"
