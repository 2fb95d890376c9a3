#!/usr/bin/env bash
# Installs what is missing, builds, starts private PostgreSQL and MariaDB
# servers (and the other test peers) on loopback ports, runs every test and
# stops the servers again.
#
#   scripts/test.sh [ctest arguments, e.g. -L unit or -R Log]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export LANG=C.UTF-8 TCP_NODELAY=1

bash scripts/install-deps.sh
bash scripts/build.sh

cleanup() {
  bash scripts/dbctl.sh stop || true
  [ -x scripts/mqctl.sh ] && bash scripts/mqctl.sh stop || true
}
trap cleanup EXIT
bash scripts/dbctl.sh start
[ -x scripts/mqctl.sh ] && bash scripts/mqctl.sh start

jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
