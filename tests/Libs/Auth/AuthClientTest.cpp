/* The auth client against the stand-in auth server, both behind the
 * stand-in cloud router on loopback: the server key pinned only when the
 * master key signed it, this device's key handed over when the server asks,
 * the encrypted session, key refreshes and what they may not overwrite,
 * notifications and mail; and, without any server, the watchdog, the mail
 * give-up and the bounded key list. Time is the test clock's. */
#include "../wCom/Client/CloudRouterPeer.h"
#include "../wCom/wComSessionTestSupport.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <sys/stat.h>

using namespace cloudtest;

namespace {

const char *const DEVICE = "1a2b3c4d-0000-4000-8000-0000000000d7";
const char *const PEER = "1a2b3c4d-0000-4000-8000-0000000000e8";
const char *const SERVER = "53455256-0000-0000-0000-ba997c1990e9";

ino_t Inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class AuthClientTest : public ::testing::Test {
protected:
    keyrecord::Place place;
    TestClock clock;
    LogCapture log;
    RouterPeer router;
    StandInPeer server;
    ControllerPasses passes{clock};
    Bytes master;

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(BridgeHandler_Initialize(), 0);
        sessiontest::InstallKeyPair(DEVICE, keyrecord::Key(2048));
        passes.also = [](uint64_t now) {
            if (g_AuthClient)
                Auth_Client_Step(g_AuthClient, now);
            Scheduler_Work(g_Scheduler->task, now);
        };
        passes.awaiting = [this] { return AwaitingServer(); };
        passes.stepMs = 100;
    }
    void TearDown() override
    {
        Auth_Client_DisposeGlobal();
        CloudClient_DisposeGlobal();
        BridgeHandler_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        ComPublicKey_SetMasterRecord(NULL, 0);
    }

    /* The controller with its clients; with a server unless told not to. */
    void Start(bool withServer = true, const std::vector<std::string> &commands = {})
    {
        uint16_t port = 0;
        if (withServer) {
            ASSERT_TRUE(router.Start());
            ASSERT_TRUE(server.Launch("auth_server.py", {"--router-port", std::to_string(router.port)},
                                      {"master", "control", "ready"}));
            for (const std::string &c : commands)
                ASSERT_TRUE(server.Command(c)) << c;
            master = FromHex(server.start["master"]);
            ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());
            port = router.port;
        } else {
            port = Peers_FreePort(SOCK_STREAM);
        }
        ComValue id = sessiontest::UuidValue(DEVICE);
        ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", port, &id), 0);
        ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
    }

    /* A request to the server is in flight, or a long answer is arriving
     * in segments, and the server is answering. */
    bool AwaitingServer()
    {
        if (!server.process.pid || !g_BusHandler || !g_AuthClient)
            return false;
        wComTransport *transport = g_BusHandler->mainBus->transport;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&transport->queue); n; n = n->next) {
            ComMessage *m = (ComMessage *)n->data;
            if (m->state == ComMessage_State_WAITING && m->type != ComMessage_Type_Service &&
                ComValue_Compare(&m->dst, &g_AuthClient->serverId) == 0 && !Unanswered(m, muted))
                return true;
        }
        CloudClientNetwork *network = g_AuthClient->network;
        if (!network || !network->device)
            return false;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&network->device->receivers); n; n = n->next) {
            int32_t state = ((wComSegmentReceiver *)n->data)->state;
            if (state == wComSegmentReceiver_State_Requested || state == wComSegmentReceiver_State_Receiving)
                return true;
        }
        return false;
    }

    /* Sent to the server, answered by nobody (key fetches too while the
     * server is told to leave them). */
    static bool Unanswered(ComMessage *m, bool keysSilent)
    {
        const char *method = m->method.type == STRING ? (const char *)m->method.value : "";
        return strcmp(method, "EncryptRelease") == 0 || (keysSilent && strcmp(method, "GetKey") == 0);
    }

    bool Online() const { return g_AuthClient && g_AuthClient->encryptedSession; }

    /* Runs the clock until done() or for at most ms of test time. */
    template <typename Done> bool RunUntil(Done done, uint64_t ms)
    {
        uint64_t end = clock.mono + ms;
        while (!done() && clock.mono < end) {
            passes.authUp = Online();
            passes.RunUntil(clock.mono + passes.stepMs, true);
        }
        return done();
    }
    void Run(uint64_t ms)
    {
        RunUntil([] { return false; }, ms);
    }
    bool GoOnline() { return RunUntil([this] { return Online(); }, 40000); }

    bool Logged(const std::string &text) const { return log.Has(text); }
    int CountStarting(const std::string &prefix) const
    {
        int n = 0;
        for (const std::string &t : log.Texts())
            n += t.rfind(prefix, 0) == 0;
        return n;
    }

    Auth_ClientKey *Key(const char *id)
    {
        Auth_ClientKey *key = NULL;
        EXPECT_EQ(Auth_Client_AddKey(id, 0, &key), 0);
        return key;
    }

    bool muted = false;     /* the server leaves "GetKey" unanswered */
};

/* The whole way online: the server's key asked for, checked against the
 * master key and pinned; the first "Encrypt" refused for want of this
 * device's key, which goes to the server; the next one makes the
 * encrypted session, and the device's own key is refreshed over it. */
TEST_F(AuthClientTest, GoesOnlineThroughPinnedKeyAndHandedOverDeviceKey)
{
    Start();
    ASSERT_TRUE(GoOnline());
    EXPECT_EQ(server.Lines("pubkey "), std::vector<std::string>{"pubkey master"});
    EXPECT_TRUE(keyrecord::Exists(place.Public(SERVER)));
    EXPECT_EQ(server.Lines("encrypt wantkey ").size(), 1u);
    ASSERT_EQ(server.Lines("setpublickey ").size(), 1u);
    EXPECT_EQ(server.Lines("setpublickey ")[0].substr(13, 36), DEVICE);
    EXPECT_EQ(server.Lines("encrypt ok ").size(), 1u);
    EXPECT_TRUE(Logged("Auth_Client: Remote auth server wants this device public key. (" + std::string(DEVICE) + ")"));

    Run(2000);
    bool askedOwn = false;
    for (const std::string &l : server.Lines("getkey "))
        askedOwn |= l.rfind(std::string("getkey ") + DEVICE + " 01", 0) == 0;
    EXPECT_TRUE(askedOwn) << "the device's record asks with both keys held";
    EXPECT_EQ(CountStarting("Auth_Client: No encrypted session"), 0);
}

/* A server record is pinned only with a foreign signature the master key
 * verifies and the server's own id; nothing else is ever saved. */
struct RefusedServerKey {
    const char *mode;
    const char *logged;     /* the line begins so */
};

class AuthClientServerKeyTest : public AuthClientTest, public ::testing::WithParamInterface<RefusedServerKey> {};

TEST_P(AuthClientServerKeyTest, ServerKeyIsRefusedUnlessTheMasterKeySignedIt)
{
    Start(true, {std::string("pubkey ") + GetParam().mode});
    Run(7000);
    EXPECT_GE(server.Lines("pubkey ").size(), 2u) << "asked again while the key is missing";
    EXPECT_GE(CountStarting(GetParam().logged), 1) << GetParam().logged;
    EXPECT_FALSE(keyrecord::Exists(place.Public(SERVER)));
    EXPECT_FALSE(Online());
}

void PrintTo(const RefusedServerKey &c, std::ostream *os)
{
    *os << c.mode;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AuthClientServerKeyTest,
    ::testing::Values(
        RefusedServerKey{"self", "Auth_Client: Refusing server key 53455256-0000-0000-0000-ba997c1990e9: not signed "
                                 "by the masterkey"},
        RefusedServerKey{"unsigned", "Auth_Client: Refusing server key 53455256-0000-0000-0000-ba997c1990e9: not "
                                     "signed by the masterkey"},
        RefusedServerKey{"foreign", "Auth_Client: Refusing server key 53455256-0000-0000-0000-ba997c1990e9: failed "
                                    "verification against the masterkey"},
        RefusedServerKey{"wrongid", "Auth_Client: Refusing server key: id is "}),
    [](const ::testing::TestParamInfo<RefusedServerKey> &info) { return std::string(info.param.mode); });

/* Refreshed copies of a key are taken, except where the controller must
 * keep its own: the pinned server key, this device's key with other key
 * material or without the master's signature; a copy equal to the local
 * one is not written again, and a plain (not AES-decrypted) reply is
 * never taken. */
TEST_F(AuthClientTest, KeyRefreshTakesWhatMayChangeAndKeepsWhatMustStay)
{
    Start();
    ASSERT_TRUE(GoOnline());
    struct Case {
        const char *command;
        const char *id;
        bool replaced;
        std::string logged;
    } cases[] = {
        {"forge %s master", PEER, true, ""},
        {"forge %s master", SERVER, false,
         std::string("Auth_ClientKey: GetKey: refusing to overwrite the pinned auth-server key ") + SERVER +
             " via GetKey"},
        {"certify %s", DEVICE, true, ""},
        {"forge %s master", DEVICE, false,
         std::string("Auth_ClientKey: GetKey: REFUSING own key ") + DEVICE +
             " — the RSA material differs from the key on disk (key substitution, or a stale server copy)"},
        {"forge %s self", DEVICE, false,
         std::string("Auth_ClientKey: GetKey: refusing own key ") + DEVICE + " — not masterkey-signed"},
    };
    for (const Case &c : cases) {
        char command[128];
        snprintf(command, sizeof(command), c.command, c.id);
        SCOPED_TRACE(command);
        Auth_ClientKey *key = Key(c.id);
        std::string before = keyrecord::Exists(place.Public(c.id)) ? ReadWholeFile(place.Public(c.id)) : "";
        ASSERT_TRUE(server.Command(command));
        size_t asked = server.Lines(std::string("getkey ") + c.id).size();
        ASSERT_TRUE(RunUntil([&] { return server.Lines(std::string("getkey ") + c.id).size() > asked; }, 70000));
        Run(500);
        std::string after = keyrecord::Exists(place.Public(c.id)) ? ReadWholeFile(place.Public(c.id)) : "";
        EXPECT_EQ(after != before, c.replaced);
        if (c.replaced) {
            EXPECT_TRUE(ComPublicKey_IsValid(&key->publicKey) && key->publicKey.isSigned);
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
    }

    /* The same copy again: nothing is written. */
    ino_t inode = Inode(place.Public(PEER));
    size_t asked = server.Lines(std::string("getkey ") + PEER).size();
    ASSERT_TRUE(RunUntil([&] { return server.Lines(std::string("getkey ") + PEER).size() > asked; }, 70000));
    Run(500);
    EXPECT_EQ(Inode(place.Public(PEER)), inode);

    /* A reply that did not come through the session key is ignored. */
    ASSERT_TRUE(server.Command("plain on"));
    ASSERT_TRUE(server.Command(std::string("forge ") + PEER + " master"));
    std::string before = ReadWholeFile(place.Public(PEER));
    asked = server.Lines(std::string("getkey ") + PEER).size();
    ASSERT_TRUE(RunUntil([&] { return server.Lines(std::string("getkey ") + PEER).size() > asked; }, 70000));
    Run(500);
    EXPECT_EQ(ReadWholeFile(place.Public(PEER)), before);
}

/* One record asks at most every 60 s, counted from the end of its last
 * request; a request nobody answers ends 4000 ms after it went. */
TEST_F(AuthClientTest, KeyRefreshesAreSixtySecondsApartAndUnansweredOnesEndAfterFourSeconds)
{
    Start();
    ASSERT_TRUE(GoOnline());
    Auth_ClientKey *key = Key(PEER);
    std::vector<uint64_t> starts, ends;
    int state = key->fetchState;
    auto watch = [&] {
        if (key->fetchState != state) {
            state = key->fetchState;
            (state == 1 ? starts : ends).push_back(clock.mono);
        }
    };
    uint64_t end = clock.mono + 130000;
    while (clock.mono < end) {
        passes.authUp = Online();
        passes.RunUntil(clock.mono + passes.stepMs, true, watch);
    }
    ASSERT_GE(starts.size(), 2u);
    for (size_t i = 1; i < starts.size(); i++)
        EXPECT_GE(starts[i] - ends[i - 1], 60000u);

    ASSERT_TRUE(server.Command("getkey-silent on"));
    muted = true;
    uint64_t next = ends.back() + 60000;
    while (clock.mono < next + 5000) {
        passes.authUp = Online();
        passes.RunUntil(clock.mono + passes.stepMs, true, watch);
    }
    ASSERT_EQ(starts.size(), ends.size());
    EXPECT_GE(ends.back() - starts.back(), 4000u);
    EXPECT_LE(ends.back() - starts.back(), 4100u);
}

/* Notifications carry their texts as the server reads them: at most 255,
 * none for a negative count or no list; an error code is logged. */
TEST_F(AuthClientTest, NotificationsAndMailReachTheServer)
{
    Start();
    ASSERT_TRUE(GoOnline());
    uint8_t recipient[16];
    memcpy(recipient, sessiontest::UuidValue(PEER).value, 16);
    std::vector<std::string> many(300);
    std::vector<const char *> texts;
    for (size_t i = 0; i < many.size(); i++) {
        many[i] = "t" + std::to_string(i);
        texts.push_back(many[i].c_str());
    }
    texts[1] = nullptr;
    EXPECT_EQ(Auth_Client_SendNotificationEx(g_AuthClient, recipient, "Alarm", "<b>hot</b>", texts.data(), 300), 0);
    EXPECT_EQ(Auth_Client_SendNotificationEx(g_AuthClient, recipient, "Negative", "B", texts.data(), -1), 0);
    EXPECT_EQ(Auth_Client_SendNotificationEx(g_AuthClient, recipient, "NoList", "B", nullptr, 3), 0);
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, recipient, "Plain", "body"), 0);
    ASSERT_TRUE(RunUntil([&] { return server.Lines("notification ").size() == 4; }, 5000));
    std::map<std::string, std::string> got;
    for (const std::string &line : server.Lines("notification ")) {
        json_t *doc = json_loads(line.c_str() + 13, 0, NULL);
        ASSERT_NE(doc, nullptr) << line;
        got[json_string_value(json_object_get(doc, "subject"))] = line;
        json_decref(doc);
    }
    json_t *first = json_loads(got["Alarm"].c_str() + 13, 0, NULL);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(json_array_size(json_object_get(first, "texts")), 255u);
    EXPECT_STREQ(json_string_value(json_array_get(json_object_get(first, "texts"), 1)), "");
    EXPECT_STREQ(json_string_value(json_array_get(json_object_get(first, "texts"), 254)), "t254");
    EXPECT_STREQ(json_string_value(json_object_get(first, "recipient")), PEER);
    EXPECT_STREQ(json_string_value(json_object_get(first, "body")), "<b>hot</b>");
    json_decref(first);
    EXPECT_NE(got["Negative"].find("\"version\": 2"), std::string::npos);
    EXPECT_NE(got["Negative"].find("\"texts\": []"), std::string::npos);
    EXPECT_NE(got["NoList"].find("\"texts\": []"), std::string::npos);
    EXPECT_NE(got["Plain"].find("\"version\": 1"), std::string::npos);

    ASSERT_TRUE(server.Command("notify-code 5"));
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, recipient, "S", "B"), 0);
    EXPECT_TRUE(RunUntil([&] { return Logged("Auth_Client: SendNotification: server returned error (code=5)"); },
                         5000));

    EXPECT_EQ(Auth_Client_SendMail(g_AuthClient, "owner@example.com", "Report", "All well"), 0);
    Run(900);
    EXPECT_TRUE(server.Lines("mail ").empty()) << "mail goes a second after it was queued";
    ASSERT_TRUE(RunUntil([&] { return server.Lines("mail ").size() == 1; }, 2000));
    EXPECT_EQ(server.Lines("mail ")[0],
              "mail {\"version\": 1, \"to\": \"owner@example.com\", \"subject\": \"Report\", \"body\": \"All well\"}");
}

/* Without a server: the watchdog warns 30 s after the session went
 * missing and then every 60 s; a mail waits 60 s and is dropped. */
TEST_F(AuthClientTest, OfflineWarnsOnScheduleAndDropsMailAfterSixtySeconds)
{
    Start(false);
    passes.RunUntil(clock.mono + 200, false);
    uint64_t t0 = clock.mono;
    ASSERT_NE(g_AuthClient->session, nullptr);
    EXPECT_EQ(Auth_Client_SendMail(g_AuthClient, "owner@example.com", "S", "B"), 0);
    std::vector<uint64_t> warnings;
    const std::string warning = "Auth_Client: No encrypted session to the auth server ";
    while (clock.mono < t0 + 160000) {
        passes.RunUntil(clock.mono + passes.stepMs, false);
        if (CountStarting(warning) > (int)warnings.size())
            warnings.push_back(clock.mono);
    }
    ASSERT_EQ(warnings.size(), 3u);
    uint64_t missingSince = g_AuthClient->missingSince;
    EXPECT_EQ(warnings[0] - missingSince, 30000u + passes.stepMs);
    EXPECT_EQ(warnings[1] - warnings[0], 60000u);
    EXPECT_EQ(warnings[2] - warnings[1], 60000u);
    bool reason = false;
    for (const std::string &t : log.Texts())
        reason |= t.rfind(warning, 0) == 0 &&
                  t.find("the server does not answer (its PubKey requests time out)") != std::string::npos;
    EXPECT_TRUE(reason);
    EXPECT_TRUE(Logged("Auth_Client: SendMail: auth session not online after 60s, dropping mail to owner@example.com"));
}

/* Mail needs a network and a session; notifications the same. */
TEST_F(AuthClientTest, MailAndNotificationsNeedTheSession)
{
    Start(false);
    uint8_t recipient[16] = {1};
    EXPECT_EQ(Auth_Client_SendMail(NULL, "a@b", "s", "b"), -1);
    EXPECT_EQ(Auth_Client_SendMail(g_AuthClient, "a@b", "s", "b"), -1) << "before the task made the network";
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, recipient, "s", "b"), -1);
    passes.RunUntil(clock.mono + 200, false);
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, recipient, "s", "b"), 0);
}

/* Records for unknown signers are bounded: the one used least recently
 * goes; RemoveKey also deletes the key files. */
TEST_F(AuthClientTest, KeyRecordsAreBoundedLeastRecentlyUsedFirst)
{
    Start(false);
    char id[UUID_STRING_SIZE];
    std::vector<std::string> ids;
    for (int i = 0; i < Auth_Client_MAX_KEYS; i++) {
        snprintf(id, sizeof(id), "1a2b3c4d-0000-4000-8000-%012x", i + 1);
        ids.push_back(id);
        clock.Advance(1);
        ASSERT_NE(Key(id), nullptr);
    }
    clock.Advance(1);
    Auth_ClientKey *found = NULL;
    EXPECT_EQ(Auth_Client_GetKey(ids[0].c_str(), &found), 0) << "a look-up counts as use";
    clock.Advance(1);
    ASSERT_NE(Key("1a2b3c4d-0000-4000-8000-0000000000ff"), nullptr);
    EXPECT_EQ(g_AuthClient->keys.count, Auth_Client_MAX_KEYS);
    EXPECT_EQ(Auth_Client_GetKey(ids[0].c_str(), &found), 0);
    EXPECT_EQ(Auth_Client_GetKey(ids[1].c_str(), &found), 1);
    EXPECT_EQ(Auth_Client_GetKey("not-a-uuid", &found), 1);

    ASSERT_EQ(Auth_Client_GetKey(DEVICE, &found), 1);
    ASSERT_NE(Key(DEVICE), nullptr);
    EXPECT_TRUE(keyrecord::Exists(place.Private(DEVICE)));
    Auth_Client_RemoveKey(DEVICE);
    EXPECT_FALSE(keyrecord::Exists(place.Private(DEVICE)));
    EXPECT_FALSE(keyrecord::Exists(place.Public(DEVICE)));
    EXPECT_EQ(Auth_Client_GetKey(DEVICE, &found), 1);
}

} // namespace
