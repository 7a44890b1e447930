#!/usr/bin/python3
"""A stand-in controller on the point exchange: a wCom peer that connects to
the (stand-in) cloud router and speaks "rpoint" to one controller as
another controller of its network would, each message signed with its own
device key (the signer's uuid, a length byte, 0 for 256, the RSA signature,
PKCS #1 v1.5 over the bare SHA-256 digest of the JSON body, then the body).

  rpoint_peer.py --router-port N --network <uuid> --controller <uuid>
                 --id <uuid> [--key PEM | --record-signer <uuid> PEM]
                 [--router-host 127.0.0.1] [--answer-wait 3]

With --key it signs with that key (an identity made elsewhere, whose
record the controller already holds). Otherwise it makes a fresh 2048-bit
device key and prints "record <hex>": its device key record (type 1,
version 3), signed by --record-signer when given (an owner's key, the
master key...), else unsigned; the test hands it to the auth server, from
which the controller fetches its peers' keys. It answers the controller's
"Sign" challenge with its key, as a controller does.

Prints "record <hex>" (without --key), "control N" and "ready <id>", then:
  reply <tag> <json>        the "data" of the answer to a request
  timeout <tag>             no answer within --answer-wait seconds
  signed                    it answered a "Sign" challenge
  heard <cmd> me|all        an "rpoint" message of the controller, addressed
                            to it or to everyone
Commands (control port or standard input), each answered "ok <command>":
  get <tag> <point>         a "get" Request for that point id
  set <point> <value>       a "set" (UnAck) of that value text
  ping <tag>                a "ping" Request
  forge <n> <src> bad|unsigned|other <point> <value>
                            n "set" messages that claim the source <src>:
                            bad: signed as <src> with this peer's key (a
                            signature that cannot verify), unsigned: no
                            signature, other: validly signed by this peer
                            as itself (a signer that is not the sender)
  wait <seconds>            how long later requests wait for their answer
  quit
A point id "@name.P" stands for point P of the lab device that a
controller started with "rp-dev=name" holds (the uuid is the MD5 of
"rp-lab-name").
"""

import argparse
import hashlib
import json
import time
import uuid as uuidlib

import auth_server as a
import wcom_wire as w

CONTENT_JSON = 2
UNACK = 5
EXCHANGE = {"function": (w.STRING, "VirtualDevice"), "channel": (w.UI8, 0), "method": (w.STRING, "rpoint")}


def say(text):
    print(text, flush=True)


def json_of(m):
    """The JSON document of a message, past its signature when it carries one."""
    payload = m.payload
    if m.crypto & 1 and len(payload) > 17:
        payload = payload[17 + (payload[16] or 256):]
    return json.loads(payload.split(b"\0", 1)[0].decode())


def point_id(text):
    if not text.startswith("@"):
        return text
    name, _, point = text[1:].partition(".")
    return "%s.%s" % (uuidlib.UUID(bytes=hashlib.md5(("rp-lab-" + name).encode()).digest()), point)


class Peer:
    def __init__(self, args):
        self.args = args
        self.id = w.uuid_value(args.id)
        self.controller = w.uuid_value(args.controller)
        self.network = w.uuid_value(args.network)
        if args.key:
            self.key = a.load_key(args.key)
        else:
            self.key = a.new_key()
            record = a.Record(args.id, self.key.public_key(), 1)
            if args.record_signer:
                record.sign(args.record_signer[0], a.load_key(args.record_signer[1]))
            say("record %s" % record.to_bytes().hex())
        self.link = None
        self.sock = None
        self.pending = {}           # message id -> (tag, deadline)
        self.next_id = 0x3000
        self.last_sent = 0
        self.running = True

    def send(self, message):
        self.sock.sendall(w.frame(w.DATA, message.encode()))
        self.last_sent = time.monotonic()

    def body(self, document, src=None, mode="own"):
        """The JSON text and a NUL, signed as the mode says."""
        payload = json.dumps(document, separators=(",", ":")).encode() + b"\0"
        if mode == "unsigned":
            return payload, 0
        signer = (src or self.id)[1] if mode == "bad" else self.id[1]
        signature = a.raw_sign(self.key, payload)
        return signer + bytes([len(signature) & 0xFF]) + signature + payload, 1

    def rpoint(self, type, document, tag=None, src=None, mode="own", body=None):
        self.next_id = (self.next_id + 1) & 0xFFFF
        payload, signed = body or self.body(document, src, mode)
        m = w.Message(type, content=CONTENT_JSON, payload=payload, id=(w.UI16, self.next_id), network=self.network,
                      src=src or self.id, dst=self.controller, **EXCHANGE)
        m.crypto = signed
        if tag:
            self.pending[self.next_id] = (tag, time.monotonic() + self.args.answer_wait)
        self.send(m)

    def answer_sign(self, m):
        body = m.payload
        if len(body) < 2 or body[0] != 1 or len(body) < 2 + body[1]:
            return
        signature = a.raw_sign(self.key, body[2:2 + body[1]])
        self.send(m.reply(w.SERVICE_RESPONSE, bytes([0, len(signature) & 0xFF]) + signature))
        say("signed")

    def on_message(self, m):
        if m.src != self.controller or (m.dst[0] != w.NONE and m.dst != self.id):
            return
        if m.type == w.SERVICE_REQUEST and m.method_text() == "Sign":
            self.answer_sign(m)
        elif m.type == w.RESPONSE:
            self.send(m.reply(w.CONFIRM_RESPONSE))
            asked = self.pending.pop(m.id[1], None)
            if asked:
                document = json_of(m)
                say("reply %s %s" % (asked[0], json.dumps(document.get("data"), sort_keys=True,
                                                          separators=(",", ":"))))
        elif m.method_text() == "rpoint" and m.content == CONTENT_JSON:
            if m.type == w.ACK:
                self.send(m.reply(w.CONFIRM_ACK))
            try:
                cmd = json_of(m).get("cmd")
            except (ValueError, AttributeError):
                cmd = "?"
            say("heard %s %s" % (cmd, "all" if m.dst[0] == w.NONE else "me"))

    def command(self, line):
        words = line.split()
        if not words:
            return "ok "
        verb, rest = words[0], words[1:]
        if verb == "get" and len(rest) == 2:
            self.rpoint(w.REQUEST, {"v": 1, "cmd": "get", "src": point_id(rest[1])}, rest[0])
        elif verb == "set" and len(rest) == 2:
            self.rpoint(UNACK, {"v": 1, "cmd": "set", "dst": point_id(rest[0]), "value": rest[1]})
        elif verb == "ping" and len(rest) == 1:
            self.rpoint(w.REQUEST, {"v": 1, "cmd": "ping"}, rest[0])
        elif verb == "forge" and len(rest) == 5 and rest[2] in ("bad", "unsigned", "other"):
            # One body signed once: the flood comes as fast as the wire takes it.
            src = w.uuid_value(rest[1])
            body = self.body({"v": 1, "cmd": "set", "dst": point_id(rest[3]), "value": rest[4]}, src, rest[2])
            for _ in range(int(rest[0])):
                self.rpoint(UNACK, None, src=src, body=body)
        elif verb == "wait" and len(rest) == 1:
            self.args.answer_wait = float(rest[0])
        elif verb == "quit":
            self.running = False
        else:
            return "unknown " + line.strip()
        return "ok " + line.strip()

    def run(self):
        self.link = w.RouterLink(self.args.router_host, self.args.router_port, True, say)
        self.sock = self.link.sock
        say("ready %s" % w.value_text(self.id))
        while self.running:
            if not self.link.step(0.1, self.on_message, self.command):
                return
            now = time.monotonic()
            self.link.expire(self.pending, now)
            if now - self.last_sent >= 2.0:
                self.sock.sendall(w.frame(w.KEEPALIVE))
                self.last_sent = now


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--router-host", default="127.0.0.1")
    p.add_argument("--router-port", type=int, required=True)
    p.add_argument("--network", required=True)
    p.add_argument("--controller", required=True)
    p.add_argument("--id", required=True)
    p.add_argument("--key", default="", help="PEM of the key it signs with")
    p.add_argument("--record-signer", nargs=2, metavar=("UUID", "PEM"),
                   help="signs the fresh key's record with this key")
    p.add_argument("--answer-wait", type=float, default=3.0, help="seconds before a request times out")
    Peer(p.parse_args()).run()


if __name__ == "__main__":
    main()
