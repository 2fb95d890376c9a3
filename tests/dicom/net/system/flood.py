#!/usr/bin/env python3
"""Raw TCP peers for the DICOM port tests.

echo: a C-ECHO on each port, each timed from connect() to the answer to its
release, so that what is measured is the server and not the start of a tool.

flood: opens COUNT connections from each SOURCE (comma-separated) to each
port and holds them for SECONDS, sending nothing (or one byte with --byte,
or with --http PATH one HTTP request for PATH, whose answer is never read). With --reopen, every
second the connections that the server closed are opened again, so that
COUNT stay asked for the whole time. Writes "ready" to stdout once the first
round is open, and at the end one line per port:
  <port> opened=<n> closed_at_once=<n> open_at_end=<n>
where closed_at_once counts first-round connections that the server had
closed once no more than KEPT (--kept) of the port's round were left open,
looked at from when that port's round was open and for 5 s at most; without
--kept, one second after the whole round was open.

churn: from SOURCE, opens COUNT connections to PORT at an even pace over
SECONDS, each held until HOLD of them are open and then reset; prints
"opened=<n>" at the end.

With --until FILE, flood and churn go on after their SECONDS (and churn
after its COUNT, at the same pace) until FILE exists, so that the peers
measured beside them get their turns however slowly a busy machine runs
them.

Every connection ends with a reset, so that none waits in TIME_WAIT and
the floods cannot run a machine's ephemeral ports out for tests beside them.

release-mid-dataset: associates with the port, sends a C-STORE-RQ and the
first fragment of its data set, then an A-RELEASE-RQ; prints the types of
the PDUs that come back (hex, two digits each) up to an A-ABORT, or ends the
list with "closed" when the server closed the connection, "reset" when it
reset it, or "nothing" after 10 s.
"""
import argparse
import os
import resource
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from flood_socket import connect_from  # noqa: E402


def raise_file_limit():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect(source, port, first_bytes):
    try:
        sock = connect_from(source, port, timeout=5)
    except OSError:
        return None
    sock.setblocking(False)
    if first_bytes:
        try:
            sock.send(first_bytes)
        except OSError:
            pass
    return sock


def first_bytes(args):
    if args.http:
        return f"GET {args.http} HTTP/1.1\r\nHost: flood\r\n\r\n".encode()
    return b"\x01" if args.byte else b""


def closed_by_server(sock):
    try:
        # An answer may come first: what ends the connection follows it.
        while True:
            got = sock.recv(4096)
            if got == b"":
                return True
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


# The test script that started this peer.
STARTED_BY = os.getppid()


def held_on(until):
    # The test's folder gone, or the script that started this peer, means
    # the test has ended, failed or not (a script killed at its timeout
    # leaves its folder): a peer that went on would flood the ports later
    # tests claim and hold the test runner's output open.
    return (until is not None and not os.path.exists(until) and os.path.isdir(os.path.dirname(until) or ".")
            and os.getppid() == STARTED_BY)


def closed_once_settled(held, kept):
    """How many of HELD the server has closed, once at most KEPT are left
    open; looked at for up to 5 s, which is well inside the deadline of the
    kept ones, so that a busy machine's slow closing is not taken for none."""
    closed = set()
    give_up = time.monotonic() + 5
    while True:
        for index, (_, sock) in enumerate(held):
            if index not in closed and closed_by_server(sock):
                closed.add(index)
        if len(held) - len(closed) <= kept or time.monotonic() >= give_up:
            return len(closed)
        time.sleep(0.1)


def flood(args):
    raise_file_limit()
    held = {port: [] for port in args.ports}
    opened = {port: 0 for port in args.ports}
    closed_at_once = {}
    sources = args.source.split(",")
    for port in args.ports:
        for _ in range(args.count):
            for source in sources:
                sock = connect(source, port, first_bytes(args))
                if sock:
                    held[port].append((source, sock))
                    opened[port] += 1
        if args.kept is not None:
            closed_at_once[port] = closed_once_settled(held[port], args.kept)
    print("ready", flush=True)
    if args.kept is None:
        time.sleep(1)
        for port in args.ports:
            closed_at_once[port] = sum(1 for _, s in held[port] if closed_by_server(s))
    end = time.monotonic() + args.seconds

    def going():
        return time.monotonic() < end or held_on(args.until)

    while going():
        for port in args.ports:
            kept = []
            for source, sock in held[port]:
                if closed_by_server(sock):
                    sock.close()
                else:
                    kept.append((source, sock))
            if args.reopen:
                for source in sources:
                    have = sum(1 for held_from, _ in kept if held_from == source)
                    # Reopening thousands takes a while: the end is not
                    # put off until they all are open again.
                    while have < args.count and going():
                        sock = connect(source, port, first_bytes(args))
                        if not sock:
                            break
                        kept.append((source, sock))
                        have += 1
                        opened[port] += 1
            held[port] = kept
        left = end - time.monotonic()
        time.sleep(min(1.0, left) if left > 0 else 1.0)
    for port in args.ports:
        still_open = sum(1 for _, s in held[port] if not closed_by_server(s))
        print(f"{port} opened={opened[port]} closed_at_once={closed_at_once[port]} open_at_end={still_open}",
              flush=True)
        for _, sock in held[port]:
            sock.close()


def churn(args):
    raise_file_limit()
    held = []
    opened = 0
    interval = args.seconds / args.count
    due = time.monotonic()
    while opened < args.count or held_on(args.until):
        sock = connect(args.source, args.port, False)
        if sock:
            held.append(sock)
            opened += 1
        if len(held) > args.hold:
            held.pop(0).close()
        # An even pace: each connection opens an interval after the one
        # before. A churn kept off the processor does not catch up in a
        # burst: a burst pushes a probe's connection out as the oldest
        # silent one within milliseconds of its opening, before its request
        # could come even on a quiet machine.
        due = max(due + interval, time.monotonic())
        time.sleep(max(0.0, due - time.monotonic()))
    for sock in held:
        sock.close()
    print(f"opened={opened}", flush=True)


def item(item_type, payload):
    return struct.pack(">BBH", item_type, 0, len(payload)) + payload


def pdu(pdu_type, body):
    return struct.pack(">BBI", pdu_type, 0, len(body)) + body


def element(tag_element, value):
    return struct.pack("<HHI", 0, tag_element, len(value)) + value


def uid(text):
    raw = text.encode()
    return raw + b"\0" if len(raw) % 2 else raw


def associate_request(called, calling, abstract_syntax):
    context = struct.pack(">BBBB", 1, 0, 0, 0) + item(0x30, abstract_syntax.encode()) + item(0x40, b"1.2.840.10008.1.2")
    user = item(0x50, item(0x51, struct.pack(">I", 16384)))
    body = struct.pack(">HH", 1, 0) + called.ljust(16).encode() + calling.ljust(16).encode() + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1") + item(0x20, context) + user
    return pdu(0x01, body)


def read_pdu(sock):
    header = b""
    while len(header) < 6:
        chunk = sock.recv(6 - len(header))
        if not chunk:
            return None, b""
        header += chunk
    length = struct.unpack(">I", header[2:])[0]
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            return None, b""
        body += chunk
    return header[0], body


def release_mid_dataset(args):
    sop_class = "1.2.840.10008.5.1.4.1.1.7"  # Secondary Capture
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=10)
    sock.sendall(associate_request(args.called, args.calling, sop_class))
    pdu_type, _ = read_pdu(sock)
    if pdu_type != 0x02:
        print(f"not associated: {pdu_type}")
        return
    rest = (element(0x0002, uid(sop_class)) + element(0x0100, struct.pack("<H", 0x0001))
            + element(0x0110, struct.pack("<H", 1)) + element(0x0700, struct.pack("<H", 0))
            + element(0x0800, struct.pack("<H", 0x0000)) + element(0x1000, uid("1.2.826.0.1.3680043.9.7433.9.1")))
    command = element(0x0000, struct.pack("<I", len(rest))) + rest
    # PDV: length, context 1, control 0x03 (command, last fragment).
    sock.sendall(pdu(0x04, struct.pack(">IBB", len(command) + 2, 1, 0x03) + command))
    # A data set fragment that is not the last one (control 0x00).
    fragment = struct.pack("<HHI", 0x0008, 0x0060, 2) + b"OT"
    sock.sendall(pdu(0x04, struct.pack(">IBB", len(fragment) + 2, 1, 0x00) + fragment))
    sock.sendall(pdu(0x05, bytes(4)))
    answers = []
    try:
        while True:
            pdu_type, _ = read_pdu(sock)
            if pdu_type is None:
                answers.append("closed")
                break
            answers.append(f"{pdu_type:02x}")
            # After an abort the peer closes its end; nothing more comes.
            if pdu_type == 0x07:
                break
    except socket.timeout:
        answers.append("nothing")
    except ConnectionResetError:
        answers.append("reset")
    print(" ".join(answers))


def echo_command():
    rest = (element(0x0002, uid("1.2.840.10008.1.1")) + element(0x0100, struct.pack("<H", 0x0030))
            + element(0x0110, struct.pack("<H", 1)) + element(0x0800, struct.pack("<H", 0x0101)))
    return element(0x0000, struct.pack("<I", len(rest))) + rest


def status_of(command):
    offset = 0
    while offset + 8 <= len(command):
        _, tag_element, length = struct.unpack("<HHI", command[offset:offset + 8])
        if tag_element == 0x0900:
            return struct.unpack("<H", command[offset + 8:offset + 10])[0]
        offset += 8 + length
    return None


def echo(args):
    """One association per port: C-ECHO and release, timed from connect to
    the release answer; prints "<port> <ms>" or "<port> failed: <why>"."""
    for port in args.ports:
        started = time.monotonic()
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=args.timeout)
            sock.sendall(associate_request(args.called, args.calling, "1.2.840.10008.1.1"))
            pdu_type, _ = read_pdu(sock)
            if pdu_type != 0x02:
                raise RuntimeError(f"association answered with PDU {pdu_type}")
            command = echo_command()
            sock.sendall(pdu(0x04, struct.pack(">IBB", len(command) + 2, 1, 0x03) + command))
            pdu_type, body = read_pdu(sock)
            if pdu_type != 0x04 or status_of(body[6:]) != 0:
                raise RuntimeError(f"echo answered with PDU {pdu_type}")
            sock.sendall(pdu(0x05, bytes(4)))
            pdu_type, _ = read_pdu(sock)
            if pdu_type != 0x06:
                raise RuntimeError(f"release answered with PDU {pdu_type}")
            sock.close()
            print(f"{port} {int((time.monotonic() - started) * 1000)}", flush=True)
        except (OSError, RuntimeError) as error:
            print(f"{port} failed: {error}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    f = commands.add_parser("flood")
    f.add_argument("--source", default="127.0.0.2")
    f.add_argument("--count", type=int, required=True)
    f.add_argument("--seconds", type=float, required=True)
    f.add_argument("--reopen", action="store_true")
    f.add_argument("--byte", action="store_true")
    f.add_argument("--http")
    f.add_argument("--kept", type=int)
    f.add_argument("--until")
    f.add_argument("ports", type=int, nargs="+")
    c = commands.add_parser("churn")
    c.add_argument("--source", default="127.0.0.1")
    c.add_argument("--count", type=int, required=True)
    c.add_argument("--seconds", type=float, required=True)
    c.add_argument("--hold", type=int, default=16)
    c.add_argument("--until")
    c.add_argument("port", type=int)
    r = commands.add_parser("release-mid-dataset")
    r.add_argument("--called", default="PACS_Quarvine")
    r.add_argument("--calling", required=True)
    r.add_argument("port", type=int)
    e = commands.add_parser("echo")
    e.add_argument("--called", default="PACS_Quarvine")
    e.add_argument("--calling", required=True)
    e.add_argument("--timeout", type=float, default=2)
    e.add_argument("ports", type=int, nargs="+")
    args = parser.parse_args()
    {"flood": flood, "churn": churn, "release-mid-dataset": release_mid_dataset, "echo": echo}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
