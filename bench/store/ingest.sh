#!/usr/bin/env bash
# Ingest benchmark of the store service, run by hand (never by the tests).
#
#   bench/store/ingest.sh [BUILD_DIR]      BUILD_DIR defaults to build/ (scripts/build.sh)
#
# Makes 2 x 1,000 synthetic 512x512 16-bit CT instances (4 studies of 2
# series each; one set per run, so every run stores new instances), then in
# one run sends them with storescu to DCMTK's storescp writing to the same
# disk (no index: the practical upper bound) and to our server on a freshly
# provisioned PostgreSQL (QV_BENCH_DB=mysql: MariaDB) database: first over 1 association, then over 4
# concurrent associations of 250 (storescp with --fork, so it too takes them
# in parallel). Prints instances per second for each, the ratio ours/storescp,
# the server's peak RSS, the machine's cores and its load.
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT as for the tests):  scripts/dbctl.sh start pg
# Environment: QV_BENCH_COUNT [1000] instances per set,
#              QV_BENCH_STUDIES [4], QV_BENCH_SERIES [2] studies per set and
#                series per study (1 and 1: one long series),
#              QV_BENCH_DB [pg] the database, pg or mysql (MariaDB),
#              QV_BENCH_DIR [/var/tmp] where the files go (a disk, not tmpfs),
#              QV_BENCH_DEVICES [1] enabled storage devices of our server,
#                folders side by side on that disk (the first takes the files
#                while it has room, as the server chooses),
#              QV_BENCH_SERVER [BUILD_DIR/app/quarvine-dicom-server] the server
#                binary (another build, to compare two in one sitting),
#              QV_BENCH_PERF [unset] a file for a perf profile of the server
#                during both of its runs (perf record, DWARF call graphs),
#              QV_BENCH_STRACE [unset] a file for the server's system call
#                counts during both runs (strace -f -c; it slows the server
#                down, so the rates of such a run do not compare),
#              QV_BENCH_WAITS [unset] a file for a timeline of every
#                process's system calls with their durations during both
#                runs (perf trace -a: the server's association threads start
#                after it attaches; it slows the runs down, so their rates
#                do not compare), to see where an association's thread
#                waits: on the peer (poll with a 60 s limit) or on the
#                database (poll without a limit),
#              QV_BENCH_TIMELINE [unset] a file for the server's system
#                calls with their times during the one-association run
#                (strace -f -ttt -T), which bench/store/timeline.py then
#                reads into one instance's steps, and the same of the
#                four-association run in that file's name with ".four"
#                added (strace slows the runs down: their rates do not
#                compare),
#              QV_BENCH_SETS [unset] a folder for the two sets, made there
#                once and reused by later runs with the same count (each
#                run's database is new), so that they can be made before a
#                benchmark sitting; another layout needs another folder,
#              QV_BENCH_KEEP [unset] a folder on the same file system that
#                takes each run's files (both receivers') instead of deleting
#                them when the run ends; empty it after the sitting. On ext4
#                without a journal (as on the benchmark machine) a new file
#                skips every inode of its group freed in the last minutes
#                whose table block is still in memory, one buffer look-up
#                each: a run that begins soon after thousands of files were
#                deleted pays for them in every file it creates, as kernel
#                time (of the server and of storescp alike).
# Besides the rates it prints the server's CPU time per instance (user and
# system, both runs), which the load of the machine changes far less, the
# machine's stolen CPU time and page reclaim during them, and on
# PostgreSQL the WAL flushes during both runs (from pg_stat_wal, for the
# whole cluster: with the time they took where track_wal_io_timing is on);
# on MariaDB, per instance, the statements by kind, InnoDB's lock waits and
# redo log written (SHOW GLOBAL STATUS), mariadbd's CPU time and its log
# writes and flushes (pwrite64 and fdatasync counted by perf stat).
# What sets the figures (measured, see git log -p bench/): each association
# is serial and the answer waits for the durable commit, so one instance
# costs one log flush (PostgreSQL WAL 0.4-0.7 ms, MariaDB redo 0.7 ms) plus
# 1.0-1.5 ms of server CPU; and, since the server flushes each stored file,
# a data flush and a folder flush before that commit (storescp flushes
# nothing). bench/README.md has one instance's steps. Runs that create their files soon after
# thousands of others were deleted pay up to twice the kernel time (ext4
# freeing inodes) on either side: compare runs that paid alike.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
build=$(cd "${1:-$repo/build}" && pwd)

if [ "${QV_INGEST_STAGE:-}" != run ]; then
  export QV_INGEST_STAGE=run
  exec "$repo/tests/support/with-db.sh" "${QV_BENCH_DB:-pg}" bash "$0" "$build"
fi

export QV_SERVER="${QV_BENCH_SERVER:-$build/app/quarvine-dicom-server}"
make_instances="$build/tests/dicom/store_reliability/qv_make_instances"
[ -x "$QV_SERVER" ] && [ -x "$make_instances" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
export TMPDIR=${QV_BENCH_DIR:-/var/tmp}
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
count=${QV_BENCH_COUNT:-1000}
associations=4

scp_pid=""
stop_storescp() {
  if [ -n "$scp_pid" ]; then
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
  fi
}
# The server stops before its files move (cleanup_server deletes the rest).
keep_files() {
  [ -n "${QV_BENCH_KEEP:-}" ] && [ -d "${work:-}" ] || return 0
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then kill -KILL "$SERVER_PID" 2>/dev/null || true; fi
  mkdir -p "$QV_BENCH_KEEP" && mv "$work" "$QV_BENCH_KEEP/run-$(date +%s%N)"
}
# stop_tracers: interrupts each tracer still running (perf and strace write
# their figures on SIGINT) and waits for it; on the way out as well, so that
# a run that fails leaves none attached.
stop_tracers() {
  local name pid
  for name in syscalls_pid perf_pid strace_pid waits_pid timeline_pid; do
    pid=${!name:-}
    [ -n "$pid" ] || continue
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    printf -v "$name" ''
  done
}
trap 'stop_storescp; stop_tracers; keep_files; cleanup_server' EXIT

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {printf "%.0f", n / (b - a)}'; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"

work="$QV_TEST_TMP/work"
sets=${QV_BENCH_SETS:-$work}
for set in one four; do
  [ "$(cat "$sets/$set/instances.txt" 2>/dev/null | wc -l)" -eq "$count" ] && continue
  rm -rf "${sets:?}/$set"; mkdir -p "$sets/$set"
  "$make_instances" "$sets/$set" "$count" 512 512 "${QV_BENCH_STUDIES:-4}" "${QV_BENCH_SERIES:-2}"
done
echo "2 x $count instances of $(stat -c %s "$sets/one/00000.dcm") bytes in $sets"

# send TARGET_AET PORT SET LOG: sends the set over 1 or 4 associations
# and prints the instances answered with success.
send() {
  local aec=$1 port=$2 set=$3 log=$4 parts=1 k
  [ "$set" = four ] && parts=$associations
  local pids=()
  for k in $(seq 0 $((parts - 1))); do
    mapfile -t files < <(awk -v k=$k -v n=$parts -v d="$sets/$set" 'NR % n == k {print d "/" $1}' "$sets/$set/instances.txt")
    storescu -v -aet BENCH -aec "$aec" 127.0.0.1 "$port" "${files[@]}" >"$log.$k" 2>&1 &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || true; done
  cat "$log".* | grep -c "Received Store Response (Success)" || true
}

declare -A rates
# run_case NAME AET PORT SET: times one sending and records its rate.
run_case() {
  local start end ok
  # Each run starts without the dirty pages of the one before it, so no run
  # pays for writing back another's files.
  sync
  start=$(now)
  ok=$(send "$2" "$3" "$4" "$QV_TEST_TMP/$1")
  end=$(now)
  [ "$ok" -eq "$count" ] || { echo "$1: only $ok of $count answered with success" >&2; grep -h "Store Response" "$QV_TEST_TMP/$1".* | sort | uniq -c >&2; exit 1; }
  rates[$1]=$(rate "$count" "$start" "$end")
}

# storescp, the upper bound: files only, no index.
scp_port=$(free_port 41500); used_ports+="$scp_port "
our_port=$(free_port 41510); used_ports+="$our_port "
wait_port() { local t=100; until ss -Hltn "( sport = :$1 )" | grep -q .; do t=$((t - 1)); [ $t -gt 0 ] || { echo "nothing listens on $1" >&2; exit 1; }; sleep 0.1; done; }
mkdir -p "$work/scp-one" "$work/scp-four"
storescp -aet STORESCP -od "$work/scp-one" "$scp_port" >"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
run_case scp-one STORESCP "$scp_port" one
stop_storescp
storescp --fork -aet STORESCP -od "$work/scp-four" "$scp_port" >>"$QV_TEST_TMP/storescp.log" 2>&1 & scp_pid=$!
wait_port "$scp_port"
run_case scp-four STORESCP "$scp_port" four
stop_storescp

# Our server: storage and temporary folder on the same disk as storescp's.
mkdir -p "$work/incoming"
setting dicom/temporary_folder "$work/incoming"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$our_port"
devices=${QV_BENCH_DEVICES:-1}
for d in $(seq 1 "$devices"); do
  mkdir -p "$work/storage-$d"
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE)
       VALUES ('$work/storage-$d', 1, $(df -Pm "$work" | awk 'NR == 2 {print $4}'))" >/dev/null
done
echo "storage devices enabled: $devices"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCH', 'ingest benchmark', '127.0.0.1', 104, 0, 4, 1)" >/dev/null
start_server
wait_for_log "Main: Successfully started service 12StoreService on port $our_port$" 1 60
perf_pid=""
if [ -n "${QV_BENCH_PERF:-}" ]; then
  # Call graphs from DWARF: the build keeps no frame pointers, and with -g
  # the time inside Qt's and DCMTK's libraries shows under no caller of ours.
  perf record -q -F 499 --call-graph dwarf,16384 -o "$QV_BENCH_PERF" -p "$SERVER_PID" >/dev/null 2>&1 & perf_pid=$!
  sleep 1
fi
waits_pid=""
if [ -n "${QV_BENCH_WAITS:-}" ]; then
  perf trace -a -o "$QV_BENCH_WAITS" >/dev/null 2>&1 & waits_pid=$!
  sleep 1
fi
strace_pid=""
if [ -n "${QV_BENCH_STRACE:-}" ]; then
  strace -f -c -o "$QV_BENCH_STRACE" -p "$SERVER_PID" 2>/dev/null & strace_pid=$!
  sleep 1
fi
# utime and stime of the server, in clock ticks.
cpu_ticks() { awk '{print $14, $15}' "/proc/$SERVER_PID/stat"; }
# The machine's stolen CPU ticks (by the host), pages scanned for reclaim by
# kswapd and directly by allocating processes, and allocation stalls.
machine_counters() {
  awk '/^cpu / {print $9}' /proc/stat
  awk '$1 == "pgscan_kswapd" || $1 == "pgscan_direct" {print $2}' /proc/vmstat
  awk '$1 ~ /^allocstall_/ {n += $2} END {print n}' /proc/vmstat
}
# wal_sync and wal_sync_time (ms), wal_write and wal_write_time of the
# PostgreSQL cluster. With wal_sync_method open_datasync or open_sync a write
# is its own flush, and only the writes count.
wal_flushes() {
  if [ "$DB_DRIVER_NAME" = QPSQL ]; then
    sql "SELECT wal_sync || ' ' || wal_sync_time || ' ' || wal_write || ' ' || wal_write_time FROM pg_stat_wal"
  fi
}
# On MariaDB: the redo log written (bytes of LSN), InnoDB's waits for room
# in the log buffer, its lock waits (rows and tables, the AUTO-INC lock among
# them) with their total time, the statements by kind, and the CPU time of
# mariadbd (the benchmark server serves nothing else during the run). Its
# log flushes are counted as system calls (MariaDB 10.11 keeps no count of
# them): the log file is written with pwrite and flushed with fdatasync.
mariadbd_pid=""
innodb_counters() {
  [ "$DB_DRIVER_NAME" = QMYSQL ] || return 0
  mariadb --no-defaults -S "$QV_MY_SOCKET" -u root -N -B -e "SHOW GLOBAL STATUS WHERE Variable_name IN
    ('Innodb_lsn_current', 'Innodb_log_waits', 'Innodb_row_lock_waits', 'Innodb_row_lock_time',
     'Com_insert', 'Com_insert_select', 'Com_select', 'Com_call_procedure', 'Com_stmt_execute', 'Questions')"
  awk '{print "mariadbd_cpu_ticks", $14 + $15}' "/proc/$mariadbd_pid/stat"
}
syscalls_pid=""
if [ "$DB_DRIVER_NAME" = QMYSQL ]; then
  mariadbd_pid=$(cat "$QV_DB_DIR/mysql/mysqld.pid")
  perf stat -x, -o "$QV_TEST_TMP/mariadbd-syscalls" -p "$mariadbd_pid" -e syscalls:sys_enter_fdatasync \
    -e syscalls:sys_enter_fsync -e syscalls:sys_enter_pwrite64 >/dev/null 2>&1 & syscalls_pid=$!
  sleep 1
fi
innodb_before=$(innodb_counters)
flushes_before=$(wal_flushes)
read -r user_before system_before <<<"$(cpu_ticks)"
mapfile -t machine_before < <(machine_counters)
timeline_pid=""
# traced_case NAME SET FILE ASSOCIATIONS: run_case for our server, under
# strace into FILE when QV_BENCH_TIMELINE asks for the timelines, whose
# steps timeline.py then prints.
traced_case() {
  if [ -n "${QV_BENCH_TIMELINE:-}" ]; then
    strace -f -ttt -T -o "$3" -p "$SERVER_PID" 2>/dev/null & timeline_pid=$!
    sleep 1
  fi
  run_case "$1" PACS_Quarvine "$our_port" "$2"
  if [ -n "$timeline_pid" ]; then
    kill -INT "$timeline_pid" 2>/dev/null || true
    wait "$timeline_pid" 2>/dev/null || true
    timeline_pid=""
    python3 "$repo/bench/store/timeline.py" "$3" "$4"
  fi
}
traced_case ours-one one "${QV_BENCH_TIMELINE:-}" 1
traced_case ours-four four "${QV_BENCH_TIMELINE:-}.four" 4
read -r user_after system_after <<<"$(cpu_ticks)"
mapfile -t machine_after < <(machine_counters)
innodb_after=$(innodb_counters)
stop_tracers
per_instance() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v n=$((2 * count)) 'BEGIN {printf "%.2f", t * 1000 / hz / n}'; }
cpu_ms=$(per_instance $((user_after - user_before + system_after - system_before)))
system_ms=$(per_instance $((system_after - system_before)))
steal_ms=$(per_instance $((machine_after[0] - machine_before[0])))
peak_rss=$(awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$SERVER_PID/status")
rows=$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")
stop_server TERM
# Read once the server's sessions have ended: a session reports its WAL
# statistics when it ends, or at most once a second while it runs.
sleep 1
flushes_after=$(wal_flushes)
[ "$rows" -eq $((2 * count)) ] || { echo "only $rows of $((2 * count)) instances indexed" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "load after: $(uptime | sed 's/.*load average: //')"
printf '%-28s %12s %12s %8s %6s\n' "$count CT 512x512 16-bit" "storescp/s" "ours/s" "ratio" "goal"
printf '%-28s %12s %12s %8s %6s\n' "1 association" "${rates[scp-one]}" "${rates[ours-one]}" \
  "$(ratio "${rates[ours-one]}" "${rates[scp-one]}")" "0.60"
printf '%-28s %12s %12s %8s %6s\n' "4 associations of $((count / 4))" "${rates[scp-four]}" "${rates[ours-four]}" \
  "$(ratio "${rates[ours-four]}" "${rates[scp-four]}")" "0.80"
echo "server peak RSS: $peak_rss MiB (goal: under 300 MiB); instances indexed: $rows"
echo "server CPU time: $cpu_ms ms per instance ($system_ms ms of it in the kernel)"
echo "machine during our runs: $steal_ms ms stolen per instance (all cores), pages scanned for reclaim" \
  "$((machine_after[1] - machine_before[1])) by kswapd and $((machine_after[2] - machine_before[2])) directly," \
  "$((machine_after[3] - machine_before[3])) allocation stalls"
if [ -n "$flushes_after" ]; then
  read -r syncs_before sync_ms_before writes_before write_ms_before <<<"$flushes_before"
  read -r syncs_after sync_ms_after writes_after write_ms_after <<<"$flushes_after"
  # each: COUNT MS INSTANCES WHAT
  wal_line() {
    awk -v n="$1" -v t="$2" -v i="$3" -v what="$4" 'BEGIN {printf "%s: %d for %d instances (%.2f per instance), %s\n",
      what, n, i, n / i, (t > 0 ? sprintf("%.3f ms each", t / n) : "time not tracked")}'
  }
  wal_line $((syncs_after - syncs_before)) "$(awk -v a="$sync_ms_after" -v b="$sync_ms_before" 'BEGIN {print a - b}')" \
    $((2 * count)) "WAL flushes"
  wal_line $((writes_after - writes_before)) "$(awk -v a="$write_ms_after" -v b="$write_ms_before" 'BEGIN {print a - b}')" \
    $((2 * count)) "WAL writes ($(sql "SHOW wal_sync_method"))"
fi
if [ -n "$innodb_after" ]; then
  # NAME VALUE lines before and after: each counter's growth per instance
  # (Innodb_row_lock_time in ms, mariadbd's CPU in ms).
  awk -v n=$((2 * count)) -v hz="$(getconf CLK_TCK)" 'NR == FNR {before[$1] = $2; next}
    {d = $2 - before[$1]; if ($1 == "mariadbd_cpu_ticks") {$1 = "mariadbd CPU ms"; d = d * 1000 / hz}
     line = line sprintf("%s%s %.3f", sep, $1, d / n); sep = ", "}
    END {print "MariaDB per instance: " line}' <(echo "$innodb_before") <(echo "$innodb_after")
  awk -F, -v n=$((2 * count)) '$3 ~ /^syscalls:/ {sub(/syscalls:sys_enter_/, "", $3);
    line = line sprintf("%s%s %.3f", sep, $3, $1 / n); sep = ", "}
    END {print "mariadbd system calls per instance: " line}' "$QV_TEST_TMP/mariadbd-syscalls"
fi
