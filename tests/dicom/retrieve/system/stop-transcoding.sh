#!/usr/bin/env bash
# SIGTERM while a C-MOVE decodes JPEG 2000 instances for a destination that
# takes only uncompressed syntaxes: the requester still gets the final
# C-MOVE response with its counts (what was not sent counted as failed)
# before its association ends, and the server stops in order within 10 s.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/retrieve/system/retrieve_support.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

count=16
store=$(free_port 22821); used_ports+="$store "
dest=$(free_port 22831); used_ports+="$dest "
destj2k=$(free_port 22841); used_ports+="$destj2k "
archive_settings "$store"
setting storage/disk_free_space_check_frequency 3600
peer MOVER 104
peer DEST "$dest"
peer DESTJ2K "$destj2k" 1.2.840.10008.1.2.4.90

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup_server' EXIT
pids+=("$(start_storescp "$out/j2k" "$destj2k" DESTJ2K +xa)")
pids+=("$(start_storescp "$out/dest" "$dest" DEST)")

# One 2048 x 2048 image of random 12-bit samples, encoded to JPEG 2000 by
# the server on its way to a destination that prefers it, stored back
# $count times under new UIDs: each takes a while to decode.
study=1.2.826.0.1.3680043.9.7051.1
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $store$" 1 60
j2k_copies 2048 $count "$study" "$out/j2k"

movescu -d -S -aet MOVER -aec PACS_Quarvine -aem DEST 127.0.0.1 "$store" \
  -k QueryRetrieveLevel=SERIES -k "SeriesInstanceUID=$study.1" >"$out/moved.txt" 2>&1 &
mover=$!
arrived() { find "$out/dest" -type f | wc -l; }
wait_value "the first decoded instance at the destination" "[1-9][0-9]*" 60 arrived
stop_server TERM 10
wait "$mover" || true
res=$(cat "$out/moved.txt")
final=$(final_response "$res")
echo "final response after the stop ($(arrived) of $count at the destination):"
grep -E "DIMSE Status|Suboperations" <<<"$final" || true
# The stop may end the association (an abort: the acceptor cannot ask for a
# release), but only after the final response.
last_response=$(grep -n "C-MOVE RSP" <<<"$res" | tail -n 1 | cut -d: -f1 || true)
aborted=$(grep -n "Peer aborted Association" <<<"$res" | head -n 1 | cut -d: -f1 || true)
[ -z "$aborted" ] || [ "$aborted" -gt "${last_response:-0}" ] \
  || fail "the requester's association was aborted before the final response: $(tail -n 30 <<<"$res")"
grep -E "DIMSE Status +: 0x(b000|a702|fe00|0000)" <<<"$final" >/dev/null || fail "no final status: $final"
completed=$(sed -n -E 's/.*Completed Suboperations +: ([0-9]+)$/\1/p' <<<"$final")
failed=$(sed -n -E 's/.*Failed Suboperations +: ([0-9]+)$/\1/p' <<<"$final")
remaining=$(sed -n -E 's/.*Remaining Suboperations +: ([0-9]+)$/\1/p' <<<"$final")
[ -n "$completed" ] && [ -n "$failed" ] || fail "the final response has no counts: $final"
[ "${remaining:-0}" -eq 0 ] || fail "the final response leaves $remaining pending: $final"
[ $((completed + failed)) -eq $count ] || fail "completed $completed and failed $failed do not add up to $count: $final"
[ "$failed" -gt 0 ] || fail "the stop came after the move had ended; nothing was cut short: $final"
[ "$completed" -le "$(arrived)" ] || fail "$completed completed, but $(arrived) arrived"
echo PASS
