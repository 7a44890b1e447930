#!/usr/bin/python3
"""A stand-in for the controller's I/O board: the microcontroller that
speaks wCom over the serial line, keeps its settings record and its
channels, reports inputs and takes outputs.

Written from the protocol description alone. It opens a pty pair, serves
the controller on the slave side and prints "PTY <path>" and
"CONTROL <path>" once ready. Every frame from the controller goes through
its own decoder (both CRC-16/X-25 checks); frames that fail are counted.

Board behaviour:
  - a "Heartbeat" (UnAck) every 1000 ms of its clock;
  - "Device" requests: a different channel count answers 3 with the
    board's record; else the newer save time wins (0 the board took the
    controller's record, 1 equal, 2 the board's record follows);
  - "Peripheral" requests: the newer save time wins the same way (0, 1,
    2 with the board's record); the type, id and configured flag stay the
    board's;
  - value messages (u16 index, wire value) are kept per channel;
  - "EraseEEPROM": answered, then the board goes silent for the erase
    time and comes back with its defaults at save time 0, or at the
    early save time set (a board whose clock restarted stamps them with
    it), or, as set, ignores the erase or never comes back.
Records: device = version 4, u64 saveTime, u16 count, i32 fwTarget, 17
bytes release; channel = version 3, u64 saveTime, type, id, direction,
flags, name NUL, u32 logInterval, settings block.

Its clock is the test's: "time <ms>" sets it (the pending input is taken
first) and nothing runs on time before the first one; with --real-clock
it runs on the real monotonic clock instead.

With --rtc (and --real-clock) every "RTC" channel (type 10) is the board's
real-time clock: it counts whole seconds of the real wall clock plus its
own offset, reports its time (UI64 ms) on every tick, and is set by a value
from the controller that differs from the one before (the controller sends
every channel's value again every 10 s, so only a change is a write) and is
not 0 (what the controller's channel holds until it has set the clock).

Control: one line a command on the UNIX socket, one line back ("ok ...",
or "error ..."):
  time <ms> | stats | heartbeat on|off | silent on|off | drop <n> |
  erase normal|ignore|vanish [<ms silent> [<defaults' save time>]] |
  input <index> <kind> <value> (kind bool, float, u64) |
  set <index> name|enabled|logInterval <value> (a board-side change with a
  new save time) | push-device | push-channel <index> |
  channel <index> (its record as JSON; an RTC's also "rtc":
  {"time": ms, "writes": [ms...]}) | quit
usage: io_board.py --control <path> --channels <JSON> [--save-time <ms>]
       [--rate <bytes per second>] [--real-clock [--rtc]]
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import time
import tty
import uuid as uuidlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wcom_wire as w  # noqa: E402

BOARD_ID = "b0a2d0c1-0000-4000-8000-0000000000b0"
UNACK = 5
KINDS = {"bool": w.BOOL, "float": w.FLOAT, "u64": w.UI64}


def default_block(kind):
    """The settings block a fresh channel of the type carries."""
    if kind in (2, 3):        # digital: version 1, flags, four u64 times
        return bytes([1, 0]) + bytes(32)
    if kind == 5:             # analog input: version 4, measurement, sensor, unit, linear, filter
        return bytes([4, 0]) + b"None\0" + bytes([0]) + struct.pack(">ffffIII", 0, 10, 0, 100, 0, 0, 0)
    if kind == 6:             # analog output: version 2
        return bytes([2, 0, 0]) + struct.pack(">ffffIII", 0, 100, 0, 10, 0, 0, 0)
    if kind == 9:
        return bytes([1])
    if kind == 10:
        return bytes([1]) + struct.pack(">H", 0)
    return b""


class Channel:
    def __init__(self, spec, save_time):
        self.type = spec["type"]
        self.id = spec.get("id", 0)
        self.direction = spec.get("direction", 0)
        self.flags = spec.get("flags", 3)
        self.name = spec["name"]
        self.log_interval = spec.get("logInterval", 0)
        self.block = bytes.fromhex(spec["settings"]) if "settings" in spec else default_block(self.type)
        self.save_time = spec.get("saveTime", save_time)
        self.values = []              # every value the controller sent
        self.spec = spec
        self.rtc_offset = 0           # ms the RTC runs ahead of the real wall clock
        self.rtc_tick = None          # the second last reported
        self.rtc_writes = []          # the times the controller set the RTC to

    def rtc_now(self):
        """The RTC's time: whole seconds, in ms."""
        return (int(time.time() * 1000) + self.rtc_offset) // 1000 * 1000

    def record(self):
        return (struct.pack(">BQBBBB", 3, self.save_time, self.type, self.id, self.direction, self.flags) +
                self.name.encode() + b"\0" + struct.pack(">I", self.log_interval) + self.block)

    def take(self, body, at):
        """Takes the controller's record at body[at:]; False when it does not read."""
        if len(body) < at + 13 or body[at] not in (2, 3):
            return False
        version, save_time, _, _, direction, flags = struct.unpack(">BQBBBB", body[at:at + 13])
        end = body.index(b"\0", at + 13) if b"\0" in body[at + 13:] else -1
        if end < 0:
            return False
        name = body[at + 13:end].decode(errors="replace")
        rest = end + 1
        log_interval = 0
        if version == 3:
            log_interval = struct.unpack(">I", body[rest:rest + 4])[0]
            rest += 4
        self.save_time, self.direction, self.name, self.log_interval = save_time, direction, name, log_interval
        self.flags = (self.flags & 1) | (flags & 2)
        if body[rest:]:
            self.block = bytes(body[rest:])
        return True


class Board:
    def __init__(self, fd, channels, save_time, real_clock=False, rtc=False):
        self.fd = fd
        self.rtc = rtc
        self.reader = w.FrameReader()
        self.channels = [Channel(c, save_time) for c in channels]
        self.save_time = save_time
        self.fw_target = 0
        self.release = "stable"
        self.clock = None if real_clock else 0    # None: the real clock
        self.heartbeats = True
        self.silent_until = None      # board time until which nothing is sent; 0 forever
        self.silent_forever = False
        self.erase_mode = "normal"
        self.erase_ms = 5000           # a reboot the controller sees as an outage (over 3000 ms)
        self.erase_save_time = 0       # the defaults' save time after an erase
        self.erase_pending = None     # board time at which the erase finishes
        self.next_beat = 0
        self.next_id = 1
        self.drop = 0
        self.frames = 0
        self.keepalives = 0
        self.heartbeat_times = []
        self.frames_since_quiet = None  # frames received while the board is quiet
        self.requests = {}            # method -> count of the controller's requests
        self.replies = []             # codes of replies to the board's own requests
        self.erase_requests = 0
        self.value_frames = 0
        self.value_bytes = 0          # whole frames, marker to body CRC

    def now(self):
        if self.clock is not None:
            return self.clock
        return int(time.monotonic() * 1000)

    # ---- sending
    def quiet(self):
        return self.silent_forever or (self.silent_until is not None and self.now() < self.silent_until)

    def send(self, message):
        if self.quiet():
            return
        message.src = w.uuid_value(BOARD_ID)
        os.write(self.fd, w.frame(w.DATA, message.encode()))

    def request(self, method, payload):
        m = w.Message(w.REQUEST, payload=payload, id=(w.UI16, self.next_id), method=(w.STRING, method))
        self.next_id = (self.next_id + 1) & 0xFFFF
        self.send(m)

    def device_record(self):
        release = self.release.encode()[:16].ljust(17, b"\0")
        return struct.pack(">BQHi", 4, self.save_time, len(self.channels), self.fw_target) + release

    def timers(self):
        now = self.now()
        if self.erase_pending is not None and now >= self.erase_pending:
            self.finish_erase()
        if self.silent_until is not None and not self.silent_forever and now >= self.silent_until:
            self.silent_until = None
            self.frames_since_quiet = None
        if self.heartbeats and not self.quiet() and now >= self.next_beat:
            self.next_beat = now + 1000
            self.send(w.Message(UNACK, method=(w.STRING, "Heartbeat")))
        if self.rtc and not self.quiet():
            self.report_rtc()

    def report_rtc(self):
        for index, c in enumerate(self.channels):
            if c.type != 10:
                continue
            now = c.rtc_now()
            if now != c.rtc_tick:
                c.rtc_tick = now
                self.send(w.Message(0, payload=struct.pack(">H", index) + w.encode_value((w.UI64, now))))

    def finish_erase(self):
        self.erase_pending = None
        if self.erase_mode == "vanish":
            return
        self.save_time = self.erase_save_time
        self.fw_target = 0
        self.release = "stable"
        self.channels = [Channel(c.spec, self.erase_save_time) for c in self.channels]
        for c in self.channels:
            c.save_time = self.erase_save_time
        self.next_beat = self.now()

    # ---- receiving
    def feed(self, data):
        frames = self.reader.feed(data)
        for marker, body in frames:
            self.frames += 1
            if self.frames_since_quiet is not None:
                self.frames_since_quiet += 1
            if marker == w.KEEPALIVE:
                self.keepalives += 1
                continue
            if marker != w.DATA:
                continue
            if self.drop > 0:
                self.drop -= 1
                continue
            try:
                self.on_message(w.Message.decode(body), len(body) + 7)
            except (ValueError, IndexError, struct.error):
                pass

    def on_message(self, m, size=0):
        method = m.method_text()
        if m.type == 0 and m.method[0] == w.NONE:
            self.value_frames += 1
            self.value_bytes += size
            return self.on_value(m.payload)
        if method is None:
            return
        if m.type == UNACK and method == "Heartbeat":
            self.heartbeat_times.append(self.now())
            return
        if m.type == w.RESPONSE:
            if m.payload:
                self.on_reply(method, m.payload)
            return
        if m.type != w.REQUEST:
            return
        self.requests[method] = self.requests.get(method, 0) + 1
        if method == "Device":
            self.send(m.reply(w.RESPONSE, self.on_device(m.payload)))
        elif method == "Peripheral":
            answer = self.on_channel(m.payload)
            if answer is not None:
                self.send(m.reply(w.RESPONSE, answer))
        elif method == "EraseEEPROM":
            self.on_erase(m)

    def on_value(self, payload):
        index = struct.unpack(">H", payload[:2])[0]
        value, _ = w.decode_value(payload, 2)
        if index >= len(self.channels):
            return
        c = self.channels[index]
        changed = not c.values or c.values[-1] != value[1]
        c.values.append(value[1])
        if self.rtc and c.type == 10 and value[0] == w.UI64 and value[1] and changed:
            c.rtc_offset = value[1] - int(time.time() * 1000)
            c.rtc_writes.append(value[1])
            c.rtc_tick = None

    def on_device(self, body):
        if len(body) < 32 or body[0] != 4:
            return bytes([0xFE])
        _, save_time, count, fw_target = struct.unpack(">BQHi", body[:15])
        if count != len(self.channels):
            return bytes([3]) + self.device_record()
        if save_time > self.save_time:
            self.save_time, self.fw_target = save_time, fw_target
            self.release = body[15:32].split(b"\0")[0].decode(errors="replace")
            return bytes([0])
        if save_time == self.save_time:
            return bytes([1])
        return bytes([2]) + self.device_record()

    def on_channel(self, body):
        index = struct.unpack(">H", body[:2])[0]
        if index >= len(self.channels) or len(body) < 11:
            return None
        c = self.channels[index]
        save_time = struct.unpack(">Q", body[3:11])[0]
        if save_time > c.save_time:
            return bytes([0]) if c.take(body, 2) else bytes([0xFF])
        if save_time == c.save_time:
            return bytes([1])
        return bytes([2]) + c.record()

    def on_reply(self, method, payload):
        code = struct.unpack(">b", payload[:1])[0]
        self.replies.append("%s %d" % (method, code))
        if method == "Device" and code in (2, 3):
            _, self.save_time, _, self.fw_target = struct.unpack(">BQHi", payload[1:16])
        # A channel the controller answers with its own newer record: the
        # board takes it (the index travels only in the request).
        if method == "Peripheral" and code == 2 and self.pushed is not None:
            self.channels[self.pushed].take(payload, 1)

    pushed = None

    def on_erase(self, m):
        self.erase_requests += 1
        self.send(m.reply(w.RESPONSE, b""))
        if self.erase_mode == "ignore":
            return
        self.erase_pending = self.now() + self.erase_ms
        if self.erase_mode == "vanish":
            self.silent_forever = True
        else:
            self.silent_until = self.erase_pending
        self.frames_since_quiet = 0

    # ---- control
    def control(self, line):
        words = line.split()
        if not words:
            return "error empty"
        cmd, args = words[0], words[1:]
        if cmd == "time":
            self.clock = int(args[0])
            self.timers()
        elif cmd == "heartbeat":
            self.heartbeats = args[0] == "on"
            if self.heartbeats:
                self.next_beat = self.now()
        elif cmd == "silent":
            if args[0] == "on":
                self.silent_forever = True
                self.frames_since_quiet = 0
            else:
                self.silent_forever = False
                self.silent_until = None
                self.frames_since_quiet = None
                self.next_beat = self.now()
        elif cmd == "drop":
            self.drop = int(args[0])
        elif cmd == "erase":
            self.erase_mode = args[0]
            if len(args) > 1:
                self.erase_ms = int(args[1])
            if len(args) > 2:
                self.erase_save_time = int(args[2])
        elif cmd == "input":
            kind = KINDS[args[1]]
            data = {w.BOOL: lambda s: s in ("1", "true"), w.FLOAT: float, w.UI64: int}[kind](args[2])
            self.send(w.Message(0, payload=struct.pack(">H", int(args[0])) + w.encode_value((kind, data))))
        elif cmd == "set":
            c = self.channels[int(args[0])]
            if args[1] == "name":
                c.name = args[2]
            elif args[1] == "enabled":
                c.flags = (c.flags & 1) | (2 if args[2] == "1" else 0)
            elif args[1] == "logInterval":
                c.log_interval = int(args[2])
            c.save_time = int(args[3]) if len(args) > 3 else c.save_time + 1000
        elif cmd == "push-device":
            self.request("Device", self.device_record())
        elif cmd == "push-channel":
            self.pushed = int(args[0])
            self.request("Peripheral", struct.pack(">H", self.pushed) + self.channels[self.pushed].record())
        elif cmd == "channel":
            c = self.channels[int(args[0])]
            record = {"name": c.name, "flags": c.flags, "saveTime": c.save_time,
                      "logInterval": c.log_interval, "values": c.values}
            if self.rtc and c.type == 10:
                record["rtc"] = {"time": c.rtc_now(), "writes": c.rtc_writes}
            return "ok " + json.dumps(record)
        elif cmd == "stats":
            gaps = [b - a for a, b in zip(self.heartbeat_times, self.heartbeat_times[1:])]
            return "ok " + json.dumps({
                "frames": self.frames, "bad": self.reader.bad, "keepalives": self.keepalives,
                "heartbeats": len(self.heartbeat_times), "gaps": gaps, "requests": self.requests,
                "replies": self.replies, "quietFrames": self.frames_since_quiet, "eraseRequests": self.erase_requests,
                "valueFrames": self.value_frames, "valueBytes": self.value_bytes,
                "saveTime": self.save_time, "fwTarget": self.fw_target, "release": self.release})
        elif cmd == "quit":
            return None
        else:
            return "error unknown"
        return "ok"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--control", required=True)
    parser.add_argument("--channels", default="[]")
    parser.add_argument("--save-time", type=int, default=1700000000000)
    parser.add_argument("--rate", type=int, default=0, help="bytes a second taken from the line (0: all)")
    parser.add_argument("--real-clock", action="store_true")
    parser.add_argument("--rtc", action="store_true", help="type-10 channels are a clock on the real wall clock")
    args = parser.parse_args()
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.control)
    server.listen(4)
    board = Board(master, json.loads(args.channels), args.save_time, args.real_clock, args.rtc)
    print("PTY %s" % path, flush=True)
    print("CONTROL %s" % args.control, flush=True)
    clients = {}

    def drain():
        while select.select([master], [], [], 0)[0]:
            try:
                data = os.read(master, 4096)
            except OSError:
                return
            if not data:
                return
            board.feed(data)

    while True:
        timeout = None if board.clock is not None else 0.01
        ready, _, _ = select.select([master, server] + list(clients), [], [], timeout)
        if board.clock is None:
            board.timers()
        for r in ready:
            if r is master:
                try:
                    data = os.read(master, 64 if args.rate else 4096)
                except OSError:
                    data = b""
                if data:
                    board.feed(data)
                if args.rate and data:
                    time.sleep(len(data) / args.rate)
            elif r is server:
                conn, _ = server.accept()
                clients[conn] = b""
            else:
                chunk = r.recv(4096)
                if not chunk:
                    del clients[r]
                    r.close()
                    continue
                clients[r] += chunk
                while b"\n" in clients[r]:
                    line, clients[r] = clients[r].split(b"\n", 1)
                    # What the controller sent before the command is taken
                    # first, so that an answer reflects it.
                    if not args.rate:
                        drain()
                    reply = board.control(line.decode())
                    if reply is None:
                        r.sendall(b"ok\n")
                        return 0
                    r.sendall(reply.encode() + b"\n")


if __name__ == "__main__":
    sys.exit(main())
