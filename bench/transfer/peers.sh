#!/usr/bin/env bash
# Transfer benchmark, run by hand (never by the tests).
#
#   bench/transfer/peers.sh [BUILD_DIR]      BUILD_DIR defaults to build/
#
# Two servers on loopback, each with its own PostgreSQL database, ports and
# folders. A stores a study of QV_BENCH_COUNT synthetic CT instances
# (storescu), then, in one run:
#   transfer: A packs the study (archiver), the client downloads the
#             archive, unpacks it with one unzip process (Info-ZIP, which
#             inflates on one thread) and sends every file to B's receiver
#             (one curl process, one kept-alive connection); B commits them
#             into its archive;
#   the same transfer with a client that unpacks with one unzip process per
#             core, each over its share of the entry list;
#   curl:     the same files sent straight to a receiver session of B and
#             committed;
#   upload:   A's upload session (POST /v2/sender) sends its stored files to
#             a receiver session of B itself, with B's login cookie as a
#             destination header; the client then commits on B;
#   cp:       a plain copy of the files on the same disk (the disk's limit).
# B deletes the study between passes, so each imports as much as the first,
# and each pass starts after a sync.
# Each pass checks that B then holds every instance. Prints MB/s (file bytes
# over wall time) for each, the steps of the transfer, and the load average.
#
# Needs the private database servers of scripts/dbctl.sh:  scripts/dbctl.sh start pg
# Environment: QV_BENCH_COUNT [1000], QV_BENCH_DIR [/var/tmp] (a disk, not tmpfs),
# QV_BENCH_FILES and QV_BENCH_MAKE_ONLY (see make_files).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)
# make_files DIR: QV_BENCH_COUNT synthetic CT instances of one study in DIR,
# unless DIR holds them already. With QV_BENCH_FILES the files are made once
# there and kept for the next run (the study UID is read back from them), so
# a run under the benchmark lock can start with them made; QV_BENCH_FILES
# with QV_BENCH_MAKE_ONLY=1 only makes them.
make_files() {
  local dir=$1 i uid=1.2.826.0.1.3680043.9.7003.$$
  [ "$(find "$dir" -name '*.dcm' 2>/dev/null | wc -l)" -ne "${QV_BENCH_COUNT:-1000}" ] || return 0
  rm -rf "$dir"; mkdir -p "$dir"
  head -c 524288 /dev/urandom >"$dir/pixels"
  for i in $(seq "${QV_BENCH_COUNT:-1000}"); do
    cat >"$dir/$i.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [$uid.1.$i]
(0008,0060) CS [CT]
(0010,0020) LO [BENCH]
(0020,000d) UI [$uid]
(0020,000e) UI [$uid.1]
(0020,0013) IS [$i]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 512
(0028,0011) US 512
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$dir/pixels
DUMP
    dump2dcm -q +ti "$dir/$i.dump" "$dir/$i.dcm"; rm "$dir/$i.dump"
  done
  rm "$dir/pixels"
}
if [ -n "${QV_BENCH_FILES:-}" ]; then
  make_files "$QV_BENCH_FILES"
  [ "${QV_BENCH_MAKE_ONLY:-0}" != 1 ] || exit 0
fi
if [ -z "${PEER_DB_NAME:-}" ]; then
  if [ -z "${DB_NAME:-}" ]; then exec "$repo/tests/support/with-db.sh" pg bash "$0" "$build"; fi
  PEER_DB_NAME=$DB_NAME exec "$repo/tests/support/with-db.sh" pg bash "$0" "$build"
fi
count=${QV_BENCH_COUNT:-1000}
work=$(mktemp -d "${QV_BENCH_DIR:-/var/tmp}/qv-transfer-bench.XXXXXX")
export TCP_NODELAY=1 LANG=C.UTF-8
PASSWORD='Bench-Pa55w0rd!'
declare -A DB PID HTTP STORE
DB[A]=$PEER_DB_NAME; DB[B]=$DB_NAME

taken=" "
# A port from 21950 on that nothing listens on or connects from.
free_port() {
  local port=21950
  while ss -Htan "( sport = :$port )" | grep . >/dev/null || [[ "$taken" == *" $port "* ]]; do port=$((port + 1)); done
  taken+="$port "
  PORT=$port
}
for who in A B; do
  free_port; HTTP[$who]=$PORT
  free_port; STORE[$who]=$PORT
done

cleanup() {
  for who in A B; do
    [ -n "${PID[$who]:-}" ] || continue
    kill -KILL "${PID[$who]}" 2>/dev/null || true; wait "${PID[$who]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "bench: $*" >&2; for who in A B; do echo "---- log $who ----" >&2; tail -n 20 "$work/$who/log"/*.log >&2 || true; done; exit 1; }
sql() { PGPASSWORD="$LL_SGWBRTTW" psql -q -X -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$1" -tAc "$2"; }
call() {
  local who=$1 method=$2 path=$3; shift 3
  curl -s -g -H Expect: -X "$method" -b "$work/$who.jar" -c "$work/$who.jar" -o "$work/body" -w '%{http_code}' "$@" \
    "http://127.0.0.1:${HTTP[$who]}$path"
}
now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" -v e="$3" 'BEGIN { printf "%7.1f MB/s (%6.2f s)", b / 1048576 / (e - s), e - s }'; }
seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f s", e - s }'; }
instances_on_b() { sql "${DB[B]}" "SELECT COUNT(*) FROM DICOM_OBJECTS"; }

for who in A B; do
  mkdir -p "$work/$who/tmp" "$work/$who/storage" "$work/$who/log"
  for kv in "HttpServiceSettings/http-port ${HTTP[$who]}" "dicom/temporary_folder $work/$who/tmp" \
    "dicom/store_service/unsecure/enabled true" "dicom/store_service/unsecure/port ${STORE[$who]}" "dicom/free_disk_space_limit 1"; do
    sql "${DB[$who]}" "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('${kv%% *}', '${kv#* }')" >/dev/null
  done
  sql "${DB[$who]}" "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$work/$who/storage', 1, 1000000)" >/dev/null
  sql "${DB[$who]}" "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE) VALUES ('BENCH', 'bench', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
  DB_NAME=${DB[$who]} QUARVINE_LOG_DIR="$work/$who/log" QUARVINE_DEFAULT_ADMIN_PASSWORD="$PASSWORD" \
    "$build/app/quarvine-dicom-server" >"$work/$who/stdout" 2>&1 &
  PID[$who]=$!
done
for who in A B; do
  tries=600
  until grep -hE "StoreService on port ${STORE[$who]}$" "$work/$who/log"/*.log >/dev/null 2>&1; do
    kill -0 "${PID[$who]}" 2>/dev/null || die "server $who exited at start"
    [ $tries -gt 0 ] || die "server $who did not start"
    sleep 0.2; tries=$((tries - 1))
  done
  [ "$(call "$who" POST "/v2/login?login=admin&password=$PASSWORD")" = 200 ] || die "login on $who failed"
done

input=${QV_BENCH_FILES:-$work/in}
make_files "$input"
study=$(dcmdump -q +P 0020,000d "$input/1.dcm" | sed 's/.*\[\(.*\)\].*/\1/')
storescu -aet BENCH -aec PACS_Quarvine 127.0.0.1 "${STORE[A]}" "$input"/*.dcm || die "storescu to A failed"
[ -n "${QV_BENCH_FILES:-}" ] || rm -rf "$input"
stored=$(find "$work/A/storage" -type f | wc -l)
[ "$stored" -eq "$count" ] || die "A stored $stored of $count instances"
bytes=$(find "$work/A/storage" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

# One curl configuration for every file to B's receiver over one connection,
# written before any clock runs: the archive's entries unpack to the names of
# A's stored files. The session id is filled in per pass. upload-file streams
# each file instead of reading them all into memory first, as data-binary
# would.
# write_config FOLDER TEMPLATE
write_config() {
  local first=1 name f
  : >"$2"
  for name in $(find "$work/A/storage" -type f -printf '%f\n' | sort); do
    f=$1/$name
    [ $first = 1 ] || echo next >>"$2"; first=0
    printf 'url = "http://127.0.0.1:%s/v2/receiver/SESSION"\nrequest = POST\nheader = "Expect:"\nheader = "File-Id: %s"\nheader = "Content-Type: application/octet-stream"\nupload-file = "%s"\ncookie = "%s"\noutput = /dev/null\nwrite-out = "%%{http_code}\\n"\nsilent\n' \
      "${HTTP[B]}" "${f##*/}" "$f" "$work/B.jar" >>"$2"
  done
}
# send_all TEMPLATE SESSION: fails unless B's receiver took every file.
send_all() {
  local taken
  sed "s|/v2/receiver/SESSION\"|/v2/receiver/$2\"|" "$1" >"$work/curl.cfg"
  taken=$(curl -K "$work/curl.cfg" | grep -c '^200$' || true)
  [ "$taken" -eq "$count" ] || die "B's receiver took $taken of $count files"
}
open_session() {
  [ "$(call B POST /v2/receiver -H 'Content-Type: application/json' --data "{\"expectedSize\": $bytes}")" = 201 ] || die "receiver session"
  jq -r .id "$work/body"
}
commit() {
  [ "$(call B POST "/v2/receiver/$1/commit")" = 204 ] || die "commit failed"
  [ "$(instances_on_b)" -eq "$count" ] || die "B holds $(instances_on_b) of $count instances after the commit"
}
# B forgets the study (rows at once, files in the background) so that the
# next pass imports as much as the first.
forget_on_b() {
  [ "$(call B DELETE "/v2/studies/$study")" = 204 ] || die "study delete on B"
  until [ -z "$(find "$work/B/storage" -type f -print -quit)" ] && [ "$(instances_on_b)" -eq 0 ]; do sleep 0.2; done
  settle
}
# Every pass writes the study several times over (archive, download,
# unpacked files, B's folders): the next starts with nothing left for the
# disk to write back.
settle() { rm -rf "$work/study.zip"; sync; }
# unzip_parallel ARCHIVE FOLDER: one unzip process per core, each over its
# share of the entry list (Info-ZIP's unzip inflates on one thread).
jobs=$(nproc)
unzip_parallel() {
  local part pid unpackers=()
  rm -f "$work"/part.*
  unzip -Z1 "$1" >"$work/names"
  (cd "$work" && split -n "r/$jobs" names part.)
  mkdir -p "$2"
  for part in "$work"/part.*; do
    xargs -a "$part" unzip -q -j "$1" -d "$2" &
    unpackers+=($!)
  done
  for pid in "${unpackers[@]}"; do wait "$pid" || die "a parallel unzip failed"; done
}
# transfer_pass FOLDER TEMPLATE UNPACKER: A packs the study, the client
# downloads the archive, unpacks it into FOLDER with UNPACKER and sends the
# files to a receiver session of B, which commits them. Sets T[0..4] and
# T[d] (the download's end).
declare -A T
unzip_single() { mkdir -p "$2"; unzip -q -j "$1" -d "$2"; }
transfer_pass() {
  local archive session
  T[0]=$(now)
  [ "$(call A POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$study\"}")" = 201 ] || die "archiver session"
  archive=$(jq -r .id "$work/body")
  until [ "$(call A GET "/v2/archiver/$archive")" = 200 ] && [ "$(jq -r .state "$work/body")" = finished ]; do
    case "$(jq -r .state "$work/body")" in ready | processing) sleep 0.05 ;; *) die "archive: $(cat "$work/body")" ;; esac
  done
  T[1]=$(now)
  [ "$(call A GET "/v2/archiver/$archive/result")" = 200 ] || die "archive download"
  mv "$work/body" "$work/study.zip"
  T[d]=$(now)
  archive_bytes=$(stat -c %s "$work/study.zip")
  "$3" "$work/study.zip" "$1"
  T[2]=$(now)
  [ "$(find "$1" -type f | wc -l)" -eq "$count" ] || die "the unpack gave $(find "$1" -type f | wc -l) files"
  session=$(open_session); send_all "$2" "$session"
  T[3]=$(now)
  commit "$session"
  T[4]=$(now)
}
# steps: the transfer's steps of the last pass.
steps() {
  echo "    pack $(seconds "${T[0]}" "${T[1]}"), download $(seconds "${T[1]}" "${T[d]}"), unzip $(seconds "${T[d]}" "${T[2]}"), send $(seconds "${T[2]}" "${T[3]}"), commit $(seconds "${T[3]}" "${T[4]}")"
}

write_config "$work/unzipped" "$work/curl.template"
write_config "$work/unzipped2" "$work/curl2.template"
sid=$(awk '$6 == "sid" { print $7 }' "$work/B.jar" | tail -n 1)
[ -n "$sid" ] || die "no login cookie of B"
settle

transfer_pass "$work/unzipped" "$work/curl.template" unzip_single
single="transfer A -> B, client with one unzip:               $(rate "$bytes" "${T[0]}" "${T[4]}")"
single_steps=$(steps)
forget_on_b

transfer_pass "$work/unzipped2" "$work/curl2.template" unzip_parallel
parallel="transfer A -> B, client with $jobs unzip processes:          $(rate "$bytes" "${T[0]}" "${T[4]}")"
parallel_steps=$(steps)
forget_on_b

t5=$(now)
session=$(open_session); send_all "$work/curl.template" "$session"
t6=$(now)
commit "$session"
t7=$(now)
forget_on_b

# A's sender uploads the study straight to a receiver session of B, one POST
# per stored file over one connection, with B's login cookie; the client
# then commits as in the other passes.
t12=$(now)
session=$(open_session)
[ "$(call A POST /v2/sender -H 'Content-Type: application/json' --data "{\"destination\": {\"url\": \"http://127.0.0.1:${HTTP[B]}/v2/receiver/$session\", \"headers\": {\"Cookie\": \"sid=$sid\"}}, \"studyUid\": \"$study\"}")" = 201 ] || die "sender session: $(cat "$work/body")"
upload=$(jq -r .id "$work/body")
until [ "$(call A GET "/v2/sender/$upload")" = 200 ] && [ "$(jq -r .state "$work/body")" = finished ]; do
  case "$(jq -r .state "$work/body")" in ready | uploading) sleep 0.02 ;; *) die "upload: $(cat "$work/body")" ;; esac
done
[ "$(jq -r .objectsProcessed "$work/body")" -eq "$count" ] || die "upload: $(cat "$work/body")"
t13=$(now)
commit "$session"
t14=$(now)

t8=$(now)
cp -r "$work/unzipped" "$work/copied"; sync
t9=$(now)

echo "instances: $count, bytes: $bytes, archive $archive_bytes bytes, build: $build"
echo "$single"
echo "$single_steps"
echo "$parallel"
echo "$parallel_steps"
echo "curl -> B receiver (send, commit):                      $(rate "$bytes" "$t5" "$t7")"
echo "    send $(seconds "$t5" "$t6"), commit $(seconds "$t6" "$t7")"
echo "A's upload session -> B receiver (upload, commit):      $(rate "$bytes" "$t12" "$t14")"
echo "    upload $(seconds "$t12" "$t13"), commit $(seconds "$t13" "$t14")"
echo "cp of the same files:                                   $(rate "$bytes" "$t8" "$t9")"
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
