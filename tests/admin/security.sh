#!/usr/bin/env bash
# The administration API's door: the login and its "sid" cookies bound to
# the client's address (several per address), the master cookie and its accepted address, the change of
# login and password, the request log that never shows a password, and the
# refusals: every route without a session (also with a forged forwarding
# header), paths that climb out of the pages folder, oversized bodies, wrong
# content types, the route table's 404 and 405.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

echo "outside the pages" >"$QV_TEST_TMP/secret.txt"
mkdir -p "$PAGES/app"
echo "page script" >"$PAGES/app/main.js"
start_admin 21900

# Every route of the API, as METHOD PATH.
routes="POST /v2/login/settings
PUT /v2/login/settings
GET /v2/about
GET /v2/aetitles
POST /v2/aetitles
GET /v2/aetitles/transfer-syntaxes
GET /v2/aetitles/1
PUT /v2/aetitles/1
DELETE /v2/aetitles/1
POST /v2/aetitles/1/echo
GET /v2/aetitles/1/certificate
PUT /v2/aetitles/1/certificate
DELETE /v2/aetitles/1/certificate
GET /v2/storages
POST /v2/storages
GET /v2/storages/1
PUT /v2/storages/1
DELETE /v2/storages/1
POST /v2/studies/1.2.3/move?aetitle-id=1
POST /v2/series/1.2.3/move?aetitle-id=1
GET /v2/series/1.2.3/thumbnail
GET /v2/modules/dicom/tls/root
PUT /v2/modules/dicom/tls/root
GET /v2/modules/dicom/tls/scp-private
PUT /v2/modules/dicom/tls/scp-private
GET /v2/modules/dicom/tls/certs
PUT /v2/modules/dicom/tls/certs
GET /v2/modules/http/import-settings
PUT /v2/modules/http/import-settings
GET /v2/http-access/master-cookie
DELETE /v2/http-access/master-cookie
POST /v2/http-access/master-cookie/update
GET /v2/http-access/acceptable-address
PUT /v2/http-access/acceptable-address
GET /v2/tasks/schedule
POST /v2/tasks/schedule
GET /v2/tasks/schedule/1
PUT /v2/tasks/schedule/1
DELETE /v2/tasks/schedule/1
GET /v2/tasks/workers/settings
PUT /v2/tasks/workers/settings
GET /v2/tasks/archiving
GET /v2/tasks/regional-pacs
GET /v2/tasks/removing-oldest
GET /v2/logs
GET /v2/logs/settings
PUT /v2/logs/settings
GET /v2/logs/settings/levels
GET /v2/system/status
POST /v2/system/settings/reset
GET /v2
GET /v2/unknown"

# --- Without a session nothing is let in: no cookie, a forged sid, a master
# cookie while none is set, each also with a forwarding header naming the
# server itself.
# All requests go through one curl run: one configuration block per request.
config="$QV_TEST_TMP/unauthorised.curl"
: >"$config"
count=0
while read -r method path; do
  for cookie in "" "sid=00000000-0000-0000-0000-000000000000" "sid=" "master=" "master=x"; do
    for forwarded in "" "X-Forwarded-For: 127.0.0.1" "Forwarded: for=127.0.0.1"; do
      {
        [ "$count" -gt 0 ] && echo next
        echo "url = \"$BASE$path\""
        echo "request = $method"
        [ -n "$cookie" ] && echo "header = \"Cookie: $cookie\""
        [ -n "$forwarded" ] && echo "header = \"$forwarded\""
        echo 'header = "Content-Type: application/json"'
        echo 'data-binary = "{}"'
        echo 'output = /dev/null'
        echo "write-out = \"%{http_code} %{size_download} $method $path $cookie $forwarded\\n\""
      } >>"$config"
      count=$((count + 1))
    done
  done
done <<<"$routes"
curl -s -g -K "$config" >"$QV_TEST_TMP/unauthorised.txt"
[ "$(wc -l <"$QV_TEST_TMP/unauthorised.txt")" -eq "$count" ] || fail "only $(wc -l <"$QV_TEST_TMP/unauthorised.txt") of $count answers"
grep -v '^401 0 ' "$QV_TEST_TMP/unauthorised.txt" && fail "requests without a session were let in (above)"
server_log | grep -E ': (GET|PUT|POST|DELETE|OPTIONS) /v2/(about|aetitles)' >/dev/null \
  && fail "a refused request reached the request log"

# --- Login.
bare POST "/v2/login?login=admin&password=wrong"; expect 401 "wrong password"
bare POST "/v2/login?login=root&password=$ADMIN_PASSWORD"; expect 401 "wrong login"
bare POST "/v2/login"; expect 401 "no login items"
bare GET "/v2/login"; expect 405 "GET on the login"
header allow | grep -x POST >/dev/null || fail "the 405 does not allow POST: $(header allow)"
login ADMIN
cookie=$(header set-cookie)
[[ "$cookie" =~ ^sid=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\;\ HttpOnly\;\ SameSite=Strict\;\ Path=/$ ]] \
  || fail "session cookie: '$cookie'"
sid=$(sed -E 's/^sid=([^;]*);.*/\1/' <<<"$cookie")
call GET /v2/about; expect 200 "about with the session"
[ "$(json .version)" = "2.11.1.4275 (2ed5c85f)" ] || fail "about: $(cat "$BODY")"

# The session belongs to the address that logged in; a forwarding header
# from an untrusted peer changes nothing.
bare GET /v2/about -H "Cookie: other=1; sid=$sid"; expect 200 "sid after another cookie"
bare GET /v2/about -H "Cookie: other=1" -H "Cookie: sid=$sid"; expect 200 "sid in a second Cookie header"
bare GET /v2/about --interface 127.0.0.2 -H "Cookie: sid=$sid"; expect 401 "sid from another address"
bare GET /v2/about --interface 127.0.0.2 -H "Cookie: sid=$sid" -H "X-Forwarded-For: 127.0.0.1"
expect 401 "sid from another address with a forged X-Forwarded-For"

# A second login from the same address (another browser, or users behind
# one proxy) leaves the first session alive.
cp "$JAR" "$QV_TEST_TMP/first-jar"
login admin
bare GET /v2/about -H "Cookie: sid=$sid"; expect 200 "the first session beside a second one"
call GET /v2/about; expect 200 "the second session"

# A browser's preflight carries no cookie and needs none.
bare OPTIONS /v2/aetitles; expect 200 "preflight without a session"

# --- The route table.
run_table <<'TABLE'
200 GET /v2/aetitles/transfer-syntaxes
404 PUT /v2/aetitles/transfer-syntaxes application/json {"address":"h","type":"dicom"}
404 DELETE /v2/aetitles/transfer-syntaxes
404 POST /v2/aetitles//echo?timeout=1
404 GET /v2/aetitles/
404 GET /v2/aetitles/1/2
404 GET /v2/unknown
200 OPTIONS /v2/aetitles
200 OPTIONS /v2/
404 OPTIONS /v2
405 PATCH /v2/storages/1
TABLE
allowed=$(grep -i '^allow:' "$HEADERS" | cut -d: -f2 | tr -d ' \r' | tr ',' '\n' | sort | paste -sd,)
[ "$allowed" = "DELETE,GET,PUT" ] || fail "405 allows '$allowed': $(cat "$HEADERS")"

# --- Static pages: served without a session, the single-page fallback,
# nothing outside the folder, whatever the encoding.
index=$(cat "$PAGES/index.html")
for path in / /index.html /nothing/here /V2/about; do
  bare GET "$path"; expect 200 "page $path"; body_is "$index" "page $path"
done
bare GET /app/main.js; expect 200 "page script"; body_is "page script" "page script"
# A folder without an index page is left to the routes.
bare GET /app/; expect 404 "folder without an index page"
for path in /../secret.txt /..%2fsecret.txt /%2e%2e/secret.txt /%2E%2E%2Fsecret.txt /app/../../secret.txt \
  /....//secret.txt /..%5csecret.txt "/secret.txt%00.html" "/%00/../../secret.txt" /app/%2e%2e/%2e%2e/secret.txt; do
  bare GET "$path" --path-as-is
  grep -F "outside the pages" "$BODY" >/dev/null && fail "page $path read a file outside the folder"
  [ "$STATUS" = 200 ] || [ "$STATUS" = 403 ] || [ "$STATUS" = 404 ] || fail "page $path answered $STATUS"
done
ln -s "$QV_TEST_TMP/secret.txt" "$PAGES/link.txt"
bare GET /link.txt; grep -F "outside the pages" "$BODY" >/dev/null && fail "a link led out of the pages folder"

# --- Oversized bodies are refused at the head; wrong content types get 415.
call PUT /v2/modules/http/import-settings -H 'Content-Length: 536870913' -H 'Content-Type: application/json' \
  --data-binary '{}' --max-time 20
expect 413 "body above the limit"
run_table <<'TABLE'
415 PUT /v2/login/settings text/plain {}
415 PUT /v2/login/settings - {}
415 POST /v2/aetitles text/plain {"address":"h","type":"dicom"}
415 PUT /v2/http-access/acceptable-address application/xml {"address":""}
TABLE

# --- Login change: refusals, then a change that ends the other sessions.
pw=$ADMIN_PASSWORD
run_table <<TABLE
400 PUT /v2/login/settings application/json nope
400 PUT /v2/login/settings application/json {"newLogin":"a"}|request json has no newPassword
400 PUT /v2/login/settings application/json [1]|request json has no newLogin
400 PUT /v2/login/settings application/json {"newLogin":5,"newPassword":"x","currentLogin":"admin","currentPassword":"x"}|Data is not string
400 PUT /v2/login/settings application/json {"newLogin":"ab","newPassword":"x","currentLogin":"admin","currentPassword":""}|One of login data is empty
401 PUT /v2/login/settings application/json {"newLogin":"ab","newPassword":"x","currentLogin":"admin","currentPassword":"wrong"}
401 PUT /v2/login/settings application/json {"newLogin":"x","newPassword":"x","currentLogin":"nobody","currentPassword":"$pw"}
400 PUT /v2/login/settings application/json {"newLogin":"x","newPassword":"Aa1!aaaa","currentLogin":"admin","currentPassword":"$pw"}|The login must be 2 to 31 letters, digits or the characters @ . _ -
400 PUT /v2/login/settings Application/JSON;charset=utf-8 {"newLogin":"a b","newPassword":"Aa1!aaaa","currentLogin":"admin","currentPassword":"$pw"}|The login must be 2 to 31 letters, digits or the characters @ . _ -
400 PUT /v2/login/settings application/json {"newLogin":"ab","newPassword":"Aa1aaaaa","currentLogin":"admin","currentPassword":"$pw"}|The password must be 8 to 32 characters with a lower-case and an upper-case letter, a digit and a punctuation character
400 PUT /v2/login/settings application/json {"newLogin":"ab","newPassword":"Aa1!aaaa ","currentLogin":"admin","currentPassword":"$pw"}|The password must be 8 to 32 characters with a lower-case and an upper-case letter, a digit and a punctuation character
TABLE
# Another session, from another address, that the change must end.
STATUS=$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 -c "$QV_TEST_TMP/other-jar" -X POST \
  "$BASE/v2/login?login=admin&password=$(jq -rn --arg p "$pw" '$p|@uri')")
expect 200 "login from a second address"
new_password='N3w&Pass=w0rd#'
call PUT /v2/login/settings -H 'Content-Type: application/json' \
  --data-binary "$(jq -n --arg p "$new_password" --arg c "$pw" '{newLogin:"Admin.Office",newPassword:$p,currentLogin:"ADMIN",currentPassword:$c}')"
expect 200 "login change"
call GET /v2/about; expect 200 "the session that made the change"
STATUS=$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 -b "$QV_TEST_TMP/other-jar" "$BASE/v2/about")
expect 401 "another session after the login change"
bare POST "/v2/login?login=admin&password=$(jq -rn --arg p "$pw" '$p|@uri')"; expect 401 "the old credentials"
login Admin.Office "$new_password"
login admin.office "$new_password"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-login'")" = admin.office ] \
  || fail "the stored login is not lower-cased"

# --- The master cookie and its accepted address.
call GET /v2/http-access/master-cookie; expect 200 "master cookie"
[ "$(jq -c 'keys' "$BODY")" = '["canChange","masterCookie"]' ] && [ "$(json .masterCookie)" = "" ] \
  || fail "master cookie object: $(cat "$BODY")"
call POST /v2/http-access/master-cookie/update; expect 200 "new master cookie"
first=$(json .masterCookie)
[ "$(jq -c 'keys' "$BODY")" = '["masterCookie"]' ] || fail "update answer: $(cat "$BODY")"
call POST /v2/http-access/master-cookie/update; expect 200 "second master cookie"
master=$(json .masterCookie)
[[ "$master" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$ ]] && [ "$master" != "$first" ] \
  || fail "master cookies '$first' '$master'"
bare GET /v2/about -H "Cookie: master=$first"; expect 401 "the replaced master cookie"
call GET /v2/http-access/master-cookie; expect 200 "master cookie while set"
[ "$(json .masterCookie)" = "<redacted>" ] || fail "the master cookie is shown by a GET: $(cat "$BODY")"
bare GET /v2/about -H "Cookie: master=$master"; expect 200 "the master cookie"
bare GET /v2/about -H "Cookie: master=${master^^}"; expect 200 "the master cookie in capitals"
bare GET /v2/about -H "Cookie: master=$master=more"; expect 200 "the master cookie with more after a '='"
run_table <<'TABLE'
400 PUT /v2/http-access/acceptable-address application/json {}|Address is empty
200 PUT /v2/http-access/acceptable-address application/json {"address":"127.0.0.9"}
TABLE
[ "$(json .address)" = 127.0.0.9 ] || fail "accepted address: $(cat "$BODY")"
bare GET /v2/about -H "Cookie: master=$master"; expect 401 "master cookie from another address"
bare GET /v2/about -H "Cookie: master=$master" -H "X-Forwarded-For: 127.0.0.9"
expect 401 "master cookie with a forged X-Forwarded-For"
bare GET /v2/about --interface 127.0.0.9 -H "Cookie: master=$master"; expect 200 "master cookie from the accepted address"
bare GET /v2/about -H "Cookie: master=$master; sid=$(grep -o 'sid[[:space:]].*' "$JAR" | awk '{print $2}')"
expect 200 "master cookie refused but a valid session"
call DELETE /v2/http-access/acceptable-address; expect 204 "clear the accepted address"
call GET /v2/http-access/acceptable-address; expect 200 "accepted address"
[ "$(json .address)" = "" ] || fail "accepted address after clearing: $(cat "$BODY")"
bare GET /v2/about -H "Cookie: master=$master"; expect 200 "master cookie from any address"
call DELETE /v2/http-access/master-cookie; expect 204 "clear the master cookie"
bare GET /v2/about -H "Cookie: master=$master"; expect 401 "master cookie after clearing"
bare GET /v2/about -H "Cookie: master="; expect 401 "empty master cookie"

# --- Body limit and system routes.
run_table <<'TABLE'
400 PUT /v2/modules/http/import-settings application/json {"maxRequestSize":0}
400 PUT /v2/modules/http/import-settings application/json {"maxRequestSize":10001}
400 PUT /v2/modules/http/import-settings application/json {"maxRequestSize":12.5}
400 PUT /v2/modules/http/import-settings application/json {}
200 PUT /v2/modules/http/import-settings - {"maxRequestSize":"x"}
TABLE
[ "$(json .maxRequestSize)" = 512 ] || fail "import settings after a string: $(cat "$BODY")"
call PUT /v2/modules/http/import-settings --data-binary '{"maxRequestSize":10000}'; expect 200 "import settings"
[ "$(jq -c '[.maxRequestSize,.needRestart,.canChange]' "$BODY")" = '[10000,true,true]' ] || fail "import settings: $(cat "$BODY")"
call GET /v2/system/status; expect 200 "status"
[ "$(jq -c '[.needRestart,.isConnectedToDatabase,.needUpdateDatabase]' "$BODY")" = '[true,true,false]' ] \
  || fail "status: $(cat "$BODY")"
call POST /v2/system/settings/reset; expect 200 "reset"
[ "$(jq -c . "$BODY")" = '{"needRestart":true}' ] || fail "reset: $(cat "$BODY")"
call GET /v2/modules/http/import-settings; expect 200 "import settings after the reset"
[ "$(json .maxRequestSize)" = 512 ] || fail "import settings after the reset: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'workers/delay'")" = 300000 ] || fail "workers/delay not reset"

# --- The log shows requests but never a password or the login's query.
server_log | grep -F ': POST /v2/login' >/dev/null || fail "the login is not in the request log"
for secret in "$ADMIN_PASSWORD" "$new_password" "Pa55w0rd" "N3w" "password=" "$master"; do
  server_log | grep -F -- "$secret" >/dev/null && fail "the log shows '$secret'"
done
grep -F -- "$ADMIN_PASSWORD" "$QV_TEST_TMP/stdout" "$QV_TEST_TMP/stderr" >/dev/null && fail "the console shows the password"
echo "administration security on $DB_DRIVER_NAME: ok"
