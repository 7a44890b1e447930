#!/usr/bin/python3
"""A Modbus TCP server (pymodbus) on a free loopback port: the slave unit a
master daemon polls in the tests.

usage: modbus_tcp_server.py [--unit N] [--hr ADDRESS=VALUE ...]

Prints "port N" once it listens, then "write FC ADDRESS VALUE..." for every
write a client makes (FC is the table's reading code: 1 coils, 3 holding
registers), and on a line "get ADDRESS" from standard input prints
"hr ADDRESS VALUE". Ends when standard input closes."""
import argparse
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer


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


async def main():
    parser = argparse.ArgumentParser()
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
    server = ModbusTcpServer(context, address=("127.0.0.1", 0), allow_reuse_address=True)
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("port", server.server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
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
    task.cancel()


asyncio.run(main())
