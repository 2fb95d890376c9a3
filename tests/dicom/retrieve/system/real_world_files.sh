#!/usr/bin/env bash
# Files nobody on this project wrote, through every way back out: each
# readable file of pydicom's test and character-set folders (big and little
# endian, implicit VR, deflate, RLE, JPEG, JPEG-LS, JPEG 2000, multi-frame,
# RT, SR, waveform, many character sets), stored with fresh UIDs, comes back
# by C-GET, by C-MOVE to a destination that accepts explicit little endian
# only, and by WADO-RS with the default Accept, with the same attributes and
# the same decoded pixels. pydicom is the independent reader and decoder
# (gdcmconv where its handlers cannot decode).
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1
# pydicom comes with Debian's Python, not with whichever python3 is first on PATH.
py() { /usr/bin/python3 "$QV_SOURCE_DIR/tests/dicom/retrieve/system/real_world_files.py" "$@"; }

store=$(free_port 21681)
destle=$(free_port 21691)
web=$(free_port 21701)
archive_settings "$store"
setting storage/disk_free_space_check_frequency 3600
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
peer MOVER 104
peer GETTER 104
peer DESTLE "$destle"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('WEB_CLIENT', 'retrieve test', '127.0.0.1', 0, 0, 7, 2)" >/dev/null

mapfile -t sources < <(dpkg -L python3-pydicom | grep -E '/(test_files|charset_files)/' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ "${#sources[@]}" -gt 100 ] || fail "pydicom's test files are not installed (${#sources[@]} found)"
py prepare "$out/prepared" "${sources[@]}" || fail "preparing the files failed"
count=$(grep -c . "$out/prepared/studies")
studies=$(paste -sd '\\' "$out/prepared/studies")

start_server
wait_for_log "Successfully started service [0-9]*StoreService on port $store$" 1 60
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web" 1 60

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup_server' EXIT
py contexts "$out/prepared" "$out/little.cfg"
pids+=("$(start_storescp "$out/moved" "$destle" DESTLE -xf "$out/little.cfg" LittleOnly)")

dcmsend -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" +sd +r "$out/prepared/sent" >"$out/store.log" 2>&1 \
  || fail "storing the files failed: $(cat "$out/store.log")"
# DCMTK's senders convert big endian to the syntax the server prefers and, in
# doing so, swap 32-bit samples in OW as 16-bit words before the data leaves
# them. The big endian files go on contexts of their own syntax, so the
# archive holds them as they are and its own conversion is what comes back.
if [ -d "$out/prepared/sent-big" ]; then
  storescu -R -xb -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" +sd "$out/prepared/sent-big" >>"$out/store.log" 2>&1 \
    || fail "storing the big endian files failed: $(cat "$out/store.log")"
fi
stored=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')
[ "$stored" -eq "$count" ] || fail "$stored of $count files were archived: $(cat "$out/store.log")"

status=0

# C-GET: one association for every study.
mkdir -p "$out/got"
got=$(getscu -S -aet GETTER -aec PACS_Quarvine -od "$out/got" 127.0.0.1 "$store" \
  -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$studies" 2>&1 || true)
py compare "$out/prepared" C-GET "$out/got" || status=1

# C-MOVE to the explicit-little-endian-only destination.
moved=$(move DESTLE QueryRetrieveLevel=STUDY "StudyInstanceUID=$studies")
py compare "$out/prepared" C-MOVE "$out/moved" || status=1

# WADO-RS, study by study, with the default Accept of a DICOM client. The
# bodies are split afterwards, all by one python3: a python3 a study cost a
# quarter of a second of CPU each.
mkdir -p "$out/web" "$out/bodies"
: >"$out/bodies/list"
n=0
while read -r study; do
  n=$((n + 1))
  code=$(curl -s -o "$out/bodies/$n" -D "$out/web/headers" -w '%{http_code}' \
    -H 'Accept: multipart/related; type="application/dicom"' "http://127.0.0.1:$web/studies/$study")
  # A study that does not come back shows as missing in the comparison.
  [ "$code" = 200 ] || { echo "WADO-RS: study $study answered $code"; continue; }
  # The first Content-Type header's value, read by shell built-ins.
  type=""
  while IFS= read -r line || [ -n "$line" ]; do
    [[ ${line,,} == content-type:* ]] || continue
    type=${line#*:}
    type=${type#"${type%%[! ]*}"}
    type=${type//$'\r'/}
    break
  done <"$out/web/headers"
  printf '%s\t%s\t%s\t%s\n' "$study" "$out/bodies/$n" "$out/web/$n" "$type" >>"$out/bodies/list"
done <"$out/prepared/studies"
py split "$out/bodies/list" || status=1
rm -rf "$out/bodies" "$out/web/headers"
py compare "$out/prepared" WADO-RS "$out/web" || status=1

# Two files as their writers left them, each in a study of its own, sent in
# explicit VR little endian so that their coding travels:
# - every element but the SOP UIDs coded UN, as pydicom's rtdose_rle files
#   code theirs: read with the dictionary's VRs, and stored;
# - Pixel Data shorter than the image needs (MR_truncated): stored as
#   received, answered with the warning 0xB007 and logged.
testdir=$(dirname "$(dpkg -L python3-pydicom | grep '/test_files/rtdose.dcm$')")
unknown_study=1.2.826.0.1.3680043.9.7004.1
short_study=1.2.826.0.1.3680043.9.7004.2
py as-unknown "$testdir/rtdose.dcm" "$out/unknown.dcm" $unknown_study
py short-pixels "$testdir/MR_truncated.dcm" "$out/short.dcm" $short_study
while read -r file want study; do
  res=$(storescu -d -xe -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$out/$file" 2>&1 || true)
  grep -qE "DIMSE Status +: $want" <<<"$res" || fail "$file: not answered $want: $(grep -E 'DIMSE Status|Error Comment' <<<"$res")"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '$study'" | tr -d ' ')" = 1 ] || fail "$file was not stored"
done <<CASES
unknown.dcm 0x0000 $unknown_study
short.dcm 0xb007 $short_study
CASES
[ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '$unknown_study' AND PATIENT_NAME = 'Lastname^Firstname' AND STUDY_DATE = '20030805'" | tr -d ' ')" = 1 ] \
  || fail "the UN-coded values were not read as text: $(sql "SELECT PATIENT_NAME, STUDY_DATE FROM DICOM_STUDIES WHERE STUDY_UID = '$unknown_study'")"
grep -q "Pixel Data shorter than the image needs" <<<"$res" || fail "0xB007 without its reason: $res"
wait_for_log "WARN.*the Pixel Data of .* holds 8130 bytes, its image needs 8192: stored as received" 1 10
short_file=$(grep -rl --binary-files=text "$short_study" "$storage" | head -n 1)
[ "$(dcmdump -q +P 7fe0,0010 "$short_file" | sed -E 's/.*# *([0-9]+),.*/\1/')" = 8130 ] || fail "the short Pixel Data was not stored as received"

[ "$status" -eq 0 ] || fail "some files did not come back as they were sent (C-GET: $(final_response "$got" | grep -E 'Status|Suboperations' | tr -s ' ' | tr '\n' ' '))"
echo "all $count files came back as sent by C-GET, C-MOVE and WADO-RS, apart from the known gaps printed above"
