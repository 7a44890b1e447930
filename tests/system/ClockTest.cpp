/* The board's clock kept by the time server, through the built program:
 * once an hour the hardware master asks the time server and writes the
 * board's real-time clock when the two are more than the tolerance apart.
 *
 * The check comes an hour of the program's monotonic clock after the start,
 * so the program runs under libfaketime, and the test moves both its clocks
 * on by that hour once the board is up. The program finds its time server
 * by name through its fixed resolver; in a network namespace of the test's
 * own that resolver's address sits on loopback, where dnsmasq sends the
 * time server's name to the stand-in SNTP server on 127.0.0.1. The board and
 * the time server run on this machine's real clocks. */
#include "SystemSupport.h"

#include "Libs/Hardware/HardwareMaster.h"
#include "Libs/UDP/NTPClient.h"
#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"

#include <arpa/inet.h>
#include <glob.h>
#include <sched.h>
#include <sys/stat.h>

#include <utility>

using namespace systemtest;

namespace {

#define SKIP_NO_FAKETIME "an x86 libfaketime cannot be preloaded into the program qemu-user emulates, " \
    "and without it the hourly check is an hour away"

/* The test process in a network namespace of its own while this lives:
 * loopback up with the program's resolver address on it, and the "eth0"
 * whose MAC the program needs to start. */
class OwnNetwork {
public:
    bool Enter()
    {
        host = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (host < 0 || unshare(CLONE_NEWNET) != 0)
            return false;
        entered = true;
        if (NetNamespace_AddEth0("02:11:22:33:44:55") != 0)
            return false;
        struct in_addr resolver = {htonl(Vexa_DNSClient_DEFAULT_RESOLVER)};
        std::string add = std::string("ip link set lo up && ip addr add ") + inet_ntoa(resolver) + "/32 dev lo";
        return system(add.c_str()) == 0;
    }
    std::string Resolver() const
    {
        struct in_addr resolver = {htonl(Vexa_DNSClient_DEFAULT_RESOLVER)};
        return inet_ntoa(resolver);
    }
    ~OwnNetwork()
    {
        if (entered)
            setns(host, CLONE_NEWNET);
        if (host >= 0)
            close(host);
    }

private:
    int host = -1;
    bool entered = false;
};

/* Variables of this process set for a while (the program started in
 * between inherits them) and put back as they were. */
class ScopedEnv {
public:
    void Set(const std::string &name, const std::string &value)
    {
        const char *old = getenv(name.c_str());
        saved.emplace_back(name, old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second.first)
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

std::string Faketime()
{
    glob_t found;
    std::string path;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

/* libfaketime reads the shift of the program's clocks from this file
 * (again after at most a second); it is replaced whole, never seen half
 * written. */
void ShiftClocks(const std::string &file, uint64_t seconds)
{
    WriteWholeFile(file + ".new", "+" + std::to_string(seconds) + "\n");
    ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
}

/* The numbers in the JSON array that follows key in text. */
std::vector<uint64_t> Numbers(const std::string &text, const std::string &key)
{
    std::vector<uint64_t> numbers;
    size_t at = text.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return numbers;
    const char *p = text.c_str() + text.find('[', at) + 1;
    for (;;) {
        char *end;
        unsigned long long n = strtoull(p, &end, 10);
        if (end == p)
            return numbers;
        numbers.push_back(n);
        p = end;
        while (*p == ',' || *p == ' ')
            p++;
    }
}

long Field(const std::string &text, const std::string &key)
{
    size_t at = text.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : atol(text.c_str() + at + key.size() + 4);
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Emulator())
            GTEST_SKIP() << SKIP_NO_FAKETIME;
        faketime = Faketime();
        ASSERT_FALSE(faketime.empty()) << "libfaketime is missing (scripts/install-deps.sh installs faketime)";
        if (!network.Enter())
            GTEST_SKIP() << NETNS_SKIP_MESSAGE;
        ASSERT_TRUE(resolver.Start({"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                                    "--conf-file=/dev/null", "--pid-file=", "--user=root", "--bind-interfaces",
                                    "--listen-address=127.0.0.1," + network.Resolver(), "--port=53",
                                    std::string("--host-record=") + NTPClient_DEFAULT_SERVER + ",127.0.0.1"}));
        Dnsmasq probe;
        probe.port = 53;
        ASSERT_TRUE(probe.Probe(NTPClient_DEFAULT_SERVER)) << "dnsmasq answers in the test's namespace";
    }

    /* The board's RTC channel as its stand-in reports it. */
    std::string Rtc(ControlledPeer &board) { return board.Command("channel 0"); }

    /* One run of the program with the time server offsetMs ahead of the
     * board's RTC: the RTC writes the board saw after the check, and the
     * time the server answered with (ms, whole seconds). */
    void Run(int64_t offsetMs, std::vector<uint64_t> *writes, uint64_t *answered)
    {
        TempDir work, root;
        PeerProcess timeServer;
        ASSERT_TRUE(timeServer.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/sntp_server.py", "--port",
                                      std::to_string(NTPClient_DEFAULT_PORT), "--offset-ms",
                                      std::to_string(offsetMs)}));
        ASSERT_FALSE(timeServer.WaitForLine("LISTENING").empty());
        ControlledPeer board;
        std::string channels = std::string(R"([{"type": 10, "id": 0, "direction": 0, "name": ")") +
                               HARDWAREMASTER_RTC_NAME + "\"}]";
        ASSERT_TRUE(board.Start("io_board.py", work.File("board.sock"), {"--real-clock", "--rtc", "--channels", channels}));
        ASSERT_EQ(mkdir((root.path + "/dev").c_str(), 0755), 0);
        ASSERT_EQ(symlink(board.pty.c_str(), (root.path + "/dev/ttyUSB4").c_str()), 0);

        const std::string shift = work.File("faketime.rc");
        ShiftClocks(shift, 0);
        Controller controller;
        {
            ScopedEnv env;
            env.Set("LD_PRELOAD", faketime);
            env.Set("FAKETIME_TIMESTAMP_FILE", shift);
            env.Set("FAKETIME_CACHE_DURATION", "1");
            /* The sanitizers' runtime is not first in the list of loaded
             * libraries once libfaketime is preloaded. */
            const char *asan = getenv("ASAN_OPTIONS");
            env.Set("ASAN_OPTIONS", std::string(asan && *asan ? asan + std::string(":") : "") + "verify_asan_link_order=0");
            controller.Start({}, Input::Terminal, work.path, root.path);
        }
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;

        /* The board synced and its clock's readings reaching the program:
         * the program sends the channel's value back in turn. */
        uint64_t end = NowMs() + kPatienceMs;
        bool up = false;
        while (!up && NowMs() < end) {
            std::string stats = board.Command("stats");
            up = stats.find("\"Peripheral\": 1") != std::string::npos && Rtc(board).find("\"values\": []") == std::string::npos;
            controller.WaitFor("\x01never", 200);
        }
        ASSERT_TRUE(up) << board.Command("stats") << controller.text;
        controller.WaitFor("\x01never", 2000);
        EXPECT_TRUE(timeServer.WaitForLine("REQUEST", 0).empty()) << "the time server is not asked before the hour";
        EXPECT_TRUE(Numbers(Rtc(board), "writes").empty()) << Rtc(board);

        long heartbeats = Field(board.Command("stats"), "heartbeats");
        ShiftClocks(shift, HARDWAREMASTER_CLOCK_INTERVAL_MS / 1000);
        std::string line;
        end = NowMs() + kPatienceMs;
        while (line.empty() && NowMs() < end) {
            line = timeServer.WaitForLine("ANSWERED", 100);
            controller.WaitFor("\x01never", 100);
        }
        ASSERT_FALSE(line.empty()) << "the hourly check asks the time server\n" << controller.text;
        *answered = strtoull(line.c_str() + strlen("ANSWERED "), nullptr, 10) * 1000;

        /* A write goes to the board within a pass of the value cursor; give
         * the one that must not come as long. */
        end = NowMs() + 5000;
        while (writes->empty() && NowMs() < end) {
            *writes = Numbers(Rtc(board), "writes");
            controller.WaitFor("\x01never", 100);
        }
        controller.WaitFor("\x01never", 1000);
        *writes = Numbers(Rtc(board), "writes");
        EXPECT_TRUE(timeServer.WaitForLine("ANSWERED", 100).empty()) << "one check for the hour";
        EXPECT_GT(Field(board.Command("stats"), "heartbeats"), heartbeats + 1)
            << "the program's timers run on after the hour";

        controller.Send("q");
        int status = controller.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status << controller.text;
        EXPECT_EQ(WEXITSTATUS(status), 0) << controller.text;
        EXPECT_EQ(ReadWholeFile(work.File("N_cur.log")).find("Failed to take ownership of RTC!"), std::string::npos);
    }

    std::string faketime;
    OwnNetwork network;
    PeerProcess resolver;
};

}  // namespace

TEST_F(ClockTest, TheHourlyCheckWritesTheBoardsRtcWhenTheTimeServerIsMoreThanTheToleranceAhead)
{
    struct Case {
        const char *name;
        int64_t offsetMs;       /* the time server ahead of the board's RTC */
        bool written;
    } cases[] = {
        {"time server 10 s ahead of the board's RTC", 10000, true},
        {"time server 3 s ahead of the board's RTC", 3000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> writes;
        uint64_t answered = 0;
        Run(c.offsetMs, &writes, &answered);
        if (HasFatalFailure())
            return;
        if (c.written)
            EXPECT_EQ(writes, std::vector<uint64_t>{answered}) << "the RTC set once, to the time server's time";
        else
            EXPECT_TRUE(writes.empty()) << writes.size() << " writes, the first " << (writes.empty() ? 0 : writes[0]);
    }
}
