#!/usr/bin/python3
"""The maker's download server for software updates, over HTTPS on loopback.

For the controller's device type and hardware revision 1 it answers
  GET /devices/<type>/hw1/software/<channel>/?json=true   the version list
  GET /devices/<type>/hw1/software/<channel>/<n>.bin      one image
from a folder that holds a subfolder per channel with the images "<n>.bin".
The list names every image of the channel with the MD5 of its bytes,
{"list": [{"name": "<n>.bin", "hash": "<32 hex digits>"}, ...]}, unless the
channel's folder holds "list.json", which is then served as it is (for lists
a real server would never send). Anything else is 404.

Modes:
  ok           as above
  fail         every request is answered 500
  hang         every request is read and never answered
  wrong-image  images are served with their last byte flipped; the list
               keeps the digests of the files

It prints "PORT <n>" once it listens and "GET <path>" for every request.

Usage: ota_server.py --cert CERT.pem --key CERT.key --root FOLDER [--mode MODE]
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import ssl
import sys
import time

DEVICE_TYPE = "a3d1e733-06cb-4741-8570-15393e262402"
PATH = re.compile(r"^/devices/" + DEVICE_TYPE + r"/hw1/software/([A-Za-z0-9_-]+)/(\?json=true|\d+\.bin)$")


def version_list(folder):
    override = os.path.join(folder, "list.json")
    if os.path.exists(override):
        with open(override, "rb") as f:
            return f.read()
    entries = []
    for name in sorted(os.listdir(folder)):
        if re.fullmatch(r"\d+\.bin", name):
            with open(os.path.join(folder, name), "rb") as f:
                entries.append({"name": name, "hash": hashlib.md5(f.read()).hexdigest()})
    return json.dumps({"list": entries}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        print("GET " + self.path, flush=True)
        mode = self.server.mode
        if mode == "hang":
            while True:
                time.sleep(3600)
        if mode == "fail":
            self.answer(500, b"server error\n", "text/plain")
            return
        match = PATH.match(self.path)
        folder = os.path.join(self.server.root, match.group(1)) if match else ""
        if not match or not os.path.isdir(folder):
            self.answer(404, b"not found\n", "text/plain")
            return
        if match.group(2) == "?json=true":
            self.answer(200, version_list(folder), "application/json")
            return
        image = os.path.join(folder, match.group(2))
        if not os.path.exists(image):
            self.answer(404, b"not found\n", "text/plain")
            return
        with open(image, "rb") as f:
            body = bytearray(f.read())
        if mode == "wrong-image" and body:
            body[-1] ^= 0xFF
        self.answer(200, bytes(body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--mode", default="ok", choices=["ok", "fail", "hang", "wrong-image"])
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.mode = args.mode
    server.root = args.root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
