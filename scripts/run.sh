#!/usr/bin/env bash
# Installs, builds and runs the server in the foreground against a local
# PostgreSQL cluster that this script creates and provisions on first use.
# The archive it starts takes images at once: the store service on port
# 3000, one storage device and the temporary folder under the run folder,
# the calling AE title NEWCOMER admitted from 127.0.0.1 with the find and
# store rights, DICOMweb on port 8010 with 127.0.0.1 admitted for searches
# and retrievals, and the administration API on port 8000 (see README.md).
# The cluster keeps what it commits (PostgreSQL's durable defaults).
#
# Environment (defaults in brackets):
#   QV_RUN_DIR     [/var/lib/quarvine-dicom-server]  database cluster, storage and the generated passwords
#   QV_RUN_PG_PORT [55433]             loopback port of that cluster
#   QV_RUN_SERVER  [build-run/app/quarvine-dicom-server]  the binary to run;
#                  naming another one skips the build
#   QV_RUN_STORE_PORT [3000]  QV_RUN_WEB_PORT [8010]  QV_RUN_HTTP_PORT [8000]
#                  the store, DICOMweb and administration ports written on
#                  the first start
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export LANG=C.UTF-8

bash scripts/install-deps.sh run
server=${QV_RUN_SERVER:-}
if [ -z "$server" ]; then
  # Only the server: the tests and benchmarks are built by scripts/test.sh.
  BUILD_DIR=build-run BUILD_TYPE=RelWithDebInfo QV_BUILD_TESTS=OFF QV_BUILD_TARGETS=quarvine-dicom-server bash scripts/build.sh
  server=build-run/app/quarvine-dicom-server
fi

: "${QV_RUN_DIR:=/var/lib/quarvine-dicom-server}"
mkdir -p "$QV_RUN_DIR"
chmod 755 "$QV_RUN_DIR"
QV_DB_DIR="$QV_RUN_DIR/db" QV_PG_PORT="${QV_RUN_PG_PORT:-55433}" QV_DB_FAST=0 bash scripts/dbctl.sh start pg

# The database password is made once and kept in a file only root can read.
pwfile="$QV_RUN_DIR/db-password"
if [ ! -s "$pwfile" ]; then
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$pwfile")
fi

export DB_ADDRESS=127.0.0.1 DB_PORT="${QV_RUN_PG_PORT:-55433}" DB_NAME=quarvine DB_USER=quarvine
# The pool: the search threads of the two HTTP services and room for
# associations, workers and background work (README, "Database connections").
cores=$(nproc)
export LL_SGWBRTTW="$(cat "$pwfile")" DB_DRIVER_NAME=QPSQL
export DB_MAX_CONNECTION="${DB_MAX_CONNECTION:-$((2 * (cores > 4 ? cores : 4) + 8))}"
QV_ADMIN_SOCKET="$QV_RUN_DIR/db/pg" bash db/provision.sh pg

# The temporary folder lies on the storage's file system: received files
# are renamed into the storage, and a rename cannot cross file systems (a
# tmpfs /tmp would fail every store).
storage="$QV_RUN_DIR/storage"
incoming="$QV_RUN_DIR/incoming"
mkdir -p "$storage" "$incoming"

# Written on every run and idempotent. The server inserts its own settings
# keys with empty values at first start: a value that is missing or still
# empty is filled in, one that the server or an administrator has set is
# kept. Values reach SQL through psql variables, quoted by psql.
PGPASSWORD="$LL_SGWBRTTW" psql -X -q -v ON_ERROR_STOP=1 -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
  -v storage="$storage" -v incoming="$incoming" -v store_port="${QV_RUN_STORE_PORT:-3000}" \
  -v web_port="${QV_RUN_WEB_PORT:-8010}" -v http_port="${QV_RUN_HTTP_PORT:-8000}" <<'SQL'
INSERT INTO SETTINGS (PARAM, VALUE) VALUES
    ('dicom/store_service/unsecure/enabled', 'true'),
    ('dicom/store_service/unsecure/port', :'store_port'),
    ('dicom/temporary_folder', :'incoming'),
    ('wado/study_web_service/enabled', 'true'),
    ('wado/study_web_service/port', :'web_port'),
    ('HttpServiceSettings/http-port', :'http_port')
ON CONFLICT (PARAM) DO UPDATE SET VALUE = EXCLUDED.VALUE
    WHERE SETTINGS.VALUE IS NULL OR SETTINGS.VALUE = '';
-- The disk checker records the device's free space when the server starts.
INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED)
    SELECT :'storage', 1
    WHERE NOT EXISTS (SELECT 1 FROM DICOM_STORAGE_DEVICES WHERE STORAGE_PATH = :'storage');
-- Rights 5: find (1) and store (4).
INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
    SELECT 'NEWCOMER', 'storescu of the first image (scripts/run.sh)', '127.0.0.1', 104, 0, 5, 1
    WHERE NOT EXISTS (SELECT 1 FROM AE_TITLES WHERE AE_TITLE = 'NEWCOMER');
-- A DICOMweb caller is a web client (type 2) known by its address. Rights
-- 3: search (1) and retrieve (2).
INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
    SELECT 'NEWCOMER_WEB', 'curl and the browser on this machine (scripts/run.sh)', '127.0.0.1', 0, 0, 3, 2
    WHERE NOT EXISTS (SELECT 1 FROM AE_TITLES WHERE AE_TITLE = 'NEWCOMER_WEB');
SQL

# The administrator's first password: made here on the first provisioning
# instead of the built-in one, and kept beside the database password in a
# file only root can read. A password set since (the settings row is no
# longer empty) is never replaced; the server warns at start while the
# built-in one is still in use.
adminfile="$QV_RUN_DIR/admin-password"
if [ ! -s "$adminfile" ]; then
  stored=$(PGPASSWORD="$LL_SGWBRTTW" psql -X -q -tA -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
    -c "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password'")
  if [ -z "$stored" ]; then
    (umask 077; python3 scripts/admin-password.py >"$adminfile.new")
    password=$(sed -n 1p "$adminfile.new")
    hash=$(sed -n 2p "$adminfile.new")
    PGPASSWORD="$LL_SGWBRTTW" psql -X -q -v ON_ERROR_STOP=1 -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
      -v hash="$hash" <<'SQL'
INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('HttpServiceSettings/web-password', :'hash')
ON CONFLICT (PARAM) DO UPDATE SET VALUE = EXCLUDED.VALUE
    WHERE SETTINGS.VALUE IS NULL OR SETTINGS.VALUE = '';
SQL
    now=$(PGPASSWORD="$LL_SGWBRTTW" psql -X -q -tA -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
      -c "SELECT VALUE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password'")
    if [ "$now" = "$hash" ]; then
      printf '%s\n' "$password" >"$adminfile.new"
      mv "$adminfile.new" "$adminfile"
    else
      rm -f "$adminfile.new"
    fi
    unset password hash now
  fi
fi

# The administration pages: the server's name and version and the API's login.
pages=/usr/share/quarvine-dicom-server/admin
mkdir -p "$pages"
version=$("$server" --version | sed 's/^Application Version: //')
sed "s|@VERSION@|$version|" admin/pages/index.html >"$pages/index.html"

if [ -s "$adminfile" ]; then
  echo "Administration API: http://127.0.0.1:${QV_RUN_HTTP_PORT:-8000}/ login \"admin\", password in $adminfile (readable by root only)"
fi
echo "Starting quarvine-dicom-server (Ctrl-C stops it)"
exec "$server"
