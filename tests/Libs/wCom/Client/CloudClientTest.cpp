/* The cloud client against the stand-in router on loopback: heartbeats and
 * the central-data upload, a silent central server forcing reconnects with
 * their hold-offs, a dropped connection noticed at once; and the cloud
 * networks and sessions on the bus. Time is the test clock's. */
#include "CloudRouterPeer.h"

#include "Libs/Checksum/md5.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "LogCapture.h"

#include <jansson.h>

using namespace cloudtest;

namespace {

const char *const DEVICE_ID = "UUID(1a2b3c4d-0000-4000-8000-0000000000d1)";

ComValue Value(const char *text)
{
    ComValue value;
    EXPECT_GT(ComValue_Parse(text, &value), 0) << text;
    return value;
}

std::string Md5Hex(const std::string &text)
{
    return MD5_HashToString(text.data(), (uint32_t)text.size());
}

class CloudClientTest : public ::testing::Test {
protected:
    TestClock clock;
    LogCapture log;
    RouterPeer router;
    ControllerPasses passes{clock};

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(BridgeHandler_Initialize(), 0);
    }
    void TearDown() override
    {
        CloudClientNetwork_DisposeGlobal();
        CloudClient_DisposeGlobal();
        BridgeHandler_Dispose();
        StateMachineWorker_Dispose();
    }

    void StartWithRouter(RouterPeer &peer, const std::vector<std::string> &args = {})
    {
        ASSERT_TRUE(peer.Start(args));
        ComValue id = Value(DEVICE_ID);
        ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", peer.port, &id), 0);
    }
    void StartWithRouter() { StartWithRouter(router); }

    void SetDocument(const char *key, const char *text)
    {
        json_object_set_new(g_CloudClient->centralData, key, json_string(text));
        ASSERT_EQ(CloudClient_CentralData_Updated(g_CloudClient), 0);
    }

    std::vector<std::string> Forced() const
    {
        std::vector<std::string> out;
        for (const std::string &t : log.Texts())
            if (t.find("Forcing router reconnect") != std::string::npos)
                out.push_back(t);
        return out;
    }
};

/* A minute and a half of test time: heartbeats 1000 ms after the first
 * period and 10000 ms apart, answered; the document uploaded once when
 * the server wants it; then a silent server forces a reconnect at exactly
 * 30 s of silence, and another only after its 30 s hold-off and 30 s of a
 * new link; the server talks again and the changed document goes up. */
TEST_F(CloudClientTest, HeartbeatsSilenceAndReconnectsOverAMinute)
{
    StartWithRouter();
    SetDocument("name", "hub");
    const uint64_t t0 = clock.mono;
    std::vector<uint64_t> replies;
    auto watchReplies = [&] {
        if (g_CloudClient->lastReplyAt && (replies.empty() || replies.back() != g_CloudClient->lastReplyAt))
            replies.push_back(g_CloudClient->lastReplyAt);
    };

    passes.RunUntil(t0 + 12000, true, watchReplies);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], t0 + 1000);
    EXPECT_EQ(replies[1], t0 + 11000);
    ASSERT_TRUE(router.WaitFor("data ", 1));
    std::string text = "{\"name\": \"hub\"}";
    EXPECT_EQ(router.Lines("data "), std::vector<std::string>{"data 1 " + Md5Hex(text) + " ok " + text});
    EXPECT_EQ(router.Lines("heartbeat ").size(), 2u);

    ASSERT_TRUE(router.Command("silent"));
    passes.RunUntil(t0 + 41000, false);
    EXPECT_TRUE(Forced().empty()) << "29.95 s of silence";
    passes.Pass();
    ASSERT_EQ(Forced().size(), 1u);
    EXPECT_EQ(Forced()[0], "CloudClient: Forcing router reconnect #1: no server reply end to end on a live link "
                           "(next forced reconnect earliest in 30 s)");
    EXPECT_EQ(g_CloudClient->lastReconnectAt, t0 + 41000);

    uint64_t secondLinkUp = 0;
    passes.RunUntil(t0 + 80000, false, [&] {
        if (!secondLinkUp && g_CloudClient->linkUpSince > t0 + 41000)
            secondLinkUp = g_CloudClient->linkUpSince;
    });
    ASSERT_TRUE(router.WaitFor("connect 2"));
    ASSERT_NE(secondLinkUp, 0u);
    EXPECT_LE(secondLinkUp, t0 + 42200) << "the link comes back about 1 s after it was forced down";
    ASSERT_EQ(Forced().size(), 2u);
    EXPECT_EQ(Forced()[1], "CloudClient: Forcing router reconnect #2: no server reply end to end on a live link "
                           "(next forced reconnect earliest in 60 s)");
    EXPECT_EQ(g_CloudClient->lastReconnectAt, secondLinkUp + 30000);
    EXPECT_GE(router.Lines("heartbeat ").size(), 8u) << "heartbeats go on through the silence";

    ASSERT_TRUE(router.Command("talk"));
    passes.RunUntil(t0 + 95000, true);
    SetDocument("name", "hall");
    passes.RunUntil(t0 + 110000, true);
    ASSERT_TRUE(router.WaitFor("data ", 2));
    text = "{\"name\": \"hall\"}";
    EXPECT_EQ(router.Lines("data ")[1], "data 3 " + Md5Hex(text) + " ok " + text);
    EXPECT_EQ(Forced().size(), 2u);
    EXPECT_EQ(CloudClient_ServerSilentFor(g_CloudClient, clock.mono) < CloudClient_HEARTBEAT_PERIOD + 100, true);
}

TEST_F(CloudClientTest, SilentServerWithAuthSessionUpNeverForcesReconnect)
{
    StartWithRouter();
    passes.authUp = 1;
    passes.RunUntil(clock.mono + 2000, true);
    ASSERT_TRUE(router.Command("silent"));
    passes.RunUntil(clock.mono + 100000, false);
    EXPECT_TRUE(Forced().empty());
    EXPECT_EQ(router.Lines("connect ").size(), 1u);
    EXPECT_GE(CloudClient_ServerSilentFor(g_CloudClient, clock.mono), 90000u);
}

TEST_F(CloudClientTest, DroppedConnectionIsNoticedAtOnceAndRedialled)
{
    StartWithRouter();
    passes.RunUntil(clock.mono + 2000, true);
    ASSERT_NE(g_CloudClient->linkUpSince, 0u);
    ASSERT_TRUE(router.Command("drop"));
    uint64_t droppedAt = clock.mono;
    EXPECT_TRUE(passes.HoldUntil([] { return g_CloudClient->linkUpSince == 0; }))
        << "end-of-stream takes the link down without any time passing";
    EXPECT_EQ(clock.mono, droppedAt);
    passes.RunUntil(clock.mono + 1500, true);
    EXPECT_TRUE(router.WaitFor("connect 2"));
    EXPECT_NE(g_CloudClient->linkUpSince, 0u);
    EXPECT_TRUE(Forced().empty());
}

/* Answers 1, 0, 0 never bring an upload; a server that always wants the
 * document gets it after every heartbeat. */
TEST_F(CloudClientTest, DocumentGoesUpOnlyWhenTheServerAsks)
{
    struct Case {
        const char *mode;
        size_t uploads;
    } cases[] = {{"never", 0}, {"always", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        RouterPeer peer;
        StartWithRouter(peer, {"--want-data", c.mode});
        passes.RunUntil(clock.mono + 22000, true);
        peer.Collect(200);
        EXPECT_EQ(peer.Lines("heartbeat ").size(), 3u);
        EXPECT_EQ(peer.Lines("data ").size(), c.uploads);
        EXPECT_EQ(g_CloudClient->sendData, 0);
        CloudClient_DisposeGlobal();
        ASSERT_EQ(BridgeHandler_Initialize(), 0);
    }
}

/* While "Data" cannot be made (the transport queue is full) it is tried
 * again every 100 ms and no heartbeat goes; once there is room it goes in
 * the next period. */
TEST_F(CloudClientTest, DataThatCannotBeSentIsRetriedAndHoldsTheHeartbeat)
{
    ComValue id = Value(DEVICE_ID);
    ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", Peers_FreePort(SOCK_STREAM), &id), 0);
    wComTransport *transport = g_BusHandler->mainBus->transport;
    auto queued = [&](const char *method) {
        int n = 0;
        for (LinkedListNode *node = LinkedList_GetFirstNode(&transport->queue); node; node = node->next) {
            ComMessage *m = (ComMessage *)node->data;
            n += m->method.type == STRING && strcmp((const char *)m->method.value, method) == 0;
        }
        return n;
    };
    std::vector<ComMessage *> filler;
    ComMessage *m = NULL;
    while (wComTransport_CreateMessage(transport, ComMessage_Type_Request, 0, &m) == 0)
        filler.push_back(m);
    g_CloudClient->sendData = 1;
    for (int i = 0; i < 30; i++) {
        passes.Pass();
        clock.Advance(100);
    }
    EXPECT_EQ(g_CloudClient->sendData, 1);
    EXPECT_EQ(queued("Heartbeat"), 0);
    for (ComMessage *f : filler)
        wComTransport_DestroyMessage(transport, f);
    passes.Pass();
    clock.Advance(100);
    passes.Pass();
    EXPECT_EQ(g_CloudClient->sendData, 0);
    EXPECT_EQ(queued("Data"), 1);
    EXPECT_EQ(queued("Heartbeat"), 0) << "no heartbeat in the period of the upload";
}

/* Forced reconnects are held off 30, 60, 120, 240, then 300 s; a reconnect
 * asked for inside the hold-off is refused. */
TEST_F(CloudClientTest, ForcedReconnectHoldOffsDoubleUpToFiveMinutes)
{
    ComValue id = Value(DEVICE_ID);
    ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", Peers_FreePort(SOCK_STREAM), &id), 0);
    struct Step {
        uint64_t at;
        int result;
        unsigned holdOff;
    } steps[] = {{0, 0, 30},         {29999, 1, 0},      {30000, 0, 60},     {89999, 1, 0},
                 {90000, 0, 120},    {210000, 0, 240},   {450000, 0, 300},   {749999, 1, 0},
                 {750000, 0, 300}};
    unsigned count = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        uint64_t now = clock.mono + s.at;
        EXPECT_EQ(CloudClient_Reconnect(g_CloudClient, s.at == 0 ? NULL : "test", now), s.result);
        if (s.result != 0)
            continue;
        count++;
        ASSERT_EQ(Forced().size(), count);
        char expected[160];
        snprintf(expected, sizeof(expected),
                 "CloudClient: Forcing router reconnect #%u: %s (next forced reconnect earliest in %u s)", count,
                 s.at == 0 ? "-" : "test", s.holdOff);
        EXPECT_EQ(Forced().back(), expected);
    }
    EXPECT_EQ(CloudClient_Reconnect(NULL, "x", clock.mono), -1);
}

/* After 120 s of health (auth up, server answering) since the last forced
 * reconnect the hold-off is 30 s again; before that it stays doubled. */
TEST_F(CloudClientTest, HoldOffFallsBackAfterTwoMinutesOfHealth)
{
    StartWithRouter();
    passes.authUp = 1;
    passes.RunUntil(clock.mono + 2000, true);
    uint64_t start = clock.mono;
    ASSERT_EQ(CloudClient_Reconnect(g_CloudClient, "one", start), 0);
    passes.RunUntil(start + 30000, true);
    ASSERT_EQ(CloudClient_Reconnect(g_CloudClient, "two", clock.mono), 0);
    uint64_t second = clock.mono;
    ASSERT_EQ(g_CloudClient->backoff, 120000u);
    passes.RunUntil(second + 119950, true);
    EXPECT_EQ(g_CloudClient->backoff, 120000u);
    passes.RunUntil(second + 121000, true);
    EXPECT_EQ(g_CloudClient->backoff, 30000u);
    ASSERT_EQ(CloudClient_Reconnect(g_CloudClient, "three", clock.mono), 0);
    EXPECT_NE(Forced().back().find("earliest in 30 s"), std::string::npos) << Forced().back();
}

/* Networks made by owners are listed and found by id; the provisioned one
 * (g_CloudNetwork) is not in the list; sessions are found by function. */
TEST_F(CloudClientTest, NetworksAndSessionsOnTheBus)
{
    ComValue id = Value(DEVICE_ID);
    ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", Peers_FreePort(SOCK_STREAM), &id), 0);
    EXPECT_EQ(CloudClient_InitializeGlobal("127.0.0.1", 1, &id), 1);
    ComValue home = Value("UUID(1a2b3c4d-0000-4000-8000-0000000000e1)");
    ComValue other = Value("UUID(1a2b3c4d-0000-4000-8000-0000000000e2)");
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&home), 0);
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&home), 1);
    CloudClientNetwork *found = NULL;
    EXPECT_EQ(CloudClient_GetNetwork(g_CloudClient, &home, &found), 1);
    ComValue central = Value(CloudClient_CENTRAL_NETWORK);
    EXPECT_EQ(CloudClient_GetNetwork(g_CloudClient, &central, &found), 0);
    EXPECT_EQ(found, g_CloudClient->centralNetwork);
    EXPECT_EQ(CloudClient_GetNetwork(NULL, &central, &found), -1);

    CloudClientNetwork *net = NULL;
    ASSERT_EQ(CloudClient_NewNetwork(g_CloudClient, &other, &net), 0);
    EXPECT_EQ(ComValue_Compare(&net->device->deviceId, &id), 0);
    EXPECT_EQ(ComValue_Compare(&net->device->networkId, &other), 0);
    ComValue core = Value("STRING(Core)"), auth = Value("STRING(Auth)"), kelm = Value("STRING(Kelm)");
    CloudClientSession *a = NULL, *b = NULL, *got = NULL;
    ASSERT_EQ(CloudClientNetwork_OpenSession(net, &core, &auth, NULL, &a), 0);
    ASSERT_EQ(CloudClientNetwork_OpenSession(net, &kelm, &auth, NULL, &b), 0);
    EXPECT_EQ(CloudClientNetwork_GetSession(net, &kelm, &got), 0);
    EXPECT_EQ(got, b);
    EXPECT_EQ(CloudClientNetwork_GetSession(net, NULL, &got), 0);
    EXPECT_EQ(got, a);
    ComValue none = Value("STRING(None)");
    EXPECT_EQ(CloudClientNetwork_GetSession(net, &none, &got), 1);
    EXPECT_EQ(CloudClientSession_SetUtilizer(a, "not-a-uuid"), -1);
    bool logged = false;
    for (const std::string &t : log.Texts())
        logged |= t.rfind("CloudClientSession: uuid_Parse(not-a-uuid) failed: ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(CloudClientSession_SetUtilizer(a, "1a2b3c4d-0000-4000-8000-0000000000f1"), 0);
    CloudClientNetwork_CloseSession(net, a);
    EXPECT_EQ(CloudClientNetwork_GetSession(net, NULL, &got), 0);
    EXPECT_EQ(got, b);

    ComValue moved = Value("UUID(1a2b3c4d-0000-4000-8000-0000000000e3)");
    CloudClientNetwork_SetID(net, &moved);
    EXPECT_EQ(ComValue_Compare(&net->device->networkId, &moved), 0);
    EXPECT_EQ(CloudClient_GetNetwork(g_CloudClient, &moved, &found), 0);
    CloudClient_RemoveNetwork(g_CloudClient, &net);
    EXPECT_EQ(net, nullptr);
    EXPECT_EQ(CloudClient_GetNetwork(g_CloudClient, &moved, &found), 1);
}

} // namespace
