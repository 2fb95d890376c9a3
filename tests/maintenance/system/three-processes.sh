#!/usr/bin/env bash
# Three server processes on one database, one storage and one temporary
# folder, the third in a PID namespace of its own (as a container sharing the
# host's name and network runs it), all with the compression and the upload
# window open over the same stored series: each series is compressed once,
# each instance reaches the upstream archive (DCMTK's storescp) once, no
# process gives back the claims of another that runs, and a storage running
# short of space is announced by one e-mail through a relay without
# credentials (the tests' own SMTP server), not one per process.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
source "$QV_SOURCE_DIR/tests/support/peers.sh"

store=$(free_port 21600); used_ports+="$store "
source "$QV_SOURCE_DIR/tests/maintenance/system/common.sh"
upstream=$(free_port 21620); used_ports+="$upstream "
received="$QV_TEST_TMP/upstream"
mail="$QV_TEST_TMP/mail"
mkdir -p "$received" "$mail"

peer first "$DB_NAME"
STORE[first]=$store
peer second "$DB_NAME" first
peer third "$DB_NAME" first
own_pid_namespace third
servers=(first second third)

worker_server 0
compress_now
# Few series a collection, so that the processes take turns at them.
setting workers/compression_task_count 2
setting workers/regional_pacs_task_count 2
setting regional_pacs/enabled true
setting regional_pacs/ae_title UPSTREAM
setting regional_pacs/address 127.0.0.1
setting regional_pacs/port "$upstream"
setting regional_pacs/upload_timeout 30000
setting regional_pacs/dcm_connection_timeout 30000
setting regional_pacs/tcp_connection_timeout 30000
# Every measurement finds the storage short of space (a limit far above any
# disk), once a second in each process.
sql "UPDATE SETTINGS SET VALUE = '1' WHERE PARAM = 'storage/disk_free_space_check_frequency'" >/dev/null
setting storage/notifyFreeSpaceLimit 2000000000
setting EventsSettings/check_interval 1
setting smtp/smtpHost 127.0.0.1
sql "INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES (2, 'email://ops@example.org')" >/dev/null

# The upstream archive: one process per association, and a file of its own
# for every instance received, so that a second copy of one shows.
storescp --fork +uf -aet UPSTREAM +xa -od "$received" "$upstream" >"$QV_TEST_TMP/storescp.log" 2>&1 &
UPSTREAM_PID=$!
# The mail server runs until its standard input closes.
mkfifo "$QV_TEST_TMP/smtp-in"
/usr/bin/python3 "$QV_SOURCE_DIR/tests/email/smtp_server.py" --no-auth --ports 42550-42599 --out "$mail" \
  <"$QV_TEST_TMP/smtp-in" >"$QV_TEST_TMP/smtp-port" 2>"$QV_TEST_TMP/smtp-err" &
SMTP_PID=$!
exec 9>"$QV_TEST_TMP/smtp-in"
stop_all() {
  exec 9>&-
  kill_peers
  kill "$UPSTREAM_PID" 2>/dev/null || true
  wait "$SMTP_PID" 2>/dev/null || true
  cleanup_server
}
trap stop_all EXIT
smtp_port() { sed -n 's/^PORT //p' "$QV_TEST_TMP/smtp-port"; }
wait_value "the mail server's port" "[0-9]+" 30 smtp_port
setting smtp/smtpPort "$(smtp_port)"
wait_value "storescp listening" 1 30 bash -c "ss -Htln '( sport = :$upstream )' | grep -c ."

for who in "${servers[@]}"; do start_peer "$who"; done
for who in "${servers[@]}"; do
  wait_peer_started "$who"
  wait_peer_log "$who" "Main: Available storage devices: $" 1 60
done
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
# Without a namespace of its own the third would test nothing the others do not.
[ "$(readlink "/proc/$(server_pid third)/ns/pid")" != "$(readlink /proc/self/ns/pid)" ] \
  || fail "the third server runs in the test's own PID namespace"

# make_dcm FILE STUDY SERIES SOP: a small 8-bit image, explicit little endian.
make_dcm() {
  make_image "$1" -s 32 -e -p "$files/pixels" "(0008,0018) UI [$4]" "(0020,000d) UI [$2]" "(0020,000e) UI [$3]"
}
root=1.2.826.0.1.3680043.9.7060
series_count=12
per_series=5
# A third of the series arrive through each process, before any window opens:
# a series that gains instances during its upload is rightly sent again.
make_dcm "$files/template" "$root.0" "$root.0.1" "$root.0.1.0"
for n in $(seq "$series_count"); do
  for i in $(seq "$per_series"); do
    echo "$files/s$n.$i.dcm StudyInstanceUID=$root.$n SeriesInstanceUID=$root.$n.1 SOPInstanceUID=$root.$n.1.$i"
  done
done | clone_images "$files/template" || fail "the instances were not written"
for n in $(seq "$series_count"); do
  who=${servers[$((n % 3))]}
  out=$(storescu -v -aet SYS_MAINT -aec PACS_Quarvine 127.0.0.1 "${STORE[$who]}" "$files"/s$n.*.dcm 2>&1) || fail "storescu: $out"
  [ "$(grep -c "Received Store Response (Success)" <<<"$out")" -eq "$per_series" ] || fail "series $n not stored: $out"
done
total=$((series_count * per_series))
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

echo "$(date +%T) both windows open in every process"
# In one statement: the scheduler reads a schedule once it has any window.
sql "$(all_week_window 0), $(all_week_window 1 | sed 's/.* VALUES //')" >/dev/null
# count_now STATEMENT: the statement's answer without its spaces, in COUNT.
# The waits below look ten times a second: asked from this shell, a look
# starts no process, where $(...) and tr cost two each time.
count_now() {
  sql "$1" >"$QV_TEST_TMP/count-now" || true
  COUNT=""
  IFS= read -r -d '' COUNT <"$QV_TEST_TMP/count-now" || true
  COUNT=${COUNT//' '/}
  while [[ $COUNT == *$'\n' ]]; do COUNT=${COUNT%$'\n'}; done
}
done_statement="SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED = 1 AND COMPRESSED = 1"
done_series() { sql "$done_statement" | tr -d ' '; }
for _ in $(seq 2400); do count_now "$done_statement"; [ "$COUNT" = "$series_count" ] && break; sleep 0.1; done
[ "$(done_series)" = "$series_count" ] \
  || fail "series not both uploaded and compressed (ID UPLOADED COMPRESSED CLAIMED_BY): $(sql "SELECT SERIES_ID, UPLOADED, COMPRESSED, CLAIMED_BY FROM SERIES_STATUSES")"

# lines_per_series PATTERN: how often each series ID follows PATTERN in the
# logs together, one "ID COUNT" line per series.
lines_per_series() {
  for who in "${servers[@]}"; do logs "$who"; done | sed -n "s/.*$1\([0-9]*\).*/\1/p" | sort | uniq -c | awk '{print $2, $1}'
}
uploads=$(lines_per_series "UploadTask: Uploading Series with ID ")
compressions=$(lines_per_series "CompressionTask: compressing series with id ")
[ "$(wc -l <<<"$uploads")" -eq "$series_count" ] && ! awk '$2 != 1' <<<"$uploads" | grep . \
  || fail "uploads per series (ID COUNT): $uploads"
[ "$(wc -l <<<"$compressions")" -eq "$series_count" ] && ! awk '$2 != 1' <<<"$compressions" | grep . \
  || fail "compressions per series (ID COUNT): $compressions"
for who in "${servers[@]}"; do
  echo "$who: $(logs "$who" | grep -c "UploadTask: Uploading Series with ID " || true) uploads," \
    "$(logs "$who" | grep -c "CompressionTask: compressing series with id " || true) compressions"
done

# Every instance once at the upstream archive. One dcmdump reads them all
# (each loads the whole data dictionary first); it puts an empty line
# between the files' lines.
received_uids=$({ find "$received" -type f -exec dcmdump -q -s +P 0008,0018 {} + || true; } \
  | sed '/^$/d; s/.*\[\(.*\)\].*/\1/' | sort)
[ "$(wc -l <<<"$received_uids")" -eq "$total" ] || fail "$(wc -l <<<"$received_uids") instances received for $total"
[ -z "$(uniq -d <<<"$received_uids")" ] || fail "received more than once: $(uniq -d <<<"$received_uids" | head)"
# Every file compressed once, and in the form its row names.
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '1.2.840.10008.1.2.4.90'" | tr -d ' ')" -eq "$total" ] \
  || fail "not every row names JPEG 2000"
[ "$(find "$storage" -type f | wc -l)" -eq "$total" ] || fail "files: $(find "$storage" -type f | wc -l) for $total"
# One dcmdump for all files, its +F line naming the file before its own.
stored_files=($(find "$storage" -type f))
declare -A in_jpeg2000=()
dumped=""
while IFS= read -r line; do
  if [[ $line == "# dcmdump ("*"): "* ]]; then
    dumped=${line#*): }
  elif [ -n "$dumped" ] && [[ $line == *JPEG2000LosslessOnly* ]]; then
    in_jpeg2000[$dumped]=1
  fi
done < <(dcmdump -q -s +F +P 0002,0010 "${stored_files[@]}")
for f in "${stored_files[@]}"; do
  [ -n "${in_jpeg2000[$f]:-}" ] || fail "$f is not JPEG 2000"
done
[ -z "$(find "$storage" -name '*.bak*')" ] || fail "backup left: $(find "$storage" -name '*.bak*')"
[ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"

echo "$(date +%T) the storage short of space"
# Both processes have measured the storage many times by now; whatever they
# raised is delivered before the event rows stop being pending.
pending_statement="SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE STATUS = 0"
pending() { sql "$pending_statement" | tr -d ' '; }
for _ in $(seq 600); do count_now "$pending_statement"; [ "$COUNT" = 0 ] && break; sleep 0.1; done
[ "$(pending)" = 0 ] || fail "notification events left pending (ID TYPE STATUS): $(sql "SELECT ID, EVENT_TYPE, STATUS FROM NOTIFICATION_EVENTS")"
mails() { find "$mail" -name '*.json' | wc -l; }
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = 2" | tr -d ' ')" -eq 1 ] \
  || fail "events for one storage short of space: $(sql "SELECT ID, STATUS FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = 2")"
[ "$(mails)" -eq 1 ] || fail "$(mails) e-mails for one storage short of space"
jq -e '.rcpt_tos == ["ops@example.org"]' "$mail/1.json" >/dev/null || fail "mail: $(cat "$mail/1.json")"

# Every process ran throughout: none may have taken another for ended.
released=$(for who in "${servers[@]}"; do logs "$who"; done | grep -F "released: that process no longer runs" || true)
[ -z "$released" ] || fail "claims of a running process released: $released"

# unshare passes no signal on: the server itself is signalled, and unshare
# ends with its exit code.
stop_peer third TERM 10
stop_peer second
stop_peer first
echo "three processes maintenance test passed"
