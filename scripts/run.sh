#!/usr/bin/env bash
# Installs, builds and runs the server in the foreground against a local
# PostgreSQL cluster that this script creates and provisions on first use.
# The archive it starts takes images at once: the store service on port
# 3000, one storage device and the temporary folder under the run folder,
# and the calling AE title NEWCOMER admitted from 127.0.0.1 with the find
# and store rights (see README.md).
#
# Environment (defaults in brackets):
#   QV_RUN_DIR     [/var/lib/quarvine-dicom-server]  database cluster and the generated password
#   QV_RUN_PG_PORT [55433]             loopback port of that cluster
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export LANG=C.UTF-8

bash scripts/install-deps.sh
BUILD_DIR=build-run BUILD_TYPE=RelWithDebInfo bash scripts/build.sh

: "${QV_RUN_DIR:=/var/lib/quarvine-dicom-server}"
mkdir -p "$QV_RUN_DIR"
chmod 755 "$QV_RUN_DIR"
QV_DB_DIR="$QV_RUN_DIR/db" QV_PG_PORT="${QV_RUN_PG_PORT:-55433}" bash scripts/dbctl.sh start pg

# The database password is made once and kept in a file only root can read.
pwfile="$QV_RUN_DIR/db-password"
if [ ! -s "$pwfile" ]; then
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$pwfile")
fi

export DB_ADDRESS=127.0.0.1 DB_PORT="${QV_RUN_PG_PORT:-55433}" DB_NAME=quarvine DB_USER=quarvine
export LL_SGWBRTTW="$(cat "$pwfile")" DB_DRIVER_NAME=QPSQL DB_MAX_CONNECTION=20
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
  -v storage="$storage" -v incoming="$incoming" <<'SQL'
INSERT INTO SETTINGS (PARAM, VALUE) VALUES
    ('dicom/store_service/unsecure/enabled', 'true'),
    ('dicom/store_service/unsecure/port', '3000'),
    ('dicom/temporary_folder', :'incoming')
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
SQL

# The administration pages: the server's name and version and the API's login.
pages=/usr/share/quarvine-dicom-server/admin
mkdir -p "$pages"
version=$(build-run/app/quarvine-dicom-server --version | sed 's/^Application Version: //')
sed "s|@VERSION@|$version|" admin/pages/index.html >"$pages/index.html"

echo "Starting quarvine-dicom-server (Ctrl-C stops it)"
exec build-run/app/quarvine-dicom-server
