#!/usr/bin/env bash
# The real server on a provisioned database: the first start inserts every
# settings key and the administrator login, claims a subfolder of its
# temporary folder (clearing only what ended processes left), logs the start-up in order and the statistics line; SIGTERM stops it with
# exit code 0; a second start changes nothing in SETTINGS; with the DICOM,
# DICOMweb and HL7 listeners configured, each accepts once the banner is
# logged, and one that cannot open its port is named before it; a store sent
# the moment the banner appears is stored, and the first measurement's
# request to free space is heard.
source "$QV_SOURCE_DIR/tests/support/server.sh"

# A temporary folder of our own with a file of ours, and the subfolder of a
# server process that has ended (its lock file is held by no one).
mkdir -p "$QV_TEST_TMP/dicom-tmp/process-ended/nested"
echo ours >"$QV_TEST_TMP/dicom-tmp/stale-file"
touch "$QV_TEST_TMP/dicom-tmp/process-ended/.quarvine-process.lock"
echo stale >"$QV_TEST_TMP/dicom-tmp/process-ended/nested/part"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/temporary_folder', '$QV_TEST_TMP/dicom-tmp')"

running='Main: Quarvine DICOM server is running in enterprise mode now$'
statistics='Main: [0-9a-z]+ [0-9a-z]+ [0-9a-z]+ [0-9a-z]+ [0-9a-z]+ [0-9a-z]+$'

start_server
wait_for_log "$running" 1 60
wait_for_log "$statistics" 1 60

# Start-up lines in their order.
order=$(server_log | grep -nE 'Server started \*|Settings loaded from DB. Next log writing at path: |this is log session is end|Server started \(settings is loaded from DB\)|running in enterprise mode now' | cut -d: -f1 | tr '\n' ' ')
[ "$(echo "$order" | wc -w)" -eq 5 ] || fail "start-up lines missing: $order"
[ "$order" = "$(echo "$order" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')" ] || fail "start-up lines out of order"

[ -e "$QV_TEST_TMP/dicom-tmp/process-ended" ] && fail "the subfolder of an ended process was not removed"
[ -e "$QV_TEST_TMP/dicom-tmp/stale-file" ] || fail "a file the server did not write was deleted"
[ "$(ls -d "$QV_TEST_TMP"/dicom-tmp/process-*/.quarvine-process.lock | wc -l)" -eq 1 ] || fail "no subfolder of this process"

rows=$(sql "SELECT COUNT(*) FROM SETTINGS")
[ "$rows" -eq 98 ] || fail "expected 98 settings rows after the first start, found $rows"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-login'")" = admin ] || fail "no admin login"
hash=$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password'")
echo "$hash" | grep -Eq '^pbkdf2-sha256\$[0-9]+\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+$' || fail "no password hash"
server_log | grep -qF "$hash" && fail "the password hash appears in the log"
server_log | grep -qF 'Wkvq7462$' && fail "the default password appears in the log"

stop_server TERM
server_log | grep -q 'Main: Shutting down the server$' || fail "no shut-down line"

# A second start inserts and changes nothing. A stored log size of 0 would
# keep every line out of the file: the log keeps its default size instead.
sql "UPDATE SETTINGS SET VALUE = '0' WHERE PARAM = 'LoggingsSettings/max-file-size'"
before=$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM" | md5sum)
rm -rf "$QUARVINE_LOG_DIR"
start_server
wait_for_log "$running" 1 60
server_log | grep -q 'Stored log file size is not usable; the log keeps 104857600 bytes per file' \
  || fail "no warning about the stored log size"
stop_server TERM
after=$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM" | md5sum)
[ "$before" = "$after" ] || fail "the second start changed SETTINGS"

# With every kind of listener configured, two HL7 links among them (one on a
# port another process holds): once the banner is in the log each listener
# accepts at once, and the port that could not be opened is named before it.
store=$(free_port 22901); used_ports+="$store "
mwl=$(free_port 22911); used_ports+="$mwl "
web=$(free_port 22921); used_ports+="$web "
orders=$(free_port 22931); used_ports+="$orders "
taken=$(free_port 22941); used_ports+="$taken "
# The first start wrote every key: replace the rows.
setting() { sql "DELETE FROM SETTINGS WHERE PARAM = '$1'" >/dev/null; sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('$1', '$2')" >/dev/null; }
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port "$mwl"
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
setting hl7/host/hostIdStringList "1,2"
setting dicom/free_disk_space_limit 1
# Below the removal threshold from the first measurement on, which comes
# only once here: its request to free space reaches the maintenance worker.
setting storage/disk_free_space_check_frequency 3600
setting autoremove/by_storage_enabled true
setting autoremove/threshold 2000000000
setting LoggingsSettings/log-level TRACE
mkdir -p "$QV_TEST_TMP/storage"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/storage', 1, 0)" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_STORE', 'start test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
first_image="$QV_TEST_TMP/first.dcm"
make_image "$first_image" -e "(0008,0018) UI [1.2.826.0.1.3680043.2.1545.1.1]" \
  "(0020,000d) UI [1.2.826.0.1.3680043.2.1545.1.2]" "(0020,000e) UI [1.2.826.0.1.3680043.2.1545.1.3]"
for id in 1 2; do
  port=$orders; [ "$id" = 2 ] && port=$taken
  for kv in enabled=true serviceIdentificator=PACS externalClientsIdentificators=RIS hl7Version=2.5.1 \
    hostIp=127.0.0.1 ConnectionType=2 port="$port" in/orm=true; do
    setting "hl7/host/$id/${kv%%=*}" "${kv#*=}"
  done
done
/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); time.sleep(120)' "$taken" &
holder=$!
trap 'kill $holder 2>/dev/null || true; cleanup_server' EXIT
for _ in $(seq 1 100); do ss -Htln "( sport = :$taken )" | grep -q . && break; sleep 0.1; done
rm -rf "$QUARVINE_LOG_DIR"
start_server
wait_for_log "Main: Successfully started service [0-9]*StoreService on port $store$" 1 60
# From here looked for without the usual pause between looks: the listeners
# must accept in the moment the line appears, not a poll later.
deadline=$((SECONDS + 30))
until server_log | grep -qE "$running"; do
  [ $SECONDS -lt $deadline ] && kill -0 "$SERVER_PID" 2>/dev/null || fail "no banner with every listener configured"
done
# The store right after the banner finds its device measured, although the
# device's row starts with no free space recorded.
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$first_image" >"$QV_TEST_TMP/storescu.log" 2>&1 \
  || fail "a store right after the banner failed: $(cat "$QV_TEST_TMP/storescu.log")"
for port in "$ADMIN_PORT" "$store" "$mwl" "$web" "$orders"; do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "port $port refused a connection after the banner"
done
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" -eq 1 ] || fail "the store right after the banner has no row"
[ "$(find "$QV_TEST_TMP/storage" -type f | wc -l)" -eq 1 ] || fail "the store right after the banner has no file"
wait_for_log "MaintenanceWorker: collect [0-9]+ number of remove by storage [0-9]+ tasks" 1 30
banner_line=$(server_log | grep -nE "$running" | head -n 1 | cut -d: -f1)
refused_line=$(server_log | grep -nE "Cannot listen port $taken " | head -n 1 | cut -d: -f1)
[ -n "$refused_line" ] && [ "$refused_line" -lt "$banner_line" ] \
  || fail "the HL7 port that could not be opened is not named before the banner (line ${refused_line:-none}, banner $banner_line)"
stop_server TERM
kill "$holder" 2>/dev/null || true
echo "start and stop on $DB_DRIVER_NAME: ok"
