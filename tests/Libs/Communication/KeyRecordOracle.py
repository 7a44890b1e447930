#!/usr/bin/python3
"""A second reading of the key-record files, written from the format and not
from the C++ code: it checks the CRC-16 trailer, parses every field, checks a
certificate's signature over the bare SHA-256 digest of the signed data, and
opens a private-key lock with PBKDF2 and AES-256-CBC itself.

  KeyRecordOracle.py public FILE [SIGNER_PUBLIC_DER]
  KeyRecordOracle.py private FILE [wrap WRAPKEYFILE | passphrase TEXT]

Prints one "name=value" line per field; exits non-zero on any mismatch.
"""
import hashlib
import sys

import crcmod
from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def crc16(seed, data):
    # Reflected CCITT polynomial, register started at the seed; the stored
    # value is the seed ANDed with the complemented register.
    register = crcmod.mkCrcFun(0x11021, initCrc=seed, rev=True, xorOut=0)(data)
    return seed & ~register & 0xFFFF


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise SystemExit("field runs past the body")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def number(self, n):
        return int.from_bytes(self.take(n), "big")


def frame(path, seed):
    data = open(path, "rb").read()
    version, length = data[0], int.from_bytes(data[1:3], "big")
    body = data[3:3 + length]
    stored = int.from_bytes(data[3 + length:5 + length], "big")
    if len(data) != length + 5:
        raise SystemExit("file is %d bytes, frame says %d" % (len(data), length + 5))
    if stored != crc16(seed, body):
        raise SystemExit("crc mismatch")
    print("version=%d" % version)
    print("length=%d" % length)
    return version, Reader(body)


def identity(version, r):
    print("id=%s" % r.take(16).hex())
    if version >= 2:
        print("mail=%s" % r.take(r.number(1)).decode())
    if version == 3:
        print("type=%d" % r.number(1))


def public(path, signer_path):
    version, r = frame(path, 0xAFAF)
    start = r.at
    identity(version, r)
    expiry = r.number(8)
    print("expiry=%d" % expiry)
    print("bits=%d" % r.number(2))
    der = r.take(r.number(2))
    signed_data = r.data[start:start + 16]
    if version == 3:
        signed_data = r.data[start:r.at - 2 - len(der) - 2 - 8]
    signed_data += expiry.to_bytes(8, "big") + der
    key = serialization.load_der_public_key(der)
    print("modulus=%d" % key.key_size)
    sign_bits = r.number(2)
    print("signbits=%d" % sign_bits)
    if sign_bits:
        print("signer=%s" % r.take(16).hex())
        signature = r.take(sign_bits // 8)
        digest = hashlib.sha256(signed_data).digest()
        if signer_path:
            # No DigestInfo: the signature carries the bare digest.
            signer = serialization.load_der_public_key(open(signer_path, "rb").read())
            if signer.recover_data_from_signature(signature, asym.PKCS1v15(), None) != digest:
                raise SystemExit("signature does not cover the signed data")
            print("signature=valid")
    if r.at != len(r.data):
        raise SystemExit("bytes left in the body")


def private(path, how, secret):
    version, r = frame(path, 0xFAFA)
    identity(version, r)
    lock = r.number(1)
    print("lock=%d" % lock)
    print("bits=%d" % r.number(2))
    blob = r.take(r.number(2))
    if lock in (1, 2):
        iv, salt = r.take(16), r.take(64)
        iterations = r.number(4) if lock == 2 else 1024
        print("iterations=%d" % iterations)
        if how == "wrap":
            key = hashlib.pbkdf2_hmac("md5", open(secret, "rb").read(), salt, 1024, 32)
        elif lock == 1:
            key = hashlib.pbkdf2_hmac("md5", secret.encode(), salt, 1024, 32)
        else:
            key = hashlib.pbkdf2_hmac("sha256", secret.encode(), salt, iterations, 32)
        decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
        padded = decryptor.update(blob) + decryptor.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        blob = unpadder.update(padded) + unpadder.finalize()
    if r.at != len(r.data):
        raise SystemExit("bytes left in the body")
    print("der=%s" % blob.hex())


if sys.argv[1] == "public":
    public(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
else:
    private(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "", sys.argv[4] if len(sys.argv) > 4 else "")
