#!/usr/bin/env bash
# The store, worklist and UPS ports under floods of connections that never
# ask for an association, all from one address (127.0.0.2): 1,500 at once,
# then 1,200 held (and opened again as the server closes them) for 60 s.
# Throughout, a configured modality on 127.0.0.1 gets its C-ECHO on every
# port and its C-STORE within a bound below the 10 s that a flooding
# connection may wait for its request. The server keeps 16 of them per port,
# closes the rest at once and logs one line when a burst starts and one when
# it ends. Then the worklist and UPS ports accept no storage context, and an
# A-RELEASE-RQ in the middle of a data set gets an A-ABORT.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicom/net/system/flood_support.sh"
: "${DB_DRIVER_NAME:?}"

configure_ports
start_server
wait_for_ports

# The first flood: 1,500 silent connections on each port at once.
flood_and_probe 2 --count 1500 --kept 16 --seconds 15
for port in $store $mwl $ups; do
  read -r opened closed_at_once open_at_end < <(flood_result $port)
  [ "$opened" -eq 1500 ] || fail "only $opened of 1,500 flooding connections on $port were opened"
  # 16 wait for their request deadline; every other one is closed at once.
  [ "$closed_at_once" -eq $((opened - 16)) ] || fail "$closed_at_once of $opened closed at once on $port"
  [ "$open_at_end" -eq 0 ] || fail "$open_at_end flooding connections still open on $port after 15 s"
done
for name in '"Store Service"' '"MWL Service"' '"UPS Service"'; do
  wait_for_log "$name : refused  1484  connections from  127.0.0.2$" 1 60
  [ "$(server_log | grep -cF "$name : refusing connections from  127.0.0.2 :  too many connections without an association from this address")" -eq 1 ] \
    || fail "$name did not log the burst's start once"
done
cut_off="cutting off the connection from  127.0.0.2 :  no complete association request within 10 s"
wait_for_log "$cut_off" 48 60
[ "$(server_log | grep -c "$cut_off")" -eq 48 ] || fail "more than the 16 kept connections of each port were cut off"

# The second flood: 1,200 held for a minute; the server closes them as they
# come, and they come again.
flood_and_probe 6 --count 1200 --seconds 60 --reopen
for name in '"Store Service"' '"MWL Service"' '"UPS Service"'; do
  wait_for_log "$name : refused  [0-9]+  connections from  127.0.0.2$" 2 60
  [ "$(server_log | grep -cF "$name : refusing connections from  127.0.0.2")" -eq 2 ] \
    || fail "$name logged more than one line at the start of the minute's burst"
done
[ "$max_descriptors" -lt 400 ] || fail "the server held $max_descriptors descriptors during the floods"

# The worklist and UPS ports take no storage context; the store port does.
make_flood_image "$QV_TEST_TMP/sc.dcm" 1.2.826.0.1.3680043.9.7433.8.2
for port in $mwl $ups; do
  out=$(storescu -v -aet SYS_FLOOD -aec PACS_Quarvine 127.0.0.1 $port "$QV_TEST_TMP/sc.dcm" 2>&1) || true
  grep -q "No Acceptable Presentation Contexts" <<<"$out" || fail "a storage context was accepted on $port: $out"
done
storescu -aet SYS_FLOOD -aec PACS_Quarvine 127.0.0.1 $store "$QV_TEST_TMP/sc.dcm" || fail "C-STORE on the store port"

# A release while a data set is on its way is answered with an abort, at once.
answer=$(python3 "$flood_py" release-mid-dataset --calling SYS_FLOOD $store)
[[ "$answer" =~ ^(04\ )?07$ ]] || fail "a release in the middle of a data set got: $answer"
wait_for_log "the peer asked for a release in the middle of a message; aborting the association"
echo_as 127.0.0.1 $store || fail "C-ECHO after the broken-off data set"

stop_server TERM
echo PASS
