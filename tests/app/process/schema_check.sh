#!/usr/bin/env bash
# The server waits for the exact schema version, checking every 500 ms, and
# stops in order while it waits.
source "$QV_SOURCE_DIR/tests/support/server.sh"

mismatch="Main: The version of database and executable do not match."
sql "UPDATE VERSION SET CURRENT_VALUE = '2.11.0'"
start_server
wait_for_log "$mismatch" 3
stop_server TERM

# With the right version the check passes and is not repeated.
rm -rf "$QUARVINE_LOG_DIR"
sql "UPDATE VERSION SET CURRENT_VALUE = '2.11.1'"
start_server
wait_for_log "DAOUtils: Selecting version"
sleep 1.2
server_log | grep -q "$mismatch" && fail "a valid schema must not log the mismatch"
[ "$(server_log | grep -c "DAOUtils: Selecting version")" -eq 1 ] || fail "a passed check must not repeat"
stop_server INT
echo "1 passed, 0 failed"
