#!/usr/bin/env bash
# Concurrent C-GETs of JPEG 2000 instances by requesters that take only
# uncompressed syntaxes (getscu's default): every instance is decoded before
# it goes. The retrieves share one decode budget (48 MiB here, one instance
# at a time): the server's peak resident memory grows by no more than the
# budget and what each requester's association costs besides, every
# retrieve completes, and every instance arrives.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

budget_mib=${QV_DECODE_BUDGET_MIB:-48}
getters=${QV_GETTERS:-8}
# Two each: every requester asks for more decoding than the budget holds.
per_series=2
# What each requester's association costs besides the decoding (its thread,
# its database connection, its buffers).
margin_mib=$((16 * getters))
store=$(free_port 22801); used_ports+="$store "
destj2k=$(free_port 22811); used_ports+="$destj2k "
archive_settings "$store"
setting storage/disk_free_space_check_frequency 3600
setting dicom/retrieve_decode_budget_mb "$budget_mib"
peer MOVER 104
peer GETTER 104
peer DESTJ2K "$destj2k" 1.2.840.10008.1.2.4.90

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup_server' EXIT
pids+=("$(start_storescp "$out/j2k" "$destj2k" DESTJ2K +xa)")

# One 2560 x 2560 image of random 12-bit samples (12.5 MiB decoded, about
# 10 MiB stored: with the decoder's buffers more than the budget holds
# twice), encoded to JPEG 2000 by the server itself on its way to a
# destination that prefers it, then stored back under new UIDs.
study=1.2.826.0.1.3680043.9.7050.1
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
j2k_copies 2560 $per_series "$study" "$out/j2k"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '1.2.840.10008.1.2.4.90'" | tr -d ' ')" -eq $per_series ] \
  || fail "the JPEG 2000 instances are not all archived as such"
# A fresh process: its peak is that of the retrieves alone.
stop_server TERM
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 2 60

peak_mib() { awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$SERVER_PID/status"; }
before=$(peak_mib)
getting=()
for g in $(seq $getters); do
  mkdir -p "$out/get$g"
  getscu -v -aet GETTER -aec PACS_Quarvine -od "$out/get$g" 127.0.0.1 "$store" \
    -k QueryRetrieveLevel=SERIES -k "StudyInstanceUID=$study" -k "SeriesInstanceUID=$study.1" >"$out/get$g.log" 2>&1 &
  getting+=("$!")
done
for g in $(seq $getters); do
  wait "${getting[$((g - 1))]}" || fail "getscu $g failed: $(tail -n 20 "$out/get$g.log")"
done
after=$(peak_mib)
echo "peak resident memory: $before MiB before the retrieves, $after MiB after $getters concurrent ones (budget $budget_mib MiB)"
for g in $(seq $getters); do
  got=$(find "$out/get$g" -type f | wc -l)
  [ "$got" -eq $per_series ] || fail "retrieve $g got $got of $per_series instances: $(tail -n 20 "$out/get$g.log")"
  for f in "$out/get$g"/*; do
    [ "$(transfer_syntax_of "$f")" != 1.2.840.10008.1.2.4.90 ] || fail "$f arrived in JPEG 2000"
  done
done
same_pixels "$files/raw.dcm" "$(find "$out/get1" -type f | head -n 1)"
grown=$((after - before))
[ "$grown" -lt $((budget_mib + margin_mib)) ] \
  || fail "peak resident memory grew by $grown MiB ($before to $after) with a budget of $budget_mib MiB"
stop_server TERM
echo PASS
