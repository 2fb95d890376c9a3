#!/usr/bin/env python3
"""Hostile HTTP peers for the system tests, over raw sockets.

body PORT FROM METHOD PATH FRAMING BYTES [HEADER...]
    Sends a request head and then up to BYTES of body (FRAMING "chunked" or
    "length", the length declaring BYTES) until the server stops taking it,
    then reads the answer. Prints the status code and the body bytes that
    the server took (that left this end) as "STATUS SENT".

idle PORT FROM COUNT BELOW
    Opens COUNT connections from FROM and sends nothing. Prints how many
    are still open once the server has had 3 s to close some and fewer than
    BELOW are left (or after 60 s, when they never got there), and the whole
    seconds since the first of them was opened, as "OPEN SECONDS"; then holds
    them until its standard input ends.
"""
import os
import resource
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from flood_socket import connect_from  # noqa: E402


def connect(port, source):
    return connect_from(source, port)


def read_status(sock):
    sock.settimeout(10)
    data = b""
    try:
        while b"\r\n" not in data:
            got = sock.recv(4096)
            if not got:
                break
            data += got
    except OSError:
        pass
    line = data.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    return parts[1] if len(parts) > 1 else "none"


def body(port, source, method, path, framing, total, headers):
    sock = connect(port, source)
    head = f"{method} {path} HTTP/1.1\r\nHost: test\r\n"
    for header in headers:
        head += header + "\r\n"
    if framing == "chunked":
        head += "Transfer-Encoding: chunked\r\n"
    else:
        head += f"Content-Length: {total}\r\n"
    sock.sendall((head + "\r\n").encode())
    piece = b"x" * 65536
    chunk = (b"%x\r\n" % len(piece)) + piece + b"\r\n" if framing == "chunked" else piece
    sent = 0
    sock.settimeout(5)
    try:
        while sent < total:
            # The server may answer and stop reading at any time.
            poller = select.poll()
            poller.register(sock, select.POLLIN)
            if poller.poll(0):
                break
            sock.sendall(chunk)
            sent += len(piece)
    except OSError:
        pass
    print(read_status(sock), sent)
    sock.close()


def still_open(held):
    still = []
    for sock in held:
        poller = select.poll()
        poller.register(sock, select.POLLIN)
        if poller.poll(0):
            try:
                if sock.recv(1, socket.MSG_PEEK) == b"":
                    sock.close()
                    continue
            except OSError:
                sock.close()
                continue
        still.append(sock)
    return still


def idle(port, source, count, below):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # The server's first-request limit runs from each accept; those it keeps
    # are among the first opened, and opening them all may take seconds.
    opened = time.monotonic()
    held = [connect(port, source) for _ in range(count)]
    # A busy machine may take its time to reach the connections that wait in
    # the backlog, which look open from here until it does.
    time.sleep(3)
    give_up = time.monotonic() + 57
    still = still_open(held)
    while len(still) >= below and time.monotonic() < give_up:
        time.sleep(0.5)
        still = still_open(still)
    print(len(still), int(time.monotonic() - opened), flush=True)
    sys.stdin.read()
    for sock in still:
        sock.close()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "body":
        body(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], int(sys.argv[7]), sys.argv[8:])
    elif mode == "idle":
        idle(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
