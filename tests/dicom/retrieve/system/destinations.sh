#!/usr/bin/env bash
# C-MOVE and C-GET as standard peers meet them: a study stored in many
# transfer syntaxes moved to a default storescp (every instance, pixels
# unchanged), SOP classes beyond the usual ones, Patient Root MOVE and GET
# with the tools' default options, a C-GET that offers no storage context,
# a destination that answers slowly or never (one association, one C-STORE
# at a time, pending responses meanwhile), one slow to take the connection,
# and SIGTERM during such a move: while a C-STORE is awaited, while the
# destination's answer to the association request is, and while the TCP
# connection to it is still being made.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

store=$(free_port 21701); used_ports+="$store "
dest=$(free_port 21711); used_ports+="$dest "
destj2k=$(free_port 21721); used_ports+="$destj2k "
slow=$(free_port 21731); used_ports+="$slow "
silent=$(free_port 21741); used_ports+="$silent "
late=$(free_port 21751); used_ports+="$late "
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
out="$QV_TEST_TMP/out"
mkdir -p "$storage" "$files" "$out"

setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
# A C-STORE the destination leaves unanswered for 4 s fails.
setting regional_pacs/upload_timeout 4000
peer MOVER 104
peer DEST "$dest"
peer DESTJ2K "$destj2k" 1.2.840.10008.1.2.4.90
peer SLOW "$slow"
peer SILENT "$silent"
peer LATE "$late"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 0)" >/dev/null

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
wait_for_log "Main: Available storage devices: $" 1 30
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

pids=()
stop_peers() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap 'stop_peers; cleanup_server' EXIT
pids+=("$(start_storescp "$out/dest" "$dest" DEST)")
pids+=("$(start_storescp "$out/j2k" "$destj2k" DESTJ2K +xa)")

stored_syntax() { sql "SELECT TRANSFER_SYNTAX_UID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '$1'" | tr -d ' '; }

# --- a study stored in many transfer syntaxes, moved to a default storescp ---
study=1.2.826.0.1.3680043.9.7003.1
series=$study.1
# name, encoder, the storescu option that keeps the syntax on the way in,
# and the decoder that gives the pixels a receiver must see
variants=(
  "ile:cp:-xi:cp"
  "ele:dcmconv +te:-xe:cp"
  "bige:dcmconv +tb:-xb:cp"
  "deflated:dcmconv +td:-xd:cp"
  "jpegext:dcmcjpeg +un +ee:-xx:dcmdjpeg"
  "jpegsv1:dcmcjpeg +e1:-xs:dcmdjpeg"
  "jlsll:dcmcjpls +el:-xt:dcmdjpls"
  "jlsnear:dcmcjpls +un +en:-xu:dcmdjpls"
  "rle:dcmcrle:-xr:dcmdrle"
)
n=0
for v in "${variants[@]}"; do
  IFS=: read -r name encode option decode <<<"$v"
  n=$((n + 1))
  make_ct "$files/$name.raw.dcm" "$study" "$series" "$series.$n" "$n"
  $encode "$files/$name.raw.dcm" "$files/$name.dcm"
  $decode "$files/$name.dcm" "$files/$name.ref.dcm"
  storescu $option -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files/$name.dcm" || fail "storing $name failed"
done
# JPEG 2000 comes from the server itself: an instance moved to a
# destination that prefers it, stored back as a new instance.
make_ct "$files/j2k.raw.dcm" "$study" "$study.9" "$study.9.1" 1
storescu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files/j2k.raw.dcm" || fail "storing the J2K source failed"
res=$(move DESTJ2K QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.9")
expect_final "$res" 0x0000 1 0
cp "$out/j2k/CT.$study.9.1" "$files/j2k.dcm"
dcmodify -q -nb -m "(0008,0018)=$series.10" -m "(0020,000e)=$series" "$files/j2k.dcm"
storescu -xv -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files/j2k.dcm" || fail "storing the J2K instance failed"
syntaxes=$(sql "SELECT COUNT(DISTINCT TRANSFER_SYNTAX_UID) FROM DICOM_OBJECTS o JOIN DICOM_SERIES s ON o.SERIES_ID = s.ID
                WHERE s.SERIES_UID = '$series'" | tr -d ' ')

[ "$syntaxes" -eq 10 ] || fail "the study is stored in only $syntaxes transfer syntaxes"
[ "$(stored_syntax "$series.10")" = 1.2.840.10008.1.2.4.90 ] || fail "the J2K instance is stored as $(stored_syntax "$series.10")"

res=$(move DEST QueryRetrieveLevel=STUDY "StudyInstanceUID=$study")
expect_final "$res" 0x0000 11 0
n=0
for v in "${variants[@]}"; do
  n=$((n + 1))
  same_pixels "$files/${v%%:*}.ref.dcm" "$out/dest/CT.$series.$n"
done
same_pixels "$files/j2k.raw.dcm" "$out/dest/CT.$series.10"

# --- SOP classes beyond the usual ones, all on one association ---
others=(1.2.840.10008.5.1.4.1.1.30 1.2.840.10008.5.1.4.1.1.4.4 1.2.840.10008.5.1.4.1.1.88.34 1.2.840.10008.5.1.4.1.1.88.73)
for i in "${!others[@]}"; do
  make_ct "$files/other$i.dcm" "$study" "$study.5" "$study.5.$i" "$i"
  dcmodify -q -nb -m "(0008,0016)=${others[$i]}" "$files/other$i.dcm"
done
storescu -R -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/other*.dcm || fail "storing the other classes failed"
rm -f "$out/dest"/*
res=$(move DEST QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.5")
expect_final "$res" 0x0000 4 0
[ "$(ls "$out/dest" | wc -l)" -eq 4 ] || fail "DEST got $(ls "$out/dest")"

# --- Patient Root MOVE and GET with the tools' default options ---
make_ct "$files/p1.dcm" 1.2.826.0.1.3680043.9.7003.2 1.2.826.0.1.3680043.9.7003.2.1 1.2.826.0.1.3680043.9.7003.2.1.1 1
make_ct "$files/p2.dcm" 1.2.826.0.1.3680043.9.7003.3 1.2.826.0.1.3680043.9.7003.3.1 1.2.826.0.1.3680043.9.7003.3.1.1 1
dcmodify -q -nb -m "(0010,0020)=ROOTPID" "$files/p1.dcm" "$files/p2.dcm"
storescu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files/p1.dcm" "$files/p2.dcm" || fail "storing the patient failed"
rm -f "$out/dest"/*
res=$(movescu -d -aet MOVER -aec PACS_Quarvine -aem DEST 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=PATIENT -k PatientID=ROOTPID 2>&1 || true)
grep -E "Affected SOP Class UID +: MOVEPatientRootQueryRetrieveInformationModel" <<<"$res" >/dev/null \
  || fail "movescu did not use Patient Root: $res"
expect_final "$res" 0x0000 2 0
[ "$(ls "$out/dest" | tr '\n' ' ')" = "CT.1.2.826.0.1.3680043.9.7003.2.1.1 CT.1.2.826.0.1.3680043.9.7003.3.1.1 " ] \
  || fail "the patient move delivered: $(ls "$out/dest")"
mkdir -p "$out/get"
res=$(getscu -d -aet MOVER -aec PACS_Quarvine -od "$out/get" 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=PATIENT -k PatientID=ROOTPID 2>&1 || true)
expect_final "$res" 0x0000 2 0
same_pixels "$files/p1.dcm" "$out/get/CT.1.2.826.0.1.3680043.9.7003.2.1.1"
# An empty Patient ID names no patient.
res=$(movescu -d -aet MOVER -aec PACS_Quarvine -aem DEST 127.0.0.1 "$store" \
        -k QueryRetrieveLevel=PATIENT -k PatientID= 2>&1 || true)
expect_final "$res" 0xc000

# --- C-GET without any storage context: refused, the instances counted ---
res=$("$QV_BUILD_DIR/tests/tools/qv-dimse-client" -aet MOVER 127.0.0.1 "$store" retrieve \
        -c 1.2.840.10008.5.1.4.1.2.2.3 -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$study.5")
grep -x "status 0xa702" <<<"$res" >/dev/null || fail "C-GET without storage context: $res"
grep -x "failed 4" <<<"$res" >/dev/null || fail "C-GET without storage context counts: $res"

# --- a destination that answers each C-STORE after 3 s and has no
# Verification: every instance goes on one association, one C-STORE at a
# time, and the requester hears pending responses while it waits ---
start_slow "$slow" 3 "$out/slow.events"
res=$(move SLOW QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.9")
expect_final "$res" 0x0000 1 0
[ "$(grep -c "DIMSE Status *: 0xff00" <<<"$res")" -ge 2 ] || fail "no pending response while the C-STORE was awaited: $res"
res=$(move SLOW QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.5")
expect_final "$res" 0x0000 4 0
[ "$(grep -c "DIMSE Status *: 0xff00" <<<"$res")" -gt 4 ] || fail "no pending responses between the sub-operations: $res"
[ "$(grep -cx association "$out/slow.events")" -eq 2 ] || fail "not one association per move: $(cat "$out/slow.events")"
grep -x overlap "$out/slow.events" >/dev/null && fail "a C-STORE went out while another was outstanding"
[ "$(grep -cx release "$out/slow.events")" -eq 2 ] || fail "the associations were not released: $(cat "$out/slow.events")"

# --- a destination that never answers: the C-STORE times out, its
# association is aborted and the instances not sent count as failed ---
start_slow "$silent" never "$out/silent.events"
res=$(move SILENT QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.5")
expect_final "$res" 0xb000 0 4
[ "$(grep -c '^store ' "$out/silent.events")" -eq 1 ] || fail "more than one C-STORE went out: $(cat "$out/silent.events")"
wait_value "the silent destination's association" 1 5 grep -cx abort "$out/silent.events"
grep -x overlap "$out/silent.events" >/dev/null && fail "a C-STORE went out while another was outstanding"
wait_for_log "C-Move to SILENT ends: no answer to the C-STORE of .* within 4 s; 3 instances not sent count as failed" 1 5

# --- a destination that takes no connection for 3 s: the connection is
# tried for the whole connection time-out (10 s), and the move goes through ---
start_slow "$late" full:3 "$out/late.events"
res=$(move LATE QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.5")
expect_final "$res" 0x0000 4 0
[ "$(grep -cx association "$out/late.events")" -eq 1 ] || fail "not one association at LATE: $(cat "$out/late.events")"
echoscu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" || fail "the server stopped answering"
stop_server TERM

# Connections and association requests may take a minute from here on:
# only the stop cuts them short.
for key in regional_pacs/upload_timeout regional_pacs/tcp_connection_timeout regional_pacs/dcm_connection_timeout; do
  sql "DELETE FROM SETTINGS WHERE PARAM = '$key'" >/dev/null
  setting "$key" 60000
done
mute=$(free_port 21761); used_ports+="$mute "
full=$(free_port 21771); used_ports+="$full "
peer MUTE "$mute"
peer FULL "$full"
starts=1

# move_then_term TITLE WHAT CONDITION...: a fresh start, a move of four
# instances to TITLE, and SIGTERM once CONDITION prints 1; the server stops
# in order within 10 s.
move_then_term() {
  local title=$1 what=$2
  shift 2
  starts=$((starts + 1))
  start_server
  # The log goes on in the same file: this start's line.
  wait_for_log "Main: Successfully started service 12StoreService on port $store$" "$starts" 60
  movescu -d -S -aet MOVER -aec PACS_Quarvine -aem "$title" 127.0.0.1 "$store" \
    -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$study.5" >"$out/stopped-$title.txt" 2>&1 &
  local mover=$!
  wait_value "$what" 1 30 "$@"
  stop_server TERM 10
  wait "$mover" || true
}
# connecting PORT: 1 while the server's connection to PORT waits for
# the answer to its SYN.
connecting() { ss -Htnp state syn-sent "( dport = :$1 )" | grep -c "pid=$SERVER_PID," || true; }

# --- SIGTERM while a move waits on a destination that never answers ---
rm -f "$out/silent.events"
move_then_term SILENT "the first C-STORE at the silent destination" grep -c '^store ' "$out/silent.events"
server_log | grep -E "C-Move to SILENT ends: the server stops; 3 instances not sent count as failed" >/dev/null \
  || fail "the move did not count what it left"

# --- SIGTERM while the destination's answer to the association request is
# awaited, and while the TCP connection to it is ---
start_slow "$mute" mute "$out/mute.events"
move_then_term MUTE "the association request at the mute destination" grep -cx request "$out/mute.events"
start_slow "$full" full "$out/full.events"
move_then_term FULL "the connection to the full destination" connecting "$full"
[ "$(server_log | grep -c "C-Move: cannot build association. Error: The server stops")" -eq 2 ] \
  || fail "the moves to MUTE and FULL did not end with the stop: $(server_log | grep "cannot build")"
