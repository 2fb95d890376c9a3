#!/usr/bin/env bash
# Heavy requests run away from the threads that read and answer the
# connections: while eight clients each wait for a 64-frame image to be
# transcoded to JPEG 2000, searches from another client, over new and over
# kept-alive connections, are answered at once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"

for n in 1 $(seq 10 17); do web_client "127.0.0.$n" 7; done
S=1.2.826.0.1.3680043.9.7002.1
MF=$S.1
# 64 frames of 512 x 512 noise in 12 bits: slow to encode losslessly (a few
# seconds each on 8 fast cores, so the transcodes outlast the searches).
python3 -c "
import os, sys
noise = bytearray(os.urandom(512 * 512 * 2 * 64))
noise[1::2] = bytes(b & 0x0f for b in noise[1::2])
sys.stdout.buffer.write(noise)" >"$files/frames"
cat >"$files/mf.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.3]
(0008,0018) UI [$MF.1]
(0008,0020) DA [20240131]
(0008,0060) CS [OT]
(0010,0010) PN [HEAVY^WORK]
(0010,0020) LO [PIDHEAVY]
(0020,000d) UI [$S]
(0020,000e) UI [$MF]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [64]
(0028,0010) US 512
(0028,0011) US 512
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$files/frames
DUMP
dump2dcm -q +te "$files/mf.dump" "$files/mf.dcm"
start_dicomweb_server
store_files "$files/mf.dcm" || fail "storescu failed"

J2K='multipart/related; type="application/dicom"; transfer-syntax=1.2.840.10008.1.2.4.90'
RETRIEVE="/studies/$S/series/$MF/instances/$MF.1"
pids=()
for n in $(seq 10 17); do
  curl -s --interface "127.0.0.$n" -H "Accept: $J2K" -o "$QV_TEST_TMP/j2k-$n" -w '%{http_code} %{time_total}\n' \
    "http://127.0.0.1:$web$RETRIEVE" >"$QV_TEST_TMP/status-$n" & pids+=($!)
done
wait_for_log "GET $RETRIEVE" 8
in_flight() { local pid; for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done; }
in_flight || fail "the transcodes ended before the searches could meet them"

# A search's whole time, new connection included; the bound is loose for a
# busy machine, the fault it guards against took 38 s.
search_time() {
  local url args=()
  for url in "$@"; do args+=(-o /dev/null "$url"); done
  curl -s --interface 127.0.0.1 -H 'Accept: application/dicom+json' -w '%{http_code} %{time_total}\n' "${args[@]}"
}
for k in 1 2 3 4 5; do
  read -r code took < <(search_time "http://127.0.0.1:$web/studies?PatientID=PIDHEAVY")
  expect "search $k during the transcodes" "$code" 200
  awk -v t="$took" 'BEGIN { exit !(t < 2.0) }' || fail "search $k took ${took}s while the transcodes ran"
  echo "search $k: ${took}s"
done
# Several searches on one kept-alive connection.
search_time "http://127.0.0.1:$web/studies?PatientID=PIDHEAVY" "http://127.0.0.1:$web/series?PatientID=PIDHEAVY" \
  "http://127.0.0.1:$web/studies/$S/instances" >"$QV_TEST_TMP/kept"
while read -r code took; do
  expect "search on a kept-alive connection" "$code" 200
  awk -v t="$took" 'BEGIN { exit !(t < 2.0) }' || fail "a search on a kept-alive connection took ${took}s"
done <"$QV_TEST_TMP/kept"
in_flight || fail "the transcodes ended before the searches were done: the bound above proved nothing"
echo "searches answered while $(ls "$QV_TEST_TMP"/status-* | wc -l) transcodes ran: $(tr '\n' ' ' <"$QV_TEST_TMP/kept")"

wait "${pids[@]}"
for n in $(seq 10 17); do
  read -r code took <"$QV_TEST_TMP/status-$n"
  echo "transcode for 127.0.0.$n: ${took}s"
  expect "transcode for 127.0.0.$n" "$code" 200
  grep -a -F '1.2.840.10008.1.2.4.90' "$QV_TEST_TMP/j2k-$n" >/dev/null || fail "the answer to 127.0.0.$n is not JPEG 2000"
done
