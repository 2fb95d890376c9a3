#!/usr/bin/env python3
"""A small HTTP/1.1 peer for upload tests: stores each request body as
DIR/<n>.body (and the request line and headers as DIR/<n>.head), answers 200
with a short body on one kept-alive connection, or with STATUS from the
request numbered FAIL_AT on.

    sink.py PORT DIR [FAIL_AT STATUS]
"""
import http.server
import os
import sys

port, folder = int(sys.argv[1]), sys.argv[2]
fail_at = int(sys.argv[3]) if len(sys.argv) > 3 else 0
fail_status = int(sys.argv[4]) if len(sys.argv) > 4 else 500
count = 0


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global count
        count += 1
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(folder, "%d.body" % count), "wb") as out:
            out.write(body)
        with open(os.path.join(folder, "%d.head" % count), "w") as out:
            out.write(self.requestline + "\n" + str(self.headers))
        status = fail_status if fail_at and count >= fail_at else 200
        answer = b"stored\n"
        self.send_response(status)
        self.send_header("content-length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", port), Sink).serve_forever()
