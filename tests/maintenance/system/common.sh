# Shared set-up of the maintenance system tests with one server: sourced
# after tests/support/server.sh, with $store set; $tmp, $storage and $files
# name the server's temporary folder and storage and the test's own files
# unless the test chose them.
: "${tmp:=$QV_TEST_TMP/tmp}" "${storage:=$QV_TEST_TMP/storage}" "${files:=$QV_TEST_TMP/files}"
mkdir -p "$tmp" "$storage" "$files"
export TCP_NODELAY=1

# worker_server FREE_SPACE: a server taking C-STORE on $store from SYS_MAINT,
# filing under $storage (its device starting with FREE_SPACE), and running
# the maintenance workers every half second on two threads.
worker_server() {
  setting LoggingsSettings/log-level TRACE
  setting dicom/temporary_folder "$tmp"
  setting dicom/store_service/unsecure/enabled true
  setting dicom/store_service/unsecure/port "$store"
  setting dicom/free_disk_space_limit 1
  setting storage/disk_free_space_check_frequency 3600
  setting workers/delay 500
  setting workers/thread_count 2
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('SYS_MAINT', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, $1)" >/dev/null
}

# compress_now: compression to JPEG 2000 at level 8 of every series, however new.
compress_now() {
  setting archiving/compression/level 8
  setting archiving/compression/compress_after 0
}

# upstream_storescp_settings: uploads to storescp as UPSTREAM on $upstream,
# every wait on it 2 s.
upstream_storescp_settings() {
  setting regional_pacs/enabled true
  setting regional_pacs/ae_title UPSTREAM
  setting regional_pacs/address 127.0.0.1
  setting regional_pacs/port "$upstream"
  setting regional_pacs/upload_timeout 2000
  setting regional_pacs/dcm_connection_timeout 2000
  setting regional_pacs/tcp_connection_timeout 2000
}
