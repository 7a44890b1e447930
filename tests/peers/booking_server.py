#!/usr/bin/python3
"""A stand-in booking server on 127.0.0.1 (port 0 unless given): answers a
POST whose JSON body is {"method": "getNext", "uuid": <calendar>} from a
table of answers by calendar, and records every request.

Prints "PORT <n>" once listening, then per request
"REQUEST <path> <body as hex> <uuid or -> <content-length header>".

Standard input sets the table, one command a line, each acknowledged with
"SET <uuid>":
    answer <uuid> <status> <delay ms> <body text...>
        the next answers for the calendar: HTTP status, a wait before
        answering (real time), and the body as given (JSON or not)
    hang <uuid>
        never answer that calendar (the connection stays open)
A calendar not in the table is answered 200 {"success": 1}.

    booking_server.py [port]
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TABLE = {}
LOCK = threading.Lock()
OUTPUT = threading.Lock()


def say(line):
    """One whole line at a time: handlers run in threads of their own."""
    with OUTPUT:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        try:
            calendar = json.loads(body.decode("utf-8")).get("uuid")
        except (ValueError, UnicodeDecodeError, AttributeError):
            calendar = None
        shown = calendar.encode("utf-8").hex() if isinstance(calendar, str) else "-"
        say("REQUEST %s %s %s %s" % (self.path, body.hex(), shown, self.headers.get("Content-Length")))
        with LOCK:
            entry = TABLE.get(calendar, ("answer", 200, 0, '{"success": 1}'))
        if entry[0] == "hang":
            while True:
                time.sleep(3600)
        _, status, delay, text = entry
        time.sleep(delay / 1000.0)
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def read_commands():
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ", 4)
        with LOCK:
            if words[0] == "answer" and len(words) >= 4:
                TABLE[words[1]] = ("answer", int(words[2]), int(words[3]), words[4] if len(words) > 4 else "")
            elif words[0] == "hang" and len(words) == 2:
                TABLE[words[1]] = ("hang",)
            else:
                say("UNKNOWN %s" % line.strip())
                continue
        say("SET %s" % words[1])


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    say("PORT %d" % server.server_address[1])
    threading.Thread(target=read_commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
