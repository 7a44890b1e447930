/* Whose point values the built program takes: the program, owned, with a
 * lab device ("rp-dev=c", its output driven once a second, arriving
 * values taken over), logged in at the stand-in cloud, and stand-in
 * controllers and people on its network through the router
 * (tests/peers/rpoint_peer.py), each signing its "rpoint" messages with its
 * own key and answering the program's "Sign" challenge.
 *
 * The program learns a controller's device key as it learns every peer's:
 * from the auth server, which here holds each stand-in controller's record
 * signed by whom the row says (the program's owner, another owner, only
 * the maker's master: how a unit's record reads as the maker made it).
 * The people's keys are in its certificates folder:
 * a user its owner shared it with (a live grant, the user's identity
 * certified by the master) and a user its rights list lets in; both have
 * ordinary access to the controller, and neither is a controller of its
 * owner. Last, the same-owner controller's id is claimed by others with a
 * signature that does not verify, with none, and with a valid one of
 * another known key; a flood of those must not use up that controller's
 * inbound window, so it still gets through right behind it. */
#include "AppPeer.h"
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sys/stat.h>
#include <time.h>

using namespace systemtest;

namespace {

const char *const kNetwork = "5e7f0000-aaaa-4bbb-8ccc-0000000000f1";
const char *const kOwner = "0a0a0a0a-3333-4000-8000-0000000000f1";
const char *const kOtherOwner = "0a0a0a0a-4444-4000-8000-0000000000f2";
const char *const kGrantee = "e5e5e5e5-0000-4000-8000-0000000000f3";
const char *const kUser = "d11e0000-0000-4000-8000-0000000000f4";
const char *const kOwnerApp = "d11e0000-0000-4000-8000-0000000000f5";
const char *const kGrant = "11111111-0000-4000-8000-0000000000f6";
const char *const kSibling = "c0c0c0c0-0000-4000-8000-0000000000f7";
const char *const kForeign = "c0c0c0c0-0000-4000-8000-0000000000f8";
const char *const kGenuine = "c0c0c0c0-0000-4000-8000-0000000000f9";
const char *const kPeers = VEXA_SOURCE_DIR "/tests/peers/";
const char *const kSharePacker = VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/SharePacker.py";

enum PeerName { SIBLING, FOREIGN, GENUINE, GRANTEE, USER, PEERS };
const char *const kPeerNames[PEERS] = {"same-owner controller", "other owner's controller", "genuine controller",
                                       "share grantee", "rights-list user"};

/* How a case's messages are made: "own" signed by the peer as itself;
 * "bad", "unsigned" and "other" claim the same-owner controller's id (the
 * forge modes of rpoint_peer.py). */
struct Case {
    const char *who;
    PeerName peer;
    const char *how;
    bool taken;         /* its "set" changes the point, its "get" is answered */
};

const Case kCases[] = {
    {"a controller of the same owner", SIBLING, "own", true},
    {"a controller of another owner", FOREIGN, "own", false},
    {"a genuine controller of no known owner (the maker's certificate only)", GENUINE, "own", false},
    {"a share grantee of the owner", GRANTEE, "own", false},
    {"a user the rights list lets in", USER, "own", false},
    {"the same-owner controller's id with a signature that does not verify", USER, "bad", false},
    {"the same-owner controller's id unsigned", USER, "unsigned", false},
    {"the same-owner controller's id signed by another known key", USER, "other", false},
};

/* Forged messages per forged case: past the 64 a sender may send in a
 * second. */
constexpr int kFlood = 80;

class PointExchangeTrustTest : public SystemTest {
protected:
    StandInCloud cloud;
    Controller controller;
    TempDir keys;
    std::string device;
    App owner;
    cloudtest::StandInPeer peers[PEERS];

    void Start()
    {
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            ASSERT_EQ(mkdir((root.path + folder).c_str(), 0755), 0);
        RunTool(std::string("/usr/bin/python3 ") + kPeers + "owner_store.py --master-key " + kTestMasterKey + " --owner " +
             kOwner + " --mail owner@example.com --store " + root.path + "/etc/vexa/owner.trust --key-out " +
             keys.File("owner.pem") + " --user " + kUser + " --user-key-out " + keys.File("user.pem") + " --certs " +
             root.path + "/etc/vexa/certs --certified " + kGrantee + " 3 " + keys.File("grantee.pem") +
             " --certified " + kOtherOwner + " 2 " + keys.File("other-owner.pem"));
        ASSERT_FALSE(HasFailure());
        WriteWholeFile(work.File("config.json"), std::string("{\"network\": \"UUID(") + kNetwork + ")\"}");
        ASSERT_TRUE(cloud.Start());
        std::vector<std::string> args = cloud.Args();
        args.insert(args.end(), {"rp-dev=c", "rp-drive=1", "rp-watch=1"});
        controller.Start(args, Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        uint64_t end = NowMs() + kPatienceMs;
        while (!cloud.WaitForLogin(0) && NowMs() < end)
            controller.WaitFor("\x01never", 100);
        device = cloud.DeviceId(0);
        ASSERT_FALSE(device.empty()) << "not logged in at the cloud";
    }

    /* The owner shares the controller with the grantee, through its app. */
    void Share()
    {
        ASSERT_TRUE(owner.Launch(controller, cloud.router.port, device, kNetwork, kOwnerApp, keys.File("owner.pem"),
                                 kOwner));
        const std::string grant =
            RunTool(std::string("/usr/bin/python3 ") + kSharePacker + " grant " + kGrant + " 0 " + device + " " +
                 kGrantee + " e5e5e5e5@example.com - 1 " + std::to_string(time(nullptr) - 60) + " 0 2 " +
                 keys.File("owner.pem"));
        const std::string base64 = RunTool("/usr/bin/python3 -c \"import base64; print(base64.urlsafe_b64encode("
                                        "bytes.fromhex('" + grant + "')).decode())\"");
        ASSERT_EQ(owner.Send("askon STRING:OwnerTrust share {\"cmd\":\"install\",\"grant\":\"" + base64 + "\"}", "share"),
                  "{\"code\":0,\"data\":{\"result\":0}}");
    }

    /* The stand-ins. A controller's record goes to the auth server before
     * it says anything, as a controller's key is there before its peers
     * hear from it. */
    void LaunchPeers()
    {
        struct {
            PeerName name;
            const char *id;
            std::vector<std::string> key;
        } launches[] = {
            {SIBLING, kSibling, {"--record-signer", kOwner, keys.File("owner.pem")}},
            {FOREIGN, kForeign, {"--record-signer", kOtherOwner, keys.File("other-owner.pem")}},
            {GENUINE, kGenuine, {"--record-signer", kTestMasterId, kTestMasterKey}},
            {GRANTEE, kGrantee, {"--key", keys.File("grantee.pem")}},
            {USER, kUser, {"--key", keys.File("user.pem")}},
        };
        for (const auto &l : launches) {
            std::vector<std::string> args = {"--router-port", std::to_string(cloud.router.port), "--network", kNetwork,
                                             "--controller", device, "--id", l.id};
            args.insert(args.end(), l.key.begin(), l.key.end());
            const bool record = l.key[0] == "--record-signer";
            ASSERT_TRUE(peers[l.name].Launch("rpoint_peer.py", args,
                                             record ? std::vector<std::string>{"record", "control", "ready"}
                                                    : std::vector<std::string>{"control", "ready"}))
                << l.id;
            if (record) {
                ASSERT_TRUE(cloud.auth.Command("store " + peers[l.name].start["record"]));
            }
        }
        /* The refused wait a few seconds for the answer they must not get;
         * the taken one is given time on a loaded machine. */
        ASSERT_TRUE(peers[SIBLING].Command("wait 10"));
    }

    void Drain(int ms = 5)
    {
        for (cloudtest::StandInPeer &peer : peers)
            peer.Collect();
        owner.peer.Collect();
        cloud.router.Collect();
        cloud.auth.Collect();
        controller.WaitFor("\x01never", ms);
    }

    /* Waits for the count-th line of a peer that starts with prefix,
     * keeping every other output drained. */
    bool WaitLine(PeerName name, const std::string &prefix, size_t count = 1, int ms = kPatienceMs)
    {
        uint64_t end = NowMs() + ms;
        while (peers[name].Lines(prefix).size() < count) {
            if (NowMs() >= end)
                return false;
            Drain(20);
        }
        return true;
    }

    /* The answer of a request: its "reply <tag> " rest, "timeout" or "none". */
    std::string Answer(PeerName name, const std::string &tag)
    {
        std::vector<std::string> replies = peers[name].Lines("reply " + tag + " ");
        if (!replies.empty())
            return replies.back().substr(7 + tag.size());
        return peers[name].Lines("timeout " + tag).empty() ? "none" : "timeout";
    }

    std::string Ask(PeerName name, const std::string &tag, const std::string &point)
    {
        if (!peers[name].Command("get " + tag + " " + point))
            return "not sent";
        uint64_t end = NowMs() + kPatienceMs;
        while (Answer(name, tag) == "none" && NowMs() < end)
            Drain(20);
        return Answer(name, tag);
    }

    /* Every peer sends signed pings until it has answered the program's
     * challenge: its key fetched (or found in the certificates), its
     * signatures then count as its own. The same-owner controller's ping
     * is answered once that holds. */
    void Prove()
    {
        for (int attempt = 0; attempt < 40; attempt++) {
            bool all = true;
            for (cloudtest::StandInPeer &peer : peers)
                if (peer.Lines("signed").empty()) {
                    ASSERT_TRUE(peer.Command("ping prove" + std::to_string(attempt)));
                    all = false;
                }
            if (all)
                break;
            uint64_t end = NowMs() + 500;
            while (NowMs() < end)
                Drain(20);
        }
        for (int p = 0; p < PEERS; p++)
            ASSERT_FALSE(peers[p].Lines("signed").empty()) << kPeerNames[p] << " was never challenged";
        /* The challenges' answers are in before anything else is asked. */
        uint64_t end = NowMs() + 1000;
        while (NowMs() < end)
            Drain(20);
        bool pong = false;
        for (int attempt = 0; attempt < 10 && !pong; attempt++) {
            const std::string tag = "pong" + std::to_string(attempt);
            ASSERT_TRUE(peers[SIBLING].Command("ping " + tag));
            uint64_t until = NowMs() + kPatienceMs;
            while (Answer(SIBLING, tag) == "none" && NowMs() < until)
                Drain(20);
            pong = Answer(SIBLING, tag).find("\"pong\"") != std::string::npos;
        }
        ASSERT_TRUE(pong) << "the same-owner controller is never answered";
    }

    /* What the program's input "I" holds, as the same-owner controller
     * reads it. */
    std::string InputNow(const std::string &tag)
    {
        return Ask(SIBLING, tag, "@c.I");
    }

    /* Until the program has taken in everything sent so far (a ping of the
     * same-owner controller answered) and a second more: the next message
     * of that controller opens a window of its own. */
    void Settle(const std::string &tag)
    {
        bool answered = false;
        for (int attempt = 0; attempt < 10 && !answered; attempt++) {
            const std::string ping = tag + "-" + std::to_string(attempt);
            ASSERT_TRUE(peers[SIBLING].Command("ping " + ping));
            uint64_t end = NowMs() + kPatienceMs;
            while (Answer(SIBLING, ping) == "none" && NowMs() < end)
                Drain(20);
            answered = Answer(SIBLING, ping) != "timeout";
        }
        ASSERT_TRUE(answered) << "the same-owner controller is no longer answered";
        uint64_t end = NowMs() + 1100;
        while (NowMs() < end)
            Drain(20);
    }

    size_t Relayed()
    {
        size_t n = 0;
        for (const std::string &line : cloud.router.Lines("relay "))
            n += line.size() > 7 && line.compare(line.size() - 7, 7, " rpoint") == 0;
        return n;
    }
};

}  // namespace

TEST_F(PointExchangeTrustTest, OnlyControllersOfTheSameOwnerSetAndGetItsPoints)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Share());
    ASSERT_NO_FATAL_FAILURE(LaunchPeers());
    ASSERT_NO_FATAL_FAILURE(Prove());
    const std::string value = "{\"cmd\":\"value\",\"src\":\"";

    /* Each case with its own peer signing as itself: a "set" of a value
     * of its own to the input, and a "get" of the output. The program
     * answers one message after the other, so once the refused ones have
     * timed out, what the input holds shows whose "set" was taken. */
    const size_t cases = sizeof kCases / sizeof kCases[0];
    for (size_t i = 0; i < cases; i++) {
        const Case &c = kCases[i];
        if (std::string(c.how) != "own")
            continue;
        cloudtest::StandInPeer &peer = peers[c.peer];
        ASSERT_TRUE(peer.Command("set @c.I I32(" + std::to_string(100 + i) + ")"));
        ASSERT_TRUE(peer.Command("get case" + std::to_string(i) + " @c.O"));
    }
    for (size_t i = 0; i < cases; i++) {
        const Case &c = kCases[i];
        if (std::string(c.how) != "own")
            continue;
        const std::string tag = "case" + std::to_string(i);
        uint64_t end = NowMs() + kPatienceMs;
        while (Answer(c.peer, tag) == "none" && NowMs() < end)
            Drain(20);
        const std::string answer = Answer(c.peer, tag);
        EXPECT_EQ(answer.rfind(value, 0) == 0, c.taken) << c.who << " asks for the output: " << answer;
        EXPECT_EQ(!peers[c.peer].Lines("heard announce me").empty(), c.taken)
            << c.who << ": the program announces itself to a controller it takes";
    }
    /* The same-owner controller's value, whoever came later. */
    const std::string held = InputNow("input");
    EXPECT_NE(held.find("\"value\":\"I32(100)\""), std::string::npos) << "the input holds " << held;

    /* The forged cases, each a flood of its own in a fresh window of the
     * same-owner controller, and that controller right behind it: the
     * flood spent nothing of its window, and none of it was taken. */
    for (size_t i = 0; i < cases; i++) {
        const Case &c = kCases[i];
        if (std::string(c.how) == "own")
            continue;
        ASSERT_NO_FATAL_FAILURE(Settle("settle" + std::to_string(i)));
        const size_t before = Relayed();
        ASSERT_TRUE(peers[c.peer].Command("forge " + std::to_string(kFlood) + " " + kSibling + " " + c.how +
                                          " @c.I I32(" + std::to_string(100 + i) + ")"));
        uint64_t end = NowMs() + kPatienceMs;
        while (Relayed() < before + kFlood && NowMs() < end)
            Drain(0);
        ASSERT_GE(Relayed(), before + kFlood);
        const std::string after = InputNow("behind" + std::to_string(i));
        EXPECT_NE(after.find("\"value\":\"I32(100)\""), std::string::npos)
            << "right behind " << kFlood << " messages from " << c.who
            << " the same-owner controller reads its own value: " << after;
    }

    if (HasFailure())
        for (int p = 0; p < PEERS; p++) {
            std::string all;
            for (const std::string &line : peers[p].lines)
                all += line.substr(0, 120) + "\n";
            ADD_FAILURE() << kPeerNames[p] << ":\n" << all;
        }
    controller.Send("q");
    int status = controller.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
