#!/usr/bin/env bash
# Transfer sessions of every kind, open and finished, when the server is told
# to stop: it stops in order (exit status 0, the stop banner last) and leaves
# no session folder in its temporary folder. Once with SIGTERM, once with
# SIGINT.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

PASSWORD='Test-Pa55w0rd!'
http=$(free_port 21870)
store=$(free_port 21870)
sink_port=$(free_port 21870)
silent_port=$(free_port 21870)
jar="$QV_TEST_TMP/jar"
BODY="$QV_TEST_TMP/body"
mkdir -p "$QV_TEST_TMP/sink"
archive_settings "$store"
setting HttpServiceSettings/http-port "$http"
peer MOVER 104

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup_server' EXIT
# A peer that takes uploads, and one that takes the connection and never
# answers, so that an upload is still waiting when the server stops.
python3 "$QV_SOURCE_DIR/tests/transfer/sink.py" "$sink_port" "$QV_TEST_TMP/sink" &
pids+=("$!")
python3 -c 'import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
held = []
while True:
    held.append(s.accept()[0])' "$silent_port" &
pids+=("$!")
until ss -Htln "( sport = :$sink_port )" | grep . >/dev/null && ss -Htln "( sport = :$silent_port )" | grep . >/dev/null; do
  sleep 0.1
done

# call METHOD PATH [curl arguments...]: STATUS and $BODY.
call() {
  local method=$1 path=$2; shift 2
  STATUS=$(curl -s -g --max-time 60 -H Expect: -X "$method" -b "$jar" -c "$jar" -o "$BODY" -w '%{http_code}' \
    "$@" "http://127.0.0.1:$http$path" || true)
}
expect() { [ "$STATUS" = "$1" ] || fail "$2: status $STATUS, expected $1; body: $(head -c 300 "$BODY")"; }
# state ROUTE ID: the session's state as its status route shows it.
state() { call GET "/v2/$1/$2" && jq -r .state "$BODY"; }

study=1.2.826.0.1.3680043.9.7004.1
for i in 1 2 3; do make_ct "$files/$i.dcm" "$study" "$study.1" "$study.1.$i" "$i"; done
# Each receiver session imports instances of its own.
n=0
for name in TERM-no TERM-yes INT-no INT-yes; do
  n=$((n + 1))
  for i in 1 2; do make_ct "$files/$name-$i.dcm" "$study.$n" "$study.$n.1" "$study.$n.1.$i" "$i"; done
done

for signal in TERM INT; do
  start_server QUARVINE_DEFAULT_ADMIN_PASSWORD="$PASSWORD"
  wait_for_log "HttServer listenning $http port" 1 60
  wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
  if [ "$signal" = TERM ]; then
    storescu -aet MOVER -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/[123].dcm || fail "storing the study failed"
  fi
  rm -f "$jar"
  call POST "/v2/login?login=admin&password=$(jq -rn --arg p "$PASSWORD" '$p|@uri')"
  expect 200 "login"

  # Archiver: one finished and one just started, neither closed.
  call POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$study\"}"
  expect 201 "archiver session"
  archived=$(jq -r .id "$BODY")
  wait_value "archive $archived" finished 60 state archiver "$archived"
  call POST /v2/archiver -H 'Content-Type: application/json' --data "{\"studyUid\": \"$study\"}"
  expect 201 "second archiver session"

  # Receiver: one committed and left open, one committed and closed.
  for close in no yes; do
    call POST /v2/receiver -H 'Content-Type: application/json' --data '{"expectedSize": 100000}'
    expect 201 "receiver session"
    receiver=$(jq -r .id "$BODY")
    for i in 1 2; do
      call POST "/v2/receiver/$receiver" -H "File-Id: $signal-$close-$i" -H 'Content-Type: application/octet-stream' \
        --data-binary @"$files/$signal-$close-$i.dcm"
      expect 200 "file $i into receiver $receiver"
    done
    call POST "/v2/receiver/$receiver/commit"
    expect 204 "commit of receiver $receiver"
    if [ "$close" = yes ]; then
      call DELETE "/v2/receiver/$receiver"
      expect 204 "close of receiver $receiver"
    else
      ls -d "$tmp"/process-*/Receiver/"$receiver" >/dev/null 2>&1 || fail "the open receiver session has no folder: $(find "$tmp")"
    fi
  done

  # Sender: one finished, one waiting for a peer that never answers.
  call POST "/v2/sender?data-type=DICOM" -H 'Content-Type: application/json' \
    --data "{\"destination\": {\"url\": \"http://127.0.0.1:$sink_port/import\"}, \"studyUid\": \"$study\"}"
  expect 201 "sender session"
  wait_value "upload $(jq -r .id "$BODY")" finished 60 state sender "$(jq -r .id "$BODY")"
  call POST "/v2/sender?data-type=DICOM" -H 'Content-Type: application/json' \
    --data "{\"destination\": {\"url\": \"http://127.0.0.1:$silent_port/import\"}, \"studyUid\": \"$study\"}"
  expect 201 "sender session to a silent peer"
  wait_value "upload to the silent peer" uploading 60 state sender "$(jq -r .id "$BODY")"

  [ -n "$(find "$tmp" -path '*/Archiver/*' -name '*.zip')" ] || fail "no archive in the temporary folder: $(find "$tmp")"
  stop_server "$signal"
  # The process's own subfolder and its lock file stay for the next start.
  left=$(find "$tmp" -mindepth 1 -type f ! -name .quarvine-process.lock; find "$tmp" -mindepth 3 -type d)
  [ -z "$left" ] || fail "SIG$signal left session files or folders behind: $left"
  ! server_log | grep -F "Failed to remove folder" || fail "a session folder was not removed"
  mv "$QUARVINE_LOG_DIR" "$QV_TEST_TMP/log.$signal"
done
echo PASS
