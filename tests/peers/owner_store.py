#!/usr/bin/python3
"""Makes a controller's owner store holding one verified owner, as a claim
followed by the cloud's certification leaves it, so that a controller
started on it is owned from its first moment.

  owner_store.py --master-key PEM --owner UUID --mail MAIL --store PATH
                 --key-out PEM | --owner-key PEM
                 [--user UUID --user-key-out PEM --certs DIR]
                 [--pending UUID --pending-key-out PEM]
                 [--known UUID TYPE PEM]... [--certified UUID TYPE PEM]...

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

With --pending a second owner joins the store not yet verified (state 1,
its unsigned owner record as key); the store is then version 3, which
counts its owners (u8 count and a reserved byte after the rights length)
and lists every owner after the first behind the regions: a reserved 0,
the state, the u16 length and the key record.

--known writes a fresh key to PEM and its unsigned record of that key type
to DIR; --certified the same with the record signed by the master key (an
owner-class key of type 2, 3 or 5 so signed is an identity the cloud
vouches for: a shared user, or the owner of another controller).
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
OWNER_PENDING = 1


def store_bytes(owner_id, pending, cert, rights=b"", others=()):
    """others: (state, key record) of the owners after the first."""
    version = 3 if others else 2
    head = struct.pack(">BBHQ", version, STATE_OWNED, 0, 1) + uuidlib.UUID(owner_id).bytes
    head += struct.pack(">HHHHH", len(pending), len(cert), MODULE_STATE_SIZE, 0, len(rights))
    if others:
        head += struct.pack(">BB", 1 + len(others), 0)
    body = head + pending + cert + bytes(MODULE_STATE_SIZE) + rights
    for state, record in others:
        body += struct.pack(">BBH", 0, state, len(record)) + record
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
    p.add_argument("--pending", default="")
    p.add_argument("--pending-key-out", default="")
    p.add_argument("--known", nargs=3, action="append", default=[], metavar=("UUID", "TYPE", "PEM"))
    p.add_argument("--certified", nargs=3, action="append", default=[], metavar=("UUID", "TYPE", "PEM"))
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
    master = a.load_key(args.master_key)
    for (ident, key_type, pem), signed in [(k, False) for k in args.known] + [(k, True) for k in args.certified]:
        record = a.Record(ident, write_key(pem).public_key(), int(key_type), ident[:8] + "@example.com")
        with open("%s/%s.public" % (args.certs, ident), "wb") as f:
            f.write((record.sign(a.MASTER_ID, master) if signed else record).to_bytes())
    others = []
    if args.pending:
        co_owner = write_key(args.pending_key_out)
        others.append((OWNER_PENDING, a.Record(args.pending, co_owner.public_key(), KEY_OWNER,
                                               "pending@example.com").to_bytes()))
    pending = a.Record(args.owner, key.public_key(), KEY_OWNER, args.mail).to_bytes()
    cert = a.Record(args.owner, key.public_key(), KEY_OWNER, args.mail).sign(a.MASTER_ID, master)
    with open(args.store, "wb") as f:
        f.write(store_bytes(args.owner, pending, cert.to_bytes(), rights, others))


if __name__ == "__main__":
    main()
