#!/usr/bin/env bash
# CPU time of the registered JPEG 2000 lossless encoder against opj_compress
# on the large RGB frame, measured in one run, with the load average.
#
#   bench/dicom/ratio.sh [BENCH_BINARY...]   (default build/bench/dicom/bench_dicom)
# Several binaries (for example the builds before and after a change) are
# measured in the same run, each beside the tool. Every measurement is one
# frame in a process of its own, as the tool's are: inside one process the
# first benchmark would pay the fresh heap's page faults for the others.
# The rounds interleave the programs so that a change of load hits them alike;
# the figures are medians over QV_BENCH_ROUNDS rounds (default 5). The tool
# runs twice: as it codes by default (with its colour transform) and with the
# transform off, the codestream our encoder writes.
# What sets the figures: the registered (rendered) path converts the frame
# through the toolkit's image classes before coding; the raw path is faster
# than the tool.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -gt 0 ] || set -- "$repo/build/bench/dicom/bench_dicom"
rounds=${QV_BENCH_ROUNDS:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# measure BINARY INDEX NAME FIELD: appends one CPU figure in ms to its file.
measure() {
  "$1" --benchmark_filter="^$3/1/" --benchmark_min_time=0.01 --benchmark_format=json 2>/dev/null \
    | jq -r --arg f "$4" '.benchmarks[0][$f] // 0' >>"$out/$2.$3" || true
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  i=0
  for binary in "$@"; do
    measure "$binary" $i BM_OurLosslessEncode cpu_time
    measure "$binary" $i BM_OurLosslessEncodeRawPath cpu_time
    measure "$binary" $i BM_OpjCompress "tool_cpu_ms/frame"
    measure "$binary" $i BM_OpjCompressSameCoding "tool_cpu_ms/frame"
    i=$((i + 1))
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "RGB 3000x3000 8-bit, CPU ms per frame, medians of $rounds rounds"
printf '%-36s %11s %9s %13s %6s %18s %6s\n' binary registered "raw path" opj_compress ratio "opj_compress -mct 0" ratio
i=0
for binary in "$@"; do
  awk -v b="$binary" -v o="$(median "$out/$i.BM_OurLosslessEncode")" -v r="$(median "$out/$i.BM_OurLosslessEncodeRawPath")" \
    -v t="$(median "$out/$i.BM_OpjCompress")" -v s="$(median "$out/$i.BM_OpjCompressSameCoding")" \
    'BEGIN { same = s > 0 ? sprintf("%18.0f %6.2f", s, o / s) : sprintf("%18s %6s", "-", "-")
             printf "%-36s %11.0f %9.0f %13.0f %6.2f %s\n", b, o, r, t, o / t, same }'
  i=$((i + 1))
done
