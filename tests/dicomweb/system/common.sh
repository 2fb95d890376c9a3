# Shared set-up of the DICOMweb system tests: the DICOMweb and store ports,
# a storage device, web-client AE titles on loopback addresses with their
# rights, and small DICOM files. Source after tests/support/server.sh.
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

web=$(free_port 21630); used_ports+="$web "
store=$(free_port 21640); used_ports+="$store "
tmp="$QV_TEST_TMP/tmp"
storage="$QV_TEST_TMP/storage"
files="$QV_TEST_TMP/files"
mkdir -p "$tmp" "$storage" "$files"

setting dicom/temporary_folder "$tmp"
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$store"
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$storage', 1, 0)" >/dev/null

# web_client ADDRESS RIGHTS: a DICOMweb caller known by its address.
web_client() {
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('WEB_$2_${1##*.}', 'dicomweb test', '$1', 0, 0, $2, 2)" >/dev/null
}
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_STORE', 'dicomweb test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null

start_dicomweb_server() {
  start_server
  wait_for_log "Successfully started service [0-9]*WadoRsService on port $web"
  wait_for_log "Successfully started service [0-9]*StoreService on port $store"
}

# make_dcm FILE STUDY SERIES SOP [PATIENT_NAME] [PATIENT_ID] [MODALITY]: a
# small 8-bit image with file meta information.
make_dcm() {
  local name=${5:-DOE^JOHN} pid=${6:-PID1} modality=${7:-OT}
  make_image "$1" -e -p "$files/pixels" "(0008,0018) UI [$4]" "(0020,000d) UI [$2]" "(0020,000e) UI [$3]" \
    "(0008,0030) TM [101500]" "(0008,0050) SH [ACC$pid]" "(0008,0060) CS [$modality]" "(0010,0010) PN [$name]" \
    "(0010,0020) LO [$pid]" "(0020,0010) SH [SID1]" "(0020,0011) IS [1]"
}

store_files() { storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$@" >/dev/null 2>&1; }

# http FROM METHOD PATH [curl options...]: the status code of one request
# sent from the loopback address FROM; the body lands in $QV_TEST_TMP/body
# and the headers in $QV_TEST_TMP/headers.
http() {
  local from=$1 method=$2 path=$3; shift 3
  local verb=(-X "$method")
  [ "$method" = HEAD ] && verb=(--head)
  curl -s --path-as-is --interface "$from" "${verb[@]}" -o "$QV_TEST_TMP/body" -D "$QV_TEST_TMP/headers" \
    -w '%{http_code}' "$@" "http://127.0.0.1:$web$path"
}
body() { cat "$QV_TEST_TMP/body"; }
header() { grep -i "^$1:" "$QV_TEST_TMP/headers" | head -n 1 | sed 's/^[^:]*: *//' | tr -d '\r'; }

# expect WHAT GOT WANTED
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"; }

# json EXPRESSION: evaluates a JavaScript expression over the last body,
# parsed as JSON and bound to `j`.
json() { node -e "const j = JSON.parse(require('fs').readFileSync('$QV_TEST_TMP/body', 'utf8')); console.log($1)"; }
