#!/usr/bin/python3
"""A stand-in cloud router: a TCP server speaking wCom link frames that
relays messages between its connected clients by network and destination
(to the client a destination was seen behind, else to every other client),
and plays the cloud's central server itself.

  cloud_router.py [--host 127.0.0.1] [--port 0] [--want-data always|changed|never]

Prints "port N" (the link port) and "control N" (a line-command port) at
start, then one line per event:
  connect <client>              disconnect <client>
  heartbeat <client> <md5 hex>  (answered unless silent)
  data <client> <md5 hex> ok|bad <document text>
  relay <from> <to> <network> <method>
  frame <client> <marker hex> <body length>   (with --verbose)
Commands (on the control port or standard input, one a line; each is
answered "ok <command>" on the control connection and printed):
  silent   the central server stops answering (the link stays alive)
  talk     the central server answers again
  mute     nothing at all is sent any more, keep-alives included
  unmute   sending resumes
  drop     every client connection is closed
  quit

Keep-alives: every frame received that gets nothing else back is answered
with a keep-alive, so a client driven by a test clock sees its link alive
on its own time scale; one is also sent after 2 s without a frame.

The central server sits on network 0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38 as
device 53455256-0000-0000-0000-345a606ee010. "Heartbeat" (Request, body 1
and the 16-byte MD5 of the client's central-data document) is answered
with a Response 1, 0, <want> where want is 1 when the server wants the
document; "Data" (Ack, body 1, the MD5, the document text) is confirmed.
"""

import argparse
import hashlib
import selectors
import socket
import sys
import time

import wcom_wire as w

CENTRAL_NETWORK = w.uuid_value("0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38")
CENTRAL_SERVER = w.uuid_value("53455256-0000-0000-0000-345a606ee010")
KEEPALIVE_S = 2.0


def say(text):
    print(text, flush=True)


class Client:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.reader = w.FrameReader()
        self.out = b""
        self.last_sent = time.monotonic()
        self.seen = set()              # (network, src) it sent from


class Router:
    def __init__(self, args):
        self.args = args
        self.sel = selectors.DefaultSelector()
        self.clients = {}
        self.count = 0
        self.silent = False
        self.muted = False
        self.stored_md5 = None
        self.controls = {}
        self.running = True

    def listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.args.host, port))
        s.listen(16)
        s.setblocking(False)
        return s

    def start(self):
        self.link = self.listen(self.args.port)
        self.control = self.listen(0)
        self.sel.register(self.link, selectors.EVENT_READ, ("accept", None))
        self.sel.register(self.control, selectors.EVENT_READ, ("control-accept", None))
        if not sys.stdin.isatty() and sys.stdin.readable():
            try:
                self.sel.register(sys.stdin, selectors.EVENT_READ, ("stdin", None))
            except (ValueError, PermissionError, OSError):
                pass
        say("port %d" % self.link.getsockname()[1])
        say("control %d" % self.control.getsockname()[1])

    # Sending

    def send(self, client, data):
        if self.muted:
            return
        client.out += data
        client.last_sent = time.monotonic()
        self.flush(client)

    def flush(self, client):
        try:
            while client.out:
                n = client.sock.send(client.out)
                client.out = client.out[n:]
        except BlockingIOError:
            pass
        except OSError:
            self.close(client)

    def send_message(self, client, message):
        self.send(client, w.frame(w.DATA, message.encode()))

    # Connections

    def accept(self):
        sock, _ = self.link.accept()
        sock.setblocking(False)
        self.count += 1
        client = Client(self.count, sock)
        self.clients[sock] = client
        self.sel.register(sock, selectors.EVENT_READ, ("client", client))
        say("connect %d" % client.number)

    def close(self, client):
        if client.sock not in self.clients:
            return
        del self.clients[client.sock]
        self.sel.unregister(client.sock)
        client.sock.close()
        say("disconnect %d" % client.number)

    def read_client(self, client):
        try:
            data = client.sock.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.close(client)
            return
        for marker, body in client.reader.feed(data):
            sent = client.last_sent
            self.on_frame(client, marker, body)
            if client.last_sent == sent and client.sock in self.clients:
                self.send(client, w.frame(w.KEEPALIVE))

    def on_frame(self, client, marker, body):
        if self.args.verbose:
            say("frame %d %02x %d" % (client.number, marker, len(body)))
        if marker == w.HELLO:
            self.send(client, w.frame(w.HELLO_ANSWER))
        elif marker == w.DATA:
            try:
                message = w.Message.decode(body)
            except (ValueError, IndexError) as e:
                say("bad-frame %d %s" % (client.number, e))
                return
            self.on_message(client, message)

    # Messages

    def on_message(self, client, message):
        if message.src[0] != w.NONE:
            client.seen.add((message.network, message.src))
        if message.network == CENTRAL_NETWORK and message.dst == CENTRAL_SERVER:
            self.central(client, message)
            return
        others = [c for c in self.clients.values() if c is not client]
        if message.dst[0] != w.NONE:
            # A destination seen behind a client goes there only; one never
            # seen goes to everyone, as a learning switch does.
            known = [c for c in others if (message.network, message.dst) in c.seen]
            others = known or others
        for other in others:
            say("relay %d %d %s %s" % (client.number, other.number, w.value_text(message.network),
                                       message.method_text() or "-"))
            self.send_message(other, message)

    def central(self, client, message):
        method = message.method_text()
        if method == "Heartbeat" and message.type == w.REQUEST:
            md5 = message.payload[1:17]
            say("heartbeat %d %s" % (client.number, md5.hex()))
            if self.silent:
                return
            if self.args.want_data == "always":
                want = 1
            elif self.args.want_data == "never":
                want = 0
            else:
                want = 1 if md5 != self.stored_md5 else 0
            self.send_message(client, message.reply(w.RESPONSE, bytes([1, 0, want])))
        elif method == "Data" and message.type == w.ACK:
            if self.silent:
                return
            md5, text = message.payload[1:17], message.payload[17:]
            ok = hashlib.md5(text).digest() == md5
            if ok:
                self.stored_md5 = md5
            say("data %d %s %s %s" % (client.number, md5.hex(), "ok" if ok else "bad",
                                      text.decode(errors="replace")))
            self.send_message(client, message.reply(w.CONFIRM_ACK))

    # Commands

    def command(self, line):
        line = line.strip()
        if line == "silent":
            self.silent = True
        elif line == "talk":
            self.silent = False
        elif line == "mute":
            self.muted = True
        elif line == "unmute":
            self.muted = False
        elif line == "drop":
            for client in list(self.clients.values()):
                self.close(client)
        elif line == "quit":
            self.running = False
        elif line:
            return "unknown " + line
        return "ok " + line

    def control_accept(self):
        sock, _ = self.control.accept()
        sock.setblocking(True)
        self.controls[sock] = b""
        self.sel.register(sock, selectors.EVENT_READ, ("control", sock))

    def read_control(self, sock):
        w.read_control_lines(self.sel, self.controls, sock, self.command, say)

    def read_stdin(self):
        line = sys.stdin.readline()
        if not line:
            self.sel.unregister(sys.stdin)
            return
        say(self.command(line))

    def keepalives(self):
        now = time.monotonic()
        for client in list(self.clients.values()):
            if now - client.last_sent >= KEEPALIVE_S:
                self.send(client, w.frame(w.KEEPALIVE))
                client.last_sent = now

    def run(self):
        self.start()
        while self.running:
            for key, _ in self.sel.select(timeout=0.5):
                kind, data = key.data
                if kind == "accept":
                    self.accept()
                elif kind == "control-accept":
                    self.control_accept()
                elif kind == "client":
                    self.read_client(data)
                elif kind == "control":
                    self.read_control(data)
                elif kind == "stdin":
                    self.read_stdin()
            self.keepalives()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--verbose", action="store_true", help="print every frame received")
    p.add_argument("--want-data", choices=("always", "changed", "never"), default="changed")
    Router(p.parse_args()).run()


if __name__ == "__main__":
    main()
