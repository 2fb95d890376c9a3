#!/usr/bin/env bash
# The server waits for the exact schema version, checking every 500 ms, and
# stops in order while it waits.
source "$QV_SOURCE_DIR/tests/support/server.sh"

mismatch="Main: The version of database and executable do not match."
sql "UPDATE VERSION SET CURRENT_VALUE = '2.11.0'"
start_server
wait_for_log "$mismatch" 3

# Once the version is right the waiting server goes on with its start.
sql "UPDATE VERSION SET CURRENT_VALUE = '2.11.1'"
wait_for_log "Main: Quarvine DICOM server is running in enterprise mode now"
stop_server INT
echo "1 passed, 0 failed"
