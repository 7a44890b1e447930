"""The wCom wire as the stand-in peers speak it: link frames, the network
header with its typed fields, and the message types of the transport.

Written from the protocol description alone (no code of the controller),
so a test that runs a peer against the controller checks two readings of
one protocol against each other.

Frame: marker (0xFF data, 0xAA keep-alive, 0xAB hello, 0xAC hello answer),
u16 body length (0..500), u16 CRC-16/X-25 of the first three bytes, the
body, and u16 CRC-16/X-25 of the body when it is not empty; big-endian.
"""

import selectors
import socket
import struct
import sys
import uuid as uuidlib

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun("x-25")

DATA, KEEPALIVE, HELLO, HELLO_ANSWER = 0xFF, 0xAA, 0xAB, 0xAC
MARKERS = (DATA, KEEPALIVE, HELLO, HELLO_ANSWER)
MAX_BODY = 500

# Message types
SERVICE_REQUEST, SERVICE_RESPONSE, CONFIRM_SERVICE_RESPONSE = 2, 3, 4
ACK, CONFIRM_ACK = 6, 7
REQUEST, RESPONSE, CONFIRM_RESPONSE = 8, 9, 10
SEGMENT_REQUEST, SEGMENT_RESPONSE, CONFIRM_SEGMENT_RESPONSE = 11, 12, 13
WCOM = 1

# ComValue type codes
NONE, UI8, UI16, UI32, UI64, I8, I16, I32, I64, BOOL, FLOAT, DOUBLE = range(12)
STRING, BUFFER, UUID, E48ID, MAC, IP = range(12, 18)
WIDTH = {UI8: 1, I8: 1, UI16: 2, I16: 2, UI32: 4, I32: 4, UI64: 8, I64: 8, FLOAT: 4, DOUBLE: 8,
         BOOL: 1, UUID: 16, E48ID: 6, MAC: 6}

FIELDS = ("id", "sequence", "network", "src", "dst", "function", "channel", "method")


def frame(marker, body=b""):
    head = struct.pack(">BH", marker, len(body))
    out = head + struct.pack(">H", crc16(head))
    if body:
        out += body + struct.pack(">H", crc16(body))
    return out


class FrameReader:
    """Collects stream bytes and yields (marker, body) for every frame whose
    two CRCs hold; bytes that start no frame are skipped."""

    def __init__(self):
        self.pending = b""
        self.bad = 0                   # frames whose header or body CRC failed

    def feed(self, data):
        self.pending += data
        frames = []
        while True:
            while self.pending and self.pending[0] not in MARKERS:
                self.pending = self.pending[1:]
            if len(self.pending) < 5:
                return frames
            marker, length, crc = struct.unpack(">BHH", self.pending[:5])
            if crc != crc16(self.pending[:3]) or length > MAX_BODY:
                self.bad += 1
                self.pending = self.pending[1:]
                continue
            total = 5 if length == 0 else length + 7
            if len(self.pending) < total:
                return frames
            body = self.pending[5:5 + length]
            if length and struct.unpack(">H", self.pending[5 + length:total])[0] != crc16(body):
                self.bad += 1
                self.pending = self.pending[1:]
                continue
            self.pending = self.pending[total:]
            frames.append((marker, body))


def value(kind, data=None):
    """A typed value: (type code, Python value)."""
    return (kind, data)


def uuid_value(text):
    return (UUID, uuidlib.UUID(text).bytes)


def encode_value(v):
    kind, data = v
    out = bytes([kind])
    if kind in (UI8, UI16, UI32, UI64):
        return out + data.to_bytes(WIDTH[kind], "big")
    if kind in (I8, I16, I32, I64):
        return out + data.to_bytes(WIDTH[kind], "big", signed=True)
    if kind == BOOL:
        return out + bytes([1 if data else 0])
    if kind == FLOAT:
        return out + struct.pack(">f", data)
    if kind == DOUBLE:
        return out + struct.pack(">d", data)
    if kind == STRING:
        return out + data.encode()[:127] + b"\0"
    if kind == BUFFER:
        return out + bytes([len(data)]) + data
    if kind in (UUID, E48ID, MAC):
        return out + data
    return out


def decode_value(data, at):
    """(value, next offset); raises ValueError on a short or unknown value."""
    kind = data[at]
    at += 1
    if kind > IP:
        raise ValueError("type %d" % kind)
    if kind in (NONE, IP):
        return (kind, None), at
    if kind == STRING:
        end = data.index(b"\0", at)
        return (kind, data[at:end].decode(errors="replace")), end + 1
    if kind == BUFFER:
        n = data[at]
        return (kind, bytes(data[at + 1:at + 1 + n])), at + 1 + n
    width = WIDTH[kind]
    raw = bytes(data[at:at + width])
    if len(raw) < width:
        raise ValueError("short value")
    if kind in (UI8, UI16, UI32, UI64):
        return (kind, int.from_bytes(raw, "big")), at + width
    if kind in (I8, I16, I32, I64):
        return (kind, int.from_bytes(raw, "big", signed=True)), at + width
    if kind == BOOL:
        return (kind, raw[0] != 0), at + width
    if kind == FLOAT:
        return (kind, struct.unpack(">f", raw)[0]), at + width
    if kind == DOUBLE:
        return (kind, struct.unpack(">d", raw)[0]), at + width
    return (kind, raw), at + width


class Message:
    """One network-layer message: header fields, flags and the payload."""

    def __init__(self, type=0, protocol=WCOM, content=0, payload=b"", **fields):
        self.type = type
        self.protocol = protocol
        self.content = content
        self.hops = 0
        self.highspeed = False
        self.segment = None            # (id value, address, size)
        self.crypto = 0                # bit 0 signed, 1 RSA-encrypted, 2 AES-encrypted
        self.payload = payload
        for name in FIELDS:
            setattr(self, name, fields.get(name, (NONE, None)))

    def method_text(self):
        return self.method[1] if self.method[0] == STRING else None

    def reply(self, type, payload=b""):
        """The answer a transport pairs with this message: same id, sequence,
        network, function, channel, method and segment fields; src and dst
        swapped."""
        out = Message(type, payload=payload)
        for name in ("id", "sequence", "network", "function", "channel", "method"):
            setattr(out, name, getattr(self, name))
        out.segment = self.segment
        out.src, out.dst = self.dst, self.src
        return out

    def encode(self):
        present = 0
        fields = b""
        for bit, name in enumerate(FIELDS):
            v = getattr(self, name)
            if name == "sequence" or v[0] != NONE:
                present |= 1 << bit
                fields += encode_value(v)
        flags = (1 if self.segment else 0) | (2 if self.highspeed else 0) | (4 if self.crypto else 0)
        out = bytes([1, present, flags, min(self.hops + 1, 255), self.type, self.protocol, self.content]) + fields
        if self.segment:
            out += encode_value(self.segment[0]) + struct.pack(">II", self.segment[1], self.segment[2])
        if self.crypto:
            out += bytes([1, self.crypto])
        return out + self.payload

    @staticmethod
    def decode(body):
        if len(body) < 7 or body[0] != 1:
            raise ValueError("not a version-1 header")
        present, flags, hops, type, protocol, content = body[1:7]
        m = Message(type, protocol, content)
        m.hops = hops
        m.highspeed = bool(flags & 2)
        at = 7
        for bit, name in enumerate(FIELDS):
            if present & (1 << bit):
                v, at = decode_value(body, at)
                setattr(m, name, v)
        if flags & 1:
            sid, at = decode_value(body, at)
            address, size = struct.unpack(">II", body[at:at + 8])
            m.segment = (sid, address, size)
            at += 8
        if flags & 4:
            if body[at] != 1:
                raise ValueError("crypto version %d" % body[at])
            m.crypto = body[at + 1]
            at += 2
        m.payload = bytes(body[at:])
        return m


def value_text(v):
    kind, data = v
    if kind == UUID:
        return str(uuidlib.UUID(bytes=data))
    if kind == NONE:
        return "-"
    if kind in (BUFFER, E48ID, MAC):
        return data.hex()
    return str(data)


def read_control_lines(selector, pending, sock, command, say):
    """One read of a peer's control connection: every whole line is run as
    a command and its answer printed and sent back; a closed connection is
    forgotten."""
    data = sock.recv(1024)
    if not data:
        selector.unregister(sock)
        del pending[sock]
        sock.close()
        return
    pending[sock] += data
    while b"\n" in pending[sock]:
        line, pending[sock] = pending[sock].split(b"\n", 1)
        answer = command(line.decode())
        say(answer)
        sock.sendall((answer + "\n").encode())


class RouterLink:
    """What each stand-in on the router waits on: its link to the router, a
    control port (printed as "control N") and standard input when it is not
    a terminal. step() waits once: frames go to on_message (a frame that
    does not decode, or that on_message cannot read, is printed as
    "bad-message"), command lines to command, whose answers are printed and
    sent back."""

    def __init__(self, host, port, hello, say):
        self.say = say
        self.sock = socket.create_connection((host, port))
        if hello:
            self.sock.sendall(frame(HELLO))
        self.sel = selectors.DefaultSelector()
        self.reader = FrameReader()
        self.controls = {}
        self.control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.control.bind(("127.0.0.1", 0))
        self.control.listen(4)
        self.sel.register(self.sock, selectors.EVENT_READ, "router")
        self.sel.register(self.control, selectors.EVENT_READ, "control-accept")
        if not sys.stdin.isatty():
            try:
                self.sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
            except (ValueError, PermissionError, OSError):
                pass
        say("control %d" % self.control.getsockname()[1])

    def step(self, timeout, on_message, command):
        """One wait of up to timeout seconds; False once the router closed."""
        for key, _ in self.sel.select(timeout=timeout):
            if key.data == "router":
                data = self.sock.recv(65536)
                if not data:
                    self.say("router closed")
                    return False
                for marker, body in self.reader.feed(data):
                    if marker != DATA:
                        continue
                    try:
                        on_message(Message.decode(body))
                    except (ValueError, IndexError) as e:
                        self.say("bad-message %s" % e)
            elif key.data == "control-accept":
                sock, _ = self.control.accept()
                self.controls[sock] = b""
                self.sel.register(sock, selectors.EVENT_READ, sock)
            elif key.data == "stdin":
                line = sys.stdin.readline()
                if not line:
                    self.sel.unregister(sys.stdin)
                else:
                    self.say(command(line))
            else:
                read_control_lines(self.sel, self.controls, key.data, command, self.say)
        return True

    def expire(self, pending, now):
        """Says "timeout <what>" for each pending request (id -> (what,
        deadline)) past its deadline, and forgets it."""
        for message_id, (what, deadline) in list(pending.items()):
            if now >= deadline:
                del pending[message_id]
                self.say("timeout %s" % what)
