#!/usr/bin/env bash
# Study and series moves over the administration API to configured AE
# titles, with DCMTK's storescp as the destination: every image received
# with the counts in the answer, a refusing destination counted as failed,
# a destination that does not answer the echo, and the refusals for a
# missing or unknown destination and an unknown study or series.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
export TCP_NODELAY=1

enable_store 22000
add_storage "$QV_TEST_TMP/storage"
add_store_peer
setting dicom/temporary_folder "$QV_TEST_TMP/tmp"
dest=$(free_port 22060); used_ports+="$dest "
destbad=$(free_port 22070); used_ports+="$destbad "
down=$(free_port 22080); used_ports+="$down "
peer() { # TITLE PORT
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('$1', 'move destination', '127.0.0.1', $2, 0, 0, 1)" >/dev/null
  sql "SELECT ID FROM AE_TITLES WHERE AE_TITLE = '$1'"
}
dest_id=$(peer DEST "$dest")
bad_id=$(peer DESTBAD "$destbad")
down_id=$(peer DESTDOWN "$down")
start_admin 22020
wait_for_log "Successfully started service .* on port $store" 1 60
login

out="$QV_TEST_TMP/out"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup_server' EXIT
pids+=("$(start_storescp "$out/dest" "$dest" DEST)")
pids+=("$(start_storescp "$out/bad" "$destbad" DESTBAD)")
# Without its output folder storescp refuses every image.
rmdir "$out/bad"

M=1.2.826.0.1.3680043.9.7779.1
files="$QV_TEST_TMP/files"
mkdir -p "$files"
for i in 1 2 3; do make_ct "$files/a$i.dcm" "$M" "$M.1" "$M.1.$i" "$i"; done
for i in 1 2; do make_ct "$files/b$i.dcm" "$M" "$M.2" "$M.2.$i" "$i"; done
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/*.dcm >/dev/null 2>&1 || fail "storescu failed"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 5 ] || fail "stored rows"

# received: the SOP Instance UIDs that arrived at the destination, sorted.
received() {
  for f in "$out/dest"/*; do [ -f "$f" ] && dcmdump -q +P SOPInstanceUID "$f" | sed 's/.*\[\(.*\)\].*/\1/'; done | sort | tr '\n' ' '
}
message() { printf '{"message":"Completed images: %s, Failed images: %s, Remaining images: %s","success":%s}' "$@"; }

# path|destination query|status|answer|UIDs received so far
while IFS='|' read -r path query status answer uids; do
  call POST "$path$query"; expect "$status" "POST $path$query"
  body_is "$answer" "POST $path$query"
  [ -z "$uids" ] || [ "$(received)" = "$uids " ] || fail "POST $path$query: received '$(received)'"
done <<EOF_CASES
/v2/studies/$M/move||400||
/v2/studies/1.2.3.404/move||400||
/v2/studies/$M/move|?aetitle-id=abc|400||
/v2/series/$M.1/move|?aetitle-id=1.5|400||
/v2/studies/$M/move|?aetitle-id=99999|404||
/v2/studies/1.2.3.404/move|?aetitle-id=$dest_id|404||
/v2/series/1.2.3.404/move|?aetitle-id=$dest_id|404||
/v2/series/$M.2/move|?aetitle-id=$dest_id|200|$(message 2 0 0 true)|$M.2.1 $M.2.2
/v2/studies/1.2.3.other/series/$M.1/move|?aetitle-id=%20$dest_id%20|200|$(message 3 0 0 true)|$M.1.1 $M.1.2 $M.1.3 $M.2.1 $M.2.2
/v2/studies/$M/move|?aetitle-id=$bad_id|200|$(message 0 5 0 false)|
EOF_CASES

# The whole study arrives again, each image as stored.
rm -f "$out/dest"/*
call POST "/v2/studies/$M/move?aetitle-id=$dest_id"; expect 200 "study move"
body_is "$(message 5 0 0 true)" "study move"
[ "$(received)" = "$M.1.1 $M.1.2 $M.1.3 $M.2.1 $M.2.2 " ] || fail "study move received '$(received)'"
for f in "$out/dest"/*; do
  sop=$(dcmdump -q +P SOPInstanceUID "$f" | sed 's/.*\[\(.*\)\].*/\1/')
  cmp -s <(pixels_of "$f") <(pixels_of "$files/$( [ "${sop%.*}" = "$M.1" ] && echo a || echo b)${sop##*.}.dcm") \
    || fail "pixels of $sop changed on the way"
done

# A destination that does not answer the echo: nothing is sent.
call POST "/v2/studies/$M/move?aetitle-id=$down_id"; expect 200 "move to a silent peer"
[ "$(json .success)" = false ] && [ -n "$(json .message)" ] && [ "$(json '.message|startswith("Completed")')" = false ] \
  || fail "silent peer: $(cat "$BODY")"
echo "move on $DB_DRIVER_NAME: ok"
