#!/usr/bin/env bash
# The HL7 service of the real server against an independent MLLP peer
# (simple-hl7): orders sent to a server link become worklist entries that
# findscu -W finds, a cancel takes them off (only from the sender that placed
# them), and for a general order the procedure step reports (N-CREATE, N-SET)
# and the arrival of its study by C-STORE go back to the ordering system as
# status messages over a client link to a listening peer.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}" "${QV_BUILD_DIR:?}" "${QV_HL7_PEER_DIR:?}"
export TCP_NODELAY=1

store=$(free_port 22401); used_ports+="$store "
mwl=$(free_port 22411); used_ports+="$mwl "
orders=$(free_port 22421); used_ports+="$orders "
ris=$(free_port 22431); used_ports+="$ris "
storage="$QV_TEST_TMP/storage"
mkdir -p "$storage"

scalar() { sql "$1" | tr -d '[:space:]'; }
expect() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }

setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/mwl_service/unsecure/enabled true
setting dicom/mwl_service/unsecure/port "$mwl"
setting dicom/free_disk_space_limit 1
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('MODALITY', 'HL7 test', '127.0.0.1', 104, 0, 15, 1)" >/dev/null
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 100000)" >/dev/null

# Two links for the ordering systems RIS and RIS2: orders come in on the
# server link (1), status messages go out on the client link (2) to the
# peer that listens for RIS.
host() { # ID KEY VALUE
  setting "hl7/host/$1/$2" "$3"
}
setting hl7/host/hostIdStringList "1,2"
for id in 1 2; do
  host $id enabled true
  host $id serviceIdentificator PACS
  host $id externalClientsIdentificators "RIS
RIS2"
  host $id hl7Version 2.5.1
  host $id hostIp 127.0.0.1
done
host 1 ConnectionType 2
host 1 port "$orders"
host 1 in/orm true
host 1 in/omg true
host 2 ConnectionType 1
host 2 port "$ris"
host 2 out/omg true

received="$QV_TEST_TMP/received"
# The peer ends once it has the five messages; its own limit only keeps it
# from outliving the test, however slowly a busy machine gets there.
node "$QV_HL7_PEER_DIR/peer.js" listen "$ris" 5 600 >"$received" 2>"$QV_TEST_TMP/listener.err" &
listener=$!
trap 'kill "$listener" 2>/dev/null || true; cleanup_server' EXIT
for _ in $(seq 1 100); do grep listening "$received" >/dev/null 2>&1 && break; sleep 0.1; done

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Successfully started service 10MWLService on port $mwl$" 1 30
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# send NAME MESSAGES...: the peer sends the messages (segments one a line)
# on one connection; prints MSA-1 of each answer, one a line.
send() {
  local name=$1; shift
  local file="$QV_TEST_TMP/$name.hl7" answers
  printf '%s\n\n' "$@" >"$file"
  answers=$(node "$QV_HL7_PEER_DIR/peer.js" send "$orders" "$file") || fail "peer send $name: $answers"
  echo "$answers" >"$QV_TEST_TMP/$name.answers"
  sed -n 's/.*"code":"\([A-Z]*\)".*/\1/p' <<<"$answers"
}
msh() { # SENDER TYPE CONTROL_ID
  echo "MSH|^~\\&|$1|HOSP|PACS|RAD|20260301080000||$2|$3|P|2.5.1|||NE|AL"
}

# 1. An ORM^O01 new order becomes a worklist entry that findscu -W finds.
orm=$(msh RIS ORM^O01 ORM-1)"
PID|1||PAT-O1^^^HOSP^MR||Roe^Richard||19700101|M
PV1|1|O
ORC|NW|ORD-O1^RIS|||||^^^20260301093000
OBR|1|ORD-O1^RIS||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-O1||||||CT"
expect "ORM new order" "$(send orm "$orm")" AA
order_o1=$(scalar "SELECT ID FROM HL7_ORDER WHERE SENDER_NAME = 'RIS' AND ID_MWL IN
                   (SELECT ID FROM DICOM_REQUESTED_PROC WHERE PID = 'PAT-O1')")
rp_o1=$(scalar "SELECT ID_MWL FROM HL7_ORDER WHERE ID = $order_o1")
sps_o1=$(scalar "SELECT ID FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = $rp_o1")
[ -n "$sps_o1" ] || fail "no scheduled step for the ORM order"
grep -F "ORC|OK|ORD-O1^RIS|$order_o1" "$QV_TEST_TMP/orm.answers" >/dev/null \
  || fail "the ORR does not carry the order id $order_o1: $(cat "$QV_TEST_TMP/orm.answers")"

find_dir="$QV_TEST_TMP/find"
worklist() { # PATIENT_ID: the scheduled steps findscu -W finds, one step ID a line
  rm -rf "$find_dir"; mkdir -p "$find_dir"
  findscu -W -aet MODALITY -aec PACS_Quarvine -X -od "$find_dir" 127.0.0.1 "$mwl" -k "PatientID=$1" \
    -k AccessionNumber -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepID" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStatus" >"$QV_TEST_TMP/findscu.out" 2>&1 \
    || fail "findscu failed: $(cat "$QV_TEST_TMP/findscu.out")"
  for f in "$find_dir"/rsp*.dcm; do
    [ -e "$f" ] && dcmdump "$f" | sed -n 's/.*(0040,0009) SH \[\([^]]*\)\].*/\1/p'
  done; true
}
expect "worklist of the ORM order" "$(worklist PAT-O1)" "$sps_o1"

# The same order sent again (the sender missed the answer) is answered as the
# first time and creates nothing.
expect "ORM sent again" "$(send orm-again "$orm")" AA
grep -F "ORC|OK|ORD-O1^RIS|$order_o1" "$QV_TEST_TMP/orm-again.answers" >/dev/null \
  || fail "the repeated ORM is not answered with order $order_o1: $(cat "$QV_TEST_TMP/orm-again.answers")"
expect "orders after the repeat" "$(scalar "SELECT COUNT(*) FROM HL7_ORDER")" 1
expect "worklist after the repeat" "$(worklist PAT-O1)" "$sps_o1"

# A cancel from the other listed ordering system is refused and changes
# nothing; the one from the sender that placed the order cancels the step.
cancel() { # SENDER CONTROL_ID [PATIENT [PLACER]]
  echo "$(msh "$1" ORM^O01 "$2")
PID|1||${3:-PAT-O1}^^^HOSP^MR||Roe^Richard
ORC|CA|${4:-ORD-O1}^RIS|$order_o1
OBR|1|${4:-ORD-O1}^RIS|$rp_o1|CT-CHEST^CT Chest^LOCAL||||||||||||||||$sps_o1"
}
expect "cancel by another sender" "$(send ca2 "$(cancel RIS2 CA-2)")" AE
# Guessed ids with another patient or another placer number change nothing.
expect "cancel for another patient" "$(send ca3 "$(cancel RIS CA-3 PAT-GUESS)")" AE
grep -F "PID-3" "$QV_TEST_TMP/ca3.answers" >/dev/null || fail "no cause in $(cat "$QV_TEST_TMP/ca3.answers")"
expect "cancel with another placer number" "$(send ca4 "$(cancel RIS CA-4 PAT-O1 ORD-GUESS)")" AE
expect "step after a refused cancel" "$(scalar "SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = $sps_o1")" \
  SCHEDULED
expect "cancel by the ordering system" "$(send ca1 "$(cancel RIS CA-1)")" AA
expect "step after the cancel" "$(scalar "SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = $sps_o1")" \
  CANCELED
expect "order after the cancel" "$(scalar "SELECT STATUS FROM HL7_ORDER WHERE ID = $order_o1")" 5
expect "worklist after the cancel" "$(worklist PAT-O1)" ""

# An unlisted sender is rejected whatever it asks for, and nothing is kept.
unlisted=$(msh INTRUDER ORM^O01 X-1)"
PID|1||PAT-X^^^HOSP^MR||Intruder^Ian
PV1|1|O
ORC|NW|ORD-X^RIS|||||^^^20260301093000
OBR|1|ORD-X^RIS||CT-HEAD^CT Head^LOCAL||||||||||||||ACC-X||||||CT"
expect "unlisted sender" "$(send unlisted "${unlisted/|NE|AL/|NE|NE}")" AR
expect "rows of an unlisted sender" "$(scalar "SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE PID = 'PAT-X'")" 0

# 2. Two general orders without ZDS: their status messages go out.
omg() { # N
  echo "$(msh RIS OMG^O19^OMG_O19 "OMG-$1")
PID|1||PAT-G$1^^^HOSP^MR||Doe^Jane||19800102|F
PV1|1|O
ORC|NW|ORD-G$1^RIS
TQ1|1||||||20260301093000
OBR|1|ORD-G$1^RIS||CT-HEAD^CT Head^LOCAL||||||||||||||ACC-G$1||||||CT"
}
for n in 1 2; do
  expect "general order $n" "$(send "omg$n" "$(omg $n)")" AA
  declare "order_g$n=$(scalar "SELECT ID FROM HL7_ORDER WHERE ID_MWL IN
                               (SELECT ID FROM DICOM_REQUESTED_PROC WHERE PID = 'PAT-G$n')")"
  rp=$(scalar "SELECT ID_MWL FROM HL7_ORDER WHERE ID = $(eval echo "\$order_g$n")")
  declare "rp_g$n=$rp"
  declare "sps_g$n=$(scalar "SELECT ID FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = $rp")"
  declare "study_g$n=$(scalar "SELECT STUDY_UID FROM DICOM_REQUESTED_PROC WHERE ID = $rp")"
done
expect "worklist of general order 1" "$(worklist PAT-G1)" "$sps_g1"

# 3. The modality reports its steps (N-CREATE, N-SET) ...
mpps_class=1.2.840.10008.3.1.2.3.3
mpps() { "$QV_BUILD_DIR/tests/tools/qv-dimse-client" -aet MODALITY 127.0.0.1 "$mwl" "$@"; }
mpps_create() { # N INSTANCE
  local rp sps study
  rp=$(eval echo "\$rp_g$1"); sps=$(eval echo "\$sps_g$1"); study=$(eval echo "\$study_g$1")
  mpps create -c $mpps_class -i "$2" -k "ScheduledStepAttributesSequence[0].ScheduledProcedureStepID=$sps" \
    -k "ScheduledStepAttributesSequence[0].RequestedProcedureID=$rp" \
    -k "ScheduledStepAttributesSequence[0].StudyInstanceUID=$study" \
    -k "ScheduledStepAttributesSequence[0].AccessionNumber=ACC-G$1" -k PerformedStationAETitle=CT1 \
    -k "PerformedProcedureStepStatus=IN PROGRESS" -k PerformedProcedureStepStartDateTime=20260301102000
}
mpps_root=1.2.826.0.1.3680043.10.4242
out=$(mpps_create 1 $mpps_root.1); grep -x "status 0x0000" >/dev/null <<<"$out" || fail "N-CREATE 1: $out"
out=$(mpps_create 2 $mpps_root.2); grep -x "status 0x0000" >/dev/null <<<"$out" || fail "N-CREATE 2: $out"

# ... and the first image of the study of order 1 arrives by C-STORE ...
image="$QV_TEST_TMP/image.dcm"
sed -e "s/^(0010,0020).*/(0010,0020) LO [PAT-G1]/" "$QV_SOURCE_DIR/scripts/first-image.dump" >"$QV_TEST_TMP/image.dump"
{
  echo "(0020,000d) UI [$study_g1]"
  echo "(0020,000e) UI [$study_g1.1]"
  echo "(0008,0018) UI [$study_g1.1.1]"
  echo "(0008,0050) SH [ACC-G1]"
} >>"$QV_TEST_TMP/image.dump"
dump2dcm +te "$QV_TEST_TMP/image.dump" "$image" >/dev/null || fail "dump2dcm failed"
stored=$(storescu -v -aet MODALITY -aec PACS_Quarvine 127.0.0.1 "$store" "$image" 2>&1) || fail "storescu: $stored"
grep "Received Store Response (Success)" >/dev/null <<<"$stored" || fail "not stored: $stored"

# ... then the steps end: order 1 completed, order 2 discontinued.
out=$(mpps set -c $mpps_class -i $mpps_root.1 -k PerformedProcedureStepStatus=COMPLETED)
grep -x "status 0x0000" >/dev/null <<<"$out" || fail "N-SET COMPLETED: $out"
out=$(mpps set -c $mpps_class -i $mpps_root.2 -k PerformedProcedureStepStatus=DISCONTINUED)
grep -x "status 0x0000" >/dev/null <<<"$out" || fail "N-SET DISCONTINUED: $out"

# The listening peer gets one status message per change, with the order's
# ids: in progress, results available and completed for order 1 (the
# deferred completion of the study is dropped, the step reported it first),
# in progress and discontinued for order 2.
for _ in $(seq 1 600); do kill -0 "$listener" 2>/dev/null || break; sleep 0.1; done
queue_state() {
  echo "queue: $(sql "SELECT ID, DESTINATION, MSG FROM HL7_FOR_SEND" | tr '\004' ' ')"
  echo "events: $(sql "SELECT * FROM HL7_EVENT")"
  echo "orders: $(sql "SELECT ID, STATUS, ID_MWL FROM HL7_ORDER")"
  echo "peer: $(cat "$received" "$QV_TEST_TMP/listener.err")"
}
kill -0 "$listener" 2>/dev/null && fail "the peer got $(grep -c received "$received" || true) of 5 status messages
$(queue_state)"
wait "$listener" || fail "listener: $(queue_state)"
# Per order the messages arrive in the order the changes happened; the two
# orders' messages may interleave.
summary=$(sed -n 's/.*"received":"\(.*\)"}$/\1/p' "$received" | sed 's/\\r/\n/g' | awk -F'|' '
  /^MSH/ { type = $9 } /^ORC/ { orc = $2 " " $4 " " $6 } /^ZDS/ { zds = $2 }
  /^OBR/ { print type, orc, $4, $21, zds }')
summary=$(awk -v o="$order_g1" '$3 == o' <<<"$summary"; awk -v o="$order_g2" '$3 == o' <<<"$summary")
expected=$(printf '%s\n' \
  "OMG^O19^OMG_O19 SC $order_g1 IP $rp_g1 $sps_g1 $study_g1" \
  "OMG^O19^OMG_O19 SC $order_g1 A $rp_g1 $sps_g1 $study_g1" \
  "OMG^O19^OMG_O19 SC $order_g1 CM $rp_g1 $sps_g1 $study_g1" \
  "OMG^O19^OMG_O19 SC $order_g2 IP $rp_g2 $sps_g2 $study_g2" \
  "OMG^O19^OMG_O19 SC $order_g2 DC $rp_g2 $sps_g2 $study_g2")
[ "$summary" = "$expected" ] || fail "status messages:
$summary
expected:
$expected
received: $(cat "$received")"

# Every status message says it is production data (MSH-11).
processing=$(sed -n 's/.*"received":"\(.*\)"}$/\1/p' "$received" | sed 's/\\r/\n/g' | awk -F'|' '/^MSH/ { print $11 }' | sort -u)
expect "MSH-11 of the status messages" "$processing" P

# Everything sent is gone from the queue, every event handled.
for _ in $(seq 1 50); do [ "$(scalar "SELECT COUNT(*) FROM HL7_FOR_SEND")" = 0 ] && break; sleep 0.1; done
expect "queue rows left" "$(scalar "SELECT COUNT(*) FROM HL7_FOR_SEND")" 0
expect "events left" "$(scalar "SELECT COUNT(*) FROM HL7_EVENT")" 0
expect "order 1 status" "$(scalar "SELECT STATUS FROM HL7_ORDER WHERE ID = $order_g1")" 4
expect "order 2 status" "$(scalar "SELECT STATUS FROM HL7_ORDER WHERE ID = $order_g2")" 6

stop_server TERM
echo PASS
