# Sourced by the upload tests: a local server that uploads to an upstream
# archive, a second server instance with a database of its own, reached
# through tests/support/cutting_proxy.py (which cuts a connection once armed
# through $arm, and answers the next N associations with a rejection when N
# is written into $refuse). The upstream archive knows the local server as a
# peer and reports storage commitments to it. Defines start, series and the
# look-ups below; the test opens the upload window itself (upload_window).
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1
source "$QV_SOURCE_DIR/tests/support/peers.sh"
# The upstream instance gets a second database: the test runs inside two with-db.sh.
second_database
peer local "$PEER_DB_NAME"
peer upstream "$DB_NAME"
files="$QV_TEST_TMP/files"
arm="$QV_TEST_TMP/arm"
refuse="$QV_TEST_TMP/refuse"
mkdir -p "$files"

scalar() { on "$1" sql "$2" | tr -d ' '; }

PROXY_PID=""
stop_all() {
  kill_peers
  [ -n "$PROXY_PID" ] && kill "$PROXY_PID" 2>/dev/null || true
  rm -rf "$QV_TEST_TMP"
}
trap stop_all EXIT

for who in local upstream; do
  peer_storage "$who" 21860
  on "$who" setting LoggingsSettings/log-level TRACE
  on "$who" setting storage/disk_free_space_check_frequency 3600
done

exec 7< <(python3 "$QV_SOURCE_DIR/tests/support/cutting_proxy.py" "${STORE[upstream]}" "$arm" "$refuse")
PROXY_PID=$!
read -r -t 30 _ proxy <&7 || fail "the proxy did not start"

# The upstream archive knows the local server as a peer with every right and
# reports commitments to its store port.
on upstream setting dicom/ae_title UPSTREAM
on upstream sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('LOCAL_PACS', 'system test', '127.0.0.1', ${STORE[local]}, 0, 7, 1)" >/dev/null

on local setting dicom/ae_title LOCAL_PACS
on local setting workers/delay 500
on local setting workers/thread_count 2
on local setting regional_pacs/enabled true
on local setting regional_pacs/ae_title UPSTREAM
on local setting regional_pacs/address 127.0.0.1
on local setting regional_pacs/port "$proxy"
on local setting regional_pacs/upload_timeout 5000
on local setting regional_pacs/dcm_connection_timeout 5000
on local setting regional_pacs/tcp_connection_timeout 5000
on local setting regional_pacs/storage_commitment_enabled true
on local setting regional_pacs/storage_commitment_interval 20000
on local sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_MAINT', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null

# upload_window: an upload window over the whole week. Without any window
# the scheduler reads the schedule again at every tick, so one inserted while
# the server runs opens within "workers/delay".
upload_window() {
  on local sql "$(all_week_window 0)" >/dev/null
}

start() {
  local who=$1
  start_peer "$who"
  wait_peer_started "$who"
  wait_peer_log "$who" "Main: Available storage devices: $" 1 60
  # The start-up check measured the free space; give the device room again.
  on "$who" sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
}

# make_dcm FILE STUDY SERIES SOP: a 256 by 256 8-bit image (64 KiB of pixels).
make_dcm() {
  make_image "$1" -s 256 -e -p "$files/pixels" "(0008,0018) UI [$4]" "(0020,000d) UI [$2]" "(0020,000e) UI [$3]" \
    "(0010,0010) PN [DOE^JANE]" "(0010,0020) LO [PID2]"
}

uid() { echo "1.2.826.0.1.3680043.9.7030.$1"; }
# series N COUNT: stores COUNT instances of series N at the local server.
series() {
  local n=$1 count=$2 i out
  for i in $(seq 1 "$count"); do make_dcm "$files/s$n.$i.dcm" "$(uid "$n")" "$(uid "$n").1" "$(uid "$n").1.$i"; done
  out=$(storescu -v -aet SYS_MAINT -aec LOCAL_PACS 127.0.0.1 "${STORE[local]}" "$files"/s$n.*.dcm 2>&1) || fail "storescu: $out"
  [ "$(grep -c "Received Store Response (Success)" <<<"$out")" -eq "$count" ] || fail "not all stored: $out"
}
series_id() { scalar local "SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '$(uid "$1").1'"; }
uploaded() { scalar local "SELECT UPLOADED FROM SERIES_STATUSES WHERE SERIES_ID = $(series_id "$1")"; }
wait_line() { wait_value "$1 log: $2" 1 "$3" has_line "$1" "$2"; }
has_line() { logs "$1" | grep -E -- "$2" >/dev/null && echo 1; }
# Rows and files of a series at the upstream archive: instance numbers that
# have a row, and those that have a file whose SOP Instance UID is theirs.
upstream_rows() {
  scalar upstream "SELECT SOP_INSTANCE_UID FROM DICOM_OBJECTS o JOIN DICOM_SERIES s ON s.ID = o.SERIES_ID
                   WHERE s.SERIES_UID = '$(uid "$1").1' ORDER BY SOP_INSTANCE_UID" | sed 's/.*\.//' | tr '\n' ' '
}
upstream_files() {
  local f
  find "$QV_TEST_TMP/upstream/storage" -type f | while read -r f; do
    dcmdump -q -s +P 0008,0018 "$f" | sed -n "s/.*\[$(uid "$1").1.\([0-9]*\)\].*/\1/p"
  done | sort | tr '\n' ' '
}

