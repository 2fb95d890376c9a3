#!/usr/bin/env bash
# The body limit of the administration service (1 MiB here) holds for a
# declared length and for a chunked body that declares none; a request that
# fails to parse leaves no trace of its bytes, and so of a password, in the
# log.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

setting HttpServiceSettings/import/max-http-payload-size 1
start_admin 22090
login
small='{"maxRequestSize":1}'
big="$QV_TEST_TMP/big.json"
{ printf '{"maxRequestSize":1,"pad":"'; head -c 1100000 /dev/zero | tr '\0' 'x'; printf '"}'; } >"$big"

call PUT /v2/modules/http/import-settings -H 'Transfer-Encoding: chunked' --data-binary "$small"
expect 200 "a small chunked body"
call PUT /v2/modules/http/import-settings -H 'Transfer-Encoding: chunked' --data-binary @"$big"
expect 413 "a chunked body above the limit"
call PUT /v2/modules/http/import-settings --data-binary @"$big"; expect 413 "a declared body above the limit"
# The connection goes on after a refused chunked body.
call GET /v2/about; expect 200 "after the refusals"

# A login request that breaks off in a malformed header.
secret='Unlogged-S3cret!'
printf 'POST /v2/login?login=admin&password=%s HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n' "$secret" \
  | timeout 5 nc -q 1 127.0.0.1 "$HTTP_PORT" >/dev/null 2>&1 || true
printf 'POST /v2/login?login=admin&password=%s HTTP/1.1\r\nContent-Length: zz\r\n\r\n' "$secret" \
  | timeout 5 nc -q 1 127.0.0.1 "$HTTP_PORT" >/dev/null 2>&1 || true
wait_for_log 'http_parser error' 1 10
server_log | grep -F "$secret" >/dev/null && fail "the log shows the password of a malformed request"
grep -F "$secret" "$QV_TEST_TMP/stdout" "$QV_TEST_TMP/stderr" >/dev/null && fail "the console shows the password"
echo "body limit on $DB_DRIVER_NAME: ok"
