/* Who may do what, asked of the built program as apps ask it: the program
 * trusting the tests' master, logged in at the stand-in cloud, and client
 * apps (tests/peers/device_client.py) on its network through the router.
 * One program start per ownership state, many requests per start; the
 * expected answer of every cell is in the table.
 *
 * Senders: the verified owner's app (its offer and requests signed with the
 * owner's key, in its encrypted session), a user the rights list lets in
 * (the same with its own key), a client signing with a key nobody knows, a
 * client that signs nothing, and a client in an encrypted session of its
 * own that signs nothing. Beside the table: what a captured owner body is
 * worth when another client sends it again, what an encrypted request is
 * answered with once its session is released, whether a flood of offers
 * pushes out the owner's session, who sees an owner-gated service's
 * settings in the core's "Read", and that the hardware "Discover" is
 * answered to all. */
#include "AppPeer.h"
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sys/stat.h>

#include <map>

using namespace systemtest;

namespace {

const char *const kNetwork = "5e7f0000-aaaa-4bbb-8ccc-0000000000d1";
const char *const kOwner = "0a0a0a0a-3333-4000-8000-0000000000d1";
const char *const kUser = "d11e0000-0000-4000-8000-0000000000d4";   /* let in by the rights list */
const char *const kOwnerApp = "d11e0000-0000-4000-8000-0000000000d1";
const char *const kStrangerApp = "d11e0000-0000-4000-8000-0000000000d2";
const char *const kUnsignedApp = "d11e0000-0000-4000-8000-0000000000d3";
const char *const kSessionApp = "d11e0000-0000-4000-8000-0000000000d5";
const char *const kPeers = VEXA_SOURCE_DIR "/tests/peers/";
const char *const kModbusService = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17";
const char *const kDaemonPath = "/opt/test/modbus-daemon";

/* The code of an answer {"code": N, ...}; "none" when no answer came, the
 * whole text when it is not one. */
std::string CodeOf(const std::string &reply)
{
    const std::string head = "{\"code\":";
    if (reply == "no answer")
        return "none";
    if (reply.compare(0, head.size(), head) != 0)
        return reply;
    size_t end = reply.find_first_of(",}", head.size());
    return reply.substr(head.size(), end - head.size());
}

enum Sender { OWNER, USER, STRANGER, UNSIGNED, SESSION, SENDERS };
const char *const kSenderNames[SENDERS] = {"verified owner", "user with rights", "stranger's signature",
                                           "unsigned", "unsigned in its own encrypted session"};

/* One request and the code each sender gets: owned controller, unowned. */
struct Cell {
    const char *channel;     /* device_client's channel text */
    const char *method;
    const char *body;
    const char *owned[SENDERS];
    const char *unowned[SENDERS];
};

/* Scope 0 ("ordinary access") lets anyone in while the controller is
 * unowned and owners, rights and shares once it is owned; scope 1 only a
 * verified owner, and nobody while unowned. The log, progress and replay
 * sessions and the remote shell take only encrypted requests (-1 in the
 * clear), before they ask. */
const Cell kCells[] = {
    /* channel         method       body  owner  user    stranger unsigned session */
    {"NONE", "Read", "{}", {"0", "0", "-403", "-403", "-403"}, {"0", "0", "0", "0", "0"}},
    {"NONE", "GetRights", "{}", {"0", "-403", "-403", "-403", "-403"}, {"-403", "-403", "-403", "-403", "-403"}},
    {"STRING:VirtualDevice", "list", "{}", {"0", "0", "-403", "-403", "-403"}, {"0", "0", "0", "0", "0"}},
    {"STRING:NLog", "status", "{}", {"0", "0", "-1", "-1", "-403"}, {"-1", "0", "-1", "-1", "0"}},
    {"STRING:NLog", "clear", "{}", {"0", "-403", "-1", "-1", "-403"}, {"-1", "-403", "-1", "-1", "-403"}},
    {"STRING:Services", "list", "{}", {"0", "0", "-403", "-403", "-403"}, {"0", "0", "0", "0", "0"}},
    {"STRING:Progress", "status", "{}", {"0", "0", "-1", "-1", "-403"}, {"-1", "0", "-1", "-1", "0"}},
    {"STRING:Bundles", "list", "{}", {"0", "0", "-403", "-403", "-403"}, {"0", "0", "0", "0", "0"}},
    {"STRING:Replay", "List", "{}", {"0", "0", "-1", "-1", "-403"}, {"-1", "0", "-1", "-1", "0"}},
    {"STRING:ALARMS", "list", "{}", {"0", "0", "-403", "-403", "-403"}, {"0", "0", "0", "0", "0"}},
    {"STRING:ALARMS", "delete", "{\"id\":\"00000000-0000-4000-8000-000000000001\"}",
     {"-1", "-403", "-403", "-403", "-403"}, {"-403", "-403", "-403", "-403", "-403"}},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"list\"}", {"0", "-403", "-403", "-403", "-403"},
     {"-403", "-403", "-403", "-403", "-403"}},
    {"STRING:BASH", "status", "{}", {"1", "-403", "-1", "-1", "-403"}, {"-1", "-403", "-1", "-1", "-403"}},
};

class AuthorizationMatrixTest : public SystemTest {
protected:
    StandInCloud cloud;
    Controller controller;
    TempDir keys;
    std::string device;
    App apps[SENDERS];

    void Start(bool owned)
    {
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            ASSERT_EQ(mkdir((root.path + folder).c_str(), 0755), 0);
        int status = -1;
        /* The keys are made either way; unowned, the store is left out. */
        const std::string store = owned ? root.path + "/etc/vexa/owner.trust" : keys.File("unused.trust");
        std::string out = RunCommand(std::string("/usr/bin/python3 ") + kPeers + "owner_store.py --master-key " +
                                         kTestMasterKey + " --owner " + kOwner + " --mail owner@example.com --store " +
                                         store + " --key-out " + keys.File("owner.pem") + " --user " + kUser +
                                         " --user-key-out " + keys.File("user.pem") + " --certs " + root.path +
                                         "/etc/vexa/certs 2>&1",
                                     &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_EQ(RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                             keys.File("other.pem") + " 2>/dev/null; echo $?"),
                  "0\n");
        WriteWholeFile(work.File("config.json"), std::string("{\"network\": \"UUID(") + kNetwork + ")\"}");
        /* The Modbus service is owner-gated; its settings name a program. */
        const std::string modbus = work.path + "/apps/" + kModbusService;
        ASSERT_EQ(mkdir(work.File("apps").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(modbus.c_str(), 0755), 0);
        WriteWholeFile(modbus + "/config.json", std::string("{\"version\": 1, \"enabled\": false, \"app\": ") +
                                                    "{\"daemon_path\": \"" + kDaemonPath + "\"}}");
        ASSERT_TRUE(cloud.Start());
        controller.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        uint64_t end = NowMs() + kPatienceMs;
        while (!cloud.WaitForLogin(0) && NowMs() < end)
            controller.WaitFor("\x01never", 100);
        device = cloud.DeviceId(0);
        ASSERT_FALSE(device.empty()) << "not logged in at the cloud";
        const uint16_t port = cloud.router.port;
        /* Unowned, nobody's offer can be signed with the owner's key (the
         * controller knows no such key): that app signs in the clear. */
        ASSERT_TRUE(apps[OWNER].Launch(controller, port, device, kNetwork, kOwnerApp, keys.File("owner.pem"), kOwner,
                                       !owned));
        ASSERT_TRUE(apps[USER].Launch(controller, port, device, kNetwork, kUser, keys.File("user.pem")));
        ASSERT_TRUE(apps[STRANGER].Launch(controller, port, device, kNetwork, kStrangerApp, keys.File("other.pem"),
                                          nullptr, true));
        ASSERT_TRUE(apps[UNSIGNED].Launch(controller, port, device, kNetwork, kUnsignedApp));
        ASSERT_TRUE(apps[SESSION].Launch(controller, port, device, kNetwork, kSessionApp, "", nullptr, false,
                                         {"--encrypt"}));
    }

    void Stop()
    {
        controller.Send("q");
        int status = controller.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::string Ask(Sender sender, const Cell &cell)
    {
        return apps[sender].Send(std::string("askon ") + cell.channel + " " + cell.method + " " + cell.body, cell.method);
    }

    void Matrix(bool owned)
    {
        for (const Cell &cell : kCells)
            for (int s = 0; s < SENDERS; s++) {
                const std::string reply = Ask((Sender)s, cell);
                EXPECT_EQ(CodeOf(reply), owned ? cell.owned[s] : cell.unowned[s])
                    << cell.channel << " " << cell.method << ", " << kSenderNames[s] << ": " << reply;
            }
    }

    /* An owner-gated service's settings reach only a sender at owner level
     * through the core's "Read" (every other sender that may read gets the
     * rest). */
    void GatedSettings(bool owned)
    {
        for (int s = 0; s < SENDERS; s++) {
            const std::string reply = apps[s].Send("askon NONE Read {}", "Read");
            if (CodeOf(reply) != "0")
                continue;
            EXPECT_EQ(reply.find(kDaemonPath) != std::string::npos, owned && s == OWNER) << kSenderNames[s] << ": " << reply;
        }
    }

    /* "Discover" on the hardware session is answered to every sender,
     * signed or not, owned or not. */
    void Discover()
    {
        for (int s = 0; s < SENDERS; s++) {
            ASSERT_TRUE(apps[s].peer.Command("discover 1"));
            EXPECT_TRUE(apps[s].peer.WaitFor("discovered 1 ", 1, kPatienceMs)) << kSenderNames[s];
        }
    }

    /* The body the app sent last for method, as the hex of device_client's
     * "sent" line (signed, before encryption). */
    std::string LastSent(Sender sender, const std::string &method)
    {
        std::vector<std::string> sent = apps[sender].peer.Lines("sent " + method + " ");
        return sent.empty() ? "" : sent.back().substr(6 + method.size());
    }
};

}  // namespace

TEST_F(AuthorizationMatrixTest, AnOwnedControllerAnswersEachSenderAsItsRightsSay)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    Matrix(true);
    GatedSettings(true);
    Discover();

    /* The owner's signed "Read" body, sent again by others, counts for
     * nobody: not as an owner-level ask in the clear from another source,
     * nor inside another client's encrypted session. */
    ASSERT_EQ(CodeOf(apps[OWNER].Send("askon NONE Read {}", "Read")), "0");
    const std::string body = LastSent(OWNER, "Read");
    ASSERT_FALSE(body.empty());
    struct Replay {
        Sender by;
        const char *channel;
        const char *method;
    } replays[] = {
        {UNSIGNED, "NONE", "GetRights"},
        {UNSIGNED, "NONE", "SetRights"},
        {SESSION, "NONE", "SetRights"},
        {SESSION, "STRING:NLog", "clear"},
        {SESSION, "STRING:BASH", "status"},
    };
    for (const Replay &r : replays) {
        const std::string reply =
            apps[r.by].Send(std::string("askraw ") + r.channel + " " + r.method + " 1 " + body, r.method);
        EXPECT_EQ(CodeOf(reply), "-403") << kSenderNames[r.by] << " replays as " << r.method << ": " << reply;
    }
    const std::string rights = apps[OWNER].Send("askon NONE GetRights {}", "GetRights");
    EXPECT_NE(rights.find(kUser), std::string::npos) << "the rights list is still there: " << rights;

    /* A flood of offers from one client keeps to that client's share: the
     * owner's session still carries its requests. */
    ASSERT_TRUE(apps[SESSION].peer.Command("offer 40"));
    EXPECT_TRUE(apps[SESSION].peer.WaitFor("offered ", 40, kPatienceMs));
    EXPECT_EQ(CodeOf(apps[OWNER].Send("askon NONE GetRights {}", "GetRights")), "0");

    /* Behind its session's release an encrypted request gets no answer at
     * all, never one in the clear. */
    ASSERT_TRUE(apps[USER].peer.Command("release"));
    EXPECT_EQ(apps[USER].Send("askon NONE Read {}", "Read"), "no answer");
    EXPECT_TRUE(apps[USER].peer.Lines("reply Read plain").empty());

    Stop();
}

TEST_F(AuthorizationMatrixTest, AnUnownedControllerLetsAnyoneInBelowTheOwnerLevelOnly)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    Matrix(false);
    GatedSettings(false);
    Discover();
    Stop();
}
