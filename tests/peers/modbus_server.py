#!/usr/bin/python3
"""A Modbus server (pymodbus): the slave unit a master daemon polls in the
tests, over TCP on a free loopback port or, with --rtu, as Modbus RTU on one
end of a pair of linked pseudo-terminals.

usage: modbus_server.py [--rtu] [--unit N] [--hr ADDRESS=VALUE ...]

Prints "port N" (TCP) or "device PATH" (RTU: the other end, 19200 baud,
no parity, 8 data bits, 1 stop bit; pyserial cannot set even parity on a
pseudo-terminal twice) once it listens, then "write FC ADDRESS VALUE..."
for every write a client makes (FC is the table's reading code: 1 coils, 3
holding registers). Lines on standard input: "get ADDRESS" prints "hr
ADDRESS VALUE"; "set ADDRESS VALUE" changes a holding register as the
device itself would and prints "ok ADDRESS". Ends when standard input
closes."""
import argparse
import asyncio
import os
import sys
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer


class ReportingBlock(ModbusSequentialDataBlock):
    def __init__(self, fc, size):
        super().__init__(0, [0] * size)
        self.fc = fc
        self.reporting = False

    def setValues(self, address, values):
        super().setValues(address, values)
        if self.reporting:
            values = values if isinstance(values, list) else [values]
            print("write", self.fc, address, *[int(v) for v in values], flush=True)


def link(loop, a, b):
    """Copies what either pseudo-terminal's master side gets to the other."""
    def copy(source, target):
        try:
            os.write(target, os.read(source, 4096))
        except OSError:
            pass
    loop.add_reader(a, copy, a, b)
    loop.add_reader(b, copy, b, a)


async def serve_rtu(loop, context):
    """Serves on one pseudo-terminal and returns the other's path. Both
    terminal sides stay open here so neither master side hangs up while the
    daemon is not yet (or no longer) there."""
    master_a, slave_a = os.openpty()
    master_b, slave_b = os.openpty()
    for fd in (slave_a, slave_b):
        tty.setraw(fd)
    link(loop, master_a, master_b)
    server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=os.ttyname(slave_a),
                                baudrate=19200, parity="N", bytesize=8, stopbits=1)
    await server.start()
    return os.ttyname(slave_b)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rtu", action="store_true")
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--hr", action="append", default=[])
    args = parser.parse_args()
    coils, holding = ReportingBlock(1, 1000), ReportingBlock(3, 1000)
    for item in args.hr:
        address, value = item.split("=")
        holding.setValues(int(address), [int(value)])
    coils.reporting = holding.reporting = True
    slave = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [0] * 1000), co=coils, hr=holding,
                               ir=ModbusSequentialDataBlock(0, [0] * 1000), zero_mode=True)
    context = ModbusServerContext(slaves={args.unit: slave}, single=False)
    loop = asyncio.get_running_loop()
    if args.rtu:
        task = None
        device = await serve_rtu(loop, context)
        print("device", device, flush=True)
    else:
        server = ModbusTcpServer(context, address=("127.0.0.1", 0), allow_reuse_address=True)
        task = asyncio.ensure_future(server.serve_forever())
        await server.serving
        print("port", server.server.sockets[0].getsockname()[1], flush=True)
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        words = line.split()
        if len(words) == 2 and words[0] == "get":
            print("hr", words[1], holding.getValues(int(words[1]), 1)[0], flush=True)
        elif len(words) == 3 and words[0] == "set":
            holding.reporting = False
            holding.setValues(int(words[1]), [int(words[2])])
            holding.reporting = True
            print("ok", words[1], flush=True)
    if task:
        task.cancel()


asyncio.run(main())
