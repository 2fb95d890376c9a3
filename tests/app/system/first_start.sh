#!/usr/bin/env bash
# A newcomer's first start with scripts/run.sh (on the binary under test, so
# nothing is built again, and on free ports instead of 3000, 8010 and 8000): the run command's own durable PostgreSQL cluster,
# a generated administrator password that logs in (the built-in one does not),
# the README's first image stored by storescu, found by QIDO and opened by
# its WADO address as a JPEG. A second start keeps the password and the rows;
# a server left with the built-in password warns at start until it is changed.
source "$QV_SOURCE_DIR/tests/support/server.sh"

run_dir="$QV_TEST_TMP/run"
# The cluster runs as the postgres user, who must reach its folder.
chmod 755 "$QV_TEST_TMP"
pg_port=$(free_port 21960); used_ports+="$pg_port "
store=$(free_port 21965); used_ports+="$store "
web=$(free_port 21970); used_ports+="$web "
admin=$(free_port 21975); used_ports+="$admin "
export QV_RUN_DIR="$run_dir" QV_RUN_PG_PORT="$pg_port" QV_RUN_SERVER="$QV_SERVER"
export QV_RUN_STORE_PORT="$store" QV_RUN_WEB_PORT="$web" QV_RUN_HTTP_PORT="$admin"
stop_cluster() { QV_DB_DIR="$run_dir/db" QV_PG_PORT="$pg_port" bash "$QV_SOURCE_DIR/scripts/dbctl.sh" stop pg || true; }
trap 'stop_cluster; cleanup_server' EXIT
# What the run command printed says more than the server's log when it stops
# before the server starts.
fail() { echo "FAIL: $*" >&2; cat "$QV_TEST_TMP/run.out" "$QUARVINE_LOG_DIR"/*.log >&2 2>/dev/null || true; exit 1; }

run_sql() {
  PGPASSWORD=$(cat "$run_dir/db-password") psql -X -q -tA -h 127.0.0.1 -p "$pg_port" -U quarvine -d quarvine -c "$1"
}

# run_archive: scripts/run.sh in the background; its exec makes its process
# the server's.
run_archive() {
  bash "$QV_SOURCE_DIR/scripts/run.sh" >"$QV_TEST_TMP/run.out" 2>&1 &
  SERVER_PID=$!
  wait_for_log "Successfully started service [0-9]*StoreService on port $store" 1 120
  wait_for_log "Successfully started service [0-9]*WadoRsService on port $web" 1 30
  wait_for_log "HttServer listenning $admin port" 1 30
}
restart_archive() {
  stop_server TERM
  rm -f "$QUARVINE_LOG_DIR"/*.log
  run_archive
}
builtin_warning="still logs in with the built-in default password"

run_archive
grep -F "password in $run_dir/admin-password" "$QV_TEST_TMP/run.out" >/dev/null || fail "run.sh does not say where the password is"
[ "$(stat -c '%a %U' "$run_dir/admin-password")" = "600 root" ] || fail "the password file is readable by others"
password=$(cat "$run_dir/admin-password")
[ -n "$password" ] || fail "empty password file"
settings=$(QV_DB_DIR="$run_dir/db" QV_PG_PORT="$pg_port" bash "$QV_SOURCE_DIR/scripts/dbctl.sh" settings pg)
for s in fsync=on synchronous_commit=on full_page_writes=on; do
  [[ " $settings " == *" $s "* ]] || fail "the run command's cluster is not durable: $settings"
done

login() { curl -s -o /dev/null -w '%{http_code}' -c "$QV_TEST_TMP/jar" -X POST "http://127.0.0.1:$admin/v2/login?login=admin&password=$1"; }
[ "$(login "$password")" = 200 ] || fail "the generated password does not log in"
[ "$(login 'Wkvq7462$')" = 401 ] || fail "the built-in password still logs in"
server_log | grep -F "$builtin_warning" >/dev/null && fail "warned about the built-in password with a generated one"

# The README's first image, search and WADO address.
dump2dcm +Ug +te "$QV_SOURCE_DIR/scripts/first-image.dump" "$QV_TEST_TMP/first.dcm" || fail "dump2dcm"
TCP_NODELAY=1 storescu -aet NEWCOMER -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/first.dcm" || fail "storescu of the first image"
[ "$(find "$run_dir/storage" -type f | wc -l)" = 1 ] || fail "the first image is not in the storage folder"
curl -s "http://127.0.0.1:$web/studies?PatientID=FIRST-1" >"$QV_TEST_TMP/studies.json"
[ "$(jq -r '.[0]."00100020".Value[0]' "$QV_TEST_TMP/studies.json")" = FIRST-1 ] || fail "QIDO does not find the first study: $(cat "$QV_TEST_TMP/studies.json")"
url=$(curl -s "http://127.0.0.1:$web/instances?PatientID=FIRST-1&includefield=StudyInstanceUID&includefield=SeriesInstanceUID" \
  | jq -r --arg web "$web" '.[0] | "http://127.0.0.1:\($web)/?requestType=WADO&studyUID=\(."0020000D".Value[0])&seriesUID=\(."0020000E".Value[0])&objectUID=\(."00080018".Value[0])&contentType=image/jpeg&rows=256&columns=256"')
# As a browser asks for it.
type=$(curl -s -o "$QV_TEST_TMP/first.jpg" -w '%{http_code} %{content_type}' \
  -H 'Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8' "$url")
[ "$type" = "200 image/jpeg" ] || fail "the WADO address answers '$type': $url"
file "$QV_TEST_TMP/first.jpg" | grep -F "JPEG image data" >/dev/null || fail "the WADO answer is no JPEG"

# A second start keeps the password and what was written.
restart_archive
[ "$(cat "$run_dir/admin-password")" = "$password" ] || fail "a second start replaced the password file"
[ "$(login "$password")" = 200 ] || fail "the generated password no longer logs in after a second start"
[ "$(run_sql "SELECT COUNT(*) FROM AE_TITLES WHERE AE_TITLE IN ('NEWCOMER', 'NEWCOMER_WEB')")" = 2 ] || fail "AE titles doubled or lost"

# A password row emptied behind the run command's back: the server falls back
# to the built-in password and says so at every start until it is changed.
stop_server TERM
run_sql "UPDATE SETTINGS SET VALUE = '' WHERE PARAM = 'HttpServiceSettings/web-password'"
rm -f "$QUARVINE_LOG_DIR"/*.log
run_archive
wait_for_log "$builtin_warning" 1 10
[ "$(login 'Wkvq7462$')" = 200 ] || fail "the built-in password does not log in"
status=$(curl -s -o /dev/null -w '%{http_code}' -b "$QV_TEST_TMP/jar" -X PUT -H 'Content-Type: application/json' \
  -d '{"currentLogin":"admin","currentPassword":"Wkvq7462$","newLogin":"admin","newPassword":"Choose-Your-0wn"}' \
  http://127.0.0.1:$admin/v2/login/settings)
[ "$status" = 200 ] || fail "the README's password change answered $status"
restart_archive
server_log | grep -F "$builtin_warning" >/dev/null && fail "still warns after the password was changed"
[ "$(login 'Choose-Your-0wn')" = 200 ] || fail "the changed password does not log in"
stop_server TERM
echo "first start: ok"
