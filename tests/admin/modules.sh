#!/usr/bin/env bash
# Module settings over the administration API: the database parameters (read
# only, no password), the DICOM, HTTP and DICOMweb modules (all values of a
# change or none), the maintenance state, the notification address with the
# subscriptions that follow it, the SMTP account and the AMQP broker with
# their tests. Passwords never come back in clear, and a change without a
# password keeps the stored one.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
mq_port=${QV_MQ_PORT:-26720}
bash "$QV_SOURCE_DIR/scripts/mqctl.sh" ctl await_startup --timeout 30 >/dev/null || fail "no private broker: run scripts/mqctl.sh start"

setting regional_pacs/enabled true
setting archiving/compression/level 0
setting archiving/autoremove/store_days 0
start_admin 22200
for path in /v2/modules/database /v2/modules/dicom /v2/modules/smtp /v2/modules/exchange /v2/modules/maintenance; do
  call GET "$path"; expect 401 "$path without a session"
done
login

call GET /v2/modules/database; expect 200 "database"
[ "$(jq -c '[.password,.canChange,.driverType,.name,.dbSettingsLocation]' "$BODY")" = \
  "[\"emty\",false,\"$DB_DRIVER_NAME\",\"$DB_NAME\",\"/etc/quarvine-dicom-server/env.conf\"]" ] || fail "database: $(cat "$BODY")"

call GET /v2/modules/maintenance; expect 200 "maintenance"
body_is '{"stopCompressionTasks":false,"stopRemoveTasks":false,"stopUploadTasks":true}' "maintenance"
call POST /v2/modules/maintenance; expect 200 "maintenance refresh"

# --- DICOM module: every refused body stores nothing, not even the members
# before the one that failed.
dicom() {
  jq -cn --arg tmp "$QV_TEST_TMP/dicom-temporary" '{aeTitle:"PACS_A", activateStoreService:true, storeServicePort:11112,
    activateSecureStoreService:false, secureStoreServicePort:11113, freeDiskSpaceLimit:0, dcmTemporaryFolder:$tmp,
    activateMwlService:false, mwlServicePort:11114, activateSecureMwlService:false, secureMwlServicePort:11115,
    acceptAssociationFromAny:false, cropTagsValueToStandard:true, garbageCollectorTimeout:1,
    diskFreeSpaceCheckTimeout:10, overwriteExistExam:true, autoremoveByStorageTaskCount:0}' | jq -c "${1:-.}"
}
call GET /v2/modules/dicom; expect 200 "dicom"
[ "$(jq -c '[.aeTitle,.storeServicePort,.freeDiskSpaceLimit,.garbageCollectorTimeout,.diskFreeSpaceCheckTimeout,.needRestart,.canChange]' "$BODY")" = \
  '["PACS_Quarvine",3000,2048,24,30,false,true]' ] || fail "dicom defaults: $(cat "$BODY")"
stored_rows() { sql "SELECT PARAM, VALUE FROM SETTINGS WHERE PARAM LIKE 'dicom/%' OR PARAM LIKE 'storage/%' OR PARAM LIKE 'workers/%' ORDER BY PARAM"; }
before=$(stored_rows)
backslash_title=$(dicom '.aeTitle="PACS\\A"')
run_table <<TABLE
415 PUT /v2/modules/dicom text/plain $(dicom)
415 PUT /v2/modules/dicom - $(dicom)
400 PUT /v2/modules/dicom application/json {not json
400 PUT /v2/modules/dicom application/json []|request json has no aeTitle
400 PUT /v2/modules/dicom application/json $(dicom 'del(.autoremoveByStorageTaskCount)')|request json has no autoremoveByStorageTaskCount
500 PUT /v2/modules/dicom application/json $(dicom '.aeTitle="ABCDEFGHIJKLMNOPQ"')
500 PUT /v2/modules/dicom application/json $backslash_title
500 PUT /v2/modules/dicom application/json $(dicom '.aeTitle="   "')
500 PUT /v2/modules/dicom application/json $(dicom '.storeServicePort=0')
500 PUT /v2/modules/dicom application/json $(dicom '.storeServicePort=65536')
500 PUT /v2/modules/dicom application/json $(dicom '.storeServicePort="104"')
500 PUT /v2/modules/dicom application/json $(dicom '.activateMwlService=1')
500 PUT /v2/modules/dicom application/json $(dicom '.diskFreeSpaceCheckTimeout=9')
500 PUT /v2/modules/dicom application/json $(dicom '.garbageCollectorTimeout=0')
500 PUT /v2/modules/dicom application/json $(dicom '.freeDiskSpaceLimit=-1')
500 PUT /v2/modules/dicom application/json $(dicom '.dcmTemporaryFolder="/proc/quarvine"')
500 PUT /v2/modules/dicom application/json $(dicom '.dcmTemporaryFolder=""')
500 PUT /v2/modules/dicom application/json $(dicom '.autoremoveByStorageTaskCount=-5')
TABLE
[ "$(stored_rows)" = "$before" ] || fail "a refused DICOM change was stored: $(diff <(echo "$before") <(stored_rows))"
call GET /v2/modules/dicom; [ "$(json .needRestart)" = false ] || fail "a refused change raised the restart flag"

call PUT /v2/modules/dicom -H 'Content-Type: APPLICATION/JSON; charset=utf-8' \
  --data-binary "$(dicom '.aeTitle=" PACS_NEW_TITLE "|.freeDiskSpaceLimit=12.5')"
expect 200 "dicom change"
[ "$(jq -c '[.aeTitle,.storeServicePort,.freeDiskSpaceLimit,.overwriteExistExam,.diskFreeSpaceCheckTimeout,.needRestart]' "$BODY")" = \
  '[" PACS_NEW_TITLE ",11112,2048,true,10,true]' ] || fail "dicom change: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'dicom/ae_title'")" = " PACS_NEW_TITLE " ] || fail "title not stored as sent"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'dicom/free_disk_space_limit'")" = 0 ] || fail "limit 12.5 not stored as 0"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'storage/disk_free_space_check_frequency'")" = 10 ] || fail "the second group was not stored"

# --- HTTP and DICOMweb modules.
run_table <<'TABLE'
400 PUT /v2/modules/http application/json {"activateHttpService":true,"httpPort":"8080"}|httpPort
400 PUT /v2/modules/http application/json {"activateHttpService":true,"httpPort":0}|Invalid port range
400 PUT /v2/modules/http application/json {"activateHttpService":true,"httpPort":65536}|Invalid port range
400 PUT /v2/modules/http application/json {"httpPort":8080}|request json has no activateHttpService
500 PUT /v2/modules/wado application/json {"activateWado":"true","wadoStudyServicePort":8010}
500 PUT /v2/modules/wado application/json {"activateWado":true,"wadoStudyServicePort":0}
400 PUT /v2/modules/wado application/json {"activateWado":true}|request json has no wadoStudyServicePort
TABLE
call PUT /v2/modules/http -H 'Content-Type: application/json' --data-binary '{"activateHttpService":false,"httpPort":8080}'
expect 200 "http change"; body_is '{"activateHttpService":true,"canChange":true,"httpPort":8080,"needRestart":true}' "http change"
call GET /v2/modules/http; expect 200 "the service still listens on its port"
call PUT /v2/modules/wado -H 'Content-Type: application/json' --data-binary '{"activateWado":true,"wadoStudyServicePort":18010}'
expect 200 "wado change"; body_is '{"activateWado":true,"canChange":true,"needRestart":true,"wadoStudyServicePort":18010}' "wado change"
# A listening port another service has, or a system port, is refused with
# the reason, and nothing is stored.
call PUT /v2/modules/wado -H 'Content-Type: application/json' --data-binary '{"activateWado":true,"wadoStudyServicePort":11112}'
expect 400 "wado on the store port"; grep -F 'wado/study_web_service/port and dicom/store_service/unsecure/port would both listen on port 11112' "$BODY" >/dev/null || fail "reason: $(cat "$BODY")"
call PUT /v2/modules/http -H 'Content-Type: application/json' --data-binary '{"activateHttpService":true,"httpPort":18010}'
expect 400 "http on the DICOMweb port"
call PUT /v2/modules/http -H 'Content-Type: application/json' --data-binary '{"activateHttpService":true,"httpPort":1}'
expect 400 "http on a system port"; grep -F 'system port' "$BODY" >/dev/null || fail "reason: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'wado/study_web_service/port'")" = 18010 ] || fail "a refused port was stored"
mkdir -p "$QV_TEST_TMP/foreign"; printf 'keep\n' >"$QV_TEST_TMP/foreign/file"
call PUT /v2/modules/dicom -H 'Content-Type: application/json' --data-binary "$(dicom ".dcmTemporaryFolder=\"$QV_TEST_TMP/foreign\"")"
expect 400 "a temporary folder with files of others"
[ -f "$QV_TEST_TMP/foreign/file" ] || fail "the refused folder lost its file"

# --- Notification address and the subscriptions that follow it.
call GET /v2/modules/notifications/email; expect 200 "notifications"
body_is '{"canChange":true,"defaultEmail":"","notifyThresold":4096}' "notification defaults"
run_table <<'TABLE'
415 PUT /v2/modules/notifications/email text/plain {"notifyThresold":100}
400 PUT /v2/modules/notifications/email application/json {}|request json has no notifyThresold
400 PUT /v2/modules/notifications/email application/json nope
500 PUT /v2/modules/notifications/email application/json {"notifyThresold":-1}
500 PUT /v2/modules/notifications/email application/json {"notifyThresold":"100"}
500 PUT /v2/modules/notifications/email application/json {"notifyThresold":100,"defaultEmail":"admin@localhost"}
500 PUT /v2/modules/notifications/email application/json {"notifyThresold":100,"defaultEmail":" admin@example.com"}
TABLE
[ "$(sql "SELECT COUNT(*) FROM SETTINGS WHERE PARAM = 'storage/notifyFreeSpaceLimit' AND VALUE = '100'")" = 0 ] \
  || fail "a refused notification change was stored"
subscribe() { sql "INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES ($1, '$2')" >/dev/null; }
subscriptions() { sql "SELECT CONCAT(EVENT_TYPE, '|', SUBSCRIBER) FROM NOTIFICATION_SUBSCRIPTIONS ORDER BY EVENT_TYPE, SUBSCRIBER" | tr '\n' ' '; }
notify() {
  call PUT /v2/modules/notifications/email -H 'Content-Type: application/json' --data-binary "$1"
  expect 200 "notification change $1"
}
notify '{"notifyThresold":100,"defaultEmail":"old+pacs@example.com"}'
body_is '{"canChange":true,"defaultEmail":"old+pacs@example.com","notifyThresold":100}' "first address"
subscribe 1 email://old+pacs@example.com; subscribe 6 email://old+pacs@example.com
subscribe 2 amqp://exchange/key; subscribe 6 amqp://exchange/key
# The subscription manager reads its table once; the API changes reach both.
call POST /v2/subscriptions -H 'Content-Type: application/json' --data-binary '{"event-type":"test","subscriber":"email://old+pacs@example.com"}'
expect 201 "subscribe through the API"
notify '{"notifyThresold":200,"defaultEmail":"new@example.com"}'
[ "$(subscriptions)" = "0|email://new@example.com 1|email://new@example.com 2|amqp://exchange/key 6|amqp://exchange/key 6|email://new@example.com " ] \
  || fail "after the address change: $(subscriptions)"
notify '{"notifyThresold":200,"defaultEmail":"new@example.com"}'
notify '{"notifyThresold":300}'
body_is '{"canChange":true,"defaultEmail":"new@example.com","notifyThresold":300}' "threshold only"
notify '{"notifyThresold":300,"defaultEmail":""}'
[ "$(subscriptions)" = "0|email://new@example.com 6|amqp://exchange/key 6|email://new@example.com " ] \
  || fail "after clearing the address: $(subscriptions)"
call GET /v2/subscriptions; [ "$(jq length "$BODY")" = 3 ] || fail "the manager's cache: $(cat "$BODY")"

# --- SMTP account.
call GET /v2/modules/smtp; expect 200 "smtp"
[ "$(jq -c '[.address,.connectionType,.port,.user,.password,.configured]' "$BODY")" = '["127.0.0.1","tcp",0,"","",false]' ] \
  || fail "smtp defaults: $(cat "$BODY")"
call POST /v2/modules/smtp/test -H 'Content-Type: application/json' --data-binary '{"address":"to@example.com"}'
body_is '{"message":"SMTP server not configured","success":false}' "test without an account"
smtp_port=$(free_port 22240); used_ports+="$smtp_port "
smtp() {
  jq -cn --argjson port "$smtp_port" '{address:" 127.0.0.1 ", connectionType:" Tls ", port:$port, user:" mailer ",
    password:"Sm7p-S3cret!"}' | jq -c "${1:-.}"
}
run_table <<TABLE
415 PUT /v2/modules/smtp text/plain $(smtp)
415 POST /v2/modules/smtp/test text/plain {"address":"to@example.com"}
400 POST /v2/modules/smtp/test application/json {}|request json has no address
400 PUT /v2/modules/smtp application/json $(smtp 'del(.user)')|request json has no user
400 PUT /v2/modules/smtp application/json $(smtp '.connectionType="STARTTLS"')
400 PUT /v2/modules/smtp application/json $(smtp '.address="  "')
400 PUT /v2/modules/smtp application/json $(smtp '.port=0')
400 PUT /v2/modules/smtp application/json $(smtp '.port=65536')
400 PUT /v2/modules/smtp application/json $(smtp '.port=25.5')
400 PUT /v2/modules/smtp application/json $(smtp '.password=""')
400 PUT /v2/modules/smtp application/json $(smtp '.password=7')
400 PUT /v2/modules/smtp application/json $(smtp '.user=""')
400 PUT /v2/modules/smtp application/json $(smtp '.user=" "|.password="<redacted>"')
TABLE
call PUT /v2/modules/smtp -H 'Content-Type: application/json' --data-binary "$(smtp)"; expect 200 "smtp change"
[ "$(jq -c '[.address,.connectionType,.port,.user,.password,.configured,.needRestart]' "$BODY")" = \
  "[\"127.0.0.1\",\"tls\",$smtp_port,\"mailer\",\"<redacted>\",true,true]" ] || fail "smtp change: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'smtp/smtpConType'")" = 2 ] || fail "connection type not stored as 2"
stored_password=$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'smtp/smtpPassword'")
[ -n "$stored_password" ] && [ "$stored_password" != 'Sm7p-S3cret!' ] || fail "smtp password row: '$stored_password'"
# Without a password, or with the placeholder a GET shows, the stored one stays.
for body in "$(smtp 'del(.password)|.user="mailer2"')" "$(smtp '.password="<redacted>"|.user="mailer3"')"; do
  call PUT /v2/modules/smtp -H 'Content-Type: application/json' --data-binary "$body"; expect 200 "smtp change $body"
  [ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'smtp/smtpPassword'")" = "$stored_password" ] || fail "password changed by $body"
  [ "$(json .configured)" = true ] || fail "account incomplete after $body"
done
# Nobody listens on the SMTP port: the test reports the failure.
call POST /v2/modules/smtp/test -H 'Content-Type: application/json' --data-binary '{"address":"to@example.com"}'
expect 200 "smtp test"; body_is '{"message":"Command execution error","success":false}' "smtp test against a closed port"

# A relay without AUTH: neither login nor password. The stored password goes
# with the login, and the test mail is delivered without AUTH.
mail="$QV_TEST_TMP/mail"; mkdir -p "$mail"
mkfifo "$QV_TEST_TMP/smtp-in"
/usr/bin/python3 "$QV_SOURCE_DIR/tests/email/smtp_server.py" --no-auth --pausable --out "$mail" \
  <"$QV_TEST_TMP/smtp-in" >"$QV_TEST_TMP/smtp-port" 2>"$QV_TEST_TMP/smtp-err" &
SMTP_PID=$!
exec 9>"$QV_TEST_TMP/smtp-in"
trap 'exec 9>&-; wait "$SMTP_PID" 2>/dev/null || true; cleanup_server' EXIT
relay_port() { sed -n 's/^PORT //p' "$QV_TEST_TMP/smtp-port"; }
wait_value "the relay's port" "[0-9]+" 30 relay_port
relay=$(smtp '.user=""|.password=""|.connectionType="TCP"' | jq -c --argjson port "$(relay_port)" '.port=$port')
call PUT /v2/modules/smtp -H 'Content-Type: application/json' --data-binary "$relay"; expect 200 "relay without AUTH"
[ "$(jq -c '[.user,.password,.configured]' "$BODY")" = '["","",true]' ] || fail "relay without AUTH: $(cat "$BODY")"
[ -z "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'smtp/smtpPassword'")" ] || fail "the password stayed without its login"
call POST /v2/modules/smtp/test -H 'Content-Type: application/json' --data-binary '{"address":"to@example.com"}'
expect 200 "smtp test through the relay"; body_is '{"message":"success","success":true}' "smtp test through the relay"
delivered() { ls "$mail"/*.json 2>/dev/null | wc -l; }
wait_value "mails at the relay" 1 30 delivered
[ "$(jq -c '[.login,.rcpt_tos]' "$mail"/1.json)" = '[null,["to@example.com"]]' ] || fail "the relay's mail: $(cat "$mail"/1.json)"
# Without its login the password is refused too: both or neither.
call PUT /v2/modules/smtp -H 'Content-Type: application/json' --data-binary "$(jq -c '.password="x"' <<<"$relay")"
expect 400 "a password without a login"

# --- AMQP broker: the test route logs in with what is stored.
exchange() {
  jq -cn --argjson port "$mq_port" --arg user "${QV_MQ_USER:-qvtest}" --arg password "${QV_MQ_PASSWORD:-qvtest-pass}" \
    '{enabled:false, address:"127.0.0.1", port:$port, url:"/", channel:1, user:$user, password:$password}' | jq -c "${1:-.}"
}
call GET /v2/modules/exchange; expect 200 "exchange"
[ "$(jq -c '[.enabled,.address,.port,.url,.channel,.password]' "$BODY")" = '[false,"127.0.0.1",5672,"/",1,"<redacted>"]' ] \
  || fail "exchange defaults: $(cat "$BODY")"
run_table <<TABLE
415 PUT /v2/modules/exchange text/plain $(exchange)
500 PUT /v2/modules/exchange application/json {not json
500 PUT /v2/modules/exchange application/json $(exchange 'del(.channel)')
500 PUT /v2/modules/exchange application/json $(exchange '.enabled="true"')
500 PUT /v2/modules/exchange application/json $(exchange '.port=0')
500 PUT /v2/modules/exchange application/json $(exchange '.url=" "')
500 PUT /v2/modules/exchange application/json $(exchange '.user=""')
500 PUT /v2/modules/exchange application/json $(exchange '.channel=-1')
500 PUT /v2/modules/exchange application/json $(exchange '.password=5')
TABLE
# (body | test success | what)
while IFS='|' read -r filter success what; do
  call PUT /v2/modules/exchange -H 'Content-Type: application/json' --data-binary "$(exchange "$filter")"; expect 200 "exchange: $what"
  [ "$(json .password)" = '<redacted>' ] || fail "exchange answer shows the password: $(cat "$BODY")"
  call POST /v2/modules/exchange/test; expect 200 "exchange test: $what"
  if [ "$success" = true ]; then body_is '{"message":"success","success":true}' "exchange test: $what"
  else body_is '{"message":"Opening TCP socket failed","success":false}' "exchange test: $what"; fi
done <<'EOF_CASES'
.|true|the broker's account
.password="wrong-pass"|false|a wrong password
.|true|the right password again
del(.password)|true|no password keeps the stored one
.password="<redacted>"|true|the placeholder keeps the stored one
.user="nobody"|false|an unknown user
EOF_CASES
call PUT /v2/modules/exchange -H 'Content-Type: application/json' --data-binary "$(exchange '.password=""')"; expect 200 "empty exchange password"

# No password of the tests appears in clear in a log line or an answer.
call GET /v2/modules/smtp; grep -F 'Sm7p-S3cret!' "$BODY" >/dev/null && fail "GET smtp shows the password"
server_log | grep -F -e 'Sm7p-S3cret!' -e "${QV_MQ_PASSWORD:-qvtest-pass}" -e wrong-pass >/dev/null && fail "a password was logged"
kill -0 "$SERVER_PID" || fail "the server died"
