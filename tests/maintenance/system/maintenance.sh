#!/usr/bin/env bash
# The weekly schedule through the running server, with DCMTK's storescp as
# the upstream archive: a window open now uploads a series and sets its
# status, then compresses it to JPEG 2000 with file and row in agreement; a
# stopped upstream gives the transient status and the next run goes on; a
# silent upstream ends the upload within its time limit. After a restart
# with a removal window, an old series goes with its study and files, an
# undeletable file becomes an unremoved path, a series of an older data
# version is rewritten without any window, a series whose storage
# commitment the upstream refuses gets its status, and the start-up garbage
# collector pass removes the recorded path once it can.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"

store=$(free_port 21560); used_ports+="$store "
upstream=$(free_port 21570); used_ports+="$upstream "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
received="$QV_TEST_TMP/upstream"
mkdir -p "$received"
source "$QV_SOURCE_DIR/tests/maintenance/system/common.sh"

worker_server 0
upstream_storescp_settings
# A network failure waits before its next attempt; kept short here.
setting regional_pacs/refusal_retry_delays 2
compress_now
# window TYPE: a window of the task type over the whole week.
window() { sql "$(all_week_window "$1")" >/dev/null; }
window 0
window 1

UPSTREAM_PID=""
start_upstream() {
  storescp -aet UPSTREAM +xa -od "$received" "$upstream" >"$QV_TEST_TMP/storescp.log" 2>&1 &
  UPSTREAM_PID=$!
  local tries=50
  while ! ss -Htln "( sport = :$upstream )" | grep . >/dev/null; do
    sleep 0.1; tries=$((tries - 1)); [ $tries -gt 0 ] || fail "storescp did not listen"
  done
}
stop_upstream() { kill -CONT "$UPSTREAM_PID" 2>/dev/null || true; kill "$UPSTREAM_PID" 2>/dev/null || true; wait "$UPSTREAM_PID" 2>/dev/null || true; }
trap 'stop_upstream; cleanup_server' EXIT

# make_dcm FILE STUDY SERIES SOP: a small 8-bit image, implicit little endian.
make_dcm() {
  make_image "$1" -s 16 -p "$files/pixels" "(0008,0018) UI [$4]" "(0020,000d) UI [$2]" "(0020,000e) UI [$3]"
}

# series N COUNT: makes and stores COUNT instances of series N in study N.
series() {
  local n=$1 count=$2 i out
  local study=1.2.826.0.1.3680043.9.7020.$n
  for i in $(seq 1 "$count"); do make_dcm "$files/s$n.$i.dcm" "$study" "$study.1" "$study.1.$i"; done
  out=$(storescu -v -aet SYS_MAINT -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/s$n.*.dcm 2>&1) || fail "storescu: $out"
  [ "$(grep -c "Received Store Response (Success)" <<<"$out")" -eq "$count" ] || fail "not all stored: $out"
}
series_id() { sql "SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '1.2.826.0.1.3680043.9.7020.$1.1'" | tr -d ' '; }
status_of() { sql "SELECT $2 FROM SERIES_STATUSES WHERE SERIES_ID = $(series_id "$1")" | tr -d ' '; }
file_of() { echo "$storage/2024/01/31/P/PID1/1.2.826.0.1.3680043.9.7020.$1/OT.1.2.826.0.1.3680043.9.7020.$1.1.$2"; }
syntax_of_file() { dcmdump -q -s +P 0002,0010 "$1" | sed -n 's/.*=\([A-Za-z0-9]*\).*/\1/p'; }

start_upstream
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 60
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

echo "$(date +%T) upload"
# --- upload, then compression of the uploaded series ---
received_count() { find "$received" -type f | wc -l; }
# A series may be uploaded while it is still arriving: each new instance
# sets it back to "not uploaded", and it is sent again.
series 1 3
wait_value "files at the upstream archive" 3 90 received_count
wait_value "upload status of series 1" 1 90 status_of 1 UPLOADED
wait_value "compression status of series 1" 1 90 status_of 1 COMPRESSED
for i in 1 2 3; do
  [ "$(syntax_of_file "$(file_of 1 $i)")" = JPEG2000LosslessOnly ] || fail "file $i is $(syntax_of_file "$(file_of 1 $i)")"
done
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '1.2.840.10008.1.2.4.90'" | tr -d ' ')" -eq 3 ] \
  || fail "rows do not name the new syntax"
[ -z "$(find "$storage" -name '*.bak*')" ] || fail "backup left: $(find "$storage" -name '*.bak*')"
[ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"
server_log | grep "UploadTask: The Series with ID $(series_id 1) uploaded to the regional PACS successfully" >/dev/null \
  || fail "no upload success line"

echo "$(date +%T) a stopped upstream"
# --- a stopped upstream archive: transient status, retried at the next run ---
stop_upstream
series 2 2
wait_value "upload status of series 2 while the upstream is down" 3 90 status_of 2 UPLOADED
server_log | grep -E "UploadTask: The Series with ID $(series_id 2) uploading to the regional PACS FAILED. Status: 3" >/dev/null \
  || fail "no failure line for series 2"
start_upstream
wait_value "upload status of series 2 after the upstream came back" 1 90 status_of 2 UPLOADED

echo "$(date +%T) an upstream that takes"
# --- an upstream that takes the data and never answers: the upload ends ---
kill -STOP "$UPSTREAM_PID"
series 3 1
# The response wait is 2 s; a new association would wait 2 s for its answer.
wait_value "upload status of series 3 with a silent upstream" "2|3" 45 status_of 3 UPLOADED
echo "silent upstream: series 3 ended with upload status $(status_of 3 UPLOADED)"
stop_upstream
stop_server TERM

echo "$(date +%T) removal of an old series"
# --- removal of an old series, database update, garbage collector ---
sql "DELETE FROM TASKS_SCHEDULE" >/dev/null
# change_setting KEY VALUE: a setting the server has written since.
change_setting() { sql "DELETE FROM SETTINGS WHERE PARAM = '$1'" >/dev/null; setting "$1" "$2"; }
change_setting archiving/autoremove/store_days 1
window 2
window 0
# storescp has no storage commitment: every request for it fails.
change_setting regional_pacs/storage_commitment_enabled true
change_setting regional_pacs/storage_commitment_interval 2000
# A refused commitment is given up at once here; the waits between attempts
# are the upstream refusal test's.
change_setting regional_pacs/refusal_attempts 1
s1=$(series_id 1)
sql "UPDATE SERIES_STATUSES SET IMPORT_DATE = IMPORT_DATE - INTERVAL '5' DAY WHERE SERIES_ID = $s1" >/dev/null
sql "UPDATE SERIES_STATUSES SET VERSION = 2.1 WHERE SERIES_ID = $(series_id 2)" >/dev/null
sql "UPDATE DICOM_OBJECTS SET OBJECT_NUMBER = 77 WHERE SERIES_ID = $(series_id 2)" >/dev/null
# A transient failure of series 3 would be retried beside series 4 below, and
# storescp serves one association at a time: series 4 could find it busy.
sql "UPDATE SERIES_STATUSES SET UPLOADED = 2 WHERE SERIES_ID = $(series_id 3)" >/dev/null
held=$(file_of 1 2)
rm -f "$held"; mkdir -p "$held"; touch "$held/held"
start_upstream
start_server
wait_value "series 1 removed" 0 90 sql "SELECT COUNT(*) FROM DICOM_SERIES WHERE ID = $s1"
wait_value "study 1 removed" 0 60 sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '1.2.826.0.1.3680043.9.7020.1'"
wait_for_log "RemoveTask: the series with id $s1 removed successfully" 1 30
[ ! -e "$(file_of 1 1)" ] && [ ! -e "$(file_of 1 3)" ] || fail "removable files stayed"
[ "$(sql "SELECT PATH FROM DICOM_UNREMOVED_PATHS" | tr -d ' ')" = "$held" ] || fail "the undeletable file was not recorded"
[ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES" | tr -d ' ')" -eq 2 ] || fail "other studies were touched"
wait_value "database update of series 2" 0 90 sql "SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < 2.105"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE OBJECT_NUMBER = 1 AND SERIES_ID = $(series_id 2)" | tr -d ' ')" -eq 2 ] \
  || fail "instance rows of series 2 were not rewritten"
wait_for_log "Main: Available storage devices: $" 1 60
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
# One instance: the upload window is open, and an upload that starts between
# two instances of a series would refuse the commitment for the first alone.
series 4 1
wait_for_log "UploadTask: Storage Commitment verification failed for Series with ID $(series_id 4). Objects count: 1" 1 90
wait_value "upload status of series 4 with storage commitment refused" 8 30 status_of 4 UPLOADED
[ "$(find "$received" -type f -name '*7020.4.*' | wc -l)" -eq 1 ] || fail "series 4 was not sent before the commitment"
stop_server TERM
stop_upstream

echo "$(date +%T) garbage collector at start"
rm -f "$held/held"
start_server
wait_value "unremoved path collected at start" 0 90 sql "SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS"
[ ! -e "$held" ] || fail "the recorded folder is still there"
[ ! -e "$storage/2024/01/31/P/PID1/1.2.826.0.1.3680043.9.7020.1" ] || fail "the emptied study folder stayed"
[ -d "$storage" ] || fail "the storage root was removed"
stop_server TERM
echo "maintenance system test passed"
