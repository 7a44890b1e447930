#!/usr/bin/python3
"""Writes an I/O-board firmware file (".ofw"), big-endian:

    digest (16, MD5 of the N bytes after N) | N (u32) | reserved (u32) |
    release NUL | model NUL | third text NUL | modelID (u8) | version (u32) |
    tag NUL | chunk count (u32) | chunks (u8 n, n bytes) ... |
    trailer u32 u32 u16

    ofw_writer.py OUT --model PT --model-id 3 --version 12 [--tag production]
        [--release stable] [--size 4096 | --image FILE] [--chunk 128]
        [--trailer A,B,C] [--flip OFFSET] [--seed N]

The image is --image's bytes or --size pseudo-random bytes (seeded). It
prints one JSON line: {"chunks": n, "imageMd5": hex of the chunk bytes,
"size": file size}. --flip inverts one byte of the written file (after the
digest was computed), to make a file whose digest no longer holds.
"""
import argparse
import hashlib
import json
import random
import struct
import sys


def build(model, model_id, version, tag, release, image, chunk, trailer, third="vexa"):
    chunks = [image[i:i + chunk] for i in range(0, len(image), chunk)]
    body = struct.pack(">I", 0)
    body += release.encode() + b"\0" + model.encode() + b"\0" + third.encode() + b"\0"
    body += struct.pack(">BI", model_id, version) + tag.encode() + b"\0"
    body += struct.pack(">I", len(chunks))
    for c in chunks:
        body += bytes([len(c)]) + c
    body += struct.pack(">IIH", *trailer)
    return hashlib.md5(body).digest() + struct.pack(">I", len(body)) + body, len(chunks)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--model", required=True)
    p.add_argument("--model-id", type=int, required=True)
    p.add_argument("--version", type=int, required=True)
    p.add_argument("--tag", default="production")
    p.add_argument("--release", default="stable")
    p.add_argument("--size", type=int, default=4096)
    p.add_argument("--image")
    p.add_argument("--chunk", type=int, default=128)
    p.add_argument("--trailer", default="305419896,2882400001,4660")
    p.add_argument("--flip", type=int)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    if not 1 <= a.chunk <= 255:
        raise SystemExit("chunk must be 1 to 255")
    if a.image:
        with open(a.image, "rb") as f:
            image = f.read()
    else:
        image = random.Random(a.seed).randbytes(a.size)
    trailer = [int(x) for x in a.trailer.split(",")]
    data, count = build(a.model, a.model_id, a.version, a.tag, a.release, image, a.chunk, trailer)
    if a.flip is not None:
        data = bytearray(data)
        data[a.flip] ^= 0xFF
        data = bytes(data)
    with open(a.out, "wb") as f:
        f.write(data)
    print(json.dumps({"chunks": count, "imageMd5": hashlib.md5(image).hexdigest(), "size": len(data)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
