/* What the Modbus tests share: a worker on the test clock, a sandbox root
 * whose /tmp holds the daemons' sockets, and the stand-in daemon. */
#pragma once

#include "Libs/Modbus/ModbusDaemon.h"
#include "Libs/Modbus/ModbusPoint.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

/* The stand-in daemon as a daemon path: under the emulator a script in dir
 * that runs it through qemu, so that its argv[0] is still the path. */
inline std::string ModbusPeerPath(const TempDir &dir)
{
    if (!Emulator())
        return MODBUS_PEER_PATH;
    std::string path = dir.File("peer.sh");
    WriteWholeFile(path, std::string("#!/bin/sh\nexec \"") + Emulator() + "\" -0 \"$0\" \"" MODBUS_PEER_PATH
                             "\" \"$@\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

struct ModbusFixture : ::testing::Test {
    TestClock clock;
    SandboxRoot root;
    TempDir dir;
    LogCapture log;
    std::string argvLog;

    void SetUp() override
    {
        ASSERT_EQ(0, StateMachineWorker_Initialize());
        mkdir(root.Path("/tmp").c_str(), 0700);
        argvLog = dir.File("argv.log");
        setenv("MODBUS_PEER_LOG", argvLog.c_str(), 1);
    }

    void TearDown() override { StateMachineWorker_Dispose(); }

    std::string PeerPath() { return ModbusPeerPath(dir); }

    std::string Script(const std::string &name, const std::string &body)
    {
        std::string path = dir.File(name);
        WriteWholeFile(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    /* Runs worker steps, 100 ms of test time apart, until done() holds or
     * the real seconds run out (processes start in real time). */
    bool Pump(const std::function<bool()> &done, int seconds = 20)
    {
        for (int i = 0; i < seconds * 500; i++) {
            StateMachineWorker_Work(&clock.mono);
            if (done())
                return true;
            clock.Advance(100);
            usleep(2000);
        }
        return false;
    }

    std::vector<std::string> Starts() { return SplitLines(ReadWholeFile(argvLog)); }
};

/* A point on holding registers (function 3) at the given addresses, r0
 * first, polled every 100 ms, without values yet. */
inline ModbusPoint TestPoint(const char *combine, const std::vector<uint16_t> &addresses, float scale = 1.0f,
                             float offset = 0.0f)
{
    ModbusPoint p = {};
    p.combine = ModbusCombine_Parse(combine);
    p.scale = scale;
    p.offset = offset;
    p.pollInterval = 100;
    for (size_t i = 0; i < addresses.size() && i < MODBUSPOINT_REGISTERS; i++)
        p.registers[i] = {3, addresses[i], 0, 0};
    p.registerCount = (uint8_t)addresses.size();
    return p;
}
