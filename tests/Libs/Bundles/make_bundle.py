#!/usr/bin/python3
"""Builds a signed bundle for the tests, from a JSON description, with
python's zipfile, sha256sum and openssl; nothing of the controller's code.

  make_bundle.py SPEC.json OUT.bundle

SPEC keys (all optional):
  "publickey": hex of the publisher's key record (entry "publickey.cpk")
  "pem": the publisher's private key, signs "manifest.json" with
         openssl pkeyutl -sign over openssl dgst -sha256 -binary
  "signature": hex of a signature to store instead of signing
  "manifest": the manifest object; its "files" is made from the assets
              (those with "list" not false) unless it is given
  "manifest_text": the manifest's exact text instead
  "tamper": add one byte (a space) to the manifest after signing
  "assets": [{"path", "text" or "hex" or "zeros": n, "list": bool,
              "digest": "upper" | "wrong" | an explicit digest,
              "deflate": bool, "claim": n (directory size to write)}]
  "omit": entry names to leave out
  "names": {"manifest.json": "MANIFEST.JSON", ...} entry names to use
  "zip": build the archive with Info-ZIP's zip from a folder of the
         entries (folder entries included) instead of zipfile
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile


def sha256sum(data):
    out = subprocess.run(["sha256sum"], input=data, check=True, capture_output=True).stdout
    return out.split()[0].decode()


def sign(pem, data):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "manifest")
        with open(path, "wb") as f:
            f.write(data)
        digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary", path], check=True,
                                capture_output=True).stdout
        with open(path + ".sha", "wb") as f:
            f.write(digest)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1",
                               "-in", path + ".sha"], check=True, capture_output=True).stdout


def asset_bytes(asset):
    if "hex" in asset:
        return bytes.fromhex(asset["hex"])
    if "zeros" in asset:
        return bytes(asset["zeros"])
    return asset.get("text", "").encode()


def patch_claims(path, claims):
    """Writes another uncompressed size into the local and central headers."""
    data = bytearray(open(path, "rb").read())
    for name, size in claims.items():
        encoded = name.encode()
        at = 0
        while True:
            local = data.find(b"PK\x03\x04", at)
            if local < 0:
                break
            length = struct.unpack_from("<H", data, local + 26)[0]
            if data[local + 30:local + 30 + length] == encoded:
                struct.pack_into("<I", data, local + 22, size)
            at = local + 4
        at = 0
        while True:
            central = data.find(b"PK\x01\x02", at)
            if central < 0:
                break
            length = struct.unpack_from("<H", data, central + 28)[0]
            if data[central + 46:central + 46 + length] == encoded:
                struct.pack_into("<I", data, central + 24, size)
            at = central + 4
    open(path, "wb").write(bytes(data))


def zip_tool(out, spec, names, omit, text, signature, assets):
    with tempfile.TemporaryDirectory() as folder:
        entries = [("manifest.json", text), ("signature.bin", signature)]
        if "publickey" in spec:
            entries.append(("publickey.cpk", bytes.fromhex(spec["publickey"])))
        entries += [(a["path"], asset_bytes(a)) for a in assets if not a.get("dir")]
        for name, data in entries:
            if name in omit:
                continue
            path = os.path.join(folder, names.get(name, name))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        target = os.path.abspath(out)
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", "-r", "-X", target, "."], cwd=folder, check=True)


def main():
    spec = json.load(open(sys.argv[1]))
    out = sys.argv[2]
    names = spec.get("names", {})
    omit = set(spec.get("omit", []))
    assets = spec.get("assets", [])
    manifest = spec.get("manifest", {})
    if "manifest_text" in spec:
        text = spec["manifest_text"].encode()
    else:
        if "files" not in manifest:
            files = []
            for asset in assets:
                if asset.get("list", True) is False:
                    continue
                digest = sha256sum(asset_bytes(asset))
                wanted = asset.get("digest")
                if wanted == "upper":
                    digest = digest.upper()
                elif wanted == "wrong":
                    digest = ("0" if digest[0] != "0" else "1") + digest[1:]
                elif wanted:
                    digest = wanted
                files.append({"path": asset["path"], "sha256": digest})
            manifest = dict(manifest, files=files)
        text = json.dumps(manifest, indent=1).encode()
    if "signature" in spec:
        signature = bytes.fromhex(spec["signature"])
    elif "pem" in spec:
        signature = sign(spec["pem"], text)
    else:
        signature = b""
    if spec.get("tamper"):
        text = text + b" "
    if spec.get("zip"):
        return zip_tool(out, spec, names, omit, text, signature, assets)
    claims = {}
    with zipfile.ZipFile(out, "w") as z:
        entries = []
        if "publickey" in spec:
            entries.append(("publickey.cpk", bytes.fromhex(spec["publickey"]), False))
        entries.append(("manifest.json", text, True))
        entries.append(("signature.bin", signature, False))
        for name, data, deflate in entries:
            if name not in omit:
                z.writestr(names.get(name, name), data,
                           zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED)
        for asset in assets:
            if asset.get("dir"):
                z.writestr(zipfile.ZipInfo(asset["path"]), b"")
                continue
            method = zipfile.ZIP_DEFLATED if asset.get("deflate", True) else zipfile.ZIP_STORED
            z.writestr(asset["path"], asset_bytes(asset), method)
            if "claim" in asset:
                claims[asset["path"]] = asset["claim"]
    patch_claims(out, claims)


main()
