#!/usr/bin/env bash
# The database goes away in the middle of a compression task: the private
# database server is stopped while the task waits for its row updates (a
# trigger holds them), then started again. Every file goes back to the form
# its row names, nothing is left behind, the server reconnects without a
# restart, and the next run compresses the series.
# The database server is the test's own (with-own-db.sh).
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
kind=pg; [ "$DB_DRIVER_NAME" = QMYSQL ] && kind=mysql

store=$(free_port 21880); used_ports+="$store "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
source "$QV_SOURCE_DIR/tests/maintenance/system/common.sh"

# A stopped database must be running again when the test ends, whatever happened.
db_down=0
restart_db() { setsid -w "$QV_SOURCE_DIR/scripts/dbctl.sh" start "$kind" >/dev/null </dev/null; db_down=0; }
trap '[ "$db_down" = 1 ] && restart_db; cleanup_server' EXIT

worker_server 0
compress_now
# Row updates of instances wait half a minute: the compression task is caught
# between its new file being in place and its row being written.
case "$kind" in
pg)
  sql "CREATE FUNCTION qv_hold() RETURNS trigger AS \$\$ BEGIN PERFORM pg_sleep(30); RETURN NEW; END \$\$ LANGUAGE plpgsql" >/dev/null
  sql "CREATE TRIGGER qv_hold_update BEFORE UPDATE ON DICOM_OBJECTS FOR EACH ROW EXECUTE FUNCTION qv_hold()" >/dev/null
  drop_hold() { sql "DROP TRIGGER IF EXISTS qv_hold_update ON DICOM_OBJECTS"; } ;;
mysql)
  sql "CREATE TRIGGER qv_hold_update BEFORE UPDATE ON DICOM_OBJECTS FOR EACH ROW SET @qv_held = SLEEP(30)" >/dev/null
  drop_hold() { sql "DROP TRIGGER IF EXISTS qv_hold_update"; } ;;
esac

# make_dcm FILE SOP: a small 8-bit image of one series, explicit little endian.
make_dcm() {
  make_image "$1" -s 64 -e -p "$files/pixels" "(0008,0018) UI [$2]" "(0010,0020) LO [PID3]" \
    "(0020,000d) UI [1.2.826.0.1.3680043.9.7040]" "(0020,000e) UI [1.2.826.0.1.3680043.9.7040.1]"
}
count=4
for i in $(seq 1 $count); do make_dcm "$files/i$i.dcm" "1.2.826.0.1.3680043.9.7040.1.$i"; done

value_of() { dcmdump -q -Un -s +P "$1" "$2" | sed -n 's/.*\[\(.*\)\].*/\1/p' | tr -d '\0 '; }
syntax_of_file() { value_of 0002,0010 "$1"; }
backups() { find "$storage" -name '*.bak*' | wc -l; }
# mismatches: files whose syntax is not the one the row of their instance names.
mismatches() {
  local f row n=0
  for f in $(find "$storage" -type f); do
    row=$(sql "SELECT TRANSFER_SYNTAX_UID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '$(value_of 0008,0018 "$f")'" | tr -d ' ')
    [ "$(syntax_of_file "$f")" = "$row" ] || n=$((n + 1))
  done
  echo "$n"
}

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 60
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
out=$(storescu -v -aet SYS_MAINT -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/i*.dcm 2>&1) || fail "storescu: $out"
[ "$(grep -c "Received Store Response (Success)" <<<"$out")" -eq $count ] || fail "not all stored: $out"
original=$(syntax_of_file "$(find "$storage" -type f | head -n 1)")
# The scheduler reads an empty schedule again at every tick: the window opens
# now, with every instance of the series in.
sql "$(all_week_window 1)" >/dev/null

echo "$(date +%T) the database stops while the task waits for its rows"
wait_value "new files in place, waiting for their rows" $count 60 backups
db_down=1
"$QV_SOURCE_DIR/scripts/dbctl.sh" stop "$kind"
wait_for_log "CommitCompressedFileCommand: updating dicom object .* failed" $count 60
wait_value "backups gone" 0 30 backups
for f in $(find "$storage" -type f); do
  [ "$(syntax_of_file "$f")" = "$original" ] || fail "$f was left in $(syntax_of_file "$f") while its row could not change"
done
[ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"

echo "$(date +%T) the database is back"
restart_db
drop_hold >/dev/null
series=$(sql "SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '1.2.826.0.1.3680043.9.7040.1'" | tr -d ' ')
wait_value "compression status after the database came back" 1 90 sql "SELECT COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = $series"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '1.2.840.10008.1.2.4.90'" | tr -d ' ')" -eq $count ] \
  || fail "not every row names the new syntax"
[ "$(find "$storage" -type f | wc -l)" -eq $count ] || fail "files: $(find "$storage" -type f)"
[ "$(mismatches)" -eq 0 ] || fail "files and rows disagree"
[ "$(backups)" -eq 0 ] || fail "backup left: $(find "$storage" -name '*.bak*')"
[ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"
kill -0 "$SERVER_PID" || fail "the server did not survive the database restart"
stop_server TERM
echo "database loss test passed"
