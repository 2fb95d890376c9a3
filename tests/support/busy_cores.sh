#!/usr/bin/env bash
# Keeps every core busy until stopped, to check that the tests hold on a
# loaded machine:  tests/support/busy_cores.sh [WORKERS]  (default: nproc)
# Each worker is a shell loop at normal priority; stop them all with
# SIGTERM (or SIGINT) to this script.
workers=${1:-$(nproc)}
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; exit 0' TERM INT
for _ in $(seq 1 "$workers"); do
  (while :; do :; done) &
  pids+=($!)
done
wait
