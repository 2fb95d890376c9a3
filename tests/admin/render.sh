#!/usr/bin/env bash
# Pictures and video over the administration API: an object rendered as PNG
# or JPEG (pixels compared with DCMTK's own rendering of the same frame),
# scaled onto a canvas with a background colour and annotated; the series
# thumbnail; and the video payload of MPEG objects, whole and in byte ranges.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
export TCP_NODELAY=1
PROBE="$QV_BUILD_DIR/tests/tools/qv-image-probe"

enable_store 21900
add_storage "$QV_TEST_TMP/storage"
add_store_peer
setting dicom/temporary_folder "$QV_TEST_TMP/tmp"
start_admin 21940
wait_for_log "Successfully started service .* on port $store" 1 60
login

root=1.2.826.0.1.3680043.9.7778
S=$root.1 V=$root.2
in="$QV_TEST_TMP/in"
mkdir -p "$in"
# A 512 x 256 CT frame: a smooth 12-bit ramp, stored with a rescale and a
# window, so the picture depends on both. The second object of its series
# (instance number 2, stored first) is a flat 64 x 64 square.
python3 -c "
import struct, sys
sys.stdout.buffer.write(b''.join(struct.pack('<H', x * 6 + y * 4) for y in range(256) for x in range(512)))" >"$in/ramp.raw"
python3 -c "import sys; sys.stdout.buffer.write(b'\xa0\x0f' * 64 * 64)" >"$in/flat.raw"
# ct FILE SOP NUMBER COLUMNS ROWS RAW
ct() {
  cat >"$in/$1.dump" <<DUMP
(0008,0016) UI =CTImageStorage
(0008,0018) UI [$2]
(0008,0020) DA [20240301]
(0008,0060) CS [CT]
(0010,0010) PN [Render^Test]
(0010,0020) LO [R1]
(0020,000d) UI [$S]
(0020,000e) UI [$S.1]
(0020,0013) IS [$3]
(0020,0037) DS [1\\0\\0\\0\\1\\0]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $5
(0028,0011) US $4
(0028,0030) DS [0.5\\0.5]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [1024]
(0028,1051) DS [4096]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(7fe0,0010) OW =$in/$6
DUMP
  dump2dcm -q +te "$in/$1.dump" "$in/$1.dcm" || fail "dump2dcm $1"
}
ct flat $S.1.2 2 64 64 flat.raw
ct ramp $S.1.1 1 512 256 ramp.raw
cat >"$in/sr.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.88.11]
(0008,0018) UI [$S.2.1]
(0008,0060) CS [SR]
(0010,0020) LO [R1]
(0020,000d) UI [$S]
(0020,000e) UI [$S.2]
(0020,0013) IS [1]
(0040,a040) CS [CONTAINER]
DUMP
dump2dcm -q +te "$in/sr.dump" "$in/sr.dcm" || fail "dump2dcm sr"
# video FILE SOP SYNTAX FRAGMENT...: an object whose pixel data is a video
# stream in the given transfer syntax, one item per fragment file.
video() {
  local file=$1 sop=$2 syntax=$3; shift 3
  {
    cat <<DUMP
(0002,0010) UI [$syntax]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.77.1.1.1]
(0008,0018) UI [$sop]
(0008,0060) CS [ES]
(0010,0020) LO [R2]
(0020,000d) UI [$V]
(0020,000e) UI [$V.1]
(0028,0002) US 3
(0028,0004) CS [YBR_PARTIAL_420]
(0028,0006) US 0
(0028,0008) IS [2]
(0028,0010) US 16
(0028,0011) US 16
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB (PixelSequence
(fffe,e000) pi
DUMP
    for fragment in "$@"; do echo "(fffe,e000) pi =$fragment"; done
    echo "(fffe,e0dd)"
  } >"$in/$file.dump"
  dump2dcm -q +Ug +t= "$in/$file.dump" "$in/$file.dcm" || fail "dump2dcm $file"
}
head -c 3000 /dev/urandom >"$in/mpeg2.bin"
head -c 2000 /dev/urandom >"$in/h264-1.bin"
head -c 600 /dev/urandom >"$in/h264-2.bin"
video mpeg2 $V.1.1 1.2.840.10008.1.2.4.100 "$in/mpeg2.bin"
video h264 $V.1.2 1.2.840.10008.1.2.4.102 "$in/h264-1.bin" "$in/h264-2.bin"
# file and the transfer syntax storescu proposes for it
while read -r f syntax; do
  storescu $syntax -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$in/$f.dcm" >"$in/storescu.log" 2>&1 \
    || fail "storescu $f: $(cat "$in/storescu.log")"
done <<'EOF_FILES'
flat -xe
ramp -xe
sr -xe
mpeg2 -R -xm
h264 -R -xn
EOF_FILES
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 5 ] || fail "stored rows"
[ "$(sql "SELECT TRANSFER_SYNTAX_UID FROM DICOM_OBJECTS o JOIN DICOM_SERIES s ON o.SERIES_ID = s.ID WHERE s.SERIES_UID = '$V.1' ORDER BY TRANSFER_SYNTAX_UID" | tr '\n' ' ')" \
  = '1.2.840.10008.1.2.4.100 1.2.840.10008.1.2.4.102 ' ] || fail "video objects not stored in their syntax"

# DCMTK's rendering of the ramp with its stored window: the reference.
dcmj2pnm -q +Wi 1 "$in/ramp.dcm" "$in/ramp.pgm" || fail "dcmj2pnm"
size() { "$PROBE" size "$BODY"; }
pixel() { "$PROBE" pixel "$BODY" "$1" "$2"; }
# close_within BOUND REFERENCE [X Y W H]: the answer (or its region) differs
# from the reference by less than BOUND grey levels on average.
close_within() { # BOUND REFERENCE [X Y W H]
  local bound=$1 reference=$2 d; shift 2
  d=$("$PROBE" diff "$BODY" "$reference" "$@" 2>&1) || fail "probe: $d"
  echo "mean grey difference $d (bound $bound)"
  awk -v d="$d" -v b="$bound" 'BEGIN { exit !(d + 0 < b + 0) }' || fail "mean grey difference $d from $reference, bound $bound"
}

# --- Rendered object: form|accept|query|size|bound of the difference from
# the reference (over the scaled picture when a canvas is asked for).
while IFS='|' read -r type accept query expected_size bound region; do
  call GET "/v2/studies/other/series/other/objects/$S.1.1$query" -H "Accept: $accept"; expect 200 "render $accept $query"
  [ "$(header content-type)" = "image/$type; charset=UTF-8" ] || fail "render $accept $query: type $(header content-type)"
  [ "$(size)" = "$expected_size" ] || fail "render $accept $query: size $(size)"
  close_within "$bound" "$in/ramp.pgm" $region
done <<'EOF_CASES'
png|image/png||512x256|0.5|
png|image/*||512x256|0.5|
jpeg|image/jpeg||512x256|1.5|
jpeg|text/html, image/jpeg||512x256|1.5|
png|image/png|?cols=256|512x256|0.5|
png|image/png|?cols=256&backgroung-color=zz|512x256|0.5|
png|image/png|?cols=256&rows=256|256x256|0.5|0 64 256 128
png|image/png|?cols=256&rows=256&backgroung-color=FFFF0000|256x256|0.5|0 64 256 128
jpeg|image/jpeg|?cols=128&rows=256|128x256|2|0 96 128 64
EOF_CASES
# Bands around the scaled picture: black unless a colour is given.
call GET "/v2/objects/$S.1.1?cols=256&rows=256" -H 'Accept: image/png'
[ "$(pixel 128 10)" = '#FF000000' ] && [ "$(pixel 128 250)" = '#FF000000' ] || fail "black bands: $(pixel 128 10)"
call GET "/v2/objects/$S.1.1?cols=256&rows=256&backgroung-color=FFFF0000" -H 'Accept: image/png'
[ "$(pixel 128 10)" = '#FFFF0000' ] && [ "$(pixel 128 250)" = '#FFFF0000' ] || fail "red bands: $(pixel 128 10)"
call GET "/v2/objects/$S.1.1?cols=256&rows=256&backgroung-color=8000FF00" -H 'Accept: image/png'
[ "$(pixel 128 10)" = '#8000FF00' ] || fail "half-transparent green band: $(pixel 128 10)"
# A request cannot make the server draw an arbitrarily large canvas.
call GET "/v2/objects/$S.1.1?cols=100000&rows=100000" -H 'Accept: image/jpeg'; expect 200 "huge canvas"
[ "$(size)" = 4096x4096 ] || fail "huge canvas: $(size)"

# Annotations: "true" in any case draws them, anything else draws none.
call GET "/v2/objects/$S.1.1" -H 'Accept: image/png'; cp "$BODY" "$in/plain.png"
call GET "/v2/objects/$S.1.1?add-annotations=1" -H 'Accept: image/png'
cmp -s "$BODY" "$in/plain.png" || fail "add-annotations=1 drew something"
call GET "/v2/objects/$S.1.1?add-annotations=TRUE" -H 'Accept: image/png'; expect 200 "annotated"
[ "$(size)" = 512x256 ] || fail "annotated size $(size)"
! cmp -s "$BODY" "$in/plain.png" || fail "add-annotations=TRUE drew nothing"
changed=$("$PROBE" diff "$BODY" "$in/plain.png")
awk -v d="$changed" 'BEGIN { exit !(d > 0.2 && d < 60) }' || fail "annotations changed the picture by $changed"

# Refusals: path|accept|status|body.
while IFS='|' read -r path accept status body; do
  call GET "$path" -H "Accept: $accept"; expect "$status" "$path $accept"
  [ "$(cat "$BODY")" = "$(printf '%b' "$body")" ] || fail "$path $accept: body '$(head -c 100 "$BODY")'"
done <<EOF_CASES
/v2/objects/1.2.3.404|image/png|404|
/v2/objects/$S.1.1?cols=abc&rows=100|image/png|400|
/v2/objects/$S.1.1?cols=100&rows=1x|image/png|400|
/v2/objects/$S.1.1?cols=256&rows=256&backgroung-color=FF0000|image/png|400|
/v2/objects/$S.1.1?cols=256&rows=256&backgroung-color=FFGG0000|image/png|400|
/v2/objects/$S.1.1?cols=0&rows=100|image/png|500|
/v2/objects/$S.1.1|text/html|406|application/json\napplication/dicom\nimage/jpeg\nimage/png
/v2/objects/$S.2.1|image/png|200|
EOF_CASES
[ "$(header content-type)" = 'image/png; charset=UTF-8' ] || fail "object without pixels: type $(header content-type)"

# --- Series thumbnail: the first object (by instance number) at 150 x 150.
call GET "/v2/series/$S.1/thumbnail" -H 'Accept: application/json'; expect 200 "thumbnail"
[ "$(header content-type)" = 'image/jpeg; charset=UTF-8' ] && [ "$(size)" = 150x150 ] || fail "thumbnail: $(header content-type) $(size)"
# 512 x 256 scales to 150 x 75, centred at rows 37 to 111 between black bands.
close_within 2.5 "$in/ramp.pgm" 0 38 150 73
# JPEG leaves black nearly black.
for y in 5 140; do
  p=$(pixel 75 $y)
  for i in 3 5 7; do [ $((16#${p:$i:2})) -le 8 ] || fail "thumbnail band at row $y: $p"; done
done
cp "$BODY" "$in/thumbnail.jpg"
call GET "/v2/studies/1.2.3.other/series/$S.1/thumbnail"; expect 200 "nested thumbnail"
cmp -s "$BODY" "$in/thumbnail.jpg" || fail "nested thumbnail differs"
call GET "/v2/series/$S.2/thumbnail"; expect 200 "report thumbnail"
[ ! -s "$BODY" ] && [ "$(header content-type)" = 'image/jpeg; charset=UTF-8' ] || fail "report thumbnail: $(header content-type)"
call GET "/v2/series/1.2.3.404/thumbnail"; expect 404 "thumbnail of no series"

# --- Video payload: the first fragment, whole or in byte ranges; a range
# that cannot be read as one is ignored, one past the end names the size.
# object|range|status|content type|content range|fragment file|first byte|count
while IFS='|' read -r object range status type content_range fragment first count; do
  call GET "/v2/objects/$object/payload" ${range:+-H "Range: $range"}; expect "$status" "payload $object $range"
  if [ "$status" = 416 ]; then
    [ "$(header content-range)" = "$content_range" ] || fail "payload $object $range: 416 with '$(header content-range)'"
    continue
  fi
  [ "$(header content-type)" = "$type" ] && [ "$(header content-range)" = "$content_range" ] \
    && [ "$(header accept-ranges)" = bytes ] || fail "payload $object $range: $(header content-type) $(header content-range)"
  cmp -s "$BODY" <(tail -c +"$((first + 1))" "$in/$fragment" | head -c "$count") \
    || fail "payload $object $range: $(stat -c %s "$BODY") bytes differ"
done <<EOF_CASES
$V.1.1||200|video/mpeg2|bytes 0-2999/3000|mpeg2.bin|0|3000
$V.1.1|bytes=0-99|206|video/mpeg2|bytes 0-99/3000|mpeg2.bin|0|100
$V.1.1|bytes=2900-9999|206|video/mpeg2|bytes 2900-2999/3000|mpeg2.bin|2900|100
$V.1.1|bytes=1000-|206|video/mpeg2|bytes 1000-2999/3000|mpeg2.bin|1000|2000
$V.1.1|bytes=-10|206|video/mpeg2|bytes 2990-2999/3000|mpeg2.bin|2990|10
$V.1.1|bytes=3000-|416||bytes */3000
$V.1.1|bytes=9-3|200|video/mpeg2|bytes 0-2999/3000|mpeg2.bin|0|3000
$V.1.2||200|video/mp4|bytes 0-1999/2000|h264-1.bin|0|2000
$V.1.2|bytes=1990-2500|206|video/mp4|bytes 1990-1999/2000|h264-1.bin|1990|10
EOF_CASES
call GET "/v2/studies/$V/series/$V.1/objects/$V.1.2/payload" -H 'Accept: video/mpeg2'; expect 200 "nested payload"
cmp -s "$BODY" "$in/h264-1.bin" || fail "nested payload differs"
call GET "/v2/studies/$V/series/$S.1/objects/$V.1.2/payload"; expect 404 "payload under another series"
echo "render on $DB_DRIVER_NAME: ok"
