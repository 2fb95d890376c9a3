#!/usr/bin/env bash
# Runs one test command as with-db.sh does, but on a database server of its
# own (scripts/dbctl.sh in a fresh folder, on a free port), for a test that
# stops and starts its database server: the run's shared servers stay up
# for the tests beside it, and the test need not run alone.
#
#   with-own-db.sh pg|mysql COMMAND [ARGS...]
set -uo pipefail
kind=${1:?usage: with-own-db.sh pg|mysql COMMAND...}
repo=$(cd "$(dirname "$0")/../.." && pwd)

# The port is taken as every test server's is (no socket of any state on
# it, claimed for the test's lifetime: this process's), below the kernel's
# ephemeral ports: a port in their range that nothing listened on was held
# by another test's client connection, and the server could not bind it.
source "$repo/tests/support/ports.sh"
dir=$(mktemp -d /tmp/quarvine-owndb.XXXXXX)
chmod 755 "$dir"
export QV_DB_DIR=$dir
case "$kind" in
pg) export QV_PG_PORT; QV_PG_PORT=$(free_port 23500) ;;
mysql) export QV_MY_PORT; QV_MY_PORT=$(free_port 23600) ;;
*) echo "with-own-db: unknown kind '$kind'" >&2; exit 2 ;;
esac
cleanup() {
  "$repo/scripts/dbctl.sh" stop "$kind" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
if ! "$repo/scripts/dbctl.sh" start "$kind" >"$dir/start.log" 2>&1; then
  echo "with-own-db: the $kind server did not start:" >&2
  cat "$dir/start.log" >&2
  exit 1
fi
"$repo/tests/support/with-db.sh" "$@"
