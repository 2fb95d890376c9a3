# Helpers for system tests that run a second server process beside the first
# (tests/support/server.sh) on the same database, storage and temporary
# folder, as an operator does by mistake or behind a load balancer. Source it
# after server.sh.
#
# The ports are SETTINGS rows that both processes read; the second one moves
# every listener's port by QUARVINE_TEST_PORT_OFFSET, an override that only
# tests set. It logs into a folder of its own, so that each process's log
# can be awaited apart.

SECOND_PID=""
SECOND_LOG_DIR="$QV_TEST_TMP/log-second"

cleanup_second_server() {
  if [ -n "$SECOND_PID" ] && kill -0 "$SECOND_PID" 2>/dev/null; then
    kill -KILL "$SECOND_PID" 2>/dev/null || true
  fi
}
trap 'cleanup_second_server; cleanup_server' EXIT

second_log() { cat "$SECOND_LOG_DIR"/dicom_server_*.log 2>/dev/null || true; }

# start_second_server OFFSET [env assignments...]: starts the second process
# in the background with its ports moved by OFFSET.
start_second_server() {
  local offset=$1; shift
  mkdir -p "$SECOND_LOG_DIR"
  env QUARVINE_LOG_DIR="$SECOND_LOG_DIR" QUARVINE_TEST_PORT_OFFSET="$offset" "$@" "$QV_SERVER" \
    >>"$QV_TEST_TMP/stdout-second" 2>>"$QV_TEST_TMP/stderr-second" &
  SECOND_PID=$!
}

# wait_for_second_log PATTERN [COUNT] [SECONDS]: wait_for_log for the second
# process.
wait_for_second_log() { wait_for_log_of second_log "$SECOND_PID" "$@"; }

# stop_second_server [SECONDS]: SIGTERM, and the process ends in time with
# exit code 0.
stop_second_server() {
  local seconds=${1:-30} rc=0 deadline
  deadline=$((SECONDS + seconds))
  kill -TERM "$SECOND_PID"
  while kill -0 "$SECOND_PID" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -0 "$SECOND_PID" 2>/dev/null && fail "the second server did not stop within $seconds s"
  wait "$SECOND_PID" || rc=$?
  SECOND_PID=""
  [ "$rc" -eq 0 ] || fail "the second server ended with exit code $rc"
}
