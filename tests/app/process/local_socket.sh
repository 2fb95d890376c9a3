#!/usr/bin/env bash
# The socket through which a start finds the running instance: only the
# server's own user may use it, and every connection is answered and closed,
# so 200 connect-and-close probes leave the running server's descriptors
# where they were (each one left open held a descriptor, and some fifty of
# them made later connects fail).
source "$QV_SOURCE_DIR/tests/support/server.sh"

# A temporary folder of its own, so that the socket is this server's.
mkdir -p "$QV_TEST_TMP/tmp"
socket_path="$QV_TEST_TMP/tmp/PACS_LOCAL_SERVER"
start_server TMPDIR="$QV_TEST_TMP/tmp"
# Once every part has started, the count of descriptors no longer climbs.
wait_for_log "Main: Quarvine DICOM server is running in [a-z]+ mode now" 1 60
wait_value "the local socket" yes 10 sh -c "[ -S '$socket_path' ] && echo yes || echo no"

mode=$(stat -c %a "$socket_path")
[ $((8#$mode & 8#077)) -eq 0 ] || fail "the local socket has mode $mode: others may use it"

descriptors() { ls "/proc/$SERVER_PID/fd" | wc -l; }
# What the server opens on its own right after its start settles first.
sleep 2
before=$(descriptors)
answers=$(python3 - "$socket_path" <<'PY'
import socket, sys
answered = 0
for _ in range(200):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(sys.argv[1])
    if s.recv(64) == b"running\n":
        answered += 1
    s.close()
print(answered)
PY
) || fail "a probe of the local socket failed"
[ "$answers" = 200 ] || fail "$answers of 200 probes were answered"
# The last probes' connections close on the server's side within moments;
# a few descriptors may come and go with the server's own work meanwhile,
# while each probe left open held one.
wait_value "descriptors after the probes (before: $before)" yes 10 \
  sh -c "[ \$(ls /proc/$SERVER_PID/fd | wc -l) -le $((before + 10)) ] && echo yes || echo no"
echo "descriptors: $before before, $(descriptors) after 200 probes"
stop_server TERM
echo PASS
