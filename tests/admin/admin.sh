# Helpers for system tests of the administration API. Source after
# tests/support/server.sh; needs a database (with-db.sh).
: "${DB_DRIVER_NAME:?}"

ADMIN_PASSWORD='Test-Pa55w0rd!'
PAGES="$QV_TEST_TMP/pages"
JAR="$QV_TEST_TMP/cookies"
BODY="$QV_TEST_TMP/body"
HEADERS="$QV_TEST_TMP/headers"
mkdir -p "$PAGES"
printf '<!doctype html><title>Quarvine DICOM server</title>\n' >"$PAGES/index.html"

# start_admin FIRST_PORT [env assignments...]: starts the server with the API
# on a free port from FIRST_PORT on (each script and database its own range,
# as tests run in parallel) and waits until it listens.
start_admin() {
  local first=$1; shift
  [ "$DB_DRIVER_NAME" = QMYSQL ] && first=$((first + 20))
  HTTP_PORT=$(free_port "$first"); used_ports+="$HTTP_PORT "
  BASE="http://127.0.0.1:$HTTP_PORT"
  sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('HttpServiceSettings/http-port', '$HTTP_PORT')" >/dev/null
  start_server QUARVINE_ADMIN_PAGES_DIR="$PAGES" QUARVINE_DEFAULT_ADMIN_PASSWORD="$ADMIN_PASSWORD" "$@"
  wait_for_log "HttServer listenning $HTTP_PORT port" 1 60
}

# enable_dicomweb FIRST_PORT: the DICOMweb service on a free port from
# FIRST_PORT on ($web).
enable_dicomweb() {
  local first=$1
  [ "$DB_DRIVER_NAME" = QMYSQL ] && first=$((first + 10))
  web=$(free_port "$first"); used_ports+="$web "
  setting wado/study_web_service/enabled true
  setting wado/study_web_service/port "$web"
}

# enable_store FIRST_PORT: the plain store service on a free port from
# FIRST_PORT on ($store), with a small free-space reserve.
enable_store() {
  local first=$1
  [ "$DB_DRIVER_NAME" = QMYSQL ] && first=$((first + 10))
  store=$(free_port "$first"); used_ports+="$store "
  setting dicom/store_service/unsecure/enabled true
  setting dicom/store_service/unsecure/port "$store"
  setting dicom/free_disk_space_limit 1
}

# add_storage PATH: an enabled storage device with room.
add_storage() {
  mkdir -p "$1"
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$1', 1, 100000)" >/dev/null
}

# add_store_peer: the calling AE title SYS_STORE of storescu, from 127.0.0.1.
add_store_peer() {
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('SYS_STORE', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
}

# call METHOD PATH [curl arguments...]: one request with the session's
# cookies; STATUS gets the status, $BODY and $HEADERS the answer.
call() {
  local method=$1 path=$2; shift 2
  STATUS=$(curl -s -g -X "$method" -b "$JAR" -c "$JAR" -D "$HEADERS" -o "$BODY" -w '%{http_code}' "$@" "$BASE$path")
}

# bare METHOD PATH [curl arguments...]: the same without any session cookie.
bare() {
  local method=$1 path=$2; shift 2
  STATUS=$(curl -s -g -X "$method" -D "$HEADERS" -o "$BODY" -w '%{http_code}' "$@" "$BASE$path")
}

login() {
  rm -f "$JAR"
  call POST "/v2/login?login=${1:-admin}&password=$(jq -rn --arg p "${2:-$ADMIN_PASSWORD}" '$p|@uri')"
  [ "$STATUS" = 200 ] || fail "login answered $STATUS"
}

expect() { [ "$STATUS" = "$1" ] || fail "$2: status $STATUS, expected $1; body: $(head -c 300 "$BODY")"; }
# body_is TEXT WHAT: the body is TEXT; a JSON text is compared as JSON.
body_is() {
  local actual
  if [[ "$1" == [\{\[]* ]]; then actual=$(jq -cS . "$BODY" 2>/dev/null || cat "$BODY"); else actual=$(cat "$BODY"); fi
  [ "$actual" = "$1" ] || fail "$2: body '$(head -c 300 "$BODY")', expected '$1'"
}
header() { grep -i "^$1:" "$HEADERS" | head -n 1 | cut -d: -f2- | sed 's/^ //; s/\r$//'; }
json() { jq -r "$1" "$BODY"; }

# run_table: reads lines "STATUS METHOD PATH [CONTENT-TYPE [BODY]]" (BODY the
# rest of the line) and checks each with the session's cookies; "-" as the
# content type sends none. Expected body texts go after a "|".
run_table() {
  local expected method path type data want line
  while IFS= read -r line; do
    [ -z "$line" ] || [[ "$line" == \#* ]] && continue
    want=""
    if [[ "$line" == *"|"* ]]; then want=${line#*|}; line=${line%%|*}; line=${line% }; fi
    read -r expected method path type data <<<"$line"
    local args=()
    [ -n "${type:-}" ] && [ "$type" != - ] && args+=(-H "Content-Type: $type")
    [ -n "${data:-}" ] && args+=(--data-binary "$data")
    call "$method" "$path" "${args[@]}"
    expect "$expected" "$method $path ${data:-}"
    [ -z "$want" ] || body_is "$want" "$method $path ${data:-}"
  done
}
