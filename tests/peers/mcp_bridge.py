#!/usr/bin/python3
"""A stdio MCP server as an agent's MCP client sees one, forwarding to a
controller's "mcp" method.

Each JSON-RPC line on standard input is wrapped in an "mcp" envelope with
the agent's token and the manifest version it holds, and sent as one line
to the controller's handler at --port (a test on loopback answers each line
with {"code": <result>, "data": <reply>}). When the controller answers
"manifestNeeded", the envelope is sent once more with the signed manifest
attached. The "rpc" of a served reply goes to standard output; any other
refusal of a request with an id is answered as a JSON-RPC error naming the
reason, so the client sees why.

usage: mcp_bridge.py --port PORT --token TOKEN --manifest FILE
"""
import argparse
import json
import socket
import sys

REFUSED = -32001


class Controller:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.lines = self.sock.makefile("rb")

    def ask(self, envelope):
        self.sock.sendall(json.dumps(envelope).encode() + b"\n")
        line = self.lines.readline()
        if not line:
            raise EOFError("the controller closed the connection")
        return json.loads(line)


def respond(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def forward(controller, token, manifest, rpc):
    envelope = {"v": 2, "token": token, "manifestVersion": manifest["version"], "rpc": rpc}
    answer = controller.ask(envelope)
    data = answer.get("data") or {}
    if answer.get("code") == -403 and data.get("reason") == "manifestNeeded":
        envelope["manifest"] = manifest
        answer = controller.ask(envelope)
        data = answer.get("data") or {}
    if answer.get("code") == 0:
        if "rpc" in data:
            respond(data["rpc"])
        return
    if "id" not in rpc:
        return
    if answer.get("code") == -403:
        error = {"code": REFUSED, "message": "refused: %s" % data.get("reason", "unknown")}
    else:
        error = {"code": -32603, "message": "controller error %s" % answer.get("code")}
    respond({"jsonrpc": "2.0", "id": rpc["id"], "error": error})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--manifest", required=True)
    arguments = parser.parse_args()
    with open(arguments.manifest) as f:
        manifest = json.load(f)
    controller = Controller(arguments.port)
    for line in sys.stdin:
        line = line.strip()
        if line:
            forward(controller, arguments.token, manifest, json.loads(line))


if __name__ == "__main__":
    main()
