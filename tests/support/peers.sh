# Helpers of the system tests that run several server processes side by
# side: each with a database of its own (an upstream archive, a transfer
# peer), or several on one database, storage and temporary folder, as an
# operator runs a second copy by mistake or behind a load balancer. Source it
# after server.sh.
#
# The test names each server once with `peer`; every server keeps its
# folders under $QV_TEST_TMP/<name>/ and its log in $QV_TEST_TMP/<name>/log,
# so that each process's log can be awaited apart.
#
#   second_database              the script runs again inside a second
#                                with-db.sh: $PEER_DB_NAME is the first
#                                database, $DB_NAME the second
#   peer A "$PEER_DB_NAME"       a server on a database of its own
#   peer_storage A 21800         its store port, folders and storage device
#   peer B "${DB[A]}" A          on A's database, every port moved
#   start_peer A [VAR=value...]  start it, wait_peer_log A PATTERN, stop_peer A
#   own_pid_namespace B          B runs in a PID namespace of its own, as in
#                                a container sharing the host's name and
#                                network (needs root)
declare -A DB PID STORE OFFSET UNSHARE
PEERS=()
trap 'kill_peers; cleanup_server' EXIT

# second_database: runs the calling script again inside a with-db.sh of the
# same kind, so that it has two databases: $PEER_DB_NAME and $DB_NAME.
second_database() {
  [ -z "${PEER_DB_NAME:-}" ] || return 0
  rm -rf "$QV_TEST_TMP"
  local kind=pg
  [ "$DB_DRIVER_NAME" = QMYSQL ] && kind=mysql
  PEER_DB_NAME=$DB_NAME exec "$QV_SOURCE_DIR/tests/support/with-db.sh" "$kind" bash ${QV_TRACE:+-x} "$0"
}

# peer WHO DATABASE [SAME_AS]: names a server on DATABASE. With SAME_AS (a
# peer whose store port is set), it shares that server's settings and moves
# every listener's port by an offset under which its store port is free
# (QUARVINE_TEST_PORT_OFFSET, an override only tests set).
peer() {
  local who=$1 port
  PEERS+=("$who")
  DB[$who]=$2
  OFFSET[$who]=""
  if [ -n "${3:-}" ]; then
    # The administration port moves by the same offset: both must be free.
    on "$3" claim_admin_port
    port=$((STORE[$3] + 1))
    while :; do
      port=$(free_port "$port"); used_ports+="$port "
      take_port $((ADMIN_PORT + port - STORE[$3])) && break
      port=$((port + 1))
    done
    STORE[$who]=$port
    OFFSET[$who]=$((port - STORE[$3]))
  fi
  UNSHARE[$who]=""
  mkdir -p "$QV_TEST_TMP/$who/log"
}

# own_pid_namespace WHO: WHO starts in a new PID namespace, where it is pid 1
# and sees none of the other servers' pids. PID[WHO] is then unshare, which
# ends with the server's exit code and, if it is killed, takes the server
# with it.
own_pid_namespace() { UNSHARE[$1]=1; }

# server_pid WHO: the server process itself, which PID[WHO] may only wrap.
server_pid() {
  local who=$1 child="" _
  [ -n "${UNSHARE[$who]}" ] || { echo "${PID[$who]}"; return 0; }
  for _ in $(seq 100); do
    child=$(pgrep -P "${PID[$who]}" || true)
    [ -n "$child" ] && break
    sleep 0.1
  done
  echo "$child"
}

# on WHO COMMAND...: runs COMMAND (sql, setting...) on WHO's database.
on() { local who=$1; shift; DB_NAME=${DB[$who]} "$@"; }
logs() { cat "$QV_TEST_TMP/$1/log"/*.log 2>/dev/null || true; }
fail() {
  echo "FAIL: $*" >&2
  local who
  for who in "${PEERS[@]}"; do
    echo "---- log $who ----" >&2; logs "$who" | tail -n 80 >&2
    [ -s "$QV_TEST_TMP/$who/stderr" ] && { echo "---- stderr $who ----" >&2; tail -n 40 "$QV_TEST_TMP/$who/stderr" >&2; }
  done
  exit 1
}

# start_peer WHO [VAR=value...]: starts WHO in the background with the
# environment given. The log of an earlier run moves aside, so that a
# restart waits for its own lines.
start_peer() {
  local who=$1; shift
  if [ -n "$(ls -A "$QV_TEST_TMP/$who/log" 2>/dev/null)" ]; then
    mv "$QV_TEST_TMP/$who/log" "$QV_TEST_TMP/$who/log.$(date +%s%N)"
  fi
  mkdir -p "$QV_TEST_TMP/$who/log"
  [ -n "${OFFSET[$who]}" ] || on "$who" claim_admin_port
  ${UNSHARE[$who]:+unshare --pid --fork --mount-proc --kill-child} \
    env DB_NAME="${DB[$who]}" QUARVINE_LOG_DIR="$QV_TEST_TMP/$who/log" \
    ${OFFSET[$who]:+QUARVINE_TEST_PORT_OFFSET=${OFFSET[$who]}} "$@" "$QV_SERVER" \
    >>"$QV_TEST_TMP/$who/stdout" 2>>"$QV_TEST_TMP/$who/stderr" &
  PID[$who]=$!
}

# wait_peer_log WHO PATTERN [COUNT] [SECONDS]: wait_for_log for WHO.
wait_peer_log() {
  local who=$1; shift
  wait_for_log_of "$QV_TEST_TMP/$who/log/*.log" "${PID[$who]}" "$@"
}

# wait_peer_started WHO [SECONDS]: WHO's store port takes associations.
wait_peer_started() {
  wait_peer_log "$1" "Main: Successfully started service 12StoreService on port ${STORE[$1]}$" 1 "${2:-60}"
}

# stop_peer WHO [SIGNAL] [SECONDS]: stop_server for WHO.
stop_peer() {
  local who=$1
  peer_log_of() { logs "$who"; }
  stop_process "${PID[$who]}" peer_log_of "${2:-TERM}" "${3:-30}" "$(server_pid "$who")"
  PID[$who]=""
}

# kill_peer WHO: SIGKILL, as a crash or an operator's kill -9 ends it.
kill_peer() {
  if [ -n "${PID[$1]:-}" ] && kill -0 "${PID[$1]}" 2>/dev/null; then
    # A wrapped server first: unshare passes no signal on.
    [ -z "${UNSHARE[$1]:-}" ] || pkill -KILL -P "${PID[$1]}" 2>/dev/null || true
    kill -KILL "${PID[$1]}" 2>/dev/null || true
    wait "${PID[$1]}" 2>/dev/null || true
  fi
  PID[$1]=""
}

# kill_peers: kills the servers still running.
kill_peers() {
  local who
  for who in "${PEERS[@]}"; do kill_peer "$who"; done
}

# peer_storage WHO FIRST_PORT: WHO's folders, its C-STORE port (STORE[WHO],
# the first free one from FIRST_PORT) and one storage device with room. A
# server on the same database shares all of these.
peer_storage() {
  local who=$1
  STORE[$who]=$(free_port "$2"); used_ports+="${STORE[$who]} "
  mkdir -p "$QV_TEST_TMP/$who/tmp" "$QV_TEST_TMP/$who/storage"
  on "$who" setting dicom/temporary_folder "$QV_TEST_TMP/$who/tmp"
  on "$who" setting dicom/store_service/unsecure/enabled true
  on "$who" setting dicom/store_service/unsecure/port "${STORE[$who]}"
  on "$who" setting dicom/free_disk_space_limit 1
  on "$who" sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
       VALUES ('$QV_TEST_TMP/$who/storage', 1, 100000)" >/dev/null
}
