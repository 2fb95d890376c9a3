#!/usr/bin/env bash
# 1,100 idle connections to the administration port of a server whose file
# limit is 1,024: the connection caps close most of them at once, the
# process keeps running, and the administration API and C-STORE go on
# working meanwhile.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
peer="$QV_SOURCE_DIR/tests/http-server/system/peer.py"

enable_store 21790
add_storage "$QV_TEST_TMP/storage"
add_store_peer
QV_FILE_LIMIT=1024 start_admin 21800 LANG=C.UTF-8
[ "$(awk '/^Max open files/ {print $4}' "/proc/$SERVER_PID/limits")" = 1024 ] || fail "the file limit is not 1024"
wait_for_log "Successfully started service [0-9]*StoreService on port $store"

coproc IDLE { python3 "$peer" idle "$HTTP_PORT" 127.0.0.1 1100 1024; }
read -r -t 120 open seconds <&"${IDLE[0]}" || fail "the idle peer did not report"
[ "$open" -lt 1024 ] || fail "$open idle connections held open"
# Those within the caps stay open until their first request is 10 s late; a
# busy machine may only get to closing the others after that.
[ "$open" -gt 0 ] || [ "$seconds" -ge 10 ] || fail "every idle connection closed within ${seconds}s"
kill -0 "$SERVER_PID" || fail "the server died"
wait_for_log "connections refused" 1 60

# Another address is served while the idle connections are held.
call() {
  local method=$1 path=$2; shift 2
  STATUS=$(curl -s -g --interface 127.0.0.2 -X "$method" -b "$JAR" -c "$JAR" -D "$HEADERS" -o "$BODY" \
    -w '%{http_code}' "$@" "$BASE$path")
}
login
call GET /v2/about; expect 200 "the administration API beside the idle connections"
dump2dcm -q +Ug +te "$QV_SOURCE_DIR/scripts/first-image.dump" "$QV_TEST_TMP/first.dcm"
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/first.dcm" >"$QV_TEST_TMP/storescu.out" 2>&1 \
  || fail "C-STORE beside the idle connections: $(cat "$QV_TEST_TMP/storescu.out")"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 1 ] || fail "the stored image has no row"

# Once the idle connections end, their address is served again.
exec {IDLE[1]}>&-
wait "$IDLE_PID" 2>/dev/null || true
wait_value "the API from the address of the idle connections" 200 20 \
  curl -s -o /dev/null -w '%{http_code}' -b "$JAR" "$BASE/v2/about" --interface 127.0.0.2
wait_value "a page from the address of the idle connections" 200 20 \
  curl -s -o /dev/null -w '%{http_code}' "$BASE/index.html"
stop_server TERM
echo "idle connections on $DB_DRIVER_NAME: ok"
