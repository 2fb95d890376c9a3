#!/usr/bin/env bash
# Extended search through a second server instance as the upstream archive
# (its own database on the same private server, its own ports and folders):
# the answers of
# both merge without duplicates, with the larger instance count of a study
# both hold; a request from the upstream archive itself is refused, so two
# archives that forward to each other cannot loop;
# with the upstream archive gone the local matches are answered alone.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/query/system/common.sh"
: "${DB_DRIVER_NAME:?}"

port=$(free_port 21640); used_ports+="$port "
up_port=$(free_port $((port + 1))); used_ports+="$up_port "
files="$QV_TEST_TMP/files"
out="$QV_TEST_TMP/out"
mkdir -p "$QV_TEST_TMP/storage" "$QV_TEST_TMP/up-storage" "$QV_TEST_TMP/up-temporary" "$QV_TEST_TMP/up-log" "$files"

# --- the upstream instance's own database ---
up_db="${DB_NAME}_up"
case "$DB_DRIVER_NAME" in
QPSQL) kind=pg; admin_socket=$QV_PG_SOCKET; admin_user=postgres ;;
QMYSQL) kind=mysql; admin_socket=$QV_MY_SOCKET; admin_user=root ;;
esac
DB_NAME=$up_db QV_ADMIN_SOCKET=$admin_socket QV_ADMIN_USER=$admin_user \
  flock "$QV_DB_DIR/provision-$kind.lock" "$QV_SOURCE_DIR/db/provision.sh" "$kind" >/dev/null
UP_PID=""
cleanup_upstream() {
  if [ -n "$UP_PID" ] && kill -0 "$UP_PID" 2>/dev/null; then kill -KILL "$UP_PID" 2>/dev/null || true; fi
  case "$kind" in
  pg) psql -q -X -h "$admin_socket" -p "$DB_PORT" -U postgres -d postgres \
        -c "DROP DATABASE IF EXISTS $up_db WITH (FORCE)" >/dev/null 2>&1 || true ;;
  mysql) mariadb --no-defaults -S "$admin_socket" -u root -e "DROP DATABASE IF EXISTS \`$up_db\`" >/dev/null 2>&1 || true ;;
  esac
  cleanup_server
}
trap cleanup_upstream EXIT
up_sql() { DB_NAME=$up_db sql "$1"; }
up_setting() { up_sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('$1', '$2')" >/dev/null; }
up_log() { cat "$QV_TEST_TMP"/up-log/dicom_server_*.log 2>/dev/null || true; }

# This server: SYS_FIND may search; the upstream archive is UPSTREAM_QV.
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$port"
setting dicom/free_disk_space_limit 1
setting regional_pacs/enabled true
setting regional_pacs/extended_search_enabled true
setting regional_pacs/ae_title UPSTREAM_QV
setting regional_pacs/address 127.0.0.1
setting regional_pacs/port "$up_port"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_FIND', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/storage', 1, 100000)" >/dev/null

# The upstream instance.
up_setting dicom/ae_title UPSTREAM_QV
up_setting dicom/temporary_folder "$QV_TEST_TMP/up-temporary"
up_setting dicom/store_service/unsecure/enabled true
up_setting dicom/store_service/unsecure/port "$up_port"
up_setting dicom/free_disk_space_limit 1
up_sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
        VALUES ('SYS_FIND', 'system test', '127.0.0.1', 104, 0, 7, 1), ('PACS_Quarvine', 'downstream', '127.0.0.1', $port, 0, 7, 1)" >/dev/null
up_sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/up-storage', 1, 100000)" >/dev/null

root=1.2.826.0.1.3680043.9.7102
# Study 1: two instances here, those two and a third upstream.
# Study 2: upstream only. Study 3: here only. Study 4: two here, one upstream.
make_dcm "$files/1a" "" "BOTH^ONE" PID1 $root.1 $root.1.1 $root.1.1.1 20240101 ACC1 CT
make_dcm "$files/1b" "" "BOTH^ONE" PID1 $root.1 $root.1.1 $root.1.1.2 20240101 ACC1 CT
make_dcm "$files/1c" "" "BOTH^ONE" PID1 $root.1 $root.1.1 $root.1.1.3 20240101 ACC1 CT
make_dcm "$files/2" "" "UP^ONLY" PID2 $root.2 $root.2.1 $root.2.1.1 20240102 ACC2 MR
make_dcm "$files/3" "" "HERE^ONLY" PID3 $root.3 $root.3.1 $root.3.1.1 20240103 ACC3 CT
make_dcm "$files/4a" "" "BOTH^TWO" PID4 $root.4 $root.4.1 $root.4.1.1 20240104 ACC4 CT
make_dcm "$files/4b" "" "BOTH^TWO" PID4 $root.4 $root.4.1 $root.4.1.2 20240104 ACC4 CT

start_server
env DB_NAME="$up_db" QUARVINE_LOG_DIR="$QV_TEST_TMP/up-log" "$QV_SERVER" >"$QV_TEST_TMP/up-stdout" 2>&1 &
UP_PID=$!
wait_for_log "Main: Successfully started service 12StoreService on port $port$" 1 60
for _ in $(seq 600); do up_log | grep "Successfully started service 12StoreService on port $up_port$" >/dev/null && break; sleep 0.1; done
up_log | grep "Successfully started service 12StoreService on port $up_port$" >/dev/null || fail "the upstream instance did not start: $(up_log | tail -20)"
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
for _ in $(seq 300); do up_log | grep "Main: Available storage devices: $" >/dev/null && break; sleep 0.1; done
up_sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

store_into() {
  local to_port=$1 log; shift
  log=$(storescu -v -aet SYS_FIND -aec "$1" 127.0.0.1 "$to_port" "${@:2}" 2>&1) || fail "storescu: $log"
  [ "$(grep -c "Received Store Response (Success)" <<<"$log")" -eq $(($# - 1)) ] || fail "not all stored: $log"
}
store_into "$port" PACS_Quarvine "$files"/1a "$files"/1b "$files"/3 "$files"/4a "$files"/4b
store_into "$up_port" UPSTREAM_QV "$files"/1a "$files"/1b "$files"/1c "$files"/2 "$files"/4a

find_ok() {
  local dir=$1 log; shift
  log=$(find_in "$dir" "$port" "$@")
  grep "Received Final Find Response (Success)" >/dev/null <<<"$log" || fail "no final Success for $*: $log"
}
expect() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }
# count_of DIR UID: the instance count answered for one study.
count_of() {
  local f
  for f in "$1"/rsp*.dcm; do
    if [ "$(value_of "$f" StudyInstanceUID)" = "$2" ]; then value_of "$f" NumberOfStudyRelatedInstances; fi
  done
}

# --- study level: both archives, each study once, the larger count ---
find_ok "$out" -k QueryRetrieveLevel=STUDY -k PatientID=* -k StudyInstanceUID= -k PatientName= \
  -k NumberOfStudyRelatedInstances=
expect "merged studies" "$(values_of "$out" StudyInstanceUID)" "$root.1 $root.2 $root.3 $root.4"
expect "study held in both, more upstream" "$(count_of "$out" $root.1)" 3
expect "study held in both, more here" "$(count_of "$out" $root.4)" 2
expect "upstream-only study" "$(count_of "$out" $root.2)" 1
expect "names" "$(values_of "$out" PatientName)" "BOTH^ONE BOTH^TWO HERE^ONLY UP^ONLY"

# --- series and image level ---
find_ok "$out" -k QueryRetrieveLevel=SERIES -k StudyInstanceUID=$root.2 -k SeriesInstanceUID= -k Modality= \
  -k NumberOfSeriesRelatedInstances=
expect "upstream series" "$(values_of "$out" SeriesInstanceUID)" "$root.2.1"
expect "upstream series modality" "$(values_of "$out" Modality)" MR
find_ok "$out" -k QueryRetrieveLevel=SERIES -k StudyInstanceUID=$root.1 -k SeriesInstanceUID= \
  -k NumberOfSeriesRelatedInstances=
expect "series held in both" "$(values_of "$out" SeriesInstanceUID)" "$root.1.1"
expect "its larger count" "$(values_of "$out" NumberOfSeriesRelatedInstances)" 3
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.1 -k SeriesInstanceUID=$root.1.1 -k SOPInstanceUID=
expect "merged instances" "$(values_of "$out" SOPInstanceUID)" "$root.1.1.1 $root.1.1.2 $root.1.1.3"

# --- the upstream archive's own request is refused, another title from there is not ---
log=$(findscu -v -S -aet UPSTREAM_QV -aec PACS_Quarvine -X -od "$out" 127.0.0.1 "$port" \
  -k QueryRetrieveLevel=STUDY -k StudyInstanceUID= 2>&1 || true)
! grep "Received Final Find Response" >/dev/null <<<"$log" || fail "the upstream archive's own request was answered: $log"
wait_for_log "HandlerCFind: calling AE Title and regional AE Title is the same. Abort command to avoid loop" 1 10

# --- upstream gone: the local matches alone, still a success ---
kill -TERM "$UP_PID"; wait "$UP_PID" || true; UP_PID=""
find_ok "$out" -k QueryRetrieveLevel=STUDY -k PatientID=* -k StudyInstanceUID=
expect "local studies" "$(values_of "$out" StudyInstanceUID)" "$root.1 $root.3 $root.4"
server_log | grep "FindSCU: error building association for CFind on UPSTREAM_QV" >/dev/null \
  || fail "no log line for the unreachable upstream archive"

stop_server TERM
echo "PASS"
