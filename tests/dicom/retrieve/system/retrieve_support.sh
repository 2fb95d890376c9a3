# Helpers of the retrieve system tests: sourced after tests/support/server.sh.

# make_ct FILE STUDY SERIES SOP [NUMBER]: a small 16-bit CT image with
# random pixels (12 bits stored) in implicit little endian, the syntax the
# server prefers, so it is archived as sent.
make_ct() {
  make_image "$1" -s 16 -b 16 "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]" "(0008,0018) UI [$4]" \
    "(0008,0060) CS [CT]" "(0010,0010) PN [RETRIEVE^TEST]" "(0010,0020) LO [RPID1]" \
    "(0020,000d) UI [$2]" "(0020,000e) UI [$3]" "(0020,0013) IS [${5:-1}]"
  rm -f "$1.dump"
}

# pixels_of FILE: the pixel data of a file, decoded to explicit little endian.
pixels_of() {
  local out
  out=$(mktemp -d "$QV_TEST_TMP/pixels.XXXXXX")
  dcmconv -q +te "$1" "$out/f.dcm" && dcmdump -q +W "$out" "$out/f.dcm" >/dev/null && cat "$out"/*.raw
  rm -rf "$out"
}

# transfer_syntax_of FILE
transfer_syntax_of() { dcmdump -q -s -Un +P 0002,0010 "$1" | sed -E 's/.*\[([0-9.]+)\].*/\1/'; }

# start_storescp DIR PORT TITLE [options...]: a move destination in the
# background, once it listens on its port.
start_storescp() {
  local dir=$1 port=$2 title=$3
  shift 3
  mkdir -p "$dir"
  storescp -aet "$title" -od "$dir" "$@" "$port" >"$dir.log" 2>&1 &
  local pid=$! tries=100
  until ss -Hltnp "( sport = :$port )" | grep "pid=$pid," >/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] && kill -0 "$pid" 2>/dev/null || fail "storescp $title did not listen on $port: $(cat "$dir.log")"
    sleep 0.1
  done
  echo "$pid"
}

# move DEST KEY...: movescu from MOVER to our server ($store) at the keys;
# its debug output.
move() {
  local destination=$1 args=()
  shift
  for k in "$@"; do args+=(-k "$k"); done
  movescu -d -S -aet MOVER -aec PACS_Quarvine -aem "$destination" 127.0.0.1 "$store" "${args[@]}" 2>&1 || true
}

# final_response OUTPUT: the dump of the last C-MOVE or C-GET response.
final_response() { awk '/Message Type +: C-(MOVE|GET) RSP/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }' <<<"$1"; }

# peer TITLE PORT [PREFERRED_SYNTAX]: a configured DICOM peer with every right.
peer() {
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE, PREFERRED_TRANSFER_SYNTAX)
       VALUES ('$1', 'retrieve test', '127.0.0.1', $2, 0, 7, 1, '${3:-}')" >/dev/null
}

# expect_final OUTPUT STATUS [COMPLETED FAILED [WARNING]]: the final response
# has the status (hex, as movescu and getscu print it) and, when given, the counts.
expect_final() {
  local output=$1 status=$2 final
  final=$(final_response "$output")
  grep -E "DIMSE Status +: $status" <<<"$final" >/dev/null || fail "final status is not $status: $output"
  if [ $# -gt 2 ]; then
    grep -E "Completed Suboperations +: $3$" <<<"$final" >/dev/null || fail "completed is not $3: $final"
    grep -E "Failed Suboperations +: $4$" <<<"$final" >/dev/null || fail "failed is not $4: $final"
  fi
  if [ $# -gt 4 ]; then
    grep -E "Warning Suboperations +: $5$" <<<"$final" >/dev/null || fail "warning is not $5: $final"
  fi
}

# same_pixels FILE RECEIVED: both hold the same decoded pixels.
same_pixels() { cmp <(pixels_of "$1") <(pixels_of "$2") >/dev/null || fail "pixels of $2 differ from $1"; }

# start_slow PORT DELAY EVENTS: the raw-PDU peer of slow_destination.py in
# the background (its pid added to pids), once it is ready.
start_slow() {
  python3 "$QV_SOURCE_DIR/tests/dicom/retrieve/system/slow_destination.py" "$1" "$2" "$3" >"$3.out" 2>&1 &
  pids+=("$!")
  local tries=100
  until grep -q ready "$3.out" 2>/dev/null; do
    tries=$((tries - 1)); [ "$tries" -gt 0 ] || fail "the slow destination did not start: $(cat "$3.out")"; sleep 0.1
  done
}

# archive_settings STORE_PORT: folders under $QV_TEST_TMP ($tmp, $storage,
# $files, $out), the plain store service on STORE_PORT and one storage device
# with room, written before the server starts.
archive_settings() {
  tmp="$QV_TEST_TMP/tmp"
  storage="$QV_TEST_TMP/storage"
  files="$QV_TEST_TMP/files"
  out="$QV_TEST_TMP/out"
  mkdir -p "$tmp" "$storage" "$files" "$out"
  setting dicom/temporary_folder "$tmp"
  setting dicom/store_service/unsecure/enabled true
  setting dicom/store_service/unsecure/port "$1"
  setting dicom/free_disk_space_limit 1
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 100000)" >/dev/null
}

# j2k_copies SIDE COUNT STUDY DESTJ2K_DIR: one SIDE x SIDE image of random
# 12-bit samples (series STUDY.9), encoded to JPEG 2000 by the server itself
# on its way to the destination DESTJ2K (storing to DESTJ2K_DIR), then stored
# back COUNT times under new UIDs in series STUDY.1 ($files/j2k*.dcm). The
# server runs on $store and MOVER is a configured peer.
j2k_copies() {
  local side=$1 count=$2 study=$3 dir=$4 i res
  make_image "$files/raw.dcm" -s "$side" -b 16 "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]" \
    "(0008,0018) UI [$study.9.1]" "(0008,0060) CS [CT]" "(0020,000d) UI [$study]" "(0020,000e) UI [$study.9]"
  storescu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files/raw.dcm" || fail "storing the source failed"
  res=$(move DESTJ2K QueryRetrieveLevel=SERIES "SeriesInstanceUID=$study.9")
  expect_final "$res" 0x0000 1 0
  for i in $(seq "$count"); do
    cp "$dir/CT.$study.9.1" "$files/j2k$i.dcm"
    dcmodify -q -nb -m "(0008,0018)=$study.1.$i" -m "(0020,000e)=$study.1" -m "(0020,0013)=$i" "$files/j2k$i.dcm"
  done
  storescu -xv -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/j2k*.dcm || fail "storing the JPEG 2000 copies failed"
}
