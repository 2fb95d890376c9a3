#!/usr/bin/python3
"""A scripted SMTP peer for the client's error paths.

Serves one scenario on 127.0.0.1 at the first free port of --ports (default
42550-42599) and prints "PORT <n>". Every line the client sends is appended
to --log. Scenarios:
  greeting554  the greeting is 554
  ehlo502      EHLO is answered with 502
  busy421      the greeting is 421
  rcpt550      the second RCPT TO is refused with 550
  silence      accepts the connection and never answers
  split        a multi-line EHLO reply arrives in two pieces, then a full session
  stray        a line without a code comes before the greeting
  nordata      a session whose DATA is refused with 554
"""
import argparse
import socket
import sys
import time


def serve(conn, scenario, log):
    f = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode() + b"\r\n")

    def recv():
        line = f.readline()
        log.write(line.decode("latin-1"))
        log.flush()
        return line

    if scenario == "silence":
        while f.readline():
            pass
        return
    if scenario == "greeting554":
        send("554 No SMTP service here")
        recv()
        return
    if scenario == "busy421":
        send("421 Service not available, closing channel")
        return
    if scenario == "stray":
        send("* hello from a noisy proxy")
        time.sleep(0.2)
    send("220 fake ESMTP ready")
    recv()  # EHLO
    if scenario == "ehlo502":
        send("502 Command not implemented")
        recv()
        return
    if scenario == "split":
        conn.sendall(b"250-fake greets you\r\n250-AUTH PLAIN LOGIN\r\n")
        time.sleep(0.3)
        conn.sendall(b"250-8BITMIME\r\n250 HELP\r\n")
    else:
        send("250-fake greets you\r\n250 AUTH PLAIN LOGIN")
    recv()  # AUTH PLAIN ...
    send("235 Authentication successful")
    recv()  # MAIL FROM
    send("250 OK")
    rcpt = 0
    while True:
        line = recv()
        if not line.startswith(b"RCPT"):
            break
        rcpt += 1
        if scenario == "rcpt550" and rcpt == 2:
            send("550 No such user here")
            recv()
            return
        send("250 OK")
    # line is DATA
    if scenario == "nordata":
        send("554 Transaction failed")
        recv()
        return
    send("354 End data with <CR><LF>.<CR><LF>")
    while True:
        line = recv()
        if not line or line == b".\r\n":
            break
    send("250 OK queued")
    recv()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--ports", default="42550-42599")
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    first, last = (int(p) for p in args.ports.split("-"))
    srv = None
    for port in range(first, last + 1):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            continue
        srv = s
        break
    if srv is None:
        print("no free port", file=sys.stderr)
        sys.exit(1)
    srv.listen(1)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    srv.settimeout(60)
    conn, _ = srv.accept()
    with conn, open(args.log, "a") as log:
        try:
            serve(conn, args.scenario, log)
        except OSError:
            pass
        if args.scenario == "silence":
            return
        time.sleep(0.5)


if __name__ == "__main__":
    main()
