#!/usr/bin/env bash
# A C-MOVE of large compressed instances to a destination that takes only
# uncompressed syntaxes: each is decoded to 200 MiB before it goes, and the
# server's peak resident memory must stay far below what decoding several of
# them at once would take. Every instance arrives with the pixels it was made
# of.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

# Four are enough: reading even two of them ahead at once passes the limit.
count=4
limit_mib=400
store=$(free_port 22701); used_ports+="$store "
dest=$(free_port 22711); used_ports+="$dest "
archive_settings "$store"
setting storage/disk_free_space_check_frequency 3600
# A destination that writes 200 MiB on a busy machine may answer late.
setting regional_pacs/upload_timeout 300000
peer MOVER 104
peer DEST "$dest"

# One frame of 10240 x 10240 16-bit samples: 200 MiB, zero but for a random
# first row, so that RLE makes a few MiB of it.
rows=10240
columns=10240
pixel_bytes=$((rows * columns * 2))
head -c $((columns * 2)) /dev/urandom >"$files/pixels.raw"
truncate -s "$pixel_bytes" "$files/pixels.raw"
study=1.2.826.0.1.3680043.9.7003.1
series=$study.1
cat >"$files/big.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]
(0008,0018) UI [$series.0]
(0008,0020) DA [20240131]
(0008,0060) CS [OT]
(0010,0010) PN [MEMORY^TEST]
(0010,0020) LO [MEM1]
(0020,000d) UI [$study]
(0020,000e) UI [$series]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $rows
(0028,0011) US $columns
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$files/pixels.raw
DUMP
dump2dcm -q +te "$files/big.dump" "$files/big.dcm" || fail "dump2dcm"
rm -f "$files/big.dump"
dcmcrle -q "$files/big.dcm" "$files/big-rle.dcm" || fail "dcmcrle"
rm -f "$files/big.dcm"
for i in $(seq "$count"); do
  cp "$files/big-rle.dcm" "$files/rle$i.dcm"
  dcmodify -q -nb -m "(0008,0018)=$series.$i" -m "(0020,0013)=$i" "$files/rle$i.dcm" || fail "dcmodify"
done
rm -f "$files/big-rle.dcm"
[ "$(stat -c %s "$files/rle1.dcm")" -lt $((16 * 1024 * 1024)) ] || fail "the RLE file is not small: $(stat -c %s "$files/rle1.dcm")"

start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
storescu -xr -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/rle*.dcm || fail "storing the fixtures failed"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ')" -eq "$count" ] || fail "the fixtures were not all archived"
stored=$(find "$storage" -type f | head -n 1)
[ "$(transfer_syntax_of "$stored")" = 1.2.840.10008.1.2.5 ] || fail "the server did not keep RLE: $(transfer_syntax_of "$stored")"

# The destination takes only uncompressed syntaxes (storescp's default).
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup_server' EXIT
pids+=("$(start_storescp "$out/dest" "$dest" DEST -v +B)")

peak_mib() { awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$SERVER_PID/status"; }
before=$(peak_mib)
res=$(move DEST QueryRetrieveLevel=SERIES StudyInstanceUID="$study" SeriesInstanceUID="$series")
grep -E "DIMSE Status +: 0x0000" <<<"$(final_response "$res")" >/dev/null \
  || fail "the move failed: $(final_response "$res"); destination: $(tail -n 30 "$out/dest.log")"
expect_final "$res" "0x0000" "$count" 0
after=$(peak_mib)
echo "peak resident memory: $before MiB before the move, $after MiB after it"
# The pixel data closes each file, so its last bytes are the pixels.
received=0
for file in "$out/dest"/*; do
  [ -f "$file" ] || continue
  [ "$(transfer_syntax_of "$file")" != 1.2.840.10008.1.2.5 ] || fail "$file arrived in RLE"
  cmp -s <(tail -c "$pixel_bytes" "$file") "$files/pixels.raw" || fail "the pixels of $file differ"
  rm -f "$file"
  received=$((received + 1))
done
[ "$received" -eq "$count" ] || fail "$received instances arrived: $(tail -n 20 "$out/dest.log")"
[ "$after" -lt "$limit_mib" ] || fail "peak resident memory $after MiB (from $before MiB) during the move, limit $limit_mib MiB"
stop_server TERM
echo PASS
