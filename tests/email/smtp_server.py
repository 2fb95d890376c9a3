#!/usr/bin/python3
"""A real SMTP server for the client tests (aiosmtpd).

Listens on 127.0.0.1 at the first free port of --ports (default 42500-42549),
prints "PORT <n>" once it accepts connections, and writes each received
message as <out>/<n>.json: the envelope sender, the recipients, the AUTH
mechanism and login used, and the message data exactly as received after
DATA (base64). Runs until stdin closes or it is killed.

  --mode plain|ssl|starttls   implicit TLS or STARTTLS need --cert/--key
  --user U --password P       accepted credentials (AUTH LOGIN and PLAIN)
  --no-auth                   a relay that offers no AUTH and takes mail
                              without it (an AUTH command is refused)
  --pausable                  a port chosen by the kernel and kept for the
                              life of the process; the line "down" on stdin
                              stops listening (connections are refused) and
                              "up" listens again, answered "DOWN" and "UP".
                              No other process can take the port meanwhile.
"""
import argparse
import asyncio
import base64
import json
import os
import socket
import ssl
import sys
import threading
import warnings
import logging

warnings.filterwarnings("ignore")
logging.disable(logging.CRITICAL)

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class SharedPortController(Controller):
    """Listens with SO_REUSEPORT, beside the socket that keeps the port."""

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, host=self.hostname, port=self.port,
                                       ssl=self.ssl_context, reuse_port=True)


def keep_port():
    """A bound socket that never listens: with SO_REUSEPORT only this
    process's listeners may share its port (servers without the option, and
    binds with SO_REUSEADDR alone, get EADDRINUSE), and an autobind with
    SO_REUSEPORT never picks a port in use, so the kernel's choice is free."""
    keeper = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    keeper.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    keeper.bind(("127.0.0.1", 0))
    return keeper


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "data": base64.b64encode(envelope.original_content).decode(),
        }
        tmp = os.path.join(self.out, ".%d.tmp" % n)
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(self.out, "%d.json" % n))
        return "250 Message accepted for delivery"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="plain", choices=["plain", "ssl", "starttls"])
    ap.add_argument("--ports", default="42500-42549")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user", default="mailer")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--out", required=True)
    ap.add_argument("--pausable", action="store_true")
    ap.add_argument("--no-auth", action="store_true")
    args = ap.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        # handled=False: aiosmtpd then answers a refusal with 535 itself.
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    tls = None
    if args.mode != "plain":
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)

    handler = Recorder(args.out)
    kwargs = dict(authenticator=authenticator, auth_require_tls=False, auth_required=True)
    if args.no_auth:
        kwargs = dict(authenticator=None, auth_required=False)
    if args.mode == "ssl":
        kwargs["ssl_context"] = tls
    elif args.mode == "starttls":
        kwargs["tls_context"] = tls
        kwargs["require_starttls"] = True

    if args.pausable:
        keeper = keep_port()
        port = keeper.getsockname()[1]

        def listen():
            c = SharedPortController(handler, hostname="127.0.0.1", port=port, **kwargs)
            c.start()
            return c

        controller = listen()
        print("PORT %d" % port, flush=True)
        try:
            for line in sys.stdin:
                command = line.strip()
                if command == "down" and controller is not None:
                    controller.stop()
                    controller = None
                    print("DOWN", flush=True)
                elif command == "up" and controller is None:
                    controller = listen()
                    print("UP", flush=True)
        finally:
            if controller is not None:
                controller.stop()
            keeper.close()
        return

    first, last = (int(p) for p in args.ports.split("-"))
    controller = None
    for port in range(first, last + 1):
        c = Controller(handler, hostname="127.0.0.1", port=port, **kwargs)
        try:
            c.start()
        except Exception:
            continue
        controller = c
        break
    if controller is None:
        print("no free port", file=sys.stderr)
        sys.exit(1)
    print("PORT %d" % controller.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
