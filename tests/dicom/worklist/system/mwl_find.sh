#!/usr/bin/env bash
# The answers of the modality worklist search as findscu -W gets them from
# the real server: in the asked character set (or ISO_IR 192 when that set
# cannot hold a value), with (0008,0005) always named; Pregnancy Status only
# as a defined value; a requested Referenced Study Sequence answered; and a
# failure, never an empty worklist, while the database is down.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/worklist/system/common.sh"

mwl=$(free_port 21730)
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port $mwl
ae_title MODALITY 104 15

procedure() { # PID NAME STUDY PREGNANCY
  sql "INSERT INTO DICOM_REQUESTED_PROC (PID, PATIENT_NAME, STUDY_UID, ACCESSION_NUMBER, PROC_DESCRIPTION,
       PREGNANCY_STATUS) VALUES ('$1', '$2', '$3', 'ACC-$1', 'worklist test', $4)" >/dev/null
  local id
  id=$(scalar "SELECT ID FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = '$3'")
  sql "INSERT INTO DICOM_SCHEDULED_PROC_STEP (REQUESTED_PROC_ID, MODALITY, STATION_AE_TITLE, START_DATE, START_TIME,
       STEP_DESCRIPTION, STEP_STATUS) VALUES ($id, 'CT', 'CT1', '20260301', '101500', 'Röntgen', 'SCHEDULED')" >/dev/null
}
procedure LATIN 'Müller^Hans' 1.2.826.0.1.3680043.10.11 0
procedure ASCII 'Doe^Jane' 1.2.826.0.1.3680043.10.12 3
procedure KANJI 'Yamada^Tarou=山田^太郎' 1.2.826.0.1.3680043.10.13 5

# The server reaches the database through a relay that the test can take
# away: a database that is down, seen from the server.
exec 7< <(python3 "$QV_SOURCE_DIR/tests/support/cutting_proxy.py" "$DB_PORT" "$QV_TEST_TMP/never-armed")
relay_pid=$!
trap 'kill "$relay_pid" 2>/dev/null || true; cleanup_server' EXIT
read -r -t 60 ready relay_port <&7 && [ "$ready" = ready ] || fail "the database relay did not start"
start_server DB_PORT="$relay_port"
wait_for_log "Main: Successfully started service 10MWLService on port $mwl$" 1 60

# find DIR KEYS...: findscu -W into DIR; prints findscu's log.
find_in() {
  local dir=$1; shift
  rm -rf "$dir"; mkdir -p "$dir"
  findscu -v -W -aet MODALITY -aec PACS_Quarvine -X -od "$dir" 127.0.0.1 $mwl -k PatientName -k PregnancyStatus \
    -k ReferencedStudySequence -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription" "$@" 2>&1 || true
}
raw_of() { dcmdump -q -Un +P "$2" "$1" 2>/dev/null | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p' | head -n 1; }
expect() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }
out="$QV_TEST_TMP/out"

# Character set: the asked set when it holds every value, else ISO_IR 192;
# named in every answer, plain ASCII ones included.
while IFS='|' read -r pid asked set name; do
  args=(-k "PatientID=$pid")
  [ -n "$asked" ] && args+=(-k "SpecificCharacterSet=$asked")
  log=$(find_in "$out" "${args[@]}")
  grep "Received Final Find Response (Success)" >/dev/null <<<"$log" || fail "$pid in '$asked': $log"
  [ "$(find "$out" -name 'rsp*.dcm' | wc -l)" -eq 1 ] || fail "$pid in '$asked': not one answer: $log"
  a="$out/rsp0001.dcm"
  expect "$pid in '$asked': character set" "$(raw_of "$a" SpecificCharacterSet)" "$set"
  expect "$pid in '$asked': name" "$(dcmdump -q -Un +U8 +P PatientName "$a" | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p')" "$name"
done <<EOF
LATIN|ISO_IR 100|ISO_IR 100|Müller^Hans
LATIN||ISO_IR 192|Müller^Hans
LATIN|ISO_IR 192|ISO_IR 192|Müller^Hans
ASCII|ISO_IR 100|ISO_IR 100|Doe^Jane
ASCII||ISO_IR 192|Doe^Jane
KANJI|ISO_IR 100|ISO_IR 192|Yamada^Tarou=山田^太郎
EOF
# The Latin-1 answer carries Latin-1 bytes, in the step's item as well.
find_in "$out" -k PatientID=LATIN -k "SpecificCharacterSet=ISO_IR 100" >/dev/null
dcmdump -q -Un +P PatientName "$out/rsp0001.dcm" | grep -F "[$(printf 'M\xfcller^Hans')]" >/dev/null \
  || fail "the name is not in Latin-1 bytes: $(dcmdump -q -Un +P PatientName "$out/rsp0001.dcm" | cat -v)"
dcmdump -q -Un +P ScheduledProcedureStepDescription "$out/rsp0001.dcm" | grep -F "[$(printf 'R\xf6ntgen')]" \
  >/dev/null || fail "the step description is not in Latin-1 bytes"

# Pregnancy Status: the defined values 1 to 4 as stored, anything else empty;
# Referenced Study Sequence answered (without items: the worklist keeps none).
while IFS='|' read -r pid pregnancy; do
  find_in "$out" -k "PatientID=$pid" >/dev/null
  a="$out/rsp0001.dcm"
  dump=$(dcmdump -q +P PregnancyStatus "$a")
  case "$pregnancy" in
  "") grep -F "(no value available)" >/dev/null <<<"$dump" || fail "$pid: pregnancy status should be empty: $dump" ;;
  *) grep -E "US $pregnancy( |$)" >/dev/null <<<"$dump" || fail "$pid: pregnancy status should be $pregnancy: $dump" ;;
  esac
  dcmdump -q "$a" | grep -F "(0008,1110) SQ" >/dev/null || fail "$pid: no Referenced Study Sequence: $(dcmdump -q "$a")"
done <<EOF
LATIN|
ASCII|3
KANJI|
EOF

# The database goes away: the modality gets a failure, not "nothing scheduled".
kill "$relay_pid"
while kill -0 "$relay_pid" 2>/dev/null; do sleep 0.1; done
exec 7<&-
log=$(find_in "$out" -k PatientID=ASCII)
grep -iE "Received Final Find Response \(.*(UnableToProcess|Unable to process|0xc000)" >/dev/null <<<"$log" \
  || fail "no failure status with the database down: $log"
[ "$(find "$out" -name 'rsp*.dcm' | wc -l)" -eq 0 ] || fail "matches answered with the database down"
server_log | grep "HandlerCFind: the search failed" >/dev/null || fail "no log line for the failed search"

stop_server TERM
echo "PASS"
