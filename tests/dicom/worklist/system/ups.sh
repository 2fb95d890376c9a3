#!/usr/bin/env bash
# Unified procedure steps on the UPS port, against the real server: creation
# with and without an instance UID, N-GET, the claim and its Transaction UID,
# refused claims, updates and state changes, cancellation on request, C-FIND,
# and two performers claiming one workitem at once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/worklist/system/common.sh"

ups=$(free_port 21720)
setting dicom/ups_service/unsecure/enabled true
setting dicom/ups_service/unsecure/port $ups
# N-GET is open to no configured AE title; a caller without a record may
# use it while unknown callers are accepted.
setting dicom/accept_unknown true
ae_title PERFORMER 104 15
ae_title PERFORMER2 104 15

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

out=$(AET=VIEWER client get -c $push -i $uid1)
expect_status "$out" 0x0000 "N-GET"
grep -q "(0074,1000) CS \[SCHEDULED\]" <<<"$out" || fail "N-GET data set lacks the state: $out"
grep -q "(0010,0010) PN \[Doe^Ups\]" <<<"$out" || fail "N-GET data set lacks the patient: $out"
out=$(AET=VIEWER client get -c $push -i 1.2.826.0.1.3680043.10.21.404)
expect_status "$out" 0xc307 "N-GET of an unknown workitem"
grep -q "^dataset:" <<<"$out" && fail "a refused N-GET carried a data set"
out=$(AET=VIEWER client get -c 1.2.840.10008.5.1.4.34.6.3 -i $uid1)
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
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.3 $(without TransactionUID $(create_keys U3)))
expect_status "$out" 0x0120 "N-CREATE without Transaction UID attribute"
# shellcheck disable=SC2046
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.3 $(without ScheduledHumanPerformersSequence[0].HumanPerformerName \
      $(without ScheduledHumanPerformersSequence[0].HumanPerformerOrganization $(create_keys U3))))
expect_status "$out" 0x0120 "N-CREATE without performer sequence"
# shellcheck disable=SC2046
out=$(client create -c $push -i 1.2.826.0.1.3680043.10.21.3 $(create_keys U3 | sed 's/ProcedureStepState=SCHEDULED/ProcedureStepState=IN_PROGRESS/'))
expect_status "$out" 0xc309 "N-CREATE in another state"
# shellcheck disable=SC2046
out=$(client create -c 1.2.840.10008.5.1.4.34.6.3 -i 1.2.826.0.1.3680043.10.21.3 $(create_keys U3))
expect_status "$out" 0x0211 "N-CREATE of another SOP class"
[ "$(scalar "SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")" -eq "$before" ] || fail "a refused N-CREATE stored a workitem"

# Change UPS State: the claim, then refused claims and changes.
change() { client action -c $push -i "$1" -t 1 "${@:2}"; }
out=$(change $uid1 -k ProcedureStepState=IN_PROGRESS)
expect_status "$out" 0xc301 "claim without Transaction UID"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1)
expect_status "$out" 0x0120 "claim without state"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k ProcedureStepState=COMPLETED)
expect_status "$out" 0xc310 "completing a SCHEDULED workitem"
[ "$(state_of $uid1)" = SCHEDULED ] && [ -z "$(transaction_of $uid1)" ] || fail "a refused change moved the workitem"
out=$(change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.1 -k ProcedureStepState=IN_PROGRESS)
expect_status "$out" 0x0000 "claim"
[ "$(state_of $uid1)" = IN_PROGRESS ] && [ "$(transaction_of $uid1)" = 1.2.826.0.1.3680043.10.30.1 ] \
  || fail "the claim was not recorded"
out=$(AET=PERFORMER2 change $uid1 -k TransactionUID=1.2.826.0.1.3680043.10.30.2 -k ProcedureStepState=IN_PROGRESS)
expect_status "$out" 0xc302 "second claim"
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
expect_status "$out" 0x0110 "completing with another Transaction UID"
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
    -k ProcedureStepState=IN_PROGRESS >"$QV_TEST_TMP/race.$n" &
  pids+=($!)
done
wait "${pids[@]}"
won=$(grep -lx "status 0x0000" "$QV_TEST_TMP"/race.* | wc -l)
[ "$won" -eq 1 ] || fail "$won claims won"
winner=$(grep -lx "status 0x0000" "$QV_TEST_TMP"/race.*)
[ "$(transaction_of 1.2.826.0.1.3680043.10.21.5)" = "1.2.826.0.1.3680043.10.31.${winner##*.}" ] \
  || fail "the stored Transaction UID is not the winner's"

stop_server TERM
echo PASS
