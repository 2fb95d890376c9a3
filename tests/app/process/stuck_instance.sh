#!/usr/bin/env bash
# A running instance that no longer accepts on the local socket every start
# probes (stopped, or out of descriptors under a flood) holds a start for
# the probe's bounded wait only, not for half a minute each while every
# other start on the host queues behind it.
source "$QV_SOURCE_DIR/tests/support/server.sh"
unset DB_ADDRESS DB_PORT DB_NAME DB_USER LL_SGWBRTTW DB_DRIVER_NAME DB_MAX_CONNECTION
socket_path=/tmp/PACS_LOCAL_SERVER

# A listener at the probed name that never accepts, its backlog full.
python3 - "$socket_path" "$QV_TEST_TMP/stuck-ready" <<'PY' &
import os, socket, sys, time
path, ready = sys.argv[1], sys.argv[2]
try:
    os.unlink(path)
except FileNotFoundError:
    pass
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(0)
queued = []
while True:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(path)
        queued.append(s)
    except BlockingIOError:
        break
open(ready, "w").close()
time.sleep(600)
PY
stuck=$!
trap 'kill $stuck 2>/dev/null; rm -f "$socket_path"; cleanup_server' EXIT
wait_value "the stuck listener" yes 30 sh -c "[ -e '$QV_TEST_TMP/stuck-ready' ] && echo yes || echo no"

for start in 1 2 3; do
  rm -rf "$QUARVINE_LOG_DIR"
  start_server
  wait_for_log "Main: \*+ Server started \*+" 1 20
  stop_server TERM
done
echo "3 starts beside a stuck instance: ok"
