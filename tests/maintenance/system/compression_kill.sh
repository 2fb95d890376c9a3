#!/usr/bin/env bash
# SIGKILL while the compression window rewrites a series: after each restart
# no backup of the killed compression stays in the storage tree and none is
# left recorded, every file still reads, and the series ends compressed with
# every row naming its file's transfer syntax.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"

store=$(free_port 21590); used_ports+="$store "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
source "$QV_SOURCE_DIR/tests/maintenance/system/common.sh"

worker_server 100000
compress_now

# 60 instances of 512x512 16-bit noise (12 bits stored): compression takes long enough to be
# killed in the middle of it.
count=60
study=1.2.826.0.1.3680043.9.7030.1
make_image "$files/template" -s 512 -b 16 -e "(0008,0018) UI [$study.1.0]" "(0020,000d) UI [$study]" \
  "(0020,000e) UI [$study.1]"
for i in $(seq 1 $count); do echo "$files/$i.dcm SOPInstanceUID=$study.1.$i"; done | clone_images "$files/template" \
  || fail "the instances were not written"
rm -f "$files/template" "$files/template.dump"

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
out=$(storescu -aet SYS_MAINT -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/*.dcm 2>&1) || fail "storescu: $out"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')" = $count ] || fail "not all stored"
stop_server TERM
compressed_rows() { sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '1.2.840.10008.1.2.4.90'" | tr -d ' '; }
compressed_status() { sql "SELECT COMPRESSED FROM SERIES_STATUSES" | tr -d ' '; }
backups() { find "$storage" -name '*.bak.bak' | wc -l; }
# Some rows rewritten, not all: the compression is under way ("done" once
# it has finished).
under_way() { local n; n=$(compressed_rows); [ "$n" -eq $count ] && echo done; [ "$n" -gt 0 ] && [ "$n" -lt $count ] && echo "$n"; }

# A compression window over the whole week. Each round starts the
# server, lets the compression begin and kills the server in the middle of
# it; the next start must find what the killed one left.
sql "$(all_week_window 1)" >/dev/null
: >"$QV_TEST_TMP/left"
for round in 1 2 3; do
  rm -f "$QUARVINE_LOG_DIR"/*.log
  start_server
  # The start's collector pass takes what the killed server left; the
  # compression that starts meanwhile makes backups of its own.
  wait_for_log "Garbage Collector work time" 1 60
  while read -r f; do
    [ ! -e "$f" ] || fail "round $round: a backup of the killed server stayed: $f"
  done <"$QV_TEST_TMP/left"
  [ "$(compressed_rows)" -lt $count ] || break
  wait_value "compression under way (round $round)" "[0-9]+|done" 120 under_way
  [ "$(under_way)" != done ] || break
  kill -KILL "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""
  find "$storage" -name '*.bak.bak' >"$QV_TEST_TMP/left"
  echo "round $round: killed with $(compressed_rows) of $count rows compressed, $(backups) backups on disk"
done
[ -n "$SERVER_PID" ] || start_server
wait_value "every row compressed" $count 300 compressed_rows
wait_value "the series' compression status" 1 60 compressed_status
[ "$(backups)" = 0 ] || fail "backups left: $(find "$storage" -name '*.bak.bak')"
for i in $(seq 1 $count); do
  f="$storage/2024/01/31/P/PID1/$study/OT.$study.1.$i"
  syntax=$(dcmdump -q -s +P 0002,0010 "$f" | sed -n 's/.*=\([A-Za-z0-9]*\).*/\1/p')
  [ "$syntax" = JPEG2000LosslessOnly ] || fail "file $i reads as '$syntax'"
done
[ "$(sql "SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS" | tr -d ' ')" = 0 ] || fail "recorded paths left: $(sql "SELECT PATH FROM DICOM_UNREMOVED_PATHS")"
stop_server TERM
echo "compression kill on $DB_DRIVER_NAME: ok"
