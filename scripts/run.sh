#!/usr/bin/env bash
# Installs, builds and runs the server in the foreground against a local
# PostgreSQL cluster that this script creates and provisions on first use.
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

echo "Starting quarvine-dicom-server (Ctrl-C stops it)"
exec build-run/app/quarvine-dicom-server
