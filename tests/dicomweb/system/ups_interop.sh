#!/usr/bin/env bash
# UPS-RS on the real server, and an independent DICOMweb client (npm's
# dicomweb-client) storing, searching and working on workitems. With curl:
# the answer types of retrieve and search, a create in DICOM JSON with its
# Location, refusals (a known workitem, no Content-Type, a body that is not DICOM, an unknown or wildcard workitem, a
# wrong Transaction UID, a state change without its attributes or to
# SCHEDULED) and a workitem made over DICOMweb seen on the DIMSE UPS port.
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
state_body "$files/claim.dcm" IN_PROGRESS $T
state_body "$files/done.dcm" COMPLETED $T

start_dicomweb_server

# ---- the independent client -------------------------------------------------
node "$node_dir/interop.js" "http://127.0.0.1:$web" $S $U "$files"/s1.dcm "$files"/s2.dcm "$files"/s3.dcm \
  -- "$files/ups.dcm" "$files/claim.dcm" "$files/done.dcm" "$files/ups-cancel.dcm" || fail "DICOMweb client"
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
expect "state change needs the store right" "$(http 127.0.0.2 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/done.dcm")" 406
expect "retrieve hides the Transaction UID" "$(http 127.0.0.1 GET /workitems/$V -H 'Accept: application/dicom+json')" 200
expect "no Transaction UID" "$(json 'j["00081195"] && j["00081195"].Value ? "shown" : "hidden"')" hidden
expect "completion" "$(http 127.0.0.1 PUT /workitems/$V/state "${D[@]}" --data-binary @"$files/done.dcm")" 200
expect "cancel of a completed workitem" "$(http 127.0.0.1 POST /workitems/$V/cancelrequest)" 409
expect "stored state" "$(sql "SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '$V'" | tr -d '[:space:]')" COMPLETED

stop_server TERM
echo "PASS"
