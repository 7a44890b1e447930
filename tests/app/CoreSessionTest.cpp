/* The core session "STRING(Core)" and the home network's "Network", as a
 * client on a second wCom stack reaches them: the core session on a stack
 * of the test's, ownership's verdict and owner data set by the test. */
#include "AppFixture.h"

#include "../Libs/wCom/wComSessionTestSupport.h"
#include "CoreSessionFake.h"
#include "OwnerFake.h"

#include "Libs/JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Services/Services.h"
#include "Libs/ota/OTA.h"

#include <stdlib.h>

using namespace sessiontest;

namespace {

// Sends requests over a pair of wCom stacks to the core's JSON handlers and compares the replies.
// The fixture puts the asker on side a and the core's session on side b; Client() opens a session,
// Ask() sends one request and runs both stacks on the test clock until the reply comes, and
// DataOf() or Dump() make it comparable text. Tests choose the verdict through
// coresession::grantedScope: -1 is refused, 0 is the ordinary level and 1 the owner level.
// HomeNetworkTest adds a second device to each side for the home network.
const char *const kServiceGated = "22222222-2222-4222-8222-222222222222";
const char *const kServiceOpen = "11111111-1111-4111-8111-111111111111";

// Serves as a service's OnConfigure and accepts whatever settings are proposed. The deep copy
// gives the caller a document of its own, independent of the proposed one.
json_t *Echo(void *, json_t *proposed)
{
    return json_deep_copy(proposed);
}

class CoreSessionTest : public AppTest {
protected:
    // The constructor installs two different 2048-bit keys, index 0 for the asker and 1 for the
    // device. The set is built before the socket pair and deleted after it, so both ids have keys
    // for as long as the stacks live.
    struct Keys {
        Keys()
        {
            InstallKeyPair(ID_ASKER, Key(2048, 0));
            InstallKeyPair(AppTest::kDeviceId, Key(2048, 1));
        }
    };

    // The session that answers is created on the test's own stack and given the core's handler
    // before Boot(). The network id is copied to both devices only afterwards, since it comes from
    // the started core and the two sides must share it.
    void SetUp() override
    {
        AppTest::SetUp();
        g_Owners = OwnerFake();
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            mkdir(root.Path(folder).c_str(), 0700);
        keys = new Keys();
        pair = new SocketPair(ID_ASKER, kDeviceId);
        ComValue function = Value("STRING(Core)");
        ASSERT_EQ(0, wComDevice_CreateSession(pair->b.device, nullptr, &function, nullptr, nullptr, &core));
        core->handlers.context = &g_VaruRori;
        core->handlers.JSONMessageReceived = VaruRori_JSONMessageReceived;
        coresession::core = core;
        Boot();
        /* As on the cloud: the core's device is on the provisioned network. */
        wComDevice_SetNetworkID(pair->a.device, &g_VaruRori.networkId);
        wComDevice_SetNetworkID(pair->b.device, &g_VaruRori.networkId);
    }
    // Undoes the set-up from the outside in: client sessions go while their devices still exist,
    // the core shuts down before its session is destroyed, and the pair that carries the devices
    // goes before the keys.
    void TearDown() override
    {
        for (wComSession *client : clients)
            wComDevice_DestroySession(client->device, client);
        Shutdown();
        wComDevice_DestroySession(pair->b.device, core);
        delete pair;
        delete keys;
        Auth_Client_DisposeGlobal();
        AppTest::TearDown();
    }

    // Opens a session to the function "STRING(Core)" of the device and records it for TearDown().
    // A null channelText leaves the channel out. With encrypted set, it runs the stacks until the
    // session reaches the CHILD state, at most for the 3000 given to Run(), and fails the test
    // otherwise; the session is returned either way.
    wComSession *Client(wComDevice *device, const char *channelText, bool encrypted)
    {
        ComValue function = Value("STRING(Core)"), remote = UuidValue(kDeviceId);
        ComValue channel;
        ComValue_Clear(&channel);
        if (channelText)
            channel = Value(channelText);
        wComSession *client = nullptr;
        EXPECT_EQ(0, wComDevice_CreateSession(device, nullptr, &function, channelText ? &channel : nullptr, &remote,
                                              &client));
        clients.push_back(client);
        if (encrypted) {
            EXPECT_EQ(0, wComSession_Encrypt(client));
            pair->Run(clock, 3000, [&] { return client->encryptState == wComSessionEncrypt_CHILD; });
            EXPECT_EQ(wComSessionEncrypt_CHILD, client->encryptState);
        }
        return client;
    }

    // Returns the first reply as text, or an empty string when none came within the run, which is
    // how a silently dropped request is recognised. The local log collects replies and hides the
    // fixture's log of the same name.
    std::string Ask(wComSession *client, const char *method, const char *body = "{}")
    {
        json_t *document = json_loads(body, 0, nullptr);
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method, document, &message));
        json_decref(document);
        ReplyLog log;
        EXPECT_EQ(0, wComSession_SendMessage(client, message, 2000, 1, ReplyLog::Callback, &log));
        pair->Run(clock, 300, [&] { return !log.replies.empty(); });
        return log.replies.empty() ? "" : log.replies[0];
    }

    /* The reply's "data" member, compact and key-sorted. */
    static std::string DataOf(const std::string &reply)
    {
        json_t *document = json_loads(reply.c_str(), 0, nullptr);
        // The member is a borrowed reference into the document, so it is turned into text before
        // the document is released.
        std::string out = Dump(json_object_get(document, "data"));
        json_decref(document);
        return out;
    }

    // Builds one entry for g_Owners.list. State 2 is reported as "verified" and 1 as "pending";
    // snprintf cuts a mail that is too long for the field and still terminates it.
    static OwnerTrustOwnerInfo Owner(const char *id, int32_t state, uint8_t keyType, const char *mail)
    {
        OwnerTrustOwnerInfo info = {};
        uuid_Parse(&info.uuid, id);
        info.state = state;
        info.keyType = keyType;
        snprintf(info.mail, sizeof(info.mail), "%s", mail);
        return info;
    }

    coresession::Reset reset;
    Keys *keys = nullptr;
    SocketPair *pair = nullptr;
    wComSession *core = nullptr;
    std::vector<wComSession *> clients;
};

}  // namespace

// One client asks at both levels, so a difference in the answers comes from the scope of the
// request and not from the session. Without owner level the entries stay, with their state and key
// type, and only the mail is blank.
TEST_F(CoreSessionTest, DiscoverShowsOwnersMailOnlyAtOwnerLevel)
{
    g_Owners.state = 2;
    g_Owners.list = {Owner("aaaaaaaa-0000-4000-8000-000000000001", 2, 2, "owner@example.com"),
                     Owner("aaaaaaaa-0000-4000-8000-000000000002", 1, 3, "second@example.com")};
    wComSession *client = Client(pair->a.device, nullptr, false);
    const std::string ownersWithout =
        "[{\"keyType\":2,\"mail\":\"\",\"state\":\"verified\",\"uuid\":\"aaaaaaaa-0000-4000-8000-000000000001\"},"
        "{\"keyType\":3,\"mail\":\"\",\"state\":\"pending\",\"uuid\":\"aaaaaaaa-0000-4000-8000-000000000002\"}]";
    const std::string ownersWith =
        "[{\"keyType\":2,\"mail\":\"owner@example.com\",\"state\":\"verified\",\"uuid\":\"aaaaaaaa-0000-4000-8000-"
        "000000000001\"},{\"keyType\":3,\"mail\":\"second@example.com\",\"state\":\"pending\",\"uuid\":\"aaaaaaaa-0000-"
        "4000-8000-000000000002\"}]";
    struct Case {
        int scope;
        std::string owners;
    } cases[] = {{0, ownersWithout}, {1, ownersWith}};
    for (const Case &c : cases) {
        coresession::grantedScope = c.scope;
        std::string reply = Ask(client, "Discover");
        json_t *document = json_loads(reply.c_str(), 0, nullptr);
        EXPECT_EQ(0, json_integer_value(json_object_get(document, "code"))) << reply;
        json_t *data = json_object_get(document, "data");
        EXPECT_STREQ("RZB01", json_string_value(json_object_get(data, "name")));
        EXPECT_STREQ("", json_string_value(json_object_get(data, "location"))) << "null is not a text";
        json_t *ownership = json_object_get(data, "ownership");
        EXPECT_STREQ("verified", json_string_value(json_object_get(ownership, "state")));
        EXPECT_STREQ("aaaaaaaa-0000-4000-8000-000000000001", json_string_value(json_object_get(ownership, "owner")));
        EXPECT_EQ(c.owners, Dump(json_object_get(ownership, "owners"))) << "scope " << c.scope;
        /* no ownership module registered here: not multi-owner, so a new owner needs a reset */
        EXPECT_EQ("{\"multiOwner\":false,\"ownerAddOverSession\":false,\"resetRequiredForNewOwner\":true,"
                  "\"transfer\":false,\"v\":1}",
                  Dump(json_object_get(ownership, "capabilities")));
        json_decref(document);
    }
    coresession::grantedScope = -1;
    EXPECT_EQ("{\"code\":-403}", Ask(client, "Discover"));
}

TEST_F(CoreSessionTest, HardwareAndUnknownMethods)
{
    wComSession *client = Client(pair->a.device, nullptr, false);
    std::string ota = g_OTA ? "true" : "false";      /* while the update hook record exists */
    EXPECT_EQ("{\"connection\":{\"cloud\":false,\"wifi\":false},\"hardware\":{\"pro\":false,\"revision\":1,\"type\":"
              "\"a3d1e733-06cb-4741-8570-15393e262402\"},\"name\":\"RZB01\",\"software\":{\"channel\":\"stable\","
              "\"ota\":" + ota + ",\"version\":132389}}",
              DataOf(Ask(client, "Hardware")));
    EXPECT_EQ("{\"code\":-1,\"data\":\"Unknown method\"}", Ask(client, "Reboot"));
}

TEST_F(CoreSessionTest, ReadAnswersTheDocumentWithTheServicesSettings)
{
    Service *open = nullptr, *empty = nullptr;
    ASSERT_EQ(0, Services_Register(kServiceOpen, "Open", "0", 0, &open));
    // The id constant says gated, but ownerGated is not set in this test, so missing settings are
    // the only reason for the service to be left out.
    ASSERT_EQ(0, Services_Register(kServiceGated, "Empty", "0", 0, &empty));
    wComSession *client = Client(pair->a.device, nullptr, false);
    json_t *data = json_loads(DataOf(Ask(client, "Read")).c_str(), 0, nullptr);
    EXPECT_EQ("[]", Dump(json_object_get(data, "services_data"))) << "no service has settings yet";
    EXPECT_STREQ(kDeviceId, json_string_value(json_object_get(data, "id")));
    json_decref(data);

    open->callbacks.OnConfigure = Echo;
    json_t *settings = json_pack("{s:i}", "interval", 5);
    ASSERT_EQ(0, Service_SetConfig(open, settings));
    json_decref(settings);
    data = json_loads(DataOf(Ask(client, "Read")).c_str(), 0, nullptr);
    EXPECT_EQ("[{\"config\":{\"interval\":5},\"type\":\"11111111-1111-4111-8111-111111111111\"}]",
              Dump(json_object_get(data, "services_data")));
    json_decref(data);
    json_t *stored = Load("config.json");
    EXPECT_EQ(nullptr, json_object_get(stored, "services_data")) << "Read never stores what it adds";
    json_decref(stored);
}

// Both services get their settings through Service_SetConfig(), a direct call and not a request,
// so the gate does not stand in the way of the set-up. At scope 0 the gated entry must then be
// missing as a whole, type included.
TEST_F(CoreSessionTest, ReadShowsAnOwnerGatedServicesSettingsOnlyAtOwnerLevel)
{
    Service *open = nullptr, *gated = nullptr;
    ASSERT_EQ(0, Services_Register(kServiceOpen, "Open", "0", 0, &open));
    ASSERT_EQ(0, Services_Register(kServiceGated, "Gated", "0", 0, &gated));
    open->callbacks.OnConfigure = Echo;
    gated->callbacks.OnConfigure = Echo;
    gated->ownerGated = 1;
    json_t *settings = json_pack("{s:i}", "interval", 5);
    ASSERT_EQ(0, Service_SetConfig(open, settings));
    json_decref(settings);
    settings = json_pack("{s:s}", "daemon_path", "/opt/daemon");
    ASSERT_EQ(0, Service_SetConfig(gated, settings));
    json_decref(settings);
    const std::string openOnly = "[{\"config\":{\"interval\":5},\"type\":\"11111111-1111-4111-8111-111111111111\"}]";
    const std::string both = "[{\"config\":{\"interval\":5},\"type\":\"11111111-1111-4111-8111-111111111111\"},"
                             "{\"config\":{\"daemon_path\":\"/opt/daemon\"},\"type\":"
                             "\"22222222-2222-4222-8222-222222222222\"}]";
    struct Case {
        int scope;
        std::string services;
    } cases[] = {{0, openOnly}, {1, both}};
    wComSession *client = Client(pair->a.device, nullptr, false);
    for (const Case &c : cases) {
        coresession::grantedScope = c.scope;
        json_t *data = json_loads(DataOf(Ask(client, "Read")).c_str(), 0, nullptr);
        EXPECT_EQ(c.services, Dump(json_object_get(data, "services_data"))) << "scope " << c.scope;
        json_decref(data);
    }
}

// Sends one Write that mixes accepted, ignored and unusable fields, to show that the ignored ones
// do not stop the rest. At scope 0 the name and time zone are stored and the open service is
// configured, while network, index and the gated service are not changed. An unregistered type and
// the bare number 5 in the list do not spoil the entry before them. The same network and index are
// then taken at scope 1.
TEST_F(CoreSessionTest, WriteStoresSettingsAppliesTheTimeZoneAndIgnoresRights)
{
    TimeZoneGuard zone;
    Service *open = nullptr, *gated = nullptr;
    ASSERT_EQ(0, Services_Register(kServiceOpen, "Open", "0", 0, &open));
    ASSERT_EQ(0, Services_Register(kServiceGated, "Gated", "0", 0, &gated));
    open->callbacks.OnConfigure = Echo;
    gated->callbacks.OnConfigure = Echo;
    gated->ownerGated = 1;
    wComSession *client = Client(pair->a.device, nullptr, false);
    std::string reply = Ask(client, "Write",
                            "{\"name\":\"Cabin\",\"rights\":\"x\",\"users\":[1],\"timezone\":{\"TZ\":\"EST5EDT\"},"
                            "\"network\":\"UUID(12345678-1234-4234-8234-123456789012)\",\"index\":7,"
                            "\"services_data\":[{\"type\":\"11111111-1111-4111-8111-111111111111\",\"config\":{\"a\":1}},"
                            "{\"type\":\"22222222-2222-4222-8222-222222222222\",\"config\":{\"b\":2}},"
                            "{\"type\":\"33333333-3333-4333-8333-333333333333\",\"config\":{\"c\":3}}, 5]}");
    json_t *data = json_loads(DataOf(reply).c_str(), 0, nullptr);
    EXPECT_STREQ("Cabin", json_string_value(json_object_get(data, "name"))) << reply;
    EXPECT_STREQ("EST5EDT", getenv("TZ")) << "applied at once";
    for (const char *key : {"rights", "users", "services_data", "index"})
        EXPECT_EQ(nullptr, json_object_get(data, key)) << key;
    EXPECT_STRNE("UUID(12345678-1234-4234-8234-123456789012)", json_string_value(json_object_get(data, "network")))
        << "the network needs owner level";
    json_decref(data);
    json_t *stored = Load("config.json");
    EXPECT_STREQ("Cabin", json_string_value(json_object_get(stored, "name")));
    EXPECT_STREQ("EST5EDT", JSON_getString(stored, "timezone/TZ", "", nullptr));
    json_decref(stored);
    json_t *openSettings = Service_GetConfig(open);
    json_t *gatedSettings = Service_GetConfig(gated);
    EXPECT_EQ("{\"a\":1}", Dump(openSettings));
    EXPECT_EQ("{}", Dump(gatedSettings)) << "an owner-gated service needs owner level";
    json_decref(openSettings);
    json_decref(gatedSettings);

    coresession::grantedScope = 1;
    reply = Ask(client, "Write", "{\"network\":\"UUID(12345678-1234-4234-8234-123456789012)\",\"index\":7}");
    data = json_loads(DataOf(reply).c_str(), 0, nullptr);
    EXPECT_STREQ("UUID(12345678-1234-4234-8234-123456789012)", json_string_value(json_object_get(data, "network")));
    EXPECT_EQ(7, json_integer_value(json_object_get(data, "index")));
    json_decref(data);
}

// Each refused body also carries a name, so a write applied in part would show up in the stored
// file as "X".
TEST_F(CoreSessionTest, WriteTakesOnlyAPosixTimeZoneRule)
{
    TimeZoneGuard zone;
    setenv("TZ", "UTC0", 1);
    wComSession *client = Client(pair->a.device, nullptr, false);
    // A leading colon and an absolute path are forms in which the C library may take TZ as the
    // name of a file. The rest are an empty rule, a line break, an overlong name, a number and a
    // timezone that is no object.
    const char *refused[] = {
        "{\"name\":\"X\",\"timezone\":{\"TZ\":\":/etc/passwd\"}}",
        "{\"name\":\"X\",\"timezone\":{\"TZ\":\"/tmp/zone\"}}",
        "{\"name\":\"X\",\"timezone\":{\"TZ\":\"\"}}",
        "{\"name\":\"X\",\"timezone\":{\"TZ\":\"CET-1\\nCEST\"}}",
        "{\"name\":\"X\",\"timezone\":{\"TZ\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA5\"}}",
        "{\"name\":\"X\",\"timezone\":{\"TZ\":5}}",
        "{\"name\":\"X\",\"timezone\":\"CET\"}",
    };
    for (const char *body : refused) {
        EXPECT_EQ("{\"code\":-1,\"data\":\"Invalid time zone: a POSIX TZ rule is expected\"}", Ask(client, "Write", body))
            << body;
        EXPECT_STREQ("UTC0", getenv("TZ")) << body;
    }
    json_t *stored = Load("config.json");
    EXPECT_STREQ("RZB01", json_string_value(json_object_get(stored, "name"))) << "nothing of a refused write is kept";
    json_decref(stored);
    // 60 letters and "5BBB" make 64 characters, a length that is still accepted.
    std::string longest = std::string(60, 'A') + "5BBB";
    EXPECT_EQ(1, VaruRori_IsPosixTimeZone(longest.c_str()));
    EXPECT_EQ(1, VaruRori_IsPosixTimeZone("CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00"));
    json_t *reply = json_loads(Ask(client, "Write", "{\"timezone\":{\"region\":\"Europe/Stockholm\"}}").c_str(), 0,
                               nullptr);
    EXPECT_EQ(0, json_integer_value(json_object_get(reply, "code"))) << "a region alone is no rule to check";
    json_decref(reply);
}

// SetRights reports on two levels: code 0 only says that the request was handled, and the outcome
// is in data.result. For example, -2 from ownership gives code 0 with error "too_large" and result
// -2. The -9 shows that a code without a text of its own falls back to "persist_failed" while the
// number is passed on unchanged.
TEST_F(CoreSessionTest, RightsNeedOwnerLevelAndSetRightsReportsItsFailure)
{
    wComSession *client = Client(pair->a.device, nullptr, false);
    EXPECT_EQ("{\"code\":-403}", Ask(client, "GetRights"));
    EXPECT_EQ("{\"code\":-403}", Ask(client, "SetRights", "{\"rights\":\"x\"}"));
    coresession::grantedScope = 1;
    EXPECT_EQ("{\"result\":0,\"rights\":\"\"}", DataOf(Ask(client, "GetRights")));
    const std::string list = "00000000-0000-0000-0000-000000000000#LR!!!;";
    EXPECT_EQ("{\"result\":0,\"rights\":\"" + list + "\"}",
              DataOf(Ask(client, "SetRights", ("{\"rights\":\"" + list + "\"}").c_str())));
    struct Case {
        int code;
        const char *error;
    } cases[] = {{-1, "malformed"}, {-2, "too_large"}, {-3, "persist_failed"}, {-9, "persist_failed"}};
    for (const Case &c : cases) {
        g_Owners.setRightsResult = c.code;
        EXPECT_EQ("{\"code\":0,\"data\":{\"error\":\"" + std::string(c.error) + "\",\"result\":" + std::to_string(c.code) +
                      "}}",
                  Ask(client, "SetRights", "{\"rights\":\"bad\"}"));
    }
}

// The core's event handler is hooked to the test's session, and through it the hooks on g_VaruRori
// are asked. The verdict is first 3, so the client does not reach CHILD and no answer session is
// made, then 0, where a new client succeeds. The second half shows that the refusal came from the
// verdict and not from a broken handshake.
TEST_F(CoreSessionTest, ACoreHookAnsweringThreeRefusesNewEncryptedSessions)
{
    ASSERT_NE(nullptr, EventHooks_Hook(&core->hooks, nullptr, VaruRori_SessionEvent));
    struct Verdict {
        int answer = 0;
        int seen = 0;
        static int Hook(EventHooks *, int event, EventHook *hook, void *)
        {
            Verdict *self = (Verdict *)hook->ctx;
            self->seen += event == 1;
            return self->answer;
        }
    } verdict;
    EventHook *hook = EventHooks_Hook(&g_VaruRori.hooks, &verdict, Verdict::Hook);
    verdict.answer = 3;
    wComSession *refused = Client(pair->a.device, nullptr, false);
    ASSERT_EQ(0, wComSession_Encrypt(refused));
    // No stop condition is given: the absence of a session can only be judged after the full run.
    pair->Run(clock, 1000);
    EXPECT_NE(wComSessionEncrypt_CHILD, refused->encryptState);
    EXPECT_EQ(0, core->answerSessions.count);
    EXPECT_GE(verdict.seen, 1);
    verdict.answer = 0;
    Client(pair->a.device, nullptr, true);
    EXPECT_EQ(1, core->answerSessions.count);
    // The hook holds a pointer to verdict, a local variable, so it is removed before the function
    // returns and before Shutdown() runs.
    EventHooks_Unhook(&g_VaruRori.hooks, hook);
}

/* The home network: a device whose network id is the device id itself,
 * reached by a client device on the same network. */
class HomeNetworkTest : public CoreSessionTest {
protected:
    // The base set-up comes first, since the device id of the started core is turned into the home
    // network id. The new devices use the transports of the existing pair, with the same device
    // ids as before but on that other network.
    void SetUp() override
    {
        CoreSessionTest::SetUp();
        ASSERT_GT(ComID_ToComValue(&g_VaruRori.deviceId, &homeId), 0);
        ComValue deviceId = UuidValue(kDeviceId), askerId = UuidValue(ID_ASKER);
        ASSERT_EQ(0, wComTransport_CreateDevice(&pair->b.transport, &deviceId, &homeId, &homeDevice));
        ASSERT_EQ(0, wComTransport_CreateDevice(&pair->a.transport, &askerId, &homeId, &clientDevice));
        ComValue function = Value("STRING(Core)");
        ASSERT_EQ(0, wComDevice_CreateSession(homeDevice, nullptr, &function, nullptr, nullptr, &home));
        home->handlers.context = home;
        home->handlers.JSONMessageReceived = VaruRori_HomeJSONMessageReceived;
    }
    void TearDown() override
    {
        wComDevice_DestroySession(homeDevice, home);
        CoreSessionTest::TearDown();
    }
    ComValue homeId;
    wComDevice *homeDevice = nullptr, *clientDevice = nullptr;
    wComSession *home = nullptr;
};

// Follows requests from the wire to the reply, where the next test calls the gate alone. The
// encrypted client is kept through changes of scope and network id, so both are looked up when a
// request comes and not when the session opens.
TEST_F(HomeNetworkTest, NetworkAnswersOnlyEncryptedRequestsThroughTheirAnswerSession)
{
    wComSession *plain = Client(clientDevice, nullptr, false);
    EXPECT_EQ("", Ask(plain, "Network")) << "a plain request gets no answer at all";

    wComSession *client = Client(clientDevice, nullptr, true);
    EXPECT_EQ("{\"code\":0,\"data\":{\"network\":\"" + std::string(ComValue_ToString(&g_VaruRori.networkId)) + "\"}}",
              Ask(client, "Network"));
    EXPECT_EQ("{\"code\":-1,\"data\":\"Unknown method\"}", Ask(client, "Discover"));
    coresession::grantedScope = -1;
    EXPECT_EQ("{\"code\":-403}", Ask(client, "Network"));

    coresession::grantedScope = 0;
    ComValue_Clear(&g_VaruRori.networkId);
    EXPECT_EQ("{\"code\":0,\"data\":{\"network\":null}}", Ask(client, "Network")) << "not provisioned";
}

// The message starts as one the gate lets through, and is then changed step by step: 0 means pass,
// 1 ignore without an answer, 2 a refused level and 3 an unknown method.
TEST_F(HomeNetworkTest, TheGateIgnoresOtherNetworksAndPlainMessages)
{
    ComMessage message;
    ComMessage_Clear(&message);
    ComMessage_SetMethodString(&message, "Network");
    message.network = homeId;
    message.cryptography.AES_Decrypted = 1;
    EXPECT_EQ(0, VaruRori_HomeNetwork_Gate(&message));
    message.cryptography.AES_Decrypted = 0;
    EXPECT_EQ(1, VaruRori_HomeNetwork_Gate(&message));
    message.cryptography.AES_Decrypted = 1;
    message.network = UuidValue(ID_OTHER);
    EXPECT_EQ(1, VaruRori_HomeNetwork_Gate(&message));
    message.network = homeId;
    ComMessage_SetMethodString(&message, "Read");
    EXPECT_EQ(3, VaruRori_HomeNetwork_Gate(&message));
    coresession::grantedScope = -1;
    // The method is still "Read", which gave 3 a moment ago, so the level is judged before the
    // method and a refused caller does not learn which methods exist.
    EXPECT_EQ(2, VaruRori_HomeNetwork_Gate(&message));
    EXPECT_EQ(1, VaruRori_HomeNetwork_Gate(nullptr));
}
