#!/usr/bin/env bash
# What is acknowledged is on the disk: the real server, with its file
# flushes on, runs under strace while storescu stores six instances into
# three new studies (their folders all new), four storescu at once store two
# instances each into one more new series (their stores share the flushes of
# its folder), and a STOW-RS request stores one more. For every stored file
# the trace must show, before the answer that
# acknowledges it goes out on the peer's connection:
# - exactly one fdatasync of the file,
# - an fsync of the folder that received each entry on its path (the file's
#   own folder after its rename, and the parent of every folder made for it,
#   the storage root included), after that entry was made,
# - no database write by the storing thread between the rename and its last
#   flush, and one after it (the commit), so a crash leaves either no row or
#   a row whose file is complete.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/dicomweb/system/common.sh"
# The flushes are what this test checks, whatever mode the databases run in.
export QUARVINE_FILE_FLUSH=on

web_client 127.0.0.1 7
U=1.2.826.0.1.3680043.9.7003
for study in 1 2 3; do
  for n in 1 2; do
    make_dcm "$files/s$study-$n.dcm" $U.$study $U.$study.1 $U.$study.1.$n "FLUSH^P$study" "FP$study"
  done
done
for n in 1 2 3 4 5 6 7 8; do
  make_dcm "$files/shared-$n.dcm" $U.5 $U.5.1 $U.5.1.$n "FLUSH^SHARED" FP5
done
make_dcm "$files/stow.dcm" $U.4 $U.4.1 $U.4.1.1 'FLUSH^STOW' FP4
stow_body="$QV_TEST_TMP/stow-body"
{
  printf -- '--qvFlush\r\nContent-Type: application/dicom\r\n\r\n'
  cat "$files/stow.dcm"
  printf -- '\r\n--qvFlush--\r\n'
} >"$stow_body"

start_dicomweb_server
trace="$QV_TEST_TMP/trace"
strace -f -yy -s 16 -o "$trace" -p "$SERVER_PID" \
  -e trace=fdatasync,fsync,rename,renameat,renameat2,mkdir,mkdirat,write,writev,sendto,sendmsg \
  2>"$QV_TEST_TMP/strace.err" &
strace_pid=$!
# strace says when it has attached to the server's threads.
for _ in $(seq 100); do
  grep -q ' attached' "$QV_TEST_TMP/strace.err" && break
  kill -0 $strace_pid 2>/dev/null || fail "strace ended: $(cat "$QV_TEST_TMP/strace.err")"
  sleep 0.1
done

storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$files"/s?-?.dcm >"$QV_TEST_TMP/storescu" 2>&1 \
  || fail "storescu: $(cat "$QV_TEST_TMP/storescu")"
peers=()
for k in 1 2 3 4; do
  storescu -aet SYS_STORE -aec PACS_Quarvine 127.0.0.1 "$store" "$files/shared-$k.dcm" "$files/shared-$((k + 4)).dcm" \
    >"$QV_TEST_TMP/storescu-$k" 2>&1 &
  peers+=($!)
done
for k in 1 2 3 4; do
  wait "${peers[$((k - 1))]}" || fail "storescu $k: $(cat "$QV_TEST_TMP/storescu-$k")"
done
got=$(http 127.0.0.1 POST /studies -H 'Content-Type: multipart/related; type="application/dicom"; boundary=qvFlush' \
  --data-binary @"$stow_body")
expect "STOW-RS" "$got" 200
# The client has its answer once the server's write has returned, but strace
# may not have written that call's line yet (a 2-core run lost it once):
# wait until a whole write on the DICOMweb port follows the last rename (the
# STOW-RS instance's) in the trace before detaching.
python3 - "$trace" "$web" <<'PY' || fail "the STOW-RS answer is not in the trace"
import re, sys, time
trace, port = sys.argv[1:]
call = r'(?:write|writev|sendto|sendmsg)'
web = re.compile(r'^(\d+) +' + call + r'\(\d+<TCP(?:v6)?:\[[^\]>]*:' + port + r'->')
renamed = re.compile(r'^\d+ +(?:<\.\.\. )?rename\w*.* = 0$')
for _ in range(200):
    unfinished, answered = set(), False
    for line in open(trace, errors='replace'):
        line = line.rstrip()
        if renamed.match(line):
            unfinished, answered = set(), False
            continue
        m = web.match(line)
        if m and re.search(r'\) += \d+$', line):
            answered = True
        elif m and line.endswith('<unfinished ...>'):
            unfinished.add(m.group(1))
        r = re.match(r'^(\d+) +<\.\.\. ' + call + r' resumed>.* = \d+$', line)
        if r and r.group(1) in unfinished:
            answered = True
    if answered:
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
PY
kill -INT $strace_pid
wait $strace_pid || true
expect "rows" "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d '[:space:]')" 15
find "$storage" -type f | sort >"$QV_TEST_TMP/stored"
expect "stored files" "$(wc -l <"$QV_TEST_TMP/stored")" 15

python3 - "$trace" "$storage" "$store" "$web" "$DB_PORT" "$QV_TEST_TMP/stored" <<'EOF' || fail "the trace does not show a durable store (above)"
import os, re, sys

trace, storage, store_port, web_port, db_port, stored = sys.argv[1:]
# The server names paths as configured, the kernel (behind -yy) as resolved.
given_storage, storage = os.path.normpath(storage), os.path.realpath(storage)
def resolved(path):
    path = os.path.normpath(path)
    return storage + path[len(given_storage):] if path.startswith(given_storage + '/') else path
files = [line.strip() for line in open(stored) if line.strip()]

# One event per system call: where it starts and ends in the trace (strace
# writes lines in the order it sees the calls), its thread, name, arguments
# and result. A call interrupted by another thread's is stitched together.
events, pending = [], {}
line_re = re.compile(r'^(\d+) +(.*)$')
for index, line in enumerate(open(trace, errors='replace')):
    m = line_re.match(line.rstrip('\n'))
    if not m:
        continue
    tid, text = int(m.group(1)), m.group(2)
    if text.endswith('<unfinished ...>'):
        pending[tid] = (index, text[:-len('<unfinished ...>')])
        continue
    resumed = re.match(r'<\.\.\. (\w+) resumed>(.*)$', text)
    if resumed:
        start, head = pending.pop(tid, (index, resumed.group(1) + '('))
        text = head + resumed.group(2)
    else:
        start = index
    call = re.match(r'(\w+)\((.*)\) += (-?\d+|\?)', text)
    if call:
        args = call.group(2)
        fd = re.match(r'-?\d+<(.*?)>', args)
        events.append(dict(start=start, end=index, tid=tid, name=call.group(1), args=args, ret=call.group(3),
                           fd_path=fd.group(1) if fd else None,
                           paths=[resolved(p) for p in re.findall(r'"((?:[^"\\]|\\.)*)"', args)]))

def socket_port(args, local):
    m = re.match(r'\d+<TCP(?:v6)?:\[(.*)\]>', args)
    if not m:
        return None
    side = m.group(1).split('->')[0 if local else -1]
    return side.rsplit(':', 1)[-1]

writes = ('write', 'writev', 'sendto', 'sendmsg')
problems = []

def check(what, condition):
    if not condition:
        problems.append(what)
    return condition

for path in files:
    name = os.path.realpath(path)
    renames = [e for e in events if e['name'].startswith('rename') and e['ret'] == '0' and e['paths'][-1:] == [name]]
    if not check(f'{name}: no rename into place', len(renames) == 1):
        continue
    rename = renames[0]
    # The answer: the first write on the store or DICOMweb port after the
    # rename; a C-STORE's association thread files the instance and answers
    # it, while other associations answer their own meanwhile.
    answers = [e for e in events if e['name'] in writes and e['start'] > rename['end']
               and socket_port(e['args'], True) in (store_port, web_port)]
    answers = [e for e in answers if e['tid'] == rename['tid']] or answers
    if not check(f'{name}: no answer after its rename', answers):
        continue
    answer = answers[0]['start']
    syncs = [e for e in events if e['name'] == 'fdatasync' and e['fd_path'] == name]
    check(f'{name}: {len(syncs)} data flushes, not one', len(syncs) == 1)
    check(f'{name}: its data flush failed or came after the answer', all(e['ret'] == '0' and e['end'] < answer for e in syncs))
    last_flush = max([e['end'] for e in syncs] + [rename['end']])

    # Each entry on the path, from the file up to the first folder below
    # the root: made (renamed or created), then its folder flushed, before
    # the answer.
    entry, made = name, rename
    while entry.startswith(storage + '/'):
        folder = os.path.dirname(entry)
        if entry != name:
            mkdirs = [e for e in events if e['name'] in ('mkdir', 'mkdirat') and e['ret'] == '0' and e['paths'][-1:] == [entry]]
            if not check(f'{entry}: the folder was not made by the server', len(mkdirs) == 1):
                break
            made = mkdirs[0]
        flushes = [e for e in events if e['name'] == 'fsync' and e['fd_path'] == folder and e['ret'] == '0'
                   and made['end'] < e['start'] and e['end'] < answer]
        if check(f'{folder}: not flushed between the new entry {entry} and the answer for {name}', flushes):
            last_flush = max(last_flush, flushes[0]['end'])
        entry = folder

    # The commit goes after the flushes: the storing thread writes nothing
    # to the database between its rename and its last flush, and writes
    # after them before the answer.
    db = [e for e in events if e['tid'] == rename['tid'] and e['name'] in writes and socket_port(e['args'], False) == db_port]
    check(f'{name}: a database write between its rename and its flushes',
          not [e for e in db if rename['end'] < e['start'] < last_flush])
    check(f'{name}: no database write between its flushes and the answer',
          [e for e in db if last_flush < e['start'] < answer])
    print(f'{name}: placed, flushed with its folders, committed, answered')

total_syncs = len([e for e in events if e['name'] == 'fdatasync'])
check(f'{total_syncs} data flushes for {len(files)} stored files', total_syncs == len(files))
for p in problems:
    print('FAIL:', p)
sys.exit(1 if problems else 0)
EOF
stop_server TERM
echo PASS
