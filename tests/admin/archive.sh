#!/usr/bin/env bash
# The archive over the administration API: the study list with its filters,
# sorting and item ranges; one study or series as JSON or zip; the series and
# object lists; and the deletion of series and studies with their files.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
export TCP_NODELAY=1

enable_store 21800
storage="$QV_TEST_TMP/storage"
add_storage "$storage"
add_store_peer
tmp="$QV_TEST_TMP/tmp-folder/not-yet"
setting dicom/temporary_folder "$tmp"
start_admin 21820
wait_for_log "Successfully started service .* on port $store" 1 60
login

root=1.2.826.0.1.3680043.9.7777
# image FILE STUDY SERIES SOP MODALITY PID NAME STUDY-DATE SERIES-NUMBER SERIES-TIME [CHARSET]
image() {
  {
    [ -z "${11:-}" ] || echo "(0008,0005) CS [${11}]"
    cat <<DUMP
(0008,0016) UI =CTImageStorage
(0008,0018) UI [$4]
(0008,0020) DA [$8]
(0008,0021) DA [20210304]
(0008,0030) TM [120000]
(0008,0031) TM [${10}]
(0008,0060) CS [$5]
(0008,1030) LO [Study of $6]
(0010,0010) PN [$7]
(0010,0020) LO [$6]
(0010,0030) DA [19700101]
(0020,000d) UI [$2]
(0020,000e) UI [$3]
(0020,0011) IS [$9]
(0020,0013) IS [${4##*.}]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [1]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW 0000\0100\0200\0300
DUMP
  } >"$QV_TEST_TMP/image.dump"
  dump2dcm -q +te "$QV_TEST_TMP/image.dump" "$QV_TEST_TMP/in/$1" || fail "dump2dcm $1"
}
mkdir -p "$QV_TEST_TMP/in"
A=$root.1; B=$root.2; C=$root.3
image a1 $A $A.1 $A.1.1 CT P1 'Smith^John' 20210304 007 101530.123456
image a2 $A $A.1 $A.1.2 CT P1 'Smith^John' 20210304 007 101530.123456
image a3 $A $A.1 $A.1.3 CT P1 'Smith^John' 20210304 007 101530.123456
image a4 $A $A.2 $A.2.1 MR P1 'Smith^John' 20210304 2 ''
image a5 $A $A.3 $A.3.1 SR P1 'Smith^John' 20210304 3 ''
image b1 $B $B.1 $B.1.1 CT P2 'Van Damme^Jean' 20200101 1 '' 'ISO 2022 IR 6\\ISO 2022 IR 87'
image c1 $C $C.1 $C.1.1 MR P3 'Smith^Jim' 20220101 A12 '' 'ISO_IR 192'
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP"/in/* >/dev/null 2>&1 || fail "storescu failed"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 7 ] || fail "stored rows"

# --- Study list: filters and sorting. Each case: query|expected uids in order
# (sorted when the order is the database's, marked "any").
while IFS='|' read -r query expected order; do
  call GET "/v2/studies$query"; expect 200 "list $query"
  if [ "$order" = any ]; then got=$(jq -r '[.[].uid]|sort|join(" ")' "$BODY"); else got=$(jq -r '[.[].uid]|join(" ")' "$BODY"); fi
  [ "$got" = "$expected" ] || fail "list $query: '$got', expected '$expected'"
  n=$(jq length "$BODY")
  [ "$(header content-range)" = "$([ "$n" = 0 ] && echo "items 0/0" || echo "items */$n")" ] \
    || fail "list $query: content-range $(header content-range)"
done <<EOF_CASES
|$A $B $C|any
?patient-name=Smith*|$A $C|any
?patient-name=smith^j*|$A $C|any
?patient-name=Van+Damme*|$B|any
?patient-id=P2|$B|any
?patient-id=P%2A|$A $B $C|any
?modality=CT|$A $B|any
?modality=CT%7CMR|$A $B $C|any
?modality=XA||any
?study-date=20210304|$A|any
?study-date=20200101-20211231|$A $B|any
?study-date-after=20210101|$A $C|any
?study-date-after=20210101&study-date-before=20211231&study-date=20200101|$A|any
?study-date-before=20210304|$A $B|any
?sort-by-asc=date&sort-by-desc=pid|$B $A $C|
?sort-by-asc=DATE|$B $A $C|
?sort-by-desc=date|$C $A $B|
?sort-by-desc=pid|$C $B $A|
?sort-by-asc=patientName|$C $A $B|
?patient-id=P1%27%20OR%20%271%27=%271||any
EOF_CASES

# The modality filter narrows the study's modalities and series count, not
# its object count.
call GET "/v2/studies?modality=SR"
[ "$(jq -c '[.[0].modality,.[0].seriesCount,.[0].objectsCount]' "$BODY")" = '["SR",1,5]' ] || fail "SR filter: $(cat "$BODY")"
call GET "/v2/studies?modality=CT%7CMR&patient-id=P1"
[ "$(jq -c '[(.[0].modality|split("\\")|sort),.[0].seriesCount]' "$BODY")" = '[["CT","MR"],2]' ] || fail "CT|MR filter: $(cat "$BODY")"

# --- Item ranges: range|status|count|content-range.
while IFS='|' read -r range status count content_range; do
  call GET "/v2/studies?sort-by-asc=pid" -H "Range: $range"; expect "$status" "range $range"
  [ "$(jq length "$BODY")" = "$count" ] && [ "$(header content-range)" = "$content_range" ] \
    || fail "range $range: $(jq length "$BODY") items, content-range '$(header content-range)'"
done <<'EOF_CASES'
items=0-1|206|2|items 0-1/3
items=1-10|206|2|items 1-2/3
items=2-|206|1|items 2-2/3
items=-0|206|1|items 0-0/3
items=-|200|3|items */3
items=5-9|200|0|items 0/3
EOF_CASES
call GET "/v2/studies?sort-by-asc=pid" -H 'Range: items=1-1'; [ "$(json '.[0].patient.id')" = P2 ] || fail "page 1-1: $(cat "$BODY")"
call GET /v2/studies -H 'Range: bytes=0-10'; expect 416 "bytes range"
[ "$(header accept-ranges)" = items ] || fail "bytes range without accept-ranges"
for bad in items=5-2 items=a-b pages=1-2; do
  call GET /v2/studies -H "Range: $bad"; expect 416 "range $bad"
  [ -z "$(header accept-ranges)" ] || fail "range $bad with accept-ranges"
done

# --- A large list: without a Range header the first page of 100 studies
# with the total, as a window gets; no window holds more than 1,000.
sql "INSERT INTO DICOM_STUDIES (PID, STUDY_UID)
     WITH d(i) AS (SELECT 0 UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4
                   UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)
     SELECT CONCAT('Z', 1000 + a.i * 100 + b.i * 10 + c.i), CONCAT('9.9.', a.i * 100 + b.i * 10 + c.i) FROM d a, d b, d c" >/dev/null
# The studies' IDs are read first: on MariaDB a statement that adds series
# cannot read DICOM_STUDIES, whose modalities its trigger keeps.
values=$(sql "SELECT ID, STUDY_UID FROM DICOM_STUDIES WHERE STUDY_UID LIKE '9.9.%'" \
  | tr '\t' '|' | awk -F'|' '{ printf "%s(%s, '\''%s.1'\'')", (NR > 1 ? ", " : ""), $1, $2 }')
sql "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES $values" >/dev/null
while IFS='|' read -r range status count content_range first; do
  if [ -n "$range" ]; then call GET "/v2/studies?sort-by-asc=pid" -H "Range: $range"; else call GET "/v2/studies?sort-by-asc=pid"; fi
  expect "$status" "large list, range '$range'"
  [ "$(jq length "$BODY")" = "$count" ] && [ "$(header content-range)" = "$content_range" ] \
    && [ "$(json '.[0].patient.id')" = "$first" ] \
    || fail "large list, range '$range': $(jq length "$BODY") items from $(json '.[0].patient.id'), content-range '$(header content-range)'"
done <<'EOF_CASES'
|206|100|items 0-99/1003|P1
items=0-|206|100|items 0-99/1003|P1
items=0-4999|206|1000|items 0-999/1003|P1
items=990-|206|13|items 990-1002/1003|Z1987
items=1000-1009|206|3|items 1000-1002/1003|Z1997
items=1003-|200|0|items 0/1003|null
EOF_CASES
call GET "/v2/studies?patient-id=P1"; expect 200 "a short filtered list"
[ "$(header content-range)" = "items */1" ] || fail "filtered list: $(header content-range)"
sql "DELETE FROM DICOM_STUDIES WHERE STUDY_UID LIKE '9.9.%'" >/dev/null

# --- A total is as fresh as its request: clients asking for the list at
# once share a count, but never one that began before the request came. Six
# clients keep the list counted without pause while a seventh, on one kept
# connection, stores a study before each request: every total counts it.
mkdir -p "$QV_TEST_TMP/in/fresh"
for i in $(seq 12); do
  image "fresh/f$i" $root.50.$i $root.50.$i.1 $root.50.$i.1.1 CT "F$i" 'Fresh^Total' 20210305 1 ''
done
mv "$QV_TEST_TMP/in/fresh" "$QV_TEST_TMP/fresh"
cookie=$(awk '{sub(/^#HttpOnly_/, "")} !/^#/ && NF >= 7 {printf "%s%s=%s", n++ ? "; " : "", $6, $7}' "$JAR")
python3 - "$HTTP_PORT" "$cookie" "$store" "$QV_TEST_TMP/fresh" <<'PY' || fail "a total missed a study stored before its request"
import http.client, re, subprocess, sys, threading
port, cookie, store, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
headers = {"Cookie": cookie, "Range": "items=0-0"}
def total(connection):
    connection.request("GET", "/v2/studies", headers=headers)
    answer = connection.getresponse()
    answer.read()
    match = re.fullmatch(r"items 0-0/(\d+)", answer.getheader("content-range", ""))
    if answer.status != 206 or not match:
        raise SystemExit(f"list answered {answer.status} {answer.getheader('content-range')}")
    return int(match.group(1))
done = threading.Event()
asked = [0] * 6
def client(k):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    while not done.is_set():
        total(connection)
        asked[k] += 1
clients = [threading.Thread(target=client, args=(k,), daemon=True) for k in range(6)]
for c in clients:
    c.start()
kept = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
before = total(kept)
for i in range(1, 13):
    subprocess.run(["storescu", "-aet", "SYS_STORE", "-aec", "PACS_Quarvine", "127.0.0.1", store, f"{folder}/f{i}"],
                   check=True, capture_output=True)
    after = total(kept)
    if after != before + 1:
        raise SystemExit(f"store {i}: total {after} after {before}")
    before = after
done.set()
for c in clients:
    c.join()
print(f"12 totals each counted the study stored before them; the other clients asked {sum(asked)} times")
PY
for i in $(seq 12); do call DELETE "/v2/studies/$root.50.$i"; expect 204 "delete fresh study $i"; done

# --- One study and one series as JSON.
call GET "/v2/studies/$A"; expect 200 "study"
[ "$(header content-type)" = 'application/json; charset=UTF-8' ] || fail "study type $(header content-type)"
[ "$(jq -cS '.modality|=(split("\\")|sort)' "$BODY")" = "$(jq -cnS --arg uid "$A" '{accessionNumber:"",date:"20210304",description:"Study of P1",modality:["CT","MR","SR"],objectsCount:5,patient:{dob:"19700101",id:"P1",name:"Smith^John",sex:""},seriesCount:3,time:"120000",uid:$uid}')" ] \
  || fail "study: $(cat "$BODY")"
call GET "/v2/studies/$A/series"; expect 200 "series list"
[ "$(header content-range)" = 'items */3' ] || fail "series list range $(header content-range)"
series_a1=$(jq -cS --arg uid "$A.1" '.[]|select(.uid==$uid)' "$BODY")
[ "$series_a1" = "$(jq -cnS --arg uid "$A.1" '{datetime:"2021-03-04 10:15:30.123",description:"",framesCount:3,modality:"CT",number:7,objectsCount:3,sopClassUids:["1.2.840.10008.5.1.4.1.1.2"],status:{compressed:0,uploaded:0},transferSyntaxUids:["1.2.840.10008.1.2.1"],uid:$uid}')" ] \
  || fail "series a1: $series_a1"
[ "$(jq -r --arg uid "$A.2" '.[]|select(.uid==$uid)|.datetime' "$BODY")" = '2021-03-04 00:00:00.000' ] || fail "series a2 datetime"
for path in "/v2/series/$A.1" "/v2/studies/$B/series/$A.1" "/v2/studies/no.such/series/$A.1"; do
  call GET "$path"; expect 200 "$path"
  [ "$(jq -cS . "$BODY")" = "$series_a1" ] || fail "$path: $(cat "$BODY")"
done
call GET "/v2/series/$C.1"; [ "$(json .number)" = 0 ] || fail "number A12: $(cat "$BODY")"
call GET "/v2/series/$A.1/objects"; expect 200 "objects"
[ "$(header content-range)" = 'items */3' ] || fail "objects range $(header content-range)"
objects=$(jq -cS . "$BODY")
[ "$(jq -c '[.[]|[.sopInstanceUid,.number,.sopClassUid]]' "$BODY")" = "[[\"$A.1.1\",1,\"1.2.840.10008.5.1.4.1.1.2\"],[\"$A.1.2\",2,\"1.2.840.10008.5.1.4.1.1.2\"],[\"$A.1.3\",3,\"1.2.840.10008.5.1.4.1.1.2\"]]" ] \
  || fail "objects: $objects"
call GET "/v2/studies/any.study/series/$A.1/objects"; [ "$(jq -cS . "$BODY")" = "$objects" ] || fail "nested objects"

run_table <<EOF_TABLE
404 GET /v2/studies/1.2.3.404
404 GET /v2/studies/1.2.3.404/series
404 GET /v2/series/1.2.3.404
404 GET /v2/series/1.2.3.404/objects
404 GET /v2/studies/$root.%25
404 GET /v2/series/$root.1._
404 DELETE /v2/studies/1.2.3.404
404 DELETE /v2/series/1.2.3.404
EOF_TABLE
call GET "/v2/studies/1.2.3.404" -H 'Accept: application/zip'; expect 404 "zip of no study"
call GET "/v2/series/1.2.3.404" -H 'Accept: application/zip'; expect 404 "zip of no series"

# --- Form chosen by the accept header: accept|expected content type.
while IFS='|' read -r accept type; do
  call GET "/v2/studies/$A" -H "Accept: $accept"
  [ "$(header content-type)" = "$type" ] || fail "accept '$accept': $(header content-type)"
done <<'EOF_CASES'
*/*|application/json; charset=UTF-8
application/*|application/json; charset=UTF-8
application/zip|application/zip
application/json, application/zip|application/zip
application/zip, application/json|application/json; charset=UTF-8
EOF_CASES
call GET "/v2/series/$A.1" -H 'Accept: text/html'; expect 406 "text/html"
[ "$(cat "$BODY")" = $'application/json\napplication/zip' ] && [ -z "$(header content-type)" ] || fail "406 body: $(cat "$BODY")"

# --- Zip downloads: entries named by the stored files, nothing left behind.
call GET "/v2/series/$A.1" -H 'Accept: application/zip'; expect 200 "series zip"
[ "$(header content-disposition)" = "filename=\"series_$A.1\"" ] || fail "disposition $(header content-disposition)"
cp "$BODY" "$QV_TEST_TMP/series.zip"
unzip -tq "$QV_TEST_TMP/series.zip" >/dev/null || fail "series zip does not test"
[ "$(unzip -Z1 "$QV_TEST_TMP/series.zip" | sort | tr '\n' ' ')" = "$(find "$storage" -type f -path "*$A.1*" -printf '%f\n' | sort | tr '\n' ' ')" ] \
  || fail "series zip entries: $(unzip -Z1 "$QV_TEST_TMP/series.zip")"
mkdir -p "$QV_TEST_TMP/unzipped"; (cd "$QV_TEST_TMP/unzipped" && unzip -q "$QV_TEST_TMP/series.zip")
for f in "$QV_TEST_TMP"/unzipped/*; do cmp -s "$f" "$(find "$storage" -type f -name "$(basename "$f")")" || fail "zip entry $f differs"; done
call GET "/v2/studies/$A" -H 'Accept: application/zip'; expect 200 "study zip"
[ "$(header content-disposition)" = "filename=\"study_$A\"" ] || fail "study disposition"
[ "$(unzip -Z1 "$BODY" | wc -l)" = 5 ] || fail "study zip entries: $(unzip -Z1 "$BODY")"
# A stored file that is gone fails the whole download.
moved=$(find "$storage" -type f -path "*$A.1*" | sort | head -n 1)
mv "$moved" "$QV_TEST_TMP/aside"
call GET "/v2/series/$A.1" -H 'Accept: application/zip'; expect 500 "zip with a missing file"
mv "$QV_TEST_TMP/aside" "$moved"
[ -z "$(find "$QV_TEST_TMP/tmp-folder" -name '*.zip')" ] || fail "zip files left: $(find "$QV_TEST_TMP/tmp-folder" -name '*.zip')"

# --- One object: record, file, tags and payload.
call GET "/v2/objects/$A.1.2"; expect 200 "object json"
object_json=$(jq -cS . "$BODY")
[ "$object_json" = "$(jq -cS '.[1]' <<<"$objects")" ] || fail "object json: $object_json"
for accept in '' '*/*' 'application/json'; do
  call GET "/v2/studies/other/series/other/objects/$A.1.2" ${accept:+-H "Accept: $accept"}
  [ "$(jq -cS . "$BODY")" = "$object_json" ] || fail "object json with accept '$accept': $(cat "$BODY")"
done
stored=$(find "$storage" -type f -name "CT.$A.1.2")
call GET "/v2/objects/$A.1.2" -H 'Accept: application/dicom'; expect 200 "object file"
cmp -s "$BODY" "$stored" && [ "$(header content-type)" = application/dicom ] \
  && [ "$(header content-disposition)" = "filename=\"object_$A.1.2\"" ] || fail "object file: $(header content-type) $(header content-disposition)"
call GET "/v2/objects/$A.1.2" -H 'Accept: text/html'; expect 406 "object text/html"
[ "$(cat "$BODY")" = $'application/json\napplication/dicom\nimage/jpeg\nimage/png' ] || fail "object 406 body: $(cat "$BODY")"

# Tags: object path|status|content type.
while IFS='|' read -r path status type; do
  call GET "$path" -H 'Accept: image/png'; expect "$status" "tags $path"
  [ "$status" != 200 ] && continue
  [ "$(header content-type)" = "$type" ] || fail "tags $path: type '$(header content-type)'"
  head -c 13 "$BODY" | grep -x '<file-format>' >/dev/null || fail "tags $path: $(head -c 100 "$BODY")"
done <<EOF_CASES
/v2/objects/$A.1.2/tags|200|application/dicom+xml
/v2/studies/$A/series/$A.1/objects/$A.1.2/tags|200|application/dicom+xml
/v2/studies/$A/series/$A.2/objects/$A.1.2/tags|404|
/v2/objects/$C.1.1/tags|200|application/dicom+xml; charset=UTF-8
/v2/objects/$B.1.1/tags|200|application/dicom+xml
/v2/objects/1.2.3.404/tags|404|
EOF_CASES
call GET "/v2/objects/$A.1.2/tags"
grep 'tag="7fe0,0010"' "$BODY" | grep 'binary="hidden"' >/dev/null || fail "pixel data in the XML: $(grep 7fe0 "$BODY")"
grep -F "<element tag=\"0008,0018\" vr=\"UI\" vm=\"1\" len=\"$(( (${#A} + 4 + 1) / 2 * 2 ))\" name=\"SOPInstanceUID\">$A.1.2</element>" "$BODY" >/dev/null \
  || fail "SOP Instance UID in the XML: $(grep 0008,0018 "$BODY")"

# Payload: a PDF of 1000 bytes in its own study.
{ printf '%%PDF-1.4\n'; head -c 991 /dev/zero | tr '\0' 'x'; } >"$QV_TEST_TMP/doc.pdf"
pdf2dcm -q --title "Report" --patient-name 'Doc^Ument' --patient-id P4 "$QV_TEST_TMP/doc.pdf" "$QV_TEST_TMP/doc.dcm" || fail "pdf2dcm"
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/doc.dcm" >/dev/null 2>&1 || fail "storescu pdf"
pdf=$(dcmdump -q +P SOPInstanceUID "$QV_TEST_TMP/doc.dcm" | sed 's/.*\[\(.*\)\].*/\1/')
D=$(dcmdump -q +P StudyInstanceUID "$QV_TEST_TMP/doc.dcm" | sed 's/.*\[\(.*\)\].*/\1/')
call GET "/v2/objects/$pdf/payload"; expect 200 "whole pdf"
cmp -s "$BODY" "$QV_TEST_TMP/doc.pdf" && [ "$(header content-type)" = application/pdf ] \
  && [ "$(header content-range)" = 'bytes 0-999/1000' ] && [ "$(header accept-ranges)" = bytes ] || fail "whole pdf: $(header content-range)"
# range|status|content range|first byte|count; a range that cannot be read
# as one byte range is ignored and the whole payload answered.
while IFS='|' read -r range status content_range first count; do
  call GET "/v2/objects/$pdf/payload" -H "Range: $range" -H 'Accept: video/mp4'; expect "$status" "pdf range $range"
  [ "$status" = 206 ] || continue
  [ "$(header content-range)" = "$content_range" ] && cmp -s "$BODY" <(tail -c +"$((first + 1))" "$QV_TEST_TMP/doc.pdf" | head -c "$count") \
    || fail "pdf range $range: '$(header content-range)', $(stat -c %s "$BODY") bytes"
done <<'EOF_CASES'
bytes=0-99|206|bytes 0-99/1000|0|100
bytes=900-2000|206|bytes 900-999/1000|900|100
bytes=500-|206|bytes 500-999/1000|500|500
bytes=0-|206|bytes 0-999/1000|0|1000
bytes=-300|206|bytes 700-999/1000|700|300
bytes=1000-|416
bytes=5-2|200
bytes=99999999999999999999-|200
bytes=abc-10|200
items=0-9|200
bytes=0-1,5-6|200
EOF_CASES
run_table <<EOF_TABLE
404 GET /v2/objects/1.2.3.404/payload
204 GET /v2/objects/$A.1.2/payload
404 GET /v2/studies/$A/series/$A.1/objects/$pdf/payload
EOF_TABLE
call GET "/v2/objects/$pdf/payload" -H 'Accept: text/html'; expect 406 "payload text/html"
[ "$(cat "$BODY")" = $'application/pdf\nvideo/mpeg2\nvideo/mp4' ] || fail "payload 406 body: $(cat "$BODY")"
call GET "/v2/objects/1.2.3.404/payload" -H 'Range: bytes=5-2'; expect 404 "an ignored range, then the lookup"
call GET "/v2/objects/1.2.3.404" -H 'Accept: application/dicom'; expect 404 "file of no object"
# A stored file gone from disk.
mv "$stored" "$QV_TEST_TMP/aside"
call GET "/v2/objects/$A.1.2" -H 'Accept: application/dicom'; expect 500 "object file gone"
call GET "/v2/objects/$A.1.2/tags"; expect 500 "tags of a file gone"
mv "$QV_TEST_TMP/aside" "$stored"
wait_for_log "InstanceRequestProcessor: can not open object $A.1.2 with path $stored" 1 10
wait_for_log "ObjectsRequestProcessor::getDicomTags: error opening file $stored" 1 10
call DELETE "/v2/studies/$D"; expect 204 "delete the document study"

# --- Deletion: rows at once, files soon after.
files_of() { find "$storage" -type f -path "*$1*" | wc -l; }
wait_no_files() { for _ in $(seq 100); do [ "$(files_of "$1")" = 0 ] && return 0; sleep 0.1; done; fail "files of $1 stay"; }
call DELETE "/v2/series/$A.3"; expect 204 "delete one of three series"
call GET "/v2/studies/$A"; [ "$(jq -c '[.seriesCount,.objectsCount]' "$BODY")" = '[2,4]' ] || fail "study after series delete: $(cat "$BODY")"
wait_no_files "$A.3"
[ "$(files_of "$A.1")" = 3 ] || fail "other series' files went"
call DELETE "/v2/studies/$C/series/$C.1"; expect 204 "delete the only series"
call GET "/v2/studies/$C"; expect 404 "study of the only series"
wait_no_files "$C.1"
call DELETE "/v2/studies/$B"; expect 204 "delete study"
call GET /v2/studies; [ "$(jq -r '[.[].uid]|join(" ")' "$BODY")" = "$A" ] || fail "list after deletes: $(cat "$BODY")"
wait_no_files "$B.1"
call DELETE "/v2/studies/$B"; expect 404 "delete again"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 4 ] && [ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES")" = 1 ] || fail "rows after deletes"
[ -d "$storage" ] || fail "the storage root was removed"

# --- Whatever the archive holds can be deleted, even a study whose UIDs
# hold a "/" and dot segments: the path segment is decoded after the split.
odd='1.2/../../../x'
rm -f "$QV_TEST_TMP"/in/*
image odd1 "$odd" "$odd.1" "$odd.1.1" CT P9 'Odd^Uid' 20210304 1 ''
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/in/odd1" >/dev/null 2>&1 || fail "storescu of the odd UIDs"
[ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '$odd'")" = 1 ] || fail "the odd study was not stored"
encoded='1.2%2F..%2F..%2F..%2Fx'
call GET "/v2/studies/$encoded"; expect 200 "the odd study"
[ "$(json .uid)" = "$odd" ] || fail "odd study: $(cat "$BODY")"
call DELETE "/v2/studies/$encoded"; expect 204 "delete the odd study"
[ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '$odd'")" = 0 ] || fail "the odd study stays"
wait_no_files "P9"
echo "archive on $DB_DRIVER_NAME: ok"
