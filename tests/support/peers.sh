# Helpers of the system tests that run two servers side by side, each with
# its own database. Source it after server.sh; the test names its servers in
# PEERS and fills DB[name]; each server keeps its folders under
# $QV_TEST_TMP/<name>/ and its log in $QV_TEST_TMP/<name>/log.
declare -A DB PID STORE
PEERS=()

# on WHO COMMAND...: runs COMMAND (sql, setting...) on WHO's database.
on() { local who=$1; shift; DB_NAME=${DB[$who]} "$@"; }
logs() { cat "$QV_TEST_TMP/$1/log"/*.log 2>/dev/null || true; }
fail() {
  echo "FAIL: $*" >&2
  local who
  for who in "${PEERS[@]}"; do echo "---- log $who ----" >&2; logs "$who" | tail -n 80 >&2; done
  exit 1
}

# kill_peers: kills the servers still running.
kill_peers() {
  local who
  for who in "${PEERS[@]}"; do
    if [ -n "${PID[$who]:-}" ] && kill -0 "${PID[$who]}" 2>/dev/null; then
      kill -KILL "${PID[$who]}"; wait "${PID[$who]}" 2>/dev/null || true
    fi
  done
}

# peer_storage WHO FIRST_PORT: WHO's folders, its C-STORE port (STORE[WHO],
# the first free one from FIRST_PORT) and one storage device with room.
peer_storage() {
  local who=$1
  STORE[$who]=$(free_port "$2"); used_ports+="${STORE[$who]} "
  mkdir -p "$QV_TEST_TMP/$who/tmp" "$QV_TEST_TMP/$who/storage" "$QV_TEST_TMP/$who/log"
  on "$who" setting dicom/temporary_folder "$QV_TEST_TMP/$who/tmp"
  on "$who" setting dicom/store_service/unsecure/enabled true
  on "$who" setting dicom/store_service/unsecure/port "${STORE[$who]}"
  on "$who" setting dicom/free_disk_space_limit 1
  on "$who" sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
       VALUES ('$QV_TEST_TMP/$who/storage', 1, 100000)" >/dev/null
}
