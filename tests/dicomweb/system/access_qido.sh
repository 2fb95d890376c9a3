#!/usr/bin/env bash
# The DICOMweb port's access check by web-client AE title and QIDO-RS over
# instances stored by C-STORE: rights per method and path, unknown callers,
# forwarding headers from an untrusted peer; DICOM JSON and multipart XML
# answers, paging, include fields, fuzzy names, empty keys, scoped searches,
# Retrieve URLs from the Host header, 204 on no match, and bad input (no Accept, SQL
# fragments, wildcards and dot segments in UID path segments).
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"

web_client 127.0.0.1 1
web_client 127.0.0.2 2
web_client 127.0.0.3 4
web_client 127.0.0.4 7
# A web client known only by host name never matches.
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('WEB_BY_NAME', 'dicomweb test', 'localhost', 0, 0, 7, 2)" >/dev/null

A=1.2.826.0.1.3680043.9.7001.1
B=1.2.826.0.1.3680043.9.7001.2
make_dcm "$files/a1.dcm" $A $A.1 $A.1.1 'DOE^JOHN' PID1 CT
make_dcm "$files/a2.dcm" $A $A.1 $A.1.2 'DOE^JOHN' PID1 CT
make_dcm "$files/a3.dcm" $A $A.2 $A.2.1 'DOE^JOHN' PID1 MR
make_dcm "$files/b1.dcm" $B $B.1 $B.1.1 'SMITH^JANE' PID2 US
# A study description to return, and a second SOP class in study A.
dcmodify -q -nb -i "(0008,1030)=e+1" "$files/b1.dcm"
dcmodify -q -nb -m "(0008,0016)=1.2.840.10008.5.1.4.1.1.2" "$files/a3.dcm"

# Searches answer at most three results here, so that a cut shows.
setting wado/study_web_service/max-results 3
start_dicomweb_server
store_files "$files"/a1.dcm "$files"/a2.dcm "$files"/a3.dcm "$files"/b1.dcm || fail "storescu failed"
[ "$(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS' | tr -d '[:space:]')" = 4 ] || fail "C-STORE did not index 4 instances"

J=(-H 'Accept: application/dicom+json')

# ---- access check: address, method, path and rights -----------------------
while read -r from method path want; do
  got=$(http "$from" "$method" "$path" "${J[@]}")
  expect "$method $path from $from" "$got" "$want"
done <<TABLE
127.0.0.1 GET /studies 200
127.0.0.1 HEAD /studies 200
127.0.0.1 GET /studies/$A 403
127.0.0.1 POST /studies 403
127.0.0.1 GET / 403
127.0.0.2 GET /studies 403
127.0.0.2 HEAD /instances 403
127.0.0.2 GET /workitems 204
127.0.0.3 GET /studies 403
127.0.0.3 PUT /workitems/1.2.3/state 415
127.0.0.4 DELETE /studies 403
127.0.0.4 OPTIONS /studies/$A/series 200
127.0.0.1 OPTIONS /anything 200
127.0.0.5 GET /studies 401
127.0.0.5 OPTIONS /studies 401
TABLE
got=$(http 127.0.0.2 GET "/studies/$A/metadata" "${J[@]}")
[ "$got" != 401 ] && [ "$got" != 403 ] || fail "retrieve right refused on metadata: $got"
got=$(http 127.0.0.5 GET /studies "${J[@]}" -H 'X-Forwarded-For: 127.0.0.1' -H 'Forwarded: for=127.0.0.1')
expect "forwarding headers from an untrusted peer" "$got" 401
# HEAD answers the headers of GET and nothing after them.
exec 3<>"/dev/tcp/127.0.0.1/$web"
printf 'HEAD /studies HTTP/1.1\r\nHost: x\r\nAccept: application/dicom+json\r\nConnection: close\r\n\r\n' >&3
head_answer=$(timeout 10 cat <&3 | tr -d '\r')
exec 3<&- 3>&-
[[ "$head_answer" == "HTTP/1.1 200"* ]] || fail "HEAD: $head_answer"
[ -z "$(sed '1,/^$/d' <<<"$head_answer")" ] || fail "HEAD answered a body"
server_log | grep -F "WADO Connection from 127.0.0.5 can not find in accepted AETitle" >/dev/null \
  || fail "no log line for the unknown caller"

# ---- QIDO-RS ----------------------------------------------------------------
# Without Accept the answer is DICOM JSON; a list is read whole, by q.
expect "no Accept" "$(http 127.0.0.1 GET /studies -H 'Accept:')" 200
expect "no Accept type" "$(header content-type)" "application/dicom+json"
expect "no Accept studies" "$(json 'j.length')" 2
expect "Accept by q" "$(http 127.0.0.1 GET /studies -H 'Accept: application/dicom+json;q=0.5, multipart/related; type="application/dicom+xml"')" 200
header content-type | grep '^multipart/related; type="application/dicom+xml"' >/dev/null || fail "q ignored: $(header content-type)"
expect "Accept in two lines" "$(http 127.0.0.1 GET /studies -H 'Accept: text/html' -H 'Accept: application/dicom+json;q=0.2')" 200
expect "Accept of nothing offered" "$(http 127.0.0.1 GET /studies -H 'Accept: text/html')" 200
expect "type for nothing offered" "$(header content-type)" "application/dicom+json"

expect "study by patient name" "$(http 127.0.0.1 GET '/studies?PatientName=DOE*' "${J[@]}" -H 'Host: pacs.example:8443')" 200
expect "content type" "$(header content-type)" "application/dicom+json"
expect "one study" "$(json 'j.length')" 1
expect "study UID" "$(json 'j[0]["0020000D"].Value[0]')" "$A"
expect "series count" "$(json 'j[0]["00201206"].Value[0]')" 2
expect "instance count" "$(json 'j[0]["00201208"].Value[0]')" 3
expect "retrieve URL from Host" "$(json 'j[0]["00081190"].Value[0]')" "http://pacs.example:8443/studies/$A"

expect "any Accept falls back to JSON" "$(http 127.0.0.1 GET /studies -H 'Accept: */*')" 200
expect "two studies" "$(json 'j.length')" 2
expect "content type for */*" "$(header content-type)" "application/dicom+json"

expect "XML" "$(http 127.0.0.1 GET /studies -H 'Accept: multipart/related; type="application/dicom+xml"')" 200
ct=$(header content-type)
[[ "$ct" =~ ^multipart/related\;\ type=\"application/dicom\+xml\"\;\ boundary=([A-Za-z0-9]{12})$ ]] \
  || fail "XML content type: $ct"
boundary=${BASH_REMATCH[1]}
expect "XML parts" "$(grep -c -- "--$boundary"$'\r'"\$" "$QV_TEST_TMP/body")" 2
grep -F "<NativeDicomModel" "$QV_TEST_TMP/body" >/dev/null || fail "no native model XML"
grep -F "$B" "$QV_TEST_TMP/body" >/dev/null || fail "XML lacks study B"

# Nothing matches: 204 without a body, also when XML was asked for.
for accept in 'application/dicom+json' 'application/dicom+xml'; do
  expect "no match ($accept)" "$(http 127.0.0.1 GET '/studies?PatientName=NOBODY' -H "Accept: $accept")" 204
  [ ! -s "$QV_TEST_TMP/body" ] || fail "204 with a body"
done

# Series of a study; the query's study key is ignored on a scoped route.
expect "series in study" "$(http 127.0.0.1 GET "/studies/$A/series?StudyInstanceUID=$B" "${J[@]}")" 200
expect "two series" "$(json 'j.map(s => s["0020000E"].Value[0]).sort().join(",")')" "$A.1,$A.2"
expect "series by modality" "$(http 127.0.0.1 GET '/series?Modality=MR' "${J[@]}")" 200
expect "MR series" "$(json 'j.map(s => s["0020000E"].Value[0]).join(",")')" "$A.2"
expect "series retrieve URL" "$(json 'j[0]["00081190"].Value[0]')" "http://127.0.0.1:$web/studies/$A/series/$A.2"
expect "series of a study" "$(http 127.0.0.1 GET "/studies/$B/series" "${J[@]}")" 200
expect "scoped series retrieve URL" "$(json 'j[0]["00081190"].Value[0]')" "http://127.0.0.1:$web/studies/$B/series/$B.1"
# A key the server does not search by is ignored, and the answer says so.
expect "unsupported key" "$(http 127.0.0.1 GET '/series?Modality=MR&BodyPartExamined=HEAD' "${J[@]}")" 200
expect "unsupported key ignored" "$(json 'j.length')" 1
header warning | grep -E '^299 .*BodyPartExamined' >/dev/null || fail "no warning for the ignored key: $(header warning)"
expect "supported keys only" "$(http 127.0.0.1 GET '/series?Modality=MR' "${J[@]}")" 200
[ -z "$(header warning)" ] || fail "a warning without cause: $(header warning)"
expect "include field" "$(http 127.0.0.1 GET "/series?SeriesInstanceUID=$B.1&includefield=00100020&includefield=PatientName" "${J[@]}")" 200
expect "included patient ID" "$(json 'j[0]["00100020"].Value[0]')" PID2
expect "included patient name" "$(json 'j[0]["00100010"].Value[0].Alphabetic')" 'SMITH^JANE'
# An include field that names no attribute is ignored, and the answer says so.
expect "unknown include field" "$(http 127.0.0.1 GET "/series?SeriesInstanceUID=$B.1&includefield=NoSuchKey&includefield=PatientID" "${J[@]}")" 200
expect "known include field kept" "$(json 'j[0]["00100020"].Value[0]')" PID2
header warning | grep -E '^299 .*NoSuchKey' >/dev/null || fail "no warning for the unknown include field: $(header warning)"
# Every matching key comes back in each result, as C-FIND answers it: with a
# value, empty or "*", supported for matching or not. SOP Classes in Study
# is answered when included.
SC=1.2.840.10008.5.1.4.1.1.7
CT=1.2.840.10008.5.1.4.1.1.2
while read -r path tag want; do
  expect "$path" "$(http 127.0.0.1 GET "$path" "${J[@]}")" 200
  expect "$path: $tag" "$(json "JSON.stringify(j.map(r => r['$tag'] ? (r['$tag'].Value || []) : 'absent'))")" "$want"
done <<TABLE
/studies?StudyDescription=e%2B1&StudyInstanceUID=$B 00081030 [["e+1"]]
/studies?StudyDescription=&StudyInstanceUID=$B 00081030 [["e+1"]]
/studies?StudyDescription=*&StudyInstanceUID=$B 00081030 [["e+1"]]
/studies?00081030=&PatientID=PID1 00081030 [[]]
/studies?StudyDescription=e%2B1&StudyInstanceUID=$B&includefield=PatientSex 00081030 [["e+1"]]
/series?StudyInstanceUID=$B 0020000D [["$B"]]
/series?PatientID=PID2 00100020 [["PID2"]]
/instances?PatientName=SMITH*&Modality=US 00100010 [[{"Alphabetic":"SMITH^JANE"}]]
/instances?PatientName=SMITH*&Modality=US 00080060 [["US"]]
/studies?StudyInstanceUID=$B&includefield=00080062 00080062 [["$SC"]]
/studies?StudyInstanceUID=$A&includefield=SOPClassesInStudy 00080062 [["$CT","$SC"]]
/studies?StudyInstanceUID=$A&includefield=all 00080062 [["$CT","$SC"]]
/series?SeriesInstanceUID=$A.2&includefield=00080062 00080062 [["$CT","$SC"]]
/studies?StudyInstanceUID=$B 00080062 ["absent"]
TABLE

# An empty matching key matches everything.
for key in PatientName StudyDate ModalitiesInStudy AccessionNumber; do
  expect "empty $key" "$(http 127.0.0.1 GET "/studies?$key=" "${J[@]}")" 200
  expect "empty $key matches all" "$(json 'j.length')" 2
  [ -z "$(header warning)" ] || fail "empty $key warned: $(header warning)"
done
expect "empty key beside a filter" "$(http 127.0.0.1 GET '/studies?PatientName=&PatientID=PID2' "${J[@]}")" 200
expect "the filter still holds" "$(json 'j.map(s => s["0020000D"].Value[0]).join(",")')" "$B"

# Instances: scoped by path, paged by limit and offset.
expect "instances of a series" "$(http 127.0.0.1 GET "/studies/$A/series/$A.1/instances?PatientID=PID2" "${J[@]}")" 200
expect "two instances" "$(json 'j.length')" 2
expect "availability" "$(json 'j[0]["00080056"].Value[0]')" ONLINE
expect "instance retrieve URL" "$(json 'j[0]["00081190"].Value[0]')" \
  "http://127.0.0.1:$web/studies/$A/series/$A.1/instances/$(json 'j[0]["00080018"].Value[0]')"
# Four instances, three at most per answer: the answer is cut and says so.
all=$(http 127.0.0.1 GET '/instances' "${J[@]}"; json 'j.map(i => i["00080018"].Value[0]).join(",")')
expect "instances up to the maximum" "$(tr ',' '\n' <<<"${all#200}" | wc -l)" 3
header warning | grep -E '^299 ' >/dev/null || fail "a cut answer without warning"
expect "the rest by offset" "$(http 127.0.0.1 GET '/instances?offset=3' "${J[@]}")" 200
expect "the fourth" "$(json 'j.length')" 1
[ -z "$(header warning)" ] || fail "an answer that is not cut with a warning"
expect "a limit below the maximum" "$(http 127.0.0.1 GET '/instances?limit=3' "${J[@]}")" 200
[ -z "$(header warning)" ] || fail "the client's own limit warned about"
expect "page" "$(http 127.0.0.1 GET '/instances?limit=2&offset=1' "${J[@]}")" 200
expect "limit 2 offset 1" "$(json 'j.map(i => i["00080018"].Value[0]).join(",")')" \
  "$(cut -d, -f2,3 <<<"${all#200}")"

# Fuzzy matching finds a name that sounds alike.
expect "fuzzy" "$(http 127.0.0.1 GET '/studies?PatientName=SMYTH%5EJAYNE&fuzzymatch=true' "${J[@]}")" 200
expect "fuzzy match" "$(json 'j[0]["0020000D"].Value[0]')" "$B"

# An instance whose file is gone stays listed, as unavailable.
victim=$(grep -rl --binary-files=text "$B.1.1" "$storage" | head -n 1)
[ -n "$victim" ] || fail "stored file of $B.1.1 not found"
rm -f "$victim"
expect "missing file" "$(http 127.0.0.1 GET "/studies/$B/instances" "${J[@]}")" 200
expect "unavailable" "$(json 'j[0]["00080056"].Value[0]')" UNAVAILABLE

# ---- bad input --------------------------------------------------------------
while read -r path want; do
  expect "bad input $path" "$(http 127.0.0.1 GET "$path" "${J[@]}")" "$want"
done <<TABLE
/studies?PatientName=%27%20OR%201%3D1%20--%20 204
/studies?PatientID=PID1%27%3B%20DROP%20TABLE%20DICOM_OBJECTS%3B%20-- 204
/studies?StudyDate=19000101%27%29%20OR%20%281%3D1 400
/studies?StudyDate=2024-01-01 400
/studies?StudyDate=20240230 400
/studies?StudyDate=- 400
/studies?StudyDate= 200
/studies?StudyTime=250000 400
/studies?StudyTime=10%3A15 400
/studies?ModalitiesInStudy= 200
/studies?ModalitiesInStudy=CT%5C%5C 400
/series?Modality=C%27T 400
/instances?limit=-1 400
/instances?limit=1.5 400
/instances?offset=x 400
/instances?limit=4294967296 400
/studies?StudyDate=20240101-20240201 200
/studies?StudyDate=-20240201 200
/studies?StudyTime=100000.5-235959 200
/studies?ModalitiesInStudy=CT%5CMR 200
/studies/1.2.*/series 404
/studies/1.2.826.0.1.3680043.9.7001.%25/series 404
/studies/%2e%2e/series 404
/studies/../series 404
/studies/$A/series/..%2F..%2Fetc/instances 404
/studies/$A/series?limit=abc 400
TABLE
# Conditional reads: no resource here carries an entity tag, so If-Match
# holds for "*" only and If-None-Match fails for "*" only; either takes the
# place of its date field; an answer that is not a success stands.
while IFS='|' read -r method path field want; do
  rm -f "$QV_TEST_TMP/body"
  expect "$method $path $field" "$(http 127.0.0.4 "$method" "$path" "${J[@]}" -H "$field")" "$want"
  # curl writes a HEAD answer's headers where a body would go.
  [ "$want" = 200 ] || [ "$method" = HEAD ] || [ ! -s "$QV_TEST_TMP/body" ] || fail "$method $path $field: a body with $want"
done <<TABLE
GET|/studies/$A/series|If-Match: "nope"|412
GET|/studies/$A/series|If-Match: *|200
GET|/studies/$A/metadata|If-None-Match: *|304
HEAD|/studies|If-None-Match: *|304
GET|/studies|If-None-Match: "x"|200
GET|/studies/1.2.3.404/metadata|If-Match: "nope"|404
TABLE
expect "a bad date is named" "$(http 127.0.0.1 GET '/studies?StudyDate=2024-01-01' "${J[@]}")" 400
grep -F 'StudyDate' "$QV_TEST_TMP/body" >/dev/null || fail "400 without a reason: $(body)"
[ "$(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS' | tr -d '[:space:]')" = 4 ] || fail "rows lost"
expect "still serving" "$(http 127.0.0.1 GET /studies "${J[@]}")" 200

stop_server TERM
echo "PASS"
