#!/usr/bin/env bash
# The modality worklist and performed procedure steps on the worklist port,
# against the real server: findscu -W finds the scheduled steps (and treats
# SQL text and LIKE characters in keys as plain text); N-CREATE and N-SET of
# the performed step follow the standard's state rules, move the scheduled
# step and the HL7 order and raise the notification event only when they
# commit.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/worklist/system/common.sh"

mwl=$(free_port 21710)
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port $mwl
ae_title MODALITY 104 15
sql "INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES (5, 'ris@example.invalid')" >/dev/null

# Three requested procedures: two scheduled steps, one with quotes and LIKE
# characters in its patient data, one whose step is already completed.
q="'"
procedure() { # PID NAME STUDY ACCESSION
  sql "INSERT INTO DICOM_REQUESTED_PROC (PID, PATIENT_NAME, STUDY_UID, ACCESSION_NUMBER, PROC_DESCRIPTION)
       VALUES ('${1//$q/$q$q}', '${2//$q/$q$q}', '$3', '$4', 'worklist test')" >/dev/null
  scalar "SELECT ID FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = '$3'"
}
step() { # PROCEDURE_ID MODALITY DESCRIPTION STATUS
  sql "INSERT INTO DICOM_SCHEDULED_PROC_STEP (REQUESTED_PROC_ID, MODALITY, STATION_AE_TITLE, START_DATE, START_TIME,
       STEP_DESCRIPTION, STEP_STATUS) VALUES ($1, '$2', 'CT1', '20260301', '101500', '$3', '$4')" >/dev/null
  scalar "SELECT MAX(ID) FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = $1"
}
rp1=$(procedure P1 'Doe^John' 1.2.826.0.1.3680043.10.1 ACC1)
sps1=$(step "$rp1" CT 'head plain' SCHEDULED)
sps2=$(step "$rp1" CT 'head contrast' SCHEDULED)
rp2=$(procedure "P2%_'x" "O'Brien^Jane" 1.2.826.0.1.3680043.10.2 ACC2)
step "$rp2" MR 'knee' SCHEDULED >/dev/null
rp3=$(procedure P3 'Roe^Richard' 1.2.826.0.1.3680043.10.3 ACC3)
step "$rp3" CT 'done' COMPLETED >/dev/null
sql "INSERT INTO HL7_ORDER (RAW_MSG, CHARSET, RECEIVER_NAME, SENDER_NAME, DATE_RECEIVING, STATUS, ID_MWL)
     VALUES ('MSH|^~\\&|RIS', 'UNICODE UTF-8', 'PACS', 'RIS', '2026-03-01T08:00:00Z', 0, $rp1)" >/dev/null

start_server
wait_for_log "Main: Successfully started service 10MWLService on port $mwl$" 1 60

# find KEYS...: runs findscu -W and prints each answer as a dcmdump.
find_dir="$QV_TEST_TMP/find"
find() {
  rm -rf "$find_dir"; mkdir -p "$find_dir"
  findscu -W -aet MODALITY -aec PACS_Quarvine -X -od "$find_dir" 127.0.0.1 $mwl -k PatientName -k PatientID \
    -k AccessionNumber -k "ScheduledProcedureStepSequence[0].Modality" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepID" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription" "$@" >"$QV_TEST_TMP/findscu.out" 2>&1 \
    || fail "findscu failed: $(cat "$QV_TEST_TMP/findscu.out")"
  for f in "$find_dir"/rsp*.dcm; do [ -e "$f" ] && dcmdump "$f"; done; true
}
matches() { grep -c "(0010,0020)" <<<"$1" || true; }

out=$(find -k PatientID=P1)
[ "$(matches "$out")" -eq 2 ] || fail "P1 should give its two scheduled steps: $out"
grep -q "head plain" <<<"$out" && grep -q "head contrast" <<<"$out" || fail "both steps of P1 expected: $out"
grep -q "(0008,0050) SH \[ACC1\]" <<<"$out" || fail "accession number missing: $out"
grep -q "(0040,0009) SH \[$sps1\]" <<<"$out" || fail "step ID missing: $out"

out=$(find -k "ScheduledProcedureStepSequence[0].Modality=MR")
[ "$(matches "$out")" -eq 1 ] && grep -q "O'Brien^Jane" <<<"$out" || fail "MR search: $out"

out=$(find -k PatientID=P3)
[ "$(matches "$out")" -eq 0 ] || fail "a completed step was offered: $out"

out=$(find -k "PatientName=Doe*")
[ "$(matches "$out")" -eq 2 ] || fail "the DICOM wildcard should match: $out"

# Keys that would change a statement built from text, and LIKE characters,
# match only themselves.
for key in "PatientID=' OR '1'='1" "PatientID=P1' --" "PatientID=%" "PatientID=P_" "PatientName=%^%" \
           "AccessionNumber=ACC1'; DELETE FROM DICOM_MPPS; --"; do
  out=$(find -k "$key")
  [ "$(matches "$out")" -eq 0 ] || fail "key '$key' matched: $out"
done
out=$(find -k "PatientID=P2%_'x")
[ "$(matches "$out")" -eq 1 ] || fail "the literal ID with LIKE characters should match itself: $out"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_REQUESTED_PROC")" -eq 3 ] || fail "worklist rows changed"

# A Query/Retrieve Level marks a request that is not a worklist query.
findscu -W -aet MODALITY -aec PACS_Quarvine 127.0.0.1 $mwl -k QueryRetrieveLevel=STUDY -k PatientID=P1 \
  >"$QV_TEST_TMP/level.out" 2>&1 || true
wait_for_log "HandlerCFind: search level is not MWL"

# MPPS N-CREATE.
mpps_class=1.2.840.10008.3.1.2.3.3
mpps() { "$CLIENT" -aet MODALITY 127.0.0.1 $mwl "$@"; }
item="ScheduledStepAttributesSequence[0]"
create_keys=(-k "$item.ScheduledProcedureStepID=$sps1" -k "$item.RequestedProcedureID=$rp1"
             -k "$item.StudyInstanceUID=1.2.826.0.1.3680043.10.1" -k "$item.AccessionNumber=ACC1"
             -k PerformedStationAETitle=CT1 -k PerformedProcedureStepStartDateTime=20260301102000
             -k "PerformedProcedureStepStatus=IN PROGRESS")

out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k PatientID=P1)
expect_status "$out" 0x0107 "N-CREATE without scheduled step attributes"
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k "$item.ScheduledProcedureStepID=$sps1" \
      -k "$item.RequestedProcedureID=$rp1" -k "$item.AccessionNumber=ACC1")
expect_status "$out" 0x0120 "N-CREATE without Study Instance UID"
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k "$item.ScheduledProcedureStepID=$sps1" \
      -k "$item.RequestedProcedureID=$rp1" -k "$item.StudyInstanceUID" -k "$item.AccessionNumber=ACC1")
expect_status "$out" 0x0121 "N-CREATE with an empty Study Instance UID"
# A performed step is created IN PROGRESS, and says so.
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 "${create_keys[@]:0:12}")
expect_status "$out" 0x0120 "N-CREATE without Performed Procedure Step Status"
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 "${create_keys[@]:0:12}" \
      -k PerformedProcedureStepStatus=COMPLETED)
expect_status "$out" 0x0106 "N-CREATE COMPLETED"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS")" -eq 0 ] || fail "a refused N-CREATE left an MPPS row"
[ "$(scalar "SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = $sps1")" = SCHEDULED ] \
  || fail "a refused N-CREATE moved the step"
[ "$(scalar "SELECT COUNT(*) FROM HL7_EVENT")" -eq 0 ] || fail "a refused N-CREATE left an HL7 event"

out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 "${create_keys[@]}")
expect_status "$out" 0x0000 "N-CREATE"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = '1.2.826.0.1.3680043.10.99.1'
             AND SCHEDULED_PROC_STEP_ID = $sps1 AND REQUESTED_PROC_ID = $rp1")" -eq 1 ] || fail "no MPPS row"
[ "$(scalar "SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = $sps1")" = IN_PROGRESS ] \
  || fail "the step did not move to IN_PROGRESS"
[ "$(scalar "SELECT PERFORMED_START_DATETIME FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = $sps1")" = 20260301102000 ] \
  || fail "performed start date-time not written"
# No HL7 link sends this order's status messages, so the HL7 service closes
# its event rows at its next pass: the order's own status shows the change.
[ "$(scalar "SELECT STATUS FROM HL7_ORDER WHERE ID_MWL = $rp1")" = 2 ] || fail "the HL7 order is not in progress"
wait_for_log_sql() { # STATEMENT EXPECTED
  for _ in $(seq 1 100); do [ "$(scalar "$1")" = "$2" ] && return 0; sleep 0.1; done
  fail "expected '$2' from: $1, got '$(scalar "$1")'"
}
wait_for_log_sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = 5 AND CONTEXT LIKE '%IN_PROGRESS%'" 1
# The stepped-on entry is no longer offered; the other step still is.
out=$(find -k PatientID=P1)
[ "$(matches "$out")" -eq 1 ] && grep -q "head contrast" <<<"$out" || fail "after N-CREATE: $out"

# A duplicate N-CREATE is refused and changes nothing.
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 "${create_keys[@]}")
expect_status "$out" 0x0111 "duplicate N-CREATE"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS")" -eq 1 ] || fail "a duplicate MPPS row"
sleep 1
[ "$(scalar "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = 5")" -eq 1 ] \
  || fail "a refused N-CREATE raised an event"

# Without an instance UID the server makes one and answers it.
out=$(mpps create -c $mpps_class -k "$item.ScheduledProcedureStepID=$sps2" "${create_keys[@]:2}")
expect_status "$out" 0x0000 "N-CREATE without instance UID"
generated=$(sed -n 's/^instance //p' <<<"$out")
[ -n "$generated" ] || fail "no generated instance UID in the answer: $out"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = '$generated'")" -eq 1 ] \
  || fail "the generated UID is not the stored one"

# A Scheduled Procedure Step ID that is no row ID names no step: the
# performed step is kept without one, and no scheduled step moves.
open_steps() { scalar "SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS = 'IN_PROGRESS'"; }
before=$(open_steps)
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.2 -k "$item.ScheduledProcedureStepID=SPS-A" \
      "${create_keys[@]:2}")
expect_status "$out" 0x0000 "N-CREATE naming a step by text"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = '1.2.826.0.1.3680043.10.99.2'
             AND SCHEDULED_PROC_STEP_ID IS NULL")" -eq 1 ] || fail "a step ID that is no number was stored"
[ "$(open_steps)" -eq "$before" ] || fail "a step ID that is no number moved a step"

# An unscheduled step (a patient typed in at the modality) comes with the
# step, procedure and accession attributes empty: accepted, stored without a
# step or procedure, and no scheduled step or order moves.
# The HL7 service closes the earlier steps' events at its own passes (every
# 5 s), which may move their orders: they are all closed first, and then
# the events are told apart by ID and the orders by their status.
for _ in $(seq 1 300); do [ "$(scalar "SELECT COUNT(*) FROM HL7_EVENT")" -eq 0 ] && break; sleep 0.1; done
[ "$(scalar "SELECT COUNT(*) FROM HL7_EVENT")" -eq 0 ] || fail "the HL7 service left events open for 30 s"
orders() { sql "SELECT CONCAT(ID, ':', STATUS) FROM HL7_ORDER ORDER BY ID" | paste -sd' '; }
orders_before=$(orders)
last_event=$(scalar "SELECT COALESCE(MAX(ID), 0) FROM HL7_EVENT")
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.3 -k "$item.ScheduledProcedureStepID" \
      -k "$item.RequestedProcedureID" -k "$item.AccessionNumber" -k "$item.StudyInstanceUID=1.2.826.0.1.3680043.10.50" \
      -k PerformedStationAETitle=CT1 -k "PerformedProcedureStepStatus=IN PROGRESS")
expect_status "$out" 0x0000 "unscheduled N-CREATE"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = '1.2.826.0.1.3680043.10.99.3'
             AND SCHEDULED_PROC_STEP_ID IS NULL AND STUDY_UID = '1.2.826.0.1.3680043.10.50'")" -eq 1 ] \
  || fail "the unscheduled step was not stored as one"
[ "$(open_steps)" -eq "$before" ] && [ "$(orders)" = "$orders_before" ] \
  && [ "$(scalar "SELECT COUNT(*) FROM HL7_EVENT WHERE ID > $last_event")" -eq 0 ] \
  || fail "an unscheduled step moved a scheduled step or an order"
# A step ID that names no step of the worklist is kept as unscheduled, and
# said so in the log, rather than left pointing nowhere.
out=$(mpps create -c $mpps_class -i 1.2.826.0.1.3680043.10.99.4 -k "$item.ScheduledProcedureStepID=999999" \
      -k "$item.RequestedProcedureID=$rp1" "${create_keys[@]:4}")
expect_status "$out" 0x0000 "N-CREATE naming a step that does not exist"
[ "$(scalar "SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = '1.2.826.0.1.3680043.10.99.4'
             AND SCHEDULED_PROC_STEP_ID IS NULL")" -eq 1 ] || fail "the MPPS row points to a step that does not exist"
wait_for_log "N-Create: Scheduled Procedure Step ID 999999 names no scheduled step; kept as unscheduled"
[ "$(open_steps)" -eq "$before" ] || fail "a step that does not exist moved a step"

# N-SET, by the standard's state rules.
step_status() { scalar "SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = $1"; }
mpps_status() { scalar "SELECT STATUS FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = '$1'" | tr -d ' '; }
# The HL7 order follows the performed step (its event rows are closed by the
# HL7 service's own pass, so their count says nothing here).
order_status() { scalar "SELECT STATUS FROM HL7_ORDER WHERE ID_MWL = $rp1"; }
out=$(mpps set -c $mpps_class -i 1.2.826.0.1.3680043.10.99.404 -k PerformedProcedureStepStatus=COMPLETED)
expect_status "$out" 0x0112 "N-SET of an unknown MPPS"
# Without a status (performed series added, say) an open step takes it.
out=$(mpps set -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k PerformedStationAETitle=CT1 \
      -k "PerformedSeriesSequence[0].SeriesInstanceUID=1.2.826.0.1.3680043.10.1.1")
expect_status "$out" 0x0000 "N-SET without status while IN PROGRESS"
[ "$(step_status $sps1)" = IN_PROGRESS ] || fail "an N-SET without status changed the step"
out=$(mpps set -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k "PerformedProcedureStepStatus=IN PROGRESS")
expect_status "$out" 0x0000 "N-SET IN PROGRESS"
[ "$(step_status $sps1)" = IN_PROGRESS ] || fail "IN PROGRESS should keep the step open"
for value in BANANA IN_PROGRESS SCHEDULED; do
  out=$(mpps set -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k "PerformedProcedureStepStatus=$value")
  expect_status "$out" 0x0106 "N-SET $value"
done
[ "$(step_status $sps1)" = IN_PROGRESS ] && [ "$(mpps_status 1.2.826.0.1.3680043.10.99.1)" = INPROGRESS ] \
  && [ "$(order_status)" = 2 ] || fail "an unknown status changed something"
out=$(mpps set -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k PerformedProcedureStepStatus=COMPLETED \
      -k PerformedStationAETitle=CT1)
expect_status "$out" 0x0000 "N-SET COMPLETED"
[ "$(step_status $sps1)" = COMPLETED ] && [ "$(mpps_status 1.2.826.0.1.3680043.10.99.1)" = COMPLETED ] \
  || fail "the step is not COMPLETED"
wait_for_log_sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = 5 AND CONTEXT LIKE '%COMPLETED%'" 1
[ "$(order_status)" = 4 ] || fail "the HL7 order is not completed"
# COMPLETED is final: whatever comes later is refused and changes nothing.
for key in "PerformedProcedureStepStatus=IN PROGRESS" PerformedProcedureStepStatus=DISCONTINUED \
           PerformedProcedureStepStatus=COMPLETED PerformedStationAETitle=CT2; do
  out=$(mpps set -c $mpps_class -i 1.2.826.0.1.3680043.10.99.1 -k "$key")
  expect_status "$out" 0x0110 "N-SET after COMPLETED ($key)"
  grep -qx "error-comment Performed Procedure Step Object may no longer be updated" <<<"$out" \
    || fail "no Error Comment with the refusal: $out"
done
[ "$(step_status $sps1)" = COMPLETED ] && [ "$(mpps_status 1.2.826.0.1.3680043.10.99.1)" = COMPLETED ] \
  && [ "$(order_status)" = 4 ] || fail "a refused N-SET changed something"
# DISCONTINUED is final as well.
out=$(mpps set -c $mpps_class -i "$generated" -k PerformedProcedureStepStatus=DISCONTINUED)
expect_status "$out" 0x0000 "N-SET DISCONTINUED"
[ "$(step_status $sps2)" = DISCONTINUED ] || fail "the step is not DISCONTINUED"
out=$(mpps set -c $mpps_class -i "$generated" -k PerformedProcedureStepStatus=COMPLETED)
expect_status "$out" 0x0110 "N-SET COMPLETED after DISCONTINUED"
[ "$(step_status $sps2)" = DISCONTINUED ] || fail "a DISCONTINUED step moved"
sleep 1
[ "$(scalar "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TYPE = 5 AND CONTEXT LIKE '%COMPLETED%'")" -eq 1 ] \
  || fail "a refused N-SET raised an event"

stop_server TERM
echo PASS
