#!/usr/bin/python3
"""A stand-in client app of the device model: a wCom peer that connects to
the (stand-in) cloud router and talks to a controller's session
"STRING(Core)"/"STRING(VirtualDevice)" in plain JSON requests.

  device_client.py --router-port N --controller <uuid> [--network <uuid>]
                   [--id <uuid>] [--router-host 127.0.0.1]
                   [--key <PEM> [--signer <uuid>]]

With --key every request is signed as an app signs it: the message flagged
signed, its body the signer's uuid (--signer, else --id), a length byte (0
for 256), the RSA signature (PKCS #1 v1.5 over the bare SHA-256 digest of
the JSON body) and the JSON body. Without it requests go unsigned.

Prints "control N" (its command port) and "ready <own id>", then:
  reply <method> <json>     the answer to a request ({"code", "data"})
  timeout <method>          no answer within 10 s
  push <method> <json>      a one-way message of the controller
Commands (control port or standard input), each answered "ok <command>":
  ask <method> <json>       sends a Request
  discover <first byte>     asks "Discover" on "STRING(Hardware)"/"UI8(1)"
                            with that body byte, unsigned, as any peer may;
                            the answer is printed as
                            discovered <byte> <16-byte id hex> <name json> <area json>
  quit

JSON bodies: a compact text of at most 499 characters travels as the text
and a NUL; a longer one as a 0 byte, its length (u32, big-endian) and the
zlib stream of the text.
"""

import argparse
import json
import selectors
import socket
import struct
import sys
import time
import uuid as uuidlib
import zlib

import auth_server as a
import wcom_wire as w

CONTENT_JSON = 2
ANSWER_WAIT_S = 10.0


def say(text):
    print(text, flush=True)


def encode_json(document):
    text = json.dumps(document, separators=(",", ":")).encode()
    if len(text) <= 499:
        return text + b"\0"
    return b"\0" + struct.pack(">I", len(text)) + zlib.compress(text)


def decode_json(payload):
    if payload[:1] == b"\0":
        return json.loads(zlib.decompress(payload[5:]).decode())
    return json.loads(payload.split(b"\0", 1)[0].decode())


class Client:
    def __init__(self, args):
        self.args = args
        self.id = w.uuid_value(args.id)
        self.controller = w.uuid_value(args.controller)
        self.network = w.uuid_value(args.network) if args.network else (w.NONE, None)
        self.key = a.load_key(args.key) if args.key else None
        self.signer = uuidlib.UUID(args.signer or args.id).bytes
        self.reader = w.FrameReader()
        self.sel = selectors.DefaultSelector()
        self.controls = {}
        self.pending = {}           # message id -> (method, deadline)
        self.next_id = 0x2000
        self.last_sent = 0
        self.running = True

    def send(self, message):
        self.sock.sendall(w.frame(w.DATA, message.encode()))
        self.last_sent = time.monotonic()

    def ask(self, method, text):
        self.next_id = (self.next_id + 1) & 0xFFFF
        payload = encode_json(json.loads(text))
        if self.key:
            signature = a.raw_sign(self.key, payload)
            payload = self.signer + bytes([len(signature) & 0xFF]) + signature + payload
        m = w.Message(w.REQUEST, content=CONTENT_JSON, payload=payload,
                      id=(w.UI16, self.next_id), network=self.network, src=self.id, dst=self.controller,
                      function=(w.STRING, "Core"), channel=(w.STRING, "VirtualDevice"), method=(w.STRING, method))
        m.crypto = 1 if self.key else 0
        self.pending[self.next_id] = (method, time.monotonic() + ANSWER_WAIT_S)
        self.send(m)

    def discover(self, first):
        self.next_id = (self.next_id + 1) & 0xFFFF
        m = w.Message(w.REQUEST, payload=bytes([first]), id=(w.UI16, self.next_id), network=self.network,
                      src=self.id, dst=self.controller, function=(w.STRING, "Hardware"), channel=(w.UI8, 1),
                      method=(w.STRING, "Discover"))
        self.pending[self.next_id] = ("Discover", time.monotonic() + ANSWER_WAIT_S)
        self.send(m)

    @staticmethod
    def discovered(payload):
        """byte, the packed id, then the NUL-ended name and area."""
        texts = payload[17:].split(b"\0")
        if len(payload) < 17 or len(texts) < 3 or texts[2:] != [b""]:
            return "discovered malformed %s" % payload.hex()
        return "discovered %d %s %s %s" % (payload[0], payload[1:17].hex(), json.dumps(texts[0].decode()),
                                           json.dumps(texts[1].decode()))

    def on_message(self, m):
        if m.dst[0] != w.NONE and m.dst != self.id:
            return
        if m.src != self.controller:
            return
        method = m.method_text() or "-"
        if m.type == w.RESPONSE:
            self.send(m.reply(w.CONFIRM_RESPONSE))
            asked = self.pending.pop(m.id[1], None)
            if asked and asked[0] == "Discover":
                say(self.discovered(m.payload))
            elif asked:
                say("reply %s %s" % (asked[0], json.dumps(decode_json(m.payload), sort_keys=True,
                                                         separators=(",", ":"))))
        elif m.type in (5, w.ACK) and m.content == CONTENT_JSON:
            if m.type == w.ACK:
                self.send(m.reply(w.CONFIRM_ACK))
            say("push %s %s" % (method, json.dumps(decode_json(m.payload), sort_keys=True, separators=(",", ":"))))

    def command(self, line):
        line = line.strip()
        if line.startswith("ask "):
            _, method, text = line.split(" ", 2)
            self.ask(method, text)
        elif line.startswith("discover "):
            self.discover(int(line.split()[1]))
        elif line == "quit":
            self.running = False
        elif line:
            return "unknown " + line
        return "ok " + line

    def run(self):
        self.sock = socket.create_connection((self.args.router_host, self.args.router_port))
        self.sock.sendall(w.frame(w.HELLO))
        control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        control.bind(("127.0.0.1", 0))
        control.listen(4)
        self.sel.register(self.sock, selectors.EVENT_READ, "router")
        self.sel.register(control, selectors.EVENT_READ, "control-accept")
        if not sys.stdin.isatty():
            try:
                self.sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
            except (ValueError, PermissionError, OSError):
                pass
        say("control %d" % control.getsockname()[1])
        say("ready %s" % w.value_text(self.id))
        while self.running:
            for key, _ in self.sel.select(timeout=0.2):
                if key.data == "router":
                    data = self.sock.recv(65536)
                    if not data:
                        say("router closed")
                        return
                    for marker, body in self.reader.feed(data):
                        if marker == w.DATA:
                            try:
                                self.on_message(w.Message.decode(body))
                            except (ValueError, IndexError) as e:
                                say("bad-message %s" % e)
                elif key.data == "control-accept":
                    sock, _ = control.accept()
                    self.controls[sock] = b""
                    self.sel.register(sock, selectors.EVENT_READ, sock)
                elif key.data == "stdin":
                    line = sys.stdin.readline()
                    if not line:
                        self.sel.unregister(sys.stdin)
                    else:
                        say(self.command(line))
                else:
                    w.read_control_lines(self.sel, self.controls, key.data, self.command, say)
            now = time.monotonic()
            for message_id, (method, deadline) in list(self.pending.items()):
                if now >= deadline:
                    del self.pending[message_id]
                    say("timeout %s" % method)
            if now - self.last_sent >= 2.0:
                self.sock.sendall(w.frame(w.KEEPALIVE))
                self.last_sent = now


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--router-host", default="127.0.0.1")
    p.add_argument("--router-port", type=int, required=True)
    p.add_argument("--controller", required=True)
    p.add_argument("--network", default="")
    p.add_argument("--id", default=str(uuidlib.uuid4()))
    p.add_argument("--key", default="", help="PEM of the key that signs every request")
    p.add_argument("--signer", default="", help="the signer's uuid (default: --id)")
    Client(p.parse_args()).run()


if __name__ == "__main__":
    main()
