#!/usr/bin/python3
"""Announces mDNS services with python3-zeroconf, as a device on the local
network would, until a stop file appears; then says goodbye and exits.

    mdns_announcer.py --interface 127.0.0.1 --stop-file /tmp/x/stop \
        --service _http._tcp.local. Lamp lamp-1.local. 10.1.2.3 80 gen=2 \
        --service _ssh._tcp.local. Box box.local. 10.1.2.4 22

Prints "ready" once every service is registered (probed and announced).
Run it only inside a network namespace of its own: it sends to the
multicast group of the interface it is given.
"""
import argparse
import os
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def parse(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="127.0.0.1")
    parser.add_argument("--stop-file", required=True)
    parser.add_argument("--service", nargs="+", action="append", required=True,
                        metavar="TYPE NAME HOST ADDRESS PORT [KEY=VALUE...]")
    return parser.parse_args(argv)


def service_info(fields):
    service_type, name, host, address, port = fields[:5]
    properties = dict(item.split("=", 1) for item in fields[5:])
    return ServiceInfo(service_type, "%s.%s" % (name, service_type), port=int(port),
                       addresses=[socket.inet_aton(address)], properties=properties, server=host)


def main(argv):
    args = parse(argv)
    zc = Zeroconf(interfaces=[args.interface], ip_version=IPVersion.V4Only)
    infos = [service_info(fields) for fields in args.service]
    for info in infos:
        zc.register_service(info)
    print("ready", flush=True)
    ready = time.monotonic()
    deadline = ready + 60
    while not os.path.exists(args.stop_file) and time.monotonic() < deadline:
        time.sleep(0.02)
    # zeroconf repeats a new service's announcement from a thread of its own
    # for about a second after register_service returns; one sent after the
    # goodbye would bring the service back for its whole TTL.
    time.sleep(max(0.0, ready + 3.0 - time.monotonic()))
    for info in infos:
        zc.unregister_service(info)
    zc.close()
    print("gone", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
