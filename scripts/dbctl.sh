#!/usr/bin/env bash
# Private PostgreSQL and MariaDB servers on loopback ports, for tests and
# development. Nothing here touches the system's own clusters.
#
#   scripts/dbctl.sh start [pg] [mysql]   start (and initialise) the servers
#   scripts/dbctl.sh stop  [pg] [mysql]   stop them
#   scripts/dbctl.sh env                  print the QV_* variables to export
#   scripts/dbctl.sh settings [pg] [mysql] print the durability settings in force
#
# The servers keep what they commit (PostgreSQL's fsync, synchronous_commit
# and full_page_writes on; MariaDB flushes its log at every commit), as a
# hospital runs them. QV_DB_FAST=1 turns that off for throw-away clusters:
# scripts/test.sh chooses it for its own private servers, whose data are
# thrown away after the run. It applies when a server starts.
#
# Environment (defaults in brackets):
#   QV_DB_DIR  [<repo>/build/testdb]  data directories, sockets and logs
#   QV_PG_PORT [55432]  QV_MY_PORT [53306]
#   QV_DB_FAST [0]      1: no disk flushes (tests only)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_DB_DIR:=$repo/build/testdb}"
: "${QV_PG_PORT:=55432}" "${QV_MY_PORT:=53306}" "${QV_DB_FAST:=0}"
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

cmd=${1:-}; shift || true
kinds=("$@"); [ ${#kinds[@]} -eq 0 ] && kinds=(pg mysql)

as_postgres() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

start_pg() {
  local d="$QV_DB_DIR/pg"
  mkdir -p "$d"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$d" && chmod 700 "$d"
  if [ ! -f "$d/data/PG_VERSION" ]; then
    as_postgres "$PGBIN/initdb" -D "$d/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$d/initdb.log" 2>&1 \
      || { cat "$d/initdb.log" >&2; exit 1; }
  fi
  if as_postgres "$PGBIN/pg_ctl" -D "$d/data" status >/dev/null 2>&1; then return 0; fi
  local flush=""
  [ "$QV_DB_FAST" = 1 ] && flush=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  as_postgres "$PGBIN/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 \
    -o "-p $QV_PG_PORT -k $d -c listen_addresses=127.0.0.1 -c max_connections=400$flush" \
    start >/dev/null || { cat "$d/server.log" >&2; exit 1; }
}

stop_pg() {
  local d="$QV_DB_DIR/pg"
  [ -f "$d/data/PG_VERSION" ] || return 0
  as_postgres "$PGBIN/pg_ctl" -D "$d/data" -m fast -w stop >/dev/null 2>&1 || true
}

start_mysql() {
  local d="$QV_DB_DIR/mysql"
  mkdir -p "$d"
  if [ ! -d "$d/data/mysql" ]; then
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$d/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$d/install.log" 2>&1 \
      || { cat "$d/install.log" >&2; exit 1; }
  fi
  if [ -S "$d/mysqld.sock" ] && mariadb-admin --no-defaults -S "$d/mysqld.sock" -u root ping >/dev/null 2>&1; then return 0; fi
  local flush=1
  [ "$QV_DB_FAST" = 1 ] && flush=0
  mariadbd --no-defaults --user="$(id -un)" --datadir="$d/data" --port="$QV_MY_PORT" \
    --bind-address=127.0.0.1 --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid" \
    --log-error="$d/server.log" --max-connections=400 --innodb-flush-log-at-trx-commit=$flush \
    --innodb-buffer-pool-size=256M --skip-name-resolve >/dev/null 2>&1 &
  for _ in $(seq 1 120); do
    mariadb-admin --no-defaults -S "$d/mysqld.sock" -u root ping >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  cat "$d/server.log" >&2; exit 1
}

stop_mysql() {
  local d="$QV_DB_DIR/mysql"
  [ -S "$d/mysqld.sock" ] || return 0
  mariadb-admin --no-defaults -S "$d/mysqld.sock" -u root shutdown >/dev/null 2>&1 || true
}

case "$cmd" in
start) for k in "${kinds[@]}"; do "start_$k"; done ;;
stop)  for k in "${kinds[@]}"; do "stop_$k"; done ;;
env)
  echo "export QV_DB_DIR=$QV_DB_DIR QV_PG_PORT=$QV_PG_PORT QV_MY_PORT=$QV_MY_PORT"
  echo "export QV_PG_SOCKET=$QV_DB_DIR/pg QV_MY_SOCKET=$QV_DB_DIR/mysql/mysqld.sock"
  ;;
settings)
  for k in "${kinds[@]}"; do
    case "$k" in
    pg) got=$(psql -X -q -tA -h "$QV_DB_DIR/pg" -p "$QV_PG_PORT" -U postgres -d postgres \
          -c "SELECT string_agg(name || '=' || setting, ' ' ORDER BY name) FROM pg_settings
              WHERE name IN ('fsync', 'synchronous_commit', 'full_page_writes')" 2>/dev/null) || got="not running"
        echo "PostgreSQL (port $QV_PG_PORT): $got" ;;
    mysql) got=$(mariadb --no-defaults -S "$QV_DB_DIR/mysql/mysqld.sock" -u root -N -B \
          -e "SELECT CONCAT('innodb_flush_log_at_trx_commit=', @@innodb_flush_log_at_trx_commit,
              ' sync_binlog=', @@sync_binlog)" 2>/dev/null) || got="not running"
        echo "MariaDB (port $QV_MY_PORT): $got" ;;
    esac
  done
  ;;
*) echo "usage: dbctl.sh start|stop|env|settings [pg] [mysql]" >&2; exit 2 ;;
esac
