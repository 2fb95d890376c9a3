#!/usr/bin/env bash
# UPS-RS on the real server, and an independent DICOMweb client (npm's
# dicomweb-client) storing, searching and working on workitems. With curl:
# the answer types of retrieve and search, a create in DICOM JSON with its
# Location, state changes in DICOM JSON, refusals (a known workitem, no or
# another Content-Type, a body that is not DICOM, an unknown or wildcard workitem, a
# wrong Transaction UID, a state change without its attributes or to
# SCHEDULED, states in the database's form), states as the standard writes
# them in answers, searches and state changes, and cancel requests: a
# workitem in progress stays so until its performer cancels it, and a
# performer that claimed on the DIMSE UPS port is told.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"
: "${QV_BUILD_DIR:?}"

node_dir="$QV_BUILD_DIR/tests/dicomweb/node"
mkdir -p "$node_dir"
cp "$QV_SOURCE_DIR"/tests/dicomweb/node/{package.json,package-lock.json,interop.js} "$node_dir/"
(cd "$node_dir" && flock "$node_dir/.npm-lock" npm ci --no-audit --no-fund --silent >/dev/null) \
  || fail "npm ci of the DICOMweb client failed"

web_client 127.0.0.1 7
web_client 127.0.0.2 3

# ups_body FILE UID PATIENT_ID [STATE] [TRANSACTION_UID]: a workitem data set.
ups_body() {
  local file=$1 uid=$2 pid=$3 state=${4:-SCHEDULED} transaction=${5:-}
  {
    echo "(0008,0016) UI [1.2.840.10008.5.1.4.34.6.1]"
    echo "(0008,0018) UI [$uid]"
    [ -n "$transaction" ] && echo "(0008,1195) UI [$transaction]"
    echo "(0010,0010) PN [WEB^UPS]"
    echo "(0010,0020) LO [$pid]"
    echo "(0020,000d) UI [1.2.826.0.1.3680043.9.7003.50]"
    echo "(0040,4041) CS [READY]"
    echo "(0074,1000) CS [$state]"
    echo "(0074,1200) CS [MEDIUM]"
    echo "(0074,1204) LO [Web label]"
  } >"$file.dump"
  dump2dcm -q +te "$file.dump" "$file"
}
# state_body FILE STATE TRANSACTION_UID: the body of a state change.
state_body() {
  {
    [ -n "$3" ] && echo "(0008,1195) UI [$3]"
    [ -n "$2" ] && echo "(0074,1000) CS [$2]"
    echo "(0010,0020) LO [x]"
  } >"$1.dump"
  dump2dcm -q +te "$1.dump" "$1"
}

S=1.2.826.0.1.3680043.9.7003.1
make_dcm "$files/s1.dcm" $S $S.1 $S.1.1 'WEB^CLIENT' PIDW
make_dcm "$files/s2.dcm" $S $S.1 $S.1.2 'WEB^CLIENT' PIDW
make_dcm "$files/s3.dcm" $S $S.2 $S.2.1 'WEB^CLIENT' PIDW
U=1.2.826.0.1.3680043.9.7003.20
T=1.2.826.0.1.3680043.9.7003.30
ups_body "$files/ups.dcm" $U UPSWEB1
ups_body "$files/ups-cancel.dcm" $U.9 UPSWEB2
state_body "$files/claim.dcm" "IN PROGRESS" $T
state_body "$files/done.dcm" COMPLETED $T
# state_json STATE TRANSACTION_UID: the body of a state change in DICOM JSON.
state_json() {
  local members=()
  [ -n "$2" ] && members+=('"00081195": {"vr": "UI", "Value": ["'"$2"'"]}')
  [ -n "$1" ] && members+=('"00741000": {"vr": "CS", "Value": ["'"$1"'"]}')
  local IFS=,
  echo "{${members[*]}}"
}
state_json COMPLETED $T >"$files/done.json"

# A performer on the DIMSE UPS port, told of cancel requests at its own port.
ups=$(free_port 21735)
performer_port=$(free_port 21745)
setting dicom/ups_service/unsecure/enabled true
setting dicom/ups_service/unsecure/port "$ups"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('PERFORMER', 'dicomweb test', '127.0.0.1', $performer_port, 0, 15, 1)" >/dev/null
dimse_client="$QV_BUILD_DIR/tests/tools/qv-dimse-client"

start_dicomweb_server
wait_for_log "Successfully started service [0-9]*UPSService on port $ups"

# ---- the independent client -------------------------------------------------
node "$node_dir/interop.js" "http://127.0.0.1:$web" $S $U "$files"/s1.dcm "$files"/s2.dcm "$files"/s3.dcm \
  -- "$files/ups.dcm" "$files/claim.dcm" "$files/done.json" "$files/ups-cancel.dcm" || fail "DICOMweb client"
expect "instances stored by the client" "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d '[:space:]')" 3
expect "state after the client" "$(sql "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$U'" | tr -d '[:space:]')" COMPLETED

# ---- curl: answers and refusals ----------------------------------------------
V=1.2.826.0.1.3680043.9.7003.21
ups_body "$files/v.dcm" $V UPSWEB3
D=(-H 'Content-Type: application/dicom')
expect "create" "$(http 127.0.0.1 POST /workitems "${D[@]}" --data-binary @"$files/v.dcm" -H 'Host: pacs.example:8080')" 201
expect "created at" "$(header location)" "http://pacs.example:8080/workitems/$V"
expect "create again" "$(http 127.0.0.1 POST /workitems "${D[@]}" --data-binary @"$files/v.dcm")" 409
# A create in DICOM JSON, as DICOMweb clients send it.
W=1.2.826.0.1.3680043.9.7003.22
cat >"$files/w.json" <<JSON
[{"00080016": {"vr": "UI", "Value": ["1.2.840.10008.5.1.4.34.6.1"]},
  "00080018": {"vr": "UI", "Value": ["$W"]},
  "00100010": {"vr": "PN", "Value": [{"Alphabetic": "JSON^UPS"}]},
  "00100020": {"vr": "LO", "Value": ["UPSJSON"]},
  "00404041": {"vr": "CS", "Value": ["READY"]},
  "00741000": {"vr": "CS", "Value": ["SCHEDULED"]},
  "00741200": {"vr": "CS", "Value": ["MEDIUM"]},
  "00741204": {"vr": "LO", "Value": ["Json label"]},
  "00404021": {"vr": "SQ", "Value": [{"00100020": {"vr": "LO", "Value": ["NESTED"]}}]}}]
JSON
J=(-H 'Content-Type: application/dicom+json')
expect "create from JSON" "$(http 127.0.0.1 POST /workitems "${J[@]}" --data-binary @"$files/w.json")" 201
expect "JSON created at" "$(header location)" "http://127.0.0.1:$web/workitems/$W"
expect "retrieve the JSON one" "$(http 127.0.0.1 GET /workitems/$W -H 'Accept: application/dicom+json')" 200
expect "its patient" "$(json 'j["00100010"].Value[0].Alphabetic')" 'JSON^UPS'
expect "its label" "$(json 'j["00741204"].Value[0]')" 'Json label'
expect "create from JSON again" "$(http 127.0.0.1 POST /workitems "${J[@]}" --data-binary @"$files/w.json")" 409
expect "JSON that is not a data set" "$(http 127.0.0.1 POST /workitems "${J[@]}" --data-binary '{"00100010": 5}')" 400
expect "JSON that is not JSON" "$(http 127.0.0.1 POST /workitems "${J[@]}" --data-binary 'nope')" 400
[ ! -s "$QV_TEST_TMP/body" ] || fail "create answered a body"
expect "retrieve without Accept" "$(http 127.0.0.1 GET /workitems/$V -H 'Accept:')" 200
expect "type without Accept" "$(header content-type)" application/dicom+json
expect "retrieve JSON" "$(http 127.0.0.2 GET /workitems/$V -H 'Accept: text/html')" 200
expect "JSON type" "$(header content-type)" application/dicom+json
expect "JSON object" "$(json 'j["00080018"].Value[0]')" $V
expect "retrieve DICOM" "$(http 127.0.0.1 GET /workitems/$V -H 'Accept: application/octet-stream')" 200
expect "DICOM type" "$(header content-type)" application/octet-stream
# The bare data set: its first element is of group 0008, no preamble.
[ "$(head -c 2 "$QV_TEST_TMP/body" | od -An -tx1 | tr -d ' ')" = 0800 ] || fail "DICOM answer does not start with a data element"
grep -aF "$V" "$QV_TEST_TMP/body" >/dev/null || fail "DICOM answer is not the workitem"
grep -aF DICM "$QV_TEST_TMP/body" >/dev/null && fail "DICOM answer carries file meta information"
expect "retrieve XML" "$(http 127.0.0.1 GET /workitems/$V -H 'Accept: application/dicom+xml')" 200
grep -F "<NativeDicomModel" "$QV_TEST_TMP/body" >/dev/null || fail "XML answer is not the native model"
expect "search as parts" "$(http 127.0.0.1 GET '/workitems?PatientID=UPSWEB3' -H 'Accept: application/dicom')" 200
[[ "$(header content-type)" == "multipart/related; type=\"application/dicom\"; boundary="* ]] || fail "search type: $(header content-type)"
expect "search JSON" "$(http 127.0.0.1 GET '/workitems?PatientID=UPSWEB*' -H 'Accept: application/dicom+json')" 200
expect "search JSON array" "$(json 'j.length')" 3
expect "search nothing" "$(http 127.0.0.1 GET '/workitems?PatientID=NOBODY' -H 'Accept: application/dicom+json')" 204

while IFS='|' read -r what method path ctype bodyfile want; do
  args=(-H "Content-Type: $ctype")
  [ -n "$bodyfile" ] && args+=(--data-binary @"$bodyfile")
  expect "$what" "$(http 127.0.0.1 "$method" "$path" "${args[@]}")" "$want"
done <<TABLE
create without Content-Type|POST|/workitems||$files/v.dcm|415
create in plain text|POST|/workitems|text/plain|$files/v.dcm|415
create of a body that is not DICOM|POST|/workitems|application/dicom|$files/claim.dcm.dump|400
create of a known workitem|POST|/workitems|application/dicom|$files/v.dcm|409
update of an unknown workitem|POST|/workitems/$V.404|application/dicom|$files/v.dcm|404
update of a wildcard workitem|POST|/workitems/1.2.*|application/dicom|$files/v.dcm|404
state of an unknown workitem|PUT|/workitems/$V.404/state|application/dicom|$files/claim.dcm|404
state without a body|PUT|/workitems/$V/state|application/dicom||400
cancel of an unknown workitem|POST|/workitems/$V.404/cancelrequest|||404
cancel of a wildcard workitem|POST|/workitems/%2A/cancelrequest|||404
TABLE
state_body "$files/no-state.dcm" "" $T
state_body "$files/scheduled.dcm" SCHEDULED $T
state_body "$files/other-claim.dcm" COMPLETED 1.2.826.0.1.3680043.9.7003.99
expect "state without Procedure Step State" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/no-state.dcm")" 400
expect "state back to SCHEDULED" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/scheduled.dcm")" 400
expect "claim" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/claim.dcm")" 200
expect "second claim" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/claim.dcm")" 409
expect "completion by another performer" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/other-claim.dcm")" 409
expect "update with a wrong Transaction UID" \
  "$(http 127.0.0.1 POST "/workitems/$V?TransactionUID=1.2.3" "${D[@]}" --data-binary @"$files/v.dcm")" 400
expect "update with the Transaction UID" \
  "$(http 127.0.0.1 POST "/workitems/$V?00081195=$T" "${D[@]}" --data-binary @"$files/v.dcm")" 200
expect "state change needs the store right" "$(http 127.0.0.2 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/done.dcm")" 403
expect "retrieve hides the Transaction UID" "$(http 127.0.0.1 GET /workitems/$V -H 'Accept: application/dicom+json')" 200
expect "no Transaction UID" "$(json 'j["00081195"] && j["00081195"].Value ? "shown" : "hidden"')" hidden
expect "completion" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/done.dcm")" 200
expect "cancel of a completed workitem" "$(http 127.0.0.1 POST /workitems/$V/cancelrequest)" 409
expect "stored state" "$(sql "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$V'" | tr -d '[:space:]')" COMPLETED

# ---- state changes in DICOM JSON, as DICOMweb clients send them -------------
Z=1.2.826.0.1.3680043.9.7003.25
ups_body "$files/z.dcm" $Z UPSWEB6
expect "create for JSON state changes" "$(http 127.0.0.1 POST /workitems "${D[@]}" --data-binary @"$files/z.dcm")" 201
while IFS='|' read -r what ctype body want; do
  expect "$what" "$(http 127.0.0.1 PUT /workitems/$Z/state -H "Content-Type: $ctype" --data-binary "$body")" "$want"
done <<TABLE
JSON state without Transaction UID|application/dicom+json|$(state_json "IN PROGRESS" "")|400
JSON state without Procedure Step State|application/dicom+json|$(state_json "" $T)|400
JSON state that is not JSON|application/dicom+json|{"00741000": |400
JSON state that is not DICOM JSON|application/dicom+json|{"00741000": "IN PROGRESS"}|400
JSON state back to SCHEDULED|application/dicom+json|$(state_json SCHEDULED $T)|400
JSON state in the database's text|application/dicom+json|$(state_json IN_PROGRESS $T)|400
JSON state in plain text|text/plain|$(state_json "IN PROGRESS" $T)|415
JSON claim|application/dicom+json|$(state_json "IN PROGRESS" $T)|200
JSON second claim|application/dicom+json|$(state_json "IN PROGRESS" 1.2.826.0.1.3680043.9.7003.99)|409
JSON completion by another performer|application/dicom+json|$(state_json COMPLETED 1.2.826.0.1.3680043.9.7003.99)|409
JSON completion|application/dicom+json|$(state_json COMPLETED $T)|200
TABLE
expect "state after the JSON changes" \
  "$(sql "SELECT CONCAT(STEP_STATUS, '/', COALESCE(TRANSACTION_UID, '')) FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$Z'" | tr -d '[:space:]')" \
  COMPLETED/$T

# ---- the standard's states, and cancel requests ------------------------------
X=1.2.826.0.1.3680043.9.7003.23
ups_body "$files/x.dcm" $X UPSWEB4
expect "create to claim" "$(http 127.0.0.1 POST /workitems "${D[@]}" --data-binary @"$files/x.dcm")" 201
state_body "$files/underscore.dcm" IN_PROGRESS $T
state_body "$files/cancel.dcm" CANCELED $T
state_body "$files/other-cancel.dcm" CANCELED 1.2.826.0.1.3680043.9.7003.99
expect "claim with the database's state text" \
  "$(http 127.0.0.1 PUT /workitems/$X/state "${D[@]}" --data-binary @"$files/underscore.dcm")" 400
expect "state after the refused claim" \
  "$(sql "SELECT CONCAT(STEP_STATUS, '/', COALESCE(TRANSACTION_UID, '')) FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$X'" | tr -d '[:space:]')" SCHEDULED/
expect "claim as the standard writes it" "$(http 127.0.0.1 PUT /workitems/$X/state "${D[@]}" --data-binary @"$files/claim.dcm")" 200
expect "retrieve in progress" "$(http 127.0.0.1 GET /workitems/$X -H 'Accept: application/dicom+json')" 200
expect "state in the answer" "$(json 'j["00741000"].Value[0]')" 'IN PROGRESS'
while IFS='|' read -r what query want count; do
  expect "$what" "$(http 127.0.0.1 GET "/workitems?PatientID=UPSWEB4&ProcedureStepState=$query" -H 'Accept: application/dicom+json')" "$want"
  [ -z "$count" ] || expect "$what: found" "$(json 'j.length + " " + j[0]["00741000"].Value[0]')" "$count"
done <<TABLE
search by IN PROGRESS|IN%20PROGRESS|200|1 IN PROGRESS
search by a wildcard|IN*|200|1 IN PROGRESS
search by a wildcard with the space|IN%20PROG*|200|1 IN PROGRESS
search by SCHEDULED|SCHEDULED|204|
search by the database's text|IN_PROGRESS|400|
search by no state|BANANA|400|
TABLE
for state in IN_PROGRESS 'IN PROGRESS' COMPLETED; do
  expect "create in state $state" "$(http 127.0.0.1 POST /workitems "${J[@]}" --data-binary \
    '{"00080018": {"vr": "UI", "Value": ["1.2.826.0.1.3680043.9.7003.29"]}, "00741000": {"vr": "CS", "Value": ["'"$state"'"]}}')" 400
done
expect "no workitem of a refused create" \
  "$(sql "SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '1.2.826.0.1.3680043.9.7003.29'" | tr -d '[:space:]')" 0
expect "cancel request with a body that is not DICOM JSON" \
  "$(http 127.0.0.1 POST /workitems/$X/cancelrequest "${J[@]}" --data-binary 'nope')" 400
# A workitem in progress is its performer's to end: the request is taken,
# the workitem stays in progress until the performer cancels it.
expect "cancel request in progress" "$(http 127.0.0.1 POST /workitems/$X/cancelrequest)" 202
expect "state after the cancel request" "$(sql "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$X'" | tr -d '[:space:]')" IN_PROGRESS
expect "cancel by another performer" "$(http 127.0.0.1 PUT /workitems/$X/state "${D[@]}" --data-binary @"$files/other-cancel.dcm")" 409
expect "cancel by the performer" "$(http 127.0.0.1 PUT /workitems/$X/state "${D[@]}" --data-binary @"$files/cancel.dcm")" 200
expect "canceled" "$(http 127.0.0.1 GET /workitems/$X -H 'Accept: application/dicom+json')" 200
expect "canceled state" "$(json 'j["00741000"].Value[0]')" CANCELED
expect "cancel request of a canceled workitem" "$(http 127.0.0.1 POST /workitems/$X/cancelrequest)" 409

# A performer that claimed on the DIMSE port hears of a cancel request made
# over DICOMweb, with its reason.
Y=1.2.826.0.1.3680043.9.7003.24
TY=1.2.826.0.1.3680043.9.7003.34
ups_body "$files/y.dcm" $Y UPSWEB5
expect "create for a DIMSE performer" "$(http 127.0.0.1 POST /workitems "${D[@]}" --data-binary @"$files/y.dcm")" 201
out=$("$dimse_client" -aet PERFORMER 127.0.0.1 "$ups" action -c 1.2.840.10008.5.1.4.34.6.1 -i $Y -t 1 \
      -k TransactionUID=$TY -k "ProcedureStepState=IN PROGRESS" 2>&1) || true
grep -qx "status 0x0000" <<<"$out" || fail "claim on the DIMSE port: $out"
"$dimse_client" --listen "$performer_port" --timeout 20 127.0.0.1 0 listen >"$QV_TEST_TMP/notice" 2>&1 &
listener=$!
sleep 0.5
expect "cancel request of the DIMSE performer's workitem" "$(http 127.0.0.1 POST /workitems/$Y/cancelrequest "${J[@]}" \
  --data-binary '{"00741238": {"vr": "LT", "Value": ["Patient left"]}}')" 202
wait $listener || fail "the performer heard nothing: $(cat "$QV_TEST_TMP/notice")"
notice=$(cat "$QV_TEST_TMP/notice")
grep -qx "event-type 2" <<<"$notice" && grep -qx "event-instance $Y" <<<"$notice" \
  && grep -q "(0074,1238) LT \[Patient left\]" <<<"$notice" || fail "the performer's notice: $notice"
expect "state after the DIMSE performer's notice" "$(sql "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$Y'" | tr -d '[:space:]')" IN_PROGRESS
state_body "$files/cancel-y.dcm" CANCELED $TY
expect "the DIMSE performer cancels over DICOMweb" \
  "$(http 127.0.0.1 PUT /workitems/$Y/state "${D[@]}" --data-binary @"$files/cancel-y.dcm")" 200
expect "state after the performer's cancel" "$(sql "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$Y'" | tr -d '[:space:]')" CANCELED

stop_server TERM
echo "PASS"
