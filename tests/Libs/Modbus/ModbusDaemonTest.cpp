/*
 * Drives ModbusDaemon, which starts an external daemon process, talks to it over a Unix socket and
 * restarts it when it dies, and checks each step from outside. The first tests let real child
 * processes run while Pump turns the work loop until a condition holds; their scripts and peer
 * program stand in for the daemon. ModbusDaemonFrames instead plants its own child and socket pair
 * in the supervisor's fields, so a test can write exact bytes and read the exact reply. Both kinds
 * gather what the callbacks deliver in one Received, handed over as the context pointer.
 */
#include "Libs/Modbus/ModbusDaemon.h"
#include "Libs/Modbus/ModbusPoint.h"

#include "ModbusTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

struct Received {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> ready;
};

// Rebuilds the whole frame from its two parts: a 3-byte header (a type, then the payload length,
// high byte first) and the payload. For 6 0 2 1 1 the length is 2, so five bytes are stored. The
// bytes are copied, so the tests can compare them after the callback has returned.
void OnMessage(const uint8_t *frame, const uint8_t *payload, void *context)
{
    std::vector<uint8_t> f(frame, frame + 3);
    f.insert(f.end(), payload, payload + ModbusFrame_Length(frame));
    ((Received *)context)->frames.push_back(f);
}

void OnReady(int ready, void *context)
{
    ((Received *)context)->ready.push_back(ready);
}

// With WNOHANG, waitpid gives 0 while a child still runs and a pid when it finds a zombie; only -1
// with ECHILD means that no child is left. Finding a zombie also reaps it, so a second call could
// succeed where the first one failed.
bool NoChildren()
{
    return waitpid(-1, NULL, WNOHANG) < 0 && errno == ECHILD;
}

struct ModbusDaemonTest : ModbusFixture {
    ModbusDaemon daemon;
    Received received;

    void TearDown() override
    {
        // Dispose has to accept a daemon that is already disposed or whose initialization was
        // refused, because tests reach this point in both states.
        ModbusDaemon_Dispose(&daemon);
        ModbusFixture::TearDown();
    }
};

// One row per way of starting. The mode picks the initializer, and port stays 0 for the serial
// modes, which don't use it.
struct CommandCase {
    int mode;
    std::string text;             /* device path or host */
    int port;
    std::string key;
    std::string task;
    std::string arguments;        /* after the program, without the socket */
    const char *socket;
};

/* The four command lines, their keys, tasks and sockets, as the started
 * daemon itself sees them. A master opens its line only to poll, so
 * /dev/ttyUSB0 is never touched; a slave opens it at once, so its line is
 * a file of the test's own. */
TEST_F(ModbusDaemonTest, EachModeStartsTheDaemonWithItsCommandLine)
{
    const std::string line = dir.File("ttyS1");
    WriteWholeFile(line, "");
    const std::vector<CommandCase> cases = {
        {MODBUSDAEMON_MASTER_RTU, "/dev/ttyUSB0", 0, "/dev/ttyUSB0", "ModbusDaemon//dev/ttyUSB0",
         "--master /dev/ttyUSB0 19200 E 8 1", "/tmp/modbus_master_ttyUSB0.sock"},
        {MODBUSDAEMON_MASTER_TCP, "10.0.0.5", 502, "10.0.0.5:502", "ModbusDaemon/10.0.0.5:502",
         "--master --tcp 10.0.0.5 502", "/tmp/modbus_master_10.0.0.5_502.sock"},
        {MODBUSDAEMON_SLAVE_RTU, line, 0, line, "ModbusDaemon[slave]/" + line,
         "--slave " + line + " 19200 E 8 1 0 0 100 0", "/tmp/modbus_slave_ttyS1.sock"},
        {MODBUSDAEMON_SLAVE_TCP, "0.0.0.0", 1502, "slave:0.0.0.0:1502", "ModbusDaemon[slave]/slave:0.0.0.0:1502",
         "--slave --tcp 0.0.0.0 1502 0 0 100 0", "/tmp/modbus_slave_0.0.0.0_1502.sock"},
    };
    std::string peer = PeerPath();
    for (const CommandCase &c : cases) {
        // The log of the previous case must go first, otherwise the wait below would end at once
        // and Starts()[0] would be the earlier command line.
        unlink(argvLog.c_str());
        int rc = -1;
        if (c.mode == MODBUSDAEMON_MASTER_RTU)
            rc = ModbusDaemon_Initialize(&daemon, c.text.c_str(), 19200, 'E', 8, 1, peer.c_str(), OnMessage, OnReady, &received);
        else if (c.mode == MODBUSDAEMON_MASTER_TCP)
            rc = ModbusDaemon_InitializeTCP(&daemon, c.text.c_str(), c.port, peer.c_str(), OnMessage, OnReady, &received);
        else if (c.mode == MODBUSDAEMON_SLAVE_RTU)
            rc = ModbusDaemon_InitializeSlaveRTU(&daemon, c.text.c_str(), 19200, 'E', 8, 1, 0, 0, 100, 0, peer.c_str(),
                                                 OnMessage, OnReady, &received);
        else
            rc = ModbusDaemon_InitializeSlaveTCP(&daemon, c.text.c_str(), c.port, 0, 0, 100, 0, peer.c_str(), OnMessage,
                                                 OnReady, &received);
        ASSERT_EQ(0, rc) << c.key;
        EXPECT_EQ(c.key, daemon.key);
        EXPECT_EQ(c.task, daemon.task->name.text);
        std::string socket = root.Path(c.socket);
        EXPECT_EQ(socket, daemon.socketPath);
        // Initialization only sets the supervisor up; the process starts from its task, so the
        // work loop has to turn before there is a command line to read.
        ASSERT_TRUE(Pump([&] { return !Starts().empty(); })) << c.key;
        EXPECT_EQ(peer + " " + c.arguments + " " + socket, Starts()[0]);
        ModbusDaemon_Dispose(&daemon);
        EXPECT_TRUE(NoChildren()) << "the stopped daemon is reaped";
        EXPECT_NE(0, access(socket.c_str(), F_OK)) << "its socket is removed";
    }
}

/* What would reach the command line or name the socket file is refused,
 * never cut or passed on. */
TEST_F(ModbusDaemonTest, UnsafeOrOverlongArgumentsAreRefused)
{
    std::string peer = PeerPath();
    const char *hosts[] = {"", "-h", "a;b", "a b", "../x", "host/name", "0123456789012345678901234567890123456789"};
    for (const char *host : hosts)
        EXPECT_EQ(-1, ModbusDaemon_InitializeTCP(&daemon, host, 502, peer.c_str(), OnMessage, OnReady, &received))
            << host;
    // Just outside the range 1 to 65535 at both ends, plus a negative number.
    for (int port : {0, -1, 65536})
        EXPECT_EQ(-1, ModbusDaemon_InitializeTCP(&daemon, "10.0.0.5", port, peer.c_str(), OnMessage, OnReady,
                                                 &received)) << port;
    EXPECT_EQ(-1, ModbusDaemon_InitializeSlaveTCP(&daemon, "-0.0.0.0", 1502, 0, 0, 100, 0, peer.c_str(), OnMessage,
                                                  OnReady, &received));
    EXPECT_EQ(-1, ModbusDaemon_InitializeSlaveTCP(&daemon, "0.0.0.0", 1502, 0, 0, -100, 0, peer.c_str(), OnMessage,
                                                  OnReady, &received));
    for (const char *device : {"", "-x", "/dev/", "/dev/-tty"}) {
        int rc = ModbusDaemon_Initialize(&daemon, device, 9600, 'N', 8, 1, peer.c_str(), OnMessage, OnReady, &received);
        if (std::string(device) == "/dev/-tty")
            EXPECT_EQ(0, rc) << "only a leading \"-\" reads as an option";
        else
            EXPECT_EQ(-1, rc) << device;
        // Needed for the one device that is accepted: it leaves a live supervisor, which must be
        // gone before the next initialization reuses the same object.
        ModbusDaemon_Dispose(&daemon);
    }
    EXPECT_EQ(-1, ModbusDaemon_Initialize(&daemon, "/dev/ttyUSB0", 9600, 'N', 8, 1, "bin/ModbusDaemon", OnMessage,
                                          OnReady, &received)) << "a relative daemon path";
    /* 40 + 4 characters fit the key but not the 63-character socket path. */
    EXPECT_EQ(-1, ModbusDaemon_InitializeTCP(&daemon, "a1234567890123456789012345678901234567.b", 502, peer.c_str(),
                                             OnMessage, OnReady, &received));
    // For a 40-character host the name is "/tmp/modbus_master_" (19) + 40 + "_502" (4) + ".sock"
    // (5) = 68 characters, over the 63 allowed.
    EXPECT_TRUE(log.Contains("socket path too long"));
    // This holds even though "/dev/-tty" was accepted, since that supervisor was disposed before
    // its task had a turn.
    EXPECT_TRUE(Starts().empty());
}

/* Deaths without a connection double the delay; a connection resets it. No
 * death leaves a zombie. */
TEST_F(ModbusDaemonTest, RestartDelaysGrowAndResetAfterAConnection)
{
    std::string failing = Script("fails.sh", "exit 1");
    ASSERT_EQ(0, ModbusDaemon_InitializeTCP(&daemon, "127.0.0.1", 1, failing.c_str(), OnMessage, OnReady, &received));
    const char *lines[] = {"Dead. Restarting in 2000ms (attempt 1)", "Dead. Restarting in 4000ms (attempt 2)",
                           "Dead. Restarting in 8000ms (attempt 3)"};
    for (const char *line : lines) {
        ASSERT_TRUE(Pump([&] { return log.Contains(line); })) << line;
        EXPECT_EQ(MODBUSDAEMON_DEAD, daemon.state);
        EXPECT_TRUE(NoChildren()) << "reaped at " << line;
    }
    /* The next start waits out the 8000 ms: not before. */
    uint64_t deadAt = clock.mono;
    std::string peer = PeerPath();
    // The path is read again at each start, so swapping it here turns the failing daemon into a
    // working one while the grown delay is kept.
    snprintf(daemon.daemonPath, sizeof(daemon.daemonPath), "%s", peer.c_str());
    ASSERT_TRUE(Pump([&] { return daemon.state != MODBUSDAEMON_DEAD; }));
    EXPECT_GE(clock.mono - deadAt, 8000u);
    // The 200 ms above the delay leave room for the steps in which Pump moves the clock.
    EXPECT_LT(clock.mono - deadAt, 8200u);
    ASSERT_TRUE(Pump([&] { return ModbusDaemon_IsReady(&daemon) != 0; }));
    // A single 1: the three deaths before it had no connection, so they reported no loss of
    // readiness.
    EXPECT_EQ(std::vector<int>{1}, received.ready);
    kill(daemon.pid, SIGKILL);
    ASSERT_TRUE(Pump([&] { return daemon.state == MODBUSDAEMON_DEAD; }));
    EXPECT_EQ((std::vector<int>{1, 0}), received.ready);
    EXPECT_TRUE(log.Contains("ModbusDaemon(127.0.0.1:1): Dead. Restarting in 2000ms (attempt 1)"));
    // The field already holds the delay for the next death: 2000 ms was announced for this one and
    // then doubled. Without the reset it would have gone on from the earlier 8000.
    EXPECT_EQ(4000u, daemon.restartDelay);
    EXPECT_TRUE(NoChildren());
}

// The file is written without execute permission. Initialization still succeeds, because the check
// is made at the start attempt; that attempt ends in the dead state with pid -1, so no process was
// forked.
TEST_F(ModbusDaemonTest, DaemonPathThatIsNoExecutableIsNeverStarted)
{
    std::string plain = dir.File("plain");
    WriteWholeFile(plain, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, ModbusDaemon_InitializeTCP(&daemon, "127.0.0.1", 1, plain.c_str(), OnMessage, OnReady, &received));
    ASSERT_TRUE(Pump([&] { return daemon.state == MODBUSDAEMON_DEAD; }));
    EXPECT_TRUE(log.Contains("is not an executable file"));
    EXPECT_EQ(-1, daemon.pid);
}

/* The daemon gets the standard descriptors and nothing the controller had
 * open. */
TEST_F(ModbusDaemonTest, ChildInheritsOnlyStandardDescriptors)
{
    int leak[2];
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    /* Numbers ls cannot be using itself, without close-on-exec. */
    leak[0] = dup2(pipeFds[0], 50);
    leak[1] = dup2(pipeFds[1], 51);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::string out = dir.File("fds");
    // The list is written under another name and then renamed, so the wait below can't see a
    // half-written file. The final exec keeps the process alive under the same pid, so the
    // supervisor has no death to handle meanwhile.
    std::string script = Script("fds.sh", "ls /proc/self/fd > " + out + ".tmp; mv " + out + ".tmp " + out + "; exec sleep 30");
    ASSERT_EQ(0, ModbusDaemon_InitializeTCP(&daemon, "127.0.0.1", 1, script.c_str(), OnMessage, OnReady, &received));
    ASSERT_TRUE(Pump([&] { return access(out.c_str(), F_OK) == 0; }));
    std::vector<std::string> fds = SplitLines(ReadWholeFile(out));
    for (int fd : leak)
        EXPECT_EQ(fds.end(), std::find(fds.begin(), fds.end(), std::to_string(fd))) << "descriptor " << fd;
    EXPECT_LE(fds.size(), 4u) << "0, 1, 2 and the one ls reads the folder with";
    close(leak[0]);
    close(leak[1]);
}

/* A supervisor connected to one end of a socket pair, its child a process
 * that only waits: the frame handling seen from the daemon's side. */
struct ModbusDaemonFrames : ModbusDaemonTest {
    int peerFd = -1;

    void SetUp() override
    {
        ModbusDaemonTest::SetUp();
        std::string peer = PeerPath();
        ASSERT_EQ(0, ModbusDaemon_InitializeTCP(&daemon, "127.0.0.1", 1, peer.c_str(), OnMessage, OnReady, &received));
        // Forked before the socket pair exists, so that the child holds no copy of either end.
        // With a copy in the child, closing peerFd would not break the connection and the
        // failed-send test would see its write succeed.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            pause();
            // _exit skips the exit handlers and buffered output that the child copied from the
            // test process.
            _exit(0);
        }
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        // From here the supervisor treats the child and sv[0] as its own. The state is set
        // directly, without a connection, so OnReady has not been called and received.ready is
        // still empty.
        daemon.pid = pid;
        daemon.fd = sv[0];
        daemon.state = MODBUSDAEMON_READY;
        peerFd = sv[1];
        fcntl(peerFd, F_SETFL, O_NONBLOCK);
    }

    void TearDown() override
    {
        if (peerFd >= 0)
            close(peerFd);
        ModbusDaemonTest::TearDown();
    }

    void Put(const std::vector<uint8_t> &bytes) { ASSERT_EQ((ssize_t)bytes.size(), write(peerFd, bytes.data(), bytes.size())); }
    void Step() { ModbusDaemon_Work(daemon.task, clock.mono); }

    // Takes everything waiting on the socket, so each check sees just the frames sent since the
    // previous call. The descriptor doesn't block: with nothing sent, read fails and the result is
    // empty.
    std::vector<uint8_t> Sent()
    {
        uint8_t buf[8192];
        ssize_t n = read(peerFd, buf, sizeof(buf));
        return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>();
    }
};

TEST_F(ModbusDaemonFrames, FramesAreDeliveredWholeAndInOrder)
{
    Put({6, 0, 2, 1, 1, 5, 0, 8, 2, 3, 0, 100, 0, 0, 0, 0});
    Step();
    ASSERT_EQ(2u, received.frames.size()) << "two frames in one read";
    EXPECT_EQ((std::vector<uint8_t>{6, 0, 2, 1, 1}), received.frames[0]);
    EXPECT_EQ(5, received.frames[1][0]);
    Put({4, 0, 8, 1, 3, 0});
    Step();
    EXPECT_EQ(2u, received.frames.size()) << "half a frame waits";
    // The header above announced 8 payload bytes and 3 had come; these 5 complete the frame. A
    // stream socket keeps no frame boundaries, so the supervisor must hold the rest between turns.
    Put({100, 0, 1, 0x02, 0x8A});
    Step();
    ASSERT_EQ(3u, received.frames.size());
    EXPECT_EQ((std::vector<uint8_t>{4, 0, 8, 1, 3, 0, 100, 0, 1, 0x02, 0x8A}), received.frames[2]);
    EXPECT_EQ(MODBUSDAEMON_READY, daemon.state);
}

// The second header announces 0xFFFF = 65535 payload bytes. Skipping them would lose the place
// where the next frame begins, so the connection is given up; the complete frame before it is
// still delivered.
TEST_F(ModbusDaemonFrames, FrameLargerThanTheBufferMakesTheDaemonDead)
{
    Put({6, 0, 2, 1, 1, 4, 0xFF, 0xFF, 1, 3});
    Step();
    EXPECT_EQ(1u, received.frames.size());
    EXPECT_EQ(MODBUSDAEMON_DEAD, daemon.state) << "no bytes dropped mid-stream";
    EXPECT_TRUE(NoChildren());
}

TEST_F(ModbusDaemonFrames, SubscriptionFramesAndSendsWhileNotReady)
{
    ModbusPoint point = {};
    point.combine = MODBUSCOMBINE_FLOAT32_BE;
    point.scale = 1.0f;
    point.pollInterval = 1000;
    point.registers[0] = {3, 100, 0, 0};
    point.registers[1] = {3, 101, 0, 0};
    point.registerCount = 2;
    ASSERT_EQ(0, ModbusPoint_Subscribe(&point, "p", 1, &daemon));
    // Type 1, length 10, then unit 1, function 3, address 0x0064 = 100, count 2 and interval
    // 0x000003e8 = 1000 ms. Registers 100 and 101 adjoin, so one frame covers both.
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x0a, 0x01, 0x03, 0x00, 0x64, 0x00, 0x02, 0x00, 0x00, 0x03, 0xe8}), Sent());
    point.registers[1].address = 102;
    ASSERT_EQ(0, ModbusPoint_Subscribe(&point, "p", 1, &daemon));
    // With 100 and 102 there is a gap, so each register gets its own frame with count 1.
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 10, 1, 3, 0, 100, 0, 1, 0, 0, 3, 0xe8, 1, 0, 10, 1, 3, 0, 102, 0, 1, 0, 0, 3, 0xe8}), Sent());
    EXPECT_TRUE(log.Contains("Point 'p' has non-contiguous or mixed-fc registers"));
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetFloat(&v, 25.0f, 1);
    point.combine = MODBUSCOMBINE_RAW16;
    point.registers[0].function = 1;
    point.registerCount = 1;
    ASSERT_EQ(0, ModbusPoint_Write(&point, 7, &v, &daemon, NULL));
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 8, 7, 5, 0, 100, 0, 1, 0, 25}), Sent()) << "function 1 goes out as 5";
    ASSERT_EQ(0, ModbusPoint_Publish(&point, &v, &daemon, NULL));
    // Unlike the write, a publish carries no unit byte and keeps function 1 as it is, hence length
    // 7 instead of 8. The leading 7 is the frame type here, not the unit used above.
    EXPECT_EQ((std::vector<uint8_t>{7, 0, 7, 1, 0, 100, 0, 1, 0, 25}), Sent());

    // The socket is still open, so the refusals below come from the state alone and not from a
    // failing write.
    daemon.state = MODBUSDAEMON_CONNECTING;
    uint8_t payload[10] = {};
    uint16_t address = 0;
    EXPECT_EQ(-1, ModbusDaemon_SendSubscribe(&daemon, payload));
    EXPECT_EQ(-1, ModbusDaemon_SendUnsubscribe(&daemon, payload));
    EXPECT_EQ(-1, ModbusDaemon_SendWrite(&daemon, payload));
    EXPECT_EQ(-1, ModbusDaemon_SendSetRegister(&daemon, payload));
    EXPECT_EQ(-1, ModbusPoint_Write(&point, 7, &v, &daemon, &address));
    // The address is filled in although the send was refused, so a caller can still name the
    // register.
    EXPECT_EQ(100, address);
    EXPECT_TRUE(Sent().empty());
}

// Here the state allows sending but the write itself fails, which gives -2 instead of -1 and ends
// the connection at once, without waiting for the next turn of the task.
TEST_F(ModbusDaemonFrames, FailedSendMakesTheDaemonDead)
{
    close(peerFd);
    // Keeps TearDown from closing the same number again, which might by then belong to another
    // descriptor.
    peerFd = -1;
    uint8_t payload[10] = {};
    EXPECT_EQ(-2, ModbusDaemon_SendSubscribe(&daemon, payload));
    EXPECT_EQ(MODBUSDAEMON_DEAD, daemon.state);
    EXPECT_TRUE(log.Contains("send header failed"));
    EXPECT_EQ(std::vector<int>{0}, received.ready);
}

}  // namespace
