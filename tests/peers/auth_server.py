#!/usr/bin/python3
"""A stand-in auth server: a wCom peer that connects to the (stand-in) cloud
router as one more client and answers the auth client's requests.

  auth_server.py --router-port N [--router-host 127.0.0.1] [--master-key PEM]
                 [--endorse PEM OWNER] [--keep FOLDER]
  auth_server.py --make-master PEM RECORD

With --endorse, every device key record (type 1) a controller stores with
"SetPublicKey" is kept signed by that owner's key instead (as after its
owner claimed it), so that controllers of one owner trust each other.

It makes a test master key (or loads the one --master-key names, so that a
program built with that master record trusts it) and its own server key at
start, signs its own
server record with the master key, and prints:
  master <hex>       the master public-key record (what the controller
                     must carry as its built-in root)
  ready <server id>  connected to the router
then one line per request it got:
  pubkey <mode>                         a "PubKey" and how it was answered
  encrypt ok <function> | wantkey <signer> | refused <why>
  setpublickey <id> <md5 of the record>
  getkey <id> <held bytes hex> <answer>
  getpublickey <id> found|none|unanswered   (a master-signed record is found)
  notification <json>    mail <json>    release <function>
With --keep the server key and the records set with "SetPublicKey" are
kept in that folder ("server.pem", "records", one hex record a line) and
taken up again at the next start, as the real server keeps them: a
controller that ran against it before logs in with the server's key it
holds, and is not asked for its own again.
Keep-alives ("CF") of an encrypted session are answered with one, so the
session stays open on the asker's clock.
Commands on the control port (printed as "control N") or standard input,
each answered "ok <command>":
  pubkey master|self|wrongid|unsigned|silent   how "PubKey" is answered
  certify <id>         re-signs the record stored for <id> (from
                       "SetPublicKey") with the master key
  forge <id> master|self   stores a record for <id> with a fresh key
  drop <id>            forgets the record stored for <id>
  notify-code <n>      the code "SendNotification" answers
  plain on|off         answer "GetKey" without AES (a reply the controller
                       must refuse)
  getkey-silent on|off leave "GetKey" unanswered
  store <hex>          stores a record as it is (by its id)
  show <id>            prints "record <id> <hex>" of the record stored for <id>
  getpublickey-silent on|off   leave "GetPublicKey" unanswered
  mute | unmute        answer nothing at all / answer again
  quit

Records: version 3, u16 length, body, u16 CRC (reflected 0x8408 from the
seed 0xAFAF, result = seed AND NOT register). Body: id, mail length, mail,
key type, u64 expiry, u16 key bits, u16 DER length, DER (PKCS #1
RSAPublicKey), u16 signature bits, [signer id, signature]. Signatures are
PKCS #1 v1.5 over a bare SHA-256 digest (no DigestInfo) of id, mail length,
mail, key type, expiry and DER.
"""

import argparse
import hashlib
import json
import os
import struct
import time
import uuid as uuidlib

from cryptography.hazmat.primitives import padding as sympadding
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import wcom_wire as w

NETWORK = w.uuid_value("d1a199ae-22d0-47fa-bcff-130f29a76cd5")
SERVER_ID = "53455256-0000-0000-0000-ba997c1990e9"
SERVER = w.uuid_value(SERVER_ID)
MASTER_ID = "4d415354-4552-4000-8000-00000000a001"
TYPE_MASTER = 255


def say(text):
    print(text, flush=True)


# Key records

def crc16(seed, data):
    reg = seed
    for b in data:
        reg ^= b
        for _ in range(8):
            reg = (reg >> 1) ^ 0x8408 if reg & 1 else reg >> 1
    return seed & ~reg & 0xFFFF


def der_of(public_key):
    return public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)


def raw_sign(private_key, data):
    digest = hashlib.sha256(data).digest()
    n = private_key.private_numbers().public_numbers.n
    size = (n.bit_length() + 7) // 8
    block = b"\x00\x01" + b"\xff" * (size - 3 - len(digest)) + b"\x00" + digest
    # The same power through the two primes (CRT): a quarter of the work,
    # which the tests that sign every request feel.
    numbers = private_key.private_numbers()
    m = int.from_bytes(block, "big")
    a1 = pow(m, numbers.dmp1, numbers.p)
    a2 = pow(m, numbers.dmq1, numbers.q)
    h = (numbers.iqmp * (a1 - a2)) % numbers.p
    return (a2 + h * numbers.q).to_bytes(size, "big")


def raw_verify(public_key, data, signature):
    numbers = public_key.public_numbers()
    size = (numbers.n.bit_length() + 7) // 8
    if len(signature) != size:
        return False
    block = pow(int.from_bytes(signature, "big"), numbers.e, numbers.n).to_bytes(size, "big")
    digest = hashlib.sha256(data).digest()
    return block == b"\x00\x01" + b"\xff" * (size - 3 - len(digest)) + b"\x00" + digest


class Record:
    def __init__(self, id, public_key, key_type=1, mail="", expiry=0):
        self.id = uuidlib.UUID(id).bytes
        self.public_key = public_key
        self.key_type = key_type
        self.mail = mail.encode()
        self.expiry = expiry
        self.signer = None
        self.signature = b""

    def signed_data(self):
        return (self.id + bytes([len(self.mail)]) + self.mail + bytes([self.key_type]) +
                struct.pack(">Q", self.expiry) + der_of(self.public_key))

    def sign(self, signer_id, signer_key):
        self.signer = uuidlib.UUID(signer_id).bytes
        self.signature = raw_sign(signer_key, self.signed_data())
        return self

    def to_bytes(self):
        der = der_of(self.public_key)
        body = (self.id + bytes([len(self.mail)]) + self.mail + bytes([self.key_type]) +
                struct.pack(">QHH", self.expiry, self.public_key.key_size, len(der)) + der)
        if self.signer:
            body += struct.pack(">H", len(self.signature) * 8) + self.signer + self.signature
        else:
            body += struct.pack(">H", 0)
        return bytes([3]) + struct.pack(">H", len(body)) + body + struct.pack(">H", crc16(0xAFAF, body))

    @staticmethod
    def from_bytes(data):
        """(record, bytes used); raises ValueError."""
        version, length = data[0], struct.unpack(">H", data[1:3])[0]
        body = data[3:3 + length]
        if version != 3 or len(body) != length or struct.unpack(">H", data[3 + length:5 + length])[0] != crc16(0xAFAF, body):
            raise ValueError("not a version-3 record")
        at = 16
        mail = body[at + 1:at + 1 + body[at]]
        at += 1 + len(mail)
        key_type = body[at]
        expiry, bits, der_length = struct.unpack(">QHH", body[at + 1:at + 13])
        at += 13
        public_key = serialization.load_der_public_key(_spki(body[at:at + der_length]))
        at += der_length
        record = Record(str(uuidlib.UUID(bytes=bytes(body[:16]))), public_key, key_type, mail.decode(), expiry)
        sign_bits = struct.unpack(">H", body[at:at + 2])[0]
        if sign_bits:
            record.signer = bytes(body[at + 2:at + 18])
            record.signature = bytes(body[at + 18:at + 18 + sign_bits // 8])
        return record, 5 + length


def _spki(pkcs1):
    """A PKCS #1 RSAPublicKey wrapped as SubjectPublicKeyInfo for loading."""
    def der_len(n):
        return bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
    algorithm = bytes.fromhex("300d06092a864886f70d0101010500")
    bitstring = b"\x03" + der_len(len(pkcs1) + 1) + b"\x00" + pkcs1
    inner = algorithm + bitstring
    return b"\x30" + der_len(len(inner)) + inner


def new_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def load_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def make_master(pem_path, record_path):
    """A master key and its self-signed record, for a build that carries it."""
    key = new_key()
    with open(pem_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(record_path, "wb") as f:
        f.write(Record(MASTER_ID, key.public_key(), TYPE_MASTER).sign(MASTER_ID, key).to_bytes())


# AES

def aes_encrypt(key, plain):
    if not plain:
        plain = os.urandom(15)
    iv = os.urandom(16)
    padder = sympadding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + enc.update(data) + enc.finalize()


def aes_decrypt(key, data):
    dec = Cipher(algorithms.AES(key), modes.CBC(data[:16])).decryptor()
    padded = dec.update(data[16:]) + dec.finalize()
    unpadder = sympadding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def read_text(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(errors="replace"), end + 1


# Segmentation: a body too long for one frame goes as a request (address 0,
# size N: 1, type, id, u32 time-out), transfers (address 1 + offset, size
# 0: 1, chunk) and a confirm (address 1, size N: 1), each answered by a
# SegmentResponse; the receiver delivers the whole message at the confirm.

CHUNK = 360             # leaves room for the header in a 500-byte frame
SEGMENT_LIMIT = 420     # bodies above this go in segments


class Reassembly:
    def __init__(self, segment, carried_type, carried_id):
        self.message = w.Message(carried_type, content=segment.content)
        for name in ("sequence", "network", "src", "dst", "function", "channel", "method"):
            setattr(self.message, name, getattr(segment, name))
        self.message.id = carried_id
        self.message.crypto = segment.crypto
        self.data = bytearray(segment.segment[2])


class OutgoingSegments:
    def __init__(self, message, segment_id):
        self.message = message
        self.segment_id = segment_id
        self.offset = 0
        self.phase = "request"


# The server

class Server:
    def __init__(self, args):
        self.args = args
        self.master_key = load_key(args.master_key) if args.master_key else new_key()
        self.master = Record(MASTER_ID, self.master_key.public_key(), TYPE_MASTER).sign(MASTER_ID, self.master_key)
        self.keep = args.keep
        self.server_key = self.kept_server_key()
        self.records = {SERVER_ID: Record(SERVER_ID, self.server_key.public_key(), 1).sign(MASTER_ID, self.master_key)}
        self.records.update(self.kept_records())
        self.sessions = {}          # answer function bytes -> (key, asker)
        self.pubkey_mode = "master"
        self.notify_code = 0
        self.plain = False
        self.getkey_silent = False
        self.getpublickey_silent = False
        self.muted = False
        self.running = True
        self.link = None
        self.sock = None
        self.last_sent = 0
        self.next_id = 0x4000
        self.incoming = {}          # (src, segment id) -> Reassembly
        self.outgoing = {}          # segment id value -> OutgoingSegments

    # Wire

    def send(self, message):
        if len(message.payload) > SEGMENT_LIMIT:
            self.send_segmented(message)
            return
        self.sock.sendall(w.frame(w.DATA, message.encode()))
        self.last_sent = time.monotonic()

    def new_id(self):
        self.next_id = (self.next_id + 1) & 0xFFFF
        return (w.UI16, self.next_id)

    def segment_message(self, out, address, size, payload):
        m = w.Message(w.SEGMENT_REQUEST, content=out.message.content, payload=payload)
        for name in ("sequence", "network", "src", "dst", "function", "channel", "method"):
            setattr(m, name, getattr(out.message, name))
        m.crypto = out.message.crypto
        m.id = self.new_id()
        m.segment = (out.segment_id, address, size)
        self.sock.sendall(w.frame(w.DATA, m.encode()))
        self.last_sent = time.monotonic()

    def send_segmented(self, message):
        out = OutgoingSegments(message, self.new_id())
        self.outgoing[out.segment_id] = out
        self.segment_message(out, 0, len(message.payload),
                             bytes([1, message.type]) + w.encode_value(message.id) + struct.pack(">I", 10000))

    def on_segment_answer(self, m):
        out = self.outgoing.get(m.segment[0]) if m.segment else None
        if not out:
            return
        body = m.payload
        if not body or body[0] != 0:
            say("segments refused %s" % body.hex())
            del self.outgoing[out.segment_id]
            return
        if out.phase == "transfer" and len(body) >= 5:
            out.offset += struct.unpack(">I", body[1:5])[0]
        elif out.phase == "confirm":
            del self.outgoing[out.segment_id]
            return
        out.phase = "transfer" if out.offset < len(out.message.payload) else "confirm"
        if out.phase == "transfer":
            chunk = out.message.payload[out.offset:out.offset + CHUNK]
            self.segment_message(out, 1 + out.offset, 0, bytes([1]) + chunk)
        else:
            self.segment_message(out, 1, len(out.message.payload), bytes([1]))

    def on_segment(self, m):
        """A segment of a message sent to us: answered, and the message
        handled once whole."""
        key = (m.src, m.segment[0])
        _, address, size = m.segment
        body = m.payload
        if address == 0 and size:
            if key not in self.incoming:
                carried_id, at = w.decode_value(body, 2)
                self.incoming[key] = Reassembly(m, body[1], carried_id)
            self.send(m.reply(w.SEGMENT_RESPONSE, bytes([0, 0])))
        elif address and not size and key in self.incoming:
            chunk = body[1:]
            self.incoming[key].data[address - 1:address - 1 + len(chunk)] = chunk
            self.send(m.reply(w.SEGMENT_RESPONSE, bytes([0]) + struct.pack(">I", len(chunk))))
        elif address and size and key in self.incoming:
            whole = self.incoming.pop(key)
            self.send(m.reply(w.SEGMENT_RESPONSE, bytes([0])))
            whole.message.payload = bytes(whole.data)
            self.on_message(whole.message)

    def answer(self, request, type, payload, aes_key=None):
        reply = request.reply(type, payload)
        reply.segment = None
        reply.src = SERVER
        if aes_key:
            reply.payload = aes_encrypt(aes_key, payload)
            reply.crypto = 4
        self.send(reply)

    def on_message(self, m):
        if self.muted or m.network != NETWORK or m.dst != SERVER:
            return
        method = m.method_text()
        if m.type == w.SEGMENT_REQUEST and m.segment:
            self.on_segment(m)
        elif m.type == w.SEGMENT_RESPONSE:
            self.on_segment_answer(m)
        elif m.crypto & 4:
            self.on_encrypted(m, method)
        elif method == "PubKey" and m.type == w.SERVICE_REQUEST:
            self.on_pubkey(m)
        elif method == "Encrypt" and m.type == w.SERVICE_REQUEST:
            self.on_encrypt(m)
        elif method == "SetPublicKey" and m.type == w.ACK:
            self.on_set_public_key(m)
        elif method == "CF" and m.type == 1:
            # The asker's keep-alive is answered with ours, which keeps its
            # encrypted session open on whatever clock it runs.
            if m.function[0] == w.UUID and m.function[1] in self.sessions:
                keepalive = w.Message(1, method=(w.STRING, "CF"), function=m.function, network=NETWORK,
                                      src=SERVER, dst=m.src)
                self.send(keepalive)
        elif method == "EncryptRelease" and m.type == w.SERVICE_REQUEST:
            function, _ = w.decode_value(m.payload, 1)
            self.sessions.pop(function[1], None)
            say("release %s" % w.value_text(function))

    def on_pubkey(self, m):
        mode = self.pubkey_mode
        say("pubkey %s" % mode)
        if mode == "silent":
            return
        record = self.records[SERVER_ID]
        if mode == "self":
            record = Record(SERVER_ID, self.server_key.public_key(), 1).sign(SERVER_ID, self.server_key)
        elif mode == "wrongid":
            record = Record(str(uuidlib.uuid4()), self.server_key.public_key(), 1).sign(MASTER_ID, self.master_key)
        elif mode == "unsigned":
            record = Record(SERVER_ID, self.server_key.public_key(), 1)
        elif mode == "foreign":
            other = new_key()
            record = Record(SERVER_ID, self.server_key.public_key(), 1).sign(MASTER_ID, other)
        self.answer(m, w.SERVICE_RESPONSE, bytes([1, 0]) + record.to_bytes())

    def signer_of(self, m):
        """(signer id text, valid, rest of body) of a signed body."""
        body = m.payload
        signer = str(uuidlib.UUID(bytes=body[:16]))
        length = body[16] or 256
        signature, rest = body[17:17 + length], body[17 + length:]
        record = self.records.get(signer)
        valid = bool(record) and raw_verify(record.public_key, rest, signature)
        return signer, valid, rest

    def kept_server_key(self):
        if not self.keep:
            return new_key()
        path = os.path.join(self.keep, "server.pem")
        if os.path.exists(path):
            return load_key(path)
        key = new_key()
        os.makedirs(self.keep, exist_ok=True)
        with open(path + ".part", "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        os.replace(path + ".part", path)
        return key

    def kept_records(self):
        records = {}
        if not self.keep:
            return records
        try:
            with open(os.path.join(self.keep, "records")) as f:
                for line in f:
                    record, _ = Record.from_bytes(bytes.fromhex(line.strip()))
                    records[str(uuidlib.UUID(bytes=record.id))] = record
        except FileNotFoundError:
            pass
        return records

    def keep_records(self):
        if not self.keep:
            return
        path = os.path.join(self.keep, "records")
        with open(path + ".part", "w") as f:
            for id, record in self.records.items():
                if id != SERVER_ID:
                    f.write(record.to_bytes().hex() + "\n")
        os.replace(path + ".part", path)

    def on_encrypt(self, m):
        if not m.crypto & 1:
            say("encrypt refused unsigned")
            self.answer(m, w.SERVICE_RESPONSE, bytes([1]))
            return
        signer, valid, cipher = self.signer_of(m)
        if not valid or w.value_text(m.src) != signer:
            say("encrypt wantkey %s" % signer)
            self.answer(m, w.SERVICE_RESPONSE, bytes([1]))
            return
        try:
            plain = self.server_key.decrypt(cipher, padding.PKCS1v15())
        except ValueError:
            # sealed for another server key (one the asker kept from before)
            say("encrypt refused undecryptable")
            self.answer(m, w.SERVICE_RESPONSE, bytes([255]))
            return
        if plain[:2] != b"\x01\x01" or plain[2] != 32 or len(plain) < 35:
            say("encrypt refused %s" % plain[:3].hex())
            self.answer(m, w.SERVICE_RESPONSE, bytes([255]))
            return
        function = uuidlib.uuid4().bytes
        self.sessions[function] = (plain[3:35], m.src)
        say("encrypt ok %s" % uuidlib.UUID(bytes=function))
        self.answer(m, w.SERVICE_RESPONSE, bytes([0]) + w.encode_value((w.UUID, function)))

    def on_set_public_key(self, m):
        try:
            record, _ = Record.from_bytes(m.payload[1:])
        except (ValueError, IndexError) as e:
            say("setpublickey bad %s" % e)
            return
        id = str(uuidlib.UUID(bytes=record.id))
        if self.args.endorse and record.key_type == 1:
            record = Record(id, record.public_key, 1, record.mail.decode()).sign(
                self.args.endorse[1], load_key(self.args.endorse[0]))
        self.records[id] = record
        self.keep_records()
        say("setpublickey %s %s" % (id, hashlib.md5(m.payload[1:]).hexdigest()))
        self.answer(m, w.CONFIRM_ACK, b"")

    def on_encrypted(self, m, method):
        session = self.sessions.get(m.function[1]) if m.function[0] == w.UUID else None
        if not session or session[1] != m.src:
            say("encrypted unknown-session %s" % (method or "-"))
            return
        key = session[0]
        try:
            body = aes_decrypt(key, m.payload)
        except ValueError:
            say("encrypted bad %s" % (method or "-"))
            return
        if m.type != w.REQUEST:
            return
        if method == "GetKey":
            self.on_get_key(m, body, key)
        elif method == "GetPublicKey":
            self.on_get_public_key(m, body, key)
        elif method == "SendNotification":
            self.on_notification(m, body, key)
        elif method == "SendMail":
            self.on_mail(m, body, key)

    def on_get_key(self, m, body, key):
        id = str(uuidlib.UUID(bytes=body[1:17]))
        record = self.records.get(id)
        if record:
            payload = bytes([2, 0, 0, 1]) + record.to_bytes()
            answer = "record"
        else:
            payload = bytes([2, 1])
            answer = "none"
        if self.getkey_silent:
            answer = "unanswered"
        say("getkey %s %s %s" % (id, body[17:].hex(), answer))
        if not self.getkey_silent:
            self.answer(m, w.RESPONSE, payload, None if self.plain else key)

    def on_get_public_key(self, m, body, key):
        """Version 1, the uuid asked for; answered 1, status, the record
        when the master key signed it (status 0), else 1, 1."""
        id = str(uuidlib.UUID(bytes=body[1:17]))
        record = self.records.get(id)
        if record and record.signer == uuidlib.UUID(MASTER_ID).bytes:
            payload, answer = bytes([1, 0]) + record.to_bytes(), "found"
        else:
            payload, answer = bytes([1, 1]), "none"
        if self.getpublickey_silent:
            answer = "unanswered"
        say("getpublickey %s %s" % (id, answer))
        if not self.getpublickey_silent:
            self.answer(m, w.RESPONSE, payload, key)

    def on_notification(self, m, body, key):
        version = body[0]
        recipient = str(uuidlib.UUID(bytes=body[1:17]))
        subject, at = read_text(body, 17)
        text, at = read_text(body, at)
        texts = []
        if version == 2:
            n = body[at]
            at += 1
            for _ in range(n):
                t, at = read_text(body, at)
                texts.append(t)
        say("notification " + json.dumps({"version": version, "recipient": recipient, "subject": subject,
                                           "body": text, "texts": texts}))
        self.answer(m, w.RESPONSE, bytes([1, self.notify_code & 255]), key)

    def on_mail(self, m, body, key):
        to, at = read_text(body, 1)
        subject, at = read_text(body, at)
        text, at = read_text(body, at)
        say("mail " + json.dumps({"version": body[0], "to": to, "subject": subject, "body": text}))
        self.answer(m, w.RESPONSE, bytes([1, 0]), key)

    # Commands

    def command(self, line):
        words = line.split()
        if not words:
            return "ok "
        verb, rest = words[0], words[1:]
        if verb == "pubkey" and rest:
            self.pubkey_mode = rest[0]
        elif verb == "certify" and rest and rest[0] in self.records:
            old = self.records[rest[0]]
            self.records[rest[0]] = Record(rest[0], old.public_key, old.key_type, old.mail.decode()).sign(
                MASTER_ID, self.master_key)
        elif verb == "forge" and len(rest) == 2:
            k = new_key()
            record = Record(rest[0], k.public_key(), 1)
            self.records[rest[0]] = record.sign(MASTER_ID, self.master_key) if rest[1] == "master" else \
                record.sign(rest[0], k)
        elif verb == "drop" and rest:
            self.records.pop(rest[0], None)
        elif verb == "notify-code" and rest:
            self.notify_code = int(rest[0])
        elif verb == "plain" and rest:
            self.plain = rest[0] == "on"
        elif verb == "store" and rest:
            record, _ = Record.from_bytes(bytes.fromhex(rest[0]))
            self.records[str(uuidlib.UUID(bytes=record.id))] = record
        elif verb == "show" and rest and rest[0] in self.records:
            say("record %s %s" % (rest[0], self.records[rest[0]].to_bytes().hex()))
        elif verb == "getpublickey-silent" and rest:
            self.getpublickey_silent = rest[0] == "on"
        elif verb == "getkey-silent" and rest:
            self.getkey_silent = rest[0] == "on"
        elif verb == "mute":
            self.muted = True
        elif verb == "unmute":
            self.muted = False
        elif verb == "quit":
            self.running = False
        else:
            return "unknown " + line.strip()
        return "ok " + line.strip()


    # Loop

    def run(self):
        say("master %s" % self.master.to_bytes().hex())
        self.link = w.RouterLink(self.args.router_host, self.args.router_port, False, say)
        self.sock = self.link.sock
        say("ready %s" % SERVER_ID)
        while self.running:
            if not self.link.step(0.5, self.on_message, self.command):
                return
            if time.monotonic() - self.last_sent >= 2.0:
                self.sock.sendall(w.frame(w.KEEPALIVE))
                self.last_sent = time.monotonic()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--router-host", default="127.0.0.1")
    p.add_argument("--router-port", type=int)
    p.add_argument("--master-key", help="PEM of the master key to sign with")
    p.add_argument("--endorse", nargs=2, metavar=("PEM", "OWNER"),
                   help="keep device key records signed by this owner key")
    p.add_argument("--keep", metavar="FOLDER", help="keeps the server key and the records set in this folder")
    p.add_argument("--make-master", nargs=2, metavar=("PEM", "RECORD"),
                   help="write a new master key and its record, then exit")
    args = p.parse_args()
    if args.make_master:
        make_master(*args.make_master)
        return
    if args.router_port is None:
        p.error("--router-port is required")
    Server(args).run()


if __name__ == "__main__":
    main()
