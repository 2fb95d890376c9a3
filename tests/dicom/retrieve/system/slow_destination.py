#!/usr/bin/env python3
"""A move destination that takes its time: a raw-PDU storage SCP that
accepts every storage context in an uncompressed syntax, refuses
Verification, and answers each C-STORE after DELAY seconds, or never when
DELAY is "never". With DELAY "mute" it takes the connection and the
association request and never answers it. With DELAY "full" or "full:S" its
queue of connections is full and it accepts none (a new connection waits
for an answer to its SYN, as to a host that drops it), for good or for S
seconds, after which it answers each C-STORE at once.

    slow_destination.py PORT DELAY EVENTS_FILE
Prints "ready" once it listens. Appends one line per event to EVENTS_FILE:
"request" when an association request has arrived, "association" when it is
accepted, "store <SOP Instance UID>" when a C-STORE request has fully
arrived, "overlap" when a C-STORE request begins while another has not been
answered, "answered <SOP Instance UID>", "abort", "release". Runs until it
is killed.
"""
import socket
import struct
import sys
import threading
import time

port = int(sys.argv[1])
mode = sys.argv[2]
full_for = None
if mode.startswith("full"):
    full_for = float(mode.split(":")[1]) if ":" in mode else -1
    mode = "0"
delay = None if mode in ("never", "mute") else float(mode)
mute = mode == "mute"
events_file = sys.argv[3]
events_lock = threading.Lock()

VERIFICATION = "1.2.840.10008.1.1"
UNCOMPRESSED = ["1.2.840.10008.1.2.1", "1.2.840.10008.1.2"]


def event(text):
    with events_lock:
        with open(events_file, "a") as f:
            f.write(text + "\n")


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_pdu(conn):
    header = recv_exact(conn, 6)
    pdu_type, length = header[0], struct.unpack(">I", header[2:6])[0]
    return pdu_type, recv_exact(conn, length)


def uid(raw):
    return raw.rstrip(b"\0 ").decode("ascii")


def item(item_type, body):
    return struct.pack(">BBH", item_type, 0, len(body)) + body


def associate_ac(request):
    """The A-ASSOCIATE-AC for an A-ASSOCIATE-RQ body."""
    fixed = request[:68]
    results = b""
    pos = 68
    while pos < len(request):
        item_type, length = request[pos], struct.unpack(">H", request[pos + 2:pos + 4])[0]
        body = request[pos + 4:pos + 4 + length]
        pos += 4 + length
        if item_type != 0x20:
            continue
        context_id = body[0]
        abstract, syntaxes = None, []
        sub = 4
        while sub < len(body):
            sub_type, sub_length = body[sub], struct.unpack(">H", body[sub + 2:sub + 4])[0]
            value = uid(body[sub + 4:sub + 4 + sub_length])
            if sub_type == 0x30:
                abstract = value
            elif sub_type == 0x40:
                syntaxes.append(value)
            sub += 4 + sub_length
        chosen = next((s for s in UNCOMPRESSED if s in syntaxes), None)
        if abstract == VERIFICATION:
            result, chosen = 3, syntaxes[0]  # abstract syntax not supported
        elif chosen is None:
            result, chosen = 4, syntaxes[0]  # transfer syntaxes not supported
        else:
            result = 0
        results += item(0x21, bytes([context_id, 0, result, 0]) + item(0x40, chosen.encode()))
    application_context = item(0x10, b"1.2.840.10008.3.1.1.1")
    user_information = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    body = fixed[:2] + b"\0\0" + fixed[4:68] + application_context + results + user_information
    return struct.pack(">BBI", 0x02, 0, len(body)) + body


def parse_command(data):
    """The elements of an implicit little endian command set, by tag."""
    elements, pos = {}, 0
    while pos + 8 <= len(data):
        group, element, length = struct.unpack("<HHI", data[pos:pos + 8])
        elements[(group, element)] = data[pos + 8:pos + 8 + length]
        pos += 8 + length
    return elements


def element(group, number, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", group, number, len(value)) + value


def store_response(context_id, command):
    rest = (element(0, 0x0002, command[(0, 0x0002)]) + element(0, 0x0100, struct.pack("<H", 0x8001))
            + element(0, 0x0120, command[(0, 0x0110)]) + element(0, 0x0800, struct.pack("<H", 0x0101))
            + element(0, 0x0900, struct.pack("<H", 0)) + element(0, 0x1000, command[(0, 0x1000)]))
    data = element(0, 0x0000, struct.pack("<I", len(rest))) + rest
    pdv = struct.pack(">IBB", len(data) + 2, context_id, 0x03) + data
    return struct.pack(">BBI", 0x04, 0, len(pdv)) + pdv


def serve(conn):
    send_lock = threading.Lock()
    outstanding = [0]
    pdu_type, body = read_pdu(conn)
    if pdu_type != 0x01:
        return
    event("request")
    if mute:
        while conn.recv(4096):
            pass
        return
    event("association")
    conn.sendall(associate_ac(body))
    command_bytes, command, context_id = b"", None, 0
    while True:
        pdu_type, body = read_pdu(conn)
        if pdu_type == 0x05:
            event("release")
            with send_lock:
                conn.sendall(struct.pack(">BBIBBBB", 0x06, 0, 4, 0, 0, 0, 0))
            return
        if pdu_type == 0x07:
            event("abort")
            return
        if pdu_type != 0x04:
            return
        pos = 0
        while pos < len(body):
            length = struct.unpack(">I", body[pos:pos + 4])[0]
            context_id, control = body[pos + 4], body[pos + 5]
            fragment = body[pos + 6:pos + 4 + length]
            pos += 4 + length
            if control & 0x01:
                if not command_bytes and outstanding[0] > 0:
                    event("overlap")
                command_bytes += fragment
                if control & 0x02:
                    command = parse_command(command_bytes)
                    command_bytes = b""
            elif control & 0x02 and command is not None:
                # The last fragment of the data set: the request is whole.
                instance = uid(command[(0, 0x1000)])
                event("store " + instance)
                outstanding[0] += 1
                if delay is not None:
                    response = store_response(context_id, command)

                    def answer(response=response, instance=instance):
                        time.sleep(delay)
                        # Counted as answered before the bytes leave: the
                        # next request may arrive as soon as they do.
                        event("answered " + instance)
                        with send_lock:
                            outstanding[0] -= 1
                            try:
                                conn.sendall(response)
                            except OSError:
                                return

                    threading.Thread(target=answer, daemon=True).start()
                command = None


def handle(conn):
    try:
        serve(conn)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
fillers = []
if full_for is not None:
    # A backlog of 0 holds one connection; the system drops the SYNs of
    # the next ones while nobody accepts.
    listener.listen(0)
    for _ in range(2):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    time.sleep(0.5)
    print("ready", flush=True)
    if full_for < 0:
        while True:
            time.sleep(60)
    time.sleep(full_for)
else:
    listener.listen(16)
    print("ready", flush=True)
filler_ends = {f.getsockname() for f in fillers if f.fileno() >= 0}
while True:
    connection, peer = listener.accept()
    if peer in filler_ends:
        connection.close()
        continue
    threading.Thread(target=handle, args=(connection,), daemon=True).start()
