#!/usr/bin/env bash
# Configured clients are never locked out of the HTTP ports by strangers.
# Each row floods the DICOMweb and the administration port at once from
# stranger addresses, reopening what the server closes; meanwhile the
# DICOMweb client configured at 127.0.0.1 searches, the administrator (the
# accepted address, 127.0.0.1) logs in and reads the API, every answer
# within 5 s: a busy machine's delays stay below that, and a client locked
# out behind the strangers waits for their 10 s limit or longer.
#   silent:  connections that never send a byte, at a file limit of 1,024.
#   refused: connections that each send one request, answered 401, and then
#            stay open, at a file limit of 1,024 and with the server's own
#            limit (the strangers' share of 3,072 places per port taken by
#            thirteen addresses at their cap of 256 each). A connection whose requests
#            were all refused is a stranger's whatever its address; it gives
#            way to a configured client and is closed after a few seconds
#            idle.
# Then a connection that never sends a byte is closed after the
# first-request limit (10 s), not the idle timeout.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
# The raw TCP floods of the DICOM port tests.
source "$QV_SOURCE_DIR/tests/dicom/net/system/flood_support.sh"

first=21860
[ "$DB_DRIVER_NAME" = QMYSQL ] && first=21870
web=$(free_port "$first"); used_ports+="$web "
mkdir -p "$QV_TEST_TMP/tmp"
setting dicom/temporary_folder "$QV_TEST_TMP/tmp"
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
setting HttpServiceSettings/web-accept-address 127.0.0.1
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('WEB_FIND', 'http test', '127.0.0.1', 0, 0, 1, 2)" >/dev/null

# timed WHAT EXPECTED(regex) CURL-ARGS...: the answer's status and time.
timed() {
  local what=$1 expected=$2 code seconds
  shift 2
  read -r code seconds < <(curl -s -g -o /dev/null --max-time 10 -w '%{http_code} %{time_total}\n' "$@")
  echo "$what $code $seconds" >>"$QV_TEST_TMP/timed.log"
  [[ "$code" =~ ^($expected)$ ]] || fail "$what answered $code"
  awk -v s="$seconds" 'BEGIN { exit !(s <= 5.0) }' || fail "$what took $seconds s"
}
addresses() { seq -s, -f "127.0.0.%g" 2 $(($1 + 1)); }
starts=0

# row NAME FILE-LIMIT ADDRESSES COUNT SECONDS [FLOOD-ARGS...]: one flood of
# COUNT connections from each address on both ports, for SECONDS and until
# five rounds of the configured clients have run beside it.
row() {
  local name=$1 limit=$2 sources=$3 count=$4 seconds=$5 rounds=0
  shift 5
  starts=$((starts + 1))
  if [ $starts = 1 ]; then
    QV_FILE_LIMIT=$limit start_admin 21880
  else
    QV_FILE_LIMIT=$limit start_server QUARVINE_ADMIN_PAGES_DIR="$PAGES" QUARVINE_DEFAULT_ADMIN_PASSWORD="$ADMIN_PASSWORD"
    wait_for_log "HttServer listenning $HTTP_PORT port" $starts 60
  fi
  wait_for_log "Successfully started service [0-9]*WadoRsService on port $web" $starts
  local stop="$QV_TEST_TMP/flood.stop"
  rm -f "$stop"
  start_flood --source "$(addresses "$sources")" --count "$count" --seconds "$seconds" --reopen --until "$stop" "$@" \
    "$web" "$HTTP_PORT"
  while kill -0 $flood_pid 2>/dev/null; do
    rounds=$((rounds + 1))
    timed "$name: QIDO $rounds" '200|204' "http://127.0.0.1:$web/studies"
    rm -f "$JAR"
    timed "$name: login $rounds" 200 -c "$JAR" -X POST "$BASE/v2/login?login=admin&password=$(jq -rn --arg p "$ADMIN_PASSWORD" '$p|@uri')"
    timed "$name: API $rounds" 200 -b "$JAR" "$BASE/v2/about"
    [ $rounds -ge 5 ] && touch "$stop"
    sleep 0.2
  done
  wait $flood_pid || fail "$name: the flood failed"
  [ $rounds -ge 5 ] || fail "$name: the flood ended after $rounds of 5 rounds"
  kill -0 "$SERVER_PID" || fail "$name: the server died"
}

row silent 1024 8 64 12
wait_for_log "connections refused, the last from 127\.0\.0\.[2-9]" 1 60

# One silent connection on each port is closed long before the idle timeout.
python3 "$flood_py" flood --source 127.0.0.10 --count 1 --seconds 14 "$web" "$HTTP_PORT" >"$QV_TEST_TMP/silent.out"
for port in $web $HTTP_PORT; do
  read -r _ kept_at_first closed_at_end < <(awk -v port="$port" '$1 == port { sub("closed_at_once=", "", $3); sub("open_at_end=", "", $4); print port, $3, $4 }' "$QV_TEST_TMP/silent.out")
  [ "$kept_at_first" = 0 ] || fail "the silent connection on $port was closed at once"
  [ "$closed_at_end" = 0 ] || fail "the silent connection on $port was still open after 14 s"
done
wait_for_log "closing connection from 127.0.0.10: no progress within 10000 ms" 2 30
stop_server TERM

row refused 1024 8 64 8 --http /v2/about
stop_server TERM
row refused "" 13 256 8 --http /v2/about
server_log | grep -q "connections refused, the last from 127\.0\.0\.[0-9]*: too many" \
  || fail "the refused strangers were never capped"
stop_server TERM

awk '{ print $NF, $0 }' "$QV_TEST_TMP/timed.log" | sort -n | tail -3 | cut -d" " -f2- | sed "s/^/slowest: /"
echo "fair shares on $DB_DRIVER_NAME: ok"
