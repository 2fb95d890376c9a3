#!/usr/bin/env bash
# Two servers on loopback, each with its own database, ports and folders:
# A packs a study into a zip archive (entries named by series and stored file,
# files identical to A's); B takes A's files in chunks, refuses repeated,
# out-of-order and oversized chunks without touching the partial file,
# commits them through its store pipeline, and B then holds the study with
# files identical to A's. A file that was never completed is never
# imported, also when B is killed in the middle of it. A's sender uploads
# the study to a small HTTP peer, one POST per stored file, and reports a
# refusing or missing peer as a failed upload; it uploads to B's own receiver
# with B's login cookie as a destination header.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1
source "$QV_SOURCE_DIR/tests/support/peers.sh"
# Instance A gets a second database: the test runs inside two with-db.sh.
second_database

PASSWORD='Test-Pa55w0rd!'
first=21800; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=21830
declare -A HTTP
peer A "$PEER_DB_NAME"
peer B "$DB_NAME"
BODY="$QV_TEST_TMP/body"
HEADERS="$QV_TEST_TMP/headers"
files="$QV_TEST_TMP/files"
mkdir -p "$files"


setup() {
  local who=$1
  HTTP[$who]=$(free_port "$first"); used_ports+="${HTTP[$who]} "
  peer_storage "$who" "$first"
  on "$who" setting HttpServiceSettings/http-port "${HTTP[$who]}"
  on "$who" sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('SYS_STORE', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
}

start() {
  local who=$1
  start_peer "$who" QUARVINE_DEFAULT_ADMIN_PASSWORD="$PASSWORD"
  wait_peer_log "$who" "HttServer listenning ${HTTP[$who]} port" 1 60
  wait_peer_started "$who"
  rm -f "$QV_TEST_TMP/$who/jar"
  call "$who" POST "/v2/login?login=admin&password=$(jq -rn --arg p "$PASSWORD" '$p|@uri')"
  expect 200 "login on $who"
}

stop_all() {
  [ -n "${SINK:-}" ] && kill "$SINK" 2>/dev/null || true
  kill_peers
  rm -rf "$QV_TEST_TMP"
}
trap stop_all EXIT

# call WHO METHOD PATH [curl arguments...]: STATUS, $BODY and $HEADERS.
call() {
  local who=$1 method=$2 path=$3; shift 3
  STATUS=$(curl -s -g --max-time 60 -H Expect: -X "$method" -b "$QV_TEST_TMP/$who/jar" -c "$QV_TEST_TMP/$who/jar" \
    -D "$HEADERS" -o "$BODY" -w '%{http_code}' "$@" "http://127.0.0.1:${HTTP[$who]}$path" || true)
}
expect() { [ "$STATUS" = "$1" ] || fail "$2: status $STATUS, expected $1; body: $(head -c 300 "$BODY")"; }
header() { grep -i "^$1:" "$HEADERS" | head -n 1 | cut -d: -f2- | sed 's/^ //; s/\r$//'; }

# chunk WHO SESSION FILE-ID FILE FIRST LAST: sends bytes FIRST..LAST of FILE.
chunk() {
  local who=$1 session=$2 id=$3 file=$4 from=$5 to=$6 size
  size=$(stat -c %s "$file")
  dd if="$file" of="$QV_TEST_TMP/chunk" iflag=skip_bytes,count_bytes skip="$from" count=$((to - from + 1)) status=none
  call "$who" POST "/v2/receiver/$session" -H "File-Id: $id" -H "Content-Range: bytes $from-$to/$size" \
    -H 'Content-Type: application/octet-stream' --data-binary @"$QV_TEST_TMP/chunk"
}

# make_dcm FILE STUDY SERIES SOP MODALITY: a small image, 4 KiB of pixels
# that all images share.
make_dcm() {
  make_image "$1" -s 64 -p "$files/pixels" "(0008,0018) UI [$4]" "(0020,000d) UI [$2]" "(0020,000e) UI [$3]" \
    "(0008,0060) CS [$5]" "(0010,0010) PN [PEER^TEST]" "(0010,0020) LO [PEER1]"
}

# found WHO STUDY: how many instances of the study WHO answers for in a
# study-level C-FIND on its store port (0 when it does not know the study).
found() {
  local out n
  out=$(findscu -v -S -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "${STORE[$1]}" \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$2" -k NumberOfStudyRelatedInstances= 2>&1) || fail "findscu on $1: $out"
  grep "Received Final Find Response (Success)" >/dev/null <<<"$out" || fail "findscu on $1: $out"
  n=$(sed -n 's/.*(0020,1208) IS \[ *\([0-9]*\) *\].*/\1/p' <<<"$out" | head -n 1)
  echo "${n:-0}"
}

study=1.2.826.0.1.3680043.9.7002.1
series1=$study.1
series2=$study.2
setup A; setup B
start A; start B

# --- A holds a study of two series ---
make_dcm "$files/1.dcm" $study $series1 $series1.1 CT
make_dcm "$files/2.dcm" $study $series1 $series1.2 CT
make_dcm "$files/3.dcm" $study $series2 $series2.1 MR
out=$(storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "${STORE[A]}" "$files"/[123].dcm 2>&1) || fail "storescu: $out"
mapfile -t stored < <(find "$QV_TEST_TMP/A/storage" -type f | sort)
[ "${#stored[@]}" -eq 3 ] || fail "A stored ${#stored[@]} files"

# --- A's archiver packs the study ---
call A POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$study\"}"
expect 201 "archiver session"
archive_id=$(jq -r .id "$BODY")
[ "$(jq -r .filesCount "$BODY")" = 3 ] || fail "filesCount: $(cat "$BODY")"
[ "$(header location)" = "http://127.0.0.1:${HTTP[A]}/v2/archiver/$archive_id" ] || fail "location: $(header location)"
for _ in $(seq 100); do
  call A GET "/v2/archiver/$archive_id"
  [ "$(jq -r .state "$BODY")" = finished ] && break
  sleep 0.1
done
[ "$(jq -r .state "$BODY")" = finished ] || fail "archive not finished: $(cat "$BODY")"
[ "$(jq -r .filesProcessed "$BODY")" = 3 ] || fail "status: $(cat "$BODY")"
call A GET "/v2/archiver/$archive_id/result"
expect 200 "archive download"
cp "$BODY" "$QV_TEST_TMP/study.zip"
size=$(stat -c %s "$QV_TEST_TMP/study.zip")
[ "$(header content-range)" = "bytes */$size" ] || fail "content-range: $(header content-range)"
[ "$(header content-type)" = application/zip ] || fail "content-type: $(header content-type)"
[ "$(header content-disposition)" = "filename=\"${archive_id}_$study\"" ] || fail "disposition: $(header content-disposition)"
unzip -tq "$QV_TEST_TMP/study.zip" >/dev/null || fail "the archive does not test clean: $(unzip -t "$QV_TEST_TMP/study.zip")"
mkdir "$QV_TEST_TMP/unzipped"
unzip -q "$QV_TEST_TMP/study.zip" -d "$QV_TEST_TMP/unzipped" || fail "the archive does not unzip"
for path in "${stored[@]}"; do
  series_uid=$(dcmdump -q +P 0020,000e "$path" | sed 's/.*\[\(.*\)\].*/\1/')
  entry="$QV_TEST_TMP/unzipped/$series_uid/$(basename "$path")"
  cmp "$path" "$entry" || fail "archive entry $entry differs from A's file"
done
[ "$(find "$QV_TEST_TMP/unzipped" -type f | wc -l)" -eq 3 ] || fail "archive entries: $(unzip -l "$QV_TEST_TMP/study.zip")"
# A byte range of the archive, and a range past its end.
call A GET "/v2/archiver/$archive_id/result" -H 'Range: bytes=0-99'
expect 206 "archive range"
[ "$(header content-range)" = "bytes 0-99/$size" ] || fail "range content-range: $(header content-range)"
cmp "$BODY" <(head -c 100 "$QV_TEST_TMP/study.zip") || fail "range bytes differ"
call A GET "/v2/archiver/$archive_id/result" -H "Range: bytes=$size-"
expect 416 "range past the end"
[ "$(header content-range)" = "bytes */$size" ] || fail "416 content-range: $(header content-range)"
# Ranges that cannot be served as asked are ignored: the whole archive. The
# archive has no validator, so an If-Range never matches it.
for range in 'items=0-1' 'bytes=9-0' 'bytes=99999999999999999999-'; do
  call A GET "/v2/archiver/$archive_id/result" -H "Range: $range"
  expect 200 "range $range"
  cmp -s "$BODY" "$QV_TEST_TMP/study.zip" || fail "range $range: not the whole archive"
done
call A GET "/v2/archiver/$archive_id/result" -H 'Range: bytes=0-99' -H 'If-Range: "other-tag"'
expect 200 "If-Range with an entity tag"
cmp -s "$BODY" "$QV_TEST_TMP/study.zip" || fail "If-Range: not the whole archive"
# A study the server does not hold has nothing to pack.
call A POST /v2/archiver -H 'Content-Type: application/json' --data '{"studyUid": "1.2.826.0.1.3680043.9.7002.404"}'
expect 404 "archiver of an unknown study"
call A GET /v2/archiver
[ "$(jq -r "[.[]? | .id] | length" "$BODY")" = 1 ] || fail "a session was left for the unknown study: $(cat "$BODY")"
# An archiver route never finds another kind's session.
call B POST /v2/receiver -H 'Content-Type: application/json' --data '{"expectedSize": 100000}'
expect 201 "receiver session"
receiver_id=$(jq -r .id "$BODY")
[ "$(jq -r .chunkSize "$BODY")" = 512 ] || fail "chunkSize: $(cat "$BODY")"
call B GET "/v2/archiver/$receiver_id"
expect 404 "archiver route with a receiver's id"

# --- B receives A's files in chunks ---
chunk_size=1000
for path in "${stored[@]}"; do
  id=$(basename "$path")
  total=$(stat -c %s "$path")
  for ((from = 0; from < total; from += chunk_size)); do
    to=$((from + chunk_size - 1)); [ $to -ge "$total" ] && to=$((total - 1))
    chunk B "$receiver_id" "$id" "$path" $from $to
    expect 200 "chunk $from-$to of $id"
  done
done
# A completed file takes no further chunk, even one announcing a larger size.
last=$(basename "${stored[2]}")
head -c 10 /dev/zero >"$QV_TEST_TMP/chunk"
size3=$(stat -c %s "${stored[2]}")
call B POST "/v2/receiver/$receiver_id" -H "File-Id: $last" -H "Content-Range: bytes $size3-$((size3 + 9))/$((size3 + 10))" --data-binary @"$QV_TEST_TMP/chunk"
expect 409 "chunk onto a completed file"
# Nor a whole file of the same File-Id: it would overwrite the queued one.
call B POST "/v2/receiver/$receiver_id" -H "File-Id: $last" --data-binary @"$QV_TEST_TMP/chunk"
expect 409 "a whole file onto a completed one"
cmp -s "${stored[2]}" "$(find "$QV_TEST_TMP/B/tmp" -type f -name "$last" | head -n 1)" || fail "the completed file was overwritten"
call B GET "/v2/receiver/$receiver_id?type=pending"
expect 200 "pending list"
[ "$(jq length "$BODY")" = 3 ] || fail "pending: $(cat "$BODY")"
# Faults on a fourth file: out of order, repeated, past the size, bad name.
fourth="$files/4.dcm"
make_dcm "$fourth" 1.2.826.0.1.3680043.9.7002.9 1.2.826.0.1.3680043.9.7002.9.1 1.2.826.0.1.3680043.9.7002.9.1.1 CT
total=$(stat -c %s "$fourth")
chunk B "$receiver_id" partial "$fourth" 1000 1999; expect 416 "chunk out of order"
chunk B "$receiver_id" partial "$fourth" 0 999;    expect 200 "first chunk"
chunk B "$receiver_id" partial "$fourth" 0 999;    expect 416 "repeated chunk"
chunk B "$receiver_id" partial "$fourth" 2000 2999; expect 416 "chunk after a gap"
dd if="$fourth" of="$QV_TEST_TMP/chunk" iflag=count_bytes count=2000 status=none
call B POST "/v2/receiver/$receiver_id" -H "File-Id: partial" -H "Content-Range: bytes 1000-2999/2000" --data-binary @"$QV_TEST_TMP/chunk"
expect 416 "chunk past the announced size"
[ "$(stat -c %s "$(ls -d "$QV_TEST_TMP"/B/tmp/process-*/Receiver/"$receiver_id"/partial)")" = 1000 ] || fail "the partial file changed"
call B POST "/v2/receiver/$receiver_id" -H "File-Id: ../escape" --data-binary @"$QV_TEST_TMP/chunk"
expect 400 "File-Id with a path"
[ -z "$(find "$QV_TEST_TMP/B/tmp" -path "*/Receiver/escape")" ] || fail "a File-Id left the session folder"
call B POST "/v2/receiver/$receiver_id" -H "File-Id: x" -H "Content-Range: bytes 0-1/2" -H 'Content-Length:' --data-binary @/dev/null
[ "$STATUS" = 411 ] || [ "$STATUS" = 416 ] || fail "chunk without a length: $STATUS"

call B POST "/v2/receiver/$receiver_id/commit"
expect 204 "commit"
call B POST "/v2/receiver/$receiver_id" -H "File-Id: $last" --data-binary @"${stored[2]}"
expect 409 "a committed file again"
call B GET "/v2/receiver/$receiver_id?type=committed"
expect 200 "committed list"
[ "$(jq -r '.[0].uid' "$BODY")" = "$study" ] || fail "committed: $(cat "$BODY")"
[ "$(jq '[.[0].series[].objects | length] | add' "$BODY")" = 3 ] || fail "committed objects: $(cat "$BODY")"
# The series as the administration API shows them, without their status.
jq -e '.[0].series | all(has("datetime") and has("sopClassUids") and has("transferSyntaxUids") and has("framesCount")
  and (has("status") | not))' "$BODY" >/dev/null || fail "committed series are not the record form: $(cat "$BODY")"
[ "$(header content-range)" = "items */1" ] || fail "committed content-range: $(header content-range)"
call B GET "/v2/receiver/$receiver_id?type=failed"
[ "$(jq length "$BODY")" = 0 ] || fail "failed list: $(cat "$BODY")"
call B GET "/v2/receiver/$receiver_id" -H 'Range: bytes=0-10'
expect 416 "results in bytes"
[ "$(header accept-ranges)" = items ] || fail "accept-ranges: $(header accept-ranges)"
call B GET "/v2/receiver/$receiver_id?type=Failed"
expect 400 "type with a capital"
call B POST "/v2/receiver/$receiver_id/commit"
expect 500 "commit of an empty queue"

[ "$(found A $study)" = 3 ] || fail "A's study is not as stored"
[ "$(found B $study)" = 3 ] || fail "B has not archived the study's three instances"
[ "$(found B 1.2.826.0.1.3680043.9.7002.9)" = 0 ] || fail "the partial file was imported"
for path in "${stored[@]}"; do
  copy=$(find "$QV_TEST_TMP/B/storage" -type f -name "$(basename "$path")")
  [ -n "$copy" ] || fail "B has no $(basename "$path")"
  cmp "$path" "$copy" || fail "B's $(basename "$path") differs from A's"
done

# --- closing: the session is gone, the partial file stays ---
call B DELETE "/v2/receiver/$receiver_id"
expect 204 "close"
for method in GET DELETE; do call B $method "/v2/receiver/$receiver_id"; expect 404 "$method after close"; done
call B POST "/v2/receiver/$receiver_id/commit"; expect 404 "commit after close"

# --- A's sender uploads the study to an HTTP peer, one POST per file ---
sink_port=$(free_port "$first"); used_ports+="$sink_port "
mkdir -p "$QV_TEST_TMP/sink" "$QV_TEST_TMP/sink2"
python3 "$QV_SOURCE_DIR/tests/transfer/sink.py" "$sink_port" "$QV_TEST_TMP/sink" &
SINK=$!
until ss -Htln "( sport = :$sink_port )" | grep . >/dev/null; do sleep 0.1; done
# upload PORT [QUERY] [HEADERS] [STUDY] [PATH]: a dicom upload of a study to
# PORT (PATH /import) with the destination's HEADERS (a JSON object).
upload() {
  call A POST "/v2/sender${2:-}" -H 'Content-Type: application/json' \
    --data "{\"destination\": {\"url\": \"http://127.0.0.1:$1${5:-/import}\", \"headers\": ${3:-{\}}}, \"studyUid\": \"${4:-$study}\"}"
}
wait_upload() {
  for _ in $(seq 100); do
    call A GET "/v2/sender/$1?last-image=1"
    [ "$(jq -r .state "$BODY")" != uploading ] && break
    sleep 0.1
  done
}
upload "$sink_port" "?data-type=DICOM" '{"X-Site": "north"}'
expect 201 "sender session"
sender_id=$(jq -r .id "$BODY")
[ "$(jq -r .objectsCount "$BODY")" = 3 ] || fail "objectsCount: $(cat "$BODY")"
wait_upload "$sender_id"
[ "$(jq -r .state "$BODY")" = finished ] || fail "upload: $(cat "$BODY")"
[ "$(jq -r .objectsProcessed "$BODY")" = 3 ] || fail "upload progress: $(cat "$BODY")"
[ "$(jq -r '[.objectUids[].frame] | add' "$BODY")" = 0 ] || fail "objectUids: $(cat "$BODY")"
call A GET "/v2/sender/$sender_id"
[ "$(jq -r '.objectUids | type' "$BODY")" = string ] || fail "objectUids without last-image: $(cat "$BODY")"
[[ "$(jq -r .objectUids "$BODY")" == $study.* ]] || fail "last delivered UID: $(cat "$BODY")"
for n in 1 2 3; do
  head -n 1 "$QV_TEST_TMP/sink/$n.head" | grep -F "POST /import? HTTP/1.1" >/dev/null || fail "request line: $(head -n 1 "$QV_TEST_TMP/sink/$n.head")"
  grep -i '^content-type: application/octet-stream' "$QV_TEST_TMP/sink/$n.head" >/dev/null || fail "content type: $(cat "$QV_TEST_TMP/sink/$n.head")"
  grep -i '^x-site: north' "$QV_TEST_TMP/sink/$n.head" >/dev/null || fail "destination header: $(cat "$QV_TEST_TMP/sink/$n.head")"
  cmp "$QV_TEST_TMP/sink/$n.body" "${stored[$((n - 1))]}" 2>/dev/null \
    || cmp "$QV_TEST_TMP/sink/$n.body" "${stored[0]}" 2>/dev/null || cmp "$QV_TEST_TMP/sink/$n.body" "${stored[1]}" 2>/dev/null \
    || cmp "$QV_TEST_TMP/sink/$n.body" "${stored[2]}" 2>/dev/null || fail "upload body $n is none of A's files"
done
[ ! -e "$QV_TEST_TMP/sink/4.body" ] || fail "more requests than files"
# The peer refuses the second file: the upload fails after one delivery.
kill "$SINK"; wait "$SINK" 2>/dev/null || true
python3 "$QV_SOURCE_DIR/tests/transfer/sink.py" "$sink_port" "$QV_TEST_TMP/sink2" 2 503 &
SINK=$!
until ss -Htln "( sport = :$sink_port )" | grep . >/dev/null; do sleep 0.1; done
upload "$sink_port"
expect 201 "second sender session"
refused_id=$(jq -r .id "$BODY")
wait_upload "$refused_id"
[ "$(jq -r .state "$BODY")" = failed ] || fail "refused upload: $(cat "$BODY")"
[ "$(jq -r .objectsProcessed "$BODY")" = 1 ] || fail "refused upload progress: $(cat "$BODY")"
kill "$SINK"; wait "$SINK" 2>/dev/null || true
# No peer at all: the upload fails.
upload "$sink_port"
expect 201 "sender session without a peer"
gone_id=$(jq -r .id "$BODY")
wait_upload "$gone_id"
[ "$(jq -r .state "$BODY")" = failed ] || fail "upload to no peer: $(cat "$BODY")"
# Refusals of the create route.
call A POST "/v2/sender?data-type=RAW" --data '{}'
expect 400 "data-type RAW"
[ "$(cat "$BODY")" = 'Incorrect "data-type" parameter value: RAW' ] || fail "data-type text: $(cat "$BODY")"
call A POST /v2/sender --data 'not json'
expect 500 "sender body that is no JSON"
# Refused requests leave no session behind (ids are handed out in order).
for id in $((gone_id + 1)) $((gone_id + 2)); do
  call A GET "/v2/sender/$id"; expect 404 "a session of a refused request ($id)"
done
call A GET /v2/sender/abc; expect 404 "sender id that is no number"
call A GET "/v2/sender/$archive_id"; expect 404 "sender route with an archiver's id"
call A DELETE "/v2/sender/$sender_id"; expect 204 "sender close"
call A DELETE "/v2/sender/$sender_id"; expect 404 "sender close twice"

# --- A's sender uploads a study to B's own receiver, which takes files only
# with a login cookie; B then commits and holds the study as A's files ---
peer_study=1.2.826.0.1.3680043.9.7002.6
for n in 1 2; do make_dcm "$files/peer$n.dcm" $peer_study $peer_study.1 $peer_study.1.$n CT; done
out=$(storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "${STORE[A]}" "$files"/peer[12].dcm 2>&1) || fail "storescu: $out"
b_sid=$(awk '$6 == "sid" { print $7 }' "$QV_TEST_TMP/B/jar" | tail -n 1)
[ -n "$b_sid" ] || fail "no login cookie of B: $(cat "$QV_TEST_TMP/B/jar")"
call B POST /v2/receiver -H 'Content-Type: application/json' --data '{"expectedSize": 100000}'
expect 201 "receiver session for A's sender"
peer_receiver=$(jq -r .id "$BODY")
upload "${HTTP[B]}" "" '{}' $peer_study "/v2/receiver/$peer_receiver"
expect 201 "upload to B without its cookie"
wait_upload "$(jq -r .id "$BODY")"
[ "$(jq -r .state "$BODY")" = failed ] || fail "upload to B without its cookie: $(cat "$BODY")"
[ "$(jq -r .objectsProcessed "$BODY")" = 0 ] || fail "B took a file without its cookie: $(cat "$BODY")"
upload "${HTTP[B]}" "" "{\"Cookie\": \"sid=$b_sid\"}" $peer_study "/v2/receiver/$peer_receiver"
expect 201 "upload to B with its cookie"
wait_upload "$(jq -r .id "$BODY")"
[ "$(jq -r .state "$BODY")" = finished ] || fail "upload to B: $(cat "$BODY")"
[ "$(jq -r .objectsProcessed "$BODY")" = 2 ] || fail "upload to B progress: $(cat "$BODY")"
call B POST "/v2/receiver/$peer_receiver/commit"
expect 204 "commit of A's upload"
[ "$(found B $peer_study)" = 2 ] || fail "B does not hold the uploaded study"
for n in 1 2; do
  mine=$(find "$QV_TEST_TMP/A/storage" -type f -name "*$peer_study.1.$n")
  theirs=$(find "$QV_TEST_TMP/B/storage" -type f -name "*$peer_study.1.$n")
  [ -n "$mine" ] && [ -n "$theirs" ] || fail "instance $n of the uploaded study: A '$mine', B '$theirs'"
  cmp "$mine" "$theirs" || fail "B's copy of instance $n differs from A's"
done

# --- A's sender uploads one series as decoded first frames ("raw") ---
# The series is stored JPEG-compressed, so the bodies show the decoding: each
# must equal the pixels the image was made of and dcmdjpeg's Pixel Data.
raw_study=1.2.826.0.1.3680043.9.7002.5
raw_series=$raw_study.1
for n in 1 2; do
  make_dcm "$files/raw$n.plain" $raw_study $raw_series $raw_series.$n CT
  dcmcjpeg +e1 "$files/raw$n.plain" "$files/raw$n.dcm" || fail "dcmcjpeg"
done
out=$(storescu -xs -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "${STORE[A]}" "$files"/raw[12].dcm 2>&1) || fail "storescu: $out"
mkdir -p "$QV_TEST_TMP/sink3"
# A fresh port: the first sink's port was left free and may be taken since.
sink_port=$(free_port "$first"); used_ports+="$sink_port "
python3 "$QV_SOURCE_DIR/tests/transfer/sink.py" "$sink_port" "$QV_TEST_TMP/sink3" &
SINK=$!
until ss -Htln "( sport = :$sink_port )" | grep . >/dev/null; do sleep 0.1; done
raw_url="http://127.0.0.1:$sink_port/import?site=north"
call A POST "/v2/sender?data-type=raw" -H 'Content-Type: application/json' \
  --data "{\"destination\": {\"url\": \"$raw_url\", \"headers\": {\"X-Site\": \"north\", \"X-Count\": 5}}, \"seriesUid\": \"$raw_series\"}"
expect 201 "raw sender session"
raw_id=$(jq -r .id "$BODY")
[ "$(jq -r .objectsCount "$BODY")" = 2 ] || fail "raw objectsCount: $(cat "$BODY")"
wait_upload "$raw_id"
[ "$(jq -r .state "$BODY")" = finished ] || fail "raw upload: $(cat "$BODY")"
[ "$(jq -c '[.objectUids[].uid]' "$BODY")" = "[\"$raw_series.1\",\"$raw_series.2\"]" ] || fail "raw objectUids: $(cat "$BODY")"
[ ! -e "$QV_TEST_TMP/sink3/4.head" ] || fail "more raw requests than the description and two frames"
# query N: the request's query items as JSON, decoded by Python's own parser.
query() {
  python3 -c 'import json, sys, urllib.parse
line = open(sys.argv[1]).readline().split(" ")[1]
print(json.dumps(urllib.parse.parse_qsl(urllib.parse.urlsplit(line).query, keep_blank_values=True)))' "$QV_TEST_TMP/sink3/$1.head"
}
forward=$(printf '[\n    "%s"\n]' "$raw_url")$'\n'
expected=$(jq -cn --arg f "$forward" '[["site", "north"], ["forward", $f]]')
[ "$(query 1 | jq -c .)" = "$expected" ] || fail "description query: $(query 1)"
head -n 1 "$QV_TEST_TMP/sink3/1.head" | grep -F "POST /import?" >/dev/null || fail "description request line: $(head -n 1 "$QV_TEST_TMP/sink3/1.head")"
grep -i '^content-type: application/json' "$QV_TEST_TMP/sink3/1.head" >/dev/null || fail "description type: $(cat "$QV_TEST_TMP/sink3/1.head")"
grep -i '^x-site: north' "$QV_TEST_TMP/sink3/1.head" >/dev/null || fail "destination header: $(cat "$QV_TEST_TMP/sink3/1.head")"
grep -i '^x-count: *.$' "$QV_TEST_TMP/sink3/1.head" | tr -d '\r' | grep -i '^x-count: *$' >/dev/null || fail "numeric header: $(cat "$QV_TEST_TMP/sink3/1.head")"
jq -e --arg s "$raw_series" '.uid == $s and .objectsCount == 2 and .modality == "CT"
  and (.transferSyntaxUids | index("1.2.840.10008.1.2.4.70")) != null and has("datetime") and (has("status") | not)' \
  "$QV_TEST_TMP/sink3/1.body" >/dev/null || fail "series description: $(cat "$QV_TEST_TMP/sink3/1.body")"
for n in 1 2; do
  request=$((n + 1))
  expected=$(jq -cn --arg u "$raw_series.$n" --arg f "$forward" '[["site", "north"], ["uid", $u], ["frame", "0"], ["forward", $f]]')
  [ "$(query $request | jq -c .)" = "$expected" ] || fail "frame query $n: $(query $request)"
  grep -i '^content-type: application/octet-stream' "$QV_TEST_TMP/sink3/$request.head" >/dev/null || fail "frame type: $(cat "$QV_TEST_TMP/sink3/$request.head")"
  stored_raw=$(find "$QV_TEST_TMP/A/storage" -type f -name "*$raw_series.$n")
  dcmdump -q -Un +P 0002,0010 "$stored_raw" | grep -F 1.2.840.10008.1.2.4.70 >/dev/null || fail "A did not keep the JPEG file: $(dcmdump -q +P 0002,0010 "$stored_raw")"
  dcmdjpeg "$stored_raw" "$QV_TEST_TMP/decoded.dcm" || fail "dcmdjpeg"
  # The Pixel Data of 64 x 64 8-bit samples closes the decoded file.
  cmp "$QV_TEST_TMP/sink3/$request.body" <(tail -c 4096 "$QV_TEST_TMP/decoded.dcm") || fail "frame $n differs from dcmdjpeg's pixels"
  cmp "$QV_TEST_TMP/sink3/$request.body" "$files/pixels" || fail "frame $n differs from the image's pixels"
done
kill "$SINK"; wait "$SINK" 2>/dev/null || true
# Refusals of a raw start: a study without a series, a header that would
# end its line, a series unknown to A.
for body in "{\"destination\": {\"url\": \"$raw_url\"}, \"studyUid\": \"$raw_study\"}" \
  "{\"destination\": {\"url\": \"$raw_url\", \"headers\": {\"X-Bad\": \"a\\r\\nInjected: 1\"}}, \"seriesUid\": \"$raw_series\"}" \
  "{\"destination\": {\"url\": \"$raw_url\", \"headers\": {\"Bad Name\": \"a\"}}, \"seriesUid\": \"$raw_series\"}" \
  "{\"destination\": {\"url\": \"$raw_url\"}, \"seriesUid\": \"$raw_series.99\"}"; do
  call A POST "/v2/sender?data-type=raw" --data "$body"
  expect 500 "raw start refused for $body"
done
logs A | grep -F "SenderRequestProcessor: failed to start upload process: Series not found" >/dev/null || fail "no refusal line for a raw upload without a series"
logs A | grep -F "SenderRequestProcessor: failed to start upload process: Invalid header: X-Bad" >/dev/null || fail "no refusal line for a header with a line break"

# --- B killed in the middle of a file: nothing of it is imported ---
call B POST /v2/receiver -H 'Content-Type: application/json' --data '{"expectedSize": 10000}'
expect 201 "second receiver session"
killed_id=$(jq -r .id "$BODY")
chunk B "$killed_id" killed "$fourth" 0 999; expect 200 "chunk before the kill"
kill_peer B
start B
call B POST "/v2/receiver/$killed_id" -H "File-Id: killed" -H "Content-Range: bytes 1000-1999/$total" --data-binary @"$QV_TEST_TMP/chunk"
expect 404 "the killed server's session"
[ "$(found B 1.2.826.0.1.3680043.9.7002.9)" = 0 ] || fail "a file of the killed session was imported"

# --- removing the archive session deletes its archive ---
call A DELETE "/v2/archiver/$archive_id"
expect 204 "archiver close"
[ -z "$(find "$QV_TEST_TMP/A/tmp" -name '*.zip')" ] || fail "the archive is still there"
call A GET "/v2/archiver/$archive_id"; expect 404 "status after close"
call A GET /v2/archiver
[ "$(jq -c . "$BODY")" = '{}' ] || fail "archiver list after close: $(cat "$BODY")"

# --- a stored file A cannot read fails its archive: nothing is served ---
broken_study=1.2.826.0.1.3680043.9.7002.7
for n in 1 2 3 4 5; do make_dcm "$files/broken$n.dcm" $broken_study $broken_study.1 $broken_study.1.$n CT; done
out=$(storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "${STORE[A]}" "$files"/broken[1-5].dcm 2>&1) || fail "storescu: $out"
lost=$(find "$QV_TEST_TMP/A/storage" -type f -name "*$broken_study.1.3")
[ -n "$lost" ] || fail "A did not store the third instance"
rm "$lost"
call A POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$broken_study\"}"
expect 201 "archiver session of a study with a lost file"
broken_id=$(jq -r .id "$BODY")
for _ in $(seq 100); do
  call A GET "/v2/archiver/$broken_id"
  case "$(jq -r .state "$BODY")" in ready | processing) sleep 0.1 ;; *) break ;; esac
done
[ "$(jq -r .state "$BODY")" = failed ] || fail "archive of a study with a lost file: $(cat "$BODY")"
[ "$(jq -r .cause "$BODY")" = "File not loaded" ] || fail "cause: $(cat "$BODY")"
[ "$(jq -r .filesProcessed "$BODY")" -lt 5 ] || fail "progress of a failed archive: $(cat "$BODY")"
call A GET "/v2/archiver/$broken_id/result"
expect 204 "result of a failed archive"
[ ! -s "$BODY" ] || fail "a failed archive was served: $(head -c 100 "$BODY" | od -c | head -n 2)"
logs A | grep -F "ArchiveThread: unable to open file" | grep -F "/$(basename "$lost")" >/dev/null || fail "no log line for the lost file"
call A DELETE "/v2/archiver/$broken_id"
expect 204 "close of the failed archiver session"
[ -z "$(find "$QV_TEST_TMP/A/tmp" -name '*.zip')" ] || fail "the failed archive outlived its session"

# --- nor its upload: the files before the lost one are delivered, then the
# upload fails without sending anything in the lost file's place ---
sink_port=$(free_port "$first"); used_ports+="$sink_port "
mkdir -p "$QV_TEST_TMP/sink4"
python3 "$QV_SOURCE_DIR/tests/transfer/sink.py" "$sink_port" "$QV_TEST_TMP/sink4" &
SINK=$!
until ss -Htln "( sport = :$sink_port )" | grep . >/dev/null; do sleep 0.1; done
upload "$sink_port" "" '{}' $broken_study
expect 201 "upload of a study with a lost file"
wait_upload "$(jq -r .id "$BODY")"
[ "$(jq -r .state "$BODY")" = failed ] || fail "upload of a study with a lost file: $(cat "$BODY")"
delivered=$(find "$QV_TEST_TMP/sink4" -name '*.body' | wc -l)
[ "$delivered" -lt 5 ] && [ "$(jq -r .objectsProcessed "$BODY")" = "$delivered" ] \
  || fail "$delivered files reached the peer; status $(cat "$BODY")"
jq -e --arg lost "$broken_study.1.3" '[.objectUids[].uid] | index($lost) == null' "$BODY" >/dev/null \
  || fail "the lost instance counts as delivered: $(cat "$BODY")"
for body in "$QV_TEST_TMP/sink4"/*.body; do
  [ -e "$body" ] || continue
  sop=$(dcmdump -q +P 0008,0018 "$body" | sed 's/.*\[\(.*\)\].*/\1/')
  cmp "$body" "$(find "$QV_TEST_TMP/A/storage" -type f -name "*$sop")" || fail "upload body $body is not A's file of $sop"
done
logs A | grep -F "Failed to open DICOM file" | grep -F "/$(basename "$lost")" >/dev/null || fail "no log line for the lost file's upload"
kill "$SINK"; wait "$SINK" 2>/dev/null || true
echo PASS
