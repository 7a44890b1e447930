#!/usr/bin/python3
"""Packs the owner's share instructions from their fields, written from the
record layouts (little-endian, python struct '<') and not from the C++
code, and signs them with openssl over the bare SHA-256 digest of the
domain text and the record up to its signature code.

  SharePacker.py grant GRANTID EPOCH DEVICE RECIPIENT MAIL PIN SCOPE ISSUED EXPIRES CODE PEM
  SharePacker.py revoke DEVICE GRANTID EPOCH TIME CODE PEM
  SharePacker.py transfer IDENT DEVICE NEWOWNER MAIL KEYHEX ISSUED EXPIRES CODE PEM
  SharePacker.py possession UUID DERHEX PEM

uuids as text, PIN as 32 hex digits or "-", MAIL "-" for empty; PEM "-"
leaves the signature zero. Prints the record (or the signature) as hex.
"""
import os
import struct
import subprocess
import sys
import tempfile
import uuid


def sign(pem, data):
    if pem == "-":
        return b""
    with tempfile.TemporaryDirectory() as folder:
        data_path, digest, signature = (os.path.join(folder, n) for n in ("data", "digest", "signature"))
        open(data_path, "wb").write(data)
        subprocess.run(["openssl", "dgst", "-sha256", "-binary", "-out", digest, data_path], check=True)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1",
                        "-in", digest, "-out", signature], check=True)
        return open(signature, "rb").read()


def u(text):
    return uuid.UUID(text).bytes


def mail(text):
    raw = b"" if text == "-" else text.encode()
    return raw.ljust(65, b"\0")


def finish(domain, head, code, pem, tail=b""):
    signature = sign(pem, domain + head)
    return head + bytes([code]) + signature.ljust(256, b"\0") + tail


def main(argv):
    kind = argv[0]
    if kind == "grant":
        gid, epoch, device, recipient, m, pin, scope, issued, expires, code, pem = argv[1:12]
        pin = bytes(16) if pin == "-" else bytes.fromhex(pin)
        head = (bytes([1]) + u(gid) + struct.pack("<I", int(epoch)) + u(device) + u(recipient) + mail(m) + pin +
                struct.pack("<IQQ", int(scope), int(issued), int(expires)))
        out = finish(b"VexaOwnerShare1", head, int(code), pem, bytes(5))
    elif kind == "revoke":
        device, gid, epoch, when, code, pem = argv[1:7]
        head = bytes([1]) + u(device) + u(gid) + struct.pack("<IQ", int(epoch), int(when))
        out = finish(b"VexaOwnerRevoke1", head, int(code), pem)
    elif kind == "transfer":
        ident, device, new, m, key, issued, expires, code, pem = argv[1:10]
        key = bytes.fromhex(key)
        head = (bytes([1]) + u(ident) + u(device) + u(new) + mail(m) + struct.pack("<H", len(key)) + key +
                struct.pack("<QQ", int(issued), int(expires)))
        out = finish(b"VexaOwnerXfer1", head, int(code), pem)
    elif kind == "possession":
        out = sign(argv[3], u(argv[1]) + bytes.fromhex(argv[2]))
    else:
        raise SystemExit("unknown kind")
    print(out.hex())


main(sys.argv[1:])
