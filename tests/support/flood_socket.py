"""Client sockets for tests that open many connections from an address of
their own. A socket bound to (address, 0) takes its port out of the range
that every connect() on the machine draws from, and keeps it there for as
long as the socket and then its TIME_WAIT last: a flood of them leaves the
tests beside it with "Cannot assign requested address". These sockets have
their port chosen at connect(), for their destination only, and close with a
reset, which leaves no TIME_WAIT behind.
"""
import socket
import struct

# Linux's value; Python names it only from 3.12 on.
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def connect_from(source, port, timeout=None):
    """A connection from SOURCE to 127.0.0.1:PORT; raises OSError when it
    cannot be made."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.bind((source, 0))
        if timeout is not None:
            sock.settimeout(timeout)
        sock.connect(("127.0.0.1", port))
    except OSError:
        sock.close()
        raise
    return sock
