#!/usr/bin/python3
"""A stand-in for the front panel's bridge: the microcontroller that carries
I2C over a serial line to the panel's SH1106 OLED and reports the knob and
the push button.

It opens a pty pair and serves the controller on the slave side, printing
"PTY <path>" and "CONTROL <path>" once it is ready. Bytes from the
controller:
  FF n addr <n bytes> 1F   I2C write; answered "/" (or "." or nothing, as set)
  FE addr|1 n / FD addr reg n   I2C read; answered "," n and n zero bytes
  1F                       keep-alive
Writes to 0x78 drive an SH1106 emulator built from the chip's data sheet:
control bytes 0x80 (one command) / 0x00 (commands follow) / 0x40 (data
follow) / 0xC0 (one data byte), page address 0xB0-0xB7, column address
nibbles 0x00-0x0F and 0x10-0x1F, 0xAE/0xAF display off/on, two-byte
commands 0x81 0xA8 0xAD 0xD3 0xD5 0xD9 0xDA 0xDB; display data goes to a
132 x 64 RAM with the column counting up after every byte.

Control: one line a command on the UNIX socket, one line back:
  hello | greet | ack | nak | silent | input <0..8> |
  png <path> [scale] (columns 2 to 129 as a PNG, lit pixels white) |
  ram (the visible 8 x 128 bytes in hex) | stats | quit
"hello" greets once. "greet" greets now and every 2 s until a byte comes
from the controller: the controller drains its line when it opens it and
then waits for a hello, so a test that cannot know when the line was
opened (a real program, started elsewhere) greets until it is answered.
A controller that runs speaks within a second (keep-alive or probe).
With --png the bridge keeps that picture of the display at the path
(scale 4) as it changes, at most five times a second, for a person to open.
With --rate the bridge takes at most that many bytes a second from the
line, so that writes meet a full buffer as on a real serial line.
usage: panel_bridge.py --control <socket path> [--rate <bytes per second>] [--png <path>]
"""
import argparse
import os
import select
import socket
import struct
import sys
import time
import tty
import zlib

INPUT_CODES = [0x0A, 0x0B, 0x0C, 0x0D, 0xAD, 0xBD, 0xCD, 0x0E, 0x0F]
TWO_BYTE = {0x81, 0xA8, 0xAD, 0xD3, 0xD5, 0xD9, 0xDA, 0xDB}
DISPLAY = 0x78


class SH1106:
    def __init__(self):
        self.ram = [[0] * 132 for _ in range(8)]
        self.page = 0
        self.column = 0
        self.on = False
        self.pending = None      # a two-byte command waiting for its argument
        self.commands = 0
        self.data_bytes = 0

    def command(self, c):
        self.commands += 1
        if self.pending is not None:
            self.pending = None
            return
        if c in TWO_BYTE:
            self.pending = c
        elif 0xB0 <= c <= 0xB7:
            self.page = c - 0xB0
        elif c <= 0x0F:
            self.column = (self.column & 0xF0) | c
        elif c <= 0x1F:
            self.column = (self.column & 0x0F) | ((c & 0x0F) << 4)
        elif c == 0xAE:
            self.on = False
        elif c == 0xAF:
            self.on = True

    def data(self, b):
        self.data_bytes += 1
        if self.column < 132:
            self.ram[self.page][self.column] = b
            self.column += 1    # stops at the last column

    def transfer(self, payload):
        i = 0
        while i < len(payload):
            control = payload[i]
            i += 1
            is_data = control & 0x40
            if control & 0x80:          # one byte, then another control byte
                if i < len(payload):
                    (self.data if is_data else self.command)(payload[i])
                i += 1
                continue
            for b in payload[i:]:
                (self.data if is_data else self.command)(b)
            return

    def visible(self):
        return bytes(b for page in self.ram for b in page[2:130])

    def seen(self):
        """What a picture shows: the visible RAM while switched on."""
        return self.visible() if self.on else b''

    def png(self, path, scale):
        """What a person sees: the visible columns, dark while switched off."""
        w, h = 128 * scale, 64 * scale
        rows = []
        for y in range(64):
            line = bytearray()
            for x in range(128):
                lit = self.on and (self.ram[y // 8][x + 2] >> (y % 8)) & 1
                line += (b'\xff' if lit else b'\x00') * scale
            rows += [b'\x00' + bytes(line)] * scale
        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
        data = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))
        with open(path + '.part', 'wb') as f:
            f.write(data)
        os.replace(path + '.part', path)


class Bridge:
    def __init__(self, fd):
        self.fd = fd
        self.display = SH1106()
        self.mode = 'ack'
        self.buffer = bytearray()
        self.writes = 0
        self.received = 0
        self.next_greeting = None   # monotonic s while greeting until answered
        self.picture = None         # the --png path
        self.pictured = None        # what it shows
        self.next_picture = 0.0     # monotonic s before which it is not written again

    GREET_INTERVAL = 2.0
    PICTURE_INTERVAL = 0.2

    def keep_picture(self):
        """Writes the picture when the display changed and one is due; the
        select time-out until a change seen now may be written."""
        if self.picture is None or self.display.seen() == self.pictured:
            return None
        now = time.monotonic()
        if now < self.next_picture:
            return self.next_picture - now
        self.display.png(self.picture, 4)
        self.pictured = self.display.seen()
        self.next_picture = now + self.PICTURE_INTERVAL
        return None

    def timeout(self):
        waits = [t for t in (self.greet(), self.keep_picture()) if t is not None]
        return min(waits) if waits else None

    def greet(self):
        """Greets again when due; the select time-out until the next one."""
        if self.next_greeting is None:
            return None
        now = time.monotonic()
        if now >= self.next_greeting:
            self.send(b'-')
            self.next_greeting = now + self.GREET_INTERVAL
        return max(0.0, self.next_greeting - now)

    def send(self, data):
        os.write(self.fd, bytes(data))

    def feed(self, data):
        self.received += len(data)
        self.next_greeting = None
        self.buffer += data
        while self.buffer and self.frame():
            pass

    def frame(self):
        """Handles one frame at the start of the buffer; False when it is not whole."""
        b = self.buffer
        kind = b[0]
        if kind == 0xFF:
            if len(b) < 2 or len(b) < b[1] + 4:
                return False
            n = b[1]
            address, payload = b[2], bytes(b[3:3 + n])
            del b[:n + 4]
            self.write(address, payload)
            return True
        if kind in (0xFE, 0xFD):
            size = 3 if kind == 0xFE else 4
            if len(b) < size:
                return False
            n = b[size - 1]
            del b[:size]
            self.send([0x2C, n] + [0] * n)
            return True
        del b[:1]                       # keep-alive and anything else
        return True

    def write(self, address, payload):
        self.writes += 1
        present = address & 0xFE == DISPLAY
        if present:
            self.display.transfer(payload)
        if self.mode == 'ack':
            self.send(b'/' if present else b'.')
        elif self.mode == 'nak':
            self.send(b'.')

    def control(self, line):
        words = line.split()
        if not words:
            return 'error empty'
        cmd = words[0]
        if cmd == "hello":
            self.send(b'-')
        elif cmd == "greet":
            self.next_greeting = time.monotonic()
            self.greet()
        elif cmd in ('ack', 'nak', 'silent'):
            self.mode = cmd
        elif cmd == 'input':
            self.send([INPUT_CODES[int(words[1])]])
        elif cmd == 'png':
            self.display.png(words[1], int(words[2]) if len(words) > 2 else 4)
        elif cmd == 'ram':
            return 'ok ' + self.display.visible().hex()
        elif cmd == 'stats':
            return 'ok writes=%d bytes=%d display=%s commands=%d data=%d' % (
                self.writes, self.received, 'on' if self.display.on else 'off', self.display.commands,
                self.display.data_bytes)
        elif cmd == 'quit':
            return None
        else:
            return 'error unknown'
        return 'ok'


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--control', required=True, help='UNIX socket path for control lines')
    parser.add_argument('--rate', type=int, default=0, help='bytes a second taken from the line (0: all)')
    parser.add_argument('--png', help='keeps a picture of the display here as it changes')
    args = parser.parse_args()
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.control)
    server.listen(4)
    bridge = Bridge(master)
    bridge.picture = args.png
    print('PTY %s' % path, flush=True)
    print('CONTROL %s' % args.control, flush=True)
    clients = {}
    while True:
        ready, _, _ = select.select([master, server] + list(clients), [], [], bridge.timeout())
        for r in ready:
            if r is master:
                chunk = 32 if args.rate else 4096
                try:
                    data = os.read(master, chunk)
                except OSError:
                    data = b''
                if data:
                    bridge.feed(data)
                if args.rate:
                    time.sleep(len(data) / args.rate)
            elif r is server:
                conn, _ = server.accept()
                clients[conn] = b''
            else:
                chunk = r.recv(4096)
                if not chunk:
                    del clients[r]
                    r.close()
                    continue
                clients[r] += chunk
                while b'\n' in clients[r]:
                    line, rest = clients[r].split(b'\n', 1)
                    clients[r] = rest
                    # Input waiting from the controller is taken first, so
                    # that an answer reflects every byte sent before it
                    # (not at a set rate: the line decides then).
                    while not args.rate and select.select([master], [], [], 0)[0]:
                        data = os.read(master, 4096)
                        if not data:
                            break
                        bridge.feed(data)
                    reply = bridge.control(line.decode())
                    if reply is None:
                        r.sendall(b'ok\n')
                        return 0
                    r.sendall(reply.encode() + b'\n')


if __name__ == '__main__':
    sys.exit(main())
