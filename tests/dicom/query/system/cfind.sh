#!/usr/bin/env bash
# The real server answering DCMTK's findscu at patient, study, series and
# image level: the answered attributes, wildcards, date ranges, UID lists,
# the refusal of a missing or unknown level, query values that must match
# literally, a database failure answered as a failure, C-CANCEL, and names
# in ISO_IR 100, ISO_IR 192, ISO 2022 IR 87, IR 13 and IR 149 that match
# and come back in the asked character set, and person names without a
# component.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/query/system/common.sh"
: "${DB_DRIVER_NAME:?}"

port=$(free_port 21610); used_ports+="$port "
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
out="$QV_TEST_TMP/out"
mkdir -p "$storage" "$files"

setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$port"
setting dicom/free_disk_space_limit 1
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_FIND', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 100000)" >/dev/null

root=1.2.826.0.1.3680043.9.7101
latin1_name=$(printf 'M\xdcLLER^J\xd6RG')
kanji() { printf '%s' "$1" | iconv -f UTF-8 -t ISO-2022-JP; }
japanese_name="Yamada^Tarou=$(kanji 山田)^$(kanji 太郎)"
make_dcm "$files/1a" "" "DOE^JOHN" PID1 $root.1 $root.1.1 $root.1.1.1 20240131 ACC1 CT 1
make_dcm "$files/1b" "" "DOE^JOHN" PID1 $root.1 $root.1.1 $root.1.1.2 20240131 ACC1 CT 1
make_dcm "$files/1c" "" "DOE^JOHN" PID1 $root.1 $root.1.2 $root.1.2.1 20240131 ACC1 MR 2
# A second SOP class in the study (multi-frame grayscale byte SC).
dcmodify -q -nb -m "(0008,0016)=1.2.840.10008.5.1.4.1.1.7.2" "$files/1c"
make_dcm "$files/2" "ISO_IR 100" "$latin1_name" PID2 $root.2 $root.2.1 $root.2.1.1 20230615 ACC2 CT
make_dcm "$files/3" "\\ISO 2022 IR 87" "$japanese_name" PID3 $root.3 $root.3.1 $root.3.1.1 20220101 ACC3 CT
make_dcm "$files/4" "" "PCT%^A_B" "x' OR '1'='1" $root.4 $root.4.1 $root.4.1.1 20210101 "A_C" OT
make_dcm "$files/5" "" "PCTX^AXB" "xx" $root.5 $root.5.1 $root.5.1.1 20210101 "AXC" OT

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $port$" 1 60
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
stored=$(storescu -v -aet SYS_FIND -aec PACS_Quarvine 127.0.0.1 "$port" "$files"/1a "$files"/1b "$files"/1c \
  "$files"/2 "$files"/3 "$files"/4 "$files"/5 2>&1) || fail "storescu: $stored"
[ "$(grep -c "Received Store Response (Success)" <<<"$stored")" -eq 7 ] || fail "not all stored: $stored"

# find_ok DIR ARGS...: a search that ends with Success.
find_ok() {
  local dir=$1 log; shift
  log=$(find_in "$dir" "$port" "$@")
  grep "Received Final Find Response (Success)" >/dev/null <<<"$log" || fail "no final Success for $*: $log"
}
# find_failed DIR ARGS...: a search answered with 0xC000 and no match.
find_failed() {
  local dir=$1 log; shift
  log=$(find_in "$dir" "$port" "$@")
  grep -iE "Received Final Find Response \(.*(UnableToProcess|Unable to process|0xc000)" >/dev/null <<<"$log" \
    || fail "no failure status for $*: $log"
  [ "$(answers_in "$dir")" -eq 0 ] || fail "a failed search answered matches for $*"
}
expect() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }

# --- study level: the answer's attributes ---
find_ok "$out" -k QueryRetrieveLevel=STUDY -k PatientName="DOE*" -k StudyInstanceUID= -k PatientID= \
  -k NumberOfStudyRelatedInstances= -k ModalitiesInStudy= -k StudyDate= -k AccessionNumber= -k PatientAge=030Y \
  -k StudyID= -k PatientBirthDate= -k StudyDescription=
expect "study answers" "$(answers_in "$out")" 1
a="$out/rsp0001.dcm"
expect "study UID" "$(value_of "$a" StudyInstanceUID)" $root.1
expect "patient" "$(value_of "$a" PatientName)" "DOE^JOHN"
expect "patient ID" "$(value_of "$a" PatientID)" PID1
expect "instances" "$(value_of "$a" NumberOfStudyRelatedInstances)" 3
expect "modalities" "$(value_of "$a" ModalitiesInStudy)" 'CT\MR'
expect "date" "$(value_of "$a" StudyDate)" 20240131
expect "accession" "$(value_of "$a" AccessionNumber)" ACC1
expect "birth date" "$(value_of "$a" PatientBirthDate)" 19700101
expect "description" "$(value_of "$a" StudyDescription)" "Study of PID1"
expect "key the archive does not supply" "$(value_of "$a" PatientAge)" 030Y
expect "study ID" "$(value_of "$a" StudyID)" ""
expect "level" "$(value_of "$a" QueryRetrieveLevel)" STUDY
expect "character set" "$(charset_of "$a")" "ISO_IR 192"
# SOP Classes in Study: the study's distinct classes.
find_ok "$out" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=$root.1 -k SOPClassesInStudy=
expect "SOP classes in study" "$(value_of "$out/rsp0001.dcm" SOPClassesInStudy)" \
  '1.2.840.10008.5.1.4.1.1.7\1.2.840.10008.5.1.4.1.1.7.2'

# The Study Root model has no PATIENT level: refused, nothing answered.
log=$(find_in "$out" "$port" -k QueryRetrieveLevel=PATIENT -k PatientID=PID1 -k PatientName=)
grep -iE "Received Final Find Response \(.*(0xa900|DataSetDoesNotMatchSOPClass)" >/dev/null <<<"$log" \
  || fail "a Study Root query at PATIENT level was not refused: $log"
[ "$(answers_in "$out")" -eq 0 ] || fail "a Study Root query at PATIENT level was answered"

# --- patient level (Patient Root): one answer per patient ---
# find_patients ARGS...: a PATIENT-level Patient Root search into $out.
find_patients() {
  local log
  rm -rf "$out"; mkdir -p "$out"
  log=$(findscu -v -P -aet SYS_FIND -aec PACS_Quarvine -X -od "$out" 127.0.0.1 "$port" -k QueryRetrieveLevel=PATIENT \
    -k PatientBirthDate= -k NumberOfPatientRelatedStudies= -k NumberOfPatientRelatedSeries= \
    -k NumberOfPatientRelatedInstances= "$@" 2>&1 || true)
  grep "Received Final Find Response (Success)" >/dev/null <<<"$log" || fail "patient level $*: $log"
}
find_patients -k PatientID=PID1 -k PatientName=
expect "patient-level answers" "$(answers_in "$out")" 1
a="$out/rsp0001.dcm"
expect "patient-level level" "$(value_of "$a" QueryRetrieveLevel)" PATIENT
expect "patient-level ID" "$(value_of "$a" PatientID)" PID1
expect "patient-level name" "$(value_of "$a" PatientName)" "DOE^JOHN"
expect "patient-level birth date" "$(value_of "$a" PatientBirthDate)" 19700101
expect "patient-level studies" "$(value_of "$a" NumberOfPatientRelatedStudies)" 1
expect "patient-level series" "$(value_of "$a" NumberOfPatientRelatedSeries)" 2
expect "patient-level instances" "$(value_of "$a" NumberOfPatientRelatedInstances)" 3
expect "patient-level character set" "$(charset_of "$a")" "ISO_IR 192"

# --- wildcards, date ranges, accession numbers, UID lists ---
study_uids() { find_ok "$out" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID= "$@"; values_of "$out" StudyInstanceUID; }
while IFS='|' read -r key expected; do
  # shellcheck disable=SC2086
  got=$(study_uids -k "$key")
  expect "study search $key" "$got" "$(for n in $expected; do echo $root.$n; done | sort | paste -sd ' ')"
done <<EOF2
PatientID=*|1 2 3 4 5
StudyDate=20230101-20231231|2
StudyDate=-20221231|3 4 5
StudyDate=20240101-|1
StudyDate=20240131|1
AccessionNumber=ACC3|3
PatientName=do*|1
StudyInstanceUID=$root.1\\$root.3|1 3
StudyInstanceUID=$root.4|4
PatientID=x' OR '1'='1|4
PatientID=x' OR '1'='1*|4
PatientID=%|
PatientID=_ID1|
PatientID=PID_|
PatientName=PCT%*|4
AccessionNumber=A_C|4
AccessionNumber=A%|
PatientID=a\\b|
StudyDescription=Study of x' OR*|4
PatientID='; DROP TABLE DICOM_STUDIES; --|
EOF2
[ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES" | tr -d ' ')" -eq 5 ] || fail "the studies changed"

# --- series level ---
find_ok "$out" -k QueryRetrieveLevel=SERIES -k StudyInstanceUID=$root.1 -k SeriesInstanceUID= -k Modality= \
  -k NumberOfSeriesRelatedInstances= -k SeriesNumber= -k PatientName=
expect "series" "$(values_of "$out" SeriesInstanceUID)" "$root.1.1 $root.1.2"
expect "series modalities" "$(values_of "$out" Modality)" "CT MR"
expect "series counts" "$(values_of "$out" NumberOfSeriesRelatedInstances)" "1 2"
expect "series numbers" "$(values_of "$out" SeriesNumber)" "1 2"
expect "series patient" "$(values_of "$out" PatientName)" "DOE^JOHN DOE^JOHN"
expect "series level" "$(values_of "$out" QueryRetrieveLevel)" "SERIES SERIES"
find_ok "$out" -k QueryRetrieveLevel=SERIES -k StudyInstanceUID= -k SeriesInstanceUID= -k Modality=MR
expect "series by modality" "$(values_of "$out" SeriesInstanceUID)" "$root.1.2"
expect "series study UID" "$(values_of "$out" StudyInstanceUID)" "$root.1"

# --- image level ---
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.1 -k SeriesInstanceUID=$root.1.1 \
  -k SOPInstanceUID= -k SOPClassUID= -k InstanceNumber=
expect "instances" "$(values_of "$out" SOPInstanceUID)" "$root.1.1.1 $root.1.1.2"
expect "instance classes" "$(values_of "$out" SOPClassUID)" "1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7"
expect "image level" "$(values_of "$out" QueryRetrieveLevel)" "IMAGE IMAGE"
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.1 -k SeriesInstanceUID= -k SOPInstanceUID=
expect "instances of a study" "$(values_of "$out" SOPInstanceUID)" "$root.1.1.1 $root.1.1.2 $root.1.2.1"
expect "their series" "$(values_of "$out" SeriesInstanceUID)" "$root.1.1 $root.1.1 $root.1.2"
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.1 -k "SOPInstanceUID=$root.1.1.2\\$root.1.2.1"
expect "instance UID list" "$(values_of "$out" SOPInstanceUID)" "$root.1.1.2 $root.1.2.1"
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID= -k SeriesInstanceUID=$root.1.2 -k SOPInstanceUID=
expect "instance by its series alone" "$(values_of "$out" SOPInstanceUID)" "$root.1.2.1"
expect "its study" "$(values_of "$out" StudyInstanceUID)" "$root.1"

# --- error answers ---
find_failed "$out" -k QueryRetrieveLevel=IMAGE -k SOPInstanceUID=
find_failed "$out" -k PatientName=DOE*
find_failed "$out" -k QueryRetrieveLevel=FOO -k PatientName=DOE*
find_failed "$out" -k QueryRetrieveLevel=study -k PatientName=DOE*
server_log | grep "HandlerCFind: Cannot define search level" >/dev/null || fail "no log line for the missing level"

# A query that cannot run is a failure, not an empty or shorter answer.
sql "ALTER TABLE DICOM_SERIES RENAME TO DICOM_SERIES_AWAY" >/dev/null
find_failed "$out" -k QueryRetrieveLevel=STUDY -k PatientID=* -k StudyInstanceUID=
find_failed "$out" -k QueryRetrieveLevel=SERIES -k StudyInstanceUID=$root.1 -k SeriesInstanceUID=
sql "ALTER TABLE DICOM_SERIES_AWAY RENAME TO DICOM_SERIES" >/dev/null
find_ok "$out" -k QueryRetrieveLevel=STUDY -k PatientID=* -k StudyInstanceUID=
expect "studies after the failure" "$(answers_in "$out")" 5

# --- character sets ---
# Latin-1 asked in ISO_IR 100 comes back in ISO_IR 100.
find_ok "$out" -k "SpecificCharacterSet=ISO_IR 100" -k QueryRetrieveLevel=STUDY -k "PatientName=$(printf 'M\xdcLLER*')" -k StudyInstanceUID=
expect "latin-1 match" "$(values_of "$out" StudyInstanceUID)" $root.2
expect "latin-1 set" "$(charset_of "$out/rsp0001.dcm")" "ISO_IR 100"
expect "latin-1 name" "$(value_of "$out/rsp0001.dcm" PatientName)" "MÜLLER^JÖRG"
dcmdump -q +P PatientName "$out/rsp0001.dcm" | grep -F "$latin1_name" >/dev/null || fail "the name is not in Latin-1 bytes"
# Asked in the ISO 2022 form of Latin-1 (alone, or after ASCII), the answer
# is in that set, its bytes Latin-1 as above.
for asked in 'ISO 2022 IR 100' 'ISO 2022 IR 6\ISO 2022 IR 100'; do
  find_ok "$out" -k "SpecificCharacterSet=$asked" -k QueryRetrieveLevel=STUDY -k "PatientName=$(printf 'M\xdcLLER*')" -k StudyInstanceUID=
  # dcmdump converts no single ISO 2022 value: the UID is read as it stands.
  expect "latin-1 answers in $asked" "$(answers_in "$out")" 1
  expect "latin-1 match in $asked" "$(raw_of "$out/rsp0001.dcm" StudyInstanceUID)" $root.2
  expect "latin-1 set in $asked" "$(charset_of "$out/rsp0001.dcm")" "$asked"
  dcmdump -q +P PatientName "$out/rsp0001.dcm" | grep -F "$latin1_name" >/dev/null || fail "the name is not in Latin-1 bytes ($asked)"
done
# The same name asked in UTF-8, and a name that ISO_IR 100 cannot hold.
find_ok "$out" -k "SpecificCharacterSet=ISO_IR 192" -k QueryRetrieveLevel=STUDY -k "PatientName=MÜLLER*" -k StudyInstanceUID=
expect "utf-8 match" "$(values_of "$out" StudyInstanceUID)" $root.2
expect "utf-8 set" "$(charset_of "$out/rsp0001.dcm")" "ISO_IR 192"
find_ok "$out" -k "SpecificCharacterSet=ISO_IR 100" -k QueryRetrieveLevel=STUDY -k "PatientName=Yamada*" -k StudyInstanceUID=
expect "kanji for a latin-1 peer" "$(value_of "$out/rsp0001.dcm" PatientName)" "Yamada^Tarou=山田^太郎"
expect "kanji stays utf-8" "$(charset_of "$out/rsp0001.dcm")" "ISO_IR 192"
# Japanese asked in ISO 2022 IR 87, by the ideographic part of the name,
# comes back in ISO 2022 IR 87 (DCMTK on Debian cannot decode that set, so
# the answer's bytes are compared).
find_ok "$out" -k "SpecificCharacterSet=\\ISO 2022 IR 87" -k QueryRetrieveLevel=STUDY \
  -k "PatientName=*=$(kanji 山田)*" -k StudyInstanceUID=
expect "kanji answers" "$(answers_in "$out")" 1
expect "kanji match" "$(raw_of "$out/rsp0001.dcm" StudyInstanceUID)" $root.3
expect "kanji set" "$(charset_of "$out/rsp0001.dcm")" '\ISO 2022 IR 87'
dcmdump -q +P PatientName "$out/rsp0001.dcm" | grep -F "[$japanese_name]" >/dev/null \
  || fail "the name is not in ISO 2022 IR 87: $(dcmdump -q +P PatientName "$out/rsp0001.dcm" | cat -v)"

# --- stored dates and times that are not valid, a second study of PID1, a
# Patient ID that differs from PID1 only in case, a multi-frame image ---
make_dcm "$files/6" "" "BAD^DATE" PID6 $root.6 $root.6.1 $root.6.1.1 20240231 ACC6 CT 1 "10:10:10"
make_dcm "$files/7" "" "BAD^YEAR" PID7 $root.7 $root.7.1 $root.7.1.1 2024 ACC7 CT 1 1015
make_dcm "$files/8" "" "DOE^JOHNX" pid1 $root.8 $root.8.1 $root.8.1.1 20240215 ACC8 CT 1 101500.5
make_dcm "$files/9a" "" "DOE^JOHN" PID1 $root.9 $root.9.1 $root.9.1.1 20240301 ACC9 MR 1 235959
make_dcm "$files/9b" "" "DOE^JOHN" PID1 $root.9 $root.9.1 $root.9.1.2 20240301 ACC9 MR 1 235959 3
stored=$(storescu -v -aet SYS_FIND -aec PACS_Quarvine 127.0.0.1 "$port" "$files"/6 "$files"/7 "$files"/8 \
  "$files"/9a "$files"/9b 2>&1) || fail "storescu: $stored"
[ "$(grep -c "Received Store Response (Success)" <<<"$stored")" -eq 5 ] || fail "not all stored: $stored"

# A stored value that is not a valid date or time matches no range and
# fails no search; a time is compared without its fraction.
while IFS='|' read -r key expected; do
  # shellcheck disable=SC2086
  got=$(study_uids -k "$key")
  expect "study search $key" "$got" "$(for n in $expected; do echo $root.$n; done | sort | paste -sd ' ')"
done <<EOF2
StudyDate=20240201-20240301|8 9
StudyDate=20240101-|1 8 9
StudyDate=-20231231|2 3 4 5
StudyDate=20240231|
StudyDate=20240101-20241231|1 8 9
StudyTime=1000-1100|1 2 3 4 5 7 8
StudyTime=-101500|1 2 3 4 5 7 8
StudyTime=2300-|9
PatientName=Doe^John?|8
PatientName=DOE^JOH?|1 9
PatientID=PID1|1 9
PatientID=pid1|8
PatientID=pid?|8
PatientID=PID?|1 2 3 6 7 9
EOF2

# Two studies of one patient make one patient-level answer.
find_patients -k PatientID=PID1 -k PatientName=
expect "patient with two studies" "$(answers_in "$out")" 1
a="$out/rsp0001.dcm"
expect "their studies" "$(value_of "$a" NumberOfPatientRelatedStudies)" 2
expect "their series" "$(value_of "$a" NumberOfPatientRelatedSeries)" 3
expect "their instances" "$(value_of "$a" NumberOfPatientRelatedInstances)" 5
find_patients -k PatientID=
expect "every patient once" "$(values_of "$out" PatientID)" "PID1 PID2 PID3 PID6 PID7 pid1 x' OR '1'='1 xx"
expect "patient levels" "$(values_of "$out" QueryRetrieveLevel | tr ' ' '\n' | sort -u)" PATIENT
find_patients -k "PatientName=DOE^JOHN*" -k PatientID=
expect "patients by name" "$(values_of "$out" PatientID)" "PID1 pid1"

# Number of Frames at image level: as filed, empty for an image without it.
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.9 -k SOPInstanceUID=$root.9.1.2 -k NumberOfFrames=
expect "frames" "$(value_of "$out/rsp0001.dcm" NumberOfFrames)" 3
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.9 -k SOPInstanceUID=$root.9.1.1 -k NumberOfFrames=
expect "answers for one frame" "$(answers_in "$out")" 1
expect "no frames filed" "$(value_of "$out/rsp0001.dcm" NumberOfFrames)" ""

# --- ISO 2022 sets with code extensions: python3-pydicom's character-set
# files, written by others, asked for in their own set, come back in it; a
# set that cannot hold the name gives UTF-8. pydicom reads the answers. ---
charset_dir=$(/usr/bin/python3 -c 'import os, pydicom.data; print(os.path.join(os.path.dirname(pydicom.data.__file__), "charset_files"))') \
  || fail "python3-pydicom is missing (scripts/install-deps.sh)"
stored=$(storescu -v -aet SYS_FIND -aec PACS_Quarvine 127.0.0.1 "$port" "$charset_dir"/chrH31.dcm "$charset_dir"/chrH32.dcm \
  "$charset_dir"/chrI2.dcm "$charset_dir"/chrKoreanMulti.dcm 2>&1) || fail "storescu: $stored"
[ "$(grep -c "Received Store Response (Success)" <<<"$stored")" -eq 4 ] || fail "not all stored: $stored"
# same_name ANSWER ORIGINAL SET: the answer names SET and its Patient Name,
# decoded by pydicom, is the original's.
same_name() {
  /usr/bin/python3 - "$@" <<'PY' || fail "answer $1 for $2: see above"
import sys, pydicom
answer, original = pydicom.dcmread(sys.argv[1], force=True), pydicom.dcmread(sys.argv[2])
named = answer.data_element("SpecificCharacterSet").value
named = "\\".join(named) if isinstance(named, pydicom.multival.MultiValue) else named
if named != sys.argv[3]:
    sys.exit("character set %r, expected %r" % (named, sys.argv[3]))
if str(answer.PatientName) != str(original.PatientName):
    sys.exit("name %r, expected %r" % (str(answer.PatientName), str(original.PatientName)))
PY
}
katakana='ISO 2022 IR 13\ISO 2022 IR 87'
korean='\ISO 2022 IR 149'
# file, its Patient ID, the asked set, the set of the answer
while IFS='|' read -r file pid asked answered; do
  find_ok "$out" -k "SpecificCharacterSet=$asked" -k QueryRetrieveLevel=STUDY -k PatientID="$pid" -k PatientName= \
    -k StudyInstanceUID=
  expect "answers for $file in $asked" "$(answers_in "$out")" 1
  same_name "$out/rsp0001.dcm" "$charset_dir/$file.dcm" "$answered"
done <<CASES
chrH32|H32EXAMPLE|$katakana|$katakana
chrH31|H31EXAMPLE|$katakana|$katakana
chrH31|H31EXAMPLE|\\ISO 2022 IR 87|\\ISO 2022 IR 87
chrI2|I2EXAMPLE|$korean|$korean
chrI2|I2EXAMPLE|ISO 2022 IR 6\\ISO 2022 IR 149|ISO 2022 IR 6\\ISO 2022 IR 149
chrKoreanMulti|2008-3|$korean|$korean
chrI2|I2EXAMPLE|$katakana|ISO_IR 192
chrH32|H32EXAMPLE|$korean|ISO_IR 192
chrH32|H32EXAMPLE|\\ISO 2022 IR 87|ISO_IR 192
CASES
# Their names found group by group, asked in UTF-8: a group left out
# matches any, a named group matches whole, wildcards stay in their group.
while IFS='|' read -r name want; do
  find_ok "$out" -k "SpecificCharacterSet=ISO_IR 192" -k QueryRetrieveLevel=STUDY -k "PatientName=$name" -k PatientID= \
    -k StudyInstanceUID=
  expect "PatientName=$name finds" "$(values_of "$out" PatientID)" "$want"
done <<CASES
Yamada^Tarou|H31EXAMPLE PID3
yamada*|H31EXAMPLE PID3
=山田^太郎|H31EXAMPLE H32EXAMPLE PID3
*=*=やまだ*|H31EXAMPLE H32EXAMPLE
Yamada^Tarou=山田^太郎=|H31EXAMPLE PID3
Yamada^Tarou=山田|
Hong^Gildong=洪^吉洞|I2EXAMPLE
*山田*|
CASES
# The answer's bytes are the ones the standard's examples give.
hex() { od -An -tx1 | tr -d ' \n'; }
# raw_name ANSWER: the bytes of its Patient Name in hexadecimal.
raw_name() {
  /usr/bin/python3 -c 'import sys, pydicom
sys.stdout.write(pydicom.dcmread(sys.argv[1], force=True)["PatientName"].value.original_string.hex())' "$1"
}
find_ok "$out" -k "SpecificCharacterSet=$katakana" -k QueryRetrieveLevel=STUDY -k PatientID=H32EXAMPLE -k PatientName=
expect "katakana bytes" "$(raw_name "$out/rsp0001.dcm")" \
  "$(printf '\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J' | hex)"
find_ok "$out" -k "SpecificCharacterSet=$korean" -k QueryRetrieveLevel=STUDY -k PatientID=I2EXAMPLE -k PatientName=
expect "korean bytes" "$(raw_name "$out/rsp0001.dcm")" \
  "$(printf 'Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf' | hex)"

# Person names come back in their trimmed form, as DICOM JSON gives them:
# one whose components are all empty is answered empty, empty trailing
# components are dropped.
make_dcm "$files/10" "" "^^^^" PID10 $root.10 $root.10.1 $root.10.1.1 20200101 ACC10 OT
make_dcm "$files/11" "" "^JOHN^^^" PID11 $root.11 $root.11.1 $root.11.1.1 20200101 ACC11 OT
stored=$(storescu -v -aet SYS_FIND -aec PACS_Quarvine 127.0.0.1 "$port" "$files"/10 "$files"/11 2>&1) || fail "storescu: $stored"
[ "$(grep -c "Received Store Response (Success)" <<<"$stored")" -eq 2 ] || fail "not all stored: $stored"
for level in STUDY IMAGE; do
  find_ok "$out" -k QueryRetrieveLevel=$level -k PatientID=PID10 -k PatientName= -k StudyInstanceUID=$root.10 -k SOPInstanceUID=
  expect "empty components at $level level" "$(raw_of "$out/rsp0001.dcm" PatientName)" ""
done
find_patients -k PatientID=PID10 -k PatientName=
expect "empty components at patient level" "$(raw_of "$out/rsp0001.dcm" PatientName)" ""
find_ok "$out" -k QueryRetrieveLevel=STUDY -k PatientID=PID11 -k PatientName= -k StudyInstanceUID=
expect "one component" "$(raw_of "$out/rsp0001.dcm" PatientName)" "^JOHN"

stop_server TERM

# A search that matches more than the maximum of answers ends there, and
# its final response says so: the C-FIND statuses have no "cut" warning, so
# it is the out-of-resources refusal (0xA700) after the answers, which
# findscu shows; the log says that the answers were cut. A search within the
# maximum ends with Success and logs nothing.
sql "UPDATE SETTINGS SET VALUE = '3' WHERE PARAM = 'dicom/find_max_results'" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $port$" 2 60
cut_line='HandlerCFind: the search matches more than the maximum of 3 answers \("dicom/find_max_results"\); the answers end there'
cut_final() { grep -E "Received Final Find Response \(.*(0xa700|OutOfResources)" >/dev/null <<<"$1" || fail "a cut search did not say so: $1"; }
cut_final "$(find_in "$out" "$port" -k QueryRetrieveLevel=STUDY -k PatientID=* -k StudyInstanceUID=)"
expect "studies at the maximum" "$(answers_in "$out")" 3
wait_for_log "$cut_line" 1 30
find_ok "$out" -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$root.1 -k SOPInstanceUID=
expect "images within the maximum" "$(answers_in "$out")" 3
rm -rf "$out"; mkdir -p "$out"
cut_final "$(findscu -v -P -aet SYS_FIND -aec PACS_Quarvine -X -od "$out" 127.0.0.1 "$port" -k QueryRetrieveLevel=PATIENT \
  -k PatientID= 2>&1 || true)"
expect "patients at the maximum" "$(answers_in "$out")" 3
wait_for_log "$cut_line" 2 30
[ "$(server_log | grep -cE "$cut_line")" -eq 2 ] || fail "a search within the maximum was logged as cut"
stop_server TERM
echo "PASS"
