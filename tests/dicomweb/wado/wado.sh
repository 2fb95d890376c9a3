#!/usr/bin/env bash
# WADO-RS and WADO-URI over instances stored by C-STORE: retrieve in the
# default syntax, byte for byte with "*" and transcoded (checked with the
# toolkit's tools), frames, bulk data links from the metadata, DICOM JSON and
# XML in UTF-8 whatever the stored character set, person names in their
# trimmed form in QIDO and metadata, rendered images and
# thumbnails of the asked sizes, the encapsulated PDF, and bad input.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"
parts_js="$QV_SOURCE_DIR/tests/dicomweb/wado/parts.js"
: "${QV_BUILD_DIR:?}"

# The independent client: the DICOMweb client package the other DICOMweb
# tests use, installed once into the build tree.
node_dir="$QV_BUILD_DIR/tests/dicomweb/node"
mkdir -p "$node_dir"
cp "$QV_SOURCE_DIR"/tests/dicomweb/node/{package.json,package-lock.json} "$QV_SOURCE_DIR/tests/dicomweb/wado/wado_client.js" "$node_dir/"
(cd "$node_dir" && flock "$node_dir/.npm-lock" npm ci --no-audit --no-fund --silent >/dev/null) \
  || fail "npm ci of the DICOMweb client failed"

web_client 127.0.0.1 7

S=1.2.826.0.1.3680043.9.7002.1
CT=$S.1
MF=$S.2
DOC=$S.3

# ---- fixtures ---------------------------------------------------------------
# raw FILE COUNT BYTES EXPR: COUNT samples of BYTES bytes, sample i = EXPR.
raw() { node -e "const n=$2,b=$3,buf=Buffer.alloc(n*b);for(let i=0;i<n;i++){const v=($4)&(b==2?0xffff:0xff);if(b==2)buf.writeUInt16LE(v,2*i);else buf[i]=v;}require('fs').writeFileSync('$1',buf)"; }
raw "$files/ct.raw" 65536 2 '700 + (Math.floor(i/256)*5 + (i%256)*3) % 1400'
raw "$files/mf.raw" 12288 1 '40 + 80*Math.floor(i/4096)'
printf '%%PDF-1.4\n%% a tiny document for the test\n%%%%EOF\n' >"$files/doc.pdf"
[ $(( $(stat -c %s "$files/doc.pdf") % 2 )) -eq 0 ] || printf '\n' >>"$files/doc.pdf"

common_tags() { # STUDY SERIES SOP SOPCLASS MODALITY NUMBER
  cat <<DUMP
(0008,0016) UI [$4]
(0008,0018) UI [$3]
(0008,0020) DA [20240131]
(0008,0060) CS [$5]
(0010,0010) PN [WADO^TEST]
(0010,0020) LO [PIDW]
(0020,000d) UI [$1]
(0020,000e) UI [$2]
(0020,0011) IS [$6]
(0020,0013) IS [1]
DUMP
}
{ common_tags $S $CT $CT.1 1.2.840.10008.5.1.4.1.1.2 CT 1; cat <<DUMP
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 256
(0028,0011) US 256
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [40]
(0028,1051) DS [400]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(7fe0,0010) OW =$files/ct.raw
DUMP
} >"$files/ct.dump"
{ common_tags $S $MF $MF.1 1.2.840.10008.5.1.4.1.1.7.2 MR 2; cat <<DUMP
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [3]
(0028,0010) US 64
(0028,0011) US 64
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB =$files/mf.raw
DUMP
} >"$files/mf.dump"
{ common_tags $S $DOC $DOC.1 1.2.840.10008.5.1.4.1.1.104.1 DOC 3; cat <<DUMP
(0042,0011) OB =$files/doc.pdf
(0042,0012) LO [application/pdf]
DUMP
} >"$files/doc.dump"
# A 3 x 3 image in a study of its own: rendered, it stays 3 x 3.
TINYS=$S.8
TINY=$TINYS.1
printf '\x00\x40\x80\xc0\xff\x80\x40\x00\x20\x00' >"$files/tiny.raw"
{ common_tags $TINYS $TINY $TINY.1 1.2.840.10008.5.1.4.1.1.7 OT 8; cat <<DUMP
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 3
(0028,0011) US 3
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB =$files/tiny.raw
DUMP
} >"$files/tiny.dump"
for f in ct mf doc tiny; do dump2dcm -q +te "$files/$f.dump" "$files/$f.dcm"; done

start_dicomweb_server
store_files "$files/ct.dcm" "$files/mf.dcm" "$files/doc.dcm" "$files/tiny.dcm" || fail "storescu failed"
stored() { find "$storage" -type f -name "*.$1"; }
[ -n "$(stored $CT.1)" ] && [ -n "$(stored $MF.1)" ] && [ -n "$(stored $DOC.1)" ] || fail "C-STORE did not file the three objects"

DICOM=(-H 'Accept: multipart/related; type="application/dicom"')
split_parts() { node "$parts_js" "$QV_TEST_TMP/body" "$QV_TEST_TMP/headers" "$1"; }

# ---- WADO-RS retrieve: in database order, Explicit VR Little Endian by default,
# the stored bytes with "*" -------------------------------------------------------
syntax_of() { dcmdump -q "$1" | sed -n 's/^(0002,0010) UI =\([A-Za-z0-9:-]*\).*/\1/p'; }
expect "study retrieve" "$(http 127.0.0.1 GET /studies/$S "${DICOM[@]}")" 200
header content-type | grep -E '^multipart/related; type="application/dicom"; boundary=' >/dev/null || fail "content type $(header content-type)"
expect "study parts" "$(split_parts "$QV_TEST_TMP/study")" 3
i=0
for sop in $CT.1 $MF.1 $DOC.1; do
  i=$((i + 1))
  expect "part $i syntax" "$(syntax_of "$QV_TEST_TMP/study/$i.body")" LittleEndianExplicit
  grep -i '^content-type: application/dicom; transfer-syntax=1.2.840.10008.1.2.1' "$QV_TEST_TMP/study/$i.headers" >/dev/null \
    || fail "part $i does not name its syntax"
  grep -i "content-disposition: form-data; name=\"$sop\"; filename=\"$sop\"" "$QV_TEST_TMP/study/$i.headers" >/dev/null || fail "part $i disposition"
  grep -i "content-length: $(stat -c %s "$QV_TEST_TMP/study/$i.body")" "$QV_TEST_TMP/study/$i.headers" >/dev/null || fail "part $i length"
done
expect "star syntax" "$(http 127.0.0.1 GET /studies/$S -H 'Accept: multipart/related; type="application/dicom"; transfer-syntax=*')" 200
expect "star parts" "$(split_parts "$QV_TEST_TMP/star")" 3
i=0
for sop in $CT.1 $MF.1 $DOC.1; do
  i=$((i + 1))
  cmp -s "$QV_TEST_TMP/star/$i.body" "$(stored $sop)" || fail "transfer-syntax=*: part $i differs from the stored $sop"
done

# A compressed instance: without a syntax it comes decompressed, never as
# stored; with "*" as stored, its part naming the stored syntax.
# It has a study of its own, so that the other study keeps its three.
LSS=$S.9
LS=$LSS.1
dcmcjpls -q "$files/ct.dcm" "$files/ls.dcm"
dcmodify -q -nb -m "(0020,000d)=$LSS" -m "(0020,000e)=$LS" -m "(0008,0018)=$LS.1" "$files/ls.dcm"
storescu -aet SYS_STORE -aec PACS_Quarvine -xt 127.0.0.1 "$store" "$files/ls.dcm" >/dev/null 2>&1 \
  || fail "storescu of the JPEG-LS image failed"
[ -n "$(stored $LS.1)" ] || fail "C-STORE did not file the JPEG-LS image"
expect "stored compressed" "$(syntax_of "$(stored $LS.1)")" JPEGLSLossless
expect "default syntax" "$(http 127.0.0.1 GET /studies/$LSS/series/$LS "${DICOM[@]}")" 200
split_parts "$QV_TEST_TMP/default" >/dev/null
expect "default part syntax" "$(syntax_of "$QV_TEST_TMP/default/1.body")" LittleEndianExplicit
grep -i '^content-type: application/dicom; transfer-syntax=1.2.840.10008.1.2.1' "$QV_TEST_TMP/default/1.headers" >/dev/null \
  || fail "default part type: $(cat "$QV_TEST_TMP/default/1.headers")"
mkdir -p "$QV_TEST_TMP/default/px"; (cd "$QV_TEST_TMP/default/px" && dcmdump -q +W . "$QV_TEST_TMP/default/1.body" >/dev/null)
cmp -s "$(ls -S "$QV_TEST_TMP"/default/px/*.raw | head -n 1)" "$files/ct.raw" || fail "default syntax: pixels differ"
expect "stored syntax" "$(http 127.0.0.1 GET /studies/$LSS/series/$LS -H 'Accept: multipart/related; type="application/dicom"; transfer-syntax=*')" 200
split_parts "$QV_TEST_TMP/asstored" >/dev/null
cmp -s "$QV_TEST_TMP/asstored/1.body" "$(stored $LS.1)" || fail "transfer-syntax=* must send the stored file"
grep -i '^content-type: application/dicom; transfer-syntax=1.2.840.10008.1.2.4.80' "$QV_TEST_TMP/asstored/1.headers" >/dev/null \
  || fail "stored part type: $(cat "$QV_TEST_TMP/asstored/1.headers")"
# A syntax the server cannot write, unknown or known, is refused: never
# answered with other bytes, never "not found".
for uid in 1.2.3.4.5.6 1.2.840.10008.1.2.4.100; do
  for path in /studies/$S /studies/$LSS/series/$LS/instances/$LS.1; do
    expect "$uid at $path" "$(http 127.0.0.1 GET $path -H "Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=$uid")" 406
  done
  expect "frames in $uid" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/1 -H "Accept: multipart/related; type=\"application/octet-stream\"; transfer-syntax=$uid")" 406
done

# A lossy syntax that cannot hold the stored bits is refused: JPEG baseline
# keeps 8 of the CT's 12 (406, never 200 with values squeezed into 8 bits);
# JPEG Extended keeps all 12. The 8-bit image goes into either. An answer
# keeps its instance UID, says it is lossy, and decoded by the toolkit
# (read by pydicom) its values, rescaled, are the stored ones within the
# lossy error the row allows (the CT's ramp has sharp steps).
while read -r instance uid want bits name error; do
  expect "$instance in $uid" "$(http 127.0.0.1 GET "/studies/$S/series/${instance%.1}/instances/$instance" -H "Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=$uid")" "$want"
  if [ "$want" = 200 ]; then
    split_parts "$QV_TEST_TMP/lossy" >/dev/null
    expect "$instance in $uid: bits stored" "$(dcmdump -q +P 0028,0101 "$QV_TEST_TMP/lossy/1.body" | sed -E 's/^\(0028,0101\) US ([0-9]+).*/\1/')" "$bits"
    expect "$instance in $uid: syntax" "$(dcmdump -q +P 0002,0010 "$QV_TEST_TMP/lossy/1.body" | sed -E 's/.*=([A-Za-z0-9:+-]+).*/\1/')" \
      "$name"
    dcmdjpeg "$QV_TEST_TMP/lossy/1.body" "$QV_TEST_TMP/lossy/plain.dcm" || fail "$instance in $uid: dcmdjpeg cannot decode it"
    /usr/bin/python3 - "$(stored "$instance")" "$QV_TEST_TMP/lossy/plain.dcm" "$bits" "$error" <<'PY' || fail "$instance in $uid: the answer is not the stored image"
import sys, numpy, pydicom
stored, answer = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])
def values(d):
    return d.pixel_array.astype(float) * float(d.get("RescaleSlope", 1)) + float(d.get("RescaleIntercept", 0))
worst = numpy.abs(values(stored) - values(answer)).max()
problems = [what for what, bad in [
    ("bits stored %s" % answer.BitsStored, answer.BitsStored != int(sys.argv[3])),
    ("instance %s" % answer.SOPInstanceUID, answer.SOPInstanceUID != stored.SOPInstanceUID),
    ("lossy flag %s" % answer.get("LossyImageCompression"), answer.get("LossyImageCompression") != "01"),
    ("method %s" % answer.get("LossyImageCompressionMethod"), answer.get("LossyImageCompressionMethod") != "ISO_10918_1"),
    ("no derivation", not answer.get("DerivationDescription")),
    ("largest difference %s" % worst, worst > float(sys.argv[4])),
] if bad]
if problems:
    sys.exit(", ".join(problems))
PY
  fi
done <<TABLE
$CT.1 1.2.840.10008.1.2.4.50 406 - - -
$CT.1 1.2.840.10008.1.2.4.51 200 12 JPEGExtended:Process2+4 32
$MF.1 1.2.840.10008.1.2.4.50 200 8 JPEGBaseline 2
$MF.1 1.2.840.10008.1.2.4.51 200 8 JPEGExtended:Process2+4 2
TABLE

# ---- transcoding: the toolkit reads the syntax asked for ---------------------
while read -r uid name decoder; do
  expect "retrieve in $uid" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1 -H "Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=$uid")" 200
  split_parts "$QV_TEST_TMP/ts" >/dev/null
  dcmdump -q "$QV_TEST_TMP/ts/1.body" | grep "(0002,0010) UI =$name" >/dev/null || fail "$uid: $(dcmdump -q "$QV_TEST_TMP/ts/1.body" | grep 0002,0010)"
  if [ "$decoder" != - ]; then
    $decoder "$QV_TEST_TMP/ts/1.body" "$QV_TEST_TMP/ts/plain.dcm" || fail "$uid: $decoder cannot decode the part"
    mkdir -p "$QV_TEST_TMP/ts/px"; (cd "$QV_TEST_TMP/ts/px" && rm -f ./* && dcmdump -q +W . "$QV_TEST_TMP/ts/plain.dcm" >/dev/null)
    cmp -s "$(ls -S "$QV_TEST_TMP"/ts/px/*.raw 2>/dev/null | head -n 1)" "$files/ct.raw" || fail "$uid: pixels differ after a lossless round trip"
  fi
done <<TABLE
1.2.840.10008.1.2.4.80 JPEGLSLossless dcmdjpls
1.2.840.10008.1.2.4.70 JPEGLossless:Non-hierarchical-1stOrderPrediction dcmdjpeg
1.2.840.10008.1.2.5 RLELossless dcmdrle
1.2.840.10008.1.2.4.90 JPEG2000LosslessOnly -
1.2.840.10008.1.2 LittleEndianImplicit dcmconv
TABLE

# ---- frames and bulk data ---------------------------------------------------
OCTET=(-H 'Accept: multipart/related; type="application/octet-stream"; transfer-syntax=1.2.840.10008.1.2.1')
# Without a syntax, or with "*", frames still are the frames, uncompressed.
for accept in 'multipart/related; type="application/octet-stream"' 'multipart/related; type="application/octet-stream"; transfer-syntax=*'; do
  expect "frame 2 ($accept)" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/2 -H "Accept: $accept")" 200
  split_parts "$QV_TEST_TMP/f2" >/dev/null
  head -c 8192 "$files/mf.raw" | tail -c 4096 | cmp -s - "$QV_TEST_TMP/f2/1.body" || fail "frame 2 ($accept)"
done
expect "frame 1 of a single-frame image" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1/frames/1 "${OCTET[@]}")" 200
split_parts "$QV_TEST_TMP/ct1" >/dev/null
cmp -s "$QV_TEST_TMP/ct1/1.body" "$files/ct.raw" || fail "frame 1 of the CT is its pixel data"
# Several frames: one part per frame, each with its own type.
expect "frames 1,3" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/1,3 "${OCTET[@]}")" 200
expect "answer type of frames" "$(header content-type | sed 's/; boundary=.*//')" 'multipart/related; type="application/octet-stream"'
expect "parts of frames 1,3" "$(split_parts "$QV_TEST_TMP/fr")" 2
head -c 4096 "$files/mf.raw" >"$QV_TEST_TMP/f1"; tail -c 4096 "$files/mf.raw" >"$QV_TEST_TMP/f3"
cmp -s "$QV_TEST_TMP/f1" "$QV_TEST_TMP/fr/1.body" || fail "the first part is not frame 1"
cmp -s "$QV_TEST_TMP/f3" "$QV_TEST_TMP/fr/2.body" || fail "the second part is not frame 3"
for n in 1 2; do
  grep -i '^content-type: application/octet-stream; transfer-syntax=1.2.840.10008.1.2.1' "$QV_TEST_TMP/fr/$n.headers" >/dev/null \
    || fail "part $n of the frames has no type of its own"
done
# Frames in any order, each part the frame named in its place.
expect "frames 3,1" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/3,1 "${OCTET[@]}")" 200
expect "parts of frames 3,1" "$(split_parts "$QV_TEST_TMP/down")" 2
cmp -s "$QV_TEST_TMP/f3" "$QV_TEST_TMP/down/1.body" || fail "the first part is not frame 3"
cmp -s "$QV_TEST_TMP/f1" "$QV_TEST_TMP/down/2.body" || fail "the second part is not frame 1"
# Lists that would repeat or leave the instance are refused whole;
# 64 repeats of one frame in a short URL must not make a large answer.
repeated=$(printf '1,%.0s' $(seq 64)); repeated=${repeated%,}
while read -r what list; do
  expect "frames $what" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/$list "${OCTET[@]}")" 400
  [ "$(stat -c %s "$QV_TEST_TMP/body")" -lt 1000 ] || fail "frames $what: a large answer"
done <<TABLE
repeated $repeated
repeated-once 1,2,2
repeated-apart 2,1,2
zero 0
zero-first 0,1
negative -1
past-the-last 2,4
past-the-last-first 4,2
not-numbers x
half-numbers 1,x
empty-piece 1,,2
TABLE
# HEAD tells the type without sending the frames.
expect "HEAD frames" "$(http 127.0.0.1 HEAD /studies/$S/series/$MF/instances/$MF.1/frames/1,3 "${OCTET[@]}")" 200
header content-type | grep -E '^multipart/related; type="application/octet-stream"' >/dev/null || fail "HEAD frames type $(header content-type)"
# curl writes a HEAD answer's headers where a body would go: count the
# bytes after the headers instead.
expect "HEAD frames body" "$(curl -s -o /dev/null -I -w '%{size_download}' "${OCTET[@]}" "http://127.0.0.1:$web/studies/$S/series/$MF/instances/$MF.1/frames/1,3")" 0
expect "HEAD frame past the last" "$(http 127.0.0.1 HEAD /studies/$S/series/$MF/instances/$MF.1/frames/4 "${OCTET[@]}")" 400

# The Pixel Data link of the metadata fetches exactly the stored pixel bytes.
expect "metadata" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1/metadata -H 'Accept: application/dicom+json')" 200
expect "metadata content type" "$(header content-type)" application/dicom+json
link=$(json 'j[0]["7FE00010"].BulkDataURI')
case "$link" in "http://127.0.0.1:$web/studies/$S/series/$CT/instances/$CT.1/bulk/7fe00010") ;; *) fail "bulk link $link" ;; esac
expect "bulk link" "$(http 127.0.0.1 GET "${link#http://127.0.0.1:$web}" -H 'Accept: multipart/related; type="application/octet-stream"')" 200
split_parts "$QV_TEST_TMP/bulk" >/dev/null
cmp -s "$QV_TEST_TMP/bulk/1.body" "$files/ct.raw" || fail "the bulk data link does not give the Pixel Data bytes"
expect "bulk with comma" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1/bulk/7fe0,0010 -H 'Accept: */*')" 200
expect "bulk of a name" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1/bulk/00100010 -H 'Accept: */*')" 400
expect "bulk absent" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1/bulk/00181030 -H 'Accept: */*')" 404
expect "bulkdata" "$(http 127.0.0.1 GET /studies/$S/series/$CT/instances/$CT.1/bulkdata -H 'Accept: */*')" 200
expect "pixeldata of a document" "$(http 127.0.0.1 GET /studies/$S/series/$DOC/instances/$DOC.1/pixeldata -H 'Accept: */*')" 404

# Study metadata: one object per instance, group 0002 first; XML parts.
expect "study metadata" "$(http 127.0.0.1 GET /studies/$S/metadata -H 'Accept: application/dicom+json')" 200
expect "objects" "$(json 'j.length')" 3
expect "meta first" "$(json 'Object.keys(j[0])[0].slice(0, 4)')" 0002
expect "document link" "$(json 'j[2]["00420011"].BulkDataURI.endsWith("/bulk/00420011")')" true
expect "xml metadata" "$(http 127.0.0.1 GET /studies/$S/metadata -H 'Accept: application/dicom+xml')" 200
expect "xml parts" "$(split_parts "$QV_TEST_TMP/xml")" 3
grep '<NativeDicomModel' "$QV_TEST_TMP/xml/1.body" >/dev/null || fail "no native model"
grep 'keyword="PixelData"' "$QV_TEST_TMP"/xml/*.body >/dev/null && fail "pixel data in XML"

# ---- rendered and thumbnails ----------------------------------------------------
png_size() { node -e "const b=require('fs').readFileSync('$1');console.log(b.readUInt32BE(16)+'x'+b.readUInt32BE(20))"; }
jpeg_size() { node -e "const b=require('fs').readFileSync('$1');let i=2;while(i<b.length){const m=b[i+1];if(m>=0xc0&&m<=0xc2){console.log(b.readUInt16BE(i+7)+'x'+b.readUInt16BE(i+5));break;}i+=2+b.readUInt16BE(i+2);}"; }
is_jpeg() { [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = ffd8 ]; }
# An instance or one frame is one picture of the type asked for (JPEG by
# default), not a multipart body; without a viewport it keeps its own size.
# A thumbnail keeps its own box. PIL, where Debian's python3-pil is there,
# must open every picture.
picture_size() {
  if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    /usr/bin/python3 -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); i.load(); print(i.format.lower(), "%dx%d" % i.size)' "$1" 2>&1
  else
    case "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" in
    ffd8) echo "jpeg $(jpeg_size "$1")" ;;
    8950) echo "png $(png_size "$1")" ;;
    *) echo "neither" ;;
    esac
  fi
}
while read -r what path accept status type size; do
  accept_header=(-H "Accept: $accept"); [ "$accept" = - ] && accept_header=(-H 'Accept:')
  expect "$what" "$(http 127.0.0.1 GET "$path" "${accept_header[@]}")" "$status"
  expect "$what: type" "$(header content-type)" "image/$type"
  expect "$what: picture" "$(picture_size "$QV_TEST_TMP/body")" "$type $size"
done <<TABLE
instance-png-viewport /studies/$S/series/$CT/instances/$CT.1/rendered?viewport=200,300 image/png 200 png 200x300
instance-no-accept /studies/$S/series/$CT/instances/$CT.1/rendered - 200 jpeg 256x256
instance-any /studies/$S/series/$CT/instances/$CT.1/rendered */* 200 jpeg 256x256
instance-jpeg /studies/$S/series/$CT/instances/$CT.1/rendered image/jpeg 200 jpeg 256x256
instance-png /studies/$S/series/$CT/instances/$CT.1/rendered image/png 200 png 256x256
multiframe-instance /studies/$S/series/$MF/instances/$MF.1/rendered image/png 200 png 64x64
tiny-instance /studies/$TINYS/series/$TINY/instances/$TINY.1/rendered image/png 200 png 3x3
tiny-frame /studies/$TINYS/series/$TINY/instances/$TINY.1/frames/1/rendered - 200 jpeg 3x3
frame-png /studies/$S/series/$MF/instances/$MF.1/frames/2/rendered image/png 200 png 64x64
frame-jpeg-viewport /studies/$S/series/$MF/instances/$MF.1/frames/3/rendered?viewport=32,16 image/jpeg 200 jpeg 32x16
thumbnail /studies/$S/series/$CT/instances/$CT.1/thumbnail image/jpeg 200 jpeg 150x150
tiny-thumbnail /studies/$TINYS/series/$TINY/instances/$TINY.1/thumbnail - 200 jpeg 150x150
frame-thumbnail /studies/$S/series/$MF/instances/$MF.1/frames/2/thumbnail image/jpeg 200 jpeg 150x150
TABLE
expect "HEAD rendered instance" "$(http 127.0.0.1 HEAD /studies/$S/series/$CT/instances/$CT.1/rendered -H 'Accept: image/png')" 200
expect "HEAD rendered instance type" "$(header content-type)" image/png
expect "rendered document" "$(http 127.0.0.1 GET /studies/$S/series/$DOC/instances/$DOC.1/rendered -H 'Accept: image/jpeg')" 404
expect "rendered series" "$(http 127.0.0.1 GET /studies/$S/series/$MF/rendered -H 'Accept: */*')" 200
expect "one part per frame" "$(split_parts "$QV_TEST_TMP/rs")" 3
is_jpeg "$QV_TEST_TMP/rs/1.body" || fail "rendered parts default to JPEG"
# A type the resource cannot make is refused, not answered in another.
expect "rendered as DICOM" "$(http 127.0.0.1 GET /studies/$S/series/$MF/rendered -H 'Accept: application/dicom')" 406
expect "rendered as GIF" "$(http 127.0.0.1 GET /studies/$S/series/$MF/rendered -H 'Accept: image/gif')" 406
expect "HEAD rendered" "$(http 127.0.0.1 HEAD /studies/$S/series/$MF/rendered -H 'Accept: image/png')" 200
header content-type | grep -E '^multipart/related; type="image/png"' >/dev/null || fail "HEAD rendered type $(header content-type)"
expect "huge viewport" "$(http 127.0.0.1 GET "/studies/$S/series/$CT/instances/$CT.1/thumbnail?viewport=100000,100000" -H 'Accept: image/jpeg')" 200
expect "capped size" "$(jpeg_size "$QV_TEST_TMP/body")" 4096x4096
expect "frame rendered" "$(http 127.0.0.1 GET "/studies/$S/series/$MF/instances/$MF.1/frames/2/rendered?window=40,-5,linear" -H 'Accept: image/png')" 200
# Several frames, which no single-frame format holds: one part each.
expect "frames 1,3 rendered" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/1,3/rendered -H 'Accept: image/png')" 200
header content-type | grep -E '^multipart/related; type="image/png"' >/dev/null || fail "frames 1,3 rendered type $(header content-type)"
expect "parts of frames 1,3 rendered" "$(split_parts "$QV_TEST_TMP/rf")" 2
expect "frame 3 of 1,3 rendered" "$(picture_size "$QV_TEST_TMP/rf/2.body")" "png 64x64"
for frames in 4 0 1,1 2,4; do
  expect "rendered frames $frames of 3" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/$frames/rendered -H 'Accept: image/png')" 400
done
expect "thumbnail as PNG" "$(http 127.0.0.1 GET /studies/$S/thumbnail -H 'Accept: image/png')" 406
expect "thumbnail" "$(http 127.0.0.1 GET /studies/$S/thumbnail -H 'Accept: image/*')" 200
expect "thumbnail type" "$(header content-type)" image/jpeg
is_jpeg "$QV_TEST_TMP/body" || fail "thumbnail is not JPEG"
for frame in 0 -3 x 1,2; do
  expect "thumbnail of frame $frame" "$(http 127.0.0.1 GET "/studies/$S/series/$MF/instances/$MF.1/frames/$frame/thumbnail" -H 'Accept: image/jpeg')" 400
done
expect "thumbnail of frame 4" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/4/thumbnail -H 'Accept: image/jpeg')" 400
expect "thumbnail of frame 3" "$(http 127.0.0.1 GET /studies/$S/series/$MF/instances/$MF.1/frames/3/thumbnail -H 'Accept: image/jpeg')" 200
expect "document thumbnail" "$(http 127.0.0.1 GET /studies/$S/series/$DOC/thumbnail -H 'Accept: image/jpeg')" 500

# ---- WADO-URI ---------------------------------------------------------------
uri() { echo "/?requestType=WADO&studyUID=$S&seriesUID=$1&objectUID=$1.1${2:-}"; }
expect "uri dicom" "$(http 127.0.0.1 GET "$(uri $CT)" -H 'Accept: application/dicom')" 200
expect "uri dicom type" "$(header content-type)" application/dicom
cmp -s "$QV_TEST_TMP/body" "$(stored $CT.1)" || fail "WADO-URI must send the stored file"
expect "uri jpeg region" "$(http 127.0.0.1 GET "$(uri $CT '&region=0.1,0.2,0.5,0.8&windowCenter=40&windowWidth=400&annotation=patient')" -H 'Accept: image/jpeg')" 200
is_jpeg "$QV_TEST_TMP/body" || fail "WADO-URI image/jpeg"
expect "uri png rows" "$(http 127.0.0.1 GET "$(uri $CT '&rows=64&columns=32')" -H 'Accept: image/png')" 200
expect "uri png size" "$(png_size "$QV_TEST_TMP/body")" 32x64
expect "uri pdf" "$(http 127.0.0.1 GET "$(uri $DOC)" -H 'Accept: application/pdf')" 200
cmp -s "$QV_TEST_TMP/body" "$files/doc.pdf" || fail "WADO-URI PDF differs from the document"
expect "uri pdf of an image" "$(http 127.0.0.1 GET "$(uri $CT)" -H 'Accept: application/pdf')" 400
expect "uri frame 2" "$(http 127.0.0.1 GET "$(uri $MF '&frameNumber=2')" -H 'Accept: image/png')" 200
expect "uri frame 9" "$(http 127.0.0.1 GET "$(uri $MF '&frameNumber=9')" -H 'Accept: image/png')" 400
expect "uri gif" "$(http 127.0.0.1 GET "$(uri $CT)" -H 'Accept: image/gif')" 406
expect "uri unknown type" "$(http 127.0.0.1 GET "$(uri $CT)" -H 'Accept: text/html')" 200
expect "uri unknown type answer" "$(header content-type)" application/dicom
# The standard's contentType parameter names the answer's type.
expect "uri contentType png" "$(http 127.0.0.1 GET "$(uri $CT '&contentType=image/png&rows=64&columns=32')" -H 'Accept: */*')" 200
expect "uri contentType answer" "$(header content-type)" image/png
expect "uri contentType size" "$(png_size "$QV_TEST_TMP/body")" 32x64
expect "uri contentType unknown" "$(http 127.0.0.1 GET "$(uri $CT '&contentType=text/html')" -H 'Accept: */*')" 406

# ---- metadata in UTF-8 whatever the stored character set ----------------------
# The character-set files Debian's python3-pydicom ships, written by others
# (single-byte sets, ISO 2022 escapes, GB18030); pydicom, from Debian's own
# Python, decodes the names the answers must carry. Two files repeat another
# one's instance UID and two have none: the rest is one instance each.
charset_dir=$(/usr/bin/python3 -c 'import os, pydicom.data; print(os.path.join(os.path.dirname(pydicom.data.__file__), "charset_files"))') \
  || fail "python3-pydicom is missing (scripts/install-deps.sh)"
charset_files=()
for name in Arab Fren Germ Greek H31 H32 Hbrw I2 JapMulti KoreanMulti Russ X1 X2; do
  charset_files+=("$charset_dir/chr$name.dcm")
done
store_files "${charset_files[@]}" || fail "storescu of the character-set files failed"
/usr/bin/python3 "$QV_SOURCE_DIR/tests/dicomweb/wado/charsets.py" "http://127.0.0.1:$web" "${charset_files[@]}" \
  || fail "metadata of the character-set files"
# Their names found group by group: a group left out matches any, a named
# group matches whole, wildcards stay in their group, an empty trailing
# group counts for nothing.
while IFS='|' read -r name want; do
  expect "QIDO PatientName=$name" "$(http 127.0.0.1 GET "/studies?PatientName=$(jq -rn --arg v "$name" '$v|@uri')" -H 'Accept: application/dicom+json')" \
    "$([ -z "$want" ] && echo 204 || echo 200)"
  [ -z "$want" ] || expect "QIDO PatientName=$name finds" "$(json 'j.map(s => s["00100020"].Value[0]).sort().join(" ")')" "$want"
done <<TABLE
Wang^XiaoDong=王^小东|X2EXAMPLE
Wang^XiaoDong=王^小东=|X2EXAMPLE
Wang^XiaoDong=王^小東|X1EXAMPLE
Wang^XiaoDong|X1EXAMPLE X2EXAMPLE
Yamada^Tarou|H31EXAMPLE
Yamada*|H31EXAMPLE
=山田*|H31EXAMPLE H32EXAMPLE
==やまだ^たろう|H31EXAMPLE H32EXAMPLE
Yamada^Tarou=山田|
=洪^吉洞|I2EXAMPLE
TABLE

# ---- person names in their trimmed form -----------------------------------------
# DICOM JSON drops empty trailing components: a name whose components are all
# empty has no value. QIDO and metadata answer the same (as C-FIND does).
N=1.2.826.0.1.3680043.9.7002.9
make_dcm "$files/pn1.dcm" $N.1 $N.1.1 $N.1.1.1 '^^^^' PNEMPTY
make_dcm "$files/pn2.dcm" $N.2 $N.2.1 $N.2.1.1 '^JOHN^^^' PNTRAIL
store_files "$files/pn1.dcm" "$files/pn2.dcm" || fail "storescu of the person-name files failed"
name_values() { json "JSON.stringify(j[0]['00100010'].Value || [])"; }
while read -r study pid want; do
  for path in "/studies?PatientID=$pid" "/studies/$study/instances?includefield=00100010" "/studies/$study/metadata"; do
    expect "$path" "$(http 127.0.0.1 GET "$path" -H 'Accept: application/dicom+json')" 200
    expect "name of $path" "$(name_values)" "$want"
  done
done <<TABLE
$N.1 PNEMPTY []
$N.2 PNTRAIL [{"Alphabetic":"^JOHN"}]
TABLE

# ---- an independent client ----------------------------------------------------
mkdir -p "$QV_TEST_TMP/client-rendered"
node "$node_dir/wado_client.js" "http://127.0.0.1:$web" $S $CT $CT.1 "$(stored $CT.1)" $MF $MF.1 "$files/mf.raw" \
  "$QV_TEST_TMP/client-rendered" || fail "the DICOMweb client could not retrieve"
# What the client received opens as a picture of the image's own size.
while read -r name want; do
  expect "the client's rendered $name" "$(picture_size "$QV_TEST_TMP/client-rendered/$name")" "$want"
done <<TABLE
instance-default jpeg 256x256
instance-jpeg jpeg 256x256
instance-png png 256x256
frame-png png 64x64
TABLE

# ---- bad input ----------------------------------------------------------------
while read -r path accept want; do
  expect "GET $path ($accept)" "$(http 127.0.0.1 GET "$path" -H "Accept: $accept")" "$want"
done <<TABLE
/studies/1.2.3.404 application/dicom 404
/studies/$S/series/$MF/instances/$CT.1 application/dicom 404
/studies/* application/dicom 404
/studies/$S/series/$CT/instances/$CT.1/rendered?window=40,0,linear image/jpeg 200
/?requestType=wado&studyUID=$S&seriesUID=$CT&objectUID=$CT.1 application/dicom 400
/?requestType=WADO&studyUID=$S&seriesUID=$CT&objectUID=$CT.1&windowCenter=40 image/jpeg 400
/?requestType=WADO&studyUID=$S&seriesUID=$CT&objectUID=$CT.404 application/dicom 404
TABLE
# Without Accept any type will do (RFC 9110): the resource's default.
expect "no accept" "$(curl -s -o /dev/null -w '%{http_code}' -H 'Accept:' "http://127.0.0.1:$web/studies/$S")" 200
expect "unsatisfiable accept" "$(http 127.0.0.1 GET /studies/$S -H 'Accept: text/html')" 406
expect "refused type" "$(http 127.0.0.1 GET /studies/$S -H 'Accept: application/dicom;q=0, text/html')" 406

kill -0 "$SERVER_PID" || fail "server died"
stop_server TERM
echo "wado: all checks passed"
