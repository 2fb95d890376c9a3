#!/usr/bin/env bash
# Fuzzes the HTTP request parser with libFuzzer for a bounded time. Not part
# of the test command: it builds its own clang tree in build-fuzz/.
#
#   scripts/fuzz-http.sh [seconds, default 120]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
seconds=${1:-120}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR="$repo"
flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -g -O1"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Check -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_CHECK="$flags" -DCMAKE_C_FLAGS_CHECK="$flags" -DQUARVINE_BUILD_FUZZ=ON \
  -DQUARVINE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${QV_BUILD_JOBS:-$(nproc)}" --target http_request_fuzz

corpus=build-fuzz/http-corpus
mkdir -p "$corpus"
# Seeds: the shapes of request the services take.
printf 'GET /file.txt HTTP/1.1\r\nHost: a\r\nRange: bytes=10-20\r\n\r\n' >"$corpus/range"
printf 'GET /dir/../file.txt HTTP/1.1\r\n\r\nHEAD / HTTP/1.1\r\nConnection: close\r\n\r\n' >"$corpus/pipelined"
printf 'POST /parts/1/x HTTP/1.1\r\nContent-Type: multipart/related; boundary="b"\r\nContent-Length: 44\r\n\r\n--b\r\nContent-Type: a/b\r\n\r\nDICM\r\n--b--\r\n' >"$corpus/multipart"
printf 'POST /parts/2/y HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: multipart/related; boundary=b\r\n\r\n5\r\n--b\r\n\r\n0\r\n\r\n' >"$corpus/chunked"
ASAN_OPTIONS=detect_leaks=0 build-fuzz/tests/http-server/fuzz/http_request_fuzz "$corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=20 -print_final_stats=1
