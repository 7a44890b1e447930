#!/usr/bin/python3
"""A TCP peer for a wCom link: listens on 127.0.0.1 (port 0 unless given),
prints "PORT <n>", then for each connection checks every frame it receives
with python3-crcmod (wcom_frame_check) and sends every data frame back
unchanged. Prints "FRAME <marker> <body hex>" per frame and "BAD <reason>"
when the stream breaks the framing (the connection is then closed).

    wcom_echo_server.py [port]
"""

import socket
import sys

from wcom_frame_check import check_one


def serve(connection):
    pending = b""
    while True:
        data = connection.recv(4096)
        if not data:
            return
        pending += data
        while True:
            try:
                found = check_one(pending)
            except ValueError as fault:
                print("BAD %s" % fault, flush=True)
                return
            if found is None:
                break
            marker, body, size = found
            print("FRAME %02x %s" % (marker, body.hex()), flush=True)
            if marker == 0xFF:
                connection.sendall(pending[:size])
            pending = pending[size:]


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        with connection:
            serve(connection)
        print("CLOSED", flush=True)


if __name__ == "__main__":
    main()
