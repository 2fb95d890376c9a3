#!/usr/bin/env bash
# An archive past 3 GiB: a study of 13 frames-heavy instances (256 MiB of
# incompressible pixels each) is packed by the archiver; Python's zipfile
# reads the archive's sizes and offsets (entries past 2 GiB), the last entry
# unpacks to the stored file, and byte ranges past 2 GiB and 3 GiB come back
# as the archive holds them, while a range from 4 GiB on (which a 32-bit
# position would wrap into the file) is refused. Slow: its own label.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

# The instances, their stored copies and the archive need about 7 GiB at
# once: on a machine without that room the test is reported as skipped.
need=$((8 * 1024 * 1024 * 1024))
avail=$(df --output=avail -B1 "$QV_TEST_TMP" | tail -n 1 | tr -d ' ')
if [ "$avail" -lt "$need" ]; then
  echo "SKIPPED: needs 8 GiB free under $QV_TEST_TMP, $avail bytes available"
  exit 77
fi

PASSWORD='Test-Pa55w0rd!'
BODY="$QV_TEST_TMP/body"
HEADERS="$QV_TEST_TMP/headers"
files="$QV_TEST_TMP/files"
storage="$QV_TEST_TMP/storage"
temporary="$QV_TEST_TMP/tmp"
mkdir -p "$files" "$storage" "$temporary"
http=$(free_port 21860)
store=$(free_port 21860)
setting HttpServiceSettings/http-port "$http"
setting dicom/temporary_folder "$temporary"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/free_disk_space_limit 1
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 1000000)" >/dev/null
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_STORE', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
start_server QUARVINE_DEFAULT_ADMIN_PASSWORD="$PASSWORD"
wait_for_log "HttServer listenning $http port"
wait_for_log "StoreService on port $store$"

call() {
  local method=$1 path=$2; shift 2
  STATUS=$(curl -s -g --max-time 120 -H Expect: -X "$method" -b "$QV_TEST_TMP/jar" -c "$QV_TEST_TMP/jar" \
    -D "$HEADERS" -o "$BODY" -w '%{http_code}' "$@" "http://127.0.0.1:$http$path" || true)
}
expect() { [ "$STATUS" = "$1" ] || fail "$2: status $STATUS, expected $1; body: $(head -c 300 "$BODY")"; }
header() { grep -i "^$1:" "$HEADERS" | head -n 1 | cut -d: -f2- | sed 's/^ //; s/\r$//'; }
call POST "/v2/login?login=admin&password=$(jq -rn --arg p "$PASSWORD" '$p|@uri')"
expect 200 login

# A 1 MiB random block repeated: its copies lie further apart than deflate's
# 32 KiB window, so the archive is as large as the files.
count=13
frames=256
head -c 1048576 /dev/urandom >"$files/block"
for _ in $(seq $frames); do cat "$files/block"; done >"$files/pixels"
study=1.2.826.0.1.3680043.9.7004.1
for n in $(seq $count); do
  cat >"$files/image.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]
(0008,0018) UI [$study.1.$n]
(0008,0060) CS [OT]
(0010,0020) LO [LARGE]
(0020,000d) UI [$study]
(0020,000e) UI [$study.1]
(0020,0013) IS [$n]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [$frames]
(0028,0010) US 1024
(0028,0011) US 1024
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB =$files/pixels
DUMP
  dump2dcm -q +ti "$files/image.dump" "$files/image.dcm" || fail "dump2dcm"
  out=$(storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$files/image.dcm" 2>&1) || fail "storescu of $n: $out"
  rm "$files/image.dcm"
done
rm "$files/pixels"
bytes=$(find "$storage" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
[ "$(find "$storage" -type f | wc -l)" -eq $count ] || fail "stored $(find "$storage" -type f | wc -l) files"
[ "$bytes" -gt $((3 * 1024 * 1024 * 1024)) ] || fail "the study holds only $bytes bytes"

call POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$study\"}"
expect 201 "archiver session"
id=$(jq -r .id "$BODY")
for _ in $(seq 1200); do
  call GET "/v2/archiver/$id"
  case "$(jq -r .state "$BODY")" in ready | processing) ;; *) break ;; esac
  sleep 0.5
done
[ "$(jq -r .state "$BODY")" = finished ] || fail "archive not finished: $(cat "$BODY")"
[ "$(jq -r .filesProcessed "$BODY")" = $count ] || fail "status: $(cat "$BODY")"
mapfile -t zips < <(find "$temporary" -name '*.zip')
[ "${#zips[@]}" -eq 1 ] || fail "archives in the temporary folder: ${zips[*]}"
zip=${zips[0]}
size=$(stat -c %s "$zip")
[ "$size" -gt $((3 * 1024 * 1024 * 1024)) ] || fail "the archive holds only $size bytes"

# Python's zipfile reads the central directory; every entry's size is its
# stored file's, the offsets pass 2 GiB, and the last entry unpacks (CRC
# checked) to the stored file.
python3 - "$zip" "$storage" "$study.1" <<'PY' || fail "the archive does not read back"
import os, sys, zipfile
archive, storage, series = sys.argv[1:4]
stored = {}
for root, _, names in os.walk(storage):
    for name in names:
        stored[name] = os.path.join(root, name)
with zipfile.ZipFile(archive) as z:
    entries = z.infolist()
    assert len(entries) == len(stored), [e.filename for e in entries]
    for e in entries:
        folder, name = e.filename.split("/")
        assert folder == series, e.filename
        assert e.file_size == os.path.getsize(stored[name]), (e.filename, e.file_size)
        assert e.compress_type == zipfile.ZIP_DEFLATED, e.filename
    offsets = [e.header_offset for e in entries]
    assert offsets == sorted(offsets) and offsets[-1] > 2**31, offsets
    last = entries[-1]
    with z.open(last) as packed, open(stored[last.filename.split("/")[1]], "rb") as original:
        while True:
            a = packed.read(1 << 20)
            b = original.read(1 << 20)
            assert a == b, "last entry differs from its stored file"
            if not a:
                break
PY

# Byte ranges of the download, read against the archive file itself.
check_range() {
  local first=$1 last=$2
  call GET "/v2/archiver/$id/result" -H "Range: bytes=$first-$last"
  expect 206 "range $first-$last"
  [ "$(header content-range)" = "bytes $first-$last/$size" ] || fail "content-range of $first-$last: $(header content-range)"
  cmp "$BODY" <(tail -c +$((first + 1)) "$zip" | head -c $((last - first + 1))) || fail "bytes $first-$last differ from the archive"
}
two=$((2 * 1024 * 1024 * 1024))
three=$((3 * 1024 * 1024 * 1024))
four=$((4 * 1024 * 1024 * 1024))
check_range $((two - 100)) $((two + 99))
check_range $((three + 12345)) $((three + 22344))
check_range $((size - 4096)) $((size - 1))
call GET "/v2/archiver/$id/result" -H "Range: bytes=-1000"
expect 206 "last 1000 bytes"
[ "$(header content-range)" = "bytes $((size - 1000))-$((size - 1))/$size" ] || fail "suffix content-range: $(header content-range)"
cmp "$BODY" <(tail -c 1000 "$zip") || fail "the last 1000 bytes differ"
call GET "/v2/archiver/$id/result" -H "Range: bytes=$((four + 100))-$((four + 199))"
expect 416 "range past 4 GiB"
call GET "/v2/archiver/$id/result" -H "Range: bytes=$four-"
expect 416 "open range from 4 GiB"

call DELETE "/v2/archiver/$id"
expect 204 "archiver close"
[ ! -e "$zip" ] || fail "the archive outlived its session"
echo PASS
