/* Two controllers exchange point values: two processes, each the core with
 * its cloud client, auth client and device manager on the real clock, on
 * one stand-in cloud router with the stand-in auth server behind it. They
 * find each other by their announcements, sign every "rpoint" message and
 * check each other's signatures through the keys the auth server holds.
 * The point-exchange test modes give each a lab device:
 *   A: rp-dev a, rp-connect b, rp-connect-pull b, rp-drive 1, rp-watch 1
 *   B: rp-dev b, rp-drive 1, rp-watch 1
 * so A's "O" and "PO" are pushed to B's "I" and "P" ("set"), and A's "I"
 * pulls B's "O" ("get"); both drive their outputs once a second. Both have
 * one owner, and the auth server holds their device keys signed by it, so
 * each takes the other for a controller of its own owner. */
#include "../Libs/Encryption/KeyOracle.h"
#include "../Libs/wCom/Client/CloudRouterPeer.h"

#include "CoreSessionFake.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Daemon/Args.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/RemotePoints.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "VaruRori.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

using namespace cloudtest;

namespace {

const char *const NETWORK = "5e7f0000-aaaa-4bbb-8ccc-0000000000e2";
const char *const OWNER = "0e7f0000-aaaa-4bbb-8ccc-0000000000e3";
const char *const PEERS = VEXA_SOURCE_DIR "/tests/peers/";
constexpr int kPatienceMs = 90000;

uint64_t RealMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::string LabValue(VirtualDevice *device, const char *name)
{
    VirtualPoint *point = nullptr;
    if (!device || VirtualDevice_GetPoint(device, name, &point) != 0)
        return "-";
    return ComValue_ToString(&point->currentValue);
}

/* How far the exchange is: peers known, devices homed, queries open. */
std::string Exchange()
{
    int peers = 0, homed = 0, queries = 0;
    for (const RemotePointsPeer &peer : g_RemotePoints->peers)
        peers += peer.used;
    for (const RemotePointsEntry &entry : g_RemotePoints->directory)
        homed += entry.used;
    for (const RemotePointsQuery &query : g_RemotePoints->queries)
        queries += query.used;
    return " peers=" + std::to_string(peers) + " homed=" + std::to_string(homed) + " queries=" + std::to_string(queries) +
           " t=" + std::to_string(SystemMonotonicMS(nullptr));
}

/* One controller, in a child process: its card and platform root, its MAC
 * and options. It prints "lab O=.. I=.. P=.. Pseen=0|1" four times a
 * second, Pseen once its pulse input has been seen on, and how far its
 * exchange is. */
struct Controller {
    TempDir work, root;
    uint8_t mac[6];
    std::vector<std::pair<std::string, std::string>> options;
    pid_t pid = -1;
    int out = -1;
    std::string text;

    ~Controller()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }

    [[noreturn]] void Run(uint16_t routerPort, const Bytes &master)
    {
        setenv("VEXA_ROOT", root.path.c_str(), 1);
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            mkdir((root.path + folder).c_str(), 0700);
        if (chdir(work.path.c_str()) != 0)
            _exit(3);
        WriteWholeFile(work.File("config.json"), std::string("{\"network\": \"UUID(") + NETWORK + ")\"}");
        ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());
        Args_Dispose();
        Args_Add("rp-router", "127.0.0.1");
        Args_Add("rp-router-port", std::to_string(routerPort).c_str());
        for (auto &option : options)
            Args_Add(option.first.c_str(), option.second.c_str());
        NLog_SetGlobalLevel(NLOG_LEVEL_WRN);
        g_SystemTimeMS_IsSet = 1;
        VaruRori_Init(mac, "VexaController");
        if (!g_VaruRori.coreSession)
            _exit(4);
        coresession::core = g_VaruRori.coreSession->session;
        TimeSeriesRegistry_Initialize();
        if (VirtualManager_Initialize() != 0 || !g_RemotePoints)
            _exit(5);
        int pulseSeen = 0;
        uint64_t nextPrint = 0, end = RealMs() + kPatienceMs + 10000;
        while (RealMs() < end) {
            VaruRori_Work();
            VirtualDevice *lab = nullptr;
            VirtualManager_GetDeviceByID(g_RemotePoints->labDevice.text, &lab);
            pulseSeen = pulseSeen || LabValue(lab, "P") == "BOOL(True)";
            if (RealMs() >= nextPrint) {
                nextPrint = RealMs() + 250;
                std::string line = "lab O=" + LabValue(lab, "O") + " I=" + LabValue(lab, "I") +
                                   " P=" + LabValue(lab, "P") + " Pseen=" + std::to_string(pulseSeen) + Exchange() + "\n";
                if (write(1, line.data(), line.size()) < 0)
                    break;
            }
        }
        _exit(0);
    }

    bool Start(uint16_t routerPort, const Bytes &master)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            Run(routerPort, master);
        }
        close(fds[1]);
        out = fds[0];
        return pid > 0;
    }

    /* What it printed so far, reading without waiting. */
    void Collect()
    {
        struct pollfd p = {out, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            text.append(buffer, (size_t)n);
        }
    }

    /* The last whole "lab" line, "" before the first. */
    std::string Lab() const
    {
        size_t at = text.rfind("lab O=");
        size_t end = at == std::string::npos ? at : text.find('\n', at);
        return end == std::string::npos ? "" : text.substr(at, end - at);
    }

    /* The I32 counter a lab point shows in the last line, -1 none. */
    int Counter(const char *point) const
    {
        std::string line = Lab(), key = std::string(point) + "=I32(";
        size_t at = line.find(" " + key);
        return at == std::string::npos ? -1 : atoi(line.c_str() + at + key.size() + 1);
    }
};

TEST(PointExchangeTest, TwoControllersOnOneRouterPushAndPullEachOthersPoints)
{
    coresession::Reset resetGate;
    RouterPeer router;
    StandInPeer server;
    TempDir keys;
    Controller a, b;
    int status = -1;
    std::string made = RunCommand(std::string("/usr/bin/python3 ") + PEERS + "auth_server.py --make-master " +
                                      keys.File("master.pem") + " " + keys.File("master.record") + " 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << made;
    for (Controller *c : {&a, &b}) {
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            mkdir((c->root.path + folder).c_str(), 0700);
        std::string key = c == &a ? " --key-out " : " --owner-key ";
        made = RunCommand(std::string("/usr/bin/python3 ") + PEERS + "owner_store.py --master-key " +
                              keys.File("master.pem") + " --owner " + OWNER + " --mail owner@example.com --store " +
                              c->root.path + "/etc/vexa/owner.trust" + key + keys.File("owner.pem") + " 2>&1",
                          &status);
        ASSERT_EQ(status, 0) << made;
    }
    ASSERT_TRUE(router.Start());
    ASSERT_TRUE(server.Launch("auth_server.py",
                              {"--router-port", std::to_string(router.port), "--master-key", keys.File("master.pem"),
                               "--endorse", keys.File("owner.pem"), OWNER},
                              {"master", "control", "ready"}));
    Bytes master = FromHex(server.start["master"]);

    const uint8_t macA[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xa1}, macB[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xb1};
    memcpy(a.mac, macA, 6);
    memcpy(b.mac, macB, 6);
    a.options = {{"rp-dev", "a"}, {"rp-connect", "b"}, {"rp-connect-pull", "b"}, {"rp-drive", "1"}, {"rp-watch", "1"}};
    b.options = {{"rp-dev", "b"}, {"rp-drive", "1"}, {"rp-watch", "1"}};
    ASSERT_TRUE(a.Start(router.port, master));
    ASSERT_TRUE(b.Start(router.port, master));

    /* B's input follows A's output (pushed "set"), B's pulse input goes on
     * when A's pulse output does, and A's input follows B's output (pulled
     * "get"): each a few counts in, so the values keep moving. */
    bool done = false;
    uint64_t end = RealMs() + kPatienceMs;
    while (!done && RealMs() < end) {
        usleep(50000);
        router.Collect();
        a.Collect();
        b.Collect();
        done = b.Counter("I") >= 3 && b.Lab().find("Pseen=1") != std::string::npos && a.Counter("I") >= 3;
    }
    EXPECT_TRUE(done) << "A: " << a.Lab() << "\nB: " << b.Lab();
    EXPECT_GE(b.Counter("I"), a.Counter("O") - 3) << "B's input keeps up with A's output";
    EXPECT_FALSE(router.Lines("relay").empty());
    if (!done) {
        std::string tail = a.text.size() > 6000 ? a.text.substr(a.text.size() - 6000) : a.text;
        ADD_FAILURE() << "A's output:\n" << tail;
        tail = b.text.size() > 6000 ? b.text.substr(b.text.size() - 6000) : b.text;
        ADD_FAILURE() << "B's output:\n" << tail;
    }
}

} // namespace
