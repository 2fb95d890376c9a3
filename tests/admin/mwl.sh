#!/usr/bin/env bash
# The modality worklist over the administration API: entries created here are
# found by findscu -W; the list's filters and item ranges; the steps of an
# entry; step deletion, the step reset (which drops the performed records of
# a step in progress) and the cleanup of finished entries.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
export TCP_NODELAY=1

first=21850; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=21855
mwl=$(free_port "$first"); used_ports+="$mwl "
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port "$mwl"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('MODALITY', 'system test', '127.0.0.1', 104, 0, 15, 1)" >/dev/null
start_admin 21860
wait_for_log "Successfully started service .* on port $mwl" 1 60
login

call GET /v2/mwl/statuses; expect 200 "statuses"
body_is '["SCHEDULED","IN_PROGRESS","COMPLETED","DISCONTINUED","MISSED","CANCELED"]' "statuses"

run_table <<'TABLE'
415 POST /v2/mwl text/plain {"studyUid":"1.2.3","step":[{}]}
415 POST /v2/mwl - {"studyUid":"1.2.3","step":[{}]}
400 POST /v2/mwl application/json []|Parsing json failed
400 POST /v2/mwl application/json {}|Parsing json failed
400 POST /v2/mwl application/json nope|Parsing json failed
400 POST /v2/mwl application/json {"studyUid":"1.2.3","steps":[{"modality":"CT"}]}|Requested procedures cannot be added without steps
400 POST /v2/mwl application/json {"studyUid":"1.2.3","step":[]}|Requested procedures cannot be added without steps
TABLE
[ "$(sql "SELECT COUNT(*) FROM DICOM_REQUESTED_PROC")" = 0 ] || fail "a refused entry was stored"

call POST /v2/mwl -H 'Content-Type: APPLICATION/JSON; charset=UTF-8' --data-binary '{"studyUid":":SERVER",
  "patientId":"PX1","patientName":"Doe^John","accessionNumber":"ACC-X1","pregnancyStatus":"1","procDescription":"head",
  "step":[{"modality":"CT","stationAeTitle":"CT1","startDate":"20260301","startTime":"101500",
           "stepDescription":"head plain","status":"COMPLETED","id":77}]}'
expect 201 "new entry"
uid1=$(json .studyUid)
[ -n "$uid1" ] && [ "$uid1" != :SERVER ] && [ "$(header location)" = "/v2/mwl/$uid1" ] || fail "generated uid: $(cat "$BODY")"
[ "$(jq -c '[.pregnancyStatus,.stepStatus,(.steps|length),.steps[0].status,(.steps[0].id>0),(.steps[0].id!=77)]' "$BODY")" = '[0,[],1,"SCHEDULED",true,true]' ] \
  || fail "new entry: $(cat "$BODY")"
[ "$(jq -r 'keys_unsorted|length' "$BODY")" = 21 ] && [ "$(jq -r '.steps[0]|keys|length' "$BODY")" = 12 ] || fail "members: $(cat "$BODY")"
call POST /v2/mwl -H 'Content-Type: application/json' --data-binary '{"studyUid":"1.2.826.0.1.3680043.9.7778.2",
  "patientId":"PX2","patientName":"Van Damme^Jean","pregnancyStatus":3,
  "step":[{"modality":"MR","startDate":"20260302","stepDescription":"knee"},5]}'
expect 201 "entry with two steps"
uid2=1.2.826.0.1.3680043.9.7778.2
[ "$(jq -c '[.pregnancyStatus,[.steps[].modality],.steps[1].stepDescription]' "$BODY")" = '[3,["MR",""],""]' ] || fail "two steps: $(cat "$BODY")"
step2a=$(json '.steps[0].id'); step2b=$(json '.steps[1].id')
call POST /v2/mwl -H 'Content-Type: application/json' --data-binary '{"studyUid":"1.2.826.0.1.3680043.9.7778.3",
  "patientId":"PX3","patientName":"Roe^Richard","step":[{"modality":"US","startDate":"20260310","stepDescription":"abdomen"}]}'
expect 201 "third entry"
uid3=1.2.826.0.1.3680043.9.7778.3
step3=$(json '.steps[0].id')

# The worklist port finds what the API stored.
findscu -W -aet MODALITY -aec PACS_Quarvine -X -od "$QV_TEST_TMP" 127.0.0.1 "$mwl" -k PatientID=PX1 -k PatientName \
  -k AccessionNumber -k StudyInstanceUID -k "ScheduledProcedureStepSequence[0].Modality" \
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription" >"$QV_TEST_TMP/findscu.out" 2>&1 \
  || fail "findscu: $(cat "$QV_TEST_TMP/findscu.out")"
[ "$(ls "$QV_TEST_TMP"/rsp*.dcm | wc -l)" = 1 ] || fail "worklist answers: $(ls "$QV_TEST_TMP")"
dump=$(dcmdump "$QV_TEST_TMP"/rsp*.dcm)
for want in "[ACC-X1]" "[$uid1]" "[head plain]" "[Doe^John]" "[CT]"; do
  grep -F "$want" <<<"$dump" >/dev/null || fail "worklist answer lacks $want: $dump"
done

# --- List: query|expected patient ids in order|order matters.
while IFS='|' read -r query expected ordered; do
  call GET "/v2/mwl$query"; expect 200 "list $query"
  if [ "$ordered" = yes ]; then got=$(jq -r '[.[].patientId]|join(" ")' "$BODY"); else got=$(jq -r '[.[].patientId]|sort|join(" ")' "$BODY"); fi
  [ "$got" = "$expected" ] || fail "list $query: '$got', expected '$expected'"
  [ "$(jq '[.[]|has("steps")]|any' "$BODY")" = false ] || fail "list $query carries steps"
done <<'EOF_CASES'
|PX1 PX2 PX3|no
?patient-name=Van+Damme*|PX2|no
?patient-name=Van%20Damme*|PX2|no
?modality=MR|PX2|no
?modality=CT%7CUS|PX1 PX3|no
?start-date=20260301|PX1|no
?start-date=20260301&start-date-after=20260302|PX2 PX3|no
?start-date-before=20260302|PX1 PX2|no
?status=SCHEDULED&patient-id=PX*|PX1 PX2 PX3|no
?sort-by-asc=PATIENTID&sort-by-desc=patientName|PX1 PX2 PX3|yes
?sort-by-desc=patientId|PX3 PX2 PX1|yes
?patient-id=nobody||no
EOF_CASES
call GET /v2/mwl; [ "$(header content-range)" = 'items */3' ] || fail "whole list range: $(header content-range)"
call GET /v2/mwl?patient-id=nobody; [ "$(header content-range)" = 'items 0/0' ] || fail "empty list range"
while IFS='|' read -r range status count content_range; do
  call GET "/v2/mwl?sort-by-asc=patientId" -H "Range: $range"; expect "$status" "range $range"
  [ "$(jq length "$BODY")" = "$count" ] && [ "$(header content-range)" = "$content_range" ] \
    || fail "range $range: $(jq length "$BODY") entries, '$(header content-range)'"
done <<'EOF_CASES'
items=0-1|206|2|items 0-1/3
items=1-|206|2|items 1-2/3
items=-0|206|1|items 0-0/3
items=7-9|200|0|items 0/3
EOF_CASES
call GET /v2/mwl -H 'Range: bytes=0-1'; expect 416 "bytes"; [ "$(header accept-ranges)" = items ] || fail "accept-ranges"
call GET /v2/mwl -H 'Range: items=3-1'; expect 416 "backwards"; [ -z "$(header accept-ranges)" ] || fail "accept-ranges on a bad range"

# --- Steps of one entry.
call GET "/v2/mwl/$uid2"; expect 200 "steps"; steps=$(jq -cS . "$BODY")
call GET "/v2/mwl/$uid2/steps"; [ "$(jq -cS . "$BODY")" = "$steps" ] || fail "two step routes differ"
[ "$(jq -c '[.[].id]' <<<"$steps")" = "[$step2a,$step2b]" ] || fail "steps: $steps"
run_table <<EOF_TABLE
404 GET /v2/mwl/1.2.3.404
404 GET /v2/mwl/1.2.3.404/steps
404 DELETE /v2/mwl/1.2.3.404
400 DELETE /v2/mwl/$uid2/steps/0
400 DELETE /v2/mwl/$uid2/steps/-1
400 DELETE /v2/mwl/$uid2/steps/abc
400 POST /v2/mwl/$uid2/steps/0/reset
400 POST /v2/mwl/$uid2/steps/x1/reset
404 DELETE /v2/mwl/$uid2/steps/$step3
404 POST /v2/mwl/$uid1/steps/$step2a/reset
EOF_TABLE

# --- Reset: a step in progress loses its performed records; any status
# becomes SCHEDULED.
sql "UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = 'IN_PROGRESS' WHERE ID = $step2a" >/dev/null
sql "UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = 'COMPLETED' WHERE ID = $step2b" >/dev/null
sql "INSERT INTO DICOM_MPPS (SOP_INSTANCE_UID, SCHEDULED_PROC_STEP_ID) VALUES ('1.2.3.9', $step2a)" >/dev/null
sql "INSERT INTO DICOM_MPPS (SOP_INSTANCE_UID, SCHEDULED_PROC_STEP_ID) VALUES ('1.2.3.10', $step2b)" >/dev/null
for step in "$step2a" "$step2b" "$step2b"; do
  call POST "/v2/mwl/$uid2/steps/$step/reset"; expect 200 "reset $step"
  [ "$(jq -c '[.id,.status,.modality]' "$BODY")" = "$(jq -c --argjson id "$step" '.[]|select(.id==$id)|[.id,"SCHEDULED",.modality]' <<<"$steps")" ] \
    || fail "reset $step: $(cat "$BODY")"
done
[ "$(sql "SELECT SCHEDULED_PROC_STEP_ID FROM DICOM_MPPS")" = "$step2b" ] || fail "performed records: $(sql "SELECT * FROM DICOM_MPPS")"

# --- Step deletion: the last step takes the entry with it.
call DELETE "/v2/mwl/$uid2/steps/$step2a"; expect 204 "delete one of two steps"
call GET "/v2/mwl/$uid2"; [ "$(jq -c '[.[].id]' "$BODY")" = "[$step2b]" ] || fail "steps left: $(cat "$BODY")"
call DELETE "/v2/mwl/$uid2/steps/$step2b"; expect 204 "delete the last step"
call GET "/v2/mwl/$uid2"; expect 404 "entry of the last step"

# --- Cleanup removes entries with nothing left to do.
sql "UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = 'COMPLETED' WHERE ID = $step3" >/dev/null
call POST /v2/mwl/cleanup; expect 204 "cleanup"
call GET "/v2/mwl/$uid3"; expect 404 "finished entry after cleanup"
call GET "/v2/mwl/$uid1"; expect 200 "scheduled entry after cleanup"
call POST /v2/mwl/cleanup; expect 204 "cleanup with nothing to do"
call DELETE "/v2/mwl/$uid1"; expect 204 "delete entry"
call DELETE "/v2/mwl/$uid1"; expect 404 "delete entry again"
[ "$(sql "SELECT COUNT(*) FROM DICOM_REQUESTED_PROC")" = 0 ] || fail "entries left"
echo "worklist on $DB_DRIVER_NAME: ok"
