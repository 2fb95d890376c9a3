#!/usr/bin/env bash
# Configures and builds the server, the tests and the benchmarks (or only
# the targets named in QV_BUILD_TARGETS).
#
# Environment (defaults in brackets):
#   BUILD_DIR  [build]           build folder, relative to the checkout
#   BUILD_TYPE [RelWithDebInfo]  CMake build type (the tests use Check)
#   QV_BUILD_JOBS [nproc]        parallel compile jobs
#   QV_BUILD_TARGETS [all]       space-separated targets, e.g. quarvine-dicom-server
#   QV_BUILD_TESTS [ON]          OFF: configure without the tests and benchmarks
#                                (their packages need not be installed)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths inside the checkout are hashed relative to it, so another clone of
# the same sources reuses the cached objects.
export CCACHE_BASEDIR="$repo"
cmake -S . -B "${BUILD_DIR:-build}" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQUARVINE_BUILD_TESTS="${QV_BUILD_TESTS:-ON}" -DQUARVINE_BUILD_BENCH="${QV_BUILD_TESTS:-ON}" >/dev/null
targets=()
for t in ${QV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "${BUILD_DIR:-build}" -j "${QV_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
