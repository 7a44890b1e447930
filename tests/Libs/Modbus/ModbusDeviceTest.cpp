/* "MBS" devices on the device model: master devices on shared links, the
 * slave device, and the "Modbus" service that starts and stops them. */
#include "Libs/Modbus/MBS.h"
#include "Libs/Modbus/ModbusMaster.h"
#include "Libs/Modbus/ModbusMasterDevice.h"
#include "Libs/Modbus/ModbusMasterRegistry.h"
#include "Libs/Modbus/ModbusService.h"
#include "Libs/Modbus/ModbusSlaveDevice.h"
#include "Libs/Services/Services.h"

#include "../VirtualDevice/VirtualTestSupport.h"
#include "ModbusPeers.h"
#include "ModbusTestSupport.h"
#include "Peers.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using vmtest::Json;
using vmtest::Text;

/* The far end of a master daemon's socket: the test plays the daemon, so
 * the frames the controller sends are read back exactly. */
struct FakeDaemonEnd {
    // This is the test's end of the socket pair. It is -1 while nothing is attached, which is what
    // Close() tests before it closes.
    int fd = -1;

    // Wires the daemon record to a socket pair and marks it ready directly, so no process is
    // started. OnReady is not called here; a test that wants the subscriptions sent calls it
    // itself. The method returns void because ASSERT_EQ needs that, and a failed assertion leaves
    // only this method, not the test. Any fd held from an earlier Attach is overwritten, so
    // Close() comes first.
    void Attach(ModbusDaemon *daemon)
    {
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        daemon->fd = pair[0];
        daemon->state = MODBUSDAEMON_READY;
        fd = pair[1];
    }
    // Setting fd back to -1 lets the destructor run after an explicit Close() without closing the
    // same number twice, which by then could belong to another descriptor.
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~FakeDaemonEnd() { Close(); }

    /* Every frame sent since the last call, as "type:payload hex". */
    std::vector<std::string> Frames()
    {
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        ssize_t n;
        // MSG_DONTWAIT ends the loop as soon as the socket is drained, so a test can also assert
        // that nothing was sent. Bytes are gathered first and split afterwards, because a stream
        // socket keeps no frame boundaries.
        while ((n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::vector<std::string> frames;
        // A frame is one type byte, a two-byte length with the high byte first, then the payload.
        // The bytes 02 00 06 01 03 00 64 00 02 become "2:010300640002". The bound on k keeps a
        // cut-off last frame from reading past the buffer; it then shows up with a shorter
        // payload.
        for (size_t i = 0; i + 3 <= bytes.size();) {
            size_t length = (size_t)bytes[i + 1] << 8 | bytes[i + 2];
            char text[16];
            snprintf(text, sizeof(text), "%d:", bytes[i]);
            std::string frame = text;
            for (size_t k = 0; k < length && i + 3 + k < bytes.size(); k++) {
                snprintf(text, sizeof(text), "%02x", bytes[i + 3 + k]);
                frame += text;
            }
            frames.push_back(frame);
            i += 3 + length;
        }
        return frames;
    }
};

// Fixture for tests with and without the service. The sandbox root and the peer directory are
// members, so they outlive TearDown() and still exist while daemons are being stopped.
struct ModbusDeviceTest : vmtest::ManagerTest {
    SandboxRoot root;
    TempDir peerDir;
    // Daemon command lines are collected here, one per line, and read back by Starts().
    std::string argvLog;
    std::string peer;

    void SetUp() override
    {
        vmtest::ManagerTest::SetUp();
        // Slave devices put their daemon sockets under the sandbox's /tmp, so the directory has to
        // exist before any of them starts.
        mkdir(root.Path("/tmp").c_str(), 0700);
        argvLog = peerDir.File("argv.log");
        // Child processes inherit the environment, so this has to be set before the first daemon
        // is started.
        setenv("MODBUS_PEER_LOG", argvLog.c_str(), 1);
        peer = ModbusPeerPath(peerDir);
    }
    // The service goes before the global services it is registered with, and the base class comes
    // last, after everything that rests on its device manager has been stopped.
    void TearDown() override
    {
        ModbusService_Dispose();
        Services_DisposeGlobal();
        ModbusService_Stop(nullptr);    /* objects and daemons of tests without the service */
        vmtest::ManagerTest::TearDown();
    }

    /* The model and the registry without the service. */
    void Model()
    {
        ASSERT_EQ(0, ModbusMasterRegistry_InitializeGlobal(peer.c_str()));
        ASSERT_EQ(0, MBS_Register());
    }

    /* An "MBS" device with this data; NULL when refused. */
    VirtualDevice *Mbs(const std::string &data, const char *name = "unit")
    {
        json_t *definition = Json(std::string("{\"name\": \"") + name + "\", \"model\": \"MBS\", \"data\": " + data + "}");
        VirtualDevice *device = nullptr;
        int rc = VirtualManager_CreateDevice("MBS", definition, &device);
        json_decref(definition);
        return rc == 0 ? device : nullptr;
    }
    // The lookup's result is dropped on purpose: for an unknown name the pointer stays NULL, and
    // tests check for that.
    static VirtualPoint *PointOf(VirtualDevice *device, const char *name)
    {
        VirtualPoint *point = nullptr;
        VirtualDevice_GetPoint(device, name, &point);
        return point;
    }
    static ComValue Float(float f)
    {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, f, 1);
        return v;
    }

    /* Worker turns, 100 ms of test time apart, until done() holds or the
     * real seconds run out (daemons start in real time). */
    bool Pump(const std::function<bool()> &done, int seconds = 20)
    {
        for (int i = 0; i < seconds * 500; i++) {
            clock.Advance(100);
            StateMachineWorker_Work(&clock.mono);
            if (done())
                return true;
            usleep(2000);
        }
        return false;
    }
    std::vector<std::string> Starts() { return SplitLines(ReadWholeFile(argvLog)); }
};

// Hands a frame to the link as if its daemon had sent it: the first pointer is the three-byte
// header, the second the payload behind it. The length bytes are written by hand in each test and
// have to match the payload. The buffer lives only until the call returns.
void Deliver(ModbusMaster *master, std::vector<uint8_t> frame)
{
    master->daemon.OnMessage(frame.data(), frame.data() + 3, master->daemon.context);
}

// Points with direction 1 are polled, those with direction 0 are written. "flow" is one run of two
// registers, while "split" has a gap between 100 and 102 and also shares register 100 with "flow".
// The last entry has no name and so makes no point.
const char *const MASTER_POINTS = R"([
    {"name": "flow", "direction": 1, "type": 10, "combine": "float32_be", "poll_interval": 500,
     "registers": [{"address": 100}, {"address": 101}]},
    {"name": "split", "direction": 1, "type": 10, "combine": "uint32_le",
     "registers": [{"address": 100}, {"function": 3, "address": 102}]},
    {"name": "setpoint", "direction": 0, "type": 10, "scale": 0.5, "offset": -40, "modbus_address": 650},
    {"name": "relay", "direction": 0, "type": 9, "modbus_function": 1, "modbus_address": 5},
    {"direction": 0, "modbus_address": 7}
])";

/* Two devices on one serial line share a link; ready, the outputs
 * subscribe as runs; polled values reach the first point mapping each
 * register; changed inputs are written once, a refused write is retried;
 * destroying a device unsubscribes it and leaves the link to the other. */
TEST_F(ModbusDeviceTest, MasterDevicesSubscribeTakeValuesAndWriteChanges)
{
    Model();
    // Both devices name the same port but different baud rates, which shows that the port alone
    // picks the link and that the second device does not change its settings.
    VirtualDevice *a = Mbs(std::string(R"({"type": "master", "port": "/dev/ttyUSB0", "baud": 19200, "parity": "Even",
                                          "slave_id": 1, "points": )") + MASTER_POINTS + "}", "boiler");
    VirtualDevice *b = Mbs(R"({"type": "master", "port": "/dev/ttyUSB0", "baud": 9600, "slave_id": 2,
                               "points": [{"name": "level", "direction": 1, "type": 10, "modbus_function": 4, "modbus_address": 3}]})",
                           "tank");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(4, (int)(&a->points)->count) << "an entry without a name makes no point";
    ASSERT_EQ(1, g_ModbusMasterRegistry->masterCount);
    ModbusMaster *master = g_ModbusMasterRegistry->masters[0];
    EXPECT_EQ(19200, master->daemon.baud);
    EXPECT_EQ('E', master->daemon.parity) << "the first device's settings rule the line";
    EXPECT_EQ(2, master->slaveCount);

    FakeDaemonEnd end;
    end.Attach(&master->daemon);
    // Ready is signalled by hand, and the link answers with one subscribe frame per run: unit,
    // function, address, count, then a four-byte interval. 01 03 0064 0002 000001f4 is unit 1,
    // function 3, address 100, two registers, interval 500. The others carry 000003e8, the 1000
    // used when a point sets no interval. The direction 0 points subscribe nothing.
    master->daemon.OnReady(1, master->daemon.context);
    EXPECT_EQ((std::vector<std::string>{"1:010300640002000001f4", "1:010300640001000003e8",
                                        "1:010300660001000003e8", "1:020400030001000003e8"}),
              end.Frames());
    EXPECT_TRUE(log.Contains("Point 'split' has non-contiguous or mixed-fc registers — falling back to per-register subscribe"));

    // The payload is unit 1, function 3, address 100, count 3, then the registers 41C8, 0000 and
    // 0002. "flow" joins the first two, high word first, to 41C80000, which is 25.0 as a float.
    Deliver(master, {4, 0, 12, 1, 3, 0, 100, 0, 3, 0x41, 0xC8, 0x00, 0x00, 0x00, 0x02});
    ComValue v;
    VirtualPoint_PeekValue(PointOf(a, "flow"), &v);
    EXPECT_EQ(25.0f, ComValue_ToFloat(&v));
    VirtualPoint_PeekValue(PointOf(a, "split"), &v);
    EXPECT_EQ(0.0f, ComValue_ToFloat(&v)) << "register 100 went to the first point that maps it";
    // Unit 2, function 4, address 3, one register: 0x012C is 300. The same address under another
    // unit or function would be a different register.
    Deliver(master, {4, 0, 8, 2, 4, 0, 3, 0, 1, 0x01, 0x2C});
    VirtualPoint_PeekValue(PointOf(b, "level"), &v);
    EXPECT_EQ(300, (int)ComValue_ToDouble(&v));
    Deliver(master, {4, 0, 8, 3, 3, 0, 100, 0, 1, 0x00, 0x01});
    EXPECT_TRUE(log.Contains("ModbusMaster(/dev/ttyUSB0): Value for unknown slave_id=3"));

    // Address 0x028A is 650, the register of "setpoint", and the value sent is 256. The point has
    // to keep its 0, or a value from the unit would overwrite what the controller wants written.
    Deliver(master, {4, 0, 8, 1, 3, 0x02, 0x8A, 0, 1, 0x01, 0x00});
    VirtualPoint_PeekValue(PointOf(a, "setpoint"), &v);
    EXPECT_EQ(0.0f, ComValue_ToFloat(&v)) << "an input is not read back from the unit";
    EXPECT_EQ(1, ModbusService_Work(nullptr, 0));
    EXPECT_TRUE(end.Frames().empty()) << "the values held at creation are no change";
    // The raw value is (285 - (-40)) / 0.5 = 650, or 0x028A. It happens to equal the register
    // address, so 028a appears twice in the expected frame: first as address, then after the count
    // 0001 as value.
    ComValue t = Float(285.0f);
    ASSERT_EQ(0, VirtualPoint_WriteValue(PointOf(a, "setpoint"), &t));
    ComValue on;
    ComValue_Clear(&on);
    on.type = BOOL;
    on.value[0] = 1;
    ASSERT_EQ(0, VirtualPoint_WriteValue(PointOf(a, "relay"), &on));
    EXPECT_EQ(1, ModbusService_Work(nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"3:0106028a0001028a", "3:010500050001" "0001"}), end.Frames())
        << "650 for 285.0; function 1 goes out as 5";
    EXPECT_EQ(1, ModbusService_Work(nullptr, 0));
    EXPECT_TRUE(end.Frames().empty()) << "one write per change";

    // With the far end closed the next write fails. The raw value for 300.0 is (300 + 40) / 0.5 =
    // 680, or 0x02A8, which must stay pending until a link is ready again.
    end.Close();
    t = Float(300.0f);
    ASSERT_EQ(0, VirtualPoint_WriteValue(PointOf(a, "setpoint"), &t));
    EXPECT_EQ(0, ModbusService_Work(nullptr, 0)) << "the service steps again at its next turn";
    EXPECT_TRUE(log.Contains("Write failed slave_id=1 addr=650: "));
    EXPECT_EQ(1, ModbusService_Work(nullptr, 0)) << "a link that is not ready owes nothing yet";
    // Attach only makes the link ready and does not call OnReady, so the retried write stands
    // alone in the expected list, with no subscribe frames around it.
    end.Attach(&master->daemon);
    EXPECT_EQ(1, ModbusService_Work(nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"3:0106028a000102a8"}), end.Frames()) << "the refused write, retried";

    // The three unsubscribe frames mirror the three runs unit 1 subscribed above. Nothing for unit
    // 2 may appear, since the tank device still uses the link.
    ASSERT_EQ(0, MBS_Destroy(nullptr, a->id.text));
    EXPECT_EQ((std::vector<std::string>{"2:010300640002", "2:010300640001", "2:010300660001"}), end.Frames());
    EXPECT_EQ(nullptr, a->owner);
    EXPECT_EQ(0, (int)(&a->points)->count);
    EXPECT_EQ(1, master->slaveCount);
    EXPECT_EQ(b->owner, ModbusMaster_FindSlave(master, 2));
    EXPECT_EQ(-1, MBS_Destroy(nullptr, a->id.text)) << "no object left";
    EXPECT_EQ(-1, MBS_Destroy(nullptr, "0a1b2c3d-0000-4000-8000-0000000000ff"));
}

/* Every refusal of the create handler, with the lines it logs; nothing is
 * left on the device. */
TEST_F(ModbusDeviceTest, CreateRefusesWhatCannotWork)
{
    // One refused configuration: the device data, whether the registry exists while it is tried,
    // the result of MBS_Create and the log lines expected. The finer code of the inner step
    // appears only in the log, as MBS_Create returns -2 for each of those failures.
    struct Case {
        const char *data;
        bool registry;
        int result;
        std::vector<const char *> lines;
    };
    const Case cases[] = {
        {"{}", true, -1, {"MBS_Create: missing required 'type' field in data (expected 'master' or 'slave')"}},
        {R"({"type": "bridge"})", true, -2, {"MBS_Create: unknown type 'bridge' (expected 'master' or 'slave')"}},
        {R"({"type": "master", "points": [{"name": "x"}]})", true, -2,
         {"ModbusMasterDevice_Create: _Initialize failed: -2"}},
        {R"({"type": "master", "tcp_host": "bad host"})", true, -2,
         {"Failed to get/create master for bad host", "ModbusMasterDevice_Create: _Initialize failed: -3"}},
        {R"({"type": "master", "port": "/dev/ttyUSB0"})", false, -2,
         {"Failed to get/create master for /dev/ttyUSB0", "ModbusMasterDevice_Create: _Initialize failed: -3"}},
        {R"({"type": "slave", "tcp_port": 1502})", true, -2, {"ModbusSlaveDevice_Create: _Initialize failed: -1"}},
        {R"({"type": "slave", "tcp_bind": "127.0.0.1"})", false, -2,
         {"ModbusSlaveDevice_Create: _Initialize failed: -2"}},
        {R"({"type": "slave", "tcp_bind": "-h", "points": [{"name": "x"}]})", true, -2,
         {"ModbusSlaveDevice: Failed to initialize daemon: -1", "ModbusSlaveDevice_Create: _Initialize failed: -3"}},
    };
    // All cases share this one device, so an owner or a point left behind by a refusal would show
    // at the checks that end the loop body.
    VirtualDevice *device = Device(vmtest::DEV_A, "[]");
    ASSERT_NE(nullptr, device);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        // Cleared for each case, so that a line logged by an earlier case cannot satisfy this one.
        log.lines.clear();
        // Cases in a row call this with the registry already up, so any result from 0 upwards is
        // accepted. Disposing of it covers the refusals that come from a missing registry.
        if (c.registry)
            ASSERT_GE(ModbusMasterRegistry_InitializeGlobal(peer.c_str()), 0);
        else
            ModbusMasterRegistry_DisposeGlobal();
        json_t *data = Json(c.data);
        EXPECT_EQ(c.result, MBS_Create(nullptr, nullptr, data, device));
        json_decref(data);
        for (const char *line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << line;
        EXPECT_EQ(nullptr, device->owner);
        EXPECT_EQ(0, (int)(&device->points)->count);
    }
}

/* A thirty-third slave on one link is refused and keeps no point; a
 * sixty-fifth point is ignored; a register list that does not fit the
 * combine mode is warned about. */
TEST_F(ModbusDeviceTest, LinkAndPointLimits)
{
    Model();
    // Builds p0 to p64, one more than a device takes, so p64 is the one left out. Only p0 asks for
    // a 32-bit combine mode while mapping a single register; it is warned about but still counts
    // among the 64 points.
    std::string points = "[";
    for (int i = 0; i < 65; i++)
        points += std::string(i ? ", " : "") + "{\"name\": \"p" + std::to_string(i) + "\", \"modbus_address\": " +
                  std::to_string(i) + (i == 0 ? ", \"combine\": \"int32_be\"" : "") + "}";
    points += "]";
    VirtualDevice *first = Mbs(R"({"type": "master", "tcp_host": "127.0.0.1", "tcp_port": 1, "points": )" + points +
                               "}");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(64, (int)(&first->points)->count);
    EXPECT_EQ(nullptr, PointOf(first, "p64"));
    EXPECT_TRUE(log.Contains("Point 'p0' combine mode expects 2 registers but got 1"));
    // The loop starts at 1 because the first device already holds one place on the link. The
    // devices all use slave_id 2, so the limit counts devices and not distinct unit numbers.
    for (int i = 1; i < MODBUSMASTER_SLAVES; i++)
        ASSERT_NE(nullptr, Mbs(R"({"type": "master", "tcp_host": "127.0.0.1", "tcp_port": 1, "slave_id": 2})",
                               ("u" + std::to_string(i)).c_str()));
    VirtualDevice *extra = Device(vmtest::DEV_B, "[]");
    // Called directly rather than through Mbs() so that the result code can be checked. The data
    // holds a point to show that the refusal leaves none on the device.
    json_t *data = Json(R"({"type": "master", "tcp_host": "127.0.0.1", "tcp_port": 1, "points": [{"name": "x"}]})");
    EXPECT_EQ(-2, MBS_Create(nullptr, nullptr, data, extra));
    json_decref(data);
    EXPECT_TRUE(log.Contains("ModbusMasterDevice: ModbusMaster_AddSlave failed: -1"));
    EXPECT_TRUE(log.Contains("ModbusMasterDevice_Create: _Initialize failed: -4"));
    EXPECT_EQ(0, (int)(&extra->points)->count);
    EXPECT_EQ(1, g_ModbusMasterRegistry->masterCount);
}

/* The slave device's daemon command line and socket as its data gives
 * them (a script stands in for the daemon and only logs its arguments). */
TEST_F(ModbusDeviceTest, SlaveDeviceStartsItsDaemonWithItsTables)
{
    std::string script = peerDir.File("argv.sh");
    // exec replaces the shell with sleep, so the pid the device holds is the process that keeps
    // running. The script never reports ready, and the log may therefore hold more than one start
    // of the same daemon.
    WriteWholeFile(script, "#!/bin/sh\necho \"$@\" >> '" + argvLog + "'\nexec sleep 30\n");
    chmod(script.c_str(), 0755);
    ASSERT_EQ(0, ModbusMasterRegistry_InitializeGlobal(script.c_str()));
    ASSERT_EQ(0, MBS_Register());
    VirtualDevice *tcp = Mbs(R"({"type": "slave", "tcp_bind": "0.0.0.0", "tcp_port": 1502})");
    VirtualDevice *rtu = Mbs(R"({"type": "slave", "port": "/dev/ttyS1", "baud": 19200, "parity": "E",
                                 "nb_bits": 8, "nb_input_bits": 4, "nb_registers": 10, "nb_input_registers": 2})",
                           "line");
    ASSERT_NE(nullptr, tcp);
    ASSERT_NE(nullptr, rtu);
    ModbusSlaveDevice *record = (ModbusSlaveDevice *)tcp->owner;
    EXPECT_EQ(root.Path("/tmp/modbus_slave_0.0.0.0_1502.sock"), record->daemon.socketPath);
    ASSERT_TRUE(Pump([&] { return Starts().size() >= 2; }));
    std::vector<std::string> starts = Starts();
    // The two daemons start in no fixed order and may have been started more than once, so the
    // lines are sorted and repeats dropped before comparing.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // The four numbers before the socket path are the table sizes in the order nb_bits,
    // nb_input_bits, nb_registers, nb_input_registers: 8 4 10 2 for the serial device as
    // configured, and 0 0 100 0 for the TCP device, which sets none. The socket name comes from
    // address and port, or from the last part of the serial path.
    EXPECT_EQ((std::vector<std::string>{
                  "--slave --tcp 0.0.0.0 1502 0 0 100 0 " + root.Path("/tmp/modbus_slave_0.0.0.0_1502.sock"),
                  "--slave /dev/ttyS1 19200 E 8 1 8 4 10 2 " + root.Path("/tmp/modbus_slave_ttyS1.sock")}),
              starts);
    // Copied before the destroy, after which record must not be used. Signal 0 only asks whether
    // the process exists; a zombie would still count as existing, so -1 also means that it was
    // reaped.
    pid_t pid = record->daemon.pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, MBS_Destroy(nullptr, tcp->id.text)) << "the slave path";
    EXPECT_EQ(-1, kill(pid, 0)) << "its daemon is gone";
    EXPECT_EQ(nullptr, tcp->owner);
}

/* As the issue's end-to-end: the service, configured with the stand-in
 * daemon, polls a pymodbus server into a scaled point and writes a changed
 * input into its datastore; stopping leaves no daemon process, starting
 * again builds the devices' objects again. */
TEST_F(ModbusDeviceTest, ServiceRunsMasterDevicesAgainstAPymodbusServer)
{
    PythonModbusServer server(MODBUS_SERVER, {"--hr", "100=650"});
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(0, Services_InitializeGlobal());
    ASSERT_EQ(0, ModbusService_Initialize());
    EXPECT_EQ(1, ModbusService_Initialize());
    Service *service = g_ModbusService->service;
    EXPECT_STREQ("Modbus", service->name);
    EXPECT_EQ(1, service->ownerGated);
    EXPECT_EQ(1, service->enabled);
    json_t *config = json_pack("{s:s, s:i}", "daemon_path", peer.c_str(), "other", 1);
    ASSERT_EQ(0, Service_SetConfig(service, config));
    json_decref(config);
    json_t *effective = Service_GetConfig(service);
    EXPECT_EQ("{\"daemon_path\":\"" + peer + "\"}", Text(effective));
    json_decref(effective);
    config = json_pack("{s:s}", "daemon_path", "ModbusDaemon");
    EXPECT_EQ(-3, Service_SetConfig(service, config)) << "a relative path is refused";
    json_decref(config);
    // Enabled does not mean running: the service comes up during worker turns, and the registry is
    // looked at only after that.
    ASSERT_TRUE(Pump([&] { return service->running != 0; }));
    ASSERT_NE(nullptr, g_ModbusMasterRegistry);
    EXPECT_EQ(peer, g_ModbusMasterRegistry->daemonPath);

    std::string data = R"({"type": "master", "tcp_host": "127.0.0.1", "tcp_port": )" + std::to_string(server.port) +
                       R"(, "points": [
        {"name": "temperature", "direction": 1, "type": 10, "scale": 0.5, "offset": -40, "modbus_address": 100,
         "poll_interval": 100},
        {"name": "setpoint", "direction": 0, "type": 10, "scale": 0.5, "offset": -40, "modbus_address": 110}]})";
    VirtualDevice *device = Mbs(data);
    ASSERT_NE(nullptr, device);
    VirtualPoint *temperature = PointOf(device, "temperature");
    ComValue v;
    // The server holds 650 in register 100, and 650 * 0.5 - 40 = 285.
    ASSERT_TRUE(Pump([&] { return VirtualPoint_PeekValue(temperature, &v) == 0 && ComValue_ToFloat(&v) == 285.0f; }));
    ComValue t = Float(285.0f);
    ASSERT_EQ(0, VirtualPoint_WriteValue(PointOf(device, "setpoint"), &t));
    int turns = 0;
    // This Pump only lets time pass: 31 turns, or 3.1 seconds of test time, for the changed input
    // to go out. Writing 285.0 reverses the scaling, so the server must record 650 at address 110.
    Pump([&] { return ++turns > 30; });
    EXPECT_EQ("write 3 110 650", server.Next("write"));
    EXPECT_EQ(650, server.Holding(110));

    int slavePort = Peers_FreePort(SOCK_STREAM);
    ASSERT_GT(slavePort, 0);
    VirtualDevice *slave = Mbs(R"({"type": "slave", "tcp_bind": "127.0.0.1", "tcp_port": )" +
                                   std::to_string(slavePort) + "}",
                               "served");
    ASSERT_NE(nullptr, slave);
    ModbusSlaveDevice *served = (ModbusSlaveDevice *)slave->owner;
    ASSERT_TRUE(Pump([&] { return ModbusDaemon_IsReady(&served->daemon) != 0; }));

    // The pids are copied while the objects exist, because stopping the service takes the registry
    // and both device objects away.
    std::vector<pid_t> pids = {g_ModbusMasterRegistry->masters[0]->daemon.pid, served->daemon.pid};
    ASSERT_GT(pids[0], 0);
    ASSERT_GT(pids[1], 0);
    ASSERT_EQ(0, Service_Disable(service));
    ASSERT_TRUE(Pump([&] { return service->running == 0; }));
    for (pid_t pid : pids) {
        EXPECT_EQ(-1, kill(pid, 0)) << "no daemon process, not even a zombie";
        EXPECT_EQ(ESRCH, errno);
    }
    EXPECT_EQ(nullptr, slave->owner);
    EXPECT_EQ(nullptr, g_ModbusMasterRegistry);
    EXPECT_EQ(nullptr, device->owner);
    EXPECT_EQ(0, (int)(&device->points)->count) << "the device stays, its objects go";

    ASSERT_EQ(0, Service_Enable(service));
    ASSERT_TRUE(Pump([&] { return service->running != 0; }));
    ASSERT_NE(nullptr, device->owner) << "built again at the next start";
    // Stopping removed the device's points, so the old pointer is dead and the point has to be
    // looked up again.
    temperature = PointOf(device, "temperature");
    ASSERT_NE(nullptr, temperature);
    // The new raw value differs from the earlier one, and 660 * 0.5 - 40 = 290, so only a poll
    // made after the restart can satisfy the wait.
    ASSERT_TRUE(server.Set(100, 660));
    ASSERT_TRUE(Pump([&] { return VirtualPoint_PeekValue(temperature, &v) == 0 && ComValue_ToFloat(&v) == 290.0f; }));
}

/* A new daemon path reaches the registry and every daemon that exists, so
 * that each one's next start runs it; the effective settings are exactly
 * the path. */
TEST_F(ModbusDeviceTest, NewDaemonPathReachesEveryDaemon)
{
    Model();
    VirtualDevice *master = Mbs(R"({"type": "master", "tcp_host": "127.0.0.1", "tcp_port": 1})", "polled");
    VirtualDevice *slave = Mbs(R"({"type": "slave", "tcp_bind": "127.0.0.1", "tcp_port": 1})", "served");
    ASSERT_NE(nullptr, master);
    ASSERT_NE(nullptr, slave);
    // A state of the test's own is enough here: Configure reaches the existing daemons through the
    // global registry and devices, and no service has to run.
    ModbusService state = {};
    json_t *config = Json(R"({"daemon_path": "/opt/modbus/daemon", "extra": true})");
    // The returned object is a reference the caller has to release. Only known settings are in it,
    // so "extra" is gone.
    json_t *effective = ModbusService_Configure(&state, config);
    json_decref(config);
    EXPECT_EQ(R"({"daemon_path":"/opt/modbus/daemon"})", Text(effective));
    json_decref(effective);
    EXPECT_STREQ("/opt/modbus/daemon", g_ModbusMasterRegistry->daemonPath);
    EXPECT_STREQ("/opt/modbus/daemon", g_ModbusMasterRegistry->masters[0]->daemon.daemonPath);
    EXPECT_STREQ("/opt/modbus/daemon", ((ModbusSlaveDevice *)slave->owner)->daemon.daemonPath);

    // A leading slash plus MODBUSDAEMON_PATH_MAX letters is absolute but one character longer than
    // that constant, so it is refused for its length alone.
    std::string overlong = "/" + std::string(MODBUSDAEMON_PATH_MAX, 'a');
    for (const std::string &path : {std::string("bin/daemon"), std::string(""), overlong}) {
        config = json_pack("{s:s}", "daemon_path", path.c_str());
        EXPECT_EQ(nullptr, ModbusService_Configure(&state, config)) << path;
        json_decref(config);
    }
    EXPECT_STREQ("/opt/modbus/daemon", state.daemonPath) << "a refused path changes nothing";
    // A missing key is not a refusal: it puts the default path back in place of the one set
    // before.
    config = json_object();
    effective = ModbusService_Configure(&state, config);
    EXPECT_EQ(R"({"daemon_path":"/usr/bin/ModbusDaemon"})", Text(effective)) << "the default";
    json_decref(effective);
    json_decref(config);
}

// Runs mbpoll once against unit 1. -0 makes references start at 0, so they equal the
// modbus_address of a point, -1 asks for a single poll and -o 2 sets its timeout in seconds. The
// outer timeout ends a hung run, and stderr is merged so that a failed check can print the cause.
std::string Mbpoll(const std::string &arguments, int *status)
{
    return RunCommand("timeout 20 mbpoll -m tcp -a 1 -0 -1 -o 2 " + arguments + " 2>&1", status);
}

/* mbpoll, as an outside master, reads a published input point of a slave
 * device and its write of a holding register changes the mapped output
 * point; after the daemon restarts its tables hold the inputs again. */
TEST_F(ModbusDeviceTest, MbpollReadsAndWritesASlaveDevice)
{
    Model();
    int port = Peers_FreePort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    // "mode" and "wide" both map holding register 10, and "mode" comes first. "wide" has one
    // register for a 32-bit mode, so it only draws the warning checked below.
    VirtualDevice *device = Mbs(R"({"type": "slave", "tcp_bind": "127.0.0.1", "tcp_port": )" + std::to_string(port) +
                                R"(, "nb_input_registers": 20, "points": [
        {"name": "outdoor", "direction": 0, "type": 10, "scale": 0.1, "modbus_function": 4, "modbus_address": 5},
        {"name": "mode", "direction": 1, "type": 10, "modbus_function": 3, "modbus_address": 10},
        {"name": "wide", "direction": 1, "type": 10, "combine": "int32_be", "modbus_address": 10}]})");
    ASSERT_NE(nullptr, device);
    EXPECT_TRUE(log.Contains("Point 'wide' combine mode expects 2 register(s) but got 1"));
    ModbusSlaveDevice *record = (ModbusSlaveDevice *)device->owner;
    ASSERT_TRUE(Pump([&] { return record->online != 0; }));
    // With scale 0.1 the raw value is 21.5 / 0.1 = 215, the number mbpoll has to show for input
    // register 5.
    ComValue t = Float(21.5f);
    ASSERT_EQ(0, VirtualPoint_WriteValue(PointOf(device, "outdoor"), &t));
    EXPECT_EQ(1, ModbusService_Work(nullptr, 0));
    int status = -1;
    std::string out;
    // The daemon is a separate process and takes the new value in its own time, so the read is
    // repeated, at most 20 times, until the value shows.
    for (int i = 0; i < 20 && out.find("[5]: \t215") == std::string::npos; i++)
        out = Mbpoll("-t 3 -r 5 -c 1 -p " + std::to_string(port) + " 127.0.0.1", &status);
    EXPECT_NE(std::string::npos, out.find("[5]: \t215")) << out;

    VirtualPoint *mode = PointOf(device, "mode");
    out = Mbpoll("-t 4 -r 10 -p " + std::to_string(port) + " 127.0.0.1 1234", &status);
    EXPECT_EQ(0, status) << out;
    // The write has reached the daemon when mbpoll returns, but the point changes only when worker
    // turns handle the daemon's message.
    ASSERT_TRUE(Pump([&] { return ComValue_ToFloat(&mode->receivedValue) == 1234.0f; }));
    EXPECT_EQ(0.0f, ComValue_ToFloat(&PointOf(device, "wide")->receivedValue)) << "register 10 is the first point's";
    log.lines.clear();
    out = Mbpoll("-t 4 -r 11 -p " + std::to_string(port) + " 127.0.0.1 77", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(1234.0f, ComValue_ToFloat(&mode->receivedValue)) << "a register no point maps is ignored";

    pid_t first = record->daemon.pid;
    ASSERT_EQ(0, kill(first, SIGKILL));
    // A changed pid alone could also mean that the daemon is down, so readiness is required as
    // well. The longer limit leaves real time for the restart.
    ASSERT_TRUE(Pump([&] { return record->daemon.pid != first && ModbusDaemon_IsReady(&record->daemon); }, 30));
    // Cleared so that the loop cannot end on older output. The test neither writes "outdoor" again
    // nor calls ModbusService_Work, so the 215 must come from the device filling the new daemon's
    // tables by itself.
    out.clear();
    for (int i = 0; i < 20 && out.find("[5]: \t215") == std::string::npos; i++)
        out = Mbpoll("-t 3 -r 5 -c 1 -p " + std::to_string(port) + " 127.0.0.1", &status);
    EXPECT_NE(std::string::npos, out.find("[5]: \t215")) << "published again after the restart: " << out;
}

}  // namespace
