# Helpers for system tests that start the real server. Source it from a test
# script; it expects $QV_SERVER (the binary) from CTest.
set -euo pipefail

: "${QV_SERVER:?QV_SERVER is not set}"
QV_TEST_TMP=$(mktemp -d)
export QUARVINE_LOG_DIR="$QV_TEST_TMP/log"
export QUARVINE_DOCKER_MARKER="$QV_TEST_TMP/no-docker-marker"
export LANG=C.UTF-8
# The throw-away databases of the fast mode keep nothing through a power
# loss: neither need the servers' files. A test of the flushes sets it on.
if [ "${QV_DB_FAST:-0}" = 1 ]; then export QUARVINE_FILE_FLUSH=${QUARVINE_FILE_FLUSH:-off}; fi
SERVER_PID=""

# Starting a process costs tens of milliseconds of CPU on the virtual
# machines the tests run on, and the tests wait a great deal: a wait that
# polled with `sleep 0.1`, or read a whole log through two more processes
# each time, took a core's worth of CPU from every test running beside it.
# So a sleep of a plain number of seconds is a read that times out on a pipe
# this shell holds both ends of (no process, no data ever), and the log waits
# below read only what was added since their last look.
exec {QV_NAP_FD}<> <(:)
sleep() {
  if [ $# -ne 1 ] || ! [[ $1 =~ ^([0-9]+)(\.([0-9]{1,6})[0-9]*)?$ ]]; then
    command sleep "$@"
    return
  fi
  local fraction=${BASH_REMATCH[3]}000000 now left timeout
  now=${EPOCHREALTIME//[!0-9]/}
  local end=$((now + 10#${BASH_REMATCH[1]} * 1000000 + 10#${fraction:0:6}))
  # A signal may end a read early: read again until the time is up.
  while now=${EPOCHREALTIME//[!0-9]/}; left=$((end - now)); [ "$left" -gt 0 ]; do
    printf -v timeout '%d.%06d' $((left / 1000000)) $((left % 1000000))
    read -r -t "$timeout" -u "$QV_NAP_FD" _ || true
  done
}

cleanup_server() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -KILL "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$QV_TEST_TMP"
}
trap cleanup_server EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- log ----" >&2; cat "$QUARVINE_LOG_DIR"/*.log >&2 2>/dev/null || true
  # What the process itself wrote (a fatal message, a sanitizer report).
  if [ -s "$QV_TEST_TMP/stderr" ]; then echo "---- stderr ----" >&2; tail -n 40 "$QV_TEST_TMP/stderr" >&2; fi
  exit 1
}

server_log() { cat "$QUARVINE_LOG_DIR"/dicom_server_*.log 2>/dev/null || true; }

# start_server [env assignments...]: starts the server in the background,
# with soft and hard file limits of $QV_FILE_LIMIT when that is set.
# With a database, the server gets a temporary folder of its own unless the
# test chose one: start-up empties it, and servers of parallel tests must not
# empty each other's.
start_server() {
  if [ -n "${DB_DRIVER_NAME:-}" ]; then
    claim_admin_port
    mkdir -p "$QV_TEST_TMP/dicom-temporary"
    sql "INSERT INTO SETTINGS (PARAM, VALUE) SELECT 'dicom/temporary_folder', '$QV_TEST_TMP/dicom-temporary' FROM VERSION WHERE NOT EXISTS (SELECT 1 FROM SETTINGS WHERE PARAM = 'dicom/temporary_folder')" >/dev/null 2>&1 || true
  fi
  local limit=()
  [ -n "${QV_FILE_LIMIT:-}" ] && limit=(prlimit "--nofile=$QV_FILE_LIMIT:$QV_FILE_LIMIT")
  "${limit[@]}" env "$@" "$QV_SERVER" >"$QV_TEST_TMP/stdout" 2>"$QV_TEST_TMP/stderr" &
  SERVER_PID=$!
}

# temp_entries FOLDER: what a temporary folder holds besides the server
# processes' own subfolders, and what those hold besides their lock files:
# the files in transit that were left behind.
temp_entries() {
  local sub
  [ -d "$1" ] || return 0
  ls -A "$1" | grep -v '^process-' || true
  for sub in "$1"/process-*/; do
    [ -d "$sub" ] && { ls -A "$sub" | grep -vx '.quarvine-process.lock' || true; }
  done
  return 0
}

# wait_for_log PATTERN [COUNT] [SECONDS]: waits until the log holds COUNT
# lines matching the extended regular expression PATTERN.
wait_for_log() { wait_for_log_of "$QUARVINE_LOG_DIR/dicom_server_*.log" "$SERVER_PID" "$@"; }

# wait_for_log_of FILES PID PATTERN [COUNT] [SECONDS]: wait_for_log for a
# server process PID whose log is in the files the pattern FILES names (a
# new file, such as the next day's, counts from its appearance). Each file
# is read once: grep counts what it holds at first, and what is written
# after that is read line by line by the shell itself.
wait_for_log_of() {
  local files=$1 pid=$2 pattern=$3 count=${4:-1} seconds=${5:-30}
  local end=$((${EPOCHREALTIME//[!0-9]/} + seconds * 1000000)) found=0 file fd line matched why="" IFS=
  local -A fds=() partial=()
  while [ -z "$why" ]; do
    # IFS is empty: the name pattern is expanded, never split.
    for file in $files; do
      [ -f "$file" ] || continue
      if [ -z "${fds[$file]:-}" ]; then
        exec {fd}<"$file"
        fds[$file]=$fd
        # grep reads the descriptor this shell keeps: its end is where the
        # shell's own reading goes on.
        matched=$(grep -cE -- "$pattern" <&"$fd" || true)
        found=$((found + matched))
      fi
      fd=${fds[$file]}
      while read -r -u "$fd" line; do
        line=${partial[$file]:-}$line
        partial[$file]=""
        [[ $line =~ $pattern ]] && found=$((found + 1))
      done
      # A line still being written waits for its end.
      partial[$file]=${partial[$file]:-}$line
    done
    [ "$found" -ge "$count" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      why="server $pid exited while waiting for: $pattern$(echo; cat $files 2>/dev/null | tail -n 20)"
    elif [ "${EPOCHREALTIME//[!0-9]/}" -ge "$end" ]; then
      why="timed out waiting for $count x: $pattern"
    else
      sleep 0.1
    fi
  done
  for fd in "${fds[@]}"; do exec {fd}<&-; done
  [ -z "$why" ] || fail "$why"
}

# wait_value DESCRIPTION EXPECTED SECONDS COMMAND...: polls the command's
# output until it matches the regular expression EXPECTED.
wait_value() {
  local what=$1 expected=$2 deadline=$((SECONDS + $3)) got="" pause=100000 nap; shift 3
  while [ $SECONDS -lt $deadline ]; do
    got=$("$@" 2>/dev/null || true)
    [[ "$got" =~ ^($expected)$ ]] && return 0
    # Each look starts a process (a database client, often): the pause
    # grows from 0.1 s to 0.5 s.
    printf -v nap '0.%06d' "$pause"
    sleep "$nap"
    [ "$pause" -ge 500000 ] || pause=$((pause + 50000))
  done
  fail "$what: expected $expected, got '$got'"
}

# stop_server SIGNAL [SECONDS]: sends the signal and checks the orderly stop,
# within SECONDS (30).
stop_server() {
  stop_process "$SERVER_PID" server_log "${1:-TERM}" "${2:-30}"
  SERVER_PID=""
}

# stop_process PID LOG-COMMAND SIGNAL SECONDS [SERVER]: stop_server for a
# server process PID whose log LOG-COMMAND prints: exit code 0, and the log
# ends with the stop banner. SERVER is the process to signal when PID only
# waits for it and passes its exit code on (unshare, which forwards no
# signal).
stop_process() {
  local pid=$1 log=$2 signal=$3 seconds=$4 rc=0
  local deadline=$((SECONDS + seconds))
  kill "-$signal" "${5:-$pid}"
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "server $pid did not stop within $seconds s of SIG$signal"
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "server $pid: exit code $rc after SIG$signal"
  "$log" | grep "Main: Closing application" >/dev/null || fail "server $pid: no 'Closing application' line"
  "$log" | tail -n 2 | head -n 1 | grep -F "Main: ********************** Server stopped ***********************" >/dev/null \
    || fail "server $pid: the stop banner is not the last but one line"
  "$log" | tail -n 1 | grep -E "Main: \*{61}$" >/dev/null || fail "server $pid: the row of asterisks is not the last line"
}

# claim_admin_port: the administration API, which every server opens, gets
# a claimed port ($ADMIN_PORT) unless the test database names one already:
# never the default 8000, which a server of scripts/run.sh or another
# checkout's tests may hold. A row the server inserted empty counts as none.
claim_admin_port() {
  local set
  set=$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/http-port'" 2>/dev/null | tr -d '[:space:]') \
    || return 0
  if [ -n "$set" ]; then ADMIN_PORT=$set; return 0; fi
  ADMIN_PORT=$(free_port 21950); used_ports+="$ADMIN_PORT "
  sql "DELETE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/http-port'" >/dev/null
  sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('HttpServiceSettings/http-port', '$ADMIN_PORT')" >/dev/null
}

source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

# setting KEY VALUE: writes one SETTINGS row before the server starts (it
# inserts only the keys it does not find). Values are the test's own.
setting() { sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('$1', '$2')" >/dev/null; }

# all_week_window TYPE: the statement giving the task type a window over the
# whole of every day, so a test running across midnight keeps it open.
all_week_window() {
  local values="" day
  for day in 0 1 2 3 4 5 6; do values+="${values:+, }($1, $day, '00:00:00', '23:59:59.999')"; done
  echo "INSERT INTO TASKS_SCHEDULE (TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME) VALUES $values"
}

# sql STATEMENT: runs one statement (or several, separated by semicolons) on
# the test database of with-db.sh, prints the rows and fails when the
# database refused one.
sql() {
  case "$DB_DRIVER_NAME" in
  QPSQL | QMYSQL) session_sql "$1" || { [ $? -eq 3 ] && sql_once "$1"; } ;;
  esac
}

# sql_once STATEMENT: sql on a connection of its own, for a statement that
# holds its session (a lock, a sleep) while the test goes on.
sql_once() {
  case "$DB_DRIVER_NAME" in
  QPSQL) PGPASSWORD="$LL_SGWBRTTW" psql -q -X -v ON_ERROR_STOP=1 -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" -tAc "$1" ;;
  QMYSQL) MYSQL_PWD="$LL_SGWBRTTW" mariadb --no-defaults -N -h "$DB_ADDRESS" -P "$DB_PORT" -u "$DB_USER" "$DB_NAME" -e "$1" ;;
  esac
}

# The test's database session: one client (psql or mariadb) for the whole
# test, reading statements from a FIFO, instead of a client and a server
# session started for every statement (with PostgreSQL's backend together
# about 0.4 s of CPU on these machines: the largest share of a system
# test's CPU). The test's main shell starts it; subshells share it, one
# statement at a time: a statement takes the one token of a FIFO and puts
# it back (shell built-ins only: starting flock would cost 30 ms). The
# session dies with the test's shell, and with the database server: the
# next statement of the main shell starts another. session_sql returns 3
# when it cannot serve the statement (a subshell and no session, another
# database than the session's, or no token within 30 s because a subshell
# holding it was killed): sql then runs it on a connection of its own.
QV_SQL_PID="" QV_SQL_KEY="" QV_SQL_CALLS=0
session_sql() {
  local key="$DB_DRIVER_NAME:$DB_ADDRESS:$DB_PORT:$DB_USER:$DB_NAME" dir="$QV_TEST_TMP/sql" line failed="" status="" token
  if [ -z "$QV_SQL_PID" ] || ! kill -0 "$QV_SQL_PID" 2>/dev/null; then
    [ "$BASHPID" = "$$" ] || return 3
    if [ -z "$QV_SQL_KEY" ]; then
      mkdir -p "$dir" && mkfifo "$dir/in" "$dir/out" "$dir/token" && : >"$dir/err" || return 3
      exec {QV_SQL_IN}<>"$dir/in" {QV_SQL_OUT}<>"$dir/out" {QV_SQL_TOKEN}<>"$dir/token" {QV_SQL_ERR}<"$dir/err"
      printf x >&"$QV_SQL_TOKEN"
    fi
    # Errors do not end the session (ON_ERROR_STOP=0, --force); mariadb
    # writes each answer out at once (-n), psql does so by itself.
    case "$DB_DRIVER_NAME" in
    QPSQL) PGPASSWORD="$LL_SGWBRTTW" setpriv --pdeathsig KILL psql -q -X -tA -v ON_ERROR_STOP=0 -h "$DB_ADDRESS" \
             -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" <"$dir/in" >"$dir/out" 2>>"$dir/err" & ;;
    QMYSQL) MYSQL_PWD="$LL_SGWBRTTW" setpriv --pdeathsig KILL mariadb --no-defaults -N -B -n --force -h "$DB_ADDRESS" \
              -P "$DB_PORT" -u "$DB_USER" "$DB_NAME" <"$dir/in" >"$dir/out" 2>>"$dir/err" & ;;
    esac
    QV_SQL_PID=$! QV_SQL_KEY=$key
    disown "$QV_SQL_PID"
  fi
  [ "$key" = "$QV_SQL_KEY" ] && [ ! -e "$dir/abandoned" ] || return 3
  if ! IFS= read -r -n 1 -t 30 -u "$QV_SQL_TOKEN" token; then
    # Its holder was killed, most likely: no statement waits for the
    # session any more (a file, seen by subshells too).
    : >"$dir/abandoned"
    return 3
  fi
  QV_SQL_CALLS=$((QV_SQL_CALLS + 1))
  local mark="__qv_sql_${BASHPID}_${QV_SQL_CALLS}__"
  # The statement ends on a line of its own, so that a closing comment
  # cannot swallow its semicolon; marks go before and after it: what a
  # statement of a killed subshell left unread comes before the first.
  # psql's closing mark carries whether the last statement failed.
  case "$DB_DRIVER_NAME" in
  QPSQL) printf '\\echo %s\n%s\n;\n\\echo %s :ERROR\n' "$mark" "$1" "$mark" >&"$QV_SQL_IN" ;;
  QMYSQL) printf "SELECT '%s';\n%s\n;\nSELECT '%s end';\n" "$mark" "$1" "$mark" >&"$QV_SQL_IN" ;;
  esac
  local begun="" partial="" errors=""
  while :; do
    if IFS= read -r -t 0.2 -u "$QV_SQL_OUT" line; then
      line=$partial$line partial=""
      if [ -z "$begun" ]; then
        [ "$line" = "$mark" ] && begun=1
      elif [[ "$line" == "$mark "* ]]; then
        status=${line#"$mark "}
        break
      else
        printf '%s\n' "$line"
      fi
    else
      # A read that timed out keeps what it had of a line (a busy machine
      # may stop the shell in the middle of one): the rest comes next.
      partial+=$line
      sql_session_errors
      if [ "$status" = lost ] || ! kill -0 "$QV_SQL_PID" 2>/dev/null; then
        status=lost
        break
      fi
    fi
  done
  sql_session_errors
  printf x >&"$QV_SQL_TOKEN"
  [ "$status" = lost ] && return 3
  printf '%s' "$errors" >&2
  [[ "$status" =~ ^(false|end)$ ]] && [ -z "$failed" ]
}

# sql_session_errors: session_sql's reading of what the client wrote to its
# error file since, into its errors, failed and status. A session whose
# connection the database server closed (a restart) runs nothing more:
# psql ends by itself, a mariadb client that reports the server gone is
# ended here; the statement then goes to a connection of its own, as it
# would have without the session.
sql_session_errors() {
  local line
  while IFS= read -r -u "$QV_SQL_ERR" line; do
    [[ "$line" =~ ^(ERROR|FATAL|PANIC)[:\ ]|^psql: ]] && failed=1
    if [[ "$line" =~ ^ERROR\ (2006|2013) ]]; then
      status=lost
      kill "$QV_SQL_PID" 2>/dev/null || true
    fi
    errors+=$line$'\n'
  done
}

source "$(dirname "${BASH_SOURCE[0]}")/images.sh"
