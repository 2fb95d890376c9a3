#!/usr/bin/env bash
# Orders as real senders get them wrong, and a burst, on raw MLLP sockets:
# 1. Every malformed message is answered with its cause: MSA-2 echoes MSH-10
#    whenever it can be read; a field too long for the worklist is AE 103
#    naming it (not a database failure, which invites endless resends); a
#    message without the segments its type needs is AE 100; LF or CR LF
#    between segments are read as CR. Nothing is stored for a refusal.
# 2. 240 connections from the RIS host at once, one order each: every one is
#    answered AA (connections beyond the link's cap wait for a place instead
#    of being reset), and each order is stored once.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/hl7/service/system/status_links.sh"
: "${DB_DRIVER_NAME:?}"
export TCP_NODELAY=1

first=22661; [ "$DB_DRIVER_NAME" = QMYSQL ] && first=22666
orders=$(free_port "$first"); used_ports+="$orders "

order_link
start_server
for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$orders") 2>/dev/null && break; sleep 0.1; done

# 1. Each case: name, the message (segments joined by the separator given),
# and what the answer must hold.
python3 - "$orders" >"$QV_TEST_TMP/malformed" <<'PY' || fail "malformed input: $(cat "$QV_TEST_TMP/malformed")"
import json, os, sys
sys.path.insert(0, os.path.join(os.environ['QV_SOURCE_DIR'], 'tests/hl7/service/system'))
from mllp import exchange
port = int(sys.argv[1])

def order(control, name='Roe^Richard', date='20260301080000', placer='ORD-M', sep='\r', only_header=False):
    segments = ['MSH|^~\\&|RIS|HOSP|PACS|RAD|%s||ORM^O01|%s|P|2.5.1|||NE|AL' % (date, control)]
    if not only_header:
        segments += ['PID|1||PAT-M^^^HOSP^MR||%s||19700101|M' % name, 'PV1|1|O',
                     'ORC|NW|%s^RIS|||||^^^20260301093000' % placer,
                     'OBR|1|%s^RIS||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-%s||||||CT' % (placer, placer)]
    return sep.join(segments) + sep

def send(text):
    segments = exchange(port, text)
    msa = next((s.split('|') for s in segments if s.startswith('MSA|')), [])
    err = next((s for s in segments if s.startswith('ERR|')), '')
    return msa, err

# name, message, MSA-1, MSA-2, text the ERR segment must hold
cases = [
    ('bad date', order('BAD-7', date='2026-03-01'), 'AE', 'BAD-7', 'MSH^1^7'),
    ('long name', order('LONG-5', name='X' * 100000, placer='ORD-L'), 'AE', 'LONG-5', 'patient name (PID-5)'),
    ('header alone', order('ONLY-1', only_header=True), 'AE', 'ONLY-1', '100'),
    ('LF', order('LF-1', placer='ORD-LF', sep='\n'), 'AA', 'LF-1', ''),
    ('CR LF', order('CRLF-1', placer='ORD-CRLF', sep='\r\n'), 'AA', 'CRLF-1', ''),
]
failed = False
for name, text, code, control, needle in cases:
    msa, err = send(text)
    got = msa[1] if len(msa) > 1 else '', msa[2] if len(msa) > 2 else ''
    ok = got == (code, control) and needle in err and (code != 'AE' or bool(err))
    if name == 'long name':
        ok = ok and '|103' in err
    print(json.dumps({'case': name, 'msa': msa, 'err': err[:200], 'ok': ok}))
    failed = failed or not ok
sys.exit(1 if failed else 0)
PY
cat "$QV_TEST_TMP/malformed"
[ "$(scalar "SELECT COUNT(*) FROM HL7_ORDER WHERE PLACER_ORDER IN ('ORD-L^RIS', 'ORD-M^RIS')")" = 0 ] \
  || fail "a refused order was stored"
[ "$(scalar "SELECT COUNT(*) FROM HL7_ORDER WHERE PLACER_ORDER IN ('ORD-LF^RIS', 'ORD-CRLF^RIS')")" = 2 ] \
  || fail "orders with LF or CR LF separators: $(sql "SELECT PLACER_ORDER FROM HL7_ORDER")"
if server_log | grep -q "Database not available"; then fail "a malformed order was taken for a database failure"; fi

# 2. The burst.
python3 - "$orders" 240 >"$QV_TEST_TMP/burst" <<'PY' || fail "burst: $(tail -n 20 "$QV_TEST_TMP/burst")"
import collections, json, os, sys, threading
sys.path.insert(0, os.path.join(os.environ['QV_SOURCE_DIR'], 'tests/hl7/service/system'))
from mllp import exchange
port, count = int(sys.argv[1]), int(sys.argv[2])
outcomes = [None] * count
ready = threading.Barrier(count)

def one(n):
    text = ('MSH|^~\\&|RIS|HOSP|PACS|RAD|20260301080000||ORM^O01|B-%d|P|2.5.1|||NE|AL\r'
            'PID|1||PAT-B%d^^^HOSP^MR||Roe^Richard||19700101|M\rPV1|1|O\r'
            'ORC|NW|ORD-B%d^RIS|||||^^^20260301093000\r'
            'OBR|1|ORD-B%d^RIS||CT-CHEST^CT Chest^LOCAL||||||||||||||ACC-B%d||||||CT\r') % ((n,) * 5)
    try:
        ready.wait(30)
        msa = next((x.split('|') for x in exchange(port, text, 60) if x.startswith('MSA|')), None)
        outcomes[n] = msa[1] if msa and len(msa) > 2 and msa[2] == 'B-%d' % n else 'no answer'
    except Exception as error:
        outcomes[n] = type(error).__name__

threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
for t in threads:
    t.start()
for t in threads:
    t.join()
summary = collections.Counter(outcomes)
print(json.dumps(summary))
sys.exit(0 if summary == {'AA': count} else 1)
PY
cat "$QV_TEST_TMP/burst"
[ "$(scalar "SELECT COUNT(*) FROM HL7_ORDER WHERE PLACER_ORDER LIKE 'ORD-B%'")" = 240 ] \
  || fail "orders of the burst stored: $(scalar "SELECT COUNT(*) FROM HL7_ORDER WHERE PLACER_ORDER LIKE 'ORD-B%'")"
[ "$(scalar "SELECT COUNT(DISTINCT PLACER_ORDER) FROM HL7_ORDER WHERE PLACER_ORDER LIKE 'ORD-B%'")" = 240 ] \
  || fail "an order of the burst stored twice"

stop_server TERM
echo PASS
