#!/usr/bin/env bash
# Transfer benchmark, run by hand (never by the tests).
#
#   bench/transfer/peers.sh [BUILD_DIR]      BUILD_DIR defaults to build/
#
# Two servers on loopback, each with its own PostgreSQL database. A stores a
# study of QV_BENCH_COUNT synthetic CT instances (storescu), then, in one run:
#   transfer: A packs the study (archiver), the archive is downloaded and
#             unpacked, every file goes to B's receiver (one curl process,
#             one kept-alive connection) and B commits them into its archive;
#   curl:     the same files sent straight to a second receiver session of B
#             and committed;
#   cp:       a plain copy of the files on the same disk (the disk's limit).
# Prints MB/s for each (file bytes over wall time).
#
# Needs the private database servers of scripts/dbctl.sh:  scripts/dbctl.sh start pg
# Environment: QV_BENCH_COUNT [1000], QV_BENCH_DIR [/var/tmp] (a disk, not tmpfs).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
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
HTTP[A]=21950; STORE[A]=21951; HTTP[B]=21952; STORE[B]=21953

cleanup() { for who in A B; do [ -n "${PID[$who]:-}" ] && kill -KILL "${PID[$who]}" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
sql() { PGPASSWORD="$LL_SGWBRTTW" psql -q -X -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$1" -tAc "$2" >/dev/null; }
call() {
  local who=$1 method=$2 path=$3; shift 3
  curl -s -g -H Expect: -X "$method" -b "$work/$who.jar" -c "$work/$who.jar" -o "$work/body" -w '%{http_code}' "$@" \
    "http://127.0.0.1:${HTTP[$who]}$path"
}
now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" -v e="$3" 'BEGIN { printf "%.1f MB/s (%.2f s)", b / 1048576 / (e - s), e - s }'; }

for who in A B; do
  mkdir -p "$work/$who/tmp" "$work/$who/storage" "$work/$who/log"
  for kv in "HttpServiceSettings/http-port ${HTTP[$who]}" "dicom/temporary_folder $work/$who/tmp" \
    "dicom/store_service/unsecure/enabled true" "dicom/store_service/unsecure/port ${STORE[$who]}" "dicom/free_disk_space_limit 1"; do
    sql "${DB[$who]}" "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('${kv%% *}', '${kv#* }')"
  done
  sql "${DB[$who]}" "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$work/$who/storage', 1, 1000000)"
  sql "${DB[$who]}" "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE) VALUES ('BENCH', 'bench', '127.0.0.1', 104, 0, 7, 1)"
  DB_NAME=${DB[$who]} QUARVINE_LOG_DIR="$work/$who/log" QUARVINE_DEFAULT_ADMIN_PASSWORD="$PASSWORD" \
    "$build/app/quarvine-dicom-server" >"$work/$who/stdout" 2>&1 &
  PID[$who]=$!
done
for who in A B; do
  until grep -hE "StoreService on port ${STORE[$who]}$" "$work/$who/log"/*.log >/dev/null 2>&1; do sleep 0.2; done
  [ "$(call "$who" POST "/v2/login?login=admin&password=$PASSWORD")" = 200 ] || { echo "login on $who failed"; exit 1; }
done

study=1.2.826.0.1.3680043.9.7003.$$
mkdir -p "$work/in"
head -c 524288 /dev/urandom >"$work/pixels"
for i in $(seq "$count"); do
  cat >"$work/in/$i.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [$study.1.$i]
(0008,0060) CS [CT]
(0010,0020) LO [BENCH]
(0020,000d) UI [$study]
(0020,000e) UI [$study.1]
(0020,0013) IS [$i]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 512
(0028,0011) US 512
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels
DUMP
  dump2dcm -q +ti "$work/in/$i.dump" "$work/in/$i.dcm"; rm "$work/in/$i.dump"
done
storescu -aet BENCH -aec PACS_Quarvine 127.0.0.1 "${STORE[A]}" "$work"/in/*.dcm
bytes=$(find "$work/A/storage" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

# send_all SESSION DIR: every file of DIR to B's receiver over one connection.
send_all() {
  local session=$1 dir=$2 config="$work/curl.cfg" first=1
  : >"$config"
  for f in "$dir"/*; do
    [ $first = 1 ] || echo next >>"$config"; first=0
    printf 'url = "http://127.0.0.1:%s/v2/receiver/%s"\nrequest = POST\nheader = "Expect:"\nheader = "File-Id: %s"\ndata-binary = "@%s"\ncookie = "%s"\noutput = /dev/null\nsilent\n' \
      "${HTTP[B]}" "$session" "$(basename "$f")" "$f" "$work/B.jar" >>"$config"
  done
  curl -K "$config"
}
open_session() {
  [ "$(call B POST /v2/receiver -H 'Content-Type: application/json' --data '{"expectedSize": 0}')" = 201 ] || exit 1
  jq -r .id "$work/body"
}

start=$(now)
[ "$(call A POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$study\"}")" = 201 ] || exit 1
archive=$(jq -r .id "$work/body")
until [ "$(call A GET "/v2/archiver/$archive")" = 200 ] && [ "$(jq -r .state "$work/body")" = finished ]; do sleep 0.05; done
call A GET "/v2/archiver/$archive/result" >/dev/null; mv "$work/body" "$work/study.zip"
mkdir "$work/unzipped"; unzip -q -j "$work/study.zip" -d "$work/unzipped"
session=$(open_session); send_all "$session" "$work/unzipped"
[ "$(call B POST "/v2/receiver/$session/commit")" = 204 ] || { echo "commit failed"; exit 1; }
end=$(now)
echo "transfer A -> B (archiver, receiver, commit): $(rate "$bytes" "$start" "$end")"

# The same files again: B takes them as already archived.
start=$(now)
session=$(open_session); send_all "$session" "$work/unzipped"
call B POST "/v2/receiver/$session/commit" >/dev/null
end=$(now)
echo "curl -> B receiver (send, commit):           $(rate "$bytes" "$start" "$end")"

start=$(now)
cp -r "$work/unzipped" "$work/copied"; sync
end=$(now)
echo "cp of the same files:                        $(rate "$bytes" "$start" "$end")"
echo "instances: $count, bytes: $bytes, cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
