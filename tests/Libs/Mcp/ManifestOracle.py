#!/usr/bin/python3
"""The second reading of MCP access manifests and tokens, written from the
format alone: the signed transcript packed with struct, signatures made by
openssl, tokens encoded with python's base64 in either alphabet.

usage:
  ManifestOracle.py transcript              < manifest.json   hex of the signed bytes
  ManifestOracle.py sign KEY.pem SIZE [url] < manifest.json   the manifest with signSize and signature
  ManifestOracle.py token MANIFEST_ID SECRET_HEX [url]        the 64-character token
  ManifestOracle.py hash SECRET_HEX                           hex SHA-256 of the secret
"""
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import uuid

TAG = b"VexaMcpManifest1"


def text(value):
    data = value.encode("utf-8")
    assert len(data) <= 48
    return data.ljust(48, b"\0")


def transcript(manifest):
    sites = manifest["sites"]
    tokens = manifest.get("tokens", [])
    out = TAG + struct.pack("<B16sI16sBB", manifest["v"], uuid.UUID(manifest["manifestId"]).bytes,
                            manifest["version"], uuid.UUID(manifest["signerId"]).bytes, len(sites), len(tokens))
    for site in sites:
        out += text(site["name"]) + uuid.UUID(site["network"]).bytes
    for token in tokens:
        out += struct.pack("<32sIQ", bytes.fromhex(token["hash"]), token["scope"], token.get("expiresAt", 0))
        out += text(token.get("label", ""))
    return out


def sign(manifest, key, size, url):
    digest = hashlib.sha256(transcript(manifest)).digest()
    with tempfile.TemporaryDirectory() as folder:
        digest_file = os.path.join(folder, "digest")
        signature_file = os.path.join(folder, "signature")
        with open(digest_file, "wb") as f:
            f.write(digest)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-pkeyopt", "rsa_padding_mode:pkcs1",
                        "-in", digest_file, "-out", signature_file], check=True)
        with open(signature_file, "rb") as f:
            signature = f.read()
    manifest["signSize"] = size
    encode = base64.urlsafe_b64encode if url else base64.standard_b64encode
    manifest["signature"] = encode(signature).decode()
    return manifest


def main():
    command = sys.argv[1]
    if command == "transcript":
        print(transcript(json.load(sys.stdin)).hex())
    elif command == "sign":
        url = len(sys.argv) > 4 and sys.argv[4] == "url"
        print(json.dumps(sign(json.load(sys.stdin), sys.argv[2], int(sys.argv[3]), url)))
    elif command == "token":
        raw = uuid.UUID(sys.argv[2]).bytes + bytes.fromhex(sys.argv[3])
        url = len(sys.argv) > 4 and sys.argv[4] == "url"
        print((base64.urlsafe_b64encode if url else base64.standard_b64encode)(raw).decode())
    elif command == "hash":
        print(hashlib.sha256(bytes.fromhex(sys.argv[2])).hexdigest())
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
