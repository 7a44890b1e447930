#!/usr/bin/python3
"""An owner's app claiming a controller through the (stand-in) cloud router:
it connects as one more router client, joins the temporary network named
after the code, runs "OtParams" to "OtPake3" as the SPAKE2+ prover and
sends the sealed "OtClaim" with a fresh owner key.

  enrol_app.py --router-port N [--network UUID] --code CODE --device-id HEX
               --app-id UUID --owner-id UUID --mail MAIL --key-out PEM
               [--attest] [--replay] [--tries N]

Without --network the app finds the network as an app does, from the code:
the version-5 uuid of the 16 characters under the enrolment namespace.

--device-id is the controller's 16-byte packed device id (the prover's
context). The owner's private key is written to --key-out. With --attest
the app asks for the attestation certificate before it claims; with
--replay it sends one more sealed request with the claim's counter again.
--tries runs the exchange up to N times while it ends in a refusal (a
wrong code: the second try meets the back-off). Prints one line per step:
  params <salt hex> <iterations>   status <n>   attest <counter> <payload hex>
  claimack <status> <uuid>         replayed   error <text>
and exits 0 after "claimack", 1 on a time-out or a refusal.
Messages too long for one frame arrive in wCom segments, which are
answered and joined here.
"""

import argparse
import socket
import sys
import time
import uuid

from cryptography.hazmat.primitives import serialization

import auth_server as a
import enrol_prover as p
import wcom_wire as w

UNACK = 5
ENROL_NAMESPACE = uuid.UUID("6f1c2a3e-4d5b-4c6a-9e7f-2b3c4d5e6f70")
PATIENCE_S = 30.0


def say(text):
    print(text, flush=True)


class App:
    def __init__(self, args):
        self.args = args
        self.network = w.uuid_value(args.network or str(uuid.uuid5(ENROL_NAMESPACE, args.code)))
        self.me = w.uuid_value(args.app_id)
        self.controller = (w.NONE, None)
        self.reader = w.FrameReader()
        self.next_id = 0x100
        self.inbox = []
        self.incoming = {}             # segment id -> Reassembly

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
        return self.receive_any((method,))[1]

    def receive_any(self, methods):
        """(name, payload) of the next message with one of the names."""
        end = time.monotonic() + PATIENCE_S
        while time.monotonic() < end:
            for m in self.inbox:
                if m.method_text() in methods:
                    self.inbox.remove(m)
                    return m.method_text(), m.payload[1:]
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
                if m.network != self.network or m.dst != self.me:
                    continue
                if m.type == w.SEGMENT_REQUEST and m.segment:
                    m = self.on_segment(m)
                if not m or not m.payload or m.payload[0] != 1:
                    continue
                self.controller = m.src
                self.inbox.append(m)
        raise p.ProverError("no %s" % " or ".join(methods))

    def on_segment(self, m):
        """Answers one segment; the joined message once the last came."""
        _, address, size = m.segment
        key = m.segment[0]
        body = m.payload
        if address == 0 and size:
            if key not in self.incoming:
                carried_id, _ = w.decode_value(body, 2)
                self.incoming[key] = a.Reassembly(m, body[1], carried_id)
            self.sock.sendall(w.frame(w.DATA, m.reply(w.SEGMENT_RESPONSE, bytes([0, 0])).encode()))
        elif address and not size and key in self.incoming:
            chunk = body[1:]
            self.incoming[key].data[address - 1:address - 1 + len(chunk)] = chunk
            answer = m.reply(w.SEGMENT_RESPONSE, bytes([0]) + len(chunk).to_bytes(4, "big"))
            self.sock.sendall(w.frame(w.DATA, answer.encode()))
        elif address and size and key in self.incoming:
            whole = self.incoming.pop(key)
            self.sock.sendall(w.frame(w.DATA, m.reply(w.SEGMENT_RESPONSE, bytes([0])).encode()))
            whole.message.payload = bytes(whole.data)
            return whole.message
        return None

    def exchange(self):
        """OtParams to OtStatus: the prover, or None after a refusal."""
        self.send("OtParams")
        name, params = self.receive_any(("OtParamsRsp", "OtStatus"))
        if name == "OtStatus":
            say("status %d" % params[0])
            return None
        n = params[0]
        salt, iterations = params[1:1 + n], int.from_bytes(params[1 + n:5 + n], "big")
        say("params %s %d" % (salt.hex(), iterations))
        prover = p.Prover(self.args.code, salt, iterations, bytes.fromhex(self.args.device_id))
        self.send("OtPake1", prover.X)
        # A wrong code shows in the controller's answer to cA, so cB is
        # not checked here.
        _, cA = prover.finish(self.receive("OtPake2"), check=False)
        self.send("OtPake3", cA)
        status = self.receive("OtStatus")[0]
        say("status %d" % status)
        return prover if status == 0 else None

    def run(self):
        args = self.args
        self.connect()
        prover = None
        for _ in range(args.tries):
            prover = self.exchange()
            if prover:
                break
        if not prover:
            return 1
        key = prover.session_key()
        inbound, outbound = key[:16], key[16:]
        counter, plain = p.open_sealed(outbound, p.CONTROLLER_TO_APP, "OtAttest", self.receive("OtAttest"))
        say("attest %d %s" % (counter, plain.hex()))
        sent = 0
        if args.attest:
            self.send("OtAttestReq", p.seal(inbound, p.APP_TO_CONTROLLER, sent, "OtAttestReq", b""))
            sent += 1
            counter, plain = p.open_sealed(outbound, p.CONTROLLER_TO_APP, "OtAttest", self.receive("OtAttest"))
            say("attest %d %s" % (counter, plain.hex()))
        owner = a.new_key()
        with open(args.key_out, "wb") as f:
            f.write(owner.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                        serialization.NoEncryption()))
        record = a.Record(args.owner_id, owner.public_key(), 2, args.mail).to_bytes()
        self.send("OtClaim", p.seal(inbound, p.APP_TO_CONTROLLER, sent, "OtClaim", record))
        _, ack = p.open_sealed(outbound, p.CONTROLLER_TO_APP, "OtClaimAck", self.receive("OtClaimAck"))
        say("claimack %d %s" % (ack[0], w.value_text((w.UUID, ack[1:17]))))
        if args.replay:
            self.send("OtInfo", p.seal(inbound, p.APP_TO_CONTROLLER, sent, "OtInfo", b""))
            say("replayed")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--network")
    for name in ("--code", "--device-id", "--app-id", "--owner-id", "--mail", "--key-out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--router-port", type=int, required=True)
    parser.add_argument("--attest", action="store_true")
    parser.add_argument("--replay", action="store_true")
    parser.add_argument("--tries", type=int, default=1)
    try:
        return App(parser.parse_args()).run()
    except (p.ProverError, OSError) as error:
        say("error %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
