#!/usr/bin/env bash
# What the store port does with instances that must not overwrite, replace or
# hide one another, against the real server with DCMTK's tools as peers:
# values that cleaning makes alike (a "." in the modality, ":" "-" "/" ".."
# in UIDs, very long values) each keep their own file, and a C-GET of each
# UID returns its own object; an instance or series archived under another
# study is refused with nothing left behind, and storage commitment reports
# it failed; a data set that differs from its command gets 0xA900; one the
# archive cannot file gets 0xC000 with an Error Comment.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/store/system/common.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

CLIENT="$QV_BUILD_DIR/tests/tools/qv-dimse-client"
store=$(free_port 21521); used_ports+="$store "
listen=$(free_port 21531); used_ports+="$listen "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
got="$QV_TEST_TMP/got"
mkdir -p "$tmp" "$storage" "$files" "$got"

setting dicom/temporary_folder "$tmp"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port $store
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
for title in SAFE OTHER; do
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('$title', 'store safety test', '127.0.0.1', $listen, 0, 7, 1)" >/dev/null
done
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 0)" >/dev/null

sc=1.2.840.10008.5.1.4.1.1.7
ct=1.2.840.10008.5.1.4.1.1.2
root=1.2.826.0.1.3680043.9.7011
study=$root.1

# mk FILE STUDY SERIES SOP MODALITY: an image of the store port's own
# SOP class; the UIDs alone tell its data set from every other one.
mk() { make_dcm "$1" "$2" "$3" "$4" PID1 "$sc" 64 "$5"; }

store_files() { storescu -v -aet SAFE -aec PACS_Quarvine 127.0.0.1 "$store" "$@" 2>&1; }
store_ok() {
  local out
  out=$(store_files "$@") || fail "storescu failed for $*: $out"
  ! grep -qi "Store Response (.*\(Refused\|Error\|Failed\)" <<<"$out" || fail "a failure for $*: $out"
}
# dimse_store EXPECTED_STATUS ARGS...: a C-STORE by our own peer, whose
# command says what -c and -i say; prints its output.
dimse_store() {
  local expected=$1 out
  shift
  out=$("$CLIENT" -aet SAFE 127.0.0.1 "$store" store "$@" 2>&1) || fail "qv-dimse-client store: $out"
  grep -qx "status $expected" <<<"$out" || fail "expected status $expected for $*: $out"
  echo "$out"
}
# get_one SERIES SOP: C-GET of one instance; prints the file received.
get_one() {
  rm -rf "$got" && mkdir -p "$got"
  local out
  out=$(cd "$got" && getscu -v -S -aet SAFE -aec PACS_Quarvine -od "$got" 127.0.0.1 "$store" \
          -k QueryRetrieveLevel=IMAGE -k "StudyInstanceUID=$study" -k "SeriesInstanceUID=$1" \
          -k "SOPInstanceUID=$2" 2>&1 || true)
  local received
  received=$(find "$got" -type f)
  [ "$(wc -l <<<"$received")" -eq 1 ] && [ -n "$received" ] || fail "C-GET of $2 brought: '$received': $out"
  echo "$received"
}
# get_is SERIES SOP FILE: a C-GET of the instance returns the data set of FILE.
get_is() {
  local received
  received=$(get_one "$1" "$2")
  cmp -s <(elements_of "$3") <(elements_of "$received") \
    || fail "the C-GET of $2 returned another object: $(dcmdump -q +P PatientName +P SOPInstanceUID "$received")"
}

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

# --- values that cleaning makes alike: each instance keeps its own file ---
# One series per row (the modality belongs to the series), all in one study.
long_modality="M.$(printf 'X%.0s' {1..58})"
long_uid="$root.4.$(printf '7%.0s' {1..34})"
cases=(
  "CT|$root.1"
  "CT.1|${root#1.}.1"
  "CT|$root.6.1:1"
  "CT|$root.6.1-1"
  "CT|$root.7/1"
  "CT|$root.7_1"
  "CT|.."
  "CT.|."
  "CT|$root.8..1"
  "CT|$root.9?"
  "CT|$root.9[qs]"
  "ABCDEFGHIJKLMNOP|$long_uid"
  "$long_modality|${long_uid%??}:1"
  "$long_modality|${long_uid%??}-1"
)
n=0
for c in "${cases[@]}"; do
  n=$((n + 1))
  mk "$files/n$n.dcm" "$study" "$root.100.$n" "${c#*|}" "${c%%|*}"
done
# Each on an association of its own, in order: a later one must not
# overwrite an earlier one's file.
for i in $(seq 1 $n); do store_ok "$files/n$i.dcm"; done
rows_are 1 $n $n $n
[ "$(stored_files "$storage")" -eq $n ] || fail "expected $n files, found: $(find "$storage" -type f)"
temp_is_empty
# Clean values keep their paths.
folder="$storage/2024/01/31/P/PID1/$study"
[ -f "$folder/CT.$root.1" ] || fail "a clean instance is not at its usual path: $(ls "$folder")"
[ -f "$folder/CT.$root.6.1-1" ] || fail "a clean instance is not at its usual path: $(ls "$folder")"
[ -f "$folder/ABCDEFGHIJKLMNOP.$long_uid" ] || fail "a long clean instance is not at its usual path: $(ls "$folder")"
# Every file holds the data set of its own instance, byte for byte, and a
# C-GET of each UID returns that object.
# digests FILE...: what dataset_of | md5sum prints for each file, sorted;
# one python3 for all files instead of four processes a file.
digests() {
  /usr/bin/python3 -c '
import hashlib, sys
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    group_length = int.from_bytes(data[140:144], "little")
    print(hashlib.md5(data[144 + group_length:]).hexdigest() + "  -")
' "$@" | sort
}
sent=()
for i in $(seq 1 $n); do sent+=("$files/n$i.dcm"); done
[ "$(digests "${sent[@]}")" = "$(digests "$folder"/*)" ] || fail "the stored files do not hold the data sets sent, one each"
# get_is for every case: the C-GETs first, each into a folder of its own,
# then one dcmdump reads every file sent and received (each DCMTK tool loads
# the whole data dictionary first), its +F lines telling the files apart.
received=()
for i in $(seq 1 $n); do
  c=${cases[$((i - 1))]}
  received+=("$(got="$QV_TEST_TMP/got.$i"; get_one "$root.100.$i" "${c#*|}")")
done
declare -A elements=()
dumped=""
while IFS= read -r line; do
  if [[ $line == "# dcmdump ("*"): "* ]]; then
    dumped=${line#*): }
    elements[$dumped]=""
  elif [ -n "$dumped" ] && ! [[ $line == "#"* || $line == "(0002,"* || -z $line ]]; then
    elements[$dumped]+=$line$'\n'
  fi
done < <(dcmdump -q +L +F "${sent[@]}" "${received[@]}")
for i in $(seq 1 $n); do
  c=${cases[$((i - 1))]}
  [ "${elements[${sent[$((i - 1))]}]:-}" = "${elements[${received[$((i - 1))]}]:-}" ] \
    || fail "the C-GET of ${c#*|} returned another object: $(dcmdump -q +P PatientName +P SOPInstanceUID "${received[$((i - 1))]}")"
done

# --- the same SOP Instance UID under another study ---
other=$root.2
mk "$files/elsewhere.dcm" "$other" "$other.1" "$root.1" CT
out=$(store_files "$files/elsewhere.dcm" || true)
grep -qiE "Store Response \(Error: Cannot ?understand" <<<"$out" || fail "not refused as not understood: $out"
wait_for_log "LoadIncomingDicomObjectCommand: the SOP Instance UID $root.1 is archived under study $study \(series $root.100.1\); the data set names study $other \(series $other.1\)"
out=$(dimse_store 0xc000 -c $sc -i "$root.1" -f "$files/elsewhere.dcm")
grep -qx "comment SOP Instance UID archived under another study" <<<"$out" || fail "no error comment: $out"
rows_are 1 $n $n $n
[ "$(count "DICOM_STUDIES WHERE STUDY_UID = '$other'")" -eq 0 ] || fail "an empty study row stayed"
[ "$(stored_files "$storage")" -eq $n ] || fail "the refused instance left a file: $(find "$storage" -type f)"
temp_is_empty
get_is "$root.100.1" "$root.1" "$files/n1.dcm"
# A series archived under another study: its new instance is refused too.
mk "$files/series-elsewhere.dcm" "$other" "$root.100.1" "$root.100.1.2" CT
out=$(dimse_store 0xc000 -c $sc -i "$root.100.1.2" -f "$files/series-elsewhere.dcm")
grep -qx "comment Series Instance UID archived under another study" <<<"$out" || fail "no error comment: $out"
rows_are 1 $n $n $n

# Storage commitment: the peer that was refused gets it failed, another
# peer (whose copy is the archived one) gets it committed; after the peer
# sends the archived instance itself, it is committed for it too.
commit() { "$CLIENT" -aet "$1" 127.0.0.1 $store commit --listen $listen -r "$root.1=$sc"; }
out=$(commit SAFE)
grep -qx "failed $root.1 $sc 0x0112" <<<"$out" || fail "commitment confirmed an instance that was refused: $out"
grep -qx "event-type 2" <<<"$out" || fail "commitment: $out"
out=$(commit OTHER)
grep -qx "committed $root.1 $sc" <<<"$out" || fail "commitment for another peer: $out"
store_ok "$files/n1.dcm"
out=$(commit SAFE)
grep -qx "committed $root.1 $sc" <<<"$out" || fail "commitment after the archived instance was sent again: $out"

# The next instance of a series the association has just filed (PostgreSQL
# files it without the look-up) is refused all the same.
mk "$files/k1.dcm" "$other" "$other.1" "$other.1.1" CT
mk "$files/k2.dcm" "$other" "$other.1" "$other.1.2" CT
mk "$files/k3.dcm" "$other" "$other.1" "$root.6.1:1" CT
out=$(store_files "$files/k1.dcm" "$files/k2.dcm" "$files/k3.dcm" || true)
[ "$(grep -c "Received Store Response (Success)" <<<"$out")" -eq 2 ] || fail "the first two of the series: $out"
grep -qiE "Store Response \(Error: Cannot ?understand" <<<"$out" || fail "the third was not refused: $out"
rows_are 2 $((n + 1)) $((n + 1)) $((n + 2))
[ "$(stored_files "$storage")" -eq $((n + 2)) ] || fail "the refused instance left a file"
temp_is_empty
get_is "$root.100.3" "$root.6.1:1" "$files/n3.dcm"

# --- the command and the data set disagree: 0xA900, nothing stored ---
mk "$files/m.dcm" "$root.3" "$root.3.1" "$root.3.1.1" CT
out=$(dimse_store 0xa900 -c $ct -i "$root.3.1.1" -f "$files/m.dcm")
grep -qx "comment The data set does not match its C-STORE command" <<<"$out" || fail "no error comment: $out"
wait_for_log "the data set does not match its command: the command's Affected SOP Class UID $ct and the presentation context's SOP class $ct differ from the data set's SOP Class UID $sc"
dimse_store 0xa900 -c $sc -i "$root.3.1.2" -f "$files/m.dcm" >/dev/null
wait_for_log "the data set does not match its command: the command's Affected SOP Instance UID $root.3.1.2 differs from the data set's $root.3.1.1"
dimse_store 0xa900 -c $sc --context $ct -i "$root.3.1.1" -f "$files/m.dcm" >/dev/null
wait_for_log "the data set does not match its command: the presentation context's SOP class $ct differ"
rows_are 2 $((n + 1)) $((n + 1)) $((n + 2))
[ "$(stored_files "$storage")" -eq $((n + 2)) ] || fail "a mismatched data set left a file"
temp_is_empty
dimse_store 0x0000 -c $sc -i "$root.3.1.1" -f "$files/m.dcm" >/dev/null
rows_are 3 $((n + 2)) $((n + 2)) $((n + 3))

# --- a data set the archive cannot file: 0xC000 with an Error Comment ---
mk "$files/nostudy.dcm" "" "$root.5.1" "$root.5.1.1" CT
out=$(dimse_store 0xc000 -c $sc -i "$root.5.1.1" -f "$files/nostudy.dcm")
grep -qx "comment No Study Instance UID" <<<"$out" || fail "no error comment: $out"
mk "$files/longuid.dcm" "$root.5" "$root.5.$(printf '1%.0s' {1..40})" "$root.5.1.2" CT
out=$(dimse_store 0xc000 -c $sc -i "$root.5.1.2" -f "$files/longuid.dcm")
grep -qx "comment Invalid Series Instance UID" <<<"$out" || fail "no error comment: $out"
rows_are 3 $((n + 2)) $((n + 2)) $((n + 3))
temp_is_empty

stop_server TERM
echo PASS
