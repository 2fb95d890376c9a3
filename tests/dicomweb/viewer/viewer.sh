#!/usr/bin/env bash
# A real DICOMweb viewer (dwv, fetching through dicomweb-client) loads a CT
# study from the server in Debian's headless Chromium; the screenshot must
# show the image as the stored window renders it: its dark left half dark,
# its bright right half bright.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"
: "${QV_BUILD_DIR:?}"

[ -x /usr/bin/chromium ] || fail "Debian's chromium is not installed (scripts/install-deps.sh)"
node_dir="$QV_BUILD_DIR/tests/dicomweb/viewer/node"
mkdir -p "$node_dir"
cp "$QV_SOURCE_DIR"/tests/dicomweb/viewer/node/{package.json,package-lock.json,viewer.js,page.html} "$node_dir/"
(cd "$node_dir" && flock "$node_dir/.npm-lock" npm ci --no-audit --no-fund --silent >/dev/null) \
  || fail "npm ci of the viewer page failed"

web_client 127.0.0.1 7

S=1.2.826.0.1.3680043.9.7003.1
# 256 x 256 CT, rescale intercept -1024, window 40/400: the left half at
# -1000 HU (below the window: black), the right half at +1000 HU (above it:
# white).
node -e "const b=Buffer.alloc(256*256*2);for(let i=0;i<256*256;i++)b.writeUInt16LE(i%256<128?24:2024,2*i);require('fs').writeFileSync('$files/ct.raw',b)"
cat >"$files/ct.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [$S.1.1]
(0008,0020) DA [20240131]
(0008,0060) CS [CT]
(0010,0010) PN [VIEWER^TEST]
(0010,0020) LO [PIDV]
(0020,000d) UI [$S]
(0020,000e) UI [$S.1]
(0020,0011) IS [1]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 256
(0028,0011) US 256
(0028,0030) DS [0.5\0.5]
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
dump2dcm -q +te "$files/ct.dump" "$files/ct.dcm"

start_dicomweb_server
store_files "$files/ct.dcm" || fail "storescu failed"

shot="$QV_TEST_TMP/viewer.png"
stats=$(timeout 120 node "$node_dir/viewer.js" "http://127.0.0.1:$web" "$S" "$shot") || fail "the viewer did not show the study"
echo "screenshot: $stats"
[ -s "$shot" ] || fail "no screenshot"
check() { node -e "const s=JSON.parse(process.argv[1]); process.exit(($2) ? 0 : 1)" "$stats" || fail "$1: $stats"; }
check "one instance loaded" 's.instances === 1'
check "screenshot of the viewer" 's.width >= 200 && s.height >= 200'
# The page behind the viewer is mid grey (128): black and white halves mean
# the image itself was drawn, with its stored window.
check "left half dark" 's.quarters[0] < 30'
check "right half bright" 's.quarters[3] > 225'
echo "viewer test passed"
