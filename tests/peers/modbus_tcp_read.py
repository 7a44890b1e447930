#!/usr/bin/python3
"""A direct Modbus TCP read with pymodbus's client, for comparing against
the controller's path: on every line "read" from standard input it reads
one holding register and prints "value N".

usage: modbus_tcp_read.py PORT ADDRESS [UNIT]"""
import sys

from pymodbus.client import ModbusTcpClient

port, address = int(sys.argv[1]), int(sys.argv[2])
unit = int(sys.argv[3]) if len(sys.argv) > 3 else 1
client = ModbusTcpClient("127.0.0.1", port=port)
client.connect()
print("connected", flush=True)
for line in sys.stdin:
    if line.strip() == "read":
        print("value", client.read_holding_registers(address, 1, slave=unit).registers[0], flush=True)
client.close()
