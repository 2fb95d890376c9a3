#!/usr/bin/env bash
# New orders as a RIS means them: one sent again (same or new MSH-10) is
# answered with the first order's ids and creates nothing; a placer number
# reused for another patient, or sent again with another accession number,
# start time or name, while its order is active is refused with AE naming
# the field and the worklist keeps its values, as it does for an order
# update (XO), which this archive does not take; after a cancel or completion the number starts a new
# order; an order numbered only in OBR-2 is still recognised when sent again.
# Every answer carries the processing id (MSH-11) of the message it answers.
# Orders go in through simple-hl7 and through a raw MLLP socket.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/hl7/service/system/status_links.sh"
: "${DB_DRIVER_NAME:?}" "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

first=22491; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=22496
orders=$(free_port "$first"); used_ports+="$orders "

expect() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }

order_link
start_server
for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# order CONTROL_ID PATIENT ORC2 OBR2 [PROCESSING_ID] [SENDER]
order() {
  echo "MSH|^~\\&|${6:-RIS}|HOSP|PACS|RAD|20260301080000||ORM^O01|$1|${5:-P}|2.5.1|||NE|AL
PID|1||$2^^^HOSP^MR||Roe^Richard||19700101|M
PV1|1|O
ORC|NW|$3|||||^^^20260301093000
OBR|1|$4||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-${4%%^*}||||||CT"
}
# simple NAME MESSAGE: sends through simple-hl7; the answer's text (segments
# one a line) goes to $QV_TEST_TMP/NAME.answer.
simple() {
  printf '%s\n\n' "$2" >"$QV_TEST_TMP/$1.hl7"
  local answers
  answers=$(node "$QV_HL7_PEER_DIR/peer.js" send "$orders" "$QV_TEST_TMP/$1.hl7") || fail "peer send $1: $answers"
  jq -r .text <<<"$answers" | tr '\r' '\n' >"$QV_TEST_TMP/$1.answer"
}
# raw NAME MESSAGE: the same through a plain MLLP socket.
raw() {
  python3 - "$orders" "$2" >"$QV_TEST_TMP/$1.answer" <<'PY' || fail "raw send $1"
import os, sys
sys.path.insert(0, os.path.join(os.environ['QV_SOURCE_DIR'], 'tests/hl7/service/system'))
from mllp import exchange
print('\n'.join(exchange(int(sys.argv[1]), sys.argv[2].replace('\n', '\r'))))
PY
}
field() { # NAME SEGMENT N: field N of the answer's first such segment
  awk -F'|' -v s="$2" -v n="$3" '$1 == s { print (s == "MSH" ? $(n) : $(n + 1)); exit }' "$QV_TEST_TMP/$1.answer"
}
# The order id an acceptance names (ORC-3).
answered_order() { field "$1" ORC 3 | cut -d'^' -f1; }
entries() { scalar "SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE PID IN ('PAT-A', 'PAT-B', 'PAT-C')"; }
placer_orders() { scalar "SELECT COUNT(*) FROM HL7_ORDER WHERE PLACER_ORDER = '$1'"; }

# Each case: name|how sent|message|MSA-1 expected|what the order id must be
# (first: the first order's; new: another one; none: no order id)|worklist
# entries after it.
first_id=""
check() { # NAME EXPECT_CODE ORDER_RULE ENTRIES [REFERENCE_ID]
  local code
  code=$(field "$1" MSA 1)
  expect "$1: MSA-1" "$code" "$2"
  case $3 in
  first) expect "$1: order id" "$(answered_order "$1")" "$5" ;;
  new) [ -n "$(answered_order "$1")" ] && [ "$(answered_order "$1")" != "$5" ] || fail "$1: order id $(answered_order "$1"), first $5" ;;
  none) [ -z "$(field "$1" ORC 3)" ] || fail "$1: an order id in a refusal" ;;
  esac
  expect "$1: worklist entries" "$(entries)" "$4"
}

# 1. The first order, then the same message again and with a new MSH-10.
simple first "$(order A-1 PAT-A ORD-1^RIS ORD-1^RIS)"
check first AA new 1 ""
first_id=$(answered_order first)
simple resend "$(order A-1 PAT-A ORD-1^RIS ORD-1^RIS)"
check resend AA first 1 "$first_id"
raw resend-new-id "$(order A-2 PAT-A ORD-1^RIS ORD-1^RIS)"
check resend-new-id AA first 1 "$first_id"

# 1b. The same number while the order is active, with changed values or as an
# update: AE naming what changed, and the worklist entry as it was.
entry_values() {
  scalar "SELECT R.ACCESSION_NUMBER || '/' || S.START_TIME || '/' || R.PATIENT_NAME FROM DICOM_REQUESTED_PROC R
          JOIN DICOM_SCHEDULED_PROC_STEP S ON S.REQUESTED_PROC_ID = R.ID JOIN HL7_ORDER O ON O.ID_MWL = R.ID
          WHERE O.ID = $first_id"
}
[ "$DB_DRIVER_NAME" = QMYSQL ] && entry_values() {
  scalar "SELECT CONCAT(R.ACCESSION_NUMBER, '/', S.START_TIME, '/', R.PATIENT_NAME) FROM DICOM_REQUESTED_PROC R
          JOIN DICOM_SCHEDULED_PROC_STEP S ON S.REQUESTED_PROC_ID = R.ID JOIN HL7_ORDER O ON O.ID_MWL = R.ID
          WHERE O.ID = $first_id"
}
kept=$(entry_values)
while IFS=';' read -r name change named; do
  raw "$name" "$(order A-9 PAT-A ORD-1^RIS ORD-1^RIS | sed "$change")"
  check "$name" AE none 1
  grep -E '^ERR\|' "$QV_TEST_TMP/$name.answer" | grep -F "$named" >/dev/null \
    || fail "$name: the refusal does not name $named: $(cat "$QV_TEST_TMP/$name.answer")"
  expect "$name: MSA-2" "$(field "$name" MSA 2)" A-9
  expect "$name: the worklist entry" "$(entry_values)" "$kept"
done <<'CASES'
changed-accession;s/ACC-ORD-1/ACC-ORD-1B/;accession number
changed-start;s/20260301093000/20260301111500/;scheduled start time
changed-name;s/Roe^Richard/Roe^Robert/;patient name (PID-5)
update;s/^ORC|NW|/ORC|XO|/;ORC
CASES

# 2. The number reused for another patient while the order is active.
simple reuse-other-patient "$(order A-3 PAT-B ORD-1^RIS ORD-1^RIS T)"
check reuse-other-patient AE none 1
grep -E '^ERR\|' "$QV_TEST_TMP/reuse-other-patient.answer" | grep -F 'ORC-2' >/dev/null \
  || fail "the refusal names no field: $(cat "$QV_TEST_TMP/reuse-other-patient.answer")"
wait_for_log "\[WARN\].*HL7 order ORD-1\^RIS from RIS refused: its placer order number belongs to active order $first_id" 1 10
expect "MSH-11 of the AE" "$(field reuse-other-patient MSH 11)" T
expect "MSH-11 of the first AA" "$(field first MSH 11)" P

# 3. After a cancel the number starts a new order, for another patient.
sps=$(scalar "SELECT S.ID FROM DICOM_SCHEDULED_PROC_STEP S JOIN HL7_ORDER O ON O.ID_MWL = S.REQUESTED_PROC_ID WHERE O.ID = $first_id")
rp=$(scalar "SELECT ID_MWL FROM HL7_ORDER WHERE ID = $first_id")
simple cancel "MSH|^~\\&|RIS|HOSP|PACS|RAD|20260301080000||ORM^O01|CA-1|D|2.5.1|||NE|AL
PID|1||PAT-A^^^HOSP^MR||Roe^Richard
ORC|CA|ORD-1^RIS|$first_id
OBR|1|ORD-1^RIS|$rp|CT-CHEST^CT Chest^LOCAL||||||||||||||||$sps"
expect "cancel" "$(field cancel MSA 1)" AA
expect "MSH-11 of the cancel's AA" "$(field cancel MSH 11)" D
simple reuse-after-cancel "$(order A-4 PAT-B ORD-1^RIS ORD-1^RIS)"
check reuse-after-cancel AA new 2 "$first_id"
expect "orders under ORD-1" "$(placer_orders ORD-1^RIS)" 2

# 4. After completion the number starts a new order, even for the same exam.
simple second "$(order B-1 PAT-C ORD-2^RIS ORD-2^RIS)"
check second AA new 3 ""
second_id=$(answered_order second)
sql "UPDATE HL7_ORDER SET STATUS = 4 WHERE ID = $second_id" >/dev/null
raw reuse-after-completion "$(order B-2 PAT-C ORD-2^RIS ORD-2^RIS)"
check reuse-after-completion AA new 4 "$second_id"

# 5. ORC-2 empty, the number in OBR-2 only: sent twice, one entry.
raw obr-only "$(order C-1 PAT-C '' ORD-3^RIS)"
check obr-only AA new 5 ""
obr_id=$(answered_order obr-only)
raw obr-only-again "$(order C-2 PAT-C '' ORD-3^RIS)"
check obr-only-again AA first 5 "$obr_id"

# 6. An unlisted sender gets AR, in the processing id it used.
raw unlisted "$(order X-1 PAT-X ORD-9^X ORD-9^X T INTRUDER)"
expect "unlisted: MSA-1" "$(field unlisted MSA 1)" AR
expect "MSH-11 of the AR" "$(field unlisted MSH 11)" T

stop_server TERM
echo PASS
