/* The point exchange on the controller stack of the device-model tests,
 * with the client stack's device playing another controller of the same
 * network: its session "STRING(VirtualDevice)"/"UI8(0)" hears our
 * "rpoint" messages and answers them as a script says. Messages from it
 * that must have passed the session's signature check are handed to the
 * handler directly, with the flags the session would have set. */
#include "VirtualTestSupport.h"

#include "../Communication/KeyRecordTestSupport.h"

#include "Libs/Auth/Auth_Client.h"

#include "Libs/Daemon/Args.h"
#include "Libs/VirtualDevice/RemotePoints.h"
#include "Libs/wCom/wComDevice.h"

#include <string.h>
#include <sys/stat.h>

using namespace vmtest;

namespace {

const char *const NETWORK = "6e7e0000-1111-4222-8333-444455556666";
const char *const OTHER = "3c3c3c3c-0000-4000-8000-0000000000cc";    /* a third controller */
const char *const SYNC = R"J({"cmd":"resolve","v":1})J";     /* a peer's whole list */
const char *const QUERY = R"J({"cmd":"resolve","id")J";       /* one device, asked of everyone */
const char *const REMOTE2 = "7e7e7e7e-0000-4000-8000-0000000000ef";

/* A reply as the transport hands it to a callback: from `from`, the
 * session layer's {"code": 0, "data": ...}. */
struct Reply {
    ComMessage message;
    Reply(const char *from, const std::string &data)
    {
        ComMessage_Initialize(&message, ComMessage_Type_Response, -1);
        message.src = UuidValue(from);
        json_t *document = Json("{\"code\": 0, \"data\": " + data + "}");
        ComMessage_SetJSON(&message, document);
        json_decref(document);
    }
    ~Reply() { ComMessage_Dispose(&message); }
};

const char *const OWNER = "0eee0000-0000-4000-8000-00000000000e";
const char *const STRANGER = "5a5a5a5a-0000-4000-8000-0000000000dd";  /* a controller of someone else */

struct RemotePointsTest : ManagerTest {
    sessiontest::AuthReset authReset;
    SandboxRoot root;
    ComPrivateKey ownerPrivate = {}, peerPrivate = {};
    ComKey *ownerPublic = nullptr;
    wComSession *peer = nullptr;
    std::vector<std::string> heard;     /* "rpoint" bodies the peer got, compact */
    std::function<json_t *(json_t *)> answer = [](json_t *) -> json_t * { return nullptr; };

    static int PeerReceived(void *context, ComMessage *, json_t *document, json_t **reply, uint64_t)
    {
        RemotePointsTest *self = (RemotePointsTest *)context;
        self->heard.push_back(Text(document));
        *reply = self->answer(document);
        return 0;
    }

    void SetUp() override
    {
        ComValue network = UuidValue(NETWORK);
        wComDevice_SetNetworkID(pair.a.device, &network);
        wComDevice_SetNetworkID(pair.b.device, &network);
        Gate::cloud = pair.a.device;
        ManagerTest::SetUp();
        ASSERT_NE(g_RemotePoints, nullptr);
        ComValue function = Value("STRING(VirtualDevice)");
        ComValue channel = Value("UI8(0)");
        ASSERT_EQ(wComDevice_CreateSession(pair.b.device, nullptr, &function, &channel, nullptr, &peer), 0);
        peer->handlers = {this, nullptr, nullptr, PeerReceived};
        /* CLIENT and OTHER are controllers of this one's owner: their device
         * key records, as the auth server gives them, carry its signature. */
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            mkdir(root.Path(folder).c_str(), 0700);
        keyrecord::FillPrivate(&ownerPrivate, keyrecord::Key(1024, 0), OWNER, 2);
        keyrecord::FillPrivate(&peerPrivate, keyrecord::Key(1024, 1), STRANGER, 1);
        ownerPublic = keyrecord::NewKey(keyrecord::Key(1024, 0).publicDer);
        ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
        memcpy(Gate::owner, UuidValue(OWNER).value, 16);
        Gate::ownerKey = ownerPublic;
        KeyRecord(CLIENT, 1, true);
        KeyRecord(OTHER, 1, true);
    }
    void TearDown() override
    {
        ManagerTest::TearDown();
        wComSession_Dispose(peer);
        Gate::ownerKey = nullptr;
        ComKey_DisposePtr(&ownerPublic);
        ComPrivateKey_Dispose(&ownerPrivate);
        ComPrivateKey_Dispose(&peerPrivate);
    }

    /* The device key record of id as the auth server gives it: of the key
     * type, signed by the owner or by the controller itself. */
    void KeyRecord(const char *id, uint8_t keyType, bool byOwner)
    {
        ComPublicKey record = {};
        keyrecord::FillPublic(&record, keyrecord::Key(1024, 1), id, "", keyType, 3);
        uuid signer;
        uuid_Parse(&signer, byOwner ? OWNER : id);
        ASSERT_EQ(ComPublicKey_Sign(&record, 0, &signer, ComPrivateKey_SoftUnlock(byOwner ? &ownerPrivate : &peerPrivate)),
                  0);
        ASSERT_EQ(ComPublicKey_Save(&record), 0);
        ComPublicKey_Dispose(&record);
        ASSERT_EQ(Auth_Client_AddKey(id, 1, nullptr), 0);
    }

    /* A message as the session hands it to the exchange; the reply data
     * (compact) or "none". */
    std::string Deliver(const std::string &body, const char *from = CLIENT, int validated = 1,
                        const char *signer = nullptr, const char *network = NETWORK)
    {
        ComMessage message;
        ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
        ComMessage_SetMethodString(&message, "rpoint");
        message.src = from ? UuidValue(from) : Value("UI8(1)");
        message.network = UuidValue(network);
        message.cryptography.RSA_Validated = (uint8_t)validated;
        ComValue signedBy = UuidValue(signer ? signer : (from ? from : CLIENT));
        memcpy(message.signerId, signedBy.value, 16);
        json_t *document = json_loads(body.c_str(), JSON_DECODE_ANY, nullptr);
        json_t *reply = nullptr;
        RemotePoints_JSON_Received(nullptr, &message, document, &reply, clock.mono);
        std::string out = Text(reply);
        json_decref(reply);
        json_decref(document);
        ComMessage_Dispose(&message);
        return out;
    }

    /* The peer announces itself and answers the "resolve" that follows with
     * its devices. */
    void PeerOwns(const std::vector<std::string> &ids, const char *hash = "00000001")
    {
        json_t *list = json_array();
        for (const std::string &id : ids)
            json_array_append_new(list, json_string(id.c_str()));
        std::string listText = Text(list);
        json_decref(list);
        answer = [listText, hash](json_t *request) -> json_t * {
            if (std::string(json_string_value(json_object_get(request, "cmd")) ?: "") != "resolve")
                return nullptr;
            return Json(std::string("{\"v\": 1, \"cmd\": \"resolved\", \"ids\": ") + listText + ", \"hash\": \"" +
                        hash + "\", \"count\": 1}");
        };
        Deliver(std::string("{\"v\": 1, \"cmd\": \"announce\", \"hash\": \"") + hash + "\", \"count\": 1}");
        Run(300, [&] { return Homed(ids.empty() ? REMOTE : ids[0].c_str()) == CLIENT; });
    }

    std::string Homed(const char *device)
    {
        uuid at;
        return RemotePoints_Resolve(device, &at) == 0 ? std::string(at.text) : "unknown";
    }

    size_t Heard(const std::string &part)
    {
        size_t n = 0;
        for (const std::string &h : heard)
            n += h.find(part) != std::string::npos;
        return n;
    }
};

/* Every check a message must pass before it is acted on; the trusted one
 * alone gets its "ping" answered and its "set" taken. */
TEST_F(RemotePointsTest, OnlyTrustedControllersOfTheNetworkAreHeard)
{
    Device(DEV_A, R"([{"name": "X", "direction": 0, "type": 7}])");
    const std::string set = std::string(R"J({"v": 1, "cmd": "set", "value": "I32(5)", "dst": ")J") + DEV_A + ".X\"}";
    struct Case {
        const char *what;
        const char *from;
        int validated;
        const char *signer;
        const char *network;
        int gate;
        const char *v;
    } cases[] = {
        {"own id", CONTROLLER, 1, nullptr, NETWORK, 0, "1"},
        {"other network", CLIENT, 1, nullptr, OTHER, 0, "1"},
        {"version 2", CLIENT, 1, nullptr, NETWORK, 0, "2"},
        {"src not a uuid", nullptr, 1, nullptr, NETWORK, 0, "1"},
        {"unsigned", CLIENT, 0, nullptr, NETWORK, 0, "1"},
        {"signed by someone else", CLIENT, 1, OTHER, NETWORK, 0, "1"},
        {"a share grantee, no controller of the owner", STRANGER, 1, nullptr, NETWORK, 0, "1"},
        {"on the rights list, no key record", REMOTE2, 1, nullptr, NETWORK, 0, "1"},
    };
    KeyRecord(STRANGER, 1, false);
    const std::string before = Str(Point(std::string(DEV_A) + ".X")->receivedValue);
    for (const Case &c : cases) {
        Gate::allowed = c.gate;
        std::string ping = std::string("{\"v\": ") + c.v + ", \"cmd\": \"ping\"}";
        EXPECT_EQ(Deliver(ping, c.from, c.validated, c.signer, c.network), "none") << c.what;
        std::string badSet = set;
        badSet.replace(badSet.find("\"v\": 1"), 6, std::string("\"v\": ") + c.v);
        Deliver(badSet, c.from, c.validated, c.signer, c.network);
        EXPECT_EQ(Str(Point(std::string(DEV_A) + ".X")->receivedValue), before) << c.what;
    }
    Gate::allowed = 0;
    EXPECT_EQ(Deliver(R"({"v": 1, "cmd": "ping"})"), std::string("{\"cmd\":\"pong\",\"id\":\"") + CONTROLLER + "\",\"v\":1}");
    Deliver(set);
    EXPECT_EQ(Str(Point(std::string(DEV_A) + ".X")->receivedValue), "I32(5)");
}

/* What a trusted peer may ask: a set is converted into the point's type or
 * refused, a bad value is warned about once in 30 s; get and resolve are
 * answered only for local devices. */
TEST_F(RemotePointsTest, SetGetAndResolveAnswerOnlyForLocalPoints)
{
    Device(DEV_A, R"([{"name": "F", "direction": 0, "type": 10}, {"name": "B", "direction": 0, "type": 9},
                      {"name": "O", "direction": 1, "type": 7}])");
    std::string a(DEV_A);
    Deliver(R"J({"v": 1, "cmd": "set", "dst": ")J" + a + R"J(.F", "value": "I32(1)"})J");
    EXPECT_EQ(Str(Point(a + ".F")->receivedValue), "FLOAT(1.00)");
    const std::string boolBefore = Str(Point(a + ".B")->receivedValue);
    Deliver(R"J({"v": 1, "cmd": "set", "dst": ")J" + a + R"J(.B", "value": "I32(1)"})J");
    EXPECT_EQ(Str(Point(a + ".B")->receivedValue), boolBefore);
    for (int i = 0; i < 3; i++)
        Deliver(R"J({"v": 1, "cmd": "set", "dst": ")J" + a + R"J(.F", "value": "GARBAGE(x)"})J");
    clock.Advance(30000);
    Deliver(R"J({"v": 1, "cmd": "set", "dst": ")J" + a + R"J(.F", "value": "GARBAGE(x)"})J");
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "RemotePoints", std::string("RemotePoints: set from ") + CLIENT +
                                                             ": bad value for " + a + ".F, dropped"),
              2);

    ComValue fortyTwo = Value("I32(42)");
    VirtualPoint_SetValue(Point(a + ".O"), &fortyTwo);
    EXPECT_EQ(Deliver(R"({"v": 1, "cmd": "get", "src": ")" + a + R"(.O"})"),
              R"J({"cmd":"value","src":")J" + a + R"J(.O","v":1,"value":"I32(42)"})J");
    for (const std::string &bad : {std::string(REMOTE) + ".O", a + ".", a + ".Nope", std::string("junk")})
        EXPECT_EQ(Deliver(R"({"v": 1, "cmd": "get", "src": ")" + bad + "\"}"), "none") << bad;
    EXPECT_EQ(Deliver(std::string(R"({"v": 1, "cmd": "resolve", "id": ")") + REMOTE + "\"}"), "none");
    EXPECT_EQ(Deliver(R"({"v": 1, "cmd": "resolve", "id": "not-a-uuid"})"), "none");
    char hash[12];
    snprintf(hash, sizeof(hash), "%08x", (unsigned)VirtualManager_GetHash());
    EXPECT_EQ(Deliver(R"({"v": 1, "cmd": "resolve"})"),
              std::string(R"({"cmd":"resolved","count":1,"hash":")") + hash + R"(","ids":[")" + a + R"("],"v":1})");
    EXPECT_EQ(Deliver(R"({"v": 1, "cmd": "resolve", "id": ")" + a + "\"}"),
              std::string(R"({"cmd":"resolved","count":1,"hash":")") + hash + R"(","id":")" + a + R"(","ids":[")" + a +
                  R"("],"v":1})");
}

/* 64 messages a second from a known peer, the 65th dropped until the
 * window turns; senders without a record share one such window, so a
 * crowd of new ids neither floods the controller nor silences the peer. */
TEST_F(RemotePointsTest, TheRateLimitCoversKnownAndNewSenders)
{
    PeerOwns({REMOTE});
    const std::string ping = R"({"v": 1, "cmd": "ping"})";
    int answered = 0;
    for (int i = 0; i < 65; i++)
        answered += Deliver(ping) != "none";
    EXPECT_EQ(answered, 64);
    clock.Advance(1001);
    EXPECT_NE(Deliver(ping), "none");

    answered = 0;
    for (int i = 0; i < 70; i++) {
        char id[40];
        snprintf(id, sizeof(id), "11110000-0000-4000-8000-%012d", i);
        answered += Deliver(ping, id) != "none";
    }
    EXPECT_EQ(answered, 0) << "no one vouches for them";
    EXPECT_NE(RemotePoints_FindPeer(g_RemotePoints, UuidValue(CLIENT).value), nullptr) << "the known peer keeps its record";
    EXPECT_NE(Deliver(ping), "none") << "the known peer keeps its own window";
    EXPECT_EQ(Homed(REMOTE), CLIENT) << "strangers did not push the peer out";

    /* Messages that only claim the peer's id, unsigned or signed by someone
     * else, do not spend its window. */
    clock.Advance(1001);
    for (int i = 0; i < 100; i++) {
        Deliver(ping, CLIENT, 0);
        Deliver(ping, CLIENT, 1, STRANGER);
    }
    answered = 0;
    for (int i = 0; i < 65; i++)
        answered += Deliver(ping) != "none";
    EXPECT_EQ(answered, 64);
}

/* An announcement makes one "resolve" to its sender; an unchanged hash or
 * one within the first's time-out makes none; the answer fills the
 * directory, later lists remove what they no longer hold and never home
 * a local device. */
TEST_F(RemotePointsTest, AnnouncementsKeepTheDirectoryInStep)
{
    Device(DEV_A, "[]");
    PeerOwns({REMOTE, DEV_A});
    EXPECT_EQ(Heard(SYNC), 1u);
    EXPECT_EQ(Homed(REMOTE), CLIENT);
    EXPECT_EQ(Homed(DEV_A), "unknown") << "a local device is never homed elsewhere";
    Deliver(R"({"v": 1, "cmd": "announce", "hash": "00000001", "count": 2})");
    Run(100);
    EXPECT_EQ(Heard(SYNC), 1u) << "same hash";

    answer = [](json_t *) -> json_t * { return nullptr; };   /* silent from now on */
    Deliver(R"({"v": 1, "cmd": "announce", "hash": "00000002", "count": 1})");
    Deliver(R"({"v": 1, "cmd": "announce", "hash": "00000003", "count": 1})");
    Run(100);
    EXPECT_EQ(Heard(SYNC), 2u) << "one resolve while the first is out";

    answer = [](json_t *) -> json_t * {
        return Json(std::string(R"({"v": 1, "cmd": "resolved", "ids": [")") + REMOTE2 + R"("], "hash": "00000004"})");
    };
    Run(10200);     /* the time-out, then its 5000 ms back-off */
    Deliver(R"({"v": 1, "cmd": "announce", "hash": "00000004", "count": 1})");
    Run(300, [&] { return Homed(REMOTE2) == CLIENT; });
    EXPECT_EQ(Homed(REMOTE2), CLIENT);
    EXPECT_EQ(Homed(REMOTE), "unknown") << "no longer listed";
}

/* A device homed on one live controller is not moved by a second one
 * listing it; it moves once the first stops listing it. */
TEST_F(RemotePointsTest, ADeviceHomedOnALivePeerIsNotSilentlyMoved)
{
    PeerOwns({REMOTE});
    ASSERT_EQ(Homed(REMOTE), CLIENT);
    answer = [](json_t *) -> json_t * { return nullptr; };
    Deliver(R"({"v": 1, "cmd": "announce", "hash": "00000009", "count": 1})", OTHER);
    const std::string listsRemote = std::string(R"({"v": 1, "cmd": "resolved", "ids": [")") + REMOTE + R"("], "hash": "9"})";
    ComMessage request;
    ComMessage_Initialize(&request, ComMessage_Type_Request, 0);
    {
        Reply reply(OTHER, listsRemote);
        EXPECT_EQ(RemotePoints_SyncCallback(nullptr, ComMessage_Event_RESPONSE, &request, &reply.message, clock.mono), 0)
            << "a request that named no peer";
        request.dst = UuidValue(OTHER);
        EXPECT_EQ(RemotePoints_SyncCallback(nullptr, ComMessage_Event_RESPONSE, &request, &reply.message, clock.mono), 1);
    }
    EXPECT_EQ(Homed(REMOTE), CLIENT);
    EXPECT_TRUE(log.Contains(std::string("RemotePoints: ") + REMOTE + " is listed by " + CLIENT + " and by " + OTHER));

    /* Once CLIENT no longer lists it, OTHER's list homes it there. */
    {
        Reply reply(CLIENT, R"({"v": 1, "cmd": "resolved", "ids": [], "hash": "1"})");
        request.dst = UuidValue(CLIENT);
        RemotePoints_SyncCallback(nullptr, ComMessage_Event_RESPONSE, &request, &reply.message, clock.mono);
    }
    EXPECT_EQ(Homed(REMOTE), "unknown");
    {
        Reply reply(OTHER, listsRemote);
        request.dst = UuidValue(OTHER);
        RemotePoints_SyncCallback(nullptr, ComMessage_Event_RESPONSE, &request, &reply.message, clock.mono);
    }
    EXPECT_EQ(Homed(REMOTE), OTHER);
    ComMessage_Dispose(&request);
}

/* A device no one answers for: three network-wide queries (3000 ms
 * time-outs, 1000 and 2000 ms apart), then 30000 ms of negative cache with
 * one warning; an answer from a controller that never proved itself does
 * not count. */
TEST_F(RemotePointsTest, UnansweredQueriesEndInTheNegativeCache)
{
    answer = [](json_t *request) -> json_t * {
        (void)request;
        return Json(std::string(R"({"v": 1, "cmd": "resolved", "ids": [")") + REMOTE + R"("], "hash": "1"})");
    };
    EXPECT_EQ(RemotePoints_Resolve(REMOTE, nullptr), 1);
    Run(13000, [&] { return RemotePoints_Resolve(REMOTE, nullptr) != 1; });
    EXPECT_EQ(Homed(REMOTE), "unknown") << "the unproven replier was not believed";
    EXPECT_EQ(Heard(QUERY), 3u);
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "RemotePoints",
                        std::string("RemotePoints: ") + REMOTE + " unresolved after 3 queries, negative-cached for 30s"),
              1);
    Run(20000, [&] { return RemotePoints_Resolve(REMOTE, nullptr) != 1; });
    EXPECT_EQ(Heard(QUERY), 3u) << "negatively cached";
    EXPECT_EQ(RemotePoints_Resolve("nope", nullptr), -3);
}

/* Sends: the newest value per destination waits for the directory, a
 * value text over 160 characters is dropped, and a peer gets at most four
 * at a time. */
TEST_F(RemotePointsTest, SendsWaitForTheDirectoryAndThePeersLimit)
{
    std::string remote = std::string(REMOTE) + ".I";
    ComValue one = Value("I32(1)"), two = Value("I32(2)");
    EXPECT_EQ(RemotePoints_Send(remote.c_str(), &one), 0);
    EXPECT_EQ(RemotePoints_Send(remote.c_str(), &two), 0);
    EXPECT_EQ(RemotePoints_Send("junk", &one), -3);
    EXPECT_EQ(RemotePoints_Send((std::string(REMOTE) + "." + std::string(91, 'x')).c_str(), &one), -3)
        << "128 characters: a cut id would name another point";
    ComValue big;
    ComValue_Clear(&big);
    big.type = BUFFER;
    big.length = 100;
    EXPECT_EQ(RemotePoints_Send(remote.c_str(), &big), 0);
    PeerOwns({REMOTE});
    Run(200, [&] { return Heard("\"cmd\":\"set\"") > 0; });
    EXPECT_EQ(Heard("\"cmd\":\"set\""), 1u);
    EXPECT_EQ(Heard(R"J("value":"I32(2)")J"), 1u);

    /* Four in flight: with the transport holding them (UnAck messages are
     * removed once sent) the fifth waits for a removal. */
    Run(50);
    RemotePointsPeer *record = RemotePoints_FindPeer(g_RemotePoints, UuidValue(CLIENT).value);
    ASSERT_NE(record, nullptr);
    record->inFlight = 4;
    clock.Advance(100);
    RemotePoints_Send((std::string(REMOTE) + ".J").c_str(), &one);
    Run(100);
    EXPECT_EQ(Heard("\"cmd\":\"set\""), 1u);
    ComMessage removed;
    ComMessage_Initialize(&removed, ComMessage_Type_UnAck, 0);
    removed.dst = UuidValue(CLIENT);
    RemotePoints_SendCallback(nullptr, ComMessage_Event_REMOVED, &removed, nullptr, clock.mono);
    ComMessage_Dispose(&removed);
    Run(100, [&] { return Heard("\"cmd\":\"set\"") > 1; });
    EXPECT_EQ(Heard("\"cmd\":\"set\""), 2u);
}

/* A pulled remote value: none at first, the answer (even one naming
 * another "src") fills the source the request asked for; 10 s after the
 * last answer it is stale, warned once; unused for 10 s it goes. */
TEST_F(RemotePointsTest, PulledValuesComeFromTheCacheUntilTheyAreStale)
{
    std::string src = std::string(REMOTE) + ".O";
    PeerOwns({REMOTE});
    bool answering = true;
    answer = [&](json_t *request) -> json_t * {
        if (!answering || std::string(json_string_value(json_object_get(request, "cmd")) ?: "") != "get")
            return nullptr;
        return Json(R"J({"v": 1, "cmd": "value", "src": "ffffffff-ffff-4fff-8fff-ffffffffffff.X", "value": "I32(7)"})J");
    };
    ComValue value;
    EXPECT_EQ(RemotePoints_GetCached(src.c_str(), &value), -100);
    Run(2500, [&] { return RemotePoints_GetCached(src.c_str(), &value) == 0; });
    ASSERT_EQ(RemotePoints_GetCached(src.c_str(), &value), 0);
    EXPECT_EQ(Str(value), "I32(7)");

    answering = false;
    for (int i = 0; i < 13 && RemotePoints_GetCached(src.c_str(), &value) == 0; i++)
        Run(1000);
    EXPECT_EQ(RemotePoints_GetCached(src.c_str(), &value), -100);
    Run(3000, [&] { RemotePoints_GetCached(src.c_str(), &value); return false; });
    int stale = 0;
    for (const LoggedLine &line : log.lines)
        stale += line.message.find("RemotePoints: source " + src + " stale (no value for ") == 0;
    EXPECT_EQ(stale, 1);

    Work(11001, 100);
    bool present = false;
    for (const RemotePointsSource &source : g_RemotePoints->sources)
        present = present || (source.used && src == source.src);
    EXPECT_FALSE(present) << "a source no one pulls is forgotten";
    EXPECT_EQ(RemotePoints_GetCached("junk", &value), -2);
    EXPECT_EQ(RemotePoints_GetCached((std::string(REMOTE) + ".").c_str(), &value), -2);
}

/* A controller whose device key record (as the auth server gave it) is
 * signed by an owner of this one is heard; a self-signed one, or an
 * owner-signed key of another kind, is not, even where ownership gives
 * its signer ordinary access (a share grant, the rights list). */
TEST_F(RemotePointsTest, AControllerWhoseKeyAnOwnerSignedIsTrusted)
{
    struct Case {
        const char *id;
        uint8_t keyType;
        bool byOwner;
        bool trusted;
    } cases[] = {{CLIENT, 1, true, true}, {STRANGER, 1, false, false}, {REMOTE2, 4, true, false}};
    for (const Case &c : cases)
        KeyRecord(c.id, c.keyType, c.byOwner);
    for (int allowed : {-1, 0, 1}) {
        Gate::allowed = allowed;
        for (const Case &c : cases)
            EXPECT_EQ(Deliver(R"J({"v": 1, "cmd": "ping"})J", c.id) != "none", c.trusted) << c.id << " " << allowed;
    }
    Gate::allowed = 0;
    Gate::ownerKey = nullptr;
    EXPECT_EQ(Deliver(R"J({"v": 1, "cmd": "ping"})J"), "none") << "an unowned controller has no controllers of its owner";
    Gate::ownerKey = ownerPublic;
}

/* The lab device of the test modes: made 2000 ms after its model, with
 * its four points; its pull connection to the peer's lab device named by
 * uuid, dropped once "rp-pull-drop" seconds have passed. */
TEST_F(RemotePointsTest, TheLabDeviceConnectsAndDropsItsPull)
{
    struct ArgsReset {
        ~ArgsReset() { Args_Dispose(); }
    } argsReset;
    Args_Add("rp-dev", "kitchen");
    Args_Add("rp-connect-pull", REMOTE);
    Args_Add("rp-pull-drop", "3");
    uuid lab;
    uuid_GenerateHash(&lab, "rp-lab-kitchen");
    const std::string input = std::string(lab.text) + ".I", target = std::string(REMOTE) + ".O";
    Work(1500, 100);
    EXPECT_EQ(VirtualManager_GetDeviceByID(lab.text, nullptr), 1) << "not before 2000 ms";
    Work(2000, 100);
    ASSERT_EQ(VirtualManager_GetDeviceByID(lab.text, nullptr), 0);
    for (const char *name : {"O", "I", "PO", "P"})
        EXPECT_NE(Point(std::string(lab.text) + "." + name), nullptr) << name;
    EXPECT_EQ(VirtualPoint_IsConnected(Point(input), target.c_str()), 1);
    Work(1000, 100);    /* ready at 2100 ms: dropped at 5100 ms */
    EXPECT_EQ(VirtualPoint_IsConnected(Point(input), target.c_str()), 1);
    Work(1000, 100);
    EXPECT_EQ(VirtualPoint_IsConnected(Point(input), target.c_str()), 0) << "dropped 3 s after the lab was ready";
}

/* The hostile test modes against this controller's own checks: none of
 * the fuzz generator's bodies is answered or changes anything, an evil
 * echo names a point no one asked for, and a ping to a name that is no
 * uuid only warns. */
TEST_F(RemotePointsTest, TheHostileTestModesAreRefusedByTheInputChecks)
{
    struct ArgsReset {
        ~ArgsReset() { Args_Dispose(); }
    } argsReset;
    Device(DEV_A, R"([{"name": "O", "direction": 1, "type": 7}])");
    PeerOwns({REMOTE});
    const size_t before = heard.size();
    Args_Add("rp-fuzz", CLIENT);
    Run(150);
    Args_Dispose();
    ASSERT_GE(heard.size(), before + 30);
    const uint32_t hash = VirtualManager_GetHash();
    for (size_t i = before; i < heard.size(); i++)
        EXPECT_EQ(Deliver(heard[i]), "none") << heard[i];
    for (const char *listed : {"a", "b", "c"})
        EXPECT_EQ(RemotePoints_Resolve(listed, nullptr), -3);
    EXPECT_EQ(Homed(REMOTE), CLIENT) << "the fuzzed \"resolved\" moved nothing";
    EXPECT_EQ(Str(Point(std::string(DEV_A) + ".O")->currentValue), "I32(0)");
    EXPECT_EQ(VirtualManager_GetHash(), hash);

    Args_Add("rp-evil-echo", "1");
    EXPECT_EQ(Deliver(std::string(R"({"v": 1, "cmd": "get", "src": ")") + DEV_A + ".O\"}"),
              R"J({"cmd":"value","src":"ffffffff-ffff-4fff-8fff-ffffffffffff.X","v":1,"value":"I32(0)"})J");
    Args_Dispose();

    Args_Add("rp-ping", "hello");
    const size_t sent = heard.size();
    Work(10000, 100);
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "RemotePoints", "RemotePoints: rp-ping argument \"hello\" is not a uuid"), 2);
    EXPECT_EQ(heard.size(), sent);
}

} // namespace
