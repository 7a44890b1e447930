/* The Python Modbus peers as child processes, for the tests and the
 * benchmark. Header only. */
#pragma once

#include "Peers.h"

#include <stdio.h>

#include <string>
#include <vector>

/* The pymodbus server (modbus_server.py) on a loopback port of its own,
 * or with "--rtu" on a pseudo-terminal whose other end is device: the
 * writes it saw as lines, its holding registers on request. */
struct PythonModbusServer {
    PeerProcess process;
    int port = 0;
    std::string device;

    PythonModbusServer(const std::string &script, const std::vector<std::string> &arguments)
    {
        std::vector<std::string> args = {"/usr/bin/python3", script};
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (!process.Start(args, true))
            return;
        std::string first = process.WaitForLine(" ", 20000);
        if (first.compare(0, 7, "device ") == 0)
            device = first.substr(7);
        else
            sscanf(first.c_str(), "port %d", &port);
    }

    std::string Next(const std::string &prefix) { return process.WaitForLine(prefix, 10000); }

    int Holding(int address)
    {
        int a = 0, value = -1;
        process.Send("get " + std::to_string(address) + "\n");
        sscanf(Next("hr ").c_str(), "hr %d %d", &a, &value);
        return value;
    }

    bool Set(int address, int value)
    {
        process.Send("set " + std::to_string(address) + " " + std::to_string(value) + "\n");
        return !Next("ok ").empty();
    }
};
