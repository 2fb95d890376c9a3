# Helpers of the flood tests, sourced after tests/support/server.sh.

flood_py="$QV_SOURCE_DIR/tests/dicom/net/system/flood.py"
export TCP_NODELAY=1

# configure_ports: store, worklist and UPS ports, a storage device and the
# modality SYS_FLOOD on 127.0.0.1 with the store right.
configure_ports() {
  store=$(free_port 21601); used_ports+="$store "
  mwl=$(free_port 21610); used_ports+="$mwl "
  ups=$(free_port 21620); used_ports+="$ups "
  mkdir -p "$QV_TEST_TMP/tmp" "$QV_TEST_TMP/storage"
  setting dicom/temporary_folder "$QV_TEST_TMP/tmp"
  setting dicom/free_disk_space_limit 1
  setting dicom/store_service/unsecure/enabled true
  setting dicom/store_service/unsecure/port $store
  setting dicom/mwl_service/unsecure/enabled true
  setting dicom/mwl_service/unsecure/port $mwl
  setting dicom/ups_service/unsecure/enabled true
  setting dicom/ups_service/unsecure/port $ups
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
       VALUES ('SYS_FLOOD', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/storage', 1, 0)" >/dev/null
}

# wait_for_ports [STARTS]: until the three ports have started that often.
wait_for_ports() {
  for service in 10MWLService:$mwl 10UPSService:$ups 12StoreService:$store; do
    wait_for_log "Main: Successfully started service ${service%%:*} on port ${service##*:}$" "${1:-1}" 60
  done
}

# start_limited SOFT HARD: the server started under these limits, once its
# ports have started.
server_binary=$QV_SERVER
starts=0
start_limited() {
  starts=$((starts + 1))
  QV_SERVER="$QV_TEST_TMP/limited-server"
  printf '#!/usr/bin/env bash\nulimit -S -n %s\nulimit -H -n %s\nexec "%s" "$@"\n' "$1" "$2" "$server_binary" >"$QV_SERVER"
  chmod +x "$QV_SERVER"
  start_server
  wait_for_ports $starts
}
soft_limit_of_server() { awk '/^Max open files/ { print $4 }' "/proc/$SERVER_PID/limits"; }

# make_flood_image FILE SOP: a small Secondary Capture image, alone in its
# study.
make_flood_image() {
  make_image "$1" -s 8 "(0008,0018) UI [$2]" "(0010,0010) PN [FLOOD^TEST]" "(0010,0020) LO [FLOOD1]" \
    "(0020,000d) UI [$2.1]" "(0020,000e) UI [$2.1.1]"
}

# The bound on a configured peer's association during a flood: far above
# what a busy two-core machine needs, and below the 10 s request deadline
# that a peer locked out behind the flood would wait for.
peer_bound=5
echo_as() { echoscu -to $peer_bound -ta $peer_bound -td $peer_bound -aet SYS_FLOOD -aec PACS_Quarvine "$@"; }

# probe N: a C-ECHO on every port, each association done within the bound
# from connect() to the release; then echoscu (on one port, in turn) and
# storescu with a new instance, each of whose waits on the server is bounded
# by it too.
probes=0
max_descriptors=0
probe() {
  local port ms line tool_port
  while read -r line; do
    echo "probe $1: $line" >>"$QV_TEST_TMP/probes.log"
    read -r port ms <<<"$line"
    [[ "$ms" =~ ^[0-9]+$ ]] || fail "C-ECHO on $port during the flood: $line"
    [ "$ms" -le $((peer_bound * 1000)) ] || fail "C-ECHO on $port took $ms ms during the flood"
  done < <(python3 "$flood_py" echo --timeout $peer_bound --calling SYS_FLOOD $store $mwl $ups)
  tool_port=$(echo $store $mwl $ups | cut -d' ' -f$(($1 % 3 + 1)))
  echo_as 127.0.0.1 $tool_port >/dev/null 2>&1 || fail "echoscu on $tool_port failed during the flood"
  make_flood_image "$QV_TEST_TMP/probe.dcm" "1.2.826.0.1.3680043.9.7433.8.1.$1"
  storescu -to $peer_bound -ta $peer_bound -td $peer_bound -aet SYS_FLOOD -aec PACS_Quarvine 127.0.0.1 $store "$QV_TEST_TMP/probe.dcm" \
    >/dev/null 2>&1 || fail "C-STORE failed during the flood"
  probes=$((probes + 1))
  local open
  open=$(ls "/proc/$SERVER_PID/fd" | wc -l)
  [ "$open" -gt "$max_descriptors" ] && max_descriptors=$open
  return 0
}

# flood_and_probe ROUNDS FLOOD-ARGS...: runs the flood on the three ports and
# probes one round after another from while its connections are still being
# opened; the flood goes on past its --seconds until ROUNDS rounds have run,
# however long a busy machine takes for them. The flood's lines end up in
# $QV_TEST_TMP/flood.out.
flood_and_probe() {
  local rounds=$1 flood_pid first=$probes stop="$QV_TEST_TMP/flood.stop"
  shift
  rm -f "$stop"
  python3 "$flood_py" flood --until "$stop" "$@" $store $mwl $ups >"$QV_TEST_TMP/flood.out" &
  flood_pid=$!
  while kill -0 $flood_pid 2>/dev/null; do
    probe $((probes + 1))
    [ $((probes - first)) -ge $rounds ] && touch "$stop"
  done
  wait $flood_pid || fail "the flood failed"
  grep -q ready "$QV_TEST_TMP/flood.out" || fail "the flood did not get going"
  [ $((probes - first)) -ge $rounds ] || fail "the flood ended after $((probes - first)) of $rounds rounds of probes"
}

# start_flood FLOOD-ARGS...: the flood in the background ($flood_pid), once
# its first round is open; its lines end up in $QV_TEST_TMP/flood.out.
start_flood() {
  python3 "$flood_py" flood "$@" >"$QV_TEST_TMP/flood.out" &
  flood_pid=$!
  wait_value "the flood's first round" ready 120 \
    bash -c "grep -o -m1 ready '$QV_TEST_TMP/flood.out' || echo waiting"
}

# flood_result PORT: "opened closed_at_once open_at_end" of the last flood.
flood_result() {
  awk -v port="$1" '$1 == port { sub("opened=", "", $2); sub("closed_at_once=", "", $3); sub("open_at_end=", "", $4); print $2, $3, $4 }' \
    "$QV_TEST_TMP/flood.out"
}
