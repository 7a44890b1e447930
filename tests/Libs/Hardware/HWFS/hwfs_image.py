#!/usr/bin/python3
"""An independent reader and writer of the board's "hardware.dat": 512
blocks of 64 bytes ("VC", flags, 59 data bytes, crc16 seed 1337), a start
block "VEXA", 42 table blocks of three 17-byte entries, chained data blocks
of 56 bytes.

  hwfs_image.py write IMAGE < files.json   {"/device": "hex", "/PIO/0.pio": "hex"}
  hwfs_image.py read IMAGE                 one line per file: path size hex
"""
import json
import struct
import sys

import crcmod

BLOCKS, BLOCK, TABLE, FIRST_DATA, PER = 512, 64, 42, 43, 56
_reg = crcmod.mkCrcFun(0x11021, initCrc=1337, rev=True, xorOut=0)


def check(b):
    return 1337 & ~_reg(b) & 0xFFFF


def seal(flags, data):
    body = b"VC" + bytes([flags]) + data.ljust(59, b"\0")
    return body + struct.pack(">H", check(body))


def write(path):
    files = json.load(sys.stdin)
    entries = [(1, 0, 0, b"/", 0)]          # kind, parent, first block, name, size
    blocks = {}
    next_free = FIRST_DATA

    def entry_of(parent, name, kind):
        for i, e in enumerate(entries):
            if i and e[1] == parent and e[3] == name:
                return i
        entries.append((kind, parent, 0, name, 0))
        return len(entries) - 1

    for fpath, hexdata in files.items():
        parts = [p.encode() for p in fpath.split("/") if p]
        parent = 0
        for d in parts[:-1]:
            parent = entry_of(parent, d, 1)
        i = entry_of(parent, parts[-1], 2)
        data = bytes.fromhex(hexdata)
        chunks = [data[k:k + PER] for k in range(0, len(data), PER)] or [b""]
        first = next_free
        for n, chunk in enumerate(chunks):
            nxt = next_free + 1 if n + 1 < len(chunks) else 0
            blocks[next_free] = bytes([3]) + struct.pack(">H", nxt) + chunk
            next_free += 1
        kind, par, _, name, _ = entries[i]
        entries[i] = (kind, par, first, name, len(data))

    image = bytearray()
    for b in range(BLOCKS):
        if b == 0:
            image += seal(0x60, bytes([1]) + b"VEXA")
        elif b <= TABLE:
            data = b""
            for e in range(3 * (b - 1), 3 * (b - 1) + 3):
                if e < len(entries):
                    kind, parent, first, name, size = entries[e]
                    data += struct.pack(">BHH8sI", kind, parent, first, name, size)
                else:
                    data += bytes(17)
            image += seal(0x60, data)
        elif b in blocks:
            image += seal(0x60, blocks[b])
        else:
            image += seal(0x40, b"")
    open(path, "wb").write(image)


def read(path):
    image = open(path, "rb").read()

    def block(n):
        b = image[n * BLOCK:(n + 1) * BLOCK]
        assert b[:2] == b"VC", n
        assert struct.unpack(">H", b[62:64])[0] == check(b[:62]), n
        return b[3:62]

    start = block(0)
    assert start[0] == 1 and start[1:5] == b"VEXA"
    entries = []
    for b in range(1, TABLE + 1):
        data = block(b)
        for k in range(3):
            entries.append(struct.unpack(">BHH8sI", data[17 * k:17 * k + 17]))

    def path_of(i):
        names = []
        while i:
            names.append(entries[i][3].rstrip(b"\0").decode())
            i = entries[i][1]
        return "/" + "/".join(reversed(names))

    for i, (kind, parent, first, name, size) in enumerate(entries):
        if kind != 2:
            continue
        data, n = b"", first
        while n and len(data) < size:
            b = block(n)
            assert b[0] == 3
            data += b[3:3 + PER]
            n = struct.unpack(">H", b[1:3])[0]
        print(path_of(i), size, data[:size].hex())


if __name__ == "__main__":
    {"write": write, "read": read}[sys.argv[1]](sys.argv[2])
