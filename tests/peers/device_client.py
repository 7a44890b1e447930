#!/usr/bin/python3
"""A stand-in client app of the device model: a wCom peer that connects to
the (stand-in) cloud router and talks to a controller's session
"STRING(Core)"/"STRING(VirtualDevice)" in plain JSON requests.

  device_client.py --router-port N --controller <uuid> [--network <uuid>]
                   [--id <uuid>] [--router-host 127.0.0.1]
                   [--key <PEM> [--signer <uuid>]]

With --key every request is signed as an app signs it: the signer's uuid
(--signer, else --id), a length byte (0 for 256), the RSA signature (PKCS #1
v1.5 over the bare SHA-256 digest of the JSON body) and the JSON body. A
signature counts only where the controller can bind it to this sender, so
the client first fetches the controller's public key ("PubKey"), offers an
AES key in an "Encrypt" request signed with the same key, and sends every
request signed and then AES-encrypted in the answer session it gets,
keeping it open with "CF" (--encrypt does the same without a key, the offer
and the requests unsigned). With --plain it skips that and sends signed
requests in the clear (counted only when the signer is the client's own id
and the client answered the controller's "Sign" challenge, which it does
with its key). Without --key requests go unsigned and in the clear.

Prints "control N" (its command port) and "ready <own id>" (once its
encrypted session is open when it makes one), then:
  reply <method> <json>     the answer to a request ({"code", "data"})
  reply <method> raw <hex>  an answer whose body is not JSON
  timeout <method>          no answer within 10 s (--answer-wait)
  push <method> <json>      a one-way message of the controller
  sent <method> <hex>       the body of each request before encryption
  offered <code>            the controller's answer to an "offer"
Commands (control port or standard input), each answered "ok <command>":
  ask <method> <json>       sends a Request on "STRING(VirtualDevice)"
  askon <channel> <method> <json>
                            the same on another channel of "STRING(Core)":
                            NONE (the core itself), STRING:<name>,
                            UUID:<uuid> (a service's own session), UI8:<n>
  asktag <tag> <channel> <method> <json>
                            the same, its answer printed as "reply <tag> ..."
                            (or "timeout <tag>"), so that many requests of
                            one method can be outstanding at once
  askraw <channel> <method> <signed 0|1> <hex>
                            sends that body as it is (for instance another
                            client's signed body), in the encrypted session
                            when there is one
  offer <n>                 n more "Encrypt" offers, unsigned, each a new key
  wait <seconds>            how long later requests wait for their answer
  release                   "EncryptRelease" for the answer session; later
                            requests still go encrypted under its key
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
import os
import struct
import time
import uuid as uuidlib
import zlib

from cryptography.hazmat.primitives.asymmetric import padding

import auth_server as a
import wcom_wire as w

CONTENT_JSON = 2
ANSWER_WAIT_S = 10.0
KEEPALIVE_S = 2.0
CORE = (w.STRING, "Core")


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


def channel_value(text):
    """NONE, STRING:<name>, UUID:<uuid> or UI8:<n>."""
    if text == "NONE":
        return (w.NONE, None)
    kind, _, rest = text.partition(":")
    if kind == "UUID":
        return w.uuid_value(rest)
    return (w.STRING, rest) if kind == "STRING" else (w.UI8, int(rest))


def public_key_of(record):
    """The RSA key of a public-key record in its byte form (version 2 or 3)."""
    version, length = record[0], struct.unpack(">H", record[1:3])[0]
    body = record[3:3 + length]
    at = 16
    at += 1 + body[at]                  # mail
    if version == 3:
        at += 1                         # key type
    der_length = struct.unpack(">H", body[at + 10:at + 12])[0]
    der = body[at + 12:at + 12 + der_length]
    return a.serialization.load_der_public_key(a._spki(der))


class Client:
    # Segments both ways, as the stand-in auth server speaks them.
    segment_message = a.Server.segment_message
    send_segmented = a.Server.send_segmented
    on_segment_answer = a.Server.on_segment_answer
    on_segment = a.Server.on_segment

    def __init__(self, args):
        self.args = args
        self.id = w.uuid_value(args.id)
        self.controller = w.uuid_value(args.controller)
        self.network = w.uuid_value(args.network) if args.network else (w.NONE, None)
        self.key = a.load_key(args.key) if args.key else None
        self.signer = uuidlib.UUID(args.signer or args.id).bytes
        self.encrypted = (bool(self.key) and not args.plain) or args.encrypt
        self.session = None             # (answer function value, AES key)
        self.controller_key = None
        self.link = None
        self.sock = None
        self.pending = {}           # message id -> (method, deadline)
        self.next_id = 0x2000
        self.last_sent = 0
        self.last_keepalive = 0
        self.running = True
        self.incoming = {}
        self.outgoing = {}

    def new_id(self):
        self.next_id = (self.next_id + 1) & 0xFFFF
        return (w.UI16, self.next_id)

    def send(self, message):
        # An app's header carries four uuids: the whole message decides.
        encoded = message.encode()
        if len(encoded) > w.MAX_BODY and message.type not in (w.SEGMENT_REQUEST, w.SEGMENT_RESPONSE):
            self.send_segmented(message)
            return
        self.sock.sendall(w.frame(w.DATA, encoded))
        self.last_sent = time.monotonic()

    def signed(self, payload):
        signature = a.raw_sign(self.key, payload)
        return self.signer + bytes([len(signature) & 0xFF]) + signature + payload

    def service(self, method, payload, crypto=0):
        m = w.Message(w.SERVICE_REQUEST, payload=payload, id=self.new_id(), network=self.network, src=self.id,
                      dst=self.controller, function=CORE, method=(w.STRING, method))
        m.crypto = crypto
        self.pending[m.id[1]] = (method, time.monotonic() + self.args.answer_wait)
        self.send(m)

    def offer(self, sign):
        """An "Encrypt" request: a fresh AES key and token sealed to the
        controller, signed when asked."""
        key = os.urandom(32)
        self.offered_key = key
        plain = bytes([1, 1, 32]) + key + bytes([16]) + os.urandom(16)
        sealed = self.controller_key.encrypt(plain, padding.PKCS1v15())
        self.service("Encrypt", self.signed(sealed) if sign else sealed, (1 if sign else 0) | 2)

    def on_service_reply(self, method, m):
        if method == "PubKey":
            if m.payload[:2] != b"\x01\x00":
                say("pubkey-failed %s" % m.payload.hex())
                return
            self.controller_key = public_key_of(m.payload[2:])
            self.offer(bool(self.key))
        elif method == "Encrypt":
            code = m.payload[0] if m.payload else -1
            code = code - 256 if code > 127 else code
            if self.session or code != 0:
                say("offered %d" % code)
                if not self.session:
                    say("encrypt-failed %d" % code)
                return
            function, _ = w.decode_value(m.payload, 1)
            self.session = (function, self.offered_key)
            say("ready %s" % w.value_text(self.id))

    def ask(self, method, text, channel=(w.STRING, "VirtualDevice"), tag=None):
        payload = encode_json(json.loads(text))
        if self.key:
            payload = self.signed(payload)
        self.ask_raw(method, payload, bool(self.key), channel, tag)

    def ask_raw(self, method, payload, signed, channel, tag=None):
        self.next_id = (self.next_id + 1) & 0xFFFF
        say("sent %s %s" % (method, payload.hex()))
        function = self.session[0] if self.session else CORE
        m = w.Message(w.REQUEST, content=CONTENT_JSON, payload=payload,
                      id=(w.UI16, self.next_id), network=self.network, src=self.id, dst=self.controller,
                      function=function, channel=channel, method=(w.STRING, method))
        m.crypto = 1 if signed else 0
        if self.session:
            m.payload = a.aes_encrypt(self.session[1], payload)
            m.crypto |= 4
        self.pending[self.next_id] = (tag or method, time.monotonic() + self.args.answer_wait)
        self.send(m)

    def release(self):
        m = w.Message(w.SERVICE_REQUEST, payload=bytes([1]) + w.encode_value(self.session[0]) + bytes([0]),
                      id=self.new_id(), network=self.network, src=self.id, dst=self.controller, function=CORE,
                      method=(w.STRING, "EncryptRelease"))
        self.send(m)

    def answer_sign(self, m):
        """The device-level "Sign": the challenge signed with our key."""
        body = m.payload
        if len(body) < 2 or body[0] != 1 or len(body) < 2 + body[1] or not self.key:
            return
        signature = a.raw_sign(self.key, body[2:2 + body[1]])
        reply = m.reply(w.SERVICE_RESPONSE, bytes([0, len(signature) & 0xFF]) + signature)
        self.send(reply)

    def keep_alive(self, now):
        if not self.session or now - self.last_keepalive < KEEPALIVE_S:
            return
        self.last_keepalive = now
        self.send(w.Message(1, network=self.network, src=self.id, dst=self.controller, function=self.session[0],
                            method=(w.STRING, "CF")))

    def discover(self, first):
        self.next_id = (self.next_id + 1) & 0xFFFF
        m = w.Message(w.REQUEST, payload=bytes([first]), id=(w.UI16, self.next_id), network=self.network,
                      src=self.id, dst=self.controller, function=(w.STRING, "Hardware"), channel=(w.UI8, 1),
                      method=(w.STRING, "Discover"))
        self.pending[self.next_id] = ("Discover", time.monotonic() + self.args.answer_wait)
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
        if m.type == w.SEGMENT_REQUEST and m.segment:
            self.on_segment(m)
            return
        if m.type == w.SEGMENT_RESPONSE:
            self.on_segment_answer(m)
            return
        if m.type == w.SERVICE_REQUEST and method == "Sign":
            self.answer_sign(m)
            return
        if m.crypto & 4:
            if not self.session:
                say("bad-message encrypted without a session")
                return
            try:
                m.payload = a.aes_decrypt(self.session[1], m.payload)
            except ValueError:
                say("bad-message does not decrypt")
                return
        if m.type == w.SERVICE_RESPONSE:
            self.send(m.reply(w.CONFIRM_SERVICE_RESPONSE))
            asked = self.pending.pop(m.id[1], None)
            if asked:
                self.on_service_reply(asked[0], m)
        elif m.type == w.RESPONSE:
            self.send(m.reply(w.CONFIRM_RESPONSE))
            asked = self.pending.pop(m.id[1], None)
            if asked and asked[0] == "Discover":
                say(self.discovered(m.payload))
            elif asked and m.content != CONTENT_JSON:
                plain = "" if m.crypto & 4 or not self.session else "plain "
                say("reply %s %sraw %s" % (asked[0], plain, m.payload.hex()))
            elif asked:
                plain = "" if m.crypto & 4 or not self.session else "plain "
                say("reply %s %s%s" % (asked[0], plain, json.dumps(decode_json(m.payload), sort_keys=True,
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
        elif line.startswith("askon "):
            _, channel, method, text = line.split(" ", 3)
            self.ask(method, text, channel_value(channel))
        elif line.startswith("asktag "):
            _, tag, channel, method, text = line.split(" ", 4)
            self.ask(method, text, channel_value(channel), tag)
        elif line.startswith("askraw "):
            _, channel, method, signed, data = line.split(" ", 4)
            self.ask_raw(method, bytes.fromhex(data), signed == "1", channel_value(channel))
        elif line.startswith("offer "):
            for _ in range(int(line.split()[1])):
                self.offer(False)
        elif line.startswith("wait "):
            self.args.answer_wait = float(line.split()[1])
        elif line == "release" and self.session:
            self.release()
        elif line.startswith("discover "):
            self.discover(int(line.split()[1]))
        elif line == "quit":
            self.running = False
        elif line:
            return "unknown " + line
        return "ok " + line

    def run(self):
        self.link = w.RouterLink(self.args.router_host, self.args.router_port, True, say)
        self.sock = self.link.sock
        if self.encrypted:
            self.service("PubKey", bytes([1]))
        else:
            say("ready %s" % w.value_text(self.id))
        while self.running:
            if not self.link.step(0.2, self.on_message, self.command):
                return
            now = time.monotonic()
            self.link.expire(self.pending, now)
            self.keep_alive(now)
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
    p.add_argument("--plain", action="store_true", help="with --key: signed requests in the clear")
    p.add_argument("--encrypt", action="store_true", help="without --key: an encrypted session all the same")
    p.add_argument("--answer-wait", type=float, default=ANSWER_WAIT_S, help="seconds before a request times out")
    Client(p.parse_args()).run()


if __name__ == "__main__":
    main()
