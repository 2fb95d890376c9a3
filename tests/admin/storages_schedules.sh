#!/usr/bin/env bash
# Storage devices and the maintenance schedule over the administration API:
# each route's answers and refusals, free space measured on add and change,
# and the removal of a device with its rows and, on request, its files, a
# file that cannot be deleted being left to the garbage collector.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
export TCP_NODELAY=1

enable_store 21980
storage="$QV_TEST_TMP/storage"
mkdir -p "$storage"
add_store_peer
start_admin 21975
wait_for_log "Successfully started service .* on port $store" 1 60
login

# --- Storages.
call GET /v2/storages; expect 200 "empty list"
[ "$(jq -c . "$BODY")" = '[]' ] && [ "$(header content-range)" = 'items */0' ] || fail "empty list: $(cat "$BODY")"
run_table <<'TABLE'
415 POST /v2/storages text/plain {"storagePath":"/x","enabled":true}
400 POST /v2/storages application/json {"storagePath":"/x"}|
400 POST /v2/storages application/json {}|
400 POST /v2/storages application/json [1]|
400 POST /v2/storages application/json nope|
404 GET /v2/storages/abc
404 PUT /v2/storages/999 application/json {"storagePath":"/x","enabled":true}
404 DELETE /v2/storages/999?remove-files=yes
TABLE
call POST /v2/storages -H 'Content-Type: application/json; charset=UTF-8' \
  --data-binary "{\"id\":77,\"storagePath\":\"$storage\",\"enabled\":true}"
expect 201 "new storage"
id=$(json .id)
[ "$id" != 77 ] && [ "$(header location)" = "/v2/storages/$id" ] && [ "$(json .freeSpace)" -gt 0 ] \
  || fail "new storage: $(cat "$BODY") $(header location)"
while IFS='|' read -r sent enabled expected_path expected_enabled; do
  call POST /v2/storages -H 'Content-Type: application/json' --data-binary "{\"storagePath\":\"$sent\",\"enabled\":$enabled}"
  expect 201 "storage $sent $enabled"
  [ "$(jq -c '[.storagePath,.enabled,.freeSpace]' "$BODY")" = "[\"$expected_path\",$expected_enabled,0]" ] \
    || fail "storage $sent $enabled: $(cat "$BODY")"
done <<EOF_CASES
$QV_TEST_TMP/off|false|$QV_TEST_TMP/off|false
$QV_TEST_TMP/text|"true"|$QV_TEST_TMP/text|false
$QV_TEST_TMP/missing/folder|true|$QV_TEST_TMP/missing/folder|true
srv\\\\pacs\\\\images|false|srv/pacs/images|false
EOF_CASES
other=$(json .id)
call PUT "/v2/storages/$other" -H 'Content-Type: application/json' --data-binary "{\"storagePath\":\"$QV_TEST_TMP\",\"enabled\":true}"
expect 200 "change"
[ "$(json .id)" = "$other" ] && [ "$(json .storagePath)" = "$QV_TEST_TMP" ] && [ "$(json .freeSpace)" -gt 0 ] \
  || fail "changed storage: $(cat "$BODY")"
call PUT "/v2/storages/$other" -H 'Content-Type: application/json' --data-binary "{\"storagePath\":\"$QV_TEST_TMP/x\",\"enabled\":false}"
call GET /v2/storages; [ "$(jq length "$BODY")" = 5 ] && [ "$(header content-range)" = 'items */5' ] || fail "list: $(cat "$BODY")"

# Images on the first device, stored by C-STORE.
for n in 1 2 3; do
  dump2dcm -q +Ug +te "$QV_SOURCE_DIR/scripts/first-image.dump" "$QV_TEST_TMP/image$n.dcm"
done
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP"/image[123].dcm >/dev/null 2>&1 || fail "storescu failed"
[ "$(find "$storage" -type f | wc -l)" = 3 ] || fail "stored files: $(find "$storage" -type f)"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 3 ] || fail "stored rows"

call DELETE "/v2/storages/$id?remove-files=yes"; expect 400 "remove-files=yes"
call DELETE "/v2/storages/$id?remove-files="; expect 400 "empty remove-files"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 3 ] || fail "a refused removal changed rows"
# A file that cannot be deleted (here: a folder in its place).
stuck=$(find "$storage" -type f | sort | head -n 1)
rm "$stuck"; mkdir -p "$stuck/inside"
call DELETE "/v2/storages/$id?remove-files=TRUE"; expect 204 "remove with files"
call GET "/v2/storages/$id"; expect 404 "removed storage"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 0 ] && [ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES")" = 0 ] \
  && [ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES")" = 0 ] || fail "rows stay after the removal"
for _ in $(seq 100); do [ "$(find "$storage" -type f | wc -l)" = 0 ] && [ -n "$(sql "SELECT PATH FROM DICOM_UNREMOVED_PATHS")" ] && break; sleep 0.1; done
[ "$(find "$storage" -type f | wc -l)" = 0 ] || fail "files stay: $(find "$storage" -type f)"
[ "$(sql "SELECT PATH FROM DICOM_UNREMOVED_PATHS")" = "$stuck" ] || fail "unremoved paths: $(sql "SELECT PATH FROM DICOM_UNREMOVED_PATHS")"
[ -d "$storage" ] || fail "the storage root was removed"

# Without remove-files the rows go and the files stay.
call POST /v2/storages -H 'Content-Type: application/json' --data-binary "{\"storagePath\":\"$storage\",\"enabled\":true}"
id=$(json .id)
for other_id in $(sql "SELECT ID FROM DICOM_STORAGE_DEVICES WHERE ID <> $id"); do call DELETE "/v2/storages/$other_id"; expect 204 "remove $other_id"; done
dump2dcm -q +Ug +te "$QV_SOURCE_DIR/scripts/first-image.dump" "$QV_TEST_TMP/fresh.dcm"
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/fresh.dcm" >/dev/null 2>&1 || fail "storescu failed again"
kept=$(find "$storage" -type f -name '*.*' | grep -v inside | wc -l)
call DELETE "/v2/storages/$id"; expect 204 "remove without files"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 0 ] || fail "rows stay"
sleep 1
[ "$(find "$storage" -type f -name '*.*' | grep -v inside | wc -l)" = "$kept" ] || fail "files were removed without remove-files"

# --- Schedule.
call GET /v2/tasks/schedule; expect 200 "empty schedule"
[ "$(jq -c . "$BODY")" = '[]' ] && [ "$(header content-range)" = 'items */0' ] || fail "empty schedule: $(cat "$BODY")"
run_table <<'TABLE'
415 POST /v2/tasks/schedule text/plain {"taskType":1}
400 POST /v2/tasks/schedule application/json {}
400 POST /v2/tasks/schedule application/json nope
400 POST /v2/tasks/schedule application/json {"taskType":1,"startTime":"10:00:00","endTime":"09:59:59"}
400 POST /v2/tasks/schedule application/json {"taskType":1,"startTime":"10:00"}
400 PUT /v2/tasks/schedule/0 application/json {"taskType":1,"dayOfWeek":1,"startTime":"01:00","endTime":"02:00"}
400 PUT /v2/tasks/schedule/-3 application/json {"taskType":1,"dayOfWeek":1,"startTime":"01:00","endTime":"02:00"}
400 PUT /v2/tasks/schedule/abc application/json {"taskType":1,"dayOfWeek":1,"startTime":"01:00","endTime":"02:00"}
404 PUT /v2/tasks/schedule/999 application/json {"taskType":1,"dayOfWeek":1,"startTime":"01:00","endTime":"02:00"}
404 GET /v2/tasks/schedule/abc
404 DELETE /v2/tasks/schedule/999
TABLE
[ "$(sql "SELECT COUNT(*) FROM TASKS_SCHEDULE")" = 0 ] || fail "a refused schedule item was stored"
while IFS='|' read -r sent expected; do
  call POST /v2/tasks/schedule -H 'Content-Type: application/json' --data-binary "$sent"
  expect 201 "schedule item $sent"
  [ "$(jq -c '[.taskType,.dayOfWeek,.startTime,.endTime]' "$BODY")" = "$expected" ] || fail "schedule item $sent: $(cat "$BODY")"
done <<'EOF_CASES'
{"id":50,"taskType":2,"dayOfWeek":3,"startTime":"10:00","endTime":"10:00"}|[2,3,"10:00:00","10:00:00"]
{"taskType":256,"startTime":"00:00","endTime":"05:00:00"}|[0,0,"00:00:00","05:00:00"]
{"taskType":255,"dayOfWeek":9,"startTime":"01:00","endTime":"23:59:59.5"}|[-1,9,"01:00:00","23:59:59"]
{"taskType":3,"dayOfWeek":6,"startTime":"00:00","endTime":"23:59:59"}|[3,6,"00:00:00","23:59:59"]
EOF_CASES
# The table keeps no window without its times: a missing or unreadable time
# is refused by the database and nothing is stored.
before=$(sql "SELECT COUNT(*) FROM TASKS_SCHEDULE")
run_table <<'TABLE'
500 POST /v2/tasks/schedule application/json {"taskType":1}
500 POST /v2/tasks/schedule application/json {"taskType":1,"startTime":"1:00","endTime":"02:00"}
TABLE
[ "$(sql "SELECT COUNT(*) FROM TASKS_SCHEDULE")" = "$before" ] || fail "a window without times was stored"
item=$(sql "SELECT MIN(ID) FROM TASKS_SCHEDULE")
[ "$item" != 50 ] || fail "the body's id was used"
call GET "/v2/tasks/schedule/$item"; expect 200 "one item"
[ "$(jq -c '[.id,.taskType,.dayOfWeek,.startTime,.endTime]' "$BODY")" = "[$item,2,3,\"10:00:00\",\"10:00:00\"]" ] \
  || fail "one item: $(cat "$BODY")"
run_table <<TABLE
400 PUT /v2/tasks/schedule/$item application/json {"taskType":1,"dayOfWeek":1,"startTime":"01:00"}
TABLE
call PUT "/v2/tasks/schedule/$item" -H 'Content-Type: application/json' \
  --data-binary '{"id":999,"taskType":0,"dayOfWeek":6,"startTime":"01:00","endTime":"02:30"}'
expect 200 "change"
[ "$(jq -c '[.id,.taskType,.dayOfWeek,.startTime,.endTime]' "$BODY")" = "[$item,0,6,\"01:00:00\",\"02:30:00\"]" ] \
  || fail "changed item: $(cat "$BODY")"
call GET /v2/tasks/schedule; [ "$(jq length "$BODY")" = 4 ] && [ "$(jq -c '.[0].dayOfWeek' "$BODY")" = 6 ] \
  || fail "schedule: $(cat "$BODY")"
call DELETE "/v2/tasks/schedule/$item"; expect 204 "remove"
call GET "/v2/tasks/schedule/$item"; expect 404 "removed item"
echo "storages and schedule on $DB_DRIVER_NAME: ok"
