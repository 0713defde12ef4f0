#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the update-check tests.

Usage: manifest_server.py CERT_DIR REPLY_FILE. Prints "port N" once; for each request prints
"request PATH if-none-match=VALUE" (VALUE "-" when the header is absent) and answers with what
REPLY_FILE holds at that moment: a JSON object {"status": N, "headers": [[name, value], ...],
"body": text} or, in place of "body", "body_size": N (that many "x"). Exits when its standard
input closes.
"""

import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

certs, reply_file = sys.argv[1], sys.argv[2]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        inm = self.headers.get("If-None-Match", "-")
        print("request %s if-none-match=%s" % (self.path, inm), flush=True)
        with open(reply_file) as f:
            reply = json.load(f)
        body = reply["body"].encode() if "body" in reply else b"x" * reply.get("body_size", 0)
        self.send_response_only(reply["status"])
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
server.socket = ctx.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("port %d" % server.server_address[1], flush=True)
sys.stdin.read()
