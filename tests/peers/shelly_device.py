#!/usr/bin/python3
"""A stand-in Shelly device: answers "/shelly" and its product's status and
command paths over HTTP, as the devices' published interfaces describe
them, and logs every request it gets.

    shelly_device.py --address 127.0.0.2 --port 80 --persona SHSW-1 \
        --mac A4CF12F30001 [--auth basic|digest --user admin --password pw] \
        [--log /tmp/x/requests.log]

Personas: SHSW-1 (Shelly 1: "/status", "/relay/0?turn="), SHHT-1 (H&T:
"/status" with temperature, humidity and battery), SNSW-001X16EU (Plus 1:
"/rpc/Switch.GetStatus?id=0", "/rpc/Switch.Set?id=0&on=",
"/rpc/Input.GetStatus?id=0") and cover (Plus 2PM in its cover profile:
"/rpc/Cover.GetStatus?id=0", "/rpc/Cover.GoToPosition?id=0&pos=",
"/rpc/Cover.Open|Close|Stop?id=0").

With --auth every path but "/shelly" asks for credentials: "basic" with a
Basic challenge (RFC 7617), "digest" with a Digest SHA-256 one (RFC 7616,
qop "auth"), as later generations do.

Prints "PORT <n>" once it listens (port 0 picks one). Commands on standard
input, one a line: "mac <MAC>" (answer for another MAC from now on; "none" leaves the MAC
out of "/shelly"),
"silent 1|0" (accept but never answer), "slow <ms>" (answer that late),
"quit". Each request is logged as "GET <path and query> auth=<none|basic|
digest|bad>" to the log file, or to standard output when there is none.
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Device:
    def __init__(self, args):
        self.persona = args.persona
        self.mac = args.mac.upper()
        self.auth = args.auth
        self.user = args.user
        self.password = args.password
        self.silent = False
        self.slow_ms = 0
        self.relay = False
        self.switch = False
        self.cover_pos = 100
        self.cover_state = "stopped"
        self.nonces = set()
        self.lock = threading.Lock()
        self.log_path = args.log

    def realm(self):
        return "shelly-" + self.mac.lower()

    def identity(self):
        gen2 = self.persona in ("SNSW-001X16EU", "cover")
        if not gen2:
            doc = {"type": self.persona, "mac": self.mac, "auth": self.auth is not None, "fw": "20230913-112003"}
            if self.mac == "NONE":
                del doc["mac"]
            return doc
        model = "SNSW-001X16EU" if self.persona == "SNSW-001X16EU" else "SNSW-002P16EU"
        doc = {"name": None, "id": self.realm(), "mac": self.mac, "model": model, "gen": 2,
               "fw_id": "20231107-164738/1.0.8-g", "ver": "1.0.8",
               "app": "Plus1" if model == "SNSW-001X16EU" else "Plus2PM",
               "auth_en": self.auth is not None, "auth_domain": self.realm() if self.auth else None}
        if self.persona == "cover":
            doc["profile"] = "cover"
        return doc

    # With a log file the lines go there only: a caller that reads standard
    # output up to "PORT" and no further would else see the pipe fill and
    # every request block on its line.
    def log(self, line):
        with self.lock:
            if not self.log_path:
                print(line, flush=True)
                return
            with open(self.log_path, "a") as f:
                f.write(line + "\n")


def parse_digest(text):
    fields = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            end = text.index('"', i + 1)
            fields[name] = text[i + 1:end]
            i = end + 1
        else:
            end = i
            while end < len(text) and text[end] not in ",":
                end += 1
            fields[name] = text[i:end].strip()
            i = end
    return fields


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    device = None

    def log_message(self, *args):
        pass

    def check_auth(self):
        """The kind of credentials the request carries: none, basic,
        digest or bad."""
        d = self.device
        header = self.headers.get("Authorization")
        if not header:
            return "none"
        if header.startswith("Basic "):
            try:
                user, _, password = base64.b64decode(header[6:]).decode().partition(":")
            except Exception:
                return "bad"
            return "basic" if (user, password) == (d.user, d.password) else "bad"
        if header.startswith("Digest "):
            f = parse_digest(header[7:])
            if f.get("algorithm", "MD5") != "SHA-256" or f.get("nonce") not in d.nonces:
                return "bad"
            ha1 = sha256("%s:%s:%s" % (d.user, d.realm(), d.password))
            ha2 = sha256("GET:%s" % f.get("uri", ""))
            want = sha256("%s:%s:%s:%s:%s:%s" % (ha1, f["nonce"], f.get("nc", ""), f.get("cnonce", ""),
                                                  f.get("qop", ""), ha2))
            ok = f.get("username") == d.user and f.get("realm") == d.realm() and f.get("response") == want
            return "digest" if ok and f.get("uri") == self.path else "bad"
        return "bad"

    def answer(self, status, body, extra=None):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for name, value in (extra or []):
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def challenge(self):
        d = self.device
        if d.auth == "basic":
            return [("WWW-Authenticate", 'Basic realm="%s"' % d.realm())]
        nonce = secrets.token_hex(16)
        d.nonces.add(nonce)
        return [("WWW-Authenticate", 'Digest qop="auth", realm="%s", nonce="%s", algorithm=SHA-256' %
                 (d.realm(), nonce))]

    def do_GET(self):
        d = self.device
        kind = self.check_auth()
        d.log("GET %s auth=%s" % (self.path, kind))
        while d.silent:
            time.sleep(0.05)
        if d.slow_ms:
            time.sleep(d.slow_ms / 1000.0)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/shelly":
            return self.answer(200, d.identity())
        if d.auth and kind != d.auth:
            return self.answer(401, None, self.challenge())
        body = route(d, url.path, query)
        if body is None:
            return self.answer(404, {"code": 404, "message": "No handler for %s" % url.path})
        return self.answer(200, body)


def route(d, path, query):
    if d.persona == "SHSW-1":
        if path == "/status":
            return {"relays": [{"ison": d.relay, "has_timer": False}], "meters": [{"power": 0.0}],
                    "mac": d.mac}
        if path == "/relay/0":
            turn = query.get("turn")
            if turn in ("on", "off"):
                d.relay = turn == "on"
            elif turn == "toggle":
                d.relay = not d.relay
            return {"ison": d.relay, "has_timer": False}
    if d.persona == "SHHT-1" and path == "/status":
        return {"tmp": {"value": 21.5, "units": "C", "is_valid": True}, "hum": {"value": 48.5},
                "bat": {"value": 87, "voltage": 2.9}}
    if d.persona == "SNSW-001X16EU":
        if path == "/rpc/Switch.GetStatus":
            return {"id": 0, "source": "init", "output": d.switch, "temperature": {"tC": 41.2}}
        if path == "/rpc/Switch.Set":
            was = d.switch
            d.switch = query.get("on") == "true"
            return {"was_on": was}
        if path == "/rpc/Input.GetStatus":
            return {"id": 0, "state": False}
    if d.persona == "cover":
        if path == "/rpc/Cover.GetStatus":
            return {"id": 0, "source": "init", "state": d.cover_state, "apower": 0.0, "current_pos": d.cover_pos}
        if path == "/rpc/Cover.GoToPosition":
            d.cover_pos = int(query.get("pos", d.cover_pos))
            return None if query.get("id") != "0" else {}
        if path in ("/rpc/Cover.Open", "/rpc/Cover.Close", "/rpc/Cover.Stop"):
            d.cover_state = {"/rpc/Cover.Open": "opening", "/rpc/Cover.Close": "closing"}.get(path, "stopped")
            return {}
    return None


def commands(device, server):
    for line in sys.stdin:
        word, _, rest = line.strip().partition(" ")
        if word == "mac":
            device.mac = rest.strip().upper()
        elif word == "silent":
            device.silent = rest.strip() == "1"
        elif word == "slow":
            device.slow_ms = int(rest)
        elif word == "quit":
            break
    device.silent = False
    threading.Thread(target=server.shutdown, daemon=True).start()


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=80)
    p.add_argument("--persona", required=True, choices=["SHSW-1", "SHHT-1", "SNSW-001X16EU", "cover"])
    p.add_argument("--mac", required=True)
    p.add_argument("--auth", choices=["basic", "digest"])
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="")
    p.add_argument("--log")
    args = p.parse_args(argv)
    device = Device(args)
    Handler.device = device
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer((args.address, args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=commands, args=(device, server), daemon=True).start()
    server.serve_forever(poll_interval=0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
