#!/usr/bin/env bash
# STOW-RS on the real server: multipart bodies as clients send them (CRLF or
# LF, quoted or bare boundary, preamble, no Accept), each instance filed like
# a C-STORE (file under the storage, rows, nothing left in the temporary
# folder), the store response as one DICOM JSON or XML body; refused and
# partly refused requests (study mismatch, invalid DICOM, malformed
# multipart, metadata with bulk data, an oversized body, a UID path segment
# with a wildcard), after
# which nothing is half-stored and the server goes on; what was stored is
# answered alike by QIDO-RS and by C-FIND on the store port.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"

web_client 127.0.0.1 7
web_client 127.0.0.2 1

A=1.2.826.0.1.3680043.9.7002.1
B=1.2.826.0.1.3680043.9.7002.2
make_dcm "$files/a1.dcm" $A $A.1 $A.1.1
make_dcm "$files/a2.dcm" $A $A.1 $A.1.2
make_dcm "$files/a3.dcm" $A $A.2 $A.2.1 'DOE^JOHN' PID1 MR
make_dcm "$files/b1.dcm" $B $B.1 $B.1.1 'ROE^RICHARD' PID2
make_dcm "$files/b2.dcm" $B $B.1 $B.1.2 'ROE^RICHARD' PID2
make_dcm "$files/b3.dcm" $B $B.1 $B.1.3 'ROE^RICHARD' PID2
printf 'this is not DICOM' >"$files/junk.bin"

# multipart OUT BOUNDARY EOL FILE...: a multipart/related body, each part
# "application/dicom", with a preamble line and the line ends given.
multipart() {
  local out=$1 boundary=$2 eol=$3 file; shift 3
  printf 'preamble%b' "$eol" >"$out"
  for file in "$@"; do
    printf -- '--%s%bContent-Type: application/dicom%b%b' "$boundary" "$eol" "$eol" "$eol" >>"$out"
    cat "$file" >>"$out"
    printf '%b' "$eol" >>"$out"
  done
  printf -- '--%s--%b' "$boundary" "$eol" >>"$out"
}
rows() { sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d '[:space:]'; }
tmp_empty() { [ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"; }
failed_reasons() { json '(j["00081198"] ? j["00081198"].Value : []).map(i => i["00081197"].Value[0]).join(",")'; }
stored_uids() { json '(j["00081199"] ? j["00081199"].Value : []).map(i => i["00081155"].Value[0]).sort().join(",")'; }

start_dicomweb_server

# ---- three instances, CRLF, quoted boundary, no Accept ----------------------
multipart "$QV_TEST_TMP/three" qvBoundary42 '\r\n' "$files/a1.dcm" "$files/a2.dcm" "$files/a3.dcm"
got=$(http 127.0.0.1 POST /studies -H 'Host: pacs.example:9090' \
  -H 'Content-Type: multipart/related; type="application/dicom"; boundary="qvBoundary42"' \
  --data-binary @"$QV_TEST_TMP/three")
expect "three instances" "$got" 200
expect "answer type" "$(header content-type)" "application/dicom+json"
expect "referenced" "$(stored_uids)" "$A.1.1,$A.1.2,$A.2.1"
expect "retrieve URL" "$(json 'j["00081199"].Value.find(i => i["00081155"].Value[0] === "'$A.2.1'")["00081190"].Value[0]')" \
  "http://pacs.example:9090/studies/$A/series/$A.2/instances/$A.2.1"
expect "no failures" "$(failed_reasons)" ""
expect "rows" "$(rows)" 3
expect "files" "$(find "$storage" -type f | wc -l)" 3
tmp_empty
# The archived file holds the data set as sent.
archived=$(grep -rl --binary-files=text "$A.2.1" "$storage" | head -n 1)
cmp <(dcmdump -q +L "$archived" | grep -v '(0002,') <(dcmdump -q +L "$files/a3.dcm" | grep -v '(0002,') >/dev/null \
  || fail "archived data set differs from the one sent"

# ---- into a study, LF only, bare boundary, XML answer -----------------------
multipart "$QV_TEST_TMP/lf" bare-b0undary '\n' "$files/b1.dcm"
got=$(http 127.0.0.1 POST "/studies/$B" -H 'Accept: application/dicom+xml' \
  -H 'Content-Type: multipart/related; type=application/dicom; boundary=bare-b0undary' \
  --data-binary @"$QV_TEST_TMP/lf")
expect "LF and bare boundary" "$got" 200
expect "XML answer type" "$(header content-type)" "application/dicom+xml"
grep -F "$B.1.1" "$QV_TEST_TMP/body" >/dev/null || fail "XML answer lacks the instance"
grep -F "<NativeDicomModel" "$QV_TEST_TMP/body" >/dev/null || fail "XML answer is not the native model"
expect "rows" "$(rows)" 4

# ---- a whole body that is one instance ---------------------------------------
got=$(http 127.0.0.1 POST /studies -H 'Accept: application/dicom+json' -H 'Content-Type: application/dicom' \
  --data-binary @"$files/b2.dcm")
expect "single instance body" "$got" 200
expect "single referenced" "$(stored_uids)" "$B.1.2"

# ---- a Base64 part -----------------------------------------------------------
{
  printf -- '--b64\r\nContent-Type: application/dicom\r\nContent-Transfer-Encoding: base64\r\nContent-Encoding: base64\r\n\r\n'
  base64 -w 76 "$files/b3.dcm" | sed 's/$/\r/'
  printf -- '--b64--\r\n'
} >"$QV_TEST_TMP/b64"
got=$(http 127.0.0.1 POST /studies -H 'Content-Type: multipart/related; type="application/dicom"; boundary=b64' \
  --data-binary @"$QV_TEST_TMP/b64")
expect "base64 part" "$got" 200
expect "base64 referenced" "$(stored_uids)" "$B.1.3"
expect "rows" "$(rows)" 6

# ---- partly refused: invalid DICOM beside a stored instance; an instance
# whose row the database refuses fails alone, and its new study and series
# rows and its file go with it, while the rows of the others stay ----------
make_dcm "$files/a4.dcm" $A $A.2 $A.2.2 'DOE^JOHN' PID1 MR
multipart "$QV_TEST_TMP/mixed" mixed '\r\n' "$files/junk.bin" "$files/a4.dcm"
got=$(http 127.0.0.1 POST /studies -H 'Content-Type: multipart/related; type="application/dicom"; boundary=mixed' \
  --data-binary @"$QV_TEST_TMP/mixed")
expect "invalid part beside a good one" "$got" 202
expect "invalid part reason" "$(failed_reasons)" 49152
expect "good part stored" "$(stored_uids)" "$A.2.2"
D=1.2.826.0.1.3680043.9.7002.4
make_dcm "$files/d1.dcm" $D $D.1 $D.1.1 'DOE^JANE' PID4
make_dcm "$files/a5.dcm" $A $A.3 $A.3.1
sql "ALTER TABLE DICOM_OBJECTS ADD CONSTRAINT REFUSE_D CHECK (SOP_INSTANCE_UID <> '$D.1.1')" >/dev/null
multipart "$QV_TEST_TMP/refused" refused '\r\n' "$files/a5.dcm" "$files/d1.dcm"
got=$(http 127.0.0.1 POST /studies -H 'Content-Type: multipart/related; type="application/dicom"; boundary=refused' \
  --data-binary @"$QV_TEST_TMP/refused")
sql "ALTER TABLE DICOM_OBJECTS DROP CONSTRAINT REFUSE_D" >/dev/null
expect "one instance refused by the database" "$got" 202
expect "refused reason" "$(failed_reasons)" 272
expect "the other stored" "$(stored_uids)" "$A.3.1"
expect "refused study gone" "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '$D'" | tr -d '[:space:]')" 0
expect "refused series gone" "$(sql "SELECT COUNT(*) FROM DICOM_SERIES WHERE SERIES_UID = '$D.1'" | tr -d '[:space:]')" 0
grep -rl --binary-files=text "$D.1.1" "$storage" >/dev/null && fail "file of the refused instance stayed"
expect "new series of the stored one" "$(sql "SELECT COUNT(*) FROM DICOM_SERIES WHERE SERIES_UID = '$A.3'" | tr -d '[:space:]')" 1
multipart "$QV_TEST_TMP/junk" junk '\r\n' "$files/junk.bin"
expect "only invalid DICOM" "$(http 127.0.0.1 POST /studies -H 'Content-Type: multipart/related; type="application/dicom"; boundary=junk' --data-binary @"$QV_TEST_TMP/junk")" 409
expect "rows" "$(rows)" 8
tmp_empty

# ---- each instance judged alone: a part without Study Instance UID, one
# whose UIDs are not UIDs, one of another study than the path names, one of
# a type that is not DICOM and one in a syntax the server does not know fail
# with their reasons, the valid one is stored -------------------------------
E=1.2.826.0.1.3680043.9.7002.5
make_dcm "$files/e1.dcm" $E $E.1 $E.1.1
make_dcm "$files/nostudy.dcm" $E $E.1 $E.1.2
grep -v '(0020,000d)' "$files/nostudy.dcm.dump" | dump2dcm -q +te /dev/stdin "$files/nostudy.dcm"
make_dcm "$files/baduid.dcm" 1.2/../../../x 1.2/../../../x.1 1.2/../../../x.1.1
make_dcm "$files/other.dcm" $B $B.1 $B.1.9 'ROE^RICHARD' PID2
make_dcm "$files/e2.dcm" $E $E.1 $E.1.3
make_dcm "$files/e3.dcm" $E $E.1 $E.1.4
{
  printf -- '--mixed\r\nContent-Type: application/dicom\r\n\r\n'; cat "$files/nostudy.dcm"
  printf -- '\r\n--mixed\r\nContent-Type: application/dicom\r\n\r\n'; cat "$files/e1.dcm"
  printf -- '\r\n--mixed\r\nContent-Type: application/dicom\r\n\r\n'; cat "$files/baduid.dcm"
  printf -- '\r\n--mixed\r\nContent-Type: application/dicom\r\n\r\n'; cat "$files/other.dcm"
  printf -- '\r\n--mixed\r\nContent-Type: image/jpeg\r\n\r\n'; cat "$files/e2.dcm"
  printf -- '\r\n--mixed\r\nContent-Type: application/dicom; transfer-syntax=1.2.3.4\r\n\r\n'; cat "$files/e3.dcm"
  printf -- '\r\n--mixed--\r\n'
} >"$QV_TEST_TMP/judged"
got=$(http 127.0.0.1 POST "/studies/$E" -H 'Content-Type: multipart/related; type="application/dicom"; boundary=mixed' \
  --data-binary @"$QV_TEST_TMP/judged")
expect "mixed parts" "$got" 202
expect "mixed answer type" "$(header content-type)" "application/dicom+json"
expect "the valid part stored" "$(stored_uids)" "$E.1.1"
# cannot understand (no study, bad UIDs, not DICOM), does not match the
# study, transfer syntax not supported
expect "mixed reasons" "$(failed_reasons)" "49152,49152,43264,49152,49442"
expect "the other study's instance named" "$(json 'j["00081198"].Value[2]["00081155"].Value[0]')" "$B.1.9"
# A failure names the SOP class and instance its part carries, whatever is
# wrong with them; a part that could not be read names none.
expect "failed items' instances" "$(json 'j["00081198"].Value.map(i => i["00081155"] ? i["00081155"].Value[0] : "-").join(" ")')" \
  "$E.1.2 1.2/../../../x.1.1 $B.1.9 - -"
expect "failed items' classes" "$(json 'j["00081198"].Value.slice(0, 3).map(i => i["00081150"].Value[0]).join(" ")')" \
  "1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7"
expect "no rows of failed parts" "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID IN ('$E.1.2', '$E.1.3', '$E.1.4', '$B.1.9') OR SOP_INSTANCE_UID LIKE '1.2/%'" | tr -d '[:space:]')" 0
multipart "$QV_TEST_TMP/allbad" allbad '\r\n' "$files/baduid.dcm" "$files/other.dcm"
expect "no valid part" "$(http 127.0.0.1 POST "/studies/$E" -H 'Content-Type: multipart/related; type="application/dicom"; boundary=allbad' --data-binary @"$QV_TEST_TMP/allbad")" 409
expect "no valid part reasons" "$(failed_reasons)" "49152,43264"
expect "rows" "$(rows)" 9
tmp_empty

# ---- metadata with bulk data: a form this server does not take, refused
# whole with the form it does take named ------------------------------------
printf -- '--meta\r\nContent-Type: application/dicom+json\r\n\r\n[{"00080018": {"vr": "UI", "Value": ["%s"]}, "7FE00010": {"vr": "OB", "BulkDataURI": "px"}}]\r\n--meta\r\nContent-Type: application/octet-stream\r\nContent-Location: px\r\n\r\n0123\r\n--meta--\r\n' "$E.1.8" >"$QV_TEST_TMP/meta"
sed 's#application/dicom+json#application/dicom+xml#' "$QV_TEST_TMP/meta" >"$QV_TEST_TMP/metaxml"
# Metadata alone, without bulk data parts: refused the same way, and the
# answer names what was sent.
printf -- '--meta\r\nContent-Type: application/dicom+json\r\n\r\n[{"00080018": {"vr": "UI", "Value": ["%s"]}}]\r\n--meta--\r\n' "$E.1.8" >"$QV_TEST_TMP/metaonly"
while IFS='|' read -r what ctype bodyfile named; do
  expect "$what" "$(http 127.0.0.1 POST /studies -H "Content-Type: $ctype" --data-binary @"$QV_TEST_TMP/$bodyfile")" 415
  grep -F 'multipart/related; type="application/dicom"' "$QV_TEST_TMP/body" >/dev/null || fail "$what: the supported form is not named: $(body)"
  grep -F "sent as $named metadata (with or without bulk data) are not supported" "$QV_TEST_TMP/body" >/dev/null \
    || fail "$what: the refused form is not named: $(body)"
done <<TABLE
JSON metadata|multipart/related; type="application/dicom+json"; boundary=meta|meta|application/dicom+json
XML metadata|multipart/related; type="application/dicom+xml"; boundary=meta|metaxml|application/dicom+xml
JSON metadata part in a DICOM body|multipart/related; type="application/dicom"; boundary=meta|meta|application/dicom+json
JSON metadata without bulk data|multipart/related; type="application/dicom+json"; boundary=meta|metaonly|application/dicom+json
TABLE
expect "rows after metadata forms" "$(rows)" 9
tmp_empty

# ---- refused whole: nothing stored -------------------------------------------
make_dcm "$files/c1.dcm" 1.2.826.0.1.3680043.9.7002.3 1.2.826.0.1.3680043.9.7002.3.1 1.2.826.0.1.3680043.9.7002.3.1.1
multipart "$QV_TEST_TMP/new" nb '\r\n' "$files/c1.dcm"
head -c -300 "$QV_TEST_TMP/new" >"$QV_TEST_TMP/truncated"
MP='multipart/related; type="application/dicom"'
while IFS='|' read -r what path ctype bodyfile want; do
  args=(--data-binary @"$QV_TEST_TMP/$bodyfile")
  args+=(-H "Content-Type: $ctype") # an empty value: curl sends none
  expect "$what" "$(http 127.0.0.1 POST "$path" "${args[@]}")" "$want"
done <<TABLE
no Content-Type|/studies||new|415
no boundary|/studies|$MP|new|400
wrong boundary|/studies|$MP; boundary=other|new|400
truncated part|/studies|$MP; boundary=nb|truncated|400
wildcard study|/studies/1.2.*|$MP; boundary=nb|new|404
dot segment study|/studies/..|$MP; boundary=nb|new|404
TABLE
expect "empty body" "$(http 127.0.0.1 POST /studies -H "Content-Type: $MP; boundary=nb" -H 'Content-Length: 0')" 400
# An answer the client cannot read is refused before the body is read, as
# every other resource refuses it; any JSON or XML it takes is answered.
for accept in 'image/png' 'application/dicom+json;q=0, image/png'; do
  expect "Accept: $accept" "$(http 127.0.0.1 POST /studies -H "Accept: $accept" -H "Content-Type: $MP; boundary=nb" --data-binary @"$QV_TEST_TMP/new")" 406
done
expect "store right needed" "$(http 127.0.0.2 POST /studies -H "Content-Type: $MP; boundary=nb" --data-binary @"$QV_TEST_TMP/new")" 403
expect "rows after refusals" "$(rows)" 9
tmp_empty

# A declared body over the limit is refused before it is read.
exec 3<>"/dev/tcp/127.0.0.1/$web"
printf 'POST /studies HTTP/1.1\r\nHost: x\r\nContent-Type: %s; boundary=nb\r\nContent-Length: 4294967296\r\n\r\n' "$MP" >&3
read -r -t 10 status_line <&3 || true
exec 3<&- 3>&-
[[ "$status_line" == "HTTP/1.1 413"* ]] || fail "oversized body: $status_line"

# A client that goes away in the middle of a body: the part it was sending
# was being written into the temporary folder as it arrived, and goes.
exec 3<>"/dev/tcp/127.0.0.1/$web"
{
  printf 'POST /studies HTTP/1.1\r\nHost: x\r\nContent-Type: %s; boundary=nb\r\nContent-Length: %s\r\n\r\n' \
    "$MP" "$(stat -c %s "$QV_TEST_TMP/new")"
  cat "$QV_TEST_TMP/truncated"
} >&3
for _ in $(seq 100); do [ -n "$(temp_entries "$tmp")" ] && break; sleep 0.1; done
[ -n "$(temp_entries "$tmp")" ] || fail "the part was not written while the body arrived"
exec 3<&- 3>&-
for _ in $(seq 100); do [ -z "$(temp_entries "$tmp")" ] && break; sleep 0.1; done
tmp_empty
expect "rows after a broken upload" "$(rows)" 9

# ---- the server goes on; the stored instances are searchable -----------------
expect "search after store" "$(http 127.0.0.1 GET "/studies/$A/instances" -H 'Accept: application/dicom+json')" 200
expect "instances of A" "$(json 'j.length')" 5
expect "store after refusals" "$(http 127.0.0.1 POST /studies -H "Content-Type: $MP; boundary=nb" --data-binary @"$QV_TEST_TMP/new")" 200

# ---- what STOW-RS stored, C-FIND on the store port sees as QIDO-RS does ------
# cfind LEVEL KEYS...: a findscu search at LEVEL that must succeed; the answers
# land in $QV_TEST_TMP/cfind.
cfind() {
  local level=$1 log; shift
  rm -rf "$QV_TEST_TMP/cfind"; mkdir -p "$QV_TEST_TMP/cfind"
  log=$(findscu -v -S -aet SYS_STORE -aec PACS_Quarvine -X -od "$QV_TEST_TMP/cfind" -k QueryRetrieveLevel="$level" "$@" \
    127.0.0.1 "$store" 2>&1) || fail "findscu: $log"
  grep "Received Final Find Response (Success)" >/dev/null <<<"$log" || fail "C-FIND at $level did not succeed: $log"
}
# cfind_values TAG...: per answer, the values of the TAGs joined by "|"; the
# answers sorted and joined by ",".
cfind_values() {
  local answer tag
  for answer in "$QV_TEST_TMP/cfind"/rsp*.dcm; do
    [ -e "$answer" ] || continue
    for tag in "$@"; do
      dcmdump -q +P "$tag" "$answer" | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p' | head -n 1
    done | paste -sd'|' -
  done | sort | paste -sd, -
}
expect "QIDO study" "$(http 127.0.0.1 GET "/studies?StudyInstanceUID=$A&includefield=00201208")" 200
qido_study="$(json 'j.map(s => [s["00100010"].Value[0].Alphabetic, s["00100020"].Value[0], s["00201208"].Value[0]].join("|")).join(",")')"
expect "study as QIDO-RS answers it" "$qido_study" "DOE^JOHN|PID1|5"
cfind STUDY -k StudyInstanceUID=$A -k PatientName -k PatientID -k NumberOfStudyRelatedInstances
expect "study as C-FIND answers it" "$(cfind_values PatientName PatientID NumberOfStudyRelatedInstances)" "$qido_study"
expect "QIDO series" "$(http 127.0.0.1 GET "/studies/$A/series")" 200
qido_series="$(json 'j.map(s => s["0020000E"].Value[0]).sort().join(",")')"
expect "series as QIDO-RS answers them" "$qido_series" "$A.1,$A.2,$A.3"
cfind SERIES -k StudyInstanceUID=$A -k SeriesInstanceUID
expect "series as C-FIND answers them" "$(cfind_values SeriesInstanceUID)" "$qido_series"
for series in ${qido_series//,/ }; do
  expect "QIDO instances of $series" "$(http 127.0.0.1 GET "/studies/$A/series/$series/instances")" 200
  cfind IMAGE -k StudyInstanceUID=$A -k SeriesInstanceUID=$series -k SOPInstanceUID
  expect "instances of $series as C-FIND answers them" "$(cfind_values SOPInstanceUID)" \
    "$(json 'j.map(s => s["00080018"].Value[0]).sort().join(",")')"
done

stop_server TERM
echo "PASS"
