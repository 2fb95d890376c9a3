#!/usr/bin/env bash
# The server waits for the exact schema version, checking every 500 ms, and
# stops in order while it waits.
source "$QV_SOURCE_DIR/tests/support/server.sh"

mismatch="Main: The version of database and executable do not match."
sql "UPDATE VERSION SET CURRENT_VALUE = '2.11.0'"
start_server
wait_for_log "$mismatch" 3
stop_server TERM

# With the right version the check passes and the start-up goes on to load
# the settings and start the server.
rm -rf "$QUARVINE_LOG_DIR"
sql "UPDATE VERSION SET CURRENT_VALUE = '2.11.1'"
start_server
wait_for_log "Main: Quarvine DICOM server is running in enterprise mode now"
server_log | grep -q "$mismatch" && fail "a valid schema must not log the mismatch"
stop_server INT
echo "1 passed, 0 failed"
