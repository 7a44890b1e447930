#!/usr/bin/python3
"""Captures the UDP datagrams sent to a port (47241 unless given) with a raw
socket, so that it needs no share of the port the sender itself binds, and
checks each as one wCom data frame with python3-crcmod. Prints "READY",
then "DATAGRAM <destination> OK <body hex>" or "DATAGRAM <destination> BAD
<reason>" per datagram.

Raw sockets see the whole host's traffic: run it only inside a network
namespace made for the test (unshare -rn, lo up).

    udp_capture.py [port]
"""

import socket
import struct
import sys

from wcom_frame_check import check_datagram


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 47241
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
    print("READY", flush=True)
    while True:
        packet = raw.recv(65535)
        header = (packet[0] & 0x0F) * 4
        destination = socket.inet_ntoa(packet[16:20])
        _, dport, length, _ = struct.unpack(">HHHH", packet[header:header + 8])
        if dport != port:
            continue
        payload = packet[header + 8:header + length]
        try:
            _, body = check_datagram(payload)
            print("DATAGRAM %s OK %s" % (destination, body.hex()), flush=True)
        except ValueError as fault:
            print("DATAGRAM %s BAD %s" % (destination, fault), flush=True)


if __name__ == "__main__":
    main()
