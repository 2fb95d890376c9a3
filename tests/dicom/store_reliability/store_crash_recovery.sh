#!/usr/bin/env bash
# 500 instances over 4 associations; the server is killed with SIGKILL once
# a third of them are acknowledged. After a restart, every instance answered
# with success must be indexed once, under its own series and study, with its
# file at its place and readable; no row may lack its file and no study or
# series row may stand without instances (a store cut short must leave
# nothing half-indexed). Sending everything again afterwards must leave each
# instance exactly once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
# With the file flushes the server runs with in a hospital: the kill may
# land between a flush and the commit that follows it.
export QUARVINE_FILE_FLUSH=on

make_instances="$QV_BUILD_DIR/tests/dicom/store_reliability/qv_make_instances"
[ -x "$make_instances" ] || fail "no instance generator at $make_instances"

case "$DB_DRIVER_NAME" in QPSQL) first_port=21460 ;; *) first_port=21470 ;; esac
port=$(free_port $first_port); used_ports+="$port "
storage="$QV_TEST_TMP/storage"
incoming="$QV_TEST_TMP/incoming"
data="$QV_TEST_TMP/data"
mkdir -p "$storage" "$incoming" "$data"

setting dicom/temporary_folder "$incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$port"
# The free space is what the store's device choice compares against; the
# disk checker may replace it with a measurement, which is also ample here.
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 1000000)" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('CRASHTEST', 'crash recovery test', '127.0.0.1', 104, 0, 4, 1)" >/dev/null

# 2 studies of 2 series each; every association sends into all four series.
total=500 associations=4
"$make_instances" "$data" $total 128 128 2 2 || fail "cannot make the instances"
manifest="$data/instances.txt"

export TCP_NODELAY=1
# send_all TAG: one storescu per association, each with every 4th file, in
# the background; their PIDs go to sender_pids and logs to $QV_TEST_TMP/TAG.N.
sender_pids=()
send_all() {
  sender_pids=()
  local k
  for k in $(seq 0 $((associations - 1))); do
    mapfile -t files < <(awk -v k=$k -v n=$associations -v d="$data" 'NR % n == k {print d "/" $1}' "$manifest")
    timeout 90 storescu -v -td 30 -aet CRASHTEST -aec PACS_Quarvine 127.0.0.1 "$port" "${files[@]}" \
      >"$QV_TEST_TMP/$1.$k" 2>&1 &
    sender_pids+=($!)
  done
}
# answered_ok TAG: the files that storescu saw answered with success, one
# per line. A request still unanswered when the association broke has a
# "Sending file" line and no response after it.
answered_ok() {
  cat "$QV_TEST_TMP/$1".* | awk '/Sending file: / {file = $NF} /Received Store Response \(Success\)/ {print file}' | sort -u
}
count_ok() { cat "$QV_TEST_TMP/$1".* 2>/dev/null | grep -c "Received Store Response (Success)" || true; }
# started N: waits for the N-th start of the store service (one log file
# holds the lines of every start).
started() { wait_for_log "Main: Successfully started service 12StoreService on port $port$" "$1" 120; }

# Instances as indexed: SOP Instance UID, Series and Study Instance UID.
indexed() {
  sql "SELECT o.SOP_INSTANCE_UID, s.SERIES_UID, t.STUDY_UID FROM DICOM_OBJECTS o
       JOIN DICOM_SERIES s ON s.ID = o.SERIES_ID JOIN DICOM_STUDIES t ON t.ID = s.STUDY_ID" | tr '|\t' '  ' | sort
}

# check_archive: the consistency of rows and files; sets indexed_count.
check_archive() {
  local rows dup
  rows=$(indexed)
  dup=$(cut -d' ' -f1 <<<"$rows" | sort | uniq -d)
  [ -z "$dup" ] || fail "instances indexed twice: $dup"
  # Each row names an instance we sent, under the series and study it was sent in.
  local stray
  stray=$(comm -23 <(echo "$rows" | sed '/^$/d') <(awk '{print $2, $3, $4}' "$manifest" | sort))
  [ -z "$stray" ] || fail "rows that match no sent instance (or the wrong series/study): $stray"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES s WHERE NOT EXISTS (SELECT 1 FROM DICOM_OBJECTS o WHERE o.SERIES_ID = s.ID)")" = 0 ] \
    || fail "series rows without instances"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES t WHERE NOT EXISTS (SELECT 1 FROM DICOM_SERIES s WHERE s.STUDY_ID = t.ID)")" = 0 ] \
    || fail "study rows without series"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES s WHERE NOT EXISTS (SELECT 1 FROM SERIES_STATUSES u WHERE u.SERIES_ID = s.ID)")" = 0 ] \
    || fail "series rows without their status row"

  # Every row has its file, named after the modality and the UID, and the
  # file holds that instance.
  local uids paths missing
  uids=$(cut -d' ' -f1 <<<"$rows" | sed '/^$/d')
  find "$storage" -type f >"$QV_TEST_TMP/files"
  missing=$(comm -23 <(sed 's/^/CT./' <<<"$uids" | sort) <(xargs -r -n1 basename <"$QV_TEST_TMP/files" | sort))
  [ -z "$missing" ] || fail "indexed instances without a file: $missing"
  if [ -n "$uids" ]; then
    paths=$(awk 'NR == FNR {want["CT." $1] = 1; next} {n = split($0, p, "/"); if (p[n] in want) print}' \
      <(echo "$uids") "$QV_TEST_TMP/files")
    # One dcmdump for all files: it fails if any file cannot be read.
    xargs dcmdump -q +F +P 0008,0018 <<<"$paths" >"$QV_TEST_TMP/dump" 2>&1 || fail "unreadable stored files: $(grep -v '^(0008,0018)' "$QV_TEST_TMP/dump" | head)"
    local mismatched
    mismatched=$(awk '/^# dcmdump/ {n = split($NF, p, "/"); want = substr(p[n], 4)}
                      /^\(0008,0018\)/ {uid = $3; gsub(/[\[\]]/, "", uid); if (uid != want) print want}' "$QV_TEST_TMP/dump")
    [ -z "$mismatched" ] || fail "stored files holding another instance: $mismatched"
    [ "$(grep -c '^(0008,0018)' "$QV_TEST_TMP/dump")" -eq "$(wc -l <<<"$uids")" ] || fail "not every stored file has its SOP Instance UID"
  fi
  indexed_count=$(sed '/^$/d' <<<"$uids" | wc -l)
}

start_server
started 1
send_all crash

# Kill the server once a third is acknowledged: the other requests are then
# in flight or still to come on all four associations.
tries=600
while [ "$(count_ok crash)" -lt $((total / 3)) ]; do
  kill -0 "$SERVER_PID" 2>/dev/null || fail "server exited before the kill"
  running=0
  for p in "${sender_pids[@]}"; do kill -0 "$p" 2>/dev/null && running=1; done
  [ $running -eq 1 ] || fail "the senders ended with only $(count_ok crash) of $total acknowledged: $(grep -h 'Store Response' "$QV_TEST_TMP"/crash.* | sort | uniq -c)"
  tries=$((tries - 1)); [ $tries -gt 0 ] || fail "only $(count_ok crash) acknowledged after 60 s"
  sleep 0.1
done
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
for p in "${sender_pids[@]}"; do wait "$p" || true; done

acked=$(answered_ok crash | xargs -r -n1 basename)
acked_count=$(sed '/^$/d' <<<"$acked" | wc -l)
[ "$acked_count" -lt $total ] || fail "every instance was acknowledged: the kill came too late to test anything"
echo "acknowledged before the kill: $acked_count of $total"

start_server
started 2
# Start-up empties the temporary folder: nothing received before the kill
# lingers there.
[ -z "$(temp_entries "$incoming")" ] || fail "files left in the temporary folder after the restart: $(temp_entries "$incoming")"

check_archive
acked_uids=$(awk 'NR == FNR {want[$1] = 1; next} ($1 in want) {print $2}' <(echo "$acked") "$manifest" | sort)
lost=$(comm -23 <(echo "$acked_uids") <(indexed | cut -d' ' -f1))
[ -z "$lost" ] || fail "acknowledged instances not indexed after the restart: $lost"
echo "indexed after the restart: $indexed_count (acknowledged $acked_count)"
# A store cut short between placing its file and committing its rows leaves
# a file nobody was told about; sending the instance again takes its place.
echo "files in the storage without a row: $(( $(wc -l <"$QV_TEST_TMP/files") - indexed_count ))"

# Everything again: the instances stored before the kill are recognised, the
# rest is stored, and each instance ends up exactly once.
send_all again
failed=0
for p in "${sender_pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
[ $failed -eq 0 ] || fail "$failed senders failed after the restart"
[ "$(count_ok again)" -eq $total ] || fail "only $(count_ok again) of $total acknowledged after the restart"
check_archive
[ "$indexed_count" -eq $total ] || fail "not every instance is indexed once after sending again"
[ "$(wc -l <"$QV_TEST_TMP/files")" -eq $total ] || fail "files in the storage that no row names: $(wc -l <"$QV_TEST_TMP/files")"
[ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES")" -eq 4 ] && [ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES")" -eq 2 ] \
  || fail "series or studies indexed twice"
stop_server TERM
echo PASS
