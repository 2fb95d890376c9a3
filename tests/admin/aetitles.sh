#!/usr/bin/env bash
# AE titles over the administration API: the list, add, change and delete
# with their refusals, the C-ECHO test against DCMTK's storescp, a new AE
# title admitted by the store service without a restart, and the certificate
# files, which stay inside the trusted-certificates folder.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
export TCP_NODELAY=1

enable_store 21945
peer=$(free_port "$((store + 5))"); used_ports+="$peer "
mkdir -p "$QV_TEST_TMP/cert" "$QV_TEST_TMP/peer"
echo "not a certificate" >"$QV_TEST_TMP/secret"
setting CERT/tls/certs-path "$QV_TEST_TMP/cert"
add_storage "$QV_TEST_TMP/storage"
start_admin 21940
wait_for_log "Successfully started service .* on port $store" 1 60
login

storescp -aet ECHO_PEER "$peer" --output-directory "$QV_TEST_TMP/peer" &
peer_pid=$!
trap 'kill $peer_pid 2>/dev/null || true; cleanup_server' EXIT

call GET /v2/aetitles; expect 200 "empty list"
[ "$(jq -c . "$BODY")" = '[]' ] && [ "$(header content-range)" = 'items */0' ] || fail "empty list: $(cat "$BODY") $(header content-range)"

run_table <<'TABLE'
415 POST /v2/aetitles text/plain {"address":"127.0.0.1","type":"dicom"}
400 POST /v2/aetitles application/json nope
400 POST /v2/aetitles application/json {"address":"127.0.0.1"}|request json has no type
400 POST /v2/aetitles application/json {"title":"X"}|request json has no address
400 POST /v2/aetitles application/json [1]|request json has no address
400 POST /v2/aetitles application/json {"address":"","type":"dicom"}
400 POST /v2/aetitles application/json {"address":17,"type":"dicom"}
400 POST /v2/aetitles application/json {"address":"h","type":"web"}
400 POST /v2/aetitles application/json {"address":"h","type":""}
400 POST /v2/aetitles application/json {"address":"h","type":null}
400 POST /v2/aetitles application/json {"address":"h","type":1}
400 GET /v2/aetitles?type=Wado
404 GET /v2/aetitles/abc
404 GET /v2/aetitles/999
404 POST /v2/aetitles/999/echo?timeout=1
404 DELETE /v2/aetitles/999
TABLE

# Before it is known, the new peer cannot store.
dump2dcm -q +Ug +te "$QV_SOURCE_DIR/scripts/first-image.dump" "$QV_TEST_TMP/first.dcm"
storescu -aet NEWPEER -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/first.dcm" >/dev/null 2>&1 \
  && fail "an unknown AE title stored"

call POST /v2/aetitles -H 'Content-Type: Application/JSON; charset=utf-8' --data-binary \
  '{"id":7,"title":"NEWPEER","description":"store test","address":"127.0.0.1","port":'"$peer"',"type":"DICOM","allowStore":true,"allowFind":true,"certFile":"x.crt","preferredTransferSyntax":"JPEG Baseline"}'
expect 201 "new AE title"
id=$(json .id)
[ "$(header location)" = "/v2/aetitles/$id" ] || fail "location: $(header location)"
[ "$(jq -c '[.title,.type,.certFile,.allowStore,.allowFind,.allowGet,.allowMwl,.preferredTransferSyntax]' "$BODY")" \
  = '["NEWPEER","dicom","",true,true,false,false,"JPEG Baseline"]' ] || fail "new AE title: $(cat "$BODY")"
# Admitted at once, without a restart.
storescu -aet NEWPEER -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/first.dcm" >"$QV_TEST_TMP/storescu.out" 2>&1 \
  || fail "the new AE title cannot store: $(cat "$QV_TEST_TMP/storescu.out")"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 1 ] || fail "the stored image has no row"

call POST /v2/aetitles --data-binary '{"title":"VIEWER","address":"10.0.0.1","type":"wado"}' -H 'Content-Type: application/json'
expect 201 "web client"
web=$(json .id)
call GET '/v2/aetitles?type=wado'; expect 200 "web clients"
[ "$(jq -c '[.[].title]' "$BODY")" = '["VIEWER"]' ] || fail "web clients: $(cat "$BODY")"
call GET /v2/aetitles; expect 200 "all AE titles"
[ "$(jq -c '[.[].title]' "$BODY")" = '["NEWPEER","VIEWER"]' ] && [ "$(header content-range)" = 'items */2' ] \
  || fail "all AE titles: $(cat "$BODY")"
call GET /v2/aetitles/transfer-syntaxes; expect 200 "transfer syntaxes"
[ "$(jq -c '[length,.[0],.[5],.[6]]' "$BODY")" = '[13,"As it is","JPEG Baseline","JPEG Extended, Process 2+4"]' ] || fail "syntaxes: $(cat "$BODY")"

# Echo: the peer answers; an unreachable one is a failed test, not an error.
run_table <<TABLE
400 POST /v2/aetitles/$id/echo
400 POST /v2/aetitles/$id/echo?timeout=abc
400 POST /v2/aetitles/$id/echo?timeout=-1
TABLE
call POST "/v2/aetitles/$id/echo?timeout=0"; expect 200 "echo"
[ "$(jq -c '[.success,.message]' "$BODY")" = '[true,"Success"]' ] || fail "echo: $(cat "$BODY")"
call POST "/v2/aetitles/$web/echo?timeout=2"; expect 200 "echo to nobody"
[ "$(json .success)" = false ] && [ -n "$(json .message)" ] || fail "echo to nobody: $(cat "$BODY")"

# Changes: the path's record, refusals, a certificate name must be a bare name.
run_table <<TABLE
415 PUT /v2/aetitles/$id text/plain {"address":"127.0.0.1","type":"dicom"}
400 PUT /v2/aetitles/$id application/json {"address":"127.0.0.1","type":"dicom","certFile":"../../secret"}
400 PUT /v2/aetitles/$id application/json {"address":"127.0.0.1","type":"dicom","certFile":"a/b.crt"}
404 PUT /v2/aetitles/999 application/json {"address":"127.0.0.1","type":"dicom"}
TABLE
call PUT "/v2/aetitles/$id" -H 'Content-Type: application/json' --data-binary \
  '{"title":"NEWPEER","address":"127.0.0.1","port":'"$peer"',"type":"dicom","allowStore":true,"useTlsPort":"true","port":104.5}'
expect 200 "change"
[ "$(jq -c '[.id,.port,.useTlsPort,.allowFind,.preferredTransferSyntax]' "$BODY")" = "[$id,0,false,false,\"As it is\"]" ] \
  || fail "changed AE title: $(cat "$BODY")"
call PUT "/v2/aetitles/$id" -H 'Content-Type: application/json' --data-binary \
  '{"title":"NEWPEER","address":"127.0.0.1","port":'"$peer"',"type":"dicom","allowStore":true}'
expect 200 "change back"

# Certificates: negotiated answer, upload with a backup that goes away, download.
trusted="$QV_TEST_TMP/cert/trusted"
call GET "/v2/aetitles/$id/certificate" -H 'Accept: text/html'; expect 406 "certificate as HTML"
body_is $'application/json\napplication/octet-stream' "406 body"
call GET "/v2/aetitles/$id/certificate"; expect 200 "certificate name"
[ "$(jq -c . "$BODY")" = '{"certFile":""}' ] || fail "certificate name: $(cat "$BODY")"
call GET "/v2/aetitles/$id/certificate" -H 'Accept: application/octet-stream'; expect 204 "no certificate file"
call PUT "/v2/aetitles/$id/certificate" -H 'Content-Type: text/plain' --data-binary 'x'; expect 415 "certificate as text"
printf 'first certificate\n' >"$QV_TEST_TMP/one.crt"
call PUT "/v2/aetitles/$id/certificate" -H 'Content-Type: application/octet-stream' --data-binary @"$QV_TEST_TMP/one.crt"
expect 200 "certificate upload"
name=$(json .certFile)
[[ "$name" =~ ^\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}\.crt$ ]] || fail "certificate name '$name'"
cmp "$trusted/$name" "$QV_TEST_TMP/one.crt" || fail "the certificate file differs"
printf 'second certificate\n' >"$QV_TEST_TMP/two.crt"
call PUT "/v2/aetitles/$id/certificate" -H 'Content-Type: application/octet-stream' --data-binary @"$QV_TEST_TMP/two.crt"
expect 200 "certificate replaced"; [ "$(json .certFile)" = "$name" ] || fail "the name changed: $(cat "$BODY")"
cmp "$trusted/$name" "$QV_TEST_TMP/two.crt" || fail "the replaced certificate differs"
[ -e "$trusted/$name.bak" ] && fail "the backup stays after a replacement"
call GET "/v2/aetitles/$id/certificate" -H 'Accept: application/octet-stream'; expect 200 "certificate download"
cmp "$BODY" "$QV_TEST_TMP/two.crt" || fail "the downloaded certificate differs"
[ "$(header content-disposition)" = "NEWPEER_$peer" ] || fail "disposition: $(header content-disposition)"
call GET /v2/system/status
[ "$(json .needRestart)" = true ] || fail "a certificate change does not ask for a restart"
call DELETE "/v2/aetitles/$id/certificate"; expect 200 "certificate removal"
[ "$(jq -c . "$BODY")" = '{"certFile":""}' ] && [ ! -e "$trusted/$name" ] || fail "certificate removal: $(cat "$BODY")"
call GET "/v2/aetitles/$id/certificate"; [ "$(json .certFile)" = "" ] || fail "the name stays after the removal"

# A name stored outside the API that climbs out of the folder is never
# followed: nothing outside is read or deleted.
sql "UPDATE AE_TITLES SET CERT_FILE_NAME = '../../secret' WHERE ID = $web" >/dev/null
call PUT "/v2/aetitles/$web" -H 'Content-Type: application/json' --data-binary '{"title":"VIEWER","address":"10.0.0.1","type":"wado"}'
sql "UPDATE AE_TITLES SET CERT_FILE_NAME = '../../secret' WHERE ID = $web" >/dev/null
call POST /v2/aetitles -H 'Content-Type: application/json' --data-binary '{"title":"RELOAD","address":"10.0.0.2","type":"wado"}'
call GET "/v2/aetitles/$web/certificate" -H 'Accept: application/octet-stream'; expect 500 "certificate outside the folder"
grep -F "not a certificate" "$BODY" >/dev/null && fail "a file outside the trusted folder was read"
call PUT "/v2/aetitles/$web/certificate" -H 'Content-Type: application/octet-stream' --data-binary 'evil'
expect 500 "certificate upload outside the folder"
call DELETE "/v2/aetitles/$web/certificate"; expect 200 "certificate removal outside the folder"
call DELETE "/v2/aetitles/$web"; expect 204 "delete the web client"
[ "$(cat "$QV_TEST_TMP/secret")" = "not a certificate" ] || fail "a file outside the trusted folder was changed"

# Deletion: gone from the list and from the store service at once.
call DELETE "/v2/aetitles/$id"; expect 204 "delete"
call GET "/v2/aetitles/$id"; expect 404 "deleted AE title"
storescu -aet NEWPEER -aec PACS_Quarvine 127.0.0.1 "$store" "$QV_TEST_TMP/first.dcm" >/dev/null 2>&1 \
  && fail "a deleted AE title still stores"
echo "AE titles on $DB_DRIVER_NAME: ok"
