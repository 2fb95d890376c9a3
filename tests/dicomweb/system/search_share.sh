#!/usr/bin/env bash
# Four clients that keep eight archive-wide searches each in flight, every
# one of them held up in the database, leave search threads to a fifth
# client: its Patient ID searches are answered at once, one after the
# other, while the others' searches still wait.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"

busy=(127.0.0.20 127.0.0.21 127.0.0.22 127.0.0.23)
fifth=127.0.0.30
for address in "${busy[@]}" "$fifth"; do web_client "$address" 7; done
S=1.2.826.0.1.3680043.9.7003
for k in 1 2 3; do make_dcm "$files/$k.dcm" "$S.$k" "$S.$k.1" "$S.$k.1.1" "SHARE^$k" "PIDSHARE$k"; done
start_dicomweb_server
store_files "$files"/*.dcm || fail "storescu failed"

# The archive-wide instance searches read the storage devices' table, the
# study searches do not: a session holding that table locked holds up the
# first kind in the database for as long as it sleeps.
hold=15
case "$DB_DRIVER_NAME" in
QPSQL) sql "BEGIN; LOCK TABLE DICOM_STORAGE_DEVICES IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep($hold); COMMIT;" ;;
QMYSQL) sql "LOCK TABLES DICOM_STORAGE_DEVICES WRITE; SELECT SLEEP($hold); UNLOCK TABLES;" ;;
esac >/dev/null &
locker=$!
sleep 1

pids=()
for address in "${busy[@]}"; do
  for k in $(seq 8); do
    curl -s --interface "$address" --max-time 120 -H 'Accept: application/dicom+json' -o /dev/null \
      -w '%{http_code}\n' "http://127.0.0.1:$web/instances?limit=50" >"$QV_TEST_TMP/busy-$address-$k" &
    pids+=($!)
  done
done
wait_for_log "GET /instances" 32
# Time for every search the pool lets start to reach the lock.
sleep 2
in_flight() { local pid; for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done; }
in_flight || fail "a held-up search ended before the fifth client asked"

# Each search's whole time, new connection included; loose for a loaded
# machine: without threads kept for it, each waited for the lock to end.
for k in 1 2 3 4 5 6; do
  read -r code took < <(curl -s --interface "$fifth" --max-time 30 -H 'Accept: application/dicom+json' \
    -o "$QV_TEST_TMP/body" -w '%{http_code} %{time_total}\n' "http://127.0.0.1:$web/studies?PatientID=PIDSHARE$((k % 3 + 1))")
  expect "search $k of the fifth client" "$code" 200
  grep -q "PIDSHARE$((k % 3 + 1))" "$QV_TEST_TMP/body" || fail "search $k found other studies: $(cat "$QV_TEST_TMP/body")"
  awk -v t="$took" 'BEGIN { exit !(t < 3.0) }' || fail "search $k of the fifth client took ${took}s"
  echo "search $k: ${took}s"
done
in_flight || fail "the held-up searches ended before the fifth client's: the bound above proved nothing"

wait "$locker"
for pid in "${pids[@]}"; do wait "$pid"; done
for file in "$QV_TEST_TMP"/busy-*; do
  expect "held-up search $(basename "$file")" "$(cat "$file")" 200
done
echo "fifth client served while $(ls "$QV_TEST_TMP"/busy-* | wc -l) searches were held up"
