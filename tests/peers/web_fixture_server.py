#!/usr/bin/python3
"""A loopback HTTPS server that stands in for the public web services the
controller reads (the spot-price service, the forecast service).

    web_fixture_server.py CERT KEY FOLDER

binds 127.0.0.1 on a free port, prints "PORT <n>" on a line of its own and
answers every GET from the folder: the request path without its query names
the file (FOLDER + path). Each request is printed as "GET <path?query>".

What it does with a request is read, per request, from FOLDER/_mode (one
word; a missing file means "serve"):

    serve   the file with 200 and application/json, 404 when there is none
            (a path ending in "/" is answered with that folder's _index.json)
    fail    500 with a short text body
    hang    reads the request and never answers
    junk    200 with a body that is not JSON

It runs until it is killed. By hand: make certificates with tls_certs.py,
put "/api/v1/prices/2025/10-26_SE3.json" under FOLDER and fetch it with
curl --cacert ca.pem https://localhost:<n>/api/v1/prices/2025/10-26_SE3.json
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, fmt, *args):
        pass

    def mode(self):
        try:
            with open(os.path.join(self.folder, "_mode")) as f:
                return f.read().strip() or "serve"
        except OSError:
            return "serve"

    def answer(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        print("GET " + self.path, flush=True)
        mode = self.mode()
        if mode == "hang":
            while True:
                time.sleep(3600)
        if mode == "fail":
            return self.answer(500, b"internal error", "text/plain")
        if mode == "junk":
            return self.answer(200, b"<html>not json", "text/html")
        path = self.path.split("?", 1)[0]
        if path.endswith("/"):
            path += "_index.json"
        target = os.path.realpath(os.path.join(self.folder, path.lstrip("/")))
        if not target.startswith(os.path.realpath(self.folder) + os.sep) or not os.path.isfile(target):
            return self.answer(404, b"[]")
        with open(target, "rb") as f:
            self.answer(200, f.read())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    cert, key, folder = sys.argv[1:]
    Handler.folder = folder
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
