#!/usr/bin/python3
"""The app's side of the controller's code enrolment: it turns the code read
off the panel into w0 and w1, makes the SPAKE2+ prover share, checks the
controller's confirmation, answers its own and derives the session key.

Written from the protocol description alone, on Debian's python3:
python3-cryptography for PBKDF2, HKDF, HMAC and k*G, python3-ecdsa for the
point sums and the other multiplications. Nothing here comes from the
controller's code, so a test that runs both checks two readings of the same
exchange.

Command line (hex in, "name hex" lines out):
  derive  --code C --salt S --iterations N                     -> w0, w1, L
  share   --code C --salt S --iterations N --device-id D --x X -> context, X
  confirm --code C --salt S --iterations N --device-id D --x X --pake2 P [--no-check]
          -> cb_ok, cA, session_key (status 1 when cB does not verify and
             --no-check is not given)
  seal    --key K --direction 1|2 --counter C --method M --plain P -> sealed
  open    --key K --direction 1|2 --method M --sealed S -> counter, plain
          (status 1 when the tag does not verify)
The session key's first half seals app-to-controller (direction 1), the
second half controller-to-app (direction 2).
--device-id is the controller's 16-byte packed device id; --x the prover's
scalar (random when omitted; share and confirm must then be given the same).
"""

import argparse
import hashlib
import hmac
import secrets
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.ciphers.aead import AESCCM
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from ecdsa import NIST256p
from ecdsa.ellipticcurve import Point

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
CURVE = NIST256p.curve
ORDER = NIST256p.order

M = bytes.fromhex(
    "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
    "5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c785e0ca547d55a12e2d20")
N = bytes.fromhex(
    "04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"
    "07d60aa6bfade45008a636337f5168c64d9bd36034808cd564490b1e656edbe7")

CONTEXT_LABEL = b"VaruRori OwnerTrust PAKE v1"
SESSION_KEY_INFO = b"VaruRori OwnerTrust v1 session key"


class ProverError(Exception):
    pass


def normalize(text):
    """The canonical 16-character code of what a person typed, or None."""
    out = []
    for ch in text:
        if ch in " \t\n\r-":
            continue
        if "a" <= ch <= "z":
            ch = ch.upper()
        ch = {"I": "1", "L": "1", "O": "0"}.get(ch, ch)
        if ch not in ALPHABET or len(out) == 16:
            return None
        out.append(ch)
    return "".join(out) if len(out) == 16 else None


def decode_point(data):
    if len(data) != 65 or data[0] != 4:
        raise ProverError("not an uncompressed point")
    x = int.from_bytes(data[1:33], "big")
    y = int.from_bytes(data[33:], "big")
    if not CURVE.contains_point(x, y):
        raise ProverError("point not on the curve")
    return Point(CURVE, x, y, ORDER)


def encode_point(point):
    return b"\x04" + point.x().to_bytes(32, "big") + point.y().to_bytes(32, "big")


def mul_base(k):
    key = ec.derive_private_key(k, ec.SECP256R1())
    return key.public_key().public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.UncompressedPoint)


def derive(code, salt, iterations):
    """(w0, w1) as integers from the canonical code."""
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=80, salt=salt, iterations=iterations)
    ws = kdf.derive(code.encode("ascii"))
    return int.from_bytes(ws[:40], "big") % ORDER, int.from_bytes(ws[40:], "big") % ORDER


def short_id(device_id):
    """Bytes 0 to 3, "-", bytes 10 to 15 of the packed id, lower-case hex."""
    return device_id[0:4].hex() + "-" + device_id[10:16].hex()


def context_hash(device_id, salt, iterations):
    data = CONTEXT_LABEL + short_id(device_id).encode("ascii") + salt + iterations.to_bytes(4, "little")
    return hashlib.sha256(data).digest()


def transcript(context, X, Y, Z, V, w0):
    tt = b""
    for field in (context, b"", b"", M, N, X, Y, Z, V, w0.to_bytes(32, "big")):
        tt += len(field).to_bytes(8, "little") + field
    return tt


def hkdf(key, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(key)


class Prover:
    def __init__(self, code, salt, iterations, device_id, x=None):
        canonical = normalize(code)
        if canonical is None:
            raise ProverError("the code does not normalise")
        self.w0, self.w1 = derive(canonical, salt, iterations)
        self.context = context_hash(device_id, salt, iterations)
        self.x = x if x is not None else 1 + secrets.randbelow(ORDER - 1)
        xG = decode_point(mul_base(self.x))
        self.X = encode_point(xG + decode_point(M) * self.w0)
        self.ke = None

    def finish(self, pake2, check=True):
        """Takes Y || cB, returns (cB verified, cA)."""
        if len(pake2) != 97:
            raise ProverError("the verifier's answer is not 97 bytes")
        Y, cB = pake2[:65], pake2[65:]
        unblinded = decode_point(Y) + (-(decode_point(N) * self.w0))
        Z = encode_point(unblinded * self.x)
        V = encode_point(unblinded * self.w1)
        h = hashlib.sha256(transcript(self.context, self.X, Y, Z, V, self.w0)).digest()
        ka, self.ke = h[:16], h[16:]
        kc = hkdf(ka, None, b"ConfirmationKeys", 32)
        expected = hmac.new(kc[16:], self.X, hashlib.sha256).digest()
        ok = hmac.compare_digest(expected, cB)
        if check and not ok:
            raise ProverError("the verifier's confirmation does not verify")
        return ok, hmac.new(kc[:16], Y, hashlib.sha256).digest()

    def session_key(self):
        return hkdf(self.ke, self.context, SESSION_KEY_INFO, 32)


APP_TO_CONTROLLER = 1
CONTROLLER_TO_APP = 2


def nonce(direction, counter):
    return bytes([direction]) + counter.to_bytes(8, "big") + bytes(4)


def seal(key, direction, counter, method, plain):
    """counter || AES-128-CCM ciphertext || 16-byte tag, the method name as associated data."""
    return counter.to_bytes(8, "big") + AESCCM(key, tag_length=16).encrypt(
        nonce(direction, counter), plain, method.encode())


def open_sealed(key, direction, method, sealed):
    """(counter, plaintext); raises when the tag does not verify."""
    if len(sealed) < 24:
        raise ProverError("sealed payload shorter than 24 bytes")
    counter = int.from_bytes(sealed[:8], "big")
    try:
        plain = AESCCM(key, tag_length=16).decrypt(nonce(direction, counter), sealed[8:], method.encode())
    except InvalidTag:
        raise ProverError("the tag does not verify")
    return counter, plain


def main():
    parser = argparse.ArgumentParser(description="SPAKE2+ prover of the controller's code enrolment")
    parser.add_argument("command", choices=["derive", "share", "confirm", "seal", "open"])
    parser.add_argument("--code")
    parser.add_argument("--salt", default="")
    parser.add_argument("--iterations", type=int, default=0)
    parser.add_argument("--key")
    parser.add_argument("--direction", type=int, default=APP_TO_CONTROLLER)
    parser.add_argument("--counter", type=int, default=0)
    parser.add_argument("--method")
    parser.add_argument("--plain", default="")
    parser.add_argument("--sealed", default="")
    parser.add_argument("--device-id", default="00" * 16)
    parser.add_argument("--x")
    parser.add_argument("--pake2")
    parser.add_argument("--no-check", action="store_true")
    args = parser.parse_args()
    salt = bytes.fromhex(args.salt)

    if args.command == "seal":
        print("sealed", seal(bytes.fromhex(args.key), args.direction, args.counter, args.method,
                             bytes.fromhex(args.plain)).hex())
        return 0
    if args.command == "open":
        try:
            counter, plain = open_sealed(bytes.fromhex(args.key), args.direction, args.method,
                                         bytes.fromhex(args.sealed))
        except ProverError as error:
            print(error, file=sys.stderr)
            return 1
        print("counter", counter)
        print("plain", plain.hex())
        return 0

    if args.command == "derive":
        code = normalize(args.code)
        if code is None:
            print("the code does not normalise", file=sys.stderr)
            return 2
        w0, w1 = derive(code, salt, args.iterations)
        print("w0", w0.to_bytes(32, "big").hex())
        print("w1", w1.to_bytes(32, "big").hex())
        print("L", mul_base(w1).hex())
        return 0

    x = int(args.x, 16) if args.x else None
    try:
        prover = Prover(args.code, salt, args.iterations, bytes.fromhex(args.device_id), x)
        if args.command == "share":
            print("context", prover.context.hex())
            print("X", prover.X.hex())
            return 0
        ok, cA = prover.finish(bytes.fromhex(args.pake2 or ""), check=not args.no_check)
    except ProverError as error:
        print(error, file=sys.stderr)
        return 1
    print("cb_ok", 1 if ok else 0)
    print("cA", cA.hex())
    print("session_key", prover.session_key().hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
