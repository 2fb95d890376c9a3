#!/usr/bin/env bash
# QIDO-RS study search at 100,000 instances, run by hand (never by the tests):
#
#   bench/dicomweb/qido.sh pg|mysql [BUILD_DIR]     BUILD_DIR defaults to build/
#
# Fills a fresh database of the private server (scripts/dbctl.sh start) with
# bench_archive_dao (QV_BENCH_STUDIES studies of 4 series x 25 instances,
# default 1000: 100,000 instances), then times the searches of bench_qido.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
kind=${1:?usage: qido.sh pg|mysql [BUILD_DIR]}
build=$(cd "${2:-$repo/build}" && pwd)
export QV_BENCH_STUDIES=${QV_BENCH_STUDIES:-1000}
exec "$repo/tests/support/with-db.sh" "$kind" bash -c '
  set -euo pipefail
  "$1/bench/database/bench_archive_dao" --benchmark_filter=BM_FillArchive >/dev/null
  "$1/bench/dicomweb/bench_qido"
' qido "$build"
