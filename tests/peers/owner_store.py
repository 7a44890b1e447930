#!/usr/bin/python3
"""Makes a controller's owner store holding one verified owner, as a claim
followed by the cloud's certification leaves it, so that a controller
started on it is owned from its first moment.

  owner_store.py --master-key PEM --owner UUID --mail MAIL --store PATH
                 --key-out PEM | --owner-key PEM
                 [--user UUID --user-key-out PEM --certs DIR]

A fresh 2048-bit owner key is written to --key-out (PKCS #8 PEM); with
--owner-key the owner's key is read from there instead (a second
controller of the same owner). The store
is version 2 of "OTR1", big-endian: magic, version, state 2 (owned), two
reserved bytes, u64 sequence 1, the owner's uuid, u16 lengths of the
pending key, the certificate, the module state (64), the shares and the
rights; then the blobs in that order and a u16 CRC (auth_server's crc16
from the seed 0x5A5A) over everything from the version byte on. The
pending key is the owner's unsigned key record (type 2, version 3), the
certificate the same record signed with the master key.

With --user the store's rights list also lets that user in (letters "LR",
the owner level is never a right) and the user's fresh key goes to
--user-key-out, its unsigned key record (type 1, version 3) to
DIR/<uuid>.public, where the controller looks up a signer's key.
"""

import argparse
import struct
import uuid as uuidlib

from cryptography.hazmat.primitives import serialization

import auth_server as a

STORE_CRC_SEED = 0x5A5A
MODULE_STATE_SIZE = 64
KEY_DEVICE = 1
KEY_OWNER = 2
STATE_OWNED = 2


def store_bytes(owner_id, pending, cert, rights=b""):
    head = struct.pack(">BBHQ", 2, STATE_OWNED, 0, 1) + uuidlib.UUID(owner_id).bytes
    head += struct.pack(">HHHHH", len(pending), len(cert), MODULE_STATE_SIZE, 0, len(rights))
    body = head + pending + cert + bytes(MODULE_STATE_SIZE) + rights
    return b"OTR1" + body + struct.pack(">H", a.crc16(STORE_CRC_SEED, body))


def write_key(path):
    key = a.new_key()
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return key


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--master-key", required=True)
    p.add_argument("--owner", required=True)
    p.add_argument("--mail", required=True)
    p.add_argument("--store", required=True)
    p.add_argument("--key-out", default="")
    p.add_argument("--owner-key", default="")
    p.add_argument("--user", default="")
    p.add_argument("--user-key-out", default="")
    p.add_argument("--certs", default="")
    args = p.parse_args()
    if bool(args.key_out) == bool(args.owner_key):
        p.error("one of --key-out and --owner-key is required")
    key = a.load_key(args.owner_key) if args.owner_key else write_key(args.key_out)
    rights = b""
    if args.user:
        user = write_key(args.user_key_out)
        with open("%s/%s.public" % (args.certs, args.user), "wb") as f:
            f.write(a.Record(args.user, user.public_key(), KEY_DEVICE).to_bytes())
        rights = ("%s#LR!!!;" % args.user).encode() + b"\0"
    pending = a.Record(args.owner, key.public_key(), KEY_OWNER, args.mail).to_bytes()
    cert = a.Record(args.owner, key.public_key(), KEY_OWNER, args.mail).sign(a.MASTER_ID, a.load_key(args.master_key))
    with open(args.store, "wb") as f:
        f.write(store_bytes(args.owner, pending, cert.to_bytes(), rights))


if __name__ == "__main__":
    main()
