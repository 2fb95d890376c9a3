#!/usr/bin/env bash
# Unified procedure steps on the UPS port, against the real server: creation
# with and without an instance UID (also laid out as the standard does),
# N-GET, the claim and its Transaction UID, refused claims, updates and state
# changes with the states as the standard writes them, cancellation on
# request (the performer of a workitem in progress is told and decides),
# C-FIND, and performers claiming one workitem at once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/worklist/system/common.sh"

ups=$(free_port 21720)
setting dicom/ups_service/unsecure/enabled true
setting dicom/ups_service/unsecure/port $ups
# VIEWER has no record: it may ask for cancellations while unknown callers
# are accepted.
setting dicom/accept_unknown true
performer_port=$(free_port 21725); used_ports+="$performer_port "
ae_title PERFORMER $performer_port 15
ae_title PERFORMER2 104 15
# Reading workitems takes the search or the worklist right.
ae_title READER 104 1
ae_title STORER 104 4

start_server
wait_for_log "Main: Successfully started service 10UPSService on port $ups$" 1 60

push=1.2.840.10008.5.1.4.34.6.1
client() { "$CLIENT" -aet "${AET:-PERFORMER}" 127.0.0.1 $ups "$@"; }
state_of() { scalar "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$1'"; }
transaction_of() { scalar "SELECT COALESCE(TRANSACTION_UID, '') FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$1'"; }

# Every attribute that N-CREATE requires; callers drop or change some.
create_keys() { # PATIENT_ID
  echo "-k ScheduledProcedureStepPriority=MEDIUM -k InputReadinessState=READY -k ProcedureStepLabel=Label
        -k WorklistLabel=WL -k ScheduledProcedureStepStartDateTime=20260301101500 -k RequestedProcedureID=RP1
        -k TransactionUID -k RequestedProcedureDescription=Desc -k PatientID=$1 -k PatientName=Doe^Ups
        -k PatientBirthDate=19700101 -k PatientSex=F -k AdmissionID=ADM1 -k StudyInstanceUID=1.2.826.0.1.3680043.10.20
        -k AccessionNumber=ACCU1 -k ProcedureStepState=SCHEDULED
        -k ScheduledHumanPerformersSequence[0].HumanPerformerName=Smith^Ann
        -k ScheduledHumanPerformersSequence[0].HumanPerformerOrganization=Radiology
        -k ScheduledWorkitemCodeSequence[0].CodeValue=W1 -k ScheduledWorkitemCodeSequence[0].CodingSchemeDesignator=99QV
        -k ScheduledWorkitemCodeSequence[0].CodingSchemeVersion=1 -k ScheduledWorkitemCodeSequence[0].CodeMeaning=Work"
}
without() { # TAG-NAME KEYS...: the keys without the one naming TAG-NAME
  local drop=$1; shift
  local out=() skip=0
  for k in "$@"; do
    if [ $skip -eq 1 ]; then skip=0; continue; fi
    if [ "$k" = -k ]; then out+=("$k"); continue; fi
    case "$k" in "$drop"|"$drop="*) unset 'out[${#out[@]}-1]'; continue ;; esac
    out+=("$k")
  done
  echo "${out[@]}"
}

uid1=1.2.826.0.1.3680043.10.21.1
# shellcheck disable=SC2046
out=$(client create -c $push -i $uid1 $(create_keys U1))
expect_status "$out" 0x0000 "N-CREATE"
grep -qx "instance $uid1" <<<"$out" || fail "N-CREATE should answer the given instance UID: $out"
[ "$(state_of $uid1)" = SCHEDULED ] || fail "new workitem is not SCHEDULED"
[ -z "$(transaction_of $uid1)" ] || fail "a new workitem holds a Transaction UID"
[ "$(scalar "SELECT START_DATE FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$uid1'")" = 20260301 ] \
  && [ "$(scalar "SELECT START_TIME FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$uid1'")" = 101500 ] \
  || fail "start date and time not split from the DT value"

for reader in PERFORMER READER; do
  out=$(AET=$reader client get -c $push -i $uid1)
  expect_status "$out" 0x0000 "N-GET by $reader"
  grep -q "(0074,1000) CS \[SCHEDULED\]" <<<"$out" || fail "N-GET data set lacks the state: $out"
  grep -q "(0010,0010) PN \[Doe^Ups\]" <<<"$out" || fail "N-GET data set lacks the patient: $out"
done
out=$(AET=STORER client get -c $push -i $uid1)
expect_status "$out" 0x0124 "N-GET without a right to read workitems"
out=$(AET=READER client get -c $push -i 1.2.826.0.1.3680043.10.21.404)
expect_status "$out" 0xc307 "N-GET of an unknown workitem"
grep -q "^dataset:" <<<"$out" && fail "a refused N-GET carried a data set"
out=$(AET=READER client get -c 1.2.840.10008.5.1.4.34.6.3 -i $uid1)
expect_status "$out" 0x0211 "N-GET of another SOP class"

# Without an instance UID the server makes one and answers it.
# shellcheck disable=SC2046
out=$(client create -c $push $(create_keys U2))
expect_status "$out" 0x0000 "N-CREATE without instance UID"
uid2=$(sed -n 's/^instance //p' <<<"$out")
[ -n "$uid2" ] && [ "$(state_of "$uid2")" = SCHEDULED ] || fail "generated workitem not found: $out"

# Refused creations store nothing.
before=$(scalar "SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")
# shellcheck disable=SC2046
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.3 $(create_keys U3 | sed 's/-k TransactionUID /-k TransactionUID=1.2.3 /'))
expect_status "$out" 0x0110 "N-CREATE with a Transaction UID"
# shellcheck disable=SC2046
out=$(client create --echo -c $push -i 1.2.826.0.1.3680043.10.21.3 $(without TransactionUID $(create_keys U3)))
expect_status "$out" 0x0120 "N-CREATE without Transaction UID attribute"
grep -qx "echo-status 0x0000" <<<"$out" || fail "a missing attribute ended the association: $out"
# shellcheck disable=SC2046
out=$(client create --echo -c $push -i 1.2.826.0.1.3680043.10.21.3 $(without AccessionNumber $(create_keys U3)))
expect_status "$out" 0x0120 "N-CREATE without Accession Number"
grep -qx "echo-status 0x0000" <<<"$out" || fail "a missing attribute ended the association: $out"
# shellcheck disable=SC2046
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.3 $(without ScheduledHumanPerformersSequence[0].HumanPerformerName \
      $(without ScheduledHumanPerformersSequence[0].HumanPerformerOrganization $(create_keys U3))))
expect_status "$out" 0x0120 "N-CREATE without performer sequence"
# shellcheck disable=SC2046
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.3 $(create_keys U3 | sed 's/ProcedureStepState=SCHEDULED/ProcedureStepState=COMPLETED/'))
expect_status "$out" 0xc309 "N-CREATE in another state"
# shellcheck disable=SC2046
out=$(client create -c 1.2.840.10008.5.1.4.34.6.3 -i 1.2.826.0.1.3680043.10.21.3 $(create_keys U3))
expect_status "$out" 0x0211 "N-CREATE of another SOP class"
[ "$(scalar "SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")" -eq "$before" ] || fail "a refused N-CREATE stored a workitem"

# Change UPS State: the claim, then refused claims and changes.
change() { client action -c $push -i "$1" -t 1 "${@:2}"; }
out=$(change $uid1 -k "ProcedureStepState=IN PROGRESS")
expect_status "$out" 0xc301 "claim without Transaction UID"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1)
expect_status "$out" 0x0120 "claim without state"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k ProcedureStepState=COMPLETED)
expect_status "$out" 0xc310 "completing a SCHEDULED workitem"
[ "$(state_of $uid1)" = SCHEDULED ] && [ -z "$(transaction_of $uid1)" ] || fail "a refused change moved the workitem"
# The state travels as the standard writes it; the database's own spelling
# is no state on the wire.
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k ProcedureStepState=IN_PROGRESS)
expect_status "$out" 0x0106 "claim with the database's spelling"
[ "$(state_of $uid1)" = SCHEDULED ] && [ -z "$(transaction_of $uid1)" ] || fail "a refused claim moved the workitem"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k "ProcedureStepState=IN PROGRESS")
expect_status "$out" 0x0000 "claim"
[ "$(state_of $uid1)" = IN_PROGRESS ] && [ "$(transaction_of $uid1)" = 1.2.826.0.1.3680043.10.30.1 ] \
  || fail "the claim was not recorded"
out=$(AET=PERFORMER2 change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.2 -k "ProcedureStepState=IN PROGRESS")
expect_status "$out" 0xc302 "second claim"
out=$(AET=READER client get -c $push -i $uid1)
grep -q "(0074,1000) CS \[IN PROGRESS\]" <<<"$out" || fail "N-GET should give the state as the standard writes it: $out"
out=$(client action -c $push -i $uid1 -t 3 -k TransactionUID=1.2.826.0.1.3680043.10.30.1)
expect_status "$out" 0x0123 "unknown action type"
wait_for_log "Received ActionType ID: 3$"
out=$(change 1.2.826.0.1.3680043.10.21.404 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k ProcedureStepState=COMPLETED)
expect_status "$out" 0xc307 "change of an unknown workitem"

# N-SET: only the owner changes an IN_PROGRESS workitem.
set_() { client set -c $push -i "$1" "${@:2}"; }
out=$(set_ $uid1 -k ScheduledProcedureStepPriority=HIGH -k TransactionUID=1.2.826.0.1.3680043.10.30.2)
expect_status "$out" 0xc301 "N-SET with another Transaction UID"
out=$(set_ $uid1 -k ScheduledProcedureStepPriority=HIGH)
expect_status "$out" 0xc301 "N-SET without Transaction UID"
[ "$(scalar "SELECT PRIORITY FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$uid1'")" = MEDIUM ] \
  || fail "a refused N-SET changed the workitem"
out=$(set_ 1.2.826.0.1.3680043.10.21.404 -k ScheduledProcedureStepPriority=HIGH)
expect_status "$out" 0xc307 "N-SET of an unknown workitem"
out=$(set_ $uid1 -k ScheduledProcedureStepPriority=HIGH -k TransactionUID=1.2.826.0.1.3680043.10.30.1)
expect_status "$out" 0x0000 "N-SET by the owner"
[ "$(scalar "SELECT PRIORITY FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$uid1'")" = HIGH ] \
  || fail "N-SET did not change the priority"
[ "$(scalar "SELECT PERFORMER_NAME FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$uid1'")" = Smith^Ann ] \
  || fail "N-SET cleared a field it did not name"

out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.2 -k ProcedureStepState=COMPLETED)
expect_status "$out" 0xc301 "completing with another Transaction UID"
[ "$(state_of $uid1)" = IN_PROGRESS ] || fail "completing with another Transaction UID moved the workitem"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k ProcedureStepState=COMPLETED)
expect_status "$out" 0x0000 "completing"
[ "$(state_of $uid1)" = COMPLETED ] || fail "the workitem is not COMPLETED"
out=$(set_ $uid1 -k ScheduledProcedureStepPriority=LOW -k TransactionUID=1.2.826.0.1.3680043.10.30.1)
expect_status "$out" 0xc300 "N-SET of a COMPLETED workitem"

# Request UPS Cancel.
cancel() { AET=VIEWER client action -c $push -i "$1" -t 2 "${@:2}"; }
out=$(cancel $uid1 -k ContactDisplayName=Desk)
expect_status "$out" 0xc311 "cancel of a COMPLETED workitem"
grep -q "(0074,1238) LT \[Not indicated\]" <<<"$out" || fail "cancel answer without its data set: $out"
out=$(cancel "$uid2" -k "ReasonForCancellation=Patient left" -k ContactURI=tel:123 -k ContactDisplayName=Desk \
      -k ProcedureStepDiscontinuationReasonCodeSequence[0].CodeValue=R1 \
      -k ProcedureStepDiscontinuationReasonCodeSequence[0].CodingSchemeDesignator=99QV \
      -k ProcedureStepDiscontinuationReasonCodeSequence[0].CodingSchemeVersion=2 \
      -k ProcedureStepDiscontinuationReasonCodeSequence[0].CodeMeaning=Left)
expect_status "$out" 0x0000 "cancel of a SCHEDULED workitem"
grep -q "(0008,0100) SH \[W1\]" <<<"$out" || fail "the answer should show the code stored before: $out"
[ "$(state_of "$uid2")" = CANCELED ] || fail "the workitem is not CANCELED"
[ "$(scalar "SELECT UPCS_CODE_VALUE FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$uid2'")" = R1 ] \
  || fail "the reason code was not stored"
out=$(cancel "$uid2" -k ContactDisplayName=Desk)
expect_status "$out" 0xb304 "cancel of a CANCELED workitem"

# C-FIND over the workitems.
find_ups() { client find -c $push -k PatientName -k ProcedureStepState -k SOPInstanceUID "$@"; }
out=$(find_ups -k PatientID=U1)
expect_status "$out" 0x0000 "C-FIND"
[ "$(grep -c '^pending' <<<"$out")" -eq 1 ] && grep -q "$uid1" <<<"$out" || fail "C-FIND by patient: $out"
out=$(find_ups -k "PatientID=U%")
[ "$(grep -c '^pending' <<<"$out" || true)" -eq 0 ] || fail "a LIKE character matched: $out"
out=$(find_ups -k "PatientID=U*")
[ "$(grep -c '^pending' <<<"$out")" -eq 2 ] || fail "C-FIND with a wildcard: $out"

# Two performers claim one workitem at once: one wins.
# shellcheck disable=SC2046
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.5 $(create_keys U5))
expect_status "$out" 0x0000 "N-CREATE for the race"
pids=()
for n in 1 2 3 4; do
  AET=PERFORMER change 1.2.826.0.1.3680043.10.21.5 -k TransactionUID=1.2.826.0.1.3680043.10.31.$n \
    -k "ProcedureStepState=IN PROGRESS" >"$QV_TEST_TMP/race.$n" &
  pids+=($!)
done
wait "${pids[@]}"
won=$(grep -lx "status 0x0000" "$QV_TEST_TMP"/race.* | wc -l)
[ "$won" -eq 1 ] || fail "$won claims won"
[ "$(grep -lx "status 0xc302" "$QV_TEST_TMP"/race.* | wc -l)" -eq 3 ] \
  || fail "every losing claim should hear 0xC302: $(cat "$QV_TEST_TMP"/race.*)"
winner=$(grep -lx "status 0x0000" "$QV_TEST_TMP"/race.*)
owner=1.2.826.0.1.3680043.10.31.${winner##*.}
[ "$(transaction_of 1.2.826.0.1.3680043.10.21.5)" = "$owner" ] || fail "the stored Transaction UID is not the winner's"

# C-FIND by state, as the standard writes it; answers carry it so.
out=$(find_ups -k "ProcedureStepState=IN PROGRESS")
[ "$(grep -c '^pending' <<<"$out")" -eq 1 ] && grep -q "1.2.826.0.1.3680043.10.21.5" <<<"$out" \
  && grep -q "(0074,1000) CS \[IN PROGRESS\]" <<<"$out" || fail "C-FIND by state IN PROGRESS: $out"

# A cancel request for a workitem in progress is its performer's to decide:
# the performer is told (UPS Cancel Requested), the workitem stays.
reason=(-k "ReasonForCancellation=Patient left" -k ContactURI=tel:123 -k ContactDisplayName=Desk)
out=$(cancel 1.2.826.0.1.3680043.10.21.5 "${reason[@]}")
expect_status "$out" 0xc312 "cancel request while the performer cannot be reached"
"$CLIENT" --listen $performer_port --timeout 20 127.0.0.1 0 listen >"$QV_TEST_TMP/notice" 2>&1 &
listener=$!
sleep 0.5
out=$(cancel 1.2.826.0.1.3680043.10.21.5 "${reason[@]}")
expect_status "$out" 0x0000 "cancel request for a workitem in progress"
wait $listener || fail "the performer heard nothing: $(cat "$QV_TEST_TMP/notice")"
notice=$(cat "$QV_TEST_TMP/notice")
grep -qx "report-from PACS_Quarvine" <<<"$notice" && grep -qx "event-type 2" <<<"$notice" \
  && grep -qx "event-instance 1.2.826.0.1.3680043.10.21.5" <<<"$notice" \
  && grep -q "(0074,1238) LT \[Patient left\]" <<<"$notice" || fail "the performer's notice: $notice"
[ "$(state_of 1.2.826.0.1.3680043.10.21.5)" = IN_PROGRESS ] || fail "a cancel request ended a workitem in progress"
out=$(change 1.2.826.0.1.3680043.10.21.5 -k TransactionUID=$owner -k ProcedureStepState=CANCELED)
expect_status "$out" 0x0000 "the performer cancels"
[ "$(state_of 1.2.826.0.1.3680043.10.21.5)" = CANCELED ] || fail "the performer could not cancel"

# N-CREATE laid out as the standard does: the request's study, accession
# and procedure inside the Referenced Request Sequence.
keys=$(create_keys U6)
for tag in StudyInstanceUID AccessionNumber RequestedProcedureID RequestedProcedureDescription; do
  # shellcheck disable=SC2086
  keys=$(without $tag $keys)
done
# shellcheck disable=SC2086
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.6 $keys \
      -k "ReferencedRequestSequence[0].StudyInstanceUID=1.2.826.0.1.3680043.10.22" \
      -k "ReferencedRequestSequence[0].AccessionNumber=ACCU6" -k "ReferencedRequestSequence[0].RequestedProcedureID=RP6" \
      -k "ReferencedRequestSequence[0].RequestedProcedureDescription=Inside")
expect_status "$out" 0x0000 "N-CREATE with the Referenced Request Sequence"
procedure_of() { # COLUMN
  scalar "SELECT rp.$1 FROM DICOM_REQUESTED_PROC rp JOIN UNIFIED_PROCEDURE_STEP ups
          ON ups.REQUESTED_PROCEDURE_ID = rp.ID WHERE ups.INSTANCE_UID = '1.2.826.0.1.3680043.10.21.6'"
}
[ "$(procedure_of STUDY_UID)" = 1.2.826.0.1.3680043.10.22 ] && [ "$(procedure_of ACCESSION_NUMBER)" = ACCU6 ] \
  && [ "$(procedure_of PROC_DESCRIPTION)" = Inside ] || fail "the request's attributes were not read from its sequence"

stop_server TERM
echo PASS
