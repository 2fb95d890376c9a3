#!/usr/bin/env bash
# The database connection pool with the real server. With 8 connections, a
# mixed load (DICOMweb searches from three addresses, admin requests, C-STORE
# associations and C-FIND loops, all at once) gets only answers of success:
# the requests beyond the 8 connections wait for one. With 1 connection,
# held by a search stuck behind a table lock, the requests that find none
# within the wait limit fail as busy: 503 with Retry-After over HTTP, 0xA700
# for C-STORE, 0xC000 for C-FIND, and the burst is logged once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

for from in 127.0.0.1 127.0.0.2 127.0.0.3; do web_client "$from" 7; done
root=1.2.826.0.1.3680043.9.7054
# study FILE STUDY N: instance N of a study of patient PID<STUDY>.
study_image() { make_dcm "$1" "$root.$2" "$root.$2.1" "$root.$2.1.$3" "DOE^P$2" "PID$2" CT; }
for s in 1 2 3; do study_image "$files/seed$s.dcm" "$s" 1; done
# Each store client sends two associations of ten instances of a study of
# its own.
for c in 1 2 3 4; do
  for round in 1 2; do
    mkdir -p "$files/client$c/$round"
    for n in $(seq 10); do study_image "$files/client$c/$round/$n.dcm" $((10 + c)) "$round$n"; done
  done
done

start_admin 21660 DB_MAX_CONNECTION=8
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web" 1 60
wait_for_log "Successfully started service [0-9]*StoreService on port $store" 1 60
store_files "$files"/seed*.dcm || fail "storescu of the seed studies failed"
login

results="$QV_TEST_TMP/results"
mkdir -p "$results"

# qido_client FROM ID: 40 searches on one connection, one status a line.
qido_client() {
  local args=() i
  for i in $(seq 40); do
    args+=(-o /dev/null "http://127.0.0.1:$web/studies?PatientID=PID$((i % 3 + 1))&includefield=all")
  done
  curl -s --interface "$1" -H 'Accept: application/dicom+json' -w '%{http_code}\n' "${args[@]}" >"$results/qido$2" \
    || echo "curl $?" >>"$results/qido$2"
}
# admin_client ID: 30 study lists on the session of login.
admin_client() {
  local args=() i
  for i in $(seq 30); do args+=(-o /dev/null "$BASE/v2/studies?patient-id=PID$((i % 3 + 1))"); done
  curl -s -b "$JAR" -w '%{http_code}\n' "${args[@]}" >"$results/admin$1" || echo "curl $?" >>"$results/admin$1"
}
# store_client ID: its instances, ten an association.
store_client() {
  local round
  for round in 1 2; do
    storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$files/client$1/$round"/*.dcm >>"$results/store$1" 2>&1 \
      || echo "storescu exit $?" >>"$results/store$1"
  done
}
# find_client ID: ten study searches, one association each.
find_client() {
  local i
  for i in $(seq 10); do
    findscu -v -S -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" -k QueryRetrieveLevel=STUDY \
      -k PatientID="PID$((i % 3 + 1))" -k StudyInstanceUID= >>"$results/find$1" 2>&1 || echo "findscu exit $?" >>"$results/find$1"
  done
}

pids=()
for i in $(seq 12); do qido_client "127.0.0.$((i % 3 + 1))" "$i" & pids+=($!); done
for i in 1 2 3; do admin_client "$i" & pids+=($!); done
for i in 1 2 3 4; do store_client "$i" & pids+=($!); done
for i in 1 2; do find_client "$i" & pids+=($!); done
for pid in "${pids[@]}"; do wait "$pid"; done

qido=$(cat "$results"/qido*)
[ "$(grep -c . <<<"$qido")" = 480 ] || fail "searches answered: $(grep -c . <<<"$qido") of 480: $(sort <<<"$qido" | uniq -c)"
[ -z "$(grep -vx 200 <<<"$qido")" ] || fail "searches under load: $(sort <<<"$qido" | uniq -c)"
admin=$(cat "$results"/admin*)
[ "$(grep -c . <<<"$admin")" = 90 ] || fail "admin requests answered: $(grep -c . <<<"$admin") of 90"
[ -z "$(grep -vx 200 <<<"$admin")" ] || fail "admin requests under load: $(sort <<<"$admin" | uniq -c)"
! grep -ilE "exit|OutOfResources|0xa7|refused|error" "$results"/store* >/dev/null \
  || fail "stores under load: $(grep -ihE "exit|OutOfResources|0xa7|refused|error" "$results"/store* | head -n 5)"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d '[:space:]')" = 83 ] || fail "stored rows after the load"
finals=$(cat "$results"/find* | grep -c "Received Final Find Response (Success)" || true)
[ "$finals" = 20 ] || fail "C-FIND under load: $finals of 20 succeeded: $(grep -h "Final Find Response" "$results"/find* | sort | uniq -c)"
! server_log | grep -F "No connection came free" >/dev/null || fail "a request waited past the limit under load"
stop_server TERM

# ---- one connection, held: the wait limit and the busy answers ----
# The first start inserted the key empty.
sql "UPDATE SETTINGS SET VALUE = '1000' WHERE PARAM = 'database/connection_wait_ms'" >/dev/null
mv "$QUARVINE_LOG_DIR" "$QV_TEST_TMP/log.load"
start_server DB_MAX_CONNECTION=1 QUARVINE_ADMIN_PAGES_DIR="$PAGES" QUARVINE_DEFAULT_ADMIN_PASSWORD="$ADMIN_PASSWORD"
wait_for_log "HttServer listenning $HTTP_PORT port" 1 60
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web" 1 60
wait_for_log "Successfully started service [0-9]*StoreService on port $store" 1 60
login

# The study table stays locked for 8 s from a session of the test's own (not
# the shared one, which the test's other statements use meanwhile); a
# search then holds the server's one connection while it waits for the lock.
case "$DB_DRIVER_NAME" in
QPSQL)
  sql_once "BEGIN; LOCK TABLE DICOM_STUDIES IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(8); COMMIT;" >/dev/null &
  blocked="SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()"
  ;;
QMYSQL)
  sql_once "LOCK TABLES DICOM_STUDIES WRITE; SELECT SLEEP(8); UNLOCK TABLES;" >/dev/null &
  blocked="SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE LIKE 'Waiting for table%'"
  ;;
esac
locker=$!
sleep 0.5
holder_status="$QV_TEST_TMP/holder"
(http 127.0.0.1 GET "/studies?PatientID=PID1" -H 'Accept: application/dicom+json' >"$holder_status") &
holder=$!
wait_value "the search waiting for the table lock" 1 5 sql "$blocked"

busy_search() {
  local start=$SECONDS
  curl -s --interface 127.0.0.2 -H 'Accept: application/dicom+json' -D "$results/busy.headers" -o /dev/null \
    -w '%{http_code}\n' "http://127.0.0.1:$web/studies?PatientID=PID2" >"$results/busy.status"
  echo $((SECONDS - start)) >"$results/busy.seconds"
}
busy_admin() {
  curl -s -b "$JAR" -D "$results/admin.headers" -o /dev/null -w '%{http_code}\n' "$BASE/v2/studies" >"$results/admin.status"
}
busy_store() {
  study_image "$files/late.dcm" 20 1
  storescu -v -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$files/late.dcm" >"$results/late.store" 2>&1 || true
}
busy_find() {
  findscu -v -S -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" -k QueryRetrieveLevel=STUDY -k PatientID=PID3 \
    -k StudyInstanceUID= >"$results/late.find" 2>&1 || true
}
busy_search & p1=$!
busy_admin & p2=$!
busy_store & p3=$!
busy_find & p4=$!
wait $p1 $p2 $p3 $p4

[ "$(cat "$results/busy.status")" = 503 ] || fail "search while the connection is held: $(cat "$results/busy.status")"
grep -iqE "^Retry-After: 1"$'\r'"?$" "$results/busy.headers" || fail "503 without Retry-After: $(cat "$results/busy.headers")"
[ "$(cat "$results/busy.seconds")" -ge 1 ] || fail "the search did not wait for the limit"
[ "$(cat "$results/admin.status")" = 503 ] || fail "admin request while the connection is held: $(cat "$results/admin.status")"
grep -iqE "^Retry-After: [0-9]+" "$results/admin.headers" || fail "admin 503 without Retry-After"
grep -qiE "Store Response \(.*(Refused: OutOfResources|0xa700)" "$results/late.store" \
  || fail "C-STORE while the connection is held: $(grep -i "Store Response" "$results/late.store")"
grep -iqE "Received Final Find Response \(.*(UnableToProcess|Unable to process|0xc000)" "$results/late.find" \
  || fail "C-FIND while the connection is held: $(grep -i "Find Response" "$results/late.find")"

wait $locker || true
wait $holder || true
# The search that held the connection is answered once the lock is gone.
[ "$(cat "$holder_status")" = 200 ] || fail "the search holding the connection: $(cat "$holder_status")"
# A burst ends after two wait limits without a refusal; the next request
# served logs its count.
sleep 2.5
[ "$(http 127.0.0.2 GET "/studies?PatientID=PID2" -H 'Accept: application/dicom+json')" = 200 ] \
  || fail "search after the connection came back"
# The four refusals at once are one burst: one line when it began and one
# with its count when it ended (the server's own background requests may
# make bursts of their own while the lock lasts).
burst=$(server_log | sed -n 's/.*DatabaseConnectionPool: \([0-9]*\) requests found no connection free within 1000 ms$/\1/p' | sort -n | tail -n 1)
[ -n "$burst" ] && [ "$burst" -ge 4 ] \
  || fail "the refusals are not logged as one burst: $(server_log | grep -F "DatabaseConnectionPool: ")"
stop_server TERM
