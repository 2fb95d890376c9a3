#!/usr/bin/env bash
# The real server on a provisioned database: the first start inserts every
# settings key and the administrator login, logs the start-up in order and
# the statistics line; SIGTERM stops it with exit code 0; a second start
# changes nothing in SETTINGS.
set -euo pipefail
: "${QV_SERVER:?}" "${DB_DRIVER_NAME:?}"

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QUARVINE_LOG_DIR="$work/log"

fail() { echo "FAIL: $*" >&2; echo "---- log" >&2; cat "$work"/log/*.log >&2 2>/dev/null || true; exit 1; }

sql() {
  case "$DB_DRIVER_NAME" in
  QPSQL) PGPASSWORD="$LL_SGWBRTTW" psql -X -q -t -A -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" -c "$1" ;;
  QMYSQL) MYSQL_PWD="$LL_SGWBRTTW" mariadb --protocol=tcp -h "$DB_ADDRESS" -P "$DB_PORT" -u "$DB_USER" -N -B "$DB_NAME" -e "$1" ;;
  esac
}

log_text() { cat "$work"/log/dicom_server_*.log 2>/dev/null || true; }

# Waits up to 60 s for a line matching the pattern.
wait_for_line() {
  for _ in $(seq 1 600); do
    log_text | grep -Eq "$1" && return 0
    kill -0 "$pid" 2>/dev/null || fail "server ended while waiting for: $1"
    sleep 0.1
  done
  fail "no line matching: $1"
}

stop_server() {
  kill -TERM "$pid"
  local rc=0
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "server did not stop within 30 s"
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
}

# A temporary folder of our own, with a stale file that start-up must remove.
mkdir -p "$work/tmp"
echo stale > "$work/tmp/stale-file"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/temporary_folder', '$work/tmp')"

running='Main: Quarvine DICOM server is running in enterprise mode now$'
statistics='Main: [0-9a-z]+ [0-9a-z]+ [0-9a-z]+ [0-9a-z]+ [0-9a-z]+ [0-9a-z]+$'

"$QV_SERVER" >"$work/console.txt" 2>&1 &
pid=$!
wait_for_line "$running"
wait_for_line "$statistics"

# Start-up lines in their order.
order=$(log_text | grep -nE 'Server started \*|Settings loaded from DB. Next log writing at path: |this is log session is end|Server started \(settings is loaded from DB\)|running in enterprise mode now' | cut -d: -f1 | tr '\n' ' ')
[ "$(echo "$order" | wc -w)" -eq 5 ] || fail "start-up lines missing: $order"
[ "$order" = "$(echo "$order" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')" ] || fail "start-up lines out of order"

[ -e "$work/tmp/stale-file" ] && fail "the temporary folder was not emptied"

rows=$(sql "SELECT COUNT(*) FROM SETTINGS")
[ "$rows" -eq 85 ] || fail "expected 85 settings rows after the first start, found $rows"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-login'")" = admin ] || fail "no admin login"
sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password'" | grep -Eq '^[0-9a-f]{128}$' \
  || fail "no password hash"
hash=$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password'")
log_text | grep -q "$hash" && fail "the password hash appears in the log"
log_text | grep -qF 'Wkvq7462$' && fail "the default password appears in the log"

stop_server
log_text | grep -q 'Main: Closing application$' || fail "no closing line"
log_text | grep -q 'Main: Shutting down the server$' || fail "no shut-down line"
log_text | tail -2 | head -1 | grep -q 'Server stopped' || fail "the stop banner is not at the end"

# A second start inserts and changes nothing.
before=$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM" | md5sum)
: >"$work/console.txt"
rm -f "$work"/log/*.log
"$QV_SERVER" >"$work/console.txt" 2>&1 &
pid=$!
wait_for_line "$running"
stop_server
after=$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM" | md5sum)
[ "$before" = "$after" ] || fail "the second start changed SETTINGS"
echo "start and stop on $DB_DRIVER_NAME: ok"
