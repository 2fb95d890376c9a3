#!/usr/bin/env bash
# Creates the role, the database and the schema of the server. Idempotent:
# existing roles, databases and tables are kept, the schema files only add
# what is missing.
#
#   db/provision.sh pg|mysql
#
# Environment:
#   DB_ADDRESS, DB_PORT, DB_NAME, DB_USER, LL_SGWBRTTW  the server's own connection
#   QV_ADMIN_USER      administrator account (pg: postgres, mysql: root)
#   QV_ADMIN_PASSWORD  its password, if any
#   QV_ADMIN_SOCKET    connect the administrator through this socket directory
#                      (pg) or socket file (mysql) instead of TCP
set -euo pipefail
kind=${1:?usage: provision.sh pg|mysql}
here=$(cd "$(dirname "$0")" && pwd)
: "${DB_ADDRESS:=127.0.0.1}" "${DB_NAME:?DB_NAME is not set}" "${DB_USER:?DB_USER is not set}"
: "${LL_SGWBRTTW:?LL_SGWBRTTW is not set}" "${DB_PORT:?DB_PORT is not set}"

# Identifiers go into DDL text, so only plain names are accepted.
for ident in "$DB_NAME" "$DB_USER"; do
  [[ "$ident" =~ ^[A-Za-z_][A-Za-z0-9_]{0,62}$ ]] || { echo "provision: invalid name '$ident'" >&2; exit 2; }
done
quote_literal() { printf "'%s'" "${1//\'/\'\'}"; }
pw_literal=$(quote_literal "$LL_SGWBRTTW")

case "$kind" in
pg)
  admin=(psql -v ON_ERROR_STOP=1 -q -X -U "${QV_ADMIN_USER:-postgres}" -p "$DB_PORT")
  if [ -n "${QV_ADMIN_SOCKET:-}" ]; then admin+=(-h "$QV_ADMIN_SOCKET"); else admin+=(-h "$DB_ADDRESS"); fi
  export PGPASSWORD="${QV_ADMIN_PASSWORD:-}"
  "${admin[@]}" -d postgres <<SQL
DO \$\$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$DB_USER') THEN
    CREATE ROLE $DB_USER LOGIN PASSWORD $pw_literal;
  ELSE
    ALTER ROLE $DB_USER LOGIN PASSWORD $pw_literal;
  END IF;
END \$\$;
SQL
  if [ -z "$("${admin[@]}" -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$DB_NAME'")" ]; then
    "${admin[@]}" -d postgres -c "CREATE DATABASE $DB_NAME OWNER $DB_USER ENCODING 'UTF8' TEMPLATE template0"
  fi
  export PGPASSWORD="$LL_SGWBRTTW"
  for f in "$here"/postgresql/*.sql; do
    psql -v ON_ERROR_STOP=1 -q -X -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" -f "$f" >/dev/null
  done
  ;;
mysql)
  admin=(mariadb --protocol=tcp -h "$DB_ADDRESS" -P "$DB_PORT" -u "${QV_ADMIN_USER:-root}")
  [ -n "${QV_ADMIN_SOCKET:-}" ] && admin=(mariadb --protocol=socket -S "$QV_ADMIN_SOCKET" -u "${QV_ADMIN_USER:-root}")
  [ -n "${QV_ADMIN_PASSWORD:-}" ] && admin+=("-p$QV_ADMIN_PASSWORD")
  "${admin[@]}" <<SQL
CREATE DATABASE IF NOT EXISTS \`$DB_NAME\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS '$DB_USER'@'%' IDENTIFIED BY $pw_literal;
CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY $pw_literal;
ALTER USER '$DB_USER'@'%' IDENTIFIED BY $pw_literal;
ALTER USER '$DB_USER'@'localhost' IDENTIFIED BY $pw_literal;
GRANT ALL PRIVILEGES ON \`$DB_NAME\`.* TO '$DB_USER'@'%';
GRANT ALL PRIVILEGES ON \`$DB_NAME\`.* TO '$DB_USER'@'localhost';
FLUSH PRIVILEGES;
SQL
  for f in "$here"/mysql/*.sql; do
    MYSQL_PWD="$LL_SGWBRTTW" mariadb --protocol=tcp -h "$DB_ADDRESS" -P "$DB_PORT" -u "$DB_USER" "$DB_NAME" < "$f"
  done
  ;;
*) echo "provision: unknown kind '$kind' (pg or mysql)" >&2; exit 2 ;;
esac
echo "provision: $kind database '$DB_NAME' ready for '$DB_USER'"
