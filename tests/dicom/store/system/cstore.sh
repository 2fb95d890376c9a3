#!/usr/bin/env bash
# The real server storing what DCMTK's storescu sends: the file at its
# archive path with the data set byte for byte as sent, its rows, the
# new-study and new-series events after the commit, an empty temporary
# folder; the duplicate rule; eight associations into one new study at once;
# refusals with everything undone (no enabled storage, a vanished storage
# directory, the database failing after the move, a full disk: 0xA700);
# storage on another file system; bad input (0xC000), after which the server
# goes on.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/store/system/common.sh"
: "${DB_DRIVER_NAME:?}"

store=$(free_port 21501); used_ports+="$store "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage1"
files="$QV_TEST_TMP/files"
mkdir -p "$tmp" "$storage" "$files"

setting dicom/temporary_folder "$tmp"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port $store
# The storage choice compares against the stored free space: keep a small
# reserve, and let only the test change the stored values after the first
# measurement.
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_STORE', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 0)" >/dev/null
first_device=$(sql "SELECT ID FROM DICOM_STORAGE_DEVICES")
for type in 1 6 7; do
  sql "INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES ($type, 'store-test@example.invalid')" >/dev/null
done

export TCP_NODELAY=1

store_files() { storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$@" 2>&1; }
# store_ok FILE...: every file is answered with success.
store_ok() {
  local out
  out=$(store_files -v "$@") || fail "storescu failed for $*: $out"
  grep -q "Received Store Response (Success)" <<<"$out" || fail "no success for $*: $out"
  ! grep -qi "Store Response (.*Refused\|Error\|Failed" <<<"$out" || fail "a failure for $*: $out"
}
# store_refused FILE: answered with a status of the 0xA7xx (out of resources) family.
store_refused() {
  local out
  out=$(store_files -v "$1" || true)
  grep -qiE "Store Response \(.*(Refused: OutOfResources|0xa7)" <<<"$out" || fail "not refused: $1: $out"
}

# store_not_understood FILE: answered with a status of the 0xCxxx (cannot
# understand) family: the peer must not send it again as it is.
store_not_understood() {
  local out
  out=$(store_files -v "$1" || true)
  grep -qiE "Store Response \(.*(Error: Cannot ?understand|0xc)" <<<"$out" || fail "not refused as not understood: $1: $out"
}

events_of() { sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = $1" | tr -d ' '; }
wait_events() {
  local type=$1 expected=$2 tries=100
  while [ "$(events_of "$type")" -lt "$expected" ] && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
  [ "$(events_of "$type")" -eq "$expected" ] || fail "events of type $type: expected $expected, got $(events_of "$type")"
}

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

# --- one instance: the file, its rows, the events, nothing left behind ---
make_dcm "$files/a.dcm" 1.2.826.0.1.3680043.9.7001.1 1.2.826.0.1.3680043.9.7001.1.1 1.2.826.0.1.3680043.9.7001.1.1.1
store_ok "$files/a.dcm"
path="$storage/2024/01/31/P/PID1/1.2.826.0.1.3680043.9.7001.1/OT.1.2.826.0.1.3680043.9.7001.1.1.1"
[ -f "$path" ] || fail "no file at $path: $(find "$storage" -type f)"
cmp <(dataset_of "$files/a.dcm") <(dataset_of "$path") || fail "the stored data set differs from the one sent"
dcmdump -q "$path" | grep "(0002,0003) UI \[1.2.826.0.1.3680043.9.7001.1.1.1\]" >/dev/null || fail "meta header without the instance"
[ "$(stored_files "$storage")" -eq 1 ] || fail "more than one file in the storage"
rows_are 1 1 1 1
[ "$(sql "SELECT STORAGE_DEVICE_ID FROM DICOM_OBJECTS" | tr -d ' ')" = "$first_device" ] || fail "wrong storage device"
temp_is_empty
wait_events 6 1
wait_events 7 1

# --- the same instance again: overwriting is off, nothing changes ---
before=$(stat -c %Y.%i "$path")
store_ok "$files/a.dcm"
[ "$(stat -c %Y.%i "$path")" = "$before" ] || fail "the archived file was touched"
rows_are 1 1 1 1
[ "$(stored_files "$storage")" -eq 1 ] || fail "the duplicate left a file"
temp_is_empty

# --- a second instance of that series on another association ---
make_dcm "$files/b.dcm" 1.2.826.0.1.3680043.9.7001.1 1.2.826.0.1.3680043.9.7001.1.1 1.2.826.0.1.3680043.9.7001.1.1.2
store_ok "$files/b.dcm"
rows_are 1 1 1 2
sleep 0.5
[ "$(events_of 6)" -eq 1 ] && [ "$(events_of 7)" -eq 1 ] || fail "an existing study or series was announced again"

# --- eight associations storing into one new study at once ---
pids=()
for i in 1 2 3 4 5 6 7 8; do
  make_dcm "$files/c$i.dcm" 1.2.826.0.1.3680043.9.7001.2 1.2.826.0.1.3680043.9.7001.2.1 1.2.826.0.1.3680043.9.7001.2.1.$i
done
for i in 1 2 3 4 5 6 7 8; do
  (store_ok "$files/c$i.dcm") &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
[ $failed -eq 0 ] || fail "$failed of 8 concurrent stores failed"
[ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '1.2.826.0.1.3680043.9.7001.2'" | tr -d ' ')" -eq 1 ] \
  || fail "the new study has more than one row"
[ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES WHERE SERIES_UID = '1.2.826.0.1.3680043.9.7001.2.1'" | tr -d ' ')" -eq 1 ] \
  || fail "the new series has more than one row"
rows_are 2 2 2 10
[ "$(stored_files "$storage")" -eq 10 ] || fail "expected 10 stored files"
temp_is_empty

# --- the same new instance on four associations at once: one file, one row ---
make_dcm "$files/d.dcm" 1.2.826.0.1.3680043.9.7001.3 1.2.826.0.1.3680043.9.7001.3.1 1.2.826.0.1.3680043.9.7001.3.1.1
pids=()
for i in 1 2 3 4; do (store_ok "$files/d.dcm") & pids+=($!); done
for p in "${pids[@]}"; do wait "$p" || fail "a concurrent copy of one instance failed"; done
rows_are 3 3 3 11
[ "$(stored_files "$storage")" -eq 11 ] || fail "concurrent copies left more than one file"
temp_is_empty

failures_before=$(events_of 1)
studies_before=$(events_of 6)

# --- no enabled storage ---
make_dcm "$files/e.dcm" 1.2.826.0.1.3680043.9.7001.4 1.2.826.0.1.3680043.9.7001.4.1 1.2.826.0.1.3680043.9.7001.4.1.1
sql "UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0" >/dev/null
store_refused "$files/e.dcm"
wait_for_log "SaveFileToStorageCommand: There are no appropriate devices to save file$"
rows_are 3 3 3 11
temp_is_empty
sql "UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 1" >/dev/null

# --- the storage directory vanished: it is not made again ---
mv "$storage" "$storage.away"
store_refused "$files/e.dcm"
[ ! -e "$storage" ] || fail "the vanished storage directory was made again"
wait_for_log "SaveFileToStorageCommand: the storage directory $storage does not exist$"
mv "$storage.away" "$storage"
rows_are 3 3 3 11
temp_is_empty

# --- the database fails after the file was moved: the file goes again ---
# The instance row is refused; the study and series rows before it are
# written in the same transaction.
sql "ALTER TABLE DICOM_OBJECTS ADD CONSTRAINT REFUSE_E CHECK (SOP_INSTANCE_UID <> '1.2.826.0.1.3680043.9.7001.4.1.1')" >/dev/null
store_refused "$files/e.dcm"
sql "ALTER TABLE DICOM_OBJECTS DROP CONSTRAINT REFUSE_E" >/dev/null
[ "$(stored_files "$storage")" -eq 11 ] || fail "the moved file stayed after the database failed"
rows_are 3 3 3 11
temp_is_empty

# --- the database fails when the instance is looked up ---
sql "ALTER TABLE DICOM_STUDIES RENAME TO DICOM_STUDIES_AWAY" >/dev/null
store_refused "$files/e.dcm"
sql "ALTER TABLE DICOM_STUDIES_AWAY RENAME TO DICOM_STUDIES" >/dev/null
[ "$(stored_files "$storage")" -eq 11 ] || fail "a file stayed after the look-up failed"
rows_are 3 3 3 11
temp_is_empty
sleep 0.5
[ "$(events_of 6)" -eq "$studies_before" ] || fail "a refused study was announced"
wait_events 1 $((failures_before + 4))

# --- bad input: a clear refusal, nothing stored, the server goes on ---
make_dcm "$files/nostudy.dcm" "" 1.2.826.0.1.3680043.9.7001.5.1 1.2.826.0.1.3680043.9.7001.5.1.1
store_not_understood "$files/nostudy.dcm"
wait_for_log "LoadIncomingDicomObjectCommand: the data set has no Study Instance UID\. The file .* is skipped$"
make_dcm "$files/noseries.dcm" 1.2.826.0.1.3680043.9.7001.5 "" 1.2.826.0.1.3680043.9.7001.5.1.2
store_not_understood "$files/noseries.dcm"
# A data set that breaks off in the middle: the peer's connection ends after
# the command and part of the data set.
make_dcm "$files/long.dcm" 1.2.826.0.1.3680043.9.7001.6 1.2.826.0.1.3680043.9.7001.6.1 1.2.826.0.1.3680043.9.7001.6.1.1 PID1 \
  1.2.840.10008.5.1.4.1.1.7 262144
echo 100000 >"$QV_TEST_TMP/arm"
exec 7< <(python3 "$QV_SOURCE_DIR/tests/support/cutting_proxy.py" "$store" "$QV_TEST_TMP/arm")
proxy_pid=$!
read -r -t 60 ready proxy <&7 || fail "the cutting proxy did not start"
out=$(storescu -v -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$proxy" "$files/long.dcm" 2>&1 || true)
kill "$proxy_pid" 2>/dev/null || true
exec 7<&-
[ ! -e "$QV_TEST_TMP/arm" ] || fail "the connection was never cut"
grep -q "Received Store Response (Success)" <<<"$out" && fail "a data set cut short was stored: $out"
wait_for_log "\] +C-Store provider failed\\. Text: "
# An SOP class that the service does not accept is never negotiated.
make_dcm "$files/class.dcm" 1.2.826.0.1.3680043.9.7001.7 1.2.826.0.1.3680043.9.7001.7.1 1.2.826.0.1.3680043.9.7001.7.1.1 PID1 \
  1.2.826.0.1.3680043.9.7001.99
out=$(store_files "$files/class.dcm" || true)
grep -qi "no presentation context\|no acceptable presentation contexts" <<<"$out" || fail "an unknown SOP class was negotiated: $out"
rows_are 3 3 3 11
[ "$(stored_files "$storage")" -eq 11 ] || fail "bad input left a file"
temp_is_empty

# Values that would climb out of the storage or add folders are made safe.
make_dcm "$files/unsafe.dcm" "1.2.826.0.1.3680043.9.7001.8/.." "1.2.826.0.1.3680043.9.7001.8.1" \
  "../1.2.826.0.1.3680043.9.7001.8.1.1" "../../x"
store_ok "$files/unsafe.dcm"
[ "$(stored_files "$storage")" -eq 12 ] || fail "the unsafe instance is not in the storage"
[ "$(find "$QV_TEST_TMP" -name 'x' -o -name '*7001.8.1.1' | grep -v "^$storage/" | wc -l)" -eq 0 ] \
  || fail "a file left the storage root: $(find "$QV_TEST_TMP" -newer "$files/unsafe.dcm" -type f)"
rows_are 4 4 4 12
temp_is_empty

# --- another file system: a small tmpfs, full for a large instance ---
other="$QV_TEST_TMP/other-fs"
mkdir -p "$other"
if mount -t tmpfs -o size=1m tmpfs "$other" 2>/dev/null; then
  trap 'umount "$other" 2>/dev/null || true; cleanup_server' EXIT
  sql "UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0" >/dev/null
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$other', 1, 100000)" >/dev/null
  make_dcm "$files/small.dcm" 1.2.826.0.1.3680043.9.7001.9 1.2.826.0.1.3680043.9.7001.9.1 1.2.826.0.1.3680043.9.7001.9.1.1
  store_ok "$files/small.dcm"
  small="$other/2024/01/31/P/PID1/1.2.826.0.1.3680043.9.7001.9/OT.1.2.826.0.1.3680043.9.7001.9.1.1"
  [ -f "$small" ] || fail "nothing stored on the other file system"
  cmp <(dataset_of "$files/small.dcm") <(dataset_of "$small") || fail "the data set changed on the way to another file system"
  rows_are 5 5 5 13
  temp_is_empty
  make_dcm "$files/large.dcm" 1.2.826.0.1.3680043.9.7001.10 1.2.826.0.1.3680043.9.7001.10.1 1.2.826.0.1.3680043.9.7001.10.1.1 \
    PID1 1.2.840.10008.5.1.4.1.1.7 2097152
  store_refused "$files/large.dcm"
  [ "$(stored_files "$other")" -eq 1 ] || fail "the full disk kept a piece: $(find "$other" -type f)"
  rows_are 5 5 5 13
  temp_is_empty
  sql "DELETE FROM DICOM_STORAGE_DEVICES WHERE STORAGE_PATH = '$other'" >/dev/null
  sql "UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 1" >/dev/null
else
  echo "SKIP: mounting a tmpfs is not permitted here; storage on another file system and a full disk not tested"
fi

# The server still stores after all of that.
make_dcm "$files/last.dcm" 1.2.826.0.1.3680043.9.7001.11 1.2.826.0.1.3680043.9.7001.11.1 1.2.826.0.1.3680043.9.7001.11.1.1
store_ok "$files/last.dcm"
temp_is_empty
stop_server TERM

# --- the default temporary folder replaced by a link in the shared temporary
# directory: no received data set goes through it ---
shared="$QV_TEST_TMP/shared-tmp"
mkdir -p "$shared" "$QV_TEST_TMP/victim"
chmod 1777 "$shared"
ln -s "$QV_TEST_TMP/victim" "$shared/$(basename "$QV_SERVER")"
sql "UPDATE SETTINGS SET VALUE = '' WHERE PARAM = 'dicom/temporary_folder'" >/dev/null
start_server TMPDIR="$shared"
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 2 60
make_dcm "$files/linked.dcm" 1.2.826.0.1.3680043.9.7001.12 1.2.826.0.1.3680043.9.7001.12.1 1.2.826.0.1.3680043.9.7001.12.1.1
store_files "$files/linked.dcm" >/dev/null || true
[ -z "$(ls -A "$QV_TEST_TMP/victim")" ] || fail "a received data set went through the planted link: $(ls -A "$QV_TEST_TMP/victim")"
[ "$(count "DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '1.2.826.0.1.3680043.9.7001.12.1.1'")" -eq 0 ] \
  || fail "an instance received through the planted link was indexed"
server_log | grep -F " C-Store: Can not create temporary directory $shared/$(basename "$QV_SERVER"): it is a symbolic link" >/dev/null \
  || fail "no log line for the planted link"
stop_server TERM
echo PASS
