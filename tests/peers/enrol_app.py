#!/usr/bin/python3
"""An owner's app claiming a controller through the (stand-in) cloud router:
it connects as one more router client, joins the temporary network named
after the code, runs "OtParams" to "OtPake3" as the SPAKE2+ prover and
sends the sealed "OtClaim" with a fresh owner key.

  enrol_app.py --router-port N --network UUID --code CODE --device-id HEX
               --app-id UUID --owner-id UUID --mail MAIL --key-out PEM

--device-id is the controller's 16-byte packed device id (the prover's
context). The owner's private key is written to --key-out. Prints one line
per step:
  params <salt hex> <iterations>   status <n>   attest <payload hex>
  claimack <status> <uuid>         error <text>
and exits 0 after "claimack", 1 on a time-out or a refusal.
"""

import argparse
import socket
import sys
import time

from cryptography.hazmat.primitives import serialization

import auth_server as a
import enrol_prover as p
import wcom_wire as w

UNACK = 5
PATIENCE_S = 30.0


def say(text):
    print(text, flush=True)


class App:
    def __init__(self, args):
        self.args = args
        self.network = w.uuid_value(args.network)
        self.me = w.uuid_value(args.app_id)
        self.controller = (w.NONE, None)
        self.reader = w.FrameReader()
        self.next_id = 0x100
        self.inbox = []

    def connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.args.router_port))
        self.sock.settimeout(0.2)

    def send(self, method, payload=b""):
        self.next_id += 1
        m = w.Message(UNACK, payload=bytes([1]) + payload, id=(w.UI16, self.next_id), network=self.network,
                      src=self.me, dst=self.controller, function=(w.STRING, "OwnerTrust"),
                      channel=(w.UI8, 0), method=(w.STRING, method))
        self.sock.sendall(w.frame(w.DATA, m.encode()))

    def receive(self, method):
        """The payload (version byte off) of the next message of that name
        from the controller on the temporary network."""
        end = time.monotonic() + PATIENCE_S
        while time.monotonic() < end:
            for m in self.inbox:
                if m.method_text() == method:
                    self.inbox.remove(m)
                    return m.payload[1:]
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                self.sock.sendall(w.frame(w.KEEPALIVE))
                continue
            if not data:
                break
            for marker, body in self.reader.feed(data):
                if marker != w.DATA:
                    continue
                m = w.Message.decode(body)
                if m.network != self.network or m.dst != self.me or not m.payload or m.payload[0] != 1:
                    continue
                self.controller = m.src
                self.inbox.append(m)
        raise p.ProverError("no %s" % method)

    def run(self):
        args = self.args
        self.connect()
        self.send("OtParams")
        params = self.receive("OtParamsRsp")
        n = params[0]
        salt, iterations = params[1:1 + n], int.from_bytes(params[1 + n:5 + n], "big")
        say("params %s %d" % (salt.hex(), iterations))
        prover = p.Prover(args.code, salt, iterations, bytes.fromhex(args.device_id))
        self.send("OtPake1", prover.X)
        _, cA = prover.finish(self.receive("OtPake2"))
        self.send("OtPake3", cA)
        status = self.receive("OtStatus")[0]
        say("status %d" % status)
        if status != 0:
            return 1
        key = prover.session_key()
        inbound, outbound = key[:16], key[16:]
        counter, plain = p.open_sealed(outbound, p.CONTROLLER_TO_APP, "OtAttest", self.receive("OtAttest"))
        say("attest %d %s" % (counter, plain.hex()))
        owner = a.new_key()
        with open(args.key_out, "wb") as f:
            f.write(owner.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                        serialization.NoEncryption()))
        record = a.Record(args.owner_id, owner.public_key(), 2, args.mail).to_bytes()
        self.send("OtClaim", p.seal(inbound, p.APP_TO_CONTROLLER, 0, "OtClaim", record))
        _, ack = p.open_sealed(outbound, p.CONTROLLER_TO_APP, "OtClaimAck", self.receive("OtClaimAck"))
        say("claimack %d %s" % (ack[0], w.value_text((w.UUID, ack[1:17]))))
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--network", "--code", "--device-id", "--app-id", "--owner-id", "--mail", "--key-out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--router-port", type=int, required=True)
    try:
        return App(parser.parse_args()).run()
    except (p.ProverError, OSError) as error:
        say("error %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
