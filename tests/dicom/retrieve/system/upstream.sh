#!/usr/bin/env bash
# Retrieves that pull from the upstream archive: a second server instance
# (its own database on the same private database server, its own ports and
# folders) holds instances this server lacks. C-MOVE and C-GET send the local
# instances and the pulled ones, the pulled ones are never archived here and
# leave no file behind; at IMAGE level only the asked ones are pulled; an
# upstream archive that is down or silent costs a bounded wait and the local
# instances still go out, and SIGTERM while the upstream archive's answer to
# an association request is awaited stops the server within 10 s.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

store=$(free_port 21701); used_ports+="$store "
upstore=$(free_port 21711); used_ports+="$upstore "
dest=$(free_port 21721); used_ports+="$dest "
silent=$(free_port 21731); used_ports+="$silent "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
uptmp="$QV_TEST_TMP/up-tmp"
upstorage="$QV_TEST_TMP/up-storage"
files="$QV_TEST_TMP/files"
out="$QV_TEST_TMP/out"
mkdir -p "$tmp" "$storage" "$uptmp" "$upstorage" "$files" "$out"

# The upstream archive's database: a second one on the same server.
eval "$("$QV_SOURCE_DIR/scripts/dbctl.sh" env)"
up_db=${DB_NAME}_up
case "$DB_DRIVER_NAME" in
QPSQL) admin_socket=$QV_PG_SOCKET admin_user=postgres kind=pg ;;
QMYSQL) admin_socket=$QV_MY_SOCKET admin_user=root kind=mysql ;;
esac
DB_NAME=$up_db QV_ADMIN_SOCKET=$admin_socket QV_ADMIN_USER=$admin_user "$QV_SOURCE_DIR/db/provision.sh" "$kind" >/dev/null
drop_up_db() {
  case "$kind" in
  pg) psql -q -X -h "$admin_socket" -p "$DB_PORT" -U postgres -d postgres \
        -c "DROP DATABASE IF EXISTS $up_db WITH (FORCE)" >/dev/null 2>&1 || true ;;
  mysql) mariadb --no-defaults -S "$admin_socket" -u root -e "DROP DATABASE IF EXISTS \`$up_db\`" >/dev/null 2>&1 || true ;;
  esac
}
up_sql() { DB_NAME=$up_db sql "$1"; }
up_setting() { up_sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('$1', '$2')" >/dev/null; }

UP_PID=""
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$UP_PID" ] && kill -KILL "$UP_PID" 2>/dev/null || true
  drop_up_db
  cleanup_server
}
trap finish EXIT

# --- the upstream archive ---
up_setting dicom/ae_title UPSTREAM
up_setting dicom/temporary_folder "$uptmp"
up_setting dicom/store_service/unsecure/enabled true
up_setting dicom/store_service/unsecure/port "$upstore"
up_setting dicom/free_disk_space_limit 1
up_setting storage/disk_free_space_check_frequency 3600
up_sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
        VALUES ('PACS_Quarvine', 'the archive below', '127.0.0.1', $store, 0, 7, 1)" >/dev/null
up_sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$upstorage', 1, 0)" >/dev/null
mkdir -p "$QV_TEST_TMP/up-log"
env DB_NAME="$up_db" QUARVINE_LOG_DIR="$QV_TEST_TMP/up-log" "$QV_SERVER" >"$QV_TEST_TMP/up-stdout" 2>&1 &
UP_PID=$!
up_log() { cat "$QV_TEST_TMP/up-log"/dicom_server_*.log 2>/dev/null || true; }

# --- this server, with the upstream archive enabled for extended search ---
setting dicom/temporary_folder "$tmp"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
setting regional_pacs/enabled true
setting regional_pacs/extended_search_enabled true
setting regional_pacs/ae_title UPSTREAM
setting regional_pacs/address 127.0.0.1
setting regional_pacs/port "$upstore"
setting regional_pacs/upload_timeout 3000
setting regional_pacs/dcm_connection_timeout 2000
setting regional_pacs/tcp_connection_timeout 2000
for t in "MOVER 104" "DEST $dest"; do
  set -- $t
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('$1', 'upstream test', '127.0.0.1', $2, 0, 7, 1)" >/dev/null
done
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 0)" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
for i in $(seq 1 300); do
  up_log | grep -E "Available storage devices: $" >/dev/null && break
  kill -0 "$UP_PID" 2>/dev/null || fail "the upstream archive exited: $(cat "$QV_TEST_TMP/up-stdout")"
  sleep 0.1
done
up_sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
pids+=("$(start_storescp "$out/dest" "$dest" DEST)")

# Instances 1 and 2 of the series are held by both archives, 3 and 4 only
# upstream; the study's second series only here.
study=1.2.826.0.1.3680043.9.7003.1
series=$study.1
for i in 1 2 3 4; do make_ct "$files/u$i.dcm" "$study" "$series" "$series.$i" "$i"; done
make_ct "$files/l1.dcm" "$study" "$study.2" "$study.2.1" 1
storescu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files/u1.dcm" "$files/u2.dcm" "$files/l1.dcm" \
  || fail "storing here failed"
storescu -aet PACS_Quarvine -aec UPSTREAM 127.0.0.1 "$upstore" "$files"/u*.dcm || fail "storing upstream failed"
[ "$(up_sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')" -eq 4 ] || fail "the upstream archive holds $(up_sql "SELECT COUNT(*) FROM DICOM_OBJECTS")"

expect_success() { grep -E "DIMSE Status +: 0x0000" <<<"$(final_response "$1")" >/dev/null || fail "not a success: $1"; }
received() { ls "$1" | tr '\n' ' '; }
nothing_left_here() {
  [ -z "$(temp_entries "$tmp")" ] || fail "pulled files left in the temporary folder: $(temp_entries "$tmp")"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')" -eq 3 ] || fail "pulled instances were archived"
  [ "$(find "$storage" -type f | wc -l)" -eq 3 ] || fail "pulled files in the storage: $(find "$storage" -type f)"
}

# --- the series: two local, two pulled, all four sent, nothing kept ---
res=$(move DEST QueryRetrieveLevel=SERIES "StudyInstanceUID=$study" "SeriesInstanceUID=$series")
expect_success "$res"
[ "$(received "$out/dest")" = "CT.$series.1 CT.$series.2 CT.$series.3 CT.$series.4 " ] \
  || fail "DEST got: $(received "$out/dest")"
for i in 1 2 3 4; do cmp <(pixels_of "$files/u$i.dcm") <(pixels_of "$out/dest/CT.$series.$i") || fail "pixels of $i differ"; done
grep -E "Remaining Suboperations +: 3$" <<<"$res" >/dev/null || fail "the first response does not count four: $res"
nothing_left_here
# The upstream archive was asked to move exactly the two missing instances.
up_log | grep -E "C-Move request +from +127.0.0.1 +\( PACS_Quarvine \)" >/dev/null || fail "no pull reached the upstream archive"

# --- IMAGE level: only the asked instance is pulled ---
rm -f "$out/dest"/*
pulls() { server_log | grep -cE "C-Store request +from +127.0.0.1 +\( UPSTREAM \)" || true; }
before=$(pulls)
res=$(move DEST QueryRetrieveLevel=IMAGE "StudyInstanceUID=$study" "SeriesInstanceUID=$series" "SOPInstanceUID=$series.3")
expect_success "$res"
[ "$(received "$out/dest")" = "CT.$series.3 " ] || fail "IMAGE level delivered: $(received "$out/dest")"
after=$(pulls)
[ $((after - before)) -eq 1 ] || fail "the upstream archive sent $((after - before)) instances for one asked"
nothing_left_here

# --- C-GET pulls the same way ---
mkdir -p "$out/get"
res=$(getscu -d -S -aet MOVER -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=SERIES -k "StudyInstanceUID=$study" -k "SeriesInstanceUID=$series" 2>&1 || true)
expect_success "$res"
[ "$(received "$out/get")" = "CT.$series.1 CT.$series.2 CT.$series.3 CT.$series.4 " ] \
  || fail "C-GET got: $(received "$out/get")"
nothing_left_here

# --- the upstream archive silent, then down: bounded waits, local instances still go ---
kill -STOP "$UP_PID"
rm -f "$out/dest"/*
started=$(date +%s)
res=$(move DEST QueryRetrieveLevel=SERIES "StudyInstanceUID=$study" "SeriesInstanceUID=$series")
elapsed=$(( $(date +%s) - started ))
expect_success "$res"
[ "$(received "$out/dest")" = "CT.$series.1 CT.$series.2 " ] || fail "with a silent upstream: $(received "$out/dest")"
[ "$elapsed" -lt 60 ] || fail "a silent upstream archive held the retrieve for $elapsed s"
wait_for_log "IGetMoveHandler: Error finding images on the regional PACS" 1 10
kill -KILL "$UP_PID"
wait "$UP_PID" 2>/dev/null || true
UP_PID=""
rm -f "$out/dest"/*
res=$(move DEST QueryRetrieveLevel=SERIES "StudyInstanceUID=$study" "SeriesInstanceUID=$series")
expect_success "$res"
[ "$(received "$out/dest")" = "CT.$series.1 CT.$series.2 " ] || fail "with the upstream down: $(received "$out/dest")"
nothing_left_here
stop_server TERM

# --- SIGTERM while a move waits for the upstream archive's answer to its
# association request (here up to a minute): the server stops within 10 s ---
start_slow "$upstore" mute "$out/up-mute.events"
sql "UPDATE SETTINGS SET VALUE = '60000' WHERE PARAM = 'regional_pacs/dcm_connection_timeout'" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 2 60
move DEST QueryRetrieveLevel=SERIES "StudyInstanceUID=$study" "SeriesInstanceUID=$series" >"$out/up-stopped.txt" &
mover=$!
wait_value "the association request at the upstream archive" 1 30 grep -cx request "$out/up-mute.events"
stop_server TERM 10
wait "$mover" || true
