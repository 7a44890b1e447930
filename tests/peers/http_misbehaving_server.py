#!/usr/bin/python3
"""An HTTP server on loopback that misbehaves on purpose, for the HTTP
client's tests and for trying a client by hand.

    http_misbehaving_server.py MODE

binds 127.0.0.1 on a free port, prints "PORT <n>" on a line of its own and
then answers every connection, one at a time, in the given mode:

    stall         accepts and reads the request, never answers
    stall-body    sends a header announcing 1000 bytes and 10 of them, then
                  keeps the connection open without sending more
    close-body    sends a header announcing 1000 bytes and 10 of them, then
                  closes the connection
    close-framed  sends a header without Content-Length or chunking, a body
                  of 70000 bytes (bytes i % 251), then closes: the close ends
                  the body
    close-chunked sends a chunked header and half a chunk, then closes

It runs until it is killed.
"""
import socket
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(4096)
        if not part:
            return False
        data += part
    return True


def body_bytes(n):
    return bytes(i % 251 for i in range(n))


def serve(conn, mode):
    if not read_request(conn):
        return
    if mode == "stall":
        while conn.recv(4096):
            pass
    elif mode == "stall-body":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body_bytes(10))
        while conn.recv(4096):
            pass
    elif mode == "close-body":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body_bytes(10))
    elif mode == "close-framed":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body_bytes(70000))
    elif mode == "close-chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n01234567")
    else:
        raise SystemExit("unknown mode " + mode)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, mode)
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
