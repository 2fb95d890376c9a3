#!/usr/bin/env bash
# The real server on its two HTTP ports meets hostile and careless clients:
# bodies of callers it refuses are never read (a chunked POST that would
# never end, from an unknown address, is answered 401 while the server stays
# small), the pages take GET and HEAD only and answer conditional and range
# requests as HTTP has them, cross-origin headers go only to
# the listed origin, a browser's preflight needs no session, curl's
# "Expect: 100-continue" is answered, and password guessing is logged and
# slowed per address while several sessions of one address live side by side.
source "$QV_SOURCE_DIR/tests/support/server.sh"
: "${DB_DRIVER_NAME:?}"
peer="$QV_SOURCE_DIR/tests/http-server/system/peer.py"

first=21740
[ "$DB_DRIVER_NAME" = QMYSQL ] && first=21760
web=$(free_port "$first"); used_ports+="$web "
admin=$(free_port $((first + 5))); used_ports+="$admin "
password='Test-Pa55w0rd!'
pages="$QV_TEST_TMP/pages"
mkdir -p "$pages" "$QV_TEST_TMP/tmp" "$QV_TEST_TMP/storage"
printf '<!doctype html><title>pages</title>\n' >"$pages/index.html"

setting HttpServiceSettings/http-port "$admin"
setting HttpServiceSettings/cors-origins "https://viewer.example, http://127.0.0.1:3000/"
setting dicom/temporary_folder "$QV_TEST_TMP/tmp"
setting wado/study_web_service/enabled true
setting wado/study_web_service/port "$web"
# 127.0.0.2 may search only; 127.0.0.3 may also store.
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('WEB_FIND', 'http test', '127.0.0.2', 0, 0, 1, 2), ('WEB_ALL', 'http test', '127.0.0.3', 0, 0, 7, 2)" >/dev/null

start_server QUARVINE_ADMIN_PAGES_DIR="$pages" QUARVINE_DEFAULT_ADMIN_PASSWORD="$password"
wait_for_log "HttServer listenning $admin port" 1 60
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web"

status_of() { curl -s -o /dev/null -D "$QV_TEST_TMP/headers" -w '%{http_code}' "$@"; }
header() { grep -i "^$1:" "$QV_TEST_TMP/headers" | head -n 1 | sed 's/^[^:]*: *//' | tr -d '\r'; }
check() { [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"; }
# peak_rss_mb: the most memory the server has held, in MiB.
peak_rss_mb() { echo $(($(awk '/^VmHWM/ {print $2}' "/proc/$SERVER_PID/status") / 1024)); }

# --- Bodies of refused requests are not read.
gib=$((1 << 30))
read -r code sent < <(python3 "$peer" body "$web" 127.0.0.1 POST /studies chunked $((4 * gib)) \
  'Content-Type: multipart/related; type="application/dicom"; boundary=b')
check "unknown caller, endless chunked STOW" "$code" 401
[ "$sent" -lt $((256 << 20)) ] || fail "the server read $sent bytes of a refused body"
read -r code sent < <(python3 "$peer" body "$web" 127.0.0.1 POST /studies length $((gib - 1)) \
  'Content-Type: multipart/related; type="application/dicom"; boundary=b')
check "unknown caller, declared STOW body" "$code" 401
[ "$sent" -lt $((256 << 20)) ] || fail "the server read $sent bytes of a refused body"
read -r code sent < <(python3 "$peer" body "$web" 127.0.0.2 POST /studies chunked $((4 * gib)) \
  'Content-Type: multipart/related; type="application/dicom"; boundary=b')
check "caller without the store right" "$code" 403
[ "$sent" -lt $((256 << 20)) ] || fail "the server read $sent bytes of a refused body"
read -r code sent < <(python3 "$peer" body "$admin" 127.0.0.1 POST /index.html chunked $((4 * gib)))
check "POST to a page" "$code" 405
[ "$sent" -lt $((256 << 20)) ] || fail "the server read $sent bytes of a refused body"
read -r code sent < <(python3 "$peer" body "$admin" 127.0.0.1 PUT /v2/settings chunked $((4 * gib)))
check "admin route without a session" "$code" 401
peak=$(peak_rss_mb)
[ "$peak" -lt 100 ] || fail "the server grew to $peak MiB"
kill -0 "$SERVER_PID" || fail "the server died"

# --- The pages: GET and HEAD only.
check "GET a page" "$(status_of "http://127.0.0.1:$admin/index.html")" 200
check "HEAD a page" "$(status_of --head "http://127.0.0.1:$admin/index.html")" 200
for method in POST PUT DELETE PATCH OPTIONS; do
  check "$method a page" "$(status_of -X "$method" "http://127.0.0.1:$admin/index.html")" 405
  check "$method a page: Allow" "$(grep -i '^allow:' "$QV_TEST_TMP/headers" | cut -d: -f2 | tr -d ' \r' | sort | paste -sd,)" \
    "GET,HEAD"
done
last_modified=$(curl -s -D - -o /dev/null "http://127.0.0.1:$admin/index.html" | grep -i '^last-modified:' | tr -d '\r')
[[ "$last_modified" =~ ^[Ll]ast-[Mm]odified:\ [A-Z][a-z]{2},\ [0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{4}\ [0-9:]{8}\ GMT$ ]] \
  || fail "Last-Modified is not an HTTP date: $last_modified"
check "two ranges fall back to the whole page" \
  "$(status_of -H 'Range: bytes=0-1,4-5' "http://127.0.0.1:$admin/index.html")" 200
# Conditional requests and ranges as HTTP has them: not modified since the
# page's own date is 304, a precondition on an older date fails, a resumed
# download of another version gets the whole page, unreadable ranges are
# ignored and a range past the end names the size.
date=${last_modified#*: }
page_size=$(stat -c %s "$pages/index.html")
while IFS='|' read -r what header1 header2 want; do
  check "$what" "$(status_of -H "$header1" -H "$header2" "http://127.0.0.1:$admin/index.html")" "$want"
done <<TABLE
If-Modified-Since its own date|If-Modified-Since: $date|X-Case: 1|304
If-Unmodified-Since in the past|If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT|X-Case: 2|412
If-Range of its own date|Range: bytes=0-4|If-Range: $date|206
If-Range of an older date|Range: bytes=0-4|If-Range: Sat, 01 Jan 2000 00:00:00 GMT|200
If-Range of an entity tag|Range: bytes=0-4|If-Range: "abc"|200
last before first|Range: bytes=9-0|X-Case: 3|200
a position past any number|Range: bytes=99999999999999999999-|X-Case: 4|200
past the end|Range: bytes=$page_size-|X-Case: 5|416
TABLE
check "416 names the size" "$(header content-range)" "bytes */$page_size"
# A body in a coding the server cannot undo is refused with a status, not
# cut off; TE merely lists what the client takes.
check "gzip request body" "$(status_of -X POST -H 'Transfer-Encoding: gzip, chunked' --data-binary x "http://127.0.0.1:$admin/v2/login")" 501
check "TE of a coding the server lacks" "$(status_of -H 'TE: chunked, gzip' "http://127.0.0.1:$admin/index.html")" 200

# --- Cross-origin headers only for the listed origins, on both ports.
code=$(status_of --interface 127.0.0.2 -H 'Origin: https://viewer.example' "http://127.0.0.1:$web/studies" \
  -H 'Accept: application/dicom+json')
[[ "$code" =~ ^(200|204)$ ]] || fail "QIDO from a listed origin: $code"
check "allowed origin" "$(header access-control-allow-origin)" "https://viewer.example"
status_of --interface 127.0.0.2 -H 'Origin: https://evil.example' -H 'Accept: application/dicom+json' \
  "http://127.0.0.1:$web/studies" >/dev/null
grep -qi '^access-control-' "$QV_TEST_TMP/headers" && fail "cross-origin headers for an unlisted origin"
status_of --interface 127.0.0.2 -H 'Accept: application/dicom+json' "http://127.0.0.1:$web/studies" >/dev/null
grep -qi '^access-control-' "$QV_TEST_TMP/headers" && fail "cross-origin headers without an origin"
# The admin preflight answers without a session; the route itself does not.
check "admin preflight" "$(status_of -X OPTIONS -H 'Origin: http://127.0.0.1:3000' \
  -H 'Access-Control-Request-Method: PUT' "http://127.0.0.1:$admin/v2/aetitles")" 200
check "admin preflight origin" "$(header access-control-allow-origin)" "http://127.0.0.1:3000"
check "admin route without a session" \
  "$(status_of -H 'Origin: http://127.0.0.1:3000' "http://127.0.0.1:$admin/v2/about")" 401

# --- "Expect: 100-continue" is answered at once.
head -c $((2 << 20)) /dev/zero >"$QV_TEST_TMP/zeros"
curl -sv --interface 127.0.0.3 -H 'Expect: 100-continue' -H 'Content-Type: multipart/related; type="application/dicom"; boundary=b' \
  --data-binary @"$QV_TEST_TMP/zeros" -o /dev/null "http://127.0.0.1:$web/studies" 2>"$QV_TEST_TMP/verbose" || true
grep -q '^< HTTP/1.1 100 Continue' "$QV_TEST_TMP/verbose" || fail "no 100 Continue: $(cat "$QV_TEST_TMP/verbose")"

# --- Login: failures are logged and slowed per address.
login() { status_of -c "$QV_TEST_TMP/jar-$1" --interface "$1" -X POST \
  "http://127.0.0.1:$admin/v2/login?login=$2&password=$(jq -rn --arg p "$3" '$p|@uri')"; }
guess='Guess-Pa55w0rd!'
check "unknown name" "$(login 127.0.0.1 nobody "$password")" 401
for _ in 1 2 3 4; do check "wrong password" "$(login 127.0.0.1 admin "$guess")" 401; done
check "after five failures" "$(login 127.0.0.1 admin "$password")" 429
retry=$(header retry-after)
[[ "$retry" =~ ^[0-9]+$ ]] && [ "$retry" -ge 1 ] && [ "$retry" -le 30 ] || fail "Retry-After: '$retry'"
wait_for_log "failed login from 127.0.0.1" 5 10
wait_for_log "login from 127.0.0.1 refused: too many failed logins" 1 10
server_log | grep -F -e "$guess" -e "$password" >/dev/null && fail "the log shows a password"
# Another address is not slowed, and two of its logins live side by side.
check "first login from 127.0.0.4" "$(login 127.0.0.4 admin "$password")" 200
cp "$QV_TEST_TMP/jar-127.0.0.4" "$QV_TEST_TMP/first-jar"
check "second login from 127.0.0.4" "$(login 127.0.0.4 ADMIN "$password")" 200
check "first session" "$(status_of --interface 127.0.0.4 -b "$QV_TEST_TMP/first-jar" "http://127.0.0.1:$admin/v2/about")" 200
check "second session" "$(status_of --interface 127.0.0.4 -b "$QV_TEST_TMP/jar-127.0.0.4" "http://127.0.0.1:$admin/v2/about")" 200
check "a session from another address" \
  "$(status_of --interface 127.0.0.5 -b "$QV_TEST_TMP/first-jar" "http://127.0.0.1:$admin/v2/about")" 401

stop_server TERM
echo "refusals on $DB_DRIVER_NAME: ok"
