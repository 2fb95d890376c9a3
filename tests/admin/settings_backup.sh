#!/usr/bin/env bash
# Settings backup: the export, the JSON and INI imports and their refusals,
# secrets kept out of the backup and kept by its import, and a failed import
# (a refused value, a database refusal half-way) rolled back in the SETTINGS
# table and in the running server together.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

mkdir -p "$QV_TEST_TMP/cert"
setting CERT/tls/certs-path "$QV_TEST_TMP/cert"
setting HttpServiceSettings/import/max-http-payload-size 1
start_admin 22110
login

INI="$QV_TEST_TMP/settings.ini"
BACKUP="$QV_TEST_TMP/backup.json"
# put_file TYPE FILE: PUT /v2/settings with the file as the body.
put_file() { call PUT /v2/settings -H "Content-Type: $1" --data-binary "@$2"; }
put_ini() { printf '%b' "$1" >"$INI"; put_file text/plain "$INI"; }
row() { sql "SELECT VALUE FROM SETTINGS WHERE PARAM = '$1'"; }
export_to() {
  call GET /v2/settings -H 'Accept: application/json'; expect 200 "export"
  jq -S . "$BODY" >"$1"
}
# The running value the archiving route reads from the loaded group.
running_level() { call GET /v2/tasks/archiving; expect 200 "compression settings"; json .compressionLevel; }

# --- Export needs a JSON Accept header.
call GET /v2/settings -H 'Accept: */*'; expect 415 "export for */*"
call GET /v2/settings -H 'Accept:'; expect 415 "export without Accept"
call GET /v2/settings -H 'Accept: text/html, Application/JSON;q=0.9'; expect 200 "export with a mixed-case JSON type"

# --- INI import: units, booleans, secrets.
put_ini 'overwrite_image = TRUE\nstorage/overwrite_image = nonsense\n[http_server]\nmaster_cookie = "cookie-0123456789"\n[compression]\nlevel = 3\ncompress_after = 30\n[smtp]\nhost = mail.example.org\nport = 2525\nuser = mailer\npassword = Sm7p-Secret!\n[logger]\nmax_file_size = 104857600\n[storage]\ngarbage_collector_start_frequency = 119\n[web_admin]\nlogin = someone\n'
expect 200 "INI import"
[ "$(row archiving/compression/level)" = 3 ] || fail "compression level row: $(row archiving/compression/level)"
[ "$(row storage/ovewrite-image)" = true ] || fail "overwrite row: $(row storage/ovewrite-image)"
[ "$(row storage/garbage_collector_start_frequency)" = 1 ] || fail "119 minutes are not 1 hour"
[ "$(row LoggingsSettings/max-file-size)" = 100 ] || fail "104857600 bytes are not 100 MiB"
[ "$(row smtp/smtpPort)" = 2525 ] || fail "smtp port row"
scrambled=$(row smtp/smtpPassword)
[ -n "$scrambled" ] && [ "$scrambled" != 'Sm7p-Secret!' ] || fail "SMTP password not stored scrambled: '$scrambled'"
[ "$(row HttpServiceSettings/web-login)" = admin ] || fail "a login without its password changed the login"
[ "$(running_level)" = 3 ] || fail "running compression level after INI import"
server_log | grep -F 'skipped unset setting '"'"'web_admin/login, web_admin/password'"'" >/dev/null || fail "no warning for the half login pair"

# --- The backup: types by key, empty values left out, no secrets.
export_to "$QV_TEST_TMP/e1.json"
jq -e --argjson port "$HTTP_PORT" '
  .os == "linux" and .["HttpServiceSettings/http-port"] == $port and .["archiving/compression/level"] == 3
  and .["storage/ovewrite-image"] == true and .["smtp/smtpPort"] == 2525 and .["smtp/smtpHost"] == "mail.example.org"
  and .["CERT/tls/certs-path"] != null and (has("regional_pacs/cert") | not)
  and (has("smtp/smtpPassword") or has("exchange/password") or has("HttpServiceSettings/web-password")
       or has("HttpServiceSettings/web-mastercookie") | not)' "$QV_TEST_TMP/e1.json" >/dev/null \
  || fail "backup content: $(cat "$QV_TEST_TMP/e1.json")"
! grep -F -e 'Sm7p-Secret' -e 'cookie-0123456789' -e "$scrambled" "$QV_TEST_TMP/e1.json" >/dev/null || fail "a secret is in the backup"
! grep -e 'Sm7p-Secret' -e 'cookie-0123456789' "$QUARVINE_LOG_DIR"/*.log >/dev/null || fail "a secret is in the log"

# --- JSON import with an HL7 host, then the round trip.
host1='{"hl7/host/hostIdStringList":"1","hl7/host/1/enabled":false,"hl7/host/1/description":"RIS link",
  "hl7/host/1/serviceIdentificator":"PACS","hl7/host/1/externalClientsIdentificators":"RIS\n\nHIS",
  "hl7/host/1/encoding":"UTF-8","hl7/host/1/unicode_enterpretator":"","hl7/host/1/startByte":11,
  "hl7/host/1/endByte":"1c0d","hl7/host/1/segmentSeparator":13,"hl7/host/1/hl7Version":"2.5",
  "hl7/host/1/ConnectionType":1,"hl7/host/1/hostIp":"127.0.0.1","hl7/host/1/port":2575,
  "hl7/host/1/SendCompleteTimeout":5000,"hl7/host/1/in/adt":true,"hl7/host/1/in/omg":false,
  "hl7/host/1/in/omi":false,"hl7/host/1/in/orm":true,"hl7/host/1/in/oru":false,"hl7/host/1/in/siu":false,
  "hl7/host/1/out/omg":false,"hl7/host/1/out/omi":false,"hl7/host/1/out/oru":true}'
jq --argjson hosts "$host1" '. + $hosts' "$QV_TEST_TMP/e1.json" >"$BACKUP"
put_file application/json "$BACKUP"; expect 200 "JSON import with a host"
[ "$(row hl7/host/1/port)" = 2575 ] && [ "$(row hl7/host/hostIdStringList)" = 1 ] || fail "HL7 host rows"
export_to "$QV_TEST_TMP/e2.json"
jq -e '.["hl7/host/1/port"] == 2575 and .["hl7/host/1/description"] == "RIS link"
  and .["hl7/host/1/externalClientsIdentificators"] == "RIS\nHIS" and .["hl7/host/1/in/orm"] == true' \
  "$QV_TEST_TMP/e2.json" >/dev/null || fail "HL7 host in the backup: $(cat "$QV_TEST_TMP/e2.json")"

# Change things, then restore the backup.
call PUT /v2/tasks/archiving -H 'Content-Type: application/json' --data-binary '{"compressionLevel":9,"uncompressedStoreDays":30}'
expect 200 "compression change"
jq 'with_entries(select(.key | startswith("hl7/host/1/") | not)) | .["hl7/host/hostIdStringList"] = "5"' \
  "$QV_TEST_TMP/e2.json" >"$BACKUP"
put_file application/json "$BACKUP"; expect 200 "backup without host 1"
[ "$(sql "SELECT COUNT(*) FROM SETTINGS WHERE PARAM LIKE 'hl7/host/1/%'")" = 0 ] || fail "host 1 not removed"
[ "$(running_level)" = 3 ] || fail "compression level not restored by the backup"
call PUT /v2/tasks/archiving -H 'Content-Type: application/json' --data-binary '{"compressionLevel":9,"uncompressedStoreDays":30}'
put_file application/json "$QV_TEST_TMP/e2.json"; expect 200 "restore the backup"
[ "$(row archiving/compression/level)" = 3 ] && [ "$(running_level)" = 3 ] || fail "compression level after restore"
[ "$(row hl7/host/1/description)" = "RIS link" ] || fail "host 1 not restored"
[ "$(row smtp/smtpPassword)" = "$scrambled" ] || fail "an import without the SMTP password changed it"
export_to "$QV_TEST_TMP/e3.json"
diff "$QV_TEST_TMP/e2.json" "$QV_TEST_TMP/e3.json" >&2 || fail "the restored settings differ from the backup"

# --- Refused JSON: nothing is written, the first bad member in key order is named.
run_table <<'TABLE'
400 PUT /v2/settings application/xml {"os":"linux"}
400 PUT /v2/settings application/json nope|Invalid JSON format
400 PUT /v2/settings application/json {}|no info about operating system
400 PUT /v2/settings application/json []|no info about operating system
400 PUT /v2/settings application/json {"os":"Linux"}|Configuration file for servers on other operating systems
400 PUT /v2/settings application/json {"os":1}|os
400 PUT /v2/settings application/json {"os":"linux","archiving/compression/level":10,"autoremove/threshold":-2}|archiving/compression/level
400 PUT /v2/settings application/json {"os":"linux","autoremove/threshold":-2}|autoremove/threshold
400 PUT /v2/settings application/json {"os":"linux","storage/disk_free_space_check_frequency":9}|storage/disk_free_space_check_frequency
400 PUT /v2/settings application/json {"os":"linux","HttpServiceSettings/http-port":80.5}|HttpServiceSettings/http-port
400 PUT /v2/settings application/json {"os":"linux","dicom/ae_title":"ABCDEFGHIJKLMNOPQ"}|dicom/ae_title
400 PUT /v2/settings application/json {"os":"linux","LoggingsSettings/log-level":"info"}|LoggingsSettings/log-level
400 PUT /v2/settings application/json {"os":"linux","smtp/notifyTargetEmail":"admin@example.c"}|smtp/notifyTargetEmail
400 PUT /v2/settings application/json {"os":"linux","CERT/tls/certs-path":""}|CERT/tls/certs-path
400 PUT /v2/settings application/json {"os":"linux","CERT/tls/scp_private_key":"/proc/server.key"}|CERT/tls/scp_private_key
400 PUT /v2/settings application/json {"os":"linux","exchange/password":5}|exchange/password
400 PUT /v2/settings application/json {"os":"linux","storage/ovewrite-image":"true"}|storage/ovewrite-image
400 PUT /v2/settings application/json {"os":"linux","hl7/host/1/port":"2575"}|hl7/host/1/port
400 PUT /v2/settings application/json {"os":"linux","archiving/compression/level":4,"workers/delay":-1}|workers/delay
500 PUT /v2/settings application/json {"os":"linux","archiving/compression/level":4,"hl7/host/7/enabled":true}
200 PUT /v2/settings application/json {"os":" linux "}
TABLE
call PUT /v2/settings -H 'Content-Type:' --data-binary '{"os":"linux"}'; expect 400 "import without a content type"
call PUT /v2/settings -H 'Content-Type: application/json' \
  --data-binary "{\"os\":\"linux\",\"CERT/tls/scu_public_cert\":\"$QV_TEST_TMP/tls/client.crt\"}"
expect 200 "a certificate file path in a folder still to be made"
[ "$(row archiving/compression/level)" = 3 ] && [ "$(running_level)" = 3 ] || fail "a refused backup changed the compression level"
[ "$(sql "SELECT COUNT(*) FROM SETTINGS WHERE PARAM LIKE 'hl7/host/7/%'")" = 0 ] || fail "a refused host was stored"
[ "$(row CERT/tls/scu_public_cert)" = "$QV_TEST_TMP/tls/client.crt" ] || fail "a certificate file path was not taken"
call PUT /v2/settings -H 'Content-Type: application/json' --data-binary '{"os":"linux","workers/delay":2.5}'
expect 200 "a fraction where a whole number belongs"
[ "$(row workers/delay)" = 0 ] || fail "2.5 is not stored as the 0 it was checked as: $(row workers/delay)"

# --- Refused INI: the walk stops at the first bad value and undoes the ones before.
while IFS='|' read -r text want; do
  put_ini "$text"; expect 400 "INI $text"; body_is "$want" "INI $text"
done <<'TABLE'
[compression]\nlevel = 10|Invalid value for setting 'compression/level': must be 0..9
[http_server]\nport = 0|Invalid value for setting 'http_server/port': invalid port
[http_server]\nport = 65536|Invalid value for setting 'http_server/port': invalid port
overwrite_image = yes|Invalid value for setting 'overwrite_image': invalid bool
[storage]\noverwrite_image = maybe|Invalid value for setting 'storage/overwrite_image': invalid bool
[autoremove]\nthreshold = -2|Invalid value for setting 'autoremove/threshold': must be >= -1
[dicom/tls]\nscp_private_key = /proc/server.key|Invalid value for setting 'dicom/tls/scp_private_key': invalid path
[storage]\ngarbage_collector_start_frequency = 0|Invalid value for setting 'storage/garbage_collector_start_frequency': must be >= 1 minute
[logger]\nlevel = info|Invalid value for setting 'logger/level': invalid logger level
[compression]\nlevel = 5\n[smtp]\nhost = bad host|Invalid value for setting 'smtp/host': invalid host
TABLE
[ "$(row archiving/compression/level)" = 3 ] && [ "$(running_level)" = 3 ] || fail "a refused INI changed the compression level"
put_ini '[smtp]\nport = 0\nhost = \n'; expect 200 "unset INI values"
[ "$(row smtp/smtpPort)" = 2525 ] && [ "$(row smtp/smtpHost)" = mail.example.org ] || fail "unset INI values changed the stored ones"
put_file text/plain "$QV_TEST_TMP/e2.json"; expect 200 "a JSON backup sent as text"
[ "$(row archiving/compression/level)" = 3 ] || fail "a JSON text read as INI changed something"

# --- The database refuses a value of the last group: the HL7 hosts and the
# groups written before it are rolled back, in the table and in memory.
export_to "$QV_TEST_TMP/before.json"
sql "ALTER TABLE SETTINGS ADD CONSTRAINT refuse_marker CHECK (VALUE IS NULL OR VALUE <> 'refused.example')" >/dev/null
jq '.["archiving/compression/level"] = 7 | .["hl7/host/1/description"] = "changed" | .["smtp/smtpHost"] = "refused.example"' \
  "$QV_TEST_TMP/e2.json" >"$BACKUP"
put_file application/json "$BACKUP"; expect 500 "JSON import refused by the database"
[ "$(row archiving/compression/level)" = 3 ] || fail "compression level row after the refused import"
[ "$(running_level)" = 3 ] || fail "running compression level after the refused import"
[ "$(row hl7/host/1/description)" = "RIS link" ] || fail "host 1 changed by the refused import"
export_to "$QV_TEST_TMP/e4.json"
diff "$QV_TEST_TMP/before.json" "$QV_TEST_TMP/e4.json" >&2 || fail "the running settings keep part of the refused import"
put_ini '[compression]\nlevel = 7\n[smtp]\nhost = refused.example\n'; expect 500 "INI import refused by the database"
[ "$(row archiving/compression/level)" = 3 ] && [ "$(running_level)" = 3 ] || fail "compression level after the refused INI"
server_log | grep -F 'Failed to apply setting:smtp/host' >/dev/null || fail "no log line for the refused INI value"
sql "ALTER TABLE SETTINGS DROP CONSTRAINT refuse_marker" >/dev/null

# --- Oversize: the body limit (1 MiB here) holds for the import too.
head -c 1200000 /dev/zero | tr '\0' a >"$QV_TEST_TMP/pad"
jq --rawfile pad "$QV_TEST_TMP/pad" '. + {"no/such/key": $pad}' "$QV_TEST_TMP/e2.json" >"$BACKUP"
put_file application/json "$BACKUP"; expect 413 "oversize backup"
[ "$(running_level)" = 3 ] || fail "an oversize backup changed something"

# --- New administrator credentials from an import end the sessions of
# other addresses (one session per address); the importing one stays.
other() { STATUS=$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 "$@"); }
other -c "$QV_TEST_TMP/other-jar" -X POST "$BASE/v2/login?login=admin&password=$(jq -rn --arg p "$ADMIN_PASSWORD" '$p|@uri')"
expect 200 "login from a second address"
put_ini '[compression]\nlevel = 3\n'; expect 200 "an import without credentials"
other -b "$QV_TEST_TMP/other-jar" "$BASE/v2/about"; expect 200 "the other session after an import without credentials"
put_ini '[web_admin]\nlogin = keeper\npassword = N3w-Pa55w0rd!\n'; expect 200 "new credentials by INI"
[ "$(row HttpServiceSettings/web-login)" = keeper ] || fail "login not changed"
other -b "$QV_TEST_TMP/other-jar" "$BASE/v2/about"; expect 401 "the other session after new credentials"
call GET /v2/about; expect 200 "the importing session after new credentials"
login keeper 'N3w-Pa55w0rd!'

# --- A web password in a JSON backup is stored as its hash, and logging in
# with it works; an empty one is refused.
call PUT /v2/settings -H 'Content-Type: application/json' \
  --data-binary '{"os":"linux","HttpServiceSettings/web-password":"Js0n-Pa55w0rd!"}'
expect 200 "a web password by JSON"
[ "$(row HttpServiceSettings/web-password)" != 'Js0n-Pa55w0rd!' ] || fail "the web password was stored as sent"
login keeper 'Js0n-Pa55w0rd!'
call PUT /v2/settings -H 'Content-Type: application/json' --data-binary '{"os":"linux","HttpServiceSettings/web-password":""}'
expect 400 "an empty web password"; grep -F 'The password must' "$BODY" >/dev/null || fail "reason: $(cat "$BODY")"
login keeper 'Js0n-Pa55w0rd!'

# --- The configuration as a whole: listening ports apart and out of the
# system range, a temporary folder that is the server's, numbers that size
# the server within bounds. Nothing of a refused import is stored.
store_port=$(free_port 22150); used_ports+="$store_port "
call PUT /v2/settings -H 'Content-Type: application/json' \
  --data-binary "{\"os\":\"linux\",\"dicom/store_service/unsecure/enabled\":true,\"dicom/store_service/unsecure/port\":$store_port}"
expect 200 "the store service on its port"
mkdir -p "$QV_TEST_TMP/strange" "$QV_TEST_TMP/empty"
printf 'precious\n' >"$QV_TEST_TMP/strange/notes.txt"
before=$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM")
while IFS='|' read -r members want; do
  call PUT /v2/settings -H 'Content-Type: application/json' --data-binary "{\"os\":\"linux\",$members}"
  expect 400 "JSON $members"
  grep -F -- "$want" "$BODY" >/dev/null || fail "JSON $members: reason '$(cat "$BODY")'"
done <<TABLE
"wado/study_web_service/enabled":true,"wado/study_web_service/port":$store_port|would both listen on port
"dicom/mwl_service/unsecure/enabled":true,"dicom/mwl_service/unsecure/port":$HTTP_PORT|would both listen on port
"HttpServiceSettings/http-port":1|system port
"dicom/store_service/unsecure/port":80|system port
"dicom/temporary_folder":"$QV_TEST_TMP/strange"|not the server's
"dicom/temporary_folder":"$QV_TEST_TMP/empty"|not the server's
"dicom/temporary_folder":"relative/tmp"|not an absolute path
"HttpServiceSettings/trusted-proxies":"10.0.0.1, 0.0.0.0/0"|would trust every address
"HttpServiceSettings/trusted-proxies":"::/0"|would trust every address
"HttpServiceSettings/cors-origins":"https://ris.example, *"|every web site
"HttpServiceSettings/web-login":"x y"|The login must
"HttpServiceSettings/web-password":"a"|The password must
"no/such/key":5|no/such/key is not a setting of this server
"LoggingsSettings/max-file-size":-5|LoggingsSettings/max-file-size
"workers/thread_count":100000|workers/thread_count
TABLE
while IFS='|' read -r text want; do
  put_ini "$text"; expect 400 "INI $text"
  grep -F -- "$want" "$BODY" >/dev/null || fail "INI $text: reason '$(cat "$BODY")'"
done <<TABLE
[wado/study_web_service]\nenabled = true\nport = $store_port|would both listen on port
[http_server]\nport = 1|system port
[storage]\ndcm_temporary_folder = $QV_TEST_TMP/strange|not the server's
[storage]\ndcm_temporary_folder = $QV_TEST_TMP/empty|not the server's
[storage]\ndcm_temporary_folder = tmp|not an absolute path
[web_admin]\nlogin = x y\npassword = N3w-Pa55w0rd!|The login must
[web_admin]\nlogin = keeper\npassword = a|The password must
[logger]\nmax_file_size = -5|logger/max_file_size
[workers]\nthread_count = 100000|workers/thread_count
TABLE
[ "$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM")" = "$before" ] || fail "a refused import stored something"
[ -f "$QV_TEST_TMP/strange/notes.txt" ] || fail "the refused folder lost its file"
[ -z "$(ls -A "$QV_TEST_TMP/empty")" ] || fail "the refused empty folder was marked"
# A folder still to be made (the server makes and marks it), or one the
# server made, may be chosen; DICOM's own port serves the store.
call PUT /v2/settings -H 'Content-Type: application/json' \
  --data-binary '{"os":"linux","dicom/store_service/unsecure/port":104}'
expect 200 "port 104"
put_ini "[storage]\ndcm_temporary_folder = $QV_TEST_TMP/made/by/server\n"; expect 200 "a new temporary folder"
[ -n "$(ls -A "$QV_TEST_TMP/made/by/server")" ] || fail "the new temporary folder was not made and marked"
printf 'x\n' >"$QV_TEST_TMP/made/by/server/left-over"
put_ini "[storage]\ndcm_temporary_folder = $QV_TEST_TMP/made/second\n"; expect 200 "another new folder"
put_ini "[storage]\ndcm_temporary_folder = $QV_TEST_TMP/made/by/server\n"; expect 200 "the server's own folder again"

# --- The SMTP account by INI: a relay without AUTH (login and password both
# given empty) clears both and is applied with the host; a login without its
# password, or a password without its login, is refused and stores nothing.
put_ini '[smtp]\nhost = mail.example.org\nport = 2525\nuser = mailer\npassword = Sm7p-Secret!\n'; expect 200 "an SMTP account"
[ "$(row smtp/smtpUser)" = mailer ] && [ -n "$(row smtp/smtpPassword)" ] || fail "SMTP account rows"
put_ini '[smtp]\nhost = relay.example.org\nport = 25\nuser =\npassword =\n'; expect 200 "a relay without AUTH"
[ "$(row smtp/smtpHost)|$(row smtp/smtpPort)|$(row smtp/smtpUser)|$(row smtp/smtpPassword)" = "relay.example.org|25||" ] \
  || fail "relay rows: $(sql "SELECT PARAM, VALUE FROM SETTINGS WHERE PARAM LIKE 'smtp/%' ORDER BY PARAM" | tr '\n' ' ')"
before=$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM")
while IFS='|' read -r ini reason; do
  put_ini "$ini"; expect 400 "$reason"
  [ "$(sql "SELECT PARAM, VALUE FROM SETTINGS ORDER BY PARAM")" = "$before" ] || fail "$reason stored something"
done <<'CASES'
[smtp]\nhost = other.example.org\nuser = mailer\npassword =\n|a login without a password
[smtp]\nhost = other.example.org\nuser =\npassword = only\n|a password without a login
[smtp]\nuser =\npassword = only\n|a password without a login, alone
CASES
