/* The progress session as a client sees it: a controller stack whose core
 * session the test provides, a client stack joined to it by a pipe that
 * records every "update" the controller pushes, and ownership that grants
 * or refuses as the test says. */
#include "../wCom/wComSessionTestSupport.h"

#include "Libs/Progress/Progress.h"
#include "Libs/Progress/ProgressService.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

namespace {

using namespace sessiontest;

wComSession *s_Core;        /* what VaruRori_SpawnSession spawns from; NULL: it fails with -2 */
int s_Grant = 1;
int s_Authorized;           /* calls that reached ownership */

}  // namespace

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                             wComSession **out)
{
    if (!s_Core)
        return -2;
    return wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    wComSession_Unspawn(session->parent, session);
}

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *, int32_t scope)
{
    s_Authorized++;
    return scope == 0 && s_Grant ? 1 : 0;
}

namespace {

struct ProgressServiceTest : ::testing::Test {
    TestClock clock;
    LogCapture log;
    Node controller, client;
    Pipe pipe{&controller, &client};
    wComSession *clientSession = nullptr;
    ComValue coreFunction = Value("STRING(Core)");

    void SetUp() override
    {
        Progress_DisposeGlobal();
        ASSERT_EQ(0, StateMachineWorker_Initialize());
        controller.Open(ID_ANSWER);
        client.Open(ID_ASKER);
        ComValue toClient = UuidValue(ID_ASKER), toController = UuidValue(ID_ANSWER), progress = Value("STRING(Progress)");
        ASSERT_EQ(0, wComDevice_CreateSession(controller.device, nullptr, &coreFunction, &coreFunction, &toClient,
                                              &s_Core));
        ASSERT_EQ(0, wComDevice_CreateSession(client.device, nullptr, &coreFunction, &progress, &toController,
                                              &clientSession));
        s_Grant = 1;
        s_Authorized = 0;
    }
    void TearDown() override
    {
        ProgressService_Dispose();
        wComDevice_DestroySession(controller.device, s_Core);
        wComDevice_DestroySession(client.device, clientSession);
        s_Core = nullptr;
        StateMachineWorker_Dispose();
        Progress_DisposeGlobal();
    }

    /* The handler as the session calls it, for a message from the client. */
    int Call(const char *method, std::string *reply = nullptr, int32_t type = ComMessage_Type_Request,
             uint8_t decrypted = 1)
    {
        ComMessage message;
        ComMessage_Initialize(&message, type, 0);
        message.src = UuidValue(ID_ASKER);
        if (method)
            ComMessage_SetMethodString(&message, method);
        message.cryptography.AES_Decrypted = decrypted;
        json_t *data = nullptr;
        int code = ProgressService_JSONMessageReceived(nullptr, &message, nullptr, &data, clock.mono);
        if (reply) {
            char *text = data ? json_dumps(data, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY) : nullptr;
            *reply = text ? text : "";
            free(text);
        }
        json_decref(data);
        ComMessage_Dispose(&message);
        return code;
    }

    /* One turn of the task, then whatever the controller sends crosses. */
    void Turn(uint64_t now)
    {
        clock.SetMono(now);
        ProgressService_TaskFunc(g_Progress_Task, now);
        pipe.Step(clock, now);
    }
    std::vector<WireMessage> Updates() const { return Pipe::Methods(pipe.ab, "update"); }
    static std::string BodyJson(const WireMessage &w)
    {
        std::string text(w.body.begin(), w.body.end());
        json_t *doc = json_loads(text.c_str(), 0, nullptr);   /* the body carries its NUL */
        std::string dumped = doc ? Dump(doc) : "<not JSON>";
        json_decref(doc);
        return dumped;
    }
};

}  // namespace

TEST_F(ProgressServiceTest, StartSpawnsTheProgressSessionAndItsTask)
{
    ASSERT_EQ(0, ProgressService_Start());
    EXPECT_EQ(1, ProgressService_Start());
    ASSERT_NE(nullptr, g_Progress_Session);
    EXPECT_EQ(s_Core, g_Progress_Session->parent);
    EXPECT_STREQ("Progress", (const char *)g_Progress_Session->channel.value);
    EXPECT_EQ(STRING, g_Progress_Session->channel.type);
    EXPECT_STREQ(PROGRESS_SERVICE_UTILIZER, g_Progress_Session->utilizer.text);
    EXPECT_EQ(ProgressService_JSONMessageReceived, g_Progress_Session->handlers.JSONMessageReceived);
    EXPECT_EQ(nullptr, g_Progress_Session->handlers.MessageReceived);
    ASSERT_NE(nullptr, g_Progress_Task);
    EXPECT_EQ(1, g_Progress.initialized);

    /* a request that crossed the wire undecrypted is answered with -1 */
    ComMessage *request = nullptr;
    json_t *empty = json_object();
    ASSERT_EQ(0, wComSession_CreateJSONMessage(clientSession, nullptr, ComMessage_Type_Request, "status", empty,
                                               &request));
    json_decref(empty);
    ReplyLog replies;
    ASSERT_EQ(0, wComSession_SendMessage(clientSession, request, 1000, 1, ReplyLog::Callback, &replies));
    pipe.Run(clock, 200);
    ASSERT_EQ(1u, replies.replies.size());
    EXPECT_EQ("{\"code\":-1}", replies.replies[0]);
    EXPECT_EQ(0, s_Authorized);

    ProgressService_Dispose();
    EXPECT_EQ(nullptr, g_Progress_Session);
    EXPECT_EQ(0u, s_Core->children.count);
    EXPECT_EQ(1, g_Progress.initialized);   /* the table stays */
}

TEST_F(ProgressServiceTest, StartWithoutACoreSessionFailsAndLogs)
{
    wComDevice_DestroySession(controller.device, s_Core);
    s_Core = nullptr;
    EXPECT_EQ(-1, ProgressService_Start());
    EXPECT_EQ(nullptr, g_Progress_Session);
    EXPECT_EQ(nullptr, g_Progress_Task);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "ProgressService", "ProgressService_Start: VaruRori_SpawnSession failed: -2"));
}

TEST_F(ProgressServiceTest, TheGateAndTheMethods)
{
    ASSERT_EQ(0, ProgressService_Start());
    Progress_Begin("Metrics", "Heat");
    uint64_t begun = clock.mono;
    std::string status = "{\"count\":1,\"generation\":2,\"items\":[{\"current\":\"\",\"currentProgress\":0.0,"
                         "\"elapsed\":ELAPSED,\"id\":1,\"module\":\"Metrics\",\"task\":\"Heat\",\"totalProgress\":0.0}],"
                         "\"streaming\":";
    struct {
        const char *name;
        const char *method;
        int32_t type;
        uint8_t decrypted;
        int grant;
        int code;
        std::string reply;
        int streaming;
        int seen;   /* the request counts as the client's sign of life */
    } cases[] = {
        {"undecrypted", "read", ComMessage_Type_Request, 0, 1, -1, "", 0, 0},
        {"not a request: no answer", "read", ComMessage_Type_UnAck, 1, 1, 0, "", 0, 0},
        {"no method text", nullptr, ComMessage_Type_Request, 1, 1, -1, "", 0, 0},
        {"refused", "read", ComMessage_Type_Request, 1, 0, -403, "", 0, 0},
        {"status", "status", ComMessage_Type_Request, 1, 1, 0, status + "false}", 0, 1},
        {"read starts streaming", "read", ComMessage_Type_Request, 1, 1, 0, status + "true}", 1, 1},
        {"status keeps it", "status", ComMessage_Type_Request, 1, 1, 0, status + "true}", 1, 1},
        {"stop ends it", "stop", ComMessage_Type_Request, 1, 1, 0, status + "false}", 0, 1},
        {"load starts it too", "load", ComMessage_Type_Request, 1, 1, 0, status + "true}", 1, 1},
        {"unknown", "write", ComMessage_Type_Request, 1, 1, -1, "\"Unknown method\"", 1, 1},
    };
    for (auto &c : cases) {
        s_Grant = c.grant;
        std::string reply = "unset";
        uint64_t seen = g_Progress_ClientSeen;
        clock.Advance(10);
        EXPECT_EQ(c.code, Call(c.method, &reply, c.type, c.decrypted)) << c.name;
        std::string want = c.reply;
        size_t at = want.find("ELAPSED");
        if (at != std::string::npos)
            want.replace(at, 7, std::to_string(clock.mono - begun));
        EXPECT_EQ(want, reply) << c.name;
        EXPECT_EQ(c.streaming, g_Progress_Streaming) << c.name;
        EXPECT_EQ(c.seen ? clock.mono : seen, g_Progress_ClientSeen) << c.name;
    }
    ComValue asker = UuidValue(ID_ASKER);
    EXPECT_EQ(0, ComValue_Compare(&asker, &g_Progress_StreamDst));
}

TEST_F(ProgressServiceTest, PushesFollowTheTableAtMostFourTimesASecondWhileTheClientAsks)
{
    ASSERT_EQ(0, ProgressService_Start());
    uint32_t job = Progress_Begin("Reports", "March");
    uint64_t t0 = clock.mono;
    Turn(t0);
    EXPECT_TRUE(Updates().empty());   /* nobody asked */

    ASSERT_EQ(0, Call("read"));
    Turn(t0);
    ASSERT_EQ(1u, Updates().size());
    WireMessage first = Updates()[0];
    EXPECT_EQ(ComMessage_Type_UnAck, first.type);
    ComValue channel = Value("STRING(Progress)");
    EXPECT_EQ(0, ComValue_Compare(&channel, &first.channel));
    EXPECT_EQ("{\"generation\":2,\"items\":[{\"current\":\"\",\"currentProgress\":0.0,\"elapsed\":0,\"id\":1,"
              "\"module\":\"Reports\",\"task\":\"March\",\"totalProgress\":0.0}]}",
              BodyJson(first));

    /* unchanged: the next push comes 5000 ms after the last */
    for (uint64_t t = t0 + 10; t < t0 + 5000; t += 10)
        Turn(t);
    EXPECT_EQ(1u, Updates().size());
    Turn(t0 + 5000);
    EXPECT_EQ(2u, Updates().size());

    /* changing every 10 ms: at most one push every 250 ms */
    uint64_t t1 = t0 + 5000;
    ASSERT_EQ(0, Call("status"));   /* keeps the stream alive */
    for (uint64_t t = t1 + 10; t <= t1 + 1000; t += 10) {
        clock.SetMono(t);
        Progress_Update(job, std::to_string(t).c_str(), -1, -1);
        Turn(t);
    }
    EXPECT_EQ(2u + 4u, Updates().size());

    /* a failed push is dropped and tried again 250 ms later */
    wComDevice *device = g_Progress_Session->device;
    g_Progress_Session->device = nullptr;
    Progress_Update(job, "offline", -1, -1);
    Turn(t1 + 1250);
    EXPECT_EQ(6u, Updates().size());
    g_Progress_Session->device = device;
    Turn(t1 + 1260);
    EXPECT_EQ(6u, Updates().size());
    Turn(t1 + 1500);
    ASSERT_EQ(7u, Updates().size());
    EXPECT_NE(std::string::npos, BodyJson(Updates()[6]).find("\"current\":\"offline\""));

    /* more than 30000 ms after the last request the stream stops silently */
    uint64_t asked = g_Progress_ClientSeen;
    Turn(asked + PROGRESS_STREAM_KEEPALIVE_MS);
    size_t pushed = Updates().size();
    EXPECT_EQ(1, g_Progress_Streaming);
    Turn(asked + PROGRESS_STREAM_KEEPALIVE_MS + 1);
    EXPECT_EQ(0, g_Progress_Streaming);
    for (uint64_t t = asked + 30010; t < asked + 40000; t += 100)
        Turn(t);
    EXPECT_EQ(pushed, Updates().size());
}

TEST_F(ProgressServiceTest, TheTaskExpiresStaleRowsWhetherOrNotAnyoneStreams)
{
    ASSERT_EQ(0, ProgressService_Start());
    Progress_Begin("Metrics", "Heat");
    Turn(clock.mono + PROGRESS_STALE_MS);
    EXPECT_EQ(0, Progress_Count());
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_WRN, "Progress", "expiring stale entry 'Metrics' / 'Heat'"));
}
