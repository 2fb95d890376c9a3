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

# Test runs start in parallel; role and user changes must not race.
if ! flock "$QV_DB_DIR/provision-$kind.lock" "$repo/db/provision.sh" "$kind" >/dev/null; then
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
