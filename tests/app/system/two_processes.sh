#!/usr/bin/env bash
# Two server processes on one database, one storage and one temporary
# folder: the same instances stored through four associations to each at
# once leave one row per SOP Instance UID and one file each; a process that
# starts while the other receives takes none of the other's files in transit.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/support/peers.sh"
export TCP_NODELAY=1

peer first "$DB_NAME"
peer_storage first 21840
peer second "$DB_NAME" first
port=${STORE[first]}
second_port=${STORE[second]}
storage="$QV_TEST_TMP/first/storage"
tmp="$QV_TEST_TMP/first/tmp"
files="$QV_TEST_TMP/files"
mkdir -p "$files"
source "$QV_SOURCE_DIR/tests/dicom/store/system/common.sh"

sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('TWO_PROC', 'system test', '127.0.0.1', 104, 0, 7, 1)" >/dev/null

root=1.2.826.0.1.3680043.9.7146
# make_set NAME STUDIES PER_STUDY: instances in $files/NAME/<association>/,
# split over four folders, one per association; copies of one image.
make_set() {
  local name=$1 studies=$2 per=$3 s i n=0 template
  template="$files/$name.template"
  make_dcm "$template" "$root.$name.0" "$root.$name.0.1" "$root.$name.0.1.0" "P${name}0"
  for s in $(seq "$studies"); do
    for i in $(seq "$per"); do
      mkdir -p "$files/$name/$((n % 4))"
      echo "$files/$name/$((n % 4))/$s.$i StudyInstanceUID=$root.$name.$s SeriesInstanceUID=$root.$name.$s.1" \
        "SOPInstanceUID=$root.$name.$s.1.$i PatientID=P$name$s"
      n=$((n + 1))
    done
  done | clone_images "$template" || fail "the instances of set $name were not written"
  rm -f "$template" "$template.dump"
}
make_set 1 4 50
make_set 2 3 40

running='Main: Quarvine DICOM server is running in enterprise mode now$'
start_peer first
wait_peer_started first
start_peer second
wait_peer_started second
sql "UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000" >/dev/null

# store_through PORT DIR: one association storing every file of DIR; its
# storescu output goes to DIR.log.
store_through() {
  storescu -v -aet TWO_PROC -aec PACS_Quarvine 127.0.0.1 "$1" "$2"/* >"$2.$1.log" 2>&1
}
pids=()
for a in 0 1 2 3; do
  store_through "$port" "$files/1/$a" & pids+=($!)
  store_through "$second_port" "$files/1/$a" & pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
for a in 0 1 2 3; do
  for p in "$port" "$second_port"; do
    ok=$(grep -c "Received Store Response (Success)" "$files/1/$a.$p.log" || true)
    [ "$ok" -eq "$(ls "$files/1/$a" | wc -l)" ] || fail "association $a to $p: $ok stored: $(tail -n 20 "$files/1/$a.$p.log")"
  done
done
expect_archive() {
  local what=$1 rows=$2
  [ "$(count DICOM_OBJECTS)" -eq "$rows" ] || fail "$what: $(count DICOM_OBJECTS) instance rows for $rows instances"
  [ "$(sql "SELECT COUNT(DISTINCT SOP_INSTANCE_UID) FROM DICOM_OBJECTS" | tr -d ' ')" -eq "$rows" ] || fail "$what: distinct UIDs"
  [ "$(stored_files "$storage")" -eq "$rows" ] || fail "$what: $(stored_files "$storage") files for $rows instances: $(find "$storage" -type f | head)"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_STUDIES" | tr -d ' ')" -eq "$3" ] || fail "$what: study rows"
  [ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES" | tr -d ' ')" -eq "$3" ] || fail "$what: series rows"
}
expect_archive "the same 200 instances through both processes" 200 4

# A process that starts while the other receives: the first one's files in
# transit stay where they are, and every instance it acknowledges is filed.
stop_peer second
pids=()
for a in 0 1 2 3; do store_through "$port" "$files/2/$a" & pids+=($!); done
for _ in $(seq 600); do [ "$(count DICOM_OBJECTS)" -gt 200 ] && break; sleep 0.05; done
start_peer second
wait_peer_log second "$running" 1 60
for p in "${pids[@]}"; do wait "$p" || true; done
for a in 0 1 2 3; do
  ok=$(grep -c "Received Store Response (Success)" "$files/2/$a.$port.log" || true)
  [ "$ok" -eq "$(ls "$files/2/$a" | wc -l)" ] || fail "association $a while the second process started: $ok stored: $(tail -n 20 "$files/2/$a.$port.log")"
done
expect_archive "120 more while the second process started" 320 7
logs first | grep -F "The data set cannot be read" && fail "a file in transit was taken away"
[ "$(ls -d "$tmp"/process-* | wc -l)" -eq 2 ] || fail "not one subfolder per running process: $(ls -A "$tmp")"
[ -z "$(temp_entries "$tmp")" ] || fail "files left in transit: $(temp_entries "$tmp")"

stop_peer second
stop_peer first
echo PASS
