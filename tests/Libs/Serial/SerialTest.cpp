#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"

#include "../wCom/wComTestSupport.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

namespace {

/* The far end of the line: the pty master, with the slave's path for the
 * port under test. The test keeps no descriptor of the slave, so a hang-up
 * of the master is the only thing the port sees. */
struct PtyLine {
    int master = -1;
    std::string slavePath;

    PtyLine()
    {
        int slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        slavePath = name;
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyLine() { HangUp(); }
    void HangUp()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    void Send(const std::string &bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    /* What has arrived: at least want bytes when they come, each wait for
     * more at most waitMs (the pty may hand over a write in pieces). */
    std::string Receive(size_t want = 1, int waitMs = 1000)
    {
        std::string got;
        char buffer[256];
        while (got.size() < want) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0)
                break;
            ssize_t n = read(master, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, (size_t)n);
        }
        return got;
    }
    /* What the line runs, as stty sees it from outside the process. */
    std::vector<std::string> Settings() const
    {
        int status = -1;
        std::string out = RunCommand("stty -a -F " + slavePath, &status);
        EXPECT_EQ(status, 0) << out;
        std::vector<std::string> words;
        std::istringstream in(out);
        std::string word;
        while (in >> word)
            words.push_back(word);
        return words;
    }
};

bool Has(const std::vector<std::string> &words, const std::string &word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

/* Waits until the port's descriptor has input, never for a time-out. */
void WaitReadable(const Serial &port, int waitMs = 1000)
{
    struct pollfd p = {port.fd, POLLIN, 0};
    poll(&p, 1, waitMs);
}

struct LineCase {
    int32_t baud;
    uint8_t stopBits;
};

void ExpectLineRuns(const std::vector<LineCase> &cases)
{
    for (const LineCase &c : cases) {
        /* qemu-user's termios translation knows no rate above 460800: the
         * pty reads back speed 0 there, on the board it takes the rate. */
        if (Emulator() && c.baud > 460800) {
            printf("skipped under emulation: %d baud, which qemu-user's termios translation lacks\n", (int)c.baud);
            continue;
        }
        PtyLine line;
        ASSERT_FALSE(line.slavePath.empty());
        Serial port;
        ASSERT_EQ(Serial_Initialize(&port, line.slavePath.c_str(), c.baud, 'n', 8, c.stopBits), 0);
        ASSERT_EQ(Serial_Open(&port), 0) << c.baud;
        std::vector<std::string> words = line.Settings();
        std::string speed = std::to_string(c.baud);
        ASSERT_GE(words.size(), 3u);
        EXPECT_EQ(words[1], speed) << "speed " << words[1] << " for " << c.baud;
        EXPECT_TRUE(Has(words, c.stopBits == 2 ? "cstopb" : "-cstopb")) << c.baud;
        for (const char *flag : {"cs8", "-parenb", "-crtscts", "cread", "clocal", "-icanon", "-echo", "-isig", "-iexten",
                                 "-opost", "-ixon", "-ixoff", "-icrnl", "-inlcr", "-istrip", "-brkint"})
            EXPECT_TRUE(Has(words, flag)) << flag << " at " << c.baud;
        EXPECT_EQ(Serial_GetBaudRate(&port), c.baud);
        Serial_Dispose(&port);
    }
}

TEST(SerialLine, RunsTheConfiguredRateAndStopBitsRawAndEightBit)
{
    ExpectLineRuns({{1200, 1}, {4800, 1}, {38400, 2}, {57600, 1}, {115200, 1}, {230400, 2}, {460800, 1}});
}

/* qemu-user translates the terminal speeds only up to 460800: above that
 * the emulated line does not take the rate, and the port rightly refuses. */
TEST(SerialLine, RunsRatesAbove460800)
{
    if (getenv("VEXA_EMULATOR"))
        GTEST_SKIP() << "user-mode emulation does not carry terminal speeds above 460800";
    ExpectLineRuns({{921600, 1}, {1000000, 2}, {4000000, 1}});
}

struct RefusedCase {
    int32_t baud;
    char parity;
    uint8_t dataBits;
    uint8_t stopBits;
    int code;
    const char *why;
};

/* A setting the line cannot run is an error, never another rate or framing
 * in silence. A pseudo terminal always runs 8 data bits without parity, so
 * asking it for parity or 7 bits is refused by the read-back. */
TEST(SerialLine, SettingsTheLineCannotRunAreRefused)
{
    const RefusedCase cases[] = {
        {12345, 'n', 8, 1, -3, "no such speed"},
        {0, 'n', 8, 1, -3, "zero hangs a line up"},
        {-9600, 'n', 8, 1, -3, "negative"},
        {115200, 'x', 8, 1, -4, "unknown parity"},
        {115200, 'n', 9, 1, -4, "nine data bits"},
        {115200, 'n', 4, 1, -4, "four data bits"},
        {115200, 'n', 8, 0, -4, "no stop bit"},
        {115200, 'n', 8, 3, -4, "three stop bits"},
        {115200, 'y', 8, 1, -4, "the pty drops parity"},
        {9600, 'n', 7, 1, -4, "the pty keeps 8 data bits"},
        {9600, 'y', 7, 2, -4, "parity 'y', 7 data bits, 2 stop bits"},
    };
    for (const RefusedCase &c : cases) {
        PtyLine line;
        LogCapture log;
        Serial port;
        ASSERT_EQ(Serial_Initialize(&port, line.slavePath.c_str(), c.baud, c.parity, c.dataBits, c.stopBits), 0);
        EXPECT_EQ(Serial_Open(&port), c.code) << c.why;
        EXPECT_EQ(port.open, 0) << c.why;
        EXPECT_EQ(port.fd, -1) << c.why;
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Serial", line.slavePath)) << c.why;
        uint8_t byte;
        EXPECT_EQ(Serial_Read(&port, &byte, 1), -1) << c.why;
        Serial_Dispose(&port);
    }
}

TEST(SerialLine, MissingDeviceFailsWithItsPathLogged)
{
    TempDir dir;
    std::string path = dir.File("ttyUSB9");
    LogCapture log;
    Serial port;
    Serial_Initialize(&port, path.c_str(), 115200, 'n', 8, 1);
    EXPECT_EQ(Serial_Open(&port), -1);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "Serial", "Opening of the serialport \"" + path + "\" failed!"), 1);
    EXPECT_EQ(port.open, 0);
    EXPECT_EQ(port.fd, -1);
    EXPECT_EQ(Serial_Close(&port), 1);
    EXPECT_EQ(port.fd, -1);
    Serial_Dispose(&port);
}

/* The owners name "/dev/ttyUSB4"; under VEXA_ROOT that is a file of the
 * sandbox, here a link to the pty. */
TEST(SerialLine, DevicePathGoesThroughThePlatformRoot)
{
    PtyLine line;
    SandboxRoot root;
    ASSERT_EQ(mkdir(root.Path("/dev").c_str(), 0755), 0);
    ASSERT_EQ(symlink(line.slavePath.c_str(), root.Path("/dev/ttyUSB4").c_str()), 0);
    Serial port;
    Serial_Initialize(&port, "/dev/ttyUSB4", 115200, 'n', 8, 1);
    ASSERT_EQ(Serial_Open(&port), 0);
    EXPECT_EQ(Serial_Write(&port, (const uint8_t *)"ok", 2), 2);
    EXPECT_EQ(line.Receive(2), "ok");
    Serial_Dispose(&port);
}

TEST(SerialIO, ReadsWritesAndHearsTheHangUp)
{
    PtyLine line;
    Serial port;
    Serial_Initialize(&port, line.slavePath.c_str(), 115200, 'n', 8, 1);
    uint8_t buffer[64];
    EXPECT_EQ(Serial_Read(&port, buffer, sizeof(buffer)), -1) << "closed";
    EXPECT_EQ(Serial_Write(&port, (const uint8_t *)"x", 1), -1) << "closed";
    EXPECT_EQ(Serial_FlushRX(&port), -1);
    EXPECT_EQ(Serial_FlushTX(&port), -1);
    ASSERT_EQ(Serial_Open(&port), 0);
    EXPECT_EQ(Serial_Open(&port), 0) << "already open";

    EXPECT_EQ(Serial_Read(&port, buffer, sizeof(buffer)), 0) << "nothing waiting";
    line.Send(std::string("\x00\r\n\x11\x13\xff", 6));
    WaitReadable(port);
    ASSERT_EQ(Serial_Read(&port, buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string((char *)buffer, 6), std::string("\x00\r\n\x11\x13\xff", 6)) << "raw: nothing translated";
    EXPECT_EQ(Serial_Write(&port, (const uint8_t *)"\n\r\x03", 3), 3);
    EXPECT_EQ(Serial_WriteByte(&port, 0x7f), 1);
    EXPECT_EQ(line.Receive(4), "\n\r\x03\x7f");

    line.HangUp();
    EXPECT_LT(Serial_Read(&port, buffer, sizeof(buffer)), 0) << "hang-up is the end of the stream";
    EXPECT_LT(Serial_Write(&port, (const uint8_t *)"x", 1), 0);
    EXPECT_EQ(Serial_Close(&port), 1);
    EXPECT_EQ(port.open, 0);
    EXPECT_EQ(Serial_Close(&port), 1);
    Serial_Dispose(&port);
}

TEST(SerialIO, FlushRXDiscardsWhatWasBuffered)
{
    PtyLine line;
    Serial port;
    Serial_Initialize(&port, line.slavePath.c_str(), 115200, 'n', 8, 1);
    ASSERT_EQ(Serial_Open(&port), 0);
    line.Send(std::string(300, 'q'));
    WaitReadable(port);
    EXPECT_EQ(Serial_FlushRX(&port), 0);
    uint8_t buffer[512];
    EXPECT_EQ(Serial_Read(&port, buffer, sizeof(buffer)), 0);
    line.Send("after");
    WaitReadable(port);
    EXPECT_EQ(Serial_Read(&port, buffer, sizeof(buffer)), 5);
    Serial_Dispose(&port);
}

/* Input that never runs dry (a peer that never stops talking; here a
 * large file behind the descriptor, which a read never finds empty): the
 * drain gives up after its limit instead of holding the one thread. */
TEST(SerialIO, FlushRXDrainIsBounded)
{
    TempDir dir;
    WriteWholeFile(dir.File("endless"), std::string(1 << 20, 'f'));
    Serial port;
    Serial_Initialize(&port, "/dev/ttyUSB4", 115200, 'n', 8, 1);
    port.fd = open(dir.File("endless").c_str(), O_RDONLY);
    ASSERT_GE(port.fd, 0);
    port.open = 1;
    EXPECT_EQ(Serial_FlushRX(&port), 0);
    off_t drained = lseek(port.fd, 0, SEEK_CUR);
    EXPECT_GT(drained, 0);
    EXPECT_LE(drained, (off_t)SERIAL_DRAIN_LIMIT);
    Serial_Dispose(&port);
}

TEST(SerialWrite, BrokenPipeFailsWithoutSignalAndKeepsAPendingOne)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ASSERT_FALSE(sigismember(&mask, SIGPIPE));
    errno = 0;
    EXPECT_EQ(Serial_safe_write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending, after;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the write's own SIGPIPE is consumed";
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGPIPE)) << "the mask is put back";

    /* A SIGPIPE that was already waiting belongs to someone else. */
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    raise(SIGPIPE);
    EXPECT_EQ(Serial_safe_write(fds[1], "x", 1), -1);
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGPIPE));
    struct timespec zero = {0, 0};
    EXPECT_EQ(sigtimedwait(&pipeOnly, nullptr, &zero), SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    close(fds[1]);
}

/* The way the I/O board's link uses the port: the carrier slots over the
 * record; a frame from the far end arrives, ours reaches it, and when the
 * far end hangs up the link ends and closes the port at once. */
TEST(SerialCarrier, CarriesAwComLinkAndEndsItOnHangUp)
{
    TestClock clock;
    PtyLine line;
    Serial port;
    Serial_Initialize(&port, line.slavePath.c_str(), 115200, 'n', 8, 1);
    wComLink link;
    wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite, Serial_CarrierClose);
    UpperRecorder upper;
    upper.outgoing = {BytesOf("to the board")};
    link.upper = upper.Layer();
    uint64_t now = clock.mono;
    wComLink_Work(&link, now);
    ASSERT_EQ(link.open, 1);
    ASSERT_EQ(port.open, 1);
    Bytes frame = MakeFrame(0xFF, BytesOf("from the board"));
    line.Send(std::string(frame.begin(), frame.end()));
    std::string farEnd;
    Bytes sent = MakeFrame(0xFF, BytesOf("to the board"));
    std::string sentText(sent.begin(), sent.end());
    for (int i = 0; i < 100 && (upper.received.empty() || farEnd.find(sentText) == std::string::npos); i++) {
        WaitReadable(port, 10);
        wComLink_Work(&link, now += 10);
        farEnd += line.Receive(1, 10);
    }
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(std::string(upper.received[0].body.begin(), upper.received[0].body.end()), "from the board");
    EXPECT_NE(farEnd.find(sentText), std::string::npos);

    line.HangUp();
    for (int i = 0; i < 5 && link.open; i++)
        wComLink_Work(&link, now += 10);
    EXPECT_EQ(link.open, 0);
    EXPECT_EQ(port.open, 0) << "the link closed the port";
    Serial_Dispose(&port);
}

TEST(SerialRecord, PointerFormsAllocateAndClear)
{
    Serial *port = nullptr;
    ASSERT_EQ(Serial_InitializePtr("/dev/ttyUSB3", 115200, 'n', 8, 1, &port), 0);
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->path.text, "/dev/ttyUSB3");
    EXPECT_EQ(port->fd, -1);
    EXPECT_EQ(Serial_GetBaudRate(port), 115200);
    Serial_DisposePtr(&port);
    EXPECT_EQ(port, nullptr);
    Serial_DisposePtr(&port);
    EXPECT_EQ(Serial_InitializePtr("/dev/ttyUSB3", 115200, 'n', 8, 1, nullptr), -1);
}

} // namespace
