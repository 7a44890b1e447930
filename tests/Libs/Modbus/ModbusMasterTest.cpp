#include "Libs/Modbus/ModbusMaster.h"
#include "Libs/Modbus/ModbusMasterDevice.h"
#include "Libs/Modbus/ModbusMasterRegistry.h"

#include "ModbusPeers.h"
#include "ModbusTestSupport.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct ModbusMasterTest : ModbusFixture {
    std::string peer;

    void SetUp() override
    {
        ModbusFixture::SetUp();
        peer = PeerPath();
        // 0 means a registry was created; 1 would mean an earlier one is still in place, so a
        // registry left over from another test fails here.
        ASSERT_EQ(0, ModbusMasterRegistry_InitializeGlobal(peer.c_str()));
    }

    void TearDown() override
    {
        // The masters' daemons have to go before the worker does. One test disposes the registry
        // itself, so this call also runs when there is none.
        ModbusMasterRegistry_DisposeGlobal();
        ModbusFixture::TearDown();
    }

    /* A frame as the master's daemon would hand it over. */
    void Deliver(ModbusMaster *master, std::vector<uint8_t> frame)
    {
        // A frame starts with a type byte and a two-byte big-endian length, so the payload begins
        // at byte 3.
        master->daemon.OnMessage(frame.data(), frame.data() + 3, master->daemon.context);
    }
};

TEST_F(ModbusMasterTest, DevicesOnOneLineShareOneMasterAndItsSettings)
{
    EXPECT_EQ(1, ModbusMasterRegistry_InitializeGlobal("/other")) << "an existing registry stays";
    EXPECT_EQ(peer, g_ModbusMasterRegistry->daemonPath);
    ModbusMaster *a = ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, "/dev/ttyUSB0", 19200, 'E', 8, 1);
    // The device path alone is the key: this call's 9600 baud and parity N are dropped and the
    // first caller's settings stay in force.
    ModbusMaster *b = ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, "/dev/ttyUSB0", 9600, 'N', 7, 2);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(19200, a->baud);
    EXPECT_EQ('E', a->daemon.parity);
    EXPECT_EQ(1, g_ModbusMasterRegistry->masterCount);
    ModbusMaster *tcp = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "10.0.0.5", 502);
    ASSERT_NE(nullptr, tcp);
    EXPECT_STREQ("10.0.0.5:502", tcp->key);
    EXPECT_EQ(tcp, ModbusMasterRegistry_Find(g_ModbusMasterRegistry, "10.0.0.5:502"));
    EXPECT_EQ(tcp, ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "10.0.0.5", 502));
    EXPECT_EQ(nullptr, ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "bad host", 502));
    EXPECT_TRUE(log.Contains("ModbusMasterRegistry: Failed to initialize TCP master for bad host:502"));
    // Serial and TCP masters share one count. Distinct ports give distinct keys until it is full;
    // the ASSERT also leaves the loop if a creation fails, when masterCount would no longer rise.
    for (int port = 1; g_ModbusMasterRegistry->masterCount < MODBUSMASTERREGISTRY_MASTERS; port++)
        ASSERT_NE(nullptr, ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "127.0.0.1", port));
    EXPECT_EQ(nullptr, ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, "/dev/ttyUSB1", 9600, 'N', 8, 1))
        << "a ninth link";
    EXPECT_TRUE(log.Contains("ModbusMasterRegistry: Failed to initialize master for /dev/ttyUSB1"));
}

TEST_F(ModbusMasterTest, FramesAreRoutedBySlaveId)
{
    ModbusMaster *master = ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, "/dev/ttyUSB0", 9600, 'N', 8, 1);
    ASSERT_NE(nullptr, master);
    // Static storage keeps the devices in existence until TearDown has disposed the master, which
    // holds pointers to them. The one extra device is there to be refused.
    static ModbusMasterDevice devices[MODBUSMASTER_SLAVES + 1];
    for (int i = 0; i <= MODBUSMASTER_SLAVES; i++) {
        devices[i] = {};
        // Ids run 1, 2, 1, 1 and so on: duplicates are accepted, and only a full table gives -1.
        devices[i].slaveId = (uint8_t)(i < 2 ? i + 1 : 1);
        devices[i].points[0] = TestPoint("raw16", {100});
        devices[i].pointCount = 1;
        EXPECT_EQ(i < MODBUSMASTER_SLAVES ? 0 : -1, ModbusMaster_AddSlave(master, &devices[i])) << i;
    }
    EXPECT_EQ(&devices[0], ModbusMaster_FindSlave(master, 1)) << "the first with the id";
    EXPECT_EQ(&devices[1], ModbusMaster_FindSlave(master, 2));

    // Value frame, 8 payload bytes: slave 2, function 3, address 100, count 1, value 0x028A = 650.
    // Both devices map register 100, so only the slave id decides who gets it.
    Deliver(master, {4, 0, 8, 2, 3, 0, 100, 0, 1, 0x02, 0x8A});
    EXPECT_TRUE(devices[1].points[0].registers[0].valid);
    EXPECT_EQ(650, devices[1].points[0].registers[0].value);
    EXPECT_FALSE(devices[0].points[0].registers[0].valid);
    Deliver(master, {4, 0, 8, 3, 3, 0, 100, 0, 1, 0x02, 0x8A});
    EXPECT_TRUE(log.Contains("ModbusMaster(/dev/ttyUSB0): Value for unknown slave_id=3"));
    // Count 7 would need 14 data bytes, and the payload has two.
    Deliver(master, {4, 0, 8, 1, 3, 0, 100, 0, 7, 0x02, 0x8A});
    EXPECT_FALSE(devices[0].points[0].registers[0].valid) << "a count the payload does not hold is refused";
    // The last four bytes are a signed big-endian code: 0xFFFFFFFB is -5.
    Deliver(master, {5, 0, 8, 1, 3, 0, 100, 0xFF, 0xFF, 0xFF, 0xFB});
    EXPECT_TRUE(log.Contains("Error slave_id=1 fc=3 addr=100 code=-5"));
    size_t lines = log.Texts().size();
    Deliver(master, {5, 0, 8, 9, 3, 0, 100, 0, 0, 0, 1});
    Deliver(master, {6, 0, 2, 9, 1});
    EXPECT_EQ(lines, log.Texts().size()) << "errors and status of unknown ids are dropped";
    Deliver(master, {9, 0, 0});
    EXPECT_TRUE(log.Contains("ModbusMaster(/dev/ttyUSB0): Unknown message type 9"));
    // A ready state of 0 reports the daemon as lost. The 32 in the text shows that the refused
    // 33rd device was not added.
    master->daemon.OnReady(0, master->daemon.context);
    EXPECT_TRUE(log.Contains("ModbusMaster(/dev/ttyUSB0): Daemon lost — notifying 32 slave(s)"));
    // devices[1] has id 2, so the next match for id 1 in order of adding is devices[2].
    ModbusMaster_RemoveSlave(master, &devices[0]);
    EXPECT_EQ(&devices[2], ModbusMaster_FindSlave(master, 1));
}

/* Through the stand-in daemon to a pymodbus server: a scaled raw16 and a
 * float32_be point read, a write lands in the server's datastore, and
 * disposing the registry stops the daemon. */
TEST_F(ModbusMasterTest, PointsReadAndWriteAPymodbusServer)
{
    // 16840 is 0x41C8, so registers 200 and 201 together hold 0x41C80000, the float 25.0.
    PythonModbusServer server(MODBUS_SERVER, {"--hr", "100=650", "--hr", "200=16840", "--hr", "201=0"});
    ASSERT_GT(server.port, 0);
    ModbusMaster *master = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "127.0.0.1", server.port);
    ASSERT_NE(nullptr, master);
    ModbusMasterDevice device = {};
    device.slaveId = 1;
    // Register 100 reads as 650 * 0.5 - 40 = 285.
    device.points[0] = TestPoint("raw16", {100}, 0.5f, -40.0f);
    device.points[1] = TestPoint("float32_be", {200, 201});
    device.pointCount = 2;
    ASSERT_EQ(0, ModbusMaster_AddSlave(master, &device));
    ASSERT_TRUE(Pump([&] { return ModbusMaster_IsReady(master) != 0; }));
    ASSERT_EQ(0, ModbusPoint_Subscribe(&device.points[0], "temperature", 1, &master->daemon));
    ASSERT_EQ(0, ModbusPoint_Subscribe(&device.points[1], "flow", 1, &master->daemon));
    ASSERT_TRUE(Pump([&] {
        return ModbusPoint_IsComplete(&device.points[0]) && ModbusPoint_IsComplete(&device.points[1]);
    }));
    ComValue v;
    ComValue_Clear(&v);
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&device.points[0], FLOAT, &v));
    EXPECT_EQ(285.0f, ComValue_ToFloat(&v));
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&device.points[1], FLOAT, &v));
    EXPECT_EQ(25.0f, ComValue_ToFloat(&v));

    // Writing undoes offset and scale: (300 + 40) / 0.5 = 680.
    ComValue_SetFloat(&v, 300.0f, 1);
    ASSERT_EQ(0, ModbusPoint_Write(&device.points[0], 1, &v, &master->daemon, NULL));
    EXPECT_EQ("write 3 100 680", server.Next("write"));
    ASSERT_TRUE(Pump([&] { return device.points[0].registers[0].value == 680; })) << "the next poll reads it back";
    ComValue_SetFloat(&v, 285.0f, 1);
    ASSERT_EQ(0, ModbusPoint_Write(&device.points[0], 1, &v, &master->daemon, NULL));
    EXPECT_EQ("write 3 100 650", server.Next("write"));
    EXPECT_EQ(650, server.Holding(100));

    // Copied out now, because the master goes away with its registry.
    pid_t daemonPid = master->daemon.pid;
    // kill() with a pid of 0 or -1 would address whole groups of processes, so the pid must be
    // positive before it is used below.
    ASSERT_GT(daemonPid, 0);
    ModbusMasterRegistry_DisposeGlobal();
    // Signal 0 sends nothing and only looks the process up. It still succeeds for a zombie, so
    // ESRCH proves that the child was also reaped.
    EXPECT_EQ(-1, kill(daemonPid, 0)) << "no daemon process, not even a zombie";
    EXPECT_EQ(ESRCH, errno);
}

/* Modbus RTU: the daemon on one end of a pseudo-terminal pair, pymodbus's
 * serial server on the other, at 19200 baud. */
TEST_F(ModbusMasterTest, SignedPointReadsAndWritesOverRtu)
{
    // As raw16s, 65535 is -1, which the scale of 0.5 turns into -0.5.
    PythonModbusServer server(MODBUS_SERVER, {"--rtu", "--unit", "7", "--hr", "100=65535"});
    ASSERT_FALSE(server.device.empty());
    ModbusMaster *master =
        ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, server.device.c_str(), 19200, 'N', 8, 1);
    ASSERT_NE(nullptr, master);
    ModbusMasterDevice device = {};
    // Has to equal the server's --unit; Subscribe and Write below are given the same 7.
    device.slaveId = 7;
    device.points[0] = TestPoint("raw16s", {100}, 0.5f);
    device.pointCount = 1;
    ASSERT_EQ(0, ModbusMaster_AddSlave(master, &device));
    ASSERT_TRUE(Pump([&] { return ModbusMaster_IsReady(master) != 0; }));
    ASSERT_EQ(0, ModbusPoint_Subscribe(&device.points[0], "level", 7, &master->daemon));
    ASSERT_TRUE(Pump([&] { return ModbusPoint_IsComplete(&device.points[0]); }));
    ComValue v;
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&device.points[0], FLOAT, &v));
    EXPECT_EQ(-0.5f, ComValue_ToFloat(&v));
    // -100 / 0.5 = -200, which goes out in two's complement as 65536 - 200 = 65336.
    ComValue_SetFloat(&v, -100.0f, 1);
    ASSERT_EQ(0, ModbusPoint_Write(&device.points[0], 7, &v, &master->daemon, NULL));
    EXPECT_EQ("write 3 100 65336", server.Next("write"));
}

}  // namespace
