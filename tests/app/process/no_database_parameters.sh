#!/usr/bin/env bash
# Without the database environment the server logs why, idles, and stops in
# order on each of the three signals.
source "$QV_SOURCE_DIR/tests/support/server.sh"
unset DB_ADDRESS DB_PORT DB_NAME DB_USER LL_SGWBRTTW DB_DRIVER_NAME DB_MAX_CONNECTION

missing="Main: Database connection parameters are not specified. Please specify them and restart the service."
for signal in TERM INT HUP; do
  rm -rf "$QUARVINE_LOG_DIR"
  start_server
  wait_for_log "$missing"
  server_log | grep -qF "Main: ********************** Server started ***********************" || fail "no start banner"
  server_log | grep -q "Main: Application version:2.11.1.4275 (2ed5c85f)" || fail "no version line"
  server_log | grep -q "\[FATAL\] Main: bool DatabaseSettings::loadSettings()Plaease SET database connection" \
    || fail "no FATAL line outside a container"
  ls "$QUARVINE_LOG_DIR" | grep -qE "^dicom_server_[0-9]{4}-[0-9]{2}-[0-9]{2}\.log$" || fail "log file name"
  sleep 1
  [ "$(server_log | grep -c "$missing")" -eq 1 ] || fail "the missing-parameters line must appear once"
  stop_server "$signal"
done

# Inside a container the message asks for environment variables, at ERROR.
rm -rf "$QUARVINE_LOG_DIR"
touch "$QV_TEST_TMP/docker"
start_server QUARVINE_DOCKER_MARKER="$QV_TEST_TMP/docker"
wait_for_log "$missing"
server_log | grep -q "\[ERROR\] Main: bool DatabaseSettings::loadSettings()Environment not contains data for connection to DB" \
  || fail "no container wording"
server_log | grep -q "\[FATAL\]" && fail "no FATAL line inside a container"
stop_server TERM

# Malformed numbers are refused at load with their reason.
rm -rf "$QUARVINE_LOG_DIR"
start_server DB_ADDRESS=127.0.0.1 DB_PORT=abc DB_NAME=x DB_USER=u LL_SGWBRTTW=p DB_DRIVER_NAME=QPSQL DB_MAX_CONNECTION=-3
wait_for_log "$missing"
server_log | grep -q 'Invalid DB connection parameters: DB_PORT must be a number from 1 to 65535, not "abc"' \
  || fail "no reason for the malformed port"
stop_server TERM
echo "1 passed, 0 failed"
