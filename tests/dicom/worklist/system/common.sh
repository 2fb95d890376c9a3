# Shared set-up of the worklist system tests: settings, AE titles, the test
# client and the database helpers. Source after tests/support/server.sh.
: "${DB_DRIVER_NAME:?}"
: "${QV_BUILD_DIR:?}"
CLIENT="$QV_BUILD_DIR/tests/tools/qv-dimse-client"
export TCP_NODELAY=1

setting() { sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('$1', '$2')" >/dev/null; }

# ae_title TITLE PORT RIGHTS: a DICOM peer on loopback.
ae_title() {
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('$1', 'worklist test', '127.0.0.1', $2, 0, $3, 1)" >/dev/null
}

# expect_status OUTPUT STATUS WHAT
expect_status() {
  grep -qx "status $2" <<<"$1" || fail "$3: expected status $2, got: $1"
}

# scalar STATEMENT: the one value a query gives.
scalar() { sql "$1" | tr -d '[:space:]'; }
