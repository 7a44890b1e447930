#!/usr/bin/python3
"""A small SNTP server (RFC 4330) on 127.0.0.1 for the SNTP client's tests.

It binds the port given (0: any free one), prints "LISTENING <port>", and
for every request it receives sends the replies listed with --reply, in
that order, and then prints "REQUEST <hex of the datagram>":

  good          mode 4, stratum 2, leap 0, origin = the request's transmit
                field, transmit = --seconds (default 3913056000, 2024-01-01)
  client-mode   as good but mode 3
  kiss          as good but stratum 0 (kiss-o'-death)
  alarm         as good but leap indicator 3
  zero-transmit as good but a transmit time of 0
  wrong-origin  as good but an origin that is not the request's
  short         the first 40 bytes of a good reply
  none          nothing

With --offset-ms the transmit time is this machine's clock plus that many
milliseconds (seconds and fraction) instead of --seconds, and every answer
is announced as "ANSWERED <the reply's whole seconds, from 1970>" before
its "REQUEST" line.

Usage: sntp_server.py [--port N] [--seconds S | --offset-ms MS] [--reply KIND]...
"""
import argparse
import socket
import struct
import sys
import time

NTP_UNIX_OFFSET = 2208988800


def reply(kind, request, seconds, fraction=0x80000000):
    leap, mode, stratum = 0, 4, 2
    origin = request[40:48]
    transmit = struct.pack(">II", seconds, fraction)
    if kind == "client-mode":
        mode = 3
    elif kind == "kiss":
        stratum = 0
    elif kind == "alarm":
        leap = 3
    elif kind == "zero-transmit":
        transmit = bytes(8)
    elif kind == "wrong-origin":
        origin = bytes(b ^ 0xFF for b in origin)
    first = (leap << 6) | (4 << 3) | mode
    packet = struct.pack(">BBbb", first, stratum, 6, -20) + bytes(8) + b"LOCL" + transmit
    packet += origin + transmit + transmit
    assert len(packet) == 48
    return packet[:40] if kind == "short" else packet


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--seconds", type=int, default=3913056000)
    parser.add_argument("--offset-ms", type=int, default=None)
    parser.add_argument("--reply", action="append", default=None)
    args = parser.parse_args()
    kinds = args.reply or ["good"]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    print("LISTENING", sock.getsockname()[1], flush=True)
    while True:
        request, sender = sock.recvfrom(2048)
        seconds, fraction = args.seconds, 0x80000000
        if args.offset_ms is not None:
            ms = int(time.time() * 1000) + args.offset_ms
            seconds = (ms // 1000 + NTP_UNIX_OFFSET) & 0xFFFFFFFF
            fraction = (ms % 1000) * (1 << 32) // 1000
            print("ANSWERED", ms // 1000, flush=True)
        for kind in kinds:
            if kind != "none":
                sock.sendto(reply(kind, request, seconds, fraction), sender)
        # After the replies, so that a test that has seen this line knows
        # they are on their way.
        print("REQUEST", request.hex(), flush=True)


if __name__ == "__main__":
    sys.exit(main())
