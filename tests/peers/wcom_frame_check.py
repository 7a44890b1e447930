#!/usr/bin/python3
"""Strict checks of wCom link frames with python3-crcmod: every byte of a
stream must belong to a frame, and a datagram must be exactly one frame.

A frame is marker (0xFF data, 0xAA keep-alive, 0xAB hello, 0xAC hello
answer), a big-endian u16 body length of at most 500, the CRC-16/X-25 of
those three bytes, the body, and the body's CRC-16/X-25 when the body is not
empty.

As a program: reads hex texts on standard input, one per line; with
"--stream" the lines are pieces of one byte stream, else each line is one
datagram. Prints "FRAME <marker> <body hex>" per frame, "BAD <reason>" on
the first fault (exit status 1), and "OK <frames>" at the end.
"""

import struct
import sys

from wcom_wire import MARKERS, MAX_BODY, crc16


def check_one(data):
    """(marker, body, size) of the frame at the start of data, or raises
    ValueError with the reason; None when data holds too few bytes yet."""
    if len(data) < 5:
        return None
    marker, length, header_crc = struct.unpack(">BHH", data[:5])
    if marker not in MARKERS:
        raise ValueError("marker 0x%02x" % marker)
    if length > MAX_BODY:
        raise ValueError("length %d above %d" % (length, MAX_BODY))
    if header_crc != crc16(data[:3]):
        raise ValueError("header CRC")
    size = 5 if length == 0 else length + 7
    if len(data) < size:
        return None
    body = data[5:5 + length]
    if length and struct.unpack(">H", data[5 + length:size])[0] != crc16(body):
        raise ValueError("body CRC")
    return marker, body, size


def check_stream(data):
    """Every frame of a whole stream; ValueError at the first fault or on
    bytes left over."""
    frames = []
    while data:
        found = check_one(data)
        if found is None:
            raise ValueError("%d bytes after the last whole frame" % len(data))
        frames.append(found[:2])
        data = data[found[2]:]
    return frames


def check_datagram(data):
    found = check_one(data)
    if found is None or found[2] != len(data):
        raise ValueError("datagram of %d bytes is not one frame" % len(data))
    if found[0] != 0xFF:
        raise ValueError("datagram marker 0x%02x" % found[0])
    return found[:2]


def main():
    stream = "--stream" in sys.argv[1:]
    pieces = [bytes.fromhex(line.strip()) for line in sys.stdin if line.strip()]
    try:
        frames = check_stream(b"".join(pieces)) if stream else [check_datagram(p) for p in pieces]
    except ValueError as fault:
        print("BAD %s" % fault)
        return 1
    for marker, body in frames:
        print("FRAME %02x %s" % (marker, body.hex()))
    print("OK %d" % len(frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
