#!/usr/bin/env bash
# Configured clients are never locked out of the HTTP ports by strangers. At
# a file limit of 1,024 (256 connections per port, 64 from one address),
# eight stranger addresses (127.0.0.2-9) hold 64 silent connections each on
# the DICOMweb and the administration port, reopening what the server
# closes; meanwhile the DICOMweb client configured at 127.0.0.1 searches and
# the administrator (the accepted address, 127.0.0.1) reads the API, every
# answer within 5 s: a busy machine's delays stay below that, and a client
# locked out behind the strangers waits for their 10 s limit. A connection that never sends a byte is closed after the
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

QV_FILE_LIMIT=1024 start_admin 21880
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web"
login

# timed WHAT EXPECTED(regex) CURL-ARGS...: the answer's status and time.
timed() {
  local what=$1 expected=$2 code seconds
  shift 2
  read -r code seconds < <(curl -s -g -o /dev/null --max-time 10 -w '%{http_code} %{time_total}\n' "$@")
  echo "$what $code $seconds" >>"$QV_TEST_TMP/timed.log"
  [[ "$code" =~ ^($expected)$ ]] || fail "$what answered $code"
  awk -v s="$seconds" 'BEGIN { exit !(s <= 5.0) }' || fail "$what took $seconds s"
}

# The flood lasts 20 s and until five rounds have run beside it.
stop="$QV_TEST_TMP/flood.stop"
start_flood --source 127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9 \
  --count 64 --seconds 20 --reopen --until "$stop" "$web" "$HTTP_PORT"
rounds=0
while kill -0 $flood_pid 2>/dev/null; do
  rounds=$((rounds + 1))
  timed "QIDO $rounds" '200|204' "http://127.0.0.1:$web/studies"
  timed "API $rounds" 200 -b "$JAR" "$BASE/v2/about"
  [ $rounds -ge 5 ] && touch "$stop"
  sleep 0.2
done
wait $flood_pid || fail "the flood failed"
[ $rounds -ge 5 ] || fail "the flood ended after $rounds of 5 rounds"
wait_for_log "connections refused, the last from 127\.0\.0\.[2-9]" 1 60
kill -0 "$SERVER_PID" || fail "the server died"

# One silent connection on each port is closed long before the idle timeout.
python3 "$flood_py" flood --source 127.0.0.10 --count 1 --seconds 20 "$web" "$HTTP_PORT" >"$QV_TEST_TMP/silent.out"
for port in $web $HTTP_PORT; do
  read -r _ kept_at_first closed_at_end < <(awk -v port="$port" '$1 == port { sub("closed_at_once=", "", $3); sub("open_at_end=", "", $4); print port, $3, $4 }' "$QV_TEST_TMP/silent.out")
  [ "$kept_at_first" = 0 ] || fail "the silent connection on $port was closed at once"
  [ "$closed_at_end" = 0 ] || fail "the silent connection on $port was still open after 20 s"
done
wait_for_log "closing connection from 127.0.0.10: no progress within 10000 ms" 2 30

stop_server TERM
sort -k3 -n "$QV_TEST_TMP/timed.log" | tail -1 | sed 's/^/slowest: /'
echo "fair shares on $DB_DRIVER_NAME: ok"
