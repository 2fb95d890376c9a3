#!/usr/bin/env bash
# C-MOVE and C-GET against the real server with DCMTK's tools as peers:
# every instance delivered with the right counts, a refusing destination
# counted as failed, the destination's preferred transfer syntax (JPEG 2000
# lossless through our codec, pixels unchanged on the way back), an unknown
# destination, C-GET over the requester's own association, C-CANCEL, and
# UID keys that carry wildcards or SQL selecting only exact matches.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

store=$(free_port 21601); used_ports+="$store "
dest=$(free_port 21611); used_ports+="$dest "
destj2k=$(free_port 21621); used_ports+="$destj2k "
destle=$(free_port 21631); used_ports+="$destle "
destbad=$(free_port 21641); used_ports+="$destbad "
destslow=$(free_port 21651); used_ports+="$destslow "
destext=$(free_port 21671); used_ports+="$destext "
destvideo=$(free_port 21681); used_ports+="$destvideo "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
out="$QV_TEST_TMP/out"
mkdir -p "$tmp" "$storage" "$files" "$out"

setting dicom/temporary_folder "$tmp"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
peer MOVER 104
peer DEST "$dest"
peer DESTJ2K "$destj2k" 1.2.840.10008.1.2.4.90
peer DESTLE "$destle" 1.2.840.10008.1.2.1
peer DESTBAD "$destbad"
peer DESTSLOW "$destslow"
peer DESTEXT "$destext" 1.2.840.10008.1.2.4.51
peer DESTVIDEO "$destvideo" 1.2.840.10008.1.2.4.100
peer DESTDOWN "$(free_port 21661)"
# Requesters whose rows ask for a lossy syntax.
peer WANTSJLS 104 1.2.840.10008.1.2.4.81
peer WANTSBASELINE 104 1.2.840.10008.1.2.4.50
peer WANTSEXT 104 1.2.840.10008.1.2.4.51
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('FINDONLY', 'no retrieve right', '127.0.0.1', 104, 0, 1, 1)" >/dev/null
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 0)" >/dev/null

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

pids=()
stop_peers() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap 'stop_peers; cleanup_server' EXIT
pids+=("$(start_storescp "$out/dest" "$dest" DEST -d)")
pids+=("$(start_storescp "$out/j2k" "$destj2k" DESTJ2K +xa)")
pids+=("$(start_storescp "$out/le" "$destle" DESTLE)")
pids+=("$(start_storescp "$out/bad" "$destbad" DESTBAD)")
pids+=("$(start_storescp "$out/slow" "$destslow" DESTSLOW --sleep-during 1)")
# Both accept every syntax: the one prefers JPEG Extended, the other a video
# syntax, which the server does not encode.
pids+=("$(start_storescp "$out/ext" "$destext" DESTEXT +xa)")
pids+=("$(start_storescp "$out/video" "$destvideo" DESTVIDEO +xa)")
# A destination whose output folder is gone answers every C-STORE with a
# refusal (out of resources).
rmdir "$out/bad"

study=1.2.826.0.1.3680043.9.7002.1
s1=$study.1
s2=$study.2
for i in 1 2 3; do make_ct "$files/a$i.dcm" "$study" "$s1" "$s1.$i" "$i"; done
for i in 1 2 3 4; do make_ct "$files/b$i.dcm" "$study" "$s2" "$s2.$i" "$i"; done
storescu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/a*.dcm "$files"/b*.dcm \
  || fail "storing the fixtures failed"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')" -eq 7 ] || fail "the fixtures were not all archived"


# pending_counts OUTPUT: "remaining completed failed" of each pending response, one a line.
pending_counts() {
  awk '/Remaining Suboperations/ { r = $NF } /Completed Suboperations/ { c = $NF } /Failed Suboperations/ { f = $NF }
       /DIMSE Status +: 0xff00/ { print r, c, f }' <<<"$1"
}
received() { find "$1" -type f -name 'CT.*' | wc -l; }

# --- a series to a registered destination: every instance, counted ---
res=$(move DEST QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0x0000 3 0 0
[ "$(pending_counts "$res" | tr '\n' ',')" = "2 1 0,1 2 0,0 3 0," ] || fail "pending counts: $(pending_counts "$res")"
[ "$(received "$out/dest")" -eq 3 ] || fail "DEST got $(received "$out/dest") files"
for i in 1 2 3; do
  f="$out/dest/CT.$s1.$i"
  [ "$(transfer_syntax_of "$f")" = 1.2.840.10008.1.2 ] || fail "sent in another syntax than stored"
  same_pixels "$files/a$i.dcm" "$f"
done
# Each sub-operation names the requester and its C-MOVE's Message ID.
[ "$(grep -cE "Move Originator AE Title +: MOVER" "$out/dest.log")" -eq 3 ] || fail "no move originator: $(cat "$out/dest.log")"
[ "$(grep -cE "Move Originator ID +: 1$" "$out/dest.log")" -eq 3 ] || fail "no move originator ID"

# --- the whole study, and an IMAGE-level list of two UIDs ---
rm -f "$out/dest"/CT.*
res=$(move DEST QueryRetrieveLevel=STUDY "StudyInstanceUID=$study")
expect_final "$res" 0x0000
[ "$(received "$out/dest")" -eq 7 ] || fail "the study move delivered $(received "$out/dest") files"
rm -f "$out/dest"/CT.*
res=$(move DEST QueryRetrieveLevel=IMAGE "StudyInstanceUID=$study" "SeriesInstanceUID=$s2" "SOPInstanceUID=$s2.1\\$s2.3")
expect_final "$res" 0x0000
[ "$(ls "$out/dest" | tr '\n' ' ')" = "CT.$s2.1 CT.$s2.3 " ] || fail "the UID list delivered: $(ls "$out/dest")"

# --- a destination that refuses every C-STORE: failed, not completed ---
res=$(move DESTBAD QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0xb000 0 3 0
grep -E "DIMSE Status +: 0xff00" <<<"$res" >/dev/null || fail "no pending response while refused: $res"

# --- preferred transfer syntax: JPEG 2000 lossless out, identical pixels back ---
res=$(move DESTJ2K QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0x0000
for i in 1 2 3; do
  f="$out/j2k/CT.$s1.$i"
  [ "$(transfer_syntax_of "$f")" = 1.2.840.10008.1.2.4.90 ] || fail "DESTJ2K got $(transfer_syntax_of "$f")"
  # The compressed copy comes back as a new instance; the server decodes it
  # for a destination that prefers explicit little endian.
  dcmodify -q -nb -m "(0008,0018)=$s1.$i.9" -m "(0020,000e)=$s1.9" "$f"
done
storescu -xv -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$out/j2k"/CT.* || fail "storing the JPEG 2000 copies failed"
res=$(move DESTLE QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1.9")
expect_final "$res" 0x0000
for i in 1 2 3; do
  f="$out/le/CT.$s1.$i.9"
  [ "$(transfer_syntax_of "$f")" = 1.2.840.10008.1.2.1 ] || fail "DESTLE got $(transfer_syntax_of "$f")"
  same_pixels "$files/a$i.dcm" "$f"
done

# JPEG Extended named by the destination's row: the 12-bit CT goes lossy
# with its 12 bits, marked lossy, under its own instance UID.
res=$(move DESTEXT QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0x0000 3 0 0
for i in 1 2 3; do
  f="$out/ext/CT.$s1.$i"
  [ "$(transfer_syntax_of "$f")" = 1.2.840.10008.1.2.4.51 ] || fail "DESTEXT got $(transfer_syntax_of "$f")"
  [ "$(dcmdump -q -s +P 0028,0101 "$f" | awk '{ print $3 }')" = 12 ] || fail "DESTEXT: $(dcmdump -q -s +P 0028,0101 "$f")"
  dcmdump -q -s +P 0028,2110 "$f" | grep -q '\[01\]' || fail "DESTEXT: not marked lossy"
  dcmdjpeg "$f" "$QV_TEST_TMP/ext.dcm" || fail "DESTEXT: dcmdjpeg cannot decode $f"
done
# A preferred syntax the server does not convert to: a warning, and the
# instance goes as stored.
res=$(move DESTVIDEO QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0x0000 3 0 0
[ "$(transfer_syntax_of "$out/video/CT.$s1.1")" = 1.2.840.10008.1.2 ] || fail "DESTVIDEO got $(transfer_syntax_of "$out/video/CT.$s1.1")"
wait_for_log "C-Move: cannot change representation to the preferred Transfer Syntax. Try store this in current Transfer Syntax" 3 10

# --- unknown destination, and a destination that does not answer ---
# 0xA801 on a live association: the requester releases it itself.
res=$(move NOBODY QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0xa801
grep -E "Releasing Association" <<<"$res" >/dev/null || fail "no release after 0xA801: $res"
grep -iE "abort" <<<"$res" >/dev/null && fail "the association was aborted: $res"
wait_for_log "C-Move: Called AE Title was not found. Cannot execute C-MOVE command" 1 10
# A known destination that takes no association: a failure that still
# counts the three instances it could not get.
res=$(move DESTDOWN QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s1")
expect_final "$res" 0xc000
grep -E "Failed Suboperations +: 3$" <<<"$(final_response "$res")" >/dev/null || fail "the instances are not counted: $res"
wait_for_log "C-Move: cannot build association" 1 10
echoscu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" || fail "the server stopped answering"

# --- C-GET: every instance on the requester's own association ---
mkdir -p "$out/get"
res=$(getscu -d -S -aet MOVER -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$s2" 2>&1 || true)
expect_final "$res" 0x0000 4 0 0
[ "$(pending_counts "$res" | tr '\n' ',')" = "3 1 0,2 2 0,1 3 0,0 4 0," ] || fail "C-GET pending counts: $(pending_counts "$res")"
for i in 1 2 3 4; do same_pixels "$files/b$i.dcm" "$out/get/CT.$s2.$i"; done
# A peer without the retrieve right gets nothing.
res=$(getscu -d -S -aet FINDONLY -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$s2" 2>&1 || true)
grep -E "DIMSE Status +: 0x0000" <<<"$res" >/dev/null && fail "a peer without the retrieve right was served: $res"

# --- C-GET never degrades pixels unless the requester's row asks for it ---
# Each case: requester, the one syntax it takes CT in, then the completed and
# failed counts and the syntax that arrives. Lossless 12-bit CT goes lossy
# only to a requester that prefers that syntax, and never into 8 bits.
while read -r title syntax completed failed arrived; do
  res=$("$QV_BUILD_DIR/tests/tools/qv-dimse-client" -aet "$title" 127.0.0.1 "$store" cget \
          -c 1.2.840.10008.5.1.4.1.2.2.3 --storage "1.2.840.10008.5.1.4.1.1.2=$syntax" \
          -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$s2" 2>&1) || fail "qv-dimse-client cget: $res"
  grep -qx "completed $completed" <<<"$res" && grep -qx "failed $failed" <<<"$res" \
    || fail "$title taking $syntax: $res"
  [ "$(grep -c "^received " <<<"$res")" -eq "$completed" ] || fail "$title taking $syntax received: $res"
  if [ "$completed" -gt 0 ]; then
    [ "$(grep "^received " <<<"$res" | awk '{ print $3, $4 }' | sort -u)" = "$arrived 12" ] \
      || fail "$title taking $syntax: not every instance in $arrived with 12 bits stored: $res"
  fi
done <<'CASES'
MOVER 1.2.840.10008.1.2.4.50 0 4 -
WANTSBASELINE 1.2.840.10008.1.2.4.50 0 4 -
MOVER 1.2.840.10008.1.2.4.51 0 4 -
WANTSEXT 1.2.840.10008.1.2.4.51 4 0 1.2.840.10008.1.2.4.51
WANTSJLS 1.2.840.10008.1.2.4.81 4 0 1.2.840.10008.1.2.4.81
MOVER 1.2.840.10008.1.2.4.81 0 4 -
MOVER 1.2.840.10008.1.2.4.80 4 0 1.2.840.10008.1.2.4.80
CASES

# --- a stored file gone missing: that sub-operation fails, the others go ---
missing=$(find "$storage" -type f -name "CT.$s2.2")
[ -n "$missing" ] || fail "no archived file of $s2.2"
mv "$missing" "$QV_TEST_TMP/kept.dcm"
rm -rf "$out/get" && mkdir -p "$out/get"
res=$(getscu -d -S -aet MOVER -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$s2" 2>&1 || true)
[ "$(pending_counts "$res" | tr '\n' ',')" = "3 1 0,1 2 1,0 3 1," ] || fail "C-GET with a missing file: $(pending_counts "$res")"
expect_final "$res" 0xb000 3 1 0
rm -f "$out/dest"/CT.*
res=$(move DEST QueryRetrieveLevel=SERIES "SeriesInstanceUID=$s2")
expect_final "$res" 0xb000 3 1 0
[ "$(received "$out/dest")" -eq 3 ] || fail "C-MOVE with a missing file delivered $(received "$out/dest")"
mv "$QV_TEST_TMP/kept.dcm" "$missing"

# --- C-CANCEL after the first response stops the move ---
# The C-STORE in flight when the cancel comes is answered before the cancel
# is: the destination holds (and has written) what the response counts.
res=$(movescu -d -S --cancel 1 -aet MOVER -aec PACS_Quarvine -aem DESTSLOW 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$s2" 2>&1 || true)
n=$(received "$out/slow")
expect_final "$res" 0xfe00 "$n" 0
[ "$n" -ge 1 ] && [ "$n" -lt 4 ] || fail "after the cancel DESTSLOW got $n of 4 instances: $res"
grep -E "Remaining Suboperations +: $((4 - n))$" <<<"$(final_response "$res")" >/dev/null \
  || fail "the cancel response does not leave the $((4 - n)) not sent remaining: $res"

# --- UID keys with wildcards, LIKE characters or SQL select only exact matches ---
# They match nothing: a retrieve with nothing to do succeeds with no
# sub-operations. A key without a value names nothing and is a failure.
rm -f "$out/dest"/CT.*
for key in "SeriesInstanceUID=*" "SeriesInstanceUID=1.2.826.0.1.3680043.9.7002.1.%" \
           "SeriesInstanceUID=1.2.826.0.1.3680043.9.7002.1._" "SeriesInstanceUID=$study.?" \
           "SeriesInstanceUID=' OR '1'='1" "SeriesInstanceUID=$s1' OR 1=1 --"; do
  res=$(move DEST QueryRetrieveLevel=SERIES "$key")
  expect_final "$res" 0x0000 0 0 0
done
res=$(move DEST QueryRetrieveLevel=IMAGE "SOPInstanceUID=$s1.*")
expect_final "$res" 0x0000 0 0 0
res=$(move DEST QueryRetrieveLevel=SERIES "SeriesInstanceUID=")
expect_final "$res" 0xc000
[ "$(received "$out/dest")" -eq 0 ] || fail "a wildcard selected: $(ls "$out/dest")"
res=$(getscu -d -S -aet MOVER -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$study.404" 2>&1 || true)
expect_final "$res" 0x0000 0 0 0

# --- PATIENT level: the Study Root model has none (as its C-FIND says), the
# Patient Root model selects by Patient ID ---
patient_instances=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')
while read -r tool root status count; do
  rm -rf "$out/dest"/CT.* "$out/get" && mkdir -p "$out/get"
  if [ "$tool" = movescu ]; then
    res=$(movescu -d "$root" -aet MOVER -aec PACS_Quarvine -aem DEST 127.0.0.1 "$store" \
            -k QueryRetrieveLevel=PATIENT -k PatientID=RPID1 2>&1 || true)
    got=$(received "$out/dest")
  else
    res=$(getscu -d "$root" -aet MOVER -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
            -k QueryRetrieveLevel=PATIENT -k PatientID=RPID1 2>&1 || true)
    got=$(received "$out/get")
  fi
  [ "$count" = all ] && count=$patient_instances
  expect_final "$res" "$status"
  [ "$got" -eq "$count" ] || fail "$tool $root at PATIENT level delivered $got, expected $count"
done <<CASES
movescu -S 0xa900 0
getscu -S 0xa900 0
movescu -P 0x0000 all
getscu -P 0x0000 all
CASES
wait_for_log "a Study Root retrieve at PATIENT level is refused" 2 10

# Nothing of the retrieves is left in the temporary folder.
[ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"
stop_server TERM
