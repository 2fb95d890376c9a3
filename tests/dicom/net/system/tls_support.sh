# Helpers of the DICOM TLS tests, sourced after tests/support/server.sh.

# tls_certificates DIR: a server and a client certificate in DIR (the
# client's also in DIR/trusted), and the settings that make the server's
# secure ports use them.
tls_certificates() {
  local name
  mkdir -p "$1/trusted"
  for name in server client; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/$name.key" -out "$1/$name.crt" -days 2 \
      -subj "/CN=quarvine-$name" 2>/dev/null
  done
  cp "$1/client.crt" "$1/trusted/client.crt"
  setting CERT/tls/certs-path "$1"
  setting CERT/tls/trusted-certs-path "$1/trusted"
  setting CERT/tls/scp_private_key "$1/server.key"
  setting CERT/tls/scp_public_cert "$1/server.crt"
}
