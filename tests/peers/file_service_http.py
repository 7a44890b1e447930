#!/usr/bin/python3
"""The HTTPS side of a stand-in cloud file service: where the controller
uploads a file to the URL the service's "req" answer named, with the write
key as "?key=<32 hex digits>", and where others fetch it with the read key.

    file_service_http.py CERT KEY FOLDER WRITEKEY READKEY

binds 127.0.0.1 on a free port over TLS (CERT and KEY, e.g. from
tls_certs.py), prints "PORT <n>", then one line per request:

    PUT <path> <key> <status> <body length> <body md5 hex>
    GET <path> <key> <status>

A PUT whose key is WRITEKEY stores its body as FOLDER/<path> (201); any
other key is refused with 403 and nothing is stored. A GET whose key is
READKEY serves FOLDER/<path> (200, 404 when there is none); any other key
gets 403. Keys are compared in lower case. A GET of "/cut/<path>" serves
FOLDER/<path> with its whole length announced but ends the connection
after the first half of the body: a transfer that fails part way. It runs
until it is killed.

By hand: make certificates with tls_certs.py, start it, and
  curl --cacert ca.pem -T file "https://localhost:<n>/files/a?key=<WRITEKEY>"
"""
import hashlib
import http.server
import os
import socketserver
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    write_key = ""
    read_key = ""

    def log_message(self, fmt, *args):
        pass

    def target(self):
        parts = urllib.parse.urlsplit(self.path)
        key = urllib.parse.parse_qs(parts.query).get("key", [""])[0].lower()
        root = os.path.realpath(self.folder)
        target = os.path.realpath(os.path.join(root, parts.path.lstrip("/")))
        if not target.startswith(root + os.sep):
            target = None
        return parts.path, key, target

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PUT(self):
        path, key, target = self.target()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        status = 201 if key == self.write_key and target else 403
        if status == 201:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(body)
        print("PUT %s %s %d %d %s" % (path, key or "-", status, len(body), hashlib.md5(body).hexdigest()),
              flush=True)
        self.answer(status)

    def do_GET(self):
        path, key, target = self.target()
        cut = path.startswith("/cut/")
        if cut:
            root = os.path.realpath(self.folder)
            target = os.path.realpath(os.path.join(root, path[len("/cut/"):]))
            if not target.startswith(root + os.sep):
                target = None
        status = 200 if key == self.read_key else 403
        if status == 200 and not (target and os.path.isfile(target)):
            status = 404
        print("GET %s %s %d" % (path, key or "-", status), flush=True)
        if status != 200:
            return self.answer(status)
        with open(target, "rb") as f:
            body = f.read()
        if not cut:
            return self.answer(200, body)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(2)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    cert, key, folder, write_key, read_key = sys.argv[1:]
    Handler.folder = folder
    Handler.write_key = write_key.lower()
    Handler.read_key = read_key.lower()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
