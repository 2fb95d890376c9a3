#!/usr/bin/env bash
# Log settings and download (the newest 100 KiB of text, or a zip of every
# log file, leaving no archive behind), and the DICOM TLS files: downloaded
# and replaced with a backup of the previous file, always inside the
# certificate folder, whatever a setting says.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

cert="$QV_TEST_TMP/cert"
tmp="$QV_TEST_TMP/dicom-temporary"
mkdir -p "$cert" "$QUARVINE_LOG_DIR" "$tmp"
echo "private outside" >"$QV_TEST_TMP/outside.key"
# An older log file bigger than the text window.
head -c 200000 /dev/zero | tr '\0' 'A' >"$QUARVINE_LOG_DIR/dicom_server_2000-01-01.log"
setting CERT/tls/certs-path "$cert"
setting CERT/tls/scu_private_key "$QV_TEST_TMP/outside.key"
setting dicom/temporary_folder "$tmp"
start_admin 22010
login

# --- Log download.
call GET /v2/logs -H 'Accept: application/json'; expect 406 "log as JSON"
body_is $'text/plain\napplication/zip' "406 body"
call GET /v2/logs; expect 200 "log text"
[ "$(header content-type)" = "text/plain; charset=UTF-8" ] || fail "log content type: $(header content-type)"
total=$(($(stat -c %s "$QUARVINE_LOG_DIR"/dicom_server_*.log | paste -sd+)))
range=$(header content-range)
[[ "$range" =~ ^bytes\ 0-102399/([0-9]+)$ ]] || fail "log range: '$range'"
[ "${BASH_REMATCH[1]}" -ge 200000 ] && [ "${BASH_REMATCH[1]}" -le "$total" ] || fail "log total ${BASH_REMATCH[1]} of $total"
size=$(stat -c %s "$BODY")
[ "$size" -ge 102400 ] && [ "$size" -lt 110000 ] || fail "log text of $size bytes"
today=$(stat -c %s "$QUARVINE_LOG_DIR/dicom_server_$(date +%F).log")
if [ "$today" -lt 100000 ]; then
  head -c 1 "$BODY" | grep -x A >/dev/null || fail "the text does not start with the older file"
fi
grep -F 'Main: ' "$BODY" >/dev/null || fail "the text does not end with today's log"

call GET /v2/logs -H 'Accept: application/zip'; expect 200 "log zip"
[ "$(header content-type)" = application/zip ] || fail "zip content type"
[[ "$(header content-disposition)" =~ ^filename=\"pacs_logs_[0-9]{8}_[0-9]{6}\"$ ]] || fail "disposition: $(header content-disposition)"
unzip -Z1 "$BODY" | sort >"$QV_TEST_TMP/entries"
ls "$QUARVINE_LOG_DIR" | sort | diff - "$QV_TEST_TMP/entries" || fail "zip entries differ from the log files"
unzip -p "$BODY" dicom_server_2000-01-01.log | cmp - "$QUARVINE_LOG_DIR/dicom_server_2000-01-01.log" || fail "zip entry differs"
[ -z "$(temp_entries "$tmp")" ] || fail "the archive stays in the temporary folder: $(temp_entries "$tmp")"

# --- Log settings.
call GET /v2/logs/settings/levels; expect 200 "levels"
[ "$(jq -c . "$BODY")" = '["FATAL","ERROR","WARN","INFO","DEBUG","TRACE"]' ] || fail "levels: $(cat "$BODY")"
newlog="$QV_TEST_TMP/newlog"
run_table <<TABLE
415 PUT /v2/logs/settings text/plain {}
400 PUT /v2/logs/settings application/json {}|Json no contains data
400 PUT /v2/logs/settings application/json {"logLevel":"INFO","maxFileCount":3,"maxFileSize":5}|Json no contains data
400 PUT /v2/logs/settings application/json {"logLevel":"info","maxFileCount":3,"maxFileSize":5,"logPath":"$newlog"}|logLevel converting error
400 PUT /v2/logs/settings application/json {"logLevel":"INFO","maxFileCount":3,"maxFileSize":5,"logPath":"/usr/lib/x"}|Access to system folders is denied.
400 PUT /v2/logs/settings application/json {"logLevel":"INFO","maxFileCount":3,"maxFileSize":5,"logPath":""}|Path cannot be empty.
400 PUT /v2/logs/settings application/json {"logLevel":"INFO","maxFileCount":3,"maxFileSize":"abc","logPath":"$newlog"}|maxFileSize converting error
500 PUT /v2/logs/settings application/json {"logLevel":"INFO","maxFileCount":"many","maxFileSize":5,"logPath":"$newlog"}
TABLE
call GET /v2/logs/settings; expect 200 "log settings"
[ "$(json .needRestart)" = false ] || fail "a refused change asks for a restart: $(cat "$BODY")"
call PUT /v2/logs/settings -H 'Content-Type: application/json' \
  --data-binary "{\"logLevel\":\"WARN\",\"maxFileCount\":3,\"maxFileSize\":\"200\",\"logPath\":\"$newlog\"}"
expect 200 "log settings change"
[ "$(jq -c '[.logLevel,.maxFileCount,.maxFileSize,.logPath,.canChange,.needRestart]' "$BODY")" \
  = "[\"WARN\",3,200,\"$newlog\",true,true]" ] || fail "log settings: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'LoggingsSettings/max-file-size'")" = 200 ] || fail "stored size"
[ ! -e "$newlog" ] || fail "the log folder was created"

# --- DICOM TLS files.
call GET /v2/modules/dicom/tls/certs; expect 200 "certificate folder"
[ "$(jq -c '[.certDirPath,.canChange]' "$BODY")" = "[\"$cert\",true]" ] || fail "certificate folder: $(cat "$BODY")"
run_table <<'TABLE'
500 GET /v2/modules/dicom/tls/scp-private
415 PUT /v2/modules/dicom/tls/scp-private text/plain KEY
400 PUT /v2/modules/dicom/tls/scp-private application/octet-stream
500 PUT /v2/modules/dicom/tls/root application/octet-stream CA
500 GET /v2/modules/dicom/tls/scu-private
500 PUT /v2/modules/dicom/tls/scu-private application/octet-stream evil
TABLE
[ "$(cat "$QV_TEST_TMP/outside.key")" = "private outside" ] || fail "a key outside the certificate folder was written"
for content in first second third; do
  call PUT /v2/modules/dicom/tls/scp-private -H 'Content-Type: application/octet-stream' --data-binary "$content key"
  expect 204 "key $content"
done
[ "$(cat "$cert/server_private.key")" = "third key" ] && [ "$(cat "$cert/server_private.key.bak")" = "first key" ] \
  || fail "key and backup: $(cat "$cert/server_private.key") / $(cat "$cert/server_private.key.bak")"
call GET /v2/modules/dicom/tls/scp-private; expect 200 "key download"
body_is "third key" "key download"
[ "$(header content-disposition)" = 'filename="server_private.key"' ] || fail "disposition: $(header content-disposition)"
[ "$(header content-type)" = application/octet-stream ] || fail "key content type"
mkdir "$cert/CA"
for route in root scp-public scu-public; do
  call PUT "/v2/modules/dicom/tls/$route" -H 'Content-Type: application/octet-stream' --data-binary "$route bytes"
  expect 204 "PUT $route"
  call GET "/v2/modules/dicom/tls/$route"; expect 200 "GET $route"; body_is "$route bytes" "GET $route"
done
[ "$(cat "$cert/CA/CA.crt")" = "root bytes" ] && [ "$(cat "$cert/client_public.crt")" = "scu-public bytes" ] || fail "file places"

# The folder: refusals, the installation's default folder, a new folder.
run_table <<'TABLE'
415 PUT /v2/modules/dicom/tls/certs text/plain {"certDirPath":"/tmp"}
400 PUT /v2/modules/dicom/tls/certs application/json nope|Body no contains data
400 PUT /v2/modules/dicom/tls/certs application/json {}|Request data no contais info aboute trusted directory payth
400 PUT /v2/modules/dicom/tls/certs application/json {"certDirPath":"/proc"}|Access to system folders is denied.
400 PUT /v2/modules/dicom/tls/certs application/json {"certDirPath":"/etc/ssl"}|Access to system folders is denied.
204 PUT /v2/modules/dicom/tls/certs application/json {"certDirPath":"/etc/quarvine-dicom-server/cert"}
TABLE
call GET /v2/modules/dicom/tls/certs
[ "$(jq -c '[.certDirPath,.needRestart]' "$BODY")" = '["/etc/quarvine-dicom-server/cert",true]' ] || fail "folder: $(cat "$BODY")"
mkdir -p "$QV_TEST_TMP/cert2"
echo "moved" >"$QV_TEST_TMP/cert2/server_public.crt"
call PUT /v2/modules/dicom/tls/certs -H 'Content-Type: application/json' --data-binary "{\"certDirPath\":\"$QV_TEST_TMP/cert2\"}"
expect 204 "new folder"
call GET /v2/modules/dicom/tls/scp-public; expect 200 "file in the new folder"; body_is "moved" "file in the new folder"
echo "logs and TLS files on $DB_DRIVER_NAME: ok"
