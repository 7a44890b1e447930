#!/usr/bin/python3
"""The stand-in I/O board (io_board.py) with its microcontroller's
bootloader side: the function "QRA-BTL" on the channel "BTL".

Written from the bootloader protocol alone. The MCU runs its application
(mode 2: the board's own protocol, and bootloader heartbeats that carry
fwTarget and the release channel) or its bootloader (mode 1: only
bootloader heartbeats; the board's protocol is silent). Every 1000 ms it
sends a "Heartbeat" of function "QRA-BTL": u8 1, u8 mode, u8 modelID,
model NUL, u8 hardware version, bool beta, u32 firmware version, and in
mode 2 also i32 fwTarget and the release NUL.

  "Erase"     the application is erased; the MCU is (stays) in its
              bootloader and answers "Erased"
  "Program"   f32 progress, u8 n, n bytes: appended to the programmed image
              (a resend with the progress of the chunk just taken is
              answered again, not appended) and answered "Programmed"
  "Verify"    u32 u32 u16 kept as the trailer, answered "Verified"
  "Reboot"    (no function) in the bootloader with an image: after
              --reboot-ms the MCU runs its application at the version set
              by "next-version" (the old one when none was set)

Control lines, beside io_board.py's: btl (the bootloader's state as JSON) |
next-version <v> | mute <n> (drop the next n bootloader answers) |
btl-mode app|bootloader | btl-beats on|off (the bootloader heartbeats).

usage: mcu_board.py --control <path> [--channels <JSON>] [--mode app|bootloader]
       [--version V] [--model PT] [--model-id 3] [--beta 0] [--fw-target T]
       [--release stable] [--reboot-ms 200] [--btl-beats on|off] [--rate B]
       [--real-clock]
"""
import argparse
import hashlib
import json
import os
import select
import socket
import struct
import sys
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import io_board  # noqa: E402
import wcom_wire as w  # noqa: E402

FUNCTION = (w.STRING, "QRA-BTL")
CHANNEL = (w.STRING, "BTL")


class McuBoard(io_board.Board):
    def __init__(self, fd, args):
        super().__init__(fd, json.loads(args.channels), args.save_time, args.real_clock)
        self.mode = 1 if args.mode == "bootloader" else 2
        self.version = args.version
        self.model = args.model
        self.model_id = args.model_id
        self.beta = args.beta
        self.fw_target = args.fw_target
        self.release = args.release
        self.reboot_ms = args.reboot_ms
        self.next_version = None
        self.image = bytearray()
        self.last_progress = None
        self.trailer = None
        self.mute = 0
        self.counts = {"Erase": 0, "Program": 0, "Verify": 0, "Reboot": 0, "duplicates": 0}
        self.reboot_at = None
        self.next_btl_beat = 0
        self.bytes_in = 0
        self.btl_beats = args.btl_beats == "on"

    def feed(self, data):
        self.bytes_in += len(data)
        return super().feed(data)

    # ---- bootloader heartbeats and answers
    def btl_send(self, method, payload=b""):
        if self.mute > 0 and method != "Heartbeat":
            self.mute -= 1
            return
        self.send(w.Message(io_board.UNACK, payload=payload, function=FUNCTION, channel=CHANNEL,
                            method=(w.STRING, method)))

    def btl_heartbeat(self):
        body = struct.pack(">BBB", 1, self.mode, self.model_id) + self.model.encode() + b"\0"
        body += struct.pack(">BBI", 1, self.beta, self.version)
        if self.mode == 2:
            body += struct.pack(">i", self.fw_target) + self.release.encode() + b"\0"
        self.btl_send("Heartbeat", body)

    def timers(self):
        now = self.now()
        if self.reboot_at is not None and now >= self.reboot_at:
            self.reboot_at = None
            self.mode = 2
            if self.next_version is not None:
                self.version = self.next_version
            self.next_beat = now
            self.next_btl_beat = now
        if self.reboot_at is not None:
            return
        if self.mode == 2:
            super().timers()
        if self.btl_beats and not self.quiet() and now >= self.next_btl_beat:
            self.next_btl_beat = now + 1000
            self.btl_heartbeat()

    def on_message(self, m, size=0):
        method = m.method_text()
        if self.reboot_at is not None:
            return
        if m.function == FUNCTION or method == "Reboot":
            return self.on_bootloader(m, method)
        if self.mode == 2:
            return super().on_message(m, size)

    def on_bootloader(self, m, method):
        if method in self.counts:
            self.counts[method] += 1
        if method == "Erase":
            self.mode = 1
            self.image = bytearray()
            self.last_progress = None
            self.trailer = None
            self.btl_send("Erased")
        elif method == "Program" and self.mode == 1 and len(m.payload) >= 5:
            progress = m.payload[:4]
            n = m.payload[4]
            if progress == self.last_progress:
                self.counts["duplicates"] += 1
            else:
                self.image += m.payload[5:5 + n]
                self.last_progress = progress
            self.btl_send("Programmed")
        elif method == "Verify" and self.mode == 1 and len(m.payload) >= 10:
            self.trailer = list(struct.unpack(">IIH", m.payload[:10]))
            self.btl_send("Verified")
        elif method == "Reboot" and self.mode == 1 and self.image:
            self.reboot_at = self.now() + self.reboot_ms

    def control(self, line):
        words = line.split()
        cmd = words[0] if words else ""
        if cmd == "btl":
            return "ok " + json.dumps({
                "mode": self.mode, "version": self.version, "imageMd5": hashlib.md5(self.image).hexdigest(),
                "imageBytes": len(self.image), "trailer": self.trailer, "counts": self.counts,
                "bytesIn": self.bytes_in,
                "rebooting": self.reboot_at is not None})
        if cmd == "next-version":
            self.next_version = int(words[1])
        elif cmd == "mute":
            self.mute = int(words[1])
        elif cmd == "btl-beats":
            self.btl_beats = words[1] == "on"
            self.next_btl_beat = self.now()
        elif cmd == "btl-mode":
            self.mode = 1 if words[1] == "bootloader" else 2
        else:
            return super().control(line)
        return "ok"


def serve(board, master, server, rate):
    clients = {}
    while True:
        timeout = None if board.clock is not None else 0.01
        ready, _, _ = select.select([master, server] + list(clients), [], [], timeout)
        if board.clock is None:
            board.timers()
        for r in ready:
            if r is master:
                try:
                    data = os.read(master, 64 if rate else 4096)
                except OSError:
                    data = b""
                if data:
                    board.feed(data)
                    if rate:
                        io_board.time.sleep(len(data) / rate)
            elif r is server:
                conn, _ = server.accept()
                clients[conn] = b""
            elif not serve_control(board, master, clients, r, rate):
                return 0


def serve_control(board, master, clients, r, rate):
    chunk = r.recv(4096)
    if not chunk:
        del clients[r]
        r.close()
        return True
    clients[r] += chunk
    while b"\n" in clients[r]:
        line, clients[r] = clients[r].split(b"\n", 1)
        while not rate and select.select([master], [], [], 0)[0]:
            data = os.read(master, 4096)
            if not data:
                break
            board.feed(data)
        reply = board.control(line.decode())
        if reply is None:
            r.sendall(b"ok\n")
            return False
        r.sendall(reply.encode() + b"\n")
    return True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--control", required=True)
    p.add_argument("--channels", default="[]")
    p.add_argument("--save-time", type=int, default=1700000000000)
    p.add_argument("--mode", default="app", choices=("app", "bootloader"))
    p.add_argument("--version", type=int, default=11)
    p.add_argument("--model", default="PT")
    p.add_argument("--model-id", type=int, default=3)
    p.add_argument("--beta", type=int, default=0)
    p.add_argument("--fw-target", type=int, default=0)
    p.add_argument("--release", default="stable")
    p.add_argument("--reboot-ms", type=int, default=200)
    p.add_argument("--btl-beats", default="on", choices=("on", "off"))
    p.add_argument("--rate", type=int, default=0)
    p.add_argument("--real-clock", action="store_true")
    args = p.parse_args()
    master, slave = os.openpty()
    tty.setraw(slave)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.control)
    server.listen(4)
    board = McuBoard(master, args)
    print("PTY %s" % os.ttyname(slave), flush=True)
    print("CONTROL %s" % args.control, flush=True)
    return serve(board, master, server, args.rate)


if __name__ == "__main__":
    sys.exit(main())
