#!/usr/bin/env python3
"""Forwards one TCP connection to the server and cuts it off once the peer has
sent a given number of bytes: a data set that breaks off in the middle.

    cut_proxy.py SERVER_PORT BYTES
Listens on a port the kernel picks (no race with other tests for a chosen
port), prints "ready PORT" once it listens; ends after the one connection.
"""
import socket
import sys
import threading

server_port, limit = (int(a) for a in sys.argv[1:3])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(60)
print("ready", listener.getsockname()[1], flush=True)
client, _ = listener.accept()
server = socket.create_connection(("127.0.0.1", server_port), timeout=60)


def back():
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            client.sendall(data)
    except OSError:
        pass


threading.Thread(target=back, daemon=True).start()
sent = 0
try:
    while sent < limit:
        data = client.recv(min(65536, limit - sent))
        if not data:
            break
        server.sendall(data)
        sent += len(data)
finally:
    for s in (server, client):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()
