#!/usr/bin/env bash
# The real server and its temporary folder at start-up: a link planted under
# the default folder's name in the shared temporary directory is refused and
# nothing behind it is deleted; without it the server makes the folder
# private (0700) and removes what processes that have ended left in their
# subfolders, nested folders included, and nothing else; a configured
# folder inside a storage folder is refused and the stored images stay.
source "$QV_SOURCE_DIR/tests/support/server.sh"

running='Main: Quarvine DICOM server is running in enterprise mode now$'
# The default folder, named after the program, lies in the system temporary
# directory; the test gives the server one of its own through TMPDIR.
shared="$QV_TEST_TMP/shared-tmp"
default_folder="$shared/$(basename "$QV_SERVER")"
mkdir -p "$shared" "$QV_TEST_TMP/victim/nested"
chmod 1777 "$shared"
echo keep >"$QV_TEST_TMP/victim/nested/keep"
ln -s "$QV_TEST_TMP/victim" "$default_folder"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/temporary_folder', '')"

# start_running N: starts the server and waits for its N-th start-up in the log.
start_running() {
  start_server TMPDIR="$shared"
  wait_for_log "$running" "$1" 60
}

start_running 1
server_log | grep -qF "The temporary folder \"$default_folder\" is refused: it is a symbolic link. Nothing in it was deleted." \
  || fail "no ERROR line for the planted link"
[ -e "$QV_TEST_TMP/victim/nested/keep" ] || fail "a file behind the planted link was deleted"
stop_server TERM

rm "$default_folder"
start_running 2
stop_server TERM
[ -d "$default_folder" ] && [ ! -L "$default_folder" ] || fail "the default folder was not created"
[ "$(stat -c '%a %u' "$default_folder")" = "700 $(id -u)" ] || fail "the default folder is not private: $(stat -c '%a %u' "$default_folder")"

# The run that just stopped left its subfolder; a file the server did not
# write lies beside it.
ended=$(ls -d "$default_folder"/process-*)
[ "$(echo "$ended" | wc -l)" -eq 1 ] || fail "not one process subfolder: $ended"
mkdir -p "$ended/Archiver/3"
echo partial >"$ended/Archiver/3/study.zip"
echo partial >"$ended/{0f3c}"
echo foreign >"$default_folder/foreign"
start_running 3
[ -e "$ended" ] && fail "leftovers of the ended process stay: $(ls -AR "$ended")"
[ -e "$default_folder/foreign" ] || fail "a file the server did not write was deleted"
[ -z "$(temp_entries "$default_folder" | grep -vx foreign)" ] || fail "leftovers: $(temp_entries "$default_folder")"

# A second process sharing the folder keeps the first one's subfolder (its
# lock is held) and claims one of its own.
running_dir=$(ls -d "$default_folder"/process-*)
echo partial >"$running_dir/in-transit"
first_pid=$SERVER_PID
start_server TMPDIR="$shared" QUARVINE_LOG_DIR="$QV_TEST_TMP/log-second"
for _ in $(seq 600); do [ "$(ls -d "$default_folder"/process-* | wc -l)" -eq 2 ] && break; sleep 0.1; done
[ -e "$running_dir/in-transit" ] || fail "a starting process removed a running one's file"
[ "$(ls -d "$default_folder"/process-* | wc -l)" -eq 2 ] || fail "the second process has no subfolder of its own"
kill -KILL "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=$first_pid
stop_server TERM

# A configured folder inside a storage folder.
mkdir -p "$QV_TEST_TMP/store/tmp" "$QV_TEST_TMP/store/P/PAT"
echo image >"$QV_TEST_TMP/store/P/PAT/1.dcm"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/store', 1, 0)"
sql "UPDATE SETTINGS SET VALUE = '$QV_TEST_TMP/store/tmp' WHERE PARAM = 'dicom/temporary_folder'"
start_running 4
server_log | grep -qF "is refused: it shares files with the storage folder \"$QV_TEST_TMP/store\"" \
  || fail "no ERROR line for a temporary folder that is a storage folder"
[ -e "$QV_TEST_TMP/store/P/PAT/1.dcm" ] || fail "a stored image was deleted"
stop_server TERM
echo "temporary folder on $DB_DRIVER_NAME: ok"
