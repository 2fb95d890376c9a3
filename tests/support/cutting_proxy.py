#!/usr/bin/env python3
"""Forwards every TCP connection to a server and, once armed, cuts the
connection that carries the next given number of bytes towards the server off
in the middle: a peer or an upstream archive that drops the association while
a data set is on its way. It can also stand for a DICOM archive too busy to
take associations for a while.

    cutting_proxy.py SERVER_PORT ARM_FILE [REFUSE_FILE]
Listens on a port the kernel picks and prints "ready PORT". Writing a number
N into ARM_FILE arms it: the connection that sends the N-th byte after that
is shut down at once in both directions, and the file is removed. Later
connections pass whole again. Writing a number N into REFUSE_FILE makes the
next N connections get an A-ASSOCIATE-RJ (rejected-transient, temporary
congestion) from the proxy itself, without reaching the server; the file
holds the count still to refuse and is removed after the last. Runs until it
is killed.
"""
import os
import socket
import sys
import threading

server_port = int(sys.argv[1])
arm_file = sys.argv[2]
refuse_file = sys.argv[3] if len(sys.argv) > 3 else None
lock = threading.Lock()
budget = None  # bytes still allowed before the cut, None while not armed


def take(count):
    """How many of `count` bytes may pass; 0 means cut now."""
    global budget
    with lock:
        if budget is None and os.path.exists(arm_file):
            with open(arm_file) as f:
                budget = int(f.read().strip() or 0)
            os.remove(arm_file)
        if budget is None:
            return count
        allowed = min(count, budget)
        budget -= allowed
        if budget == 0:
            budget = None
            return -allowed if allowed else 0
        return allowed


def close(*sockets):
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def back(server, client):
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            client.sendall(data)
    except OSError:
        pass
    close(server, client)


def take_refusal():
    """Whether this connection is to be refused; counts it down if so."""
    if refuse_file is None:
        return False
    with lock:
        try:
            with open(refuse_file) as f:
                left = int(f.read().strip() or 0)
        except FileNotFoundError:
            return False
        if left > 1:
            with open(refuse_file + ".new", "w") as f:
                f.write(str(left - 1))
            os.replace(refuse_file + ".new", refuse_file)
        else:
            os.remove(refuse_file)
        return left > 0


def receive(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def refuse(client):
    try:
        client.settimeout(30)
        header = receive(client, 6)
        receive(client, int.from_bytes(header[2:6], "big"))
        # PDU type 3, length 4: result 2 (rejected-transient), source 3
        # (service-provider, presentation related), reason 1 (temporary
        # congestion).
        client.sendall(bytes([0x03, 0, 0, 0, 0, 4, 0, 2, 3, 1]))
        # The requester closes the connection once it has read the answer.
        while client.recv(65536):
            pass
    except OSError:
        pass
    close(client)


def forward(client):
    if take_refusal():
        refuse(client)
        return
    try:
        server = socket.create_connection(("127.0.0.1", server_port), timeout=60)
    except OSError:
        close(client)
        return
    threading.Thread(target=back, args=(server, client), daemon=True).start()
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            allowed = take(len(data))
            if allowed <= 0:
                # The budget ends inside this chunk: send its start, then cut.
                server.sendall(data[:-allowed])
                break
            server.sendall(data[:allowed])
    except OSError:
        pass
    close(server, client)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("ready", listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=forward, args=(connection,), daemon=True).start()
