#!/usr/bin/env bash
# Maintenance task routes: compression, the upstream archive (settings, echo
# against storescp, queued uploads, certificate), removal by age and by
# storage, and the worker settings; each route's refusals as a table, and
# the resets checked on series stored by C-STORE.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
export TCP_NODELAY=1

enable_store 22040
peer=$(free_port "$((store + 3))"); used_ports+="$peer "
mkdir -p "$QV_TEST_TMP/cert" "$QV_TEST_TMP/peer"
echo "secret" >"$QV_TEST_TMP/secret.crt"
setting CERT/tls/certs-path "$QV_TEST_TMP/cert"
add_store_peer
add_storage "$QV_TEST_TMP/storage"
start_admin 22030
wait_for_log "Successfully started service .* on port $store" 1 60
login

# Nine series, one image each.
for n in 0 1 2 3 4 5 6 7 8; do dump2dcm -q +Ug +te "$QV_SOURCE_DIR/scripts/first-image.dump" "$QV_TEST_TMP/s$n.dcm"; done
storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP"/s?.dcm >/dev/null 2>&1 || fail "storescu failed"
[ "$(sql "SELECT COUNT(*) FROM SERIES_STATUSES")" = 9 ] || fail "series statuses: $(sql "SELECT COUNT(*) FROM SERIES_STATUSES")"
# Statuses 0 to 8, one per series in id order.
set_statuses() {
  local column=$1 n=0
  for id in $(sql "SELECT SERIES_ID FROM SERIES_STATUSES ORDER BY SERIES_ID"); do
    sql "UPDATE SERIES_STATUSES SET $column = $n WHERE SERIES_ID = $id" >/dev/null; n=$((n + 1))
  done
}
statuses() { sql "SELECT $1 FROM SERIES_STATUSES ORDER BY SERIES_ID" | paste -sd,; }

# --- Compression.
call GET /v2/tasks/archiving; expect 200 "compression settings"
[ "$(jq -c . "$BODY")" = '{"compressionLevel":0,"uncompressedStoreDays":365}' ] || fail "compression settings: $(cat "$BODY")"
run_table <<'TABLE'
415 PUT /v2/tasks/archiving text/plain {"compressionLevel":1,"uncompressedStoreDays":1}
400 PUT /v2/tasks/archiving application/json nope|
400 PUT /v2/tasks/archiving application/json {"compressionLevel":1}|request json has no uncompressedStoreDays
500 PUT /v2/tasks/archiving application/json {"compressionLevel":10,"uncompressedStoreDays":1}
500 PUT /v2/tasks/archiving application/json {"compressionLevel":-1,"uncompressedStoreDays":1}
500 PUT /v2/tasks/archiving application/json {"compressionLevel":"5","uncompressedStoreDays":1}
500 PUT /v2/tasks/archiving application/json {"compressionLevel":5,"uncompressedStoreDays":-1}
200 PUT /v2/tasks/archiving application/json {"compressionLevel":9,"uncompressedStoreDays":0}
TABLE
[ "$(jq -c . "$BODY")" = '{"compressionLevel":9,"uncompressedStoreDays":0}' ] || fail "compression change: $(cat "$BODY")"
call PUT /v2/tasks/archiving -H 'Content-Type: application/json' --data-binary '{"compressionLevel":4.5,"uncompressedStoreDays":30}'
[ "$(json .compressionLevel)" = 0 ] || fail "4.5 is not read as 0: $(cat "$BODY")"
call GET /v2/tasks/archiving/summary; expect 200 "compression summary"
[ "$(jq -c . "$BODY")" = '{"failedErrorsCount":0,"scheduledSeriesCount":0}' ] || fail "summary without compression: $(cat "$BODY")"
set_statuses COMPRESSED
call POST /v2/tasks/archiving/reset-failed-status; expect 200 "reset failed compressions"
[ "$(statuses COMPRESSED)" = 0,1,0,3,4,5,6,7,8 ] || fail "after reset: $(statuses COMPRESSED)"
call POST /v2/tasks/archiving/restart; expect 204 "restart compression"
[ "$(statuses COMPRESSED)" = 0,0,0,0,0,0,0,0,0 ] || fail "after restart: $(statuses COMPRESSED)"

# --- Upstream archive.
call GET /v2/tasks/regional-pacs; expect 200 "upstream settings"
defaults='{"address":"127.0.0.1","aeTitle":"AE_DEFAULT","certFile":"","dataTransferTimeout":15000,"dcmConnectionTimeout":30000,"enabled":false,"needRestart":true,"port":3000,"preferredTransferSyntax":"As it is","storageCommitmentInterval":60000,"tcpConnectionTimeout":10000,"useExtendedSearch":false,"useTlsPort":false,"verificateSend":false}'
[ "$(jq -cS . "$BODY")" = "$defaults" ] || fail "upstream defaults: $(jq -cS . "$BODY")"
good='"dcmConnectionTimeout":0,"tcpConnectionTimeout":0,"dataTransferTimeout":1,"enabled":false,"verificateSend":false,"storageCommitmentInterval":0,"useExtendedSearch":false,"aeTitle":" UPSTREAM ","address":"127.0.0.1"'
run_table <<TABLE
415 PUT /v2/tasks/regional-pacs text/plain {$good,"port":$peer}
400 PUT /v2/tasks/regional-pacs application/json {$good}|
400 PUT /v2/tasks/regional-pacs application/json {}|
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":0}|Invalid Port
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":65536}|Invalid Port
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":80.5}|Invalid Port
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":"104"}|Port must be a number
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":104,"dataTransferTimeout":0}|Invalid Data Transfer Timeout
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":104,"dcmConnectionTimeout":-1,"enabled":1}|Invalid DCM Connection Timeout
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":104,"enabled":1}|Enabled must be boolean
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":104,"aeTitle":"   "}|AE Title and Address cannot be empty
400 PUT /v2/tasks/regional-pacs application/json {$good,"port":104,"certFile":"$QV_TEST_TMP/secret.crt"}|Certificate file must lie in the certificate folder
TABLE
call PUT /v2/tasks/regional-pacs -H 'Content-Type: application/json' \
  --data-binary "{$good,\"port\":$peer,\"preferredTransferSyntax\":\"As it is\"}"
expect 200 "upstream change"
[ "$(jq -c '[.aeTitle,.port,.useTlsPort,.preferredTransferSyntax,.needRestart]' "$BODY")" = "[\"UPSTREAM\",$peer,false,\"As it is\",true]" ] \
  || fail "upstream change: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'regional_pacs/preferred_ts'")" = "" ] || fail "'As it is' stored"

storescp -aet UPSTREAM "$peer" --output-directory "$QV_TEST_TMP/peer" &
peer_pid=$!
trap 'kill $peer_pid 2>/dev/null || true; cleanup_server' EXIT
sleep 0.5
call POST "/v2/tasks/regional-pacs/echo?timeout=x"; expect 400 "echo with a bad timeout"
call POST "/v2/tasks/regional-pacs/echo?timeout=5"; expect 200 "echo"
[ "$(jq -c '[.success,.message]' "$BODY")" = '[true,"Success"]' ] || fail "upstream echo: $(cat "$BODY")"
kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
call POST "/v2/tasks/regional-pacs/echo?timeout=2"; expect 200 "echo to a closed port"
[ "$(json .success)" = false ] || fail "echo to a closed port: $(cat "$BODY")"

set_statuses UPLOADED
call GET /v2/tasks/regional-pacs/summary; expect 200 "upload summary"
[ "$(jq -c . "$BODY")" = '{"failedErrorsCount":0,"scheduledSeriesCount":0}' ] || fail "summary while disabled: $(cat "$BODY")"
call POST /v2/tasks/regional-pacs/reset-failed-status; expect 200 "reset failed uploads"
[ "$(statuses UPLOADED)" = 0,1,0,3,0,0,0,0,0 ] || fail "after reset: $(statuses UPLOADED)"
call POST /v2/tasks/regional-pacs/restart; expect 204 "restart uploads"
[ "$(statuses UPLOADED)" = 0,0,0,0,0,0,0,0,0 ] || fail "after restart: $(statuses UPLOADED)"

# Certificate of the upstream archive.
call GET /v2/tasks/regional-pacs/certificate -H 'Accept: application/octet-stream'; expect 204 "no certificate"
run_table <<'TABLE'
415 PUT /v2/tasks/regional-pacs/certificate text/plain CERT
500 DELETE /v2/tasks/regional-pacs/certificate
TABLE
call GET /v2/tasks/regional-pacs/certificate -H 'Accept: image/png'; expect 406 "certificate as PNG"
call GET /v2/tasks/regional-pacs/certificate; expect 200 "certificate state"
[ "$(jq -c '.certFile' "$BODY")" = '""' ] || fail "certificate state: $(cat "$BODY")"
call PUT /v2/tasks/regional-pacs/certificate -H 'Content-Type: application/octet-stream; x=1' --data-binary 'UPSTREAM CERT'
expect 200 "certificate upload"
[ "$(json .certFile)" = available ] && [ "$(cat "$QV_TEST_TMP/cert/trusted/regional_cert.crt")" = "UPSTREAM CERT" ] \
  || fail "certificate upload: $(cat "$BODY")"
call GET /v2/tasks/regional-pacs/certificate -H 'Accept: application/octet-stream'; expect 200 "certificate download"
body_is "UPSTREAM CERT" "certificate download"
call DELETE /v2/tasks/regional-pacs/certificate; expect 200 "certificate removal"
[ ! -e "$QV_TEST_TMP/cert/trusted/regional_cert.crt" ] || fail "the certificate file stays"
# A path written outside the API is neither read nor deleted.
sql "UPDATE SETTINGS SET VALUE = '$QV_TEST_TMP/secret.crt' WHERE PARAM = 'regional_pacs/cert'" >/dev/null

# --- Removal.
call GET /v2/tasks/removing-oldest; expect 200 "removal by age"
[ "$(jq -c . "$BODY")" = '{"storeDays":0}' ] || fail "removal by age: $(cat "$BODY")"
call GET /v2/tasks/removing-by-storage; expect 200 "removal by storage"
[ "$(jq -c . "$BODY")" = '{"enabled":false,"removeNotUploaded":false,"threshold":1}' ] || fail "removal by storage: $(cat "$BODY")"
run_table <<'TABLE'
415 PUT /v2/tasks/removing-oldest text/plain {"storeDays":1}
400 PUT /v2/tasks/removing-oldest application/json {}|
400 PUT /v2/tasks/removing-oldest application/json {"other":1}|
500 PUT /v2/tasks/removing-oldest application/json {"storeDays":-1}
500 PUT /v2/tasks/removing-oldest application/json {"storeDays":"30"}
200 PUT /v2/tasks/removing-oldest application/json {"storeDays":7,"extra":"kept"}|{"extra":"kept","storeDays":7}
400 PUT /v2/tasks/removing-by-storage application/json {"enabled":true,"threshold":5}|
500 PUT /v2/tasks/removing-by-storage application/json {"enabled":1,"threshold":5,"removeNotUploaded":false}
500 PUT /v2/tasks/removing-by-storage application/json {"enabled":true,"threshold":-5,"removeNotUploaded":false}
200 PUT /v2/tasks/removing-by-storage application/json {"enabled":true,"threshold":0,"removeNotUploaded":true}
TABLE
call GET /v2/tasks/removing-by-storage
[ "$(jq -c . "$BODY")" = '{"enabled":true,"removeNotUploaded":true,"threshold":1}' ] || fail "threshold 0 reads as the limit: $(cat "$BODY")"
call GET /v2/tasks/removing-oldest/summary; expect 200 "removal summary"
[ "$(jq -c . "$BODY")" = '{"scheduledSeriesCount":0}' ] || fail "removal summary without a window: $(cat "$BODY")"

# --- Worker settings.
call GET /v2/tasks/workers/settings; expect 200 "worker settings"
[ "$(jq -c '[.compressionTaskCount,.autoremoveTaskCount,.regionalPacsTaskCount,.threadCount,.delay,.canChange]' "$BODY")" \
  = '[30,30,30,1,300000,true]' ] || fail "worker settings: $(cat "$BODY")"
all='"compressionTaskCount":1,"autoremoveTaskCount":1,"regionalPacsTaskCount":1,"threadCount":1'
run_table <<TABLE
400 PUT /v2/tasks/workers/settings application/json [1]
400 PUT /v2/tasks/workers/settings application/json nope
400 PUT /v2/tasks/workers/settings application/json {$all}
500 PUT /v2/tasks/workers/settings application/json {"compressionTaskCount":1,"regionalPacsTaskCount":1,"threadCount":1,"delay":1}
500 PUT /v2/tasks/workers/settings application/json {$all,"delay":0}
500 PUT /v2/tasks/workers/settings application/json {$all,"delay":-5}
500 PUT /v2/tasks/workers/settings application/json {$all,"delay":2.5}
200 PUT /v2/tasks/workers/settings text/plain {$all,"delay":1000}
TABLE
[ "$(jq -c '[.compressionTaskCount,.threadCount,.delay,.needRestart]' "$BODY")" = '[1,1,1000,true]' ] \
  || fail "worker change: $(cat "$BODY")"
[ "$(cat "$QV_TEST_TMP/secret.crt")" = secret ] || fail "a file outside the certificate folders changed"
echo "task routes on $DB_DRIVER_NAME: ok"
