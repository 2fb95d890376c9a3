"""A raw MLLP exchange for the HL7 system tests: one frame out, the answer
frame back, on a connection of its own."""
import socket


def exchange(port, text, timeout=30):
    """Sends `text` (str) in one frame to 127.0.0.1:`port`; returns the
    answer's segments (empty when the server closed without one)."""
    with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
        s.sendall(b'\x0b' + text.encode() + b'\x1c\r')
        data = b''
        while not data.endswith(b'\x1c\r'):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    body = data.strip(b'\x0b\x1c\r').decode(errors='replace')
    return body.split('\r') if body else []
