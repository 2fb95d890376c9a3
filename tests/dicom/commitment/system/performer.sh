#!/usr/bin/env bash
# Storage commitment performer on the store port, against the real server:
# the N-ACTION is answered at once and the report comes on a new association
# to the requester's configured address (the row of its title and host),
# with the stored instances in the Referenced SOP Sequence and the others in
# the Failed SOP Sequence. The N-ACTION's own association goes on meanwhile,
# also when the report cannot be delivered at first: it is tried again.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/worklist/system/common.sh"

store=$(free_port 21730); used_ports+="$store "
listen=$(free_port 21740); used_ports+="$listen "
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port $store
# Each attempt on a silent listener ends after 2 s; reports are tried for 40 s.
setting regional_pacs/dcm_connection_timeout 2000
setting regional_pacs/storage_commitment_interval 40000
# The same title on another host comes first: the report must not go there.
decoy=$(free_port 21745); used_ports+="$decoy "
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('REQUESTER', 'other host', '127.0.0.2', $decoy, 0, 4, 1)" >/dev/null
ae_title REQUESTER $listen 4
late=$(free_port 21750); used_ports+="$late "
ae_title LATE $late 4

ct=1.2.840.10008.5.1.4.1.1.2
mr=1.2.840.10008.5.1.4.1.1.4
mkdir -p "$QV_TEST_TMP/storage"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/storage', 1, 1000)" >/dev/null
device=$(scalar "SELECT MAX(ID) FROM DICOM_STORAGE_DEVICES")
sql "INSERT INTO DICOM_STUDIES (PID, PATIENT_NAME, STUDY_UID) VALUES ('C1', 'Doe^C', '1.2.826.0.1.3680043.10.40')" >/dev/null
study=$(scalar "SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = '1.2.826.0.1.3680043.10.40'")
sql "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_MODALITY) VALUES ($study, '1.2.826.0.1.3680043.10.40.1', 'CT')" >/dev/null
series=$(scalar "SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '1.2.826.0.1.3680043.10.40.1'")
for n in 1 2; do
  sql "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID, STORAGE_DEVICE_ID)
       VALUES ($series, '1.2.826.0.1.3680043.10.40.1.$n', '$ct', '1.2.840.10008.1.2.1', $device)" >/dev/null
done
stored1=1.2.826.0.1.3680043.10.40.1.1
stored2=1.2.826.0.1.3680043.10.40.1.2
missing=1.2.826.0.1.3680043.10.40.1.9

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
commit() { "$CLIENT" -aet REQUESTER 127.0.0.1 $store commit --listen $listen "$@"; }

# Everything stored: event type 1, referenced instances only.
out=$(commit -r $stored1=$ct -r $stored2=$ct)
grep -qx "action-status 0x0000" <<<"$out" || fail "N-ACTION: $out"
grep -qx "echo-status 0x0000" <<<"$out" || fail "the N-ACTION's association was not served on: $out"
grep -qx "report-from PACS_Quarvine" <<<"$out" || fail "the report did not come from the server: $out"
grep -qx "event-type 1" <<<"$out" || fail "all stored should be event type 1: $out"
[ "$(grep -c '^committed ' <<<"$out")" -eq 2 ] && ! grep -q '^failed ' <<<"$out" || fail "all stored: $out"
transaction=$(sed -n 's/^transaction //p' <<<"$out")
grep -qx "report-transaction $transaction" <<<"$out" || fail "the report names another transaction: $out"

# Some missing, one listed twice, one item without a SOP class: event type 2,
# the missing one failed with the requested class, the stored one with the
# stored class, each once, the incomplete item left out.
out=$(commit -k "ReferencedSOPSequence[0].ReferencedSOPInstanceUID=1.2.826.0.1.3680043.10.40.1.7" \
      -r $stored1=$mr -r $missing=$mr -r $stored1=$mr)
grep -qx "event-type 2" <<<"$out" || fail "a missing instance should give event type 2: $out"
grep -qx "committed $stored1 $ct" <<<"$out" || fail "the stored instance should carry its stored class: $out"
grep -qx "failed $missing $mr 0x0112" <<<"$out" || fail "the missing instance is not in the failed list: $out"
[ "$(grep -c '^committed \|^failed ' <<<"$out")" -eq 2 ] || fail "each instance once, incomplete item left out: $out"

# No Referenced SOP Sequence: refused as a missing attribute, on a live
# association, no report.
out=$("$CLIENT" -aet REQUESTER --timeout 5 127.0.0.1 $store commit --listen $listen 2>&1)
grep -qx "action-status 0x0120" <<<"$out" || fail "a request without Referenced SOP Sequence: $out"
grep -qx "echo-status 0x0000" <<<"$out" || fail "the association ended after a request without instances: $out"
grep -q "^event-type" <<<"$out" && fail "a report came for a request without instances: $out"
wait_for_log "N-Action: request doesn't have sequence with referenced UID instances"
# An empty one: there, without a value, refused as such; no report.
out=$("$CLIENT" -aet REQUESTER --timeout 5 127.0.0.1 $store commit --listen $listen -k ReferencedSOPSequence 2>&1)
grep -qx "action-status 0x0121" <<<"$out" || fail "a request with an empty Referenced SOP Sequence: $out"
grep -qx "echo-status 0x0000" <<<"$out" || fail "the association ended after an empty request: $out"
grep -q "^event-type" <<<"$out" && fail "a report came for an empty request: $out"
wait_for_log "N-Action: the sequence of referenced instances is empty"

# No Transaction UID: refused on a live association, no report.
out=$("$CLIENT" -aet REQUESTER --timeout 5 127.0.0.1 $store commit --no-transaction -r $stored1=$ct)
grep -qx "action-status 0x0120" <<<"$out" || fail "a request without Transaction UID: $out"
grep -qx "echo-status 0x0000" <<<"$out" || fail "the association ended after the refusal: $out"
wait_for_log "N-Action: do not have transaction UID"

# The requester's listener is silent, then its port is closed: the N-ACTION
# and the association are served at once, the report is kept and tried
# again, and arrives once the requester listens.
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8); time.sleep(120)' $late &
silent=$!
sleep 0.5
out=$("$CLIENT" -aet LATE --timeout 5 127.0.0.1 $store commit -r $stored1=$ct -r $missing=$mr)
grep -qx "action-status 0x0000" <<<"$out" || fail "N-ACTION toward a silent requester: $out"
grep -qx "echo-status 0x0000" <<<"$out" || fail "a silent requester froze its own association: $out"
transaction=$(sed -n 's/^transaction //p' <<<"$out")
wait_for_log "report of transaction $transaction not delivered to LATE \\(attempt 1\\)"
kill $silent; wait $silent 2>/dev/null || true
wait_for_log "report of transaction $transaction not delivered to LATE \\(attempt 2\\)"
out=$("$CLIENT" --listen $late --timeout 30 127.0.0.1 0 listen)
grep -qx "report-transaction $transaction" <<<"$out" || fail "the kept report did not arrive: $out"
grep -qx "event-type 2" <<<"$out" && grep -qx "failed $missing $mr 0x0112" <<<"$out" \
  || fail "the kept report changed: $out"
wait_for_log "report of transaction $transaction delivered to LATE"

# A requester that answers the report with a transient failure status gets
# it again on the next attempt; its success answer ends the attempts. A
# refusal that cannot change (no such SOP class) ends them at once.
answer_once() { # STATUS OUT
  "$CLIENT" --listen $late --timeout 30 --answer "$1" 127.0.0.1 0 listen >"$2" 2>&1 &
  listener=$!
  sleep 1
}
answer_once 0x0110 "$QV_TEST_TMP/busy.out"
out=$("$CLIENT" -aet LATE --timeout 5 127.0.0.1 $store commit -r $stored1=$ct)
transaction=$(sed -n 's/^transaction //p' <<<"$out")
wait $listener || fail "no report to answer with a failure: $(cat "$QV_TEST_TMP/busy.out")"
grep -qx "report-transaction $transaction" "$QV_TEST_TMP/busy.out" || fail "another report: $(cat "$QV_TEST_TMP/busy.out")"
wait_for_log "report of transaction $transaction not delivered to LATE \\(attempt [0-9]+\\): answer status 0x0110\\. Trying again$"
server_log | grep -q "report of transaction $transaction delivered" && fail "a failure answer was taken for a delivery"
out=$("$CLIENT" --listen $late --timeout 30 127.0.0.1 0 listen)
grep -qx "report-transaction $transaction" <<<"$out" || fail "the report answered with a failure did not come again: $out"
wait_for_log "report of transaction $transaction delivered to LATE \\(attempt [0-9]+\\), answer status 0$"
wait_value "rows of the report answered at last" 0 30 scalar "SELECT COUNT(*) FROM COMMITMENT_REPORTS WHERE TRANSACTION_UID = '$transaction'"
answer_once 0x0118 "$QV_TEST_TMP/final.out"
out=$("$CLIENT" -aet LATE --timeout 5 127.0.0.1 $store commit -r $stored1=$ct)
transaction=$(sed -n 's/^transaction //p' <<<"$out")
wait $listener || fail "no report to refuse: $(cat "$QV_TEST_TMP/final.out")"
wait_for_log "\\[WARN\\] .*report of transaction $transaction not delivered to LATE, refused for good \\(attempt [0-9]+\\): answer status 0x0118$"
[ "$(scalar "SELECT COUNT(*) FROM COMMITMENT_REPORTS WHERE TRANSACTION_UID = '$transaction'")" = 0 ] \
  || fail "a report refused for good is kept for more attempts"
server_log | grep -q "report of transaction $transaction not delivered to LATE (attempt" \
  && fail "a report refused for good was tried again"

# A report still waiting for its next attempt does not hold the stop.
out=$("$CLIENT" -aet LATE --timeout 5 127.0.0.1 $store commit -r $stored1=$ct)
transaction=$(sed -n 's/^transaction //p' <<<"$out")
wait_for_log "report of transaction $transaction not delivered to LATE \\(attempt 1\\)"
stop_server TERM
server_log | grep -q "report of transaction $transaction not delivered to LATE: the server stops" \
  || fail "the stop did not let the kept report go"

# Restart between request and report: the report is a row, and the next
# start delivers it.
[ "$(scalar "SELECT COUNT(*) FROM COMMITMENT_REPORTS WHERE TRANSACTION_UID = '$transaction'")" = 1 ] \
  || fail "the undelivered report is not kept in the database"
"$CLIENT" --listen $late --timeout 60 127.0.0.1 0 listen >"$QV_TEST_TMP/late.out" 2>&1 &
listener=$!
started=$(server_log | grep -cE "Main: Successfully started service 12StoreService on port $store$" || true)
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" $((started + 1)) 60
wait $listener || fail "no report after the restart: $(cat "$QV_TEST_TMP/late.out")"
grep -qx "report-transaction $transaction" "$QV_TEST_TMP/late.out" || fail "another report came: $(cat "$QV_TEST_TMP/late.out")"
grep -q "^committed $stored1 " "$QV_TEST_TMP/late.out" || fail "the kept report changed: $(cat "$QV_TEST_TMP/late.out")"
wait_for_log "report of transaction $transaction delivered to LATE"
wait_value "rows of delivered reports" 0 30 scalar "SELECT COUNT(*) FROM COMMITMENT_REPORTS"

# Restart between store and commitment request: an instance whose store was
# refused (its UID is archived under another series) is reported failed, not
# committed by the other series' row.
cat >"$QV_TEST_TMP/dup.dump" <<DUMP
(0008,0016) UI [$ct]
(0008,0018) UI [$stored1]
(0008,0060) CS [CT]
(0010,0010) PN [Doe^C]
(0010,0020) LO [C1]
(0020,000d) UI [1.2.826.0.1.3680043.10.41]
(0020,000e) UI [1.2.826.0.1.3680043.10.41.1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB 00\01\02\03
DUMP
dump2dcm +te "$QV_TEST_TMP/dup.dump" "$QV_TEST_TMP/dup.dcm" || fail "dump2dcm"
out=$(storescu -v -aet REQUESTER -aec PACS_Quarvine 127.0.0.1 $store "$QV_TEST_TMP/dup.dcm" 2>&1 || true)
grep -qiE "Store Response \(Error: Cannot ?understand" <<<"$out" || fail "the store of an instance archived elsewhere: $out"
[ "$(scalar "SELECT COUNT(*) FROM STORE_REFUSALS WHERE CALLING_AE = 'REQUESTER' AND SOP_INSTANCE_UID = '$stored1'")" = 1 ] \
  || fail "the refused store is not kept in the database: $out"
stop_server TERM
started=$(server_log | grep -cE "Main: Successfully started service 12StoreService on port $store$" || true)
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" $((started + 1)) 60
out=$(commit -r $stored1=$ct -r $stored2=$ct)
grep -qx "event-type 2" <<<"$out" || fail "a refused instance must make the report event type 2: $out"
grep -qx "failed $stored1 $ct 0x0112" <<<"$out" || fail "the refused instance was not reported failed after the restart: $out"
grep -q "^committed $stored2 " <<<"$out" || fail "the other instance: $out"

# Once the other series' row is gone, the peer's own store of the UID
# succeeds, and a commitment request right after it (another association)
# finds the refusal taken away: committed.
sql "DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '$stored1'" >/dev/null
out=$(storescu -v -aet REQUESTER -aec PACS_Quarvine 127.0.0.1 $store "$QV_TEST_TMP/dup.dcm" 2>&1 || true)
grep -q "Received Store Response (Success)" <<<"$out" || fail "the store after the other row went: $out"
out=$(commit -r $stored1=$ct)
grep -qx "event-type 1" <<<"$out" || fail "an instance stored after its refusal must be committed: $out"
grep -qx "committed $stored1 $ct" <<<"$out" || fail "the instance stored after its refusal: $out"
[ "$(scalar "SELECT COUNT(*) FROM STORE_REFUSALS")" = 0 ] || fail "the refusal stays after the store succeeded"
echo PASS
