#!/usr/bin/env bash
# Runs one test command against a fresh database of its own on the private
# servers of scripts/dbctl.sh, with the server's DB_* variables set.
#
#   with-db.sh pg|mysql COMMAND [ARGS...]
#
# A missing server is a failure, never a skip.
set -uo pipefail
kind=${1:?usage: with-db.sh pg|mysql COMMAND...}; shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
eval "$("$repo/scripts/dbctl.sh" env)"

export DB_ADDRESS=127.0.0.1 DB_USER=quarvine_test LL_SGWBRTTW=quarvine_test DB_MAX_CONNECTION=${DB_MAX_CONNECTION:-20}
export DB_NAME="qvt_$(date +%s%N | tail -c 9)_$$"
case "$kind" in
pg)    export DB_PORT=$QV_PG_PORT DB_DRIVER_NAME=QPSQL QV_ADMIN_SOCKET=$QV_PG_SOCKET QV_ADMIN_USER=postgres ;;
mysql) export DB_PORT=$QV_MY_PORT DB_DRIVER_NAME=QMYSQL QV_ADMIN_SOCKET=$QV_MY_SOCKET QV_ADMIN_USER=root ;;
*) echo "with-db: unknown kind '$kind'" >&2; exit 2 ;;
esac

# PostgreSQL: the schema is made once for each version of the schema files,
# in a template database, and each test's database is a copy of it (a copy
# of files inside the server instead of a new session for each of the schema
# files and their hundreds of statements). The template is marked as one
# only once it is complete. MariaDB has no templates: its schema is made
# for each database.
provision() {
  [ "$kind" = pg ] || { "$repo/db/provision.sh" "$kind"; return; }
  local template
  template="qvt_template_$(cat "$repo/db/provision.sh" "$repo"/db/postgresql/*.sql | sha1sum | cut -c1-12)"
  local admin=(psql -q -X -v ON_ERROR_STOP=1 -h "$QV_PG_SOCKET" -p "$QV_PG_PORT" -U postgres -d postgres)
  if [ -z "$("${admin[@]}" -tAc "SELECT 1 FROM pg_database WHERE datname = '$template' AND datistemplate")" ]; then
    "${admin[@]}" -c "DROP DATABASE IF EXISTS $template" \
      && DB_NAME=$template "$repo/db/provision.sh" pg \
      && "${admin[@]}" -c "ALTER DATABASE $template IS_TEMPLATE true" || return 1
  fi
  "${admin[@]}" -c "CREATE DATABASE $DB_NAME OWNER $DB_USER TEMPLATE $template"
}

# Test runs start in parallel; role and user changes must not race.
if ! (flock 9 && provision) 9>"$QV_DB_DIR/provision-$kind.lock" >/dev/null; then
  echo "with-db: the $kind test server is not reachable; start it with scripts/dbctl.sh start" >&2
  exit 1
fi

drop_db() {
  case "$kind" in
  pg) psql -q -X -h "$QV_PG_SOCKET" -p "$QV_PG_PORT" -U postgres -d postgres \
        -c "DROP DATABASE IF EXISTS $DB_NAME WITH (FORCE)" >/dev/null 2>&1 ;;
  mysql) mariadb --no-defaults -S "$QV_MY_SOCKET" -u root -e "DROP DATABASE IF EXISTS \`$DB_NAME\`" >/dev/null 2>&1 ;;
  esac
}
trap drop_db EXIT
unset QV_ADMIN_SOCKET QV_ADMIN_USER
"$@"
