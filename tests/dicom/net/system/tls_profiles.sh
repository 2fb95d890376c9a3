#!/usr/bin/env bash
# What the secure store port offers, with an RSA and with an ECDSA
# certificate: the default profile takes TLS 1.2 and 1.3 with ECDHE and
# AES-GCM only, so TLS 1.1, RSA key transport, finite-field DHE and CBC
# suites are refused (openssl s_client), while DCMTK's tools connect with
# their default profile, +py and +px, echoing and storing. The AES profile,
# kept as a setting, serves +pa and AES128-SHA again.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/tls_support.sh"
: "${DB_DRIVER_NAME:?}"

secure_store=$(free_port 21450); used_ports+="$secure_store "
certs="$QV_TEST_TMP/cert"
tls_certificates "$certs"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$certs/ecdsa.key" \
  -out "$certs/ecdsa.crt" -days 2 -subj "/CN=quarvine-ecdsa" 2>/dev/null
mkdir -p "$QV_TEST_TMP/storage"
setting dicom/free_disk_space_limit 1
setting storage/disk_free_space_check_frequency 3600
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/storage', 1, 0)" >/dev/null
setting dicom/store_service/secure/enabled true
setting dicom/store_service/secure/port $secure_store
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('SYS_TLS', 'system test', '127.0.0.1', 104, 1, 7, 1)" >/dev/null
export TCP_NODELAY=1

# One small image to store over TLS.
make_image "$QV_TEST_TMP/image.dcm" "(0008,0018) UI [1.2.826.0.1.3680043.9.7003.1.1.1]" \
  "(0020,000d) UI [1.2.826.0.1.3680043.9.7003.1]" "(0020,000e) UI [1.2.826.0.1.3680043.9.7003.1.1]"

client=(+tls "$certs/client.key" "$certs/client.crt")
# s_client ARGS...: the protocol and suite of a handshake, "refused" when
# there is none. The client shows the certificate the server requires.
s_client() {
  local out
  out=$(timeout 10 openssl s_client -connect 127.0.0.1:$secure_store -cert "$certs/client.crt" \
    -key "$certs/client.key" "$@" </dev/null 2>&1 || true)
  if grep -q '^New, (NONE), Cipher is (NONE)' <<<"$out" || ! grep -q '^New, ' <<<"$out"; then
    echo refused
  else
    # The session's protocol: the "New" line names the suite's own version
    # below TLS 1.3, the session block the one spoken.
    local protocol
    protocol=$(sed -n 's/^ *Protocol *: *//p' <<<"$out" | head -n 1)
    [ -n "$protocol" ] || protocol=$(sed -n 's/^New, \([^,]*\), .*/\1/p' <<<"$out" | head -n 1)
    echo "$protocol $(sed -n 's/^New, .*, Cipher is //p' <<<"$out" | head -n 1)"
  fi
}

starts=0
serve_with() { # KEY CERT PROFILE
  sql "UPDATE SETTINGS SET VALUE = '$1' WHERE PARAM = 'CERT/tls/scp_private_key'" >/dev/null
  sql "UPDATE SETTINGS SET VALUE = '$2' WHERE PARAM = 'CERT/tls/scp_public_cert'" >/dev/null
  sql "DELETE FROM SETTINGS WHERE PARAM = 'CERT/tls/profile'" >/dev/null
  [ -z "$3" ] || setting CERT/tls/profile "$3"
  start_server
  # The log of the earlier starts stays: this start's line is one more.
  starts=$((starts + 1))
  wait_for_log "Main: Successfully started service 12StoreService on port $secure_store$" $starts 60
}

for kind in rsa ecdsa; do
  if [ $kind = rsa ]; then key=$certs/server.key crt=$certs/server.crt; sig=RSA
  else key=$certs/ecdsa.key crt=$certs/ecdsa.crt; sig=ECDSA; fi
  serve_with "$key" "$crt" ""
  while IFS='|' read -r what want args; do
    # shellcheck disable=SC2086
    got=$(s_client $args)
    [[ "$got" =~ ^($want)$ ]] || fail "$kind: $what: got '$got', expected '$want'"
  done <<TABLE
tls1.0|refused|-tls1
tls1.1|refused|-tls1_1
rsa-key-transport|refused|-tls1_2 -cipher AES128-SHA:AES256-GCM-SHA384:AES128-GCM-SHA256
finite-field-dhe|refused|-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384
ecdhe-cbc|refused|-tls1_2 -cipher ECDHE-$sig-AES128-SHA:ECDHE-$sig-AES256-SHA384
tls1.2|TLSv1.2 ECDHE-$sig-AES256-GCM-SHA384|-tls1_2
tls1.2-aes128|TLSv1.2 ECDHE-$sig-AES128-GCM-SHA256|-tls1_2 -cipher ECDHE-$sig-AES128-GCM-SHA256
tls1.3|TLSv1.3 TLS_AES_256_GCM_SHA384|-tls1_3
tls1.3-ffdhe-only|refused|-tls1_3 -groups ffdhe2048
TABLE
  for profile in "" +py +px; do
    # shellcheck disable=SC2086
    echoscu -aet SYS_TLS -aec PACS_Quarvine "${client[@]}" $profile +cf "$crt" 127.0.0.1 $secure_store \
      || fail "$kind: echoscu +tls ${profile:-(default profile)} does not connect"
  done
  storescu -aet SYS_TLS -aec PACS_Quarvine "${client[@]}" +cf "$crt" 127.0.0.1 $secure_store \
    "$QV_TEST_TMP/image.dcm" || fail "$kind: storescu +tls does not store"
  # A peer that speaks only the retired profile is refused.
  echoscu -aet SYS_TLS -aec PACS_Quarvine "${client[@]}" +pa +cf "$crt" 127.0.0.1 $secure_store >/dev/null 2>&1 \
    && fail "$kind: the AES profile connected by default"
  stop_server TERM
done
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '1.2.826.0.1.3680043.9.7003.1.1.1'" | tr -d ' ')" = 1 ] \
  || fail "the image stored over TLS is not archived"

# The AES profile, for older peers, on request.
serve_with "$certs/server.key" "$certs/server.crt" AES
got=$(s_client -tls1_2 -cipher AES128-SHA)
[ "$got" = "TLSv1.2 AES128-SHA" ] || fail "AES profile: got '$got'"
echoscu -aet SYS_TLS -aec PACS_Quarvine "${client[@]}" +pa +cf "$certs/server.crt" 127.0.0.1 $secure_store \
  || fail "AES profile: echoscu +pa does not connect"
stop_server TERM
echo PASS
