/*
 * Runs a slave daemon on a local TCP port and lets two outside clients, mbpoll and a pymodbus
 * reader, work on its register tables. A value published from the input point goes through the
 * daemon to mbpoll. A remote write comes back as a frame that OnSlaveMessage stores into the
 * output point. The callbacks record what they see in a SlaveLink, and the test pumps the worker
 * until the expected entry appears there.
 */
#include "Libs/Modbus/ModbusDaemon.h"
#include "Libs/Modbus/ModbusPoint.h"

#include "ModbusTestSupport.h"
#include "Peers.h"

#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

/* The controller's side of a slave link: input points published into the
 * daemon's tables, remote writes stored into output points. */
struct SlaveLink {
    ModbusPoint points[2];          /* 0 input (published), 1 output (written remotely) */
    std::vector<uint8_t> statuses;
    // Bits of the points that took a value, collected until the test clears them.
    uint64_t touched = 0;
    // Counts every parsed write frame, including those that no point maps.
    int writes = 0;
};

void OnSlaveMessage(const uint8_t *frame, const uint8_t *payload, void *context)
{
    SlaveLink *link = (SlaveLink *)context;
    uint8_t slaveId, state;
    ModbusRegisterBlock block;
    // The parse stands before the id check because slaveId and state are set only when it
    // succeeds.
    if (ModbusFrame_Type(frame) == MODBUSFRAME_STATUS &&
        ModbusFrame_ParseStatus(payload, ModbusFrame_Length(frame), &slaveId, &state) == 0 && slaveId == 0)
        link->statuses.push_back(state);
    if (ModbusFrame_Type(frame) == MODBUSFRAME_REGISTERS_WRITTEN &&
        ModbusFrame_ParseRegistersWritten(payload, ModbusFrame_Length(frame), &block) == 0) {
        // The mask 0x2 makes only the output point eligible, so a remote write cannot replace the
        // published input.
        link->touched |= ModbusPoint_StoreBlock(link->points, 2, 0x2, &block);
        link->writes++;
    }
}

// Readiness is polled through ModbusDaemon_IsReady instead.
void OnSlaveReady(int, void *) {}

// Addresses count from 0 (-0) and mbpoll polls once (-1). timeout bounds a hanging run, and stderr
// is merged so that a failed check can print it.
std::string Mbpoll(const std::string &arguments, int *status)
{
    return RunCommand("timeout 20 mbpoll -m tcp -a 1 -0 -1 -o 2 " + arguments + " 2>&1", status);
}

/* mbpoll, as an outside master, reads a published input point, and its
 * write of a holding register reaches the output point mapped to it and
 * the table pymodbus's client reads. */
struct ModbusSlaveLinkTest : ModbusFixture {};

TEST_F(ModbusSlaveLinkTest, MbpollReadsPublishedInputsAndWritesOutputs)
{
    int port = Peers_FreePort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    SlaveLink link = {};
    link.points[0] = {};
    link.points[0].combine = MODBUSCOMBINE_RAW16;
    link.points[0].scale = 0.1f;
    // Function, address, value, valid: input register 5, with no value yet. The output point below
    // uses holding register 10.
    link.points[0].registers[0] = {4, 5, 0, 0};
    link.points[0].registerCount = 1;
    link.points[1] = link.points[0];
    link.points[1].scale = 1.0f;
    link.points[1].registers[0] = {3, 10, 0, 0};
    ModbusDaemon daemon;
    std::string peer = PeerPath();
    ASSERT_EQ(0, ModbusDaemon_InitializeSlaveTCP(&daemon, "127.0.0.1", port, 8, 0, 100, 20, peer.c_str(),
                                                 OnSlaveMessage, OnSlaveReady, &link));
    ASSERT_TRUE(Pump([&] { return ModbusDaemon_IsReady(&daemon) && !link.statuses.empty(); }));
    EXPECT_EQ(std::vector<uint8_t>{1}, link.statuses) << "the daemon reports slave id 0 online";

    ComValue v;
    ComValue_Clear(&v);
    // 21.5 / 0.1 = 215 is what mbpoll must read from the input register.
    ComValue_SetFloat(&v, 21.5f, 1);
    ASSERT_EQ(0, ModbusPoint_Publish(&link.points[0], &v, &daemon, NULL));
    int status = -1;
    std::string out;
    /* The daemon takes the frame in its own time: ask until it has. */
    for (int i = 0; i < 20 && out.find("[5]: \t215") == std::string::npos; i++)
        out = Mbpoll("-t 3 -r 5 -c 1 -p " + std::to_string(port) + " 127.0.0.1", &status);
    EXPECT_NE(std::string::npos, out.find("[5]: \t215")) << out;

    // -t 4 selects holding registers, and the trailing 1234 makes this a write.
    out = Mbpoll("-t 4 -r 10 -p " + std::to_string(port) + " 127.0.0.1 1234", &status);
    EXPECT_EQ(0, status) << out;
    ASSERT_TRUE(Pump([&] { return link.writes == 1; }));
    EXPECT_EQ(0x2ULL, link.touched);
    ASSERT_TRUE(ModbusPoint_IsComplete(&link.points[1]));
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&link.points[1], FLOAT, &v));
    EXPECT_EQ(1234.0f, ComValue_ToFloat(&v));

    PeerProcess reader;
    ASSERT_TRUE(reader.Start({"/usr/bin/python3", MODBUS_TCP_READ, std::to_string(port), "10"}, true));
    ASSERT_FALSE(reader.WaitForLine("connected", 20000).empty());
    reader.Send("read\n");
    EXPECT_EQ("value 1234", reader.WaitForLine("value ", 10000)) << "pymodbus's client sees the same table";
    reader.Stop();

    // The first write left 0x2 here, which would hide the result of the next one.
    link.touched = 0;
    out = Mbpoll("-t 4 -r 11 -p " + std::to_string(port) + " 127.0.0.1 77", &status);
    // Waiting for the second frame proves that it arrived, so an empty touched means ignored and
    // not late.
    ASSERT_TRUE(Pump([&] { return link.writes == 2; }));
    EXPECT_EQ(0ULL, link.touched) << "a register no point maps is ignored";

    // link is the callbacks' context, so the daemon has to go before it leaves scope.
    ModbusDaemon_Dispose(&daemon);
}

}  // namespace
