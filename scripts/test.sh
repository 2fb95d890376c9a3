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
# Debian's programs first: the tests' Python modules are Debian's packages
# (install-deps.sh), and a version manager's shim found earlier on PATH
# (pyenv's python3 is a shell script that starts several processes) costs
# ten times the CPU of the interpreter for every python3 the tests start.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
# The private servers of a test run are thrown away afterwards: no disk
# flushes. scripts/run.sh and the benchmarks keep the durable default.
export QV_DB_FAST=${QV_DB_FAST:-1}

bash scripts/install-deps.sh
BUILD_DIR=build-check BUILD_TYPE=Check bash scripts/build.sh

# The database servers live in a fresh folder that the postgres user can
# reach whatever the checkout's own permissions are.
own_db_dir=""
if [ -z "${QV_DB_DIR:-}" ]; then
  own_db_dir=$(mktemp -d /tmp/quarvine-testdb.XXXXXX)
  chmod 755 "$own_db_dir"
  export QV_DB_DIR="$own_db_dir"
fi

cleanup() {
  bash scripts/dbctl.sh stop || true
  if [ -x scripts/mqctl.sh ]; then bash scripts/mqctl.sh stop || true; fi
  [ -n "$own_db_dir" ] && rm -rf "$own_db_dir"
  return 0
}
trap cleanup EXIT
bash scripts/dbctl.sh start
if [ -x scripts/mqctl.sh ]; then bash scripts/mqctl.sh start; fi

# CTest runs as many tests at once as this run may use cores: nproc counts
# those of its CPU affinity (taskset), and a cgroup's CPU quota (a
# container's --cpus) lowers that further. Never fewer than four: most
# system tests spend their time waiting on their servers, peers and timers,
# not computing, and the few that compute hard or measure memory hold
# resource locks that keep them apart. QV_TEST_JOBS sets the number.
cores=$(nproc)
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r quota period _ </sys/fs/cgroup/cpu.max || true
  if [[ "${quota:-max}" =~ ^[0-9]+$ && "${period:-0}" =~ ^[1-9][0-9]*$ ]]; then
    allowed=$(((quota + period - 1) / period))
    [ "$allowed" -lt "$cores" ] && cores=$allowed
  fi
fi
jobs=${QV_TEST_JOBS:-$((cores < 4 ? 4 : cores))}
echo "test.sh: $jobs tests at once ($cores cores usable)"
ctest --test-dir build-check --output-on-failure -j "$jobs" "$@"
