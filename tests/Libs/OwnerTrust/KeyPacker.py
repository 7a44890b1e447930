#!/usr/bin/python3
"""Packs public-key records from their fields, written from the record
format and not from the C++ code, for the ownership tests. A signature is
made by openssl over the bare SHA-256 digest of the signed data (no
DigestInfo) and checked back with pkeyutl -verifyrecover.

  KeyPacker.py ID MAIL TYPE VERSION EXPIRY DERFILE [SIGNER_ID SIGNER_PEM]

Prints the record as hex.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

import crcmod
from cryptography.hazmat.primitives import serialization


def crc16(seed, data):
    register = crcmod.mkCrcFun(0x11021, initCrc=seed, rev=True, xorOut=0)(data)
    return seed & ~register & 0xFFFF


def sign(pem, data):
    digest = hashlib.sha256(data).digest()
    with tempfile.TemporaryDirectory() as folder:
        digest_path = os.path.join(folder, "digest")
        signature_path = os.path.join(folder, "signature")
        with open(os.path.join(folder, "data"), "wb") as f:
            f.write(data)
        subprocess.run(["openssl", "dgst", "-sha256", "-binary", "-out", digest_path,
                        os.path.join(folder, "data")], check=True)
        if open(digest_path, "rb").read() != digest:
            raise SystemExit("openssl digest differs")
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1",
                        "-in", digest_path, "-out", signature_path], check=True)
        recovered = subprocess.run(["openssl", "pkeyutl", "-verifyrecover", "-inkey", pem, "-pkeyopt",
                                    "rsa_padding_mode:pkcs1", "-in", signature_path],
                                   check=True, capture_output=True).stdout
        if recovered != digest:
            raise SystemExit("signature does not recover the digest")
        return open(signature_path, "rb").read()


def main():
    key_id, mail, key_type, version, expiry, der_path = sys.argv[1:7]
    key_id = bytes.fromhex(key_id.replace("-", ""))
    mail = mail.encode() if mail != "-" else b""
    key_type, version, expiry = int(key_type), int(version), int(expiry)
    der = open(der_path, "rb").read()
    bits = serialization.load_der_public_key(der).key_size
    identity = key_id
    if version >= 2:
        identity += bytes([len(mail)]) + mail
    if version == 3:
        identity += bytes([key_type])
    body = identity + expiry.to_bytes(8, "big") + bits.to_bytes(2, "big") + len(der).to_bytes(2, "big") + der
    if len(sys.argv) > 8:
        signer_id = bytes.fromhex(sys.argv[7].replace("-", ""))
        signed = key_id + (identity[16:] if version == 3 else b"") + expiry.to_bytes(8, "big") + der
        signature = sign(sys.argv[8], signed)
        body += (len(signature) * 8).to_bytes(2, "big") + signer_id + signature
    else:
        body += (0).to_bytes(2, "big")
    record = bytes([version]) + len(body).to_bytes(2, "big") + body + crc16(0xAFAF, body).to_bytes(2, "big")
    print(record.hex())


main()
