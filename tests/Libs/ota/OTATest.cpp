/* Software update as the download server and an owner's app see it: the
 * task against the HTTPS stand-in, the hook record it drives, and the
 * "STRING(OTA)" session's gate and methods. */
#include "OTATestSupport.h"

#include "LogCapture.h"

#include "Libs/Codec/hex.h"

#include <map>

using namespace otatest;

wComSession *g_OTATest_Core;        /* what VaruRori_SpawnSession spawns from; NULL: it fails with -2 */
bool g_OTATest_RealOwnership;       /* ask ownership itself */

namespace {

wComSession *&s_Core = g_OTATest_Core;
bool &s_RealOwnership = g_OTATest_RealOwnership;
int s_GrantLevel = 1;       /* -1 refuse, 0 ordinary access, 1 owner level */
std::vector<int32_t> s_Scopes;

}  // namespace

extern "C" int __real__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message, int32_t scope);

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

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message, int32_t scope)
{
    s_Scopes.push_back(scope);
    if (s_RealOwnership)
        return __real__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(message, scope);
    return scope <= s_GrantLevel ? 1 : 0;
}

namespace {

const char *const IMAGE_URL = "/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/software/stable/";

struct OTATest : ::testing::Test, Controller {
    LogCapture log;
    Node controller;
    ComValue coreFunction = Value("STRING(Core)");
    Hooks hooks;

    void SetUp() override
    {
        controller.Open(ID_ANSWER);
        ComValue toClient = UuidValue(ID_ASKER);
        ASSERT_EQ(0, wComDevice_CreateSession(controller.device, nullptr, &coreFunction, &coreFunction, &toClient,
                                              &s_Core));
        s_GrantLevel = 1;
        s_RealOwnership = false;
        s_Scopes.clear();
    }
    void TearDown() override
    {
        OTA_Dispose();
        wComDevice_DestroySession(controller.device, s_Core);
        s_Core = nullptr;
    }
    void Ready(const char *software = "{\"version\": 132389, \"channel\": \"stable\"}", bool allHooks = true)
    {
        Configure(software);
        ASSERT_EQ(0, OTA_Initialize());
        hooks.Install(allHooks);
    }

    /* The handler as the session calls it; the reply as compact JSON. */
    int Call(const char *method, const char *request, std::string *reply, uint8_t decrypted = 1)
    {
        return CallJSONHandler(OTA_JSONMessageReceived, g_OTA, method, request, reply, decrypted, clock.mono);
    }
    std::string Md5Text(const Bytes &md5) const { return hex_toString(md5.data(), (uint32_t)md5.size()); }
};

}  // namespace

TEST_F(OTATest, InitializeMakesTheRecordTheSessionAndTheTaskOnce)
{
    Configure(nullptr);
    ASSERT_EQ(0, OTA_Initialize());
    EXPECT_EQ(1, OTA_Initialize());
    ASSERT_NE(nullptr, g_OTA);
    EXPECT_TRUE(!g_OTA->Start && !g_OTA->Pause && !g_OTA->Resume && !g_OTA->Stop && !g_OTA->Status && !g_OTA->Work);
    EXPECT_EQ(0, g_OTA->running);
    EXPECT_EQ(0u, g_OTA->nextCheck);
    wComSession *session = g_OTA->session;
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(s_Core, session->parent);
    EXPECT_EQ(STRING, session->channel.type);
    EXPECT_STREQ("OTA", (const char *)session->channel.value);
    EXPECT_STREQ(OTA_SESSION_UTILIZER, session->utilizer.text);
    EXPECT_EQ(g_OTA, session->handlers.context);
    EXPECT_EQ(OTA_JSONMessageReceived, session->handlers.JSONMessageReceived);
    EXPECT_EQ(nullptr, session->handlers.MessageReceived);
    EXPECT_EQ(nullptr, session->handlers.NextMessage);
    ASSERT_NE(nullptr, g_OTA->task);
    EXPECT_STREQ("OTA", g_OTA->task->name.text);

    OTA_Dispose();
    EXPECT_EQ(nullptr, g_OTA);
    EXPECT_EQ(0u, s_Core->children.count);

    /* without a core session the update still runs, only not remotely */
    wComDevice_DestroySession(controller.device, s_Core);
    s_Core = nullptr;
    ASSERT_EQ(0, OTA_Initialize());
    EXPECT_EQ(nullptr, g_OTA->session);
    EXPECT_NE(nullptr, g_OTA->task);
}

TEST_F(OTATest, EveryMethodAtEveryLevelOfAccess)
{
    Ready();
    struct {
        const char *method;
        const char *request;
        int32_t scope;          /* the level it asks */
        int code;               /* granted */
    } methods[] = {
        {"start", "{\"version\": 132390, \"hash\": \"00112233445566778899aabbccddeeff\"}", 1, 0},
        {"pause", "{}", 1, 0},
        {"resume", "{}", 1, 0},
        {"stop", "{}", 1, 0},
        {"status", "{}", 0, 0},
        {"reboot", "{}", 0, -1},
    };
    for (auto &m : methods) {
        for (int level : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(m.method) + " at level " + std::to_string(level));
            s_GrantLevel = level;
            s_Scopes.clear();
            size_t starts = hooks.starts.size();
            std::string reply;
            int expected = level >= m.scope ? m.code : -403;
            EXPECT_EQ(expected, Call(m.method, m.request, &reply));
            EXPECT_EQ(std::vector<int32_t>{m.scope}, s_Scopes);
            if (expected == -403) {
                EXPECT_EQ("", reply);
                EXPECT_EQ(starts, hooks.starts.size());
            }
        }
    }
    /* before ownership is asked */
    s_Scopes.clear();
    std::string reply;
    EXPECT_EQ(-1, Call("status", "{}", &reply, 0));
    EXPECT_EQ(-1, Call(nullptr, "{}", &reply));
    EXPECT_EQ("", reply);
    EXPECT_TRUE(s_Scopes.empty());
}

TEST_F(OTATest, StartChecksItsRequestAndStoresTheTarget)
{
    const char *good = "00112233445566778899AABBCCDDEEFF";
    struct {
        const char *name;
        std::string request;
        int code;
        std::string reply;
    } cases[] = {
        {"no version", std::string("{\"hash\": \"") + good + "\"}", -1, "\"Invalid version\""},
        {"negative", std::string("{\"version\": -1, \"hash\": \"") + good + "\"}", -1, "\"Invalid version\""},
        {"a text", std::string("{\"version\": \"132390\", \"hash\": \"") + good + "\"}", -1, "\"Invalid version\""},
        {"past 32 bits", std::string("{\"version\": 4294967296, \"hash\": \"") + good + "\"}", -1, "\"Invalid version\""},
        {"no hash", "{\"version\": 132390}", -1, "\"Invalid hash\""},
        {"31 digits", "{\"version\": 132390, \"hash\": \"00112233445566778899aabbccddeef\"}", -1, "\"Invalid hash\""},
        {"33 digits", "{\"version\": 132390, \"hash\": \"00112233445566778899aabbccddeeff0\"}", -1, "\"Invalid hash\""},
        {"32 characters, not hex", "{\"version\": 132390, \"hash\": \"0011223344556677:899aabbccddeeffz\"}", -1,
         "\"Invalid hash\""},
        {"the running version", std::string("{\"version\": 132389, \"hash\": \"") + good + "\"}", -1,
         "\"Version is already installed\""},
    };
    Ready();
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply;
        EXPECT_EQ(c.code, Call("start", c.request.c_str(), &reply));
        EXPECT_EQ(c.reply, reply);
    }
    EXPECT_TRUE(hooks.starts.empty());
    EXPECT_EQ("{\"channel\":\"stable\",\"version\":132389}", StoredSoftware());

    std::string reply;
    ASSERT_EQ(0, Call("start", (std::string("{\"version\": 132390, \"hash\": \"") + good + "\"}").c_str(), &reply));
    EXPECT_EQ("{}", reply);
    ASSERT_EQ(1u, hooks.starts.size());
    EXPECT_EQ(std::string("https://") + OTA_DEFAULT_HOST + IMAGE_URL + "132390.bin", hooks.starts[0].url);
    EXPECT_EQ("00112233445566778899aabbccddeeff", Md5Text(hooks.starts[0].md5));
    EXPECT_EQ(1, g_OTA->running);
    EXPECT_EQ(132390, g_OTA->target);
    EXPECT_EQ("{\"channel\":\"stable\",\"version\":132390}", StoredSoftware());

    /* a second start stops the first; a Stop that fails keeps it */
    hooks.stopResult = -7;
    EXPECT_EQ(-2, Call("start", (std::string("{\"version\": 132391, \"hash\": \"") + good + "\"}").c_str(), &reply));
    EXPECT_EQ("\"OTA_Start failed\"", reply);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota", "g_OTA->Stop failed: -7"));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota", "OTA_Stop failed: -2"));
    hooks.stopResult = 0;
    hooks.startResult = -1;
    EXPECT_EQ(-4, Call("start", (std::string("{\"version\": 132391, \"hash\": \"") + good + "\"}").c_str(), &reply));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota", "g_OTA->Start failed: -1"));
    EXPECT_EQ(0, g_OTA->running);
    EXPECT_EQ("{\"channel\":\"stable\",\"version\":132390}", StoredSoftware()) << "a failed start writes nothing";
    g_OTA->Start = nullptr;
    EXPECT_EQ(-3, Call("start", (std::string("{\"version\": 132392, \"hash\": \"") + good + "\"}").c_str(), &reply));
    EXPECT_EQ(132392, g_OTA->target) << "the target is stored all the same";
}

TEST_F(OTATest, StopPauseResumeAndStatusFollowTheirHooks)
{
    Ready("{\"version\": 132395, \"channel\": \"stable\"}");
    struct {
        const char *name;
        const char *method;
        bool running;
        int hookResult;         /* of the method's own hook; 99: no hook */
        int code;
        std::string reply;
    } cases[] = {
        {"stop while idle", "stop", false, 0, 1, "\"OTA_Stop failed\""},
        {"stop", "stop", true, 0, 0, "{}"},
        {"stop without a hook", "stop", true, 99, 0, "{}"},
        {"stop whose hook fails", "stop", true, -5, -2, "\"OTA_Stop failed\""},
        {"pause", "pause", true, 0, 0, "{}"},
        {"pause whose hook fails", "pause", true, 3, -2, "\"OTA_Pause failed\""},
        {"pause without a hook", "pause", true, 99, -1, "\"OTA_Pause failed\""},
        {"resume", "resume", true, 0, 0, "{}"},
        {"resume whose hook fails", "resume", true, -1, -2, "\"OTA_Resume failed\""},
        {"resume without a hook", "resume", true, 99, -1, "\"OTA_Resume failed\""},
        {"status", "status", true, 0, 0, "{\"progress\":42,\"state\":3,\"version\":132391}"},
        {"status without a hook", "status", true, 99, 0, "{\"progress\":0,\"state\":-1,\"version\":132391}"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.Install();
        g_OTA->target = 132391;
        g_OTA->running = c.running;
        hooks.stopResult = hooks.pauseResult = hooks.resumeResult = c.hookResult;
        if (c.hookResult == 99) {
            g_OTA->Stop = g_OTA->Pause = g_OTA->Resume = nullptr;
            g_OTA->Status = nullptr;
        }
        Configure("{\"version\": 132391, \"channel\": \"beta\"}");
        std::string reply;
        EXPECT_EQ(c.code, Call(c.method, "{}", &reply));
        EXPECT_EQ(c.reply, reply);
        bool stopped = std::string(c.method) == "stop" && c.code == 0;
        EXPECT_EQ(stopped ? 0 : c.running, g_OTA->running);
        EXPECT_EQ(stopped ? "{\"channel\":\"beta\",\"version\":132389}" : "{\"channel\":\"beta\",\"version\":132391}",
                  StoredSoftware());
    }
}

TEST_F(OTATest, TheTargetGoesIntoTheSoftwareMemberOfConfig)
{
    struct {
        const char *software;   /* nullptr: none */
        std::string stored;
    } cases[] = {
        {nullptr, "{\"channel\":\"stable\",\"version\":132400}"},
        {"\"2.5.37\"", "{\"channel\":\"stable\",\"version\":132400}"},
        {"{\"channel\": \"beta\"}", "{\"channel\":\"beta\",\"version\":132400}"},
        {"{\"version\": \"132389\", \"channel\": \"beta\", \"note\": 1}", "{\"channel\":\"beta\",\"note\":1,\"version\":132400}"},
    };
    Ready();
    for (auto &c : cases) {
        SCOPED_TRACE(c.software ? c.software : "none");
        Configure(c.software);
        std::string reply;
        ASSERT_EQ(0, Call("start", "{\"version\": 132400, \"hash\": \"00112233445566778899aabbccddeeff\"}", &reply));
        EXPECT_EQ(c.stored, StoredSoftware());
    }
}

namespace {

/* The task against the stand-in, a minute of the test clock at a time. */
struct OTACheckTest : OTATest {
    DownloadServer server;

    void Serve(const std::string &mode = "ok", const std::string &certificate = "good",
               const std::string &host = "localhost")
    {
        ASSERT_TRUE(server.Start(mode, certificate));
        Trust(server, host);
    }
    /* Requests of the HTTP client under way (each is a task of its own). */
    static int Requests()
    {
        int n = 0;
        for (LinkedListNode *node = g_StateMachineWorker.tasks.head; node; node = node->next) {
            StateMachineTask *task = (StateMachineTask *)node->data;
            n += !task->deleted && strncmp(task->name.text, "SimpleHTTPClient", 16) == 0;
        }
        return n;
    }
    /* One check: turns until the list request was made and has ended. */
    void Check(int ms = 20000)
    {
        size_t started = hooks.starts.size();
        Turn([&] { return Requests() > 0 || hooks.starts.size() > started; }, ms);
        Turn([&] { return Requests() == 0; }, ms);
        Turn(nullptr, 20);
    }
    void NextMinute() { clock.Advance(OTA_CHECK_INTERVAL_MS); }
};

}  // namespace

TEST_F(OTACheckTest, TheRunningVersionAsksTheServerNothing)
{
    Serve();
    server.AddImage(132391);
    for (const char *software : {(const char *)nullptr, "{\"version\": 132389, \"channel\": \"stable\"}"}) {
        SCOPED_TRACE(software ? software : "none");
        OTA_Dispose();
        Ready(software);
        for (int minute = 0; minute < 3; minute++) {
            Turn(nullptr, 100);
            NextMinute();
        }
        EXPECT_TRUE(server.Requests(200).empty());
        EXPECT_TRUE(hooks.starts.empty());
    }
}

TEST_F(OTACheckTest, TheTargetPicksTheImageFromTheList)
{
    Serve();
    struct {
        const char *name;
        int32_t target;
        std::vector<uint32_t> images;
        uint32_t started;       /* 0: none */
    } cases[] = {
        {"newest", 0, {132388, 132390, 132391}, 132391},
        {"newest is the running version", 0, {132388, 132389}, 0},
        {"an exact version, not the newest", 132390, {132388, 132390, 132391}, 132390},
        {"an older exact version", 132300, {132300, 132391}, 132300},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunCommand("rm -rf '" + server.dir.File("images/stable") + "'");
        std::map<uint32_t, std::string> paths;
        for (uint32_t version : c.images)
            paths[version] = server.AddImage(version);
        OTA_Dispose();
        hooks.starts.clear();
        server.requests.clear();
        Ready(("{\"version\": " + std::to_string(c.target) + ", \"channel\": \"stable\"}").c_str());
        Check();
        EXPECT_EQ(std::vector<std::string>{LIST_PATH + "stable/?json=true"}, server.Requests(100));
        if (!c.started) {
            EXPECT_TRUE(hooks.starts.empty());
            continue;
        }
        ASSERT_EQ(1u, hooks.starts.size());
        EXPECT_EQ("https://localhost:" + std::to_string(server.port) + IMAGE_URL + std::to_string(c.started) + ".bin",
                  hooks.starts[0].url);
        EXPECT_EQ(Md5Sum(paths[c.started]), hooks.starts[0].md5);
        EXPECT_EQ(1, g_OTA->running);
        EXPECT_EQ((int32_t)c.started, g_OTA->target);
    }
}

TEST_F(OTACheckTest, ATargetTheServerLacksIsWarnedOfOnceAMinute)
{
    Serve();
    server.AddImage(132391);
    Ready("{\"version\": 132400, \"channel\": \"stable\"}");
    const char *warning = "OTA_CheckLatestCallback: Target software version 132400 not found on server.";
    for (int minute = 1; minute <= 3; minute++) {
        Check();
        EXPECT_EQ(minute, log.Count(NLOG_LEVEL_WRN, "ota", warning));
        Turn(nullptr, 50);
        clock.Advance(OTA_CHECK_INTERVAL_MS - 1);
        Turn(nullptr, 50);
        EXPECT_EQ(minute, log.Count(NLOG_LEVEL_WRN, "ota", warning)) << "not before the minute is over";
        clock.Advance(1);
    }
    EXPECT_EQ(3u, server.Requests(100).size());
    EXPECT_TRUE(hooks.starts.empty());
}

TEST_F(OTACheckTest, EntriesWithoutAPlainNameOrAFullDigestDoNotCount)
{
    Serve();
    const std::string good = "0123456789abcdef0123456789ABCDEF";
    server.SetList("{\"list\": ["
                   "{\"name\": \"132399.bin\", \"hash\": \"0123456789abcdef0123456789abcde\"},"
                   "{\"name\": \"132398.bin\", \"hash\": \"0123456789abcdef0123456789abcdef0\"},"
                   "{\"name\": \"132397.bin\", \"hash\": \"0123456789abcdef0123456789abcdeg\"},"
                   "{\"name\": \"132396.bin\"},"
                   "{\"name\": \"132395.binx\", \"hash\": \"" + good + "\"},"
                   "{\"name\": \"../132394.bin\", \"hash\": \"" + good + "\"},"
                   "{\"name\": \"-132393.bin\", \"hash\": \"" + good + "\"},"
                   "{\"name\": 132392, \"hash\": \"" + good + "\"},"
                   "{\"name\": \"4294967295.bin\", \"hash\": \"" + good + "\"},"
                   "\"132400.bin\","
                   "{\"name\": \"132390.bin\", \"hash\": \"" + good + "\", \"url\": \"https://elsewhere.example/x.bin\"}"
                   "]}");
    Ready("{\"version\": 0, \"channel\": \"stable\"}");
    Check();
    ASSERT_EQ(1u, hooks.starts.size());
    EXPECT_EQ("https://localhost:" + std::to_string(server.port) + IMAGE_URL + "132390.bin", hooks.starts[0].url);
    EXPECT_EQ("0123456789abcdef0123456789abcdef", Md5Text(hooks.starts[0].md5));
    for (const char *version : {"132399", "132398", "132397", "132396"})
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota", std::string("OTA_CheckLatestCallback: Invalid hash for version ") + version))
            << version;
}

TEST_F(OTACheckTest, AServerThatCannotBeTrustedOrFailsStartsNothing)
{
    struct {
        const char *name;
        const char *mode;
        const char *certificate;
        const char *host;
        const char *list;           /* served as it is, else the images' */
        const char *logged;
        uint64_t waitMs;            /* test-clock time before the answer */
    } cases[] = {
        {"server error", "fail", "good", "localhost", nullptr, "OTA_CheckLatestCallback error: ", 0},
        {"not JSON", "ok", "good", "localhost", "<html>list</html>", "OTA_CheckLatestCallback: Failed to parse JSON", 0},
        {"no list", "ok", "good", "localhost", "{\"versions\": []}", nullptr, 0},
        {"a certificate for another host", "ok", "wronghost", "localhost", nullptr, "OTA_CheckLatestCallback error: ", 0},
        {"a certificate of an unknown CA", "ok", "unknownca", "localhost", nullptr, "OTA_CheckLatestCallback error: ", 0},
        {"the host by its address", "ok", "good", "127.0.0.1", nullptr, "OTA_CheckLatestCallback error: ", 0},
        {"a server that never answers", "hang", "good", "localhost", nullptr, "OTA_CheckLatestCallback error: ",
         OTA_LIST_TIMEOUT_MS},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadServer own;
        ASSERT_TRUE(own.Start(c.mode, c.certificate));
        own.AddImage(132391);
        if (c.list)
            own.SetList(c.list);
        OTA_Dispose();
        Args_Init(0, nullptr);
        Trust(own, c.host);
        log.lines.clear();
        Ready("{\"version\": 0, \"channel\": \"stable\"}");
        if (c.waitMs) {
            Turn([&] { return !own.Requests().empty(); }, 5000);
            clock.Advance(c.waitMs - 1);
            Turn(nullptr, 100);
            EXPECT_FALSE(log.Contains("OTA_CheckLatestCallback")) << "not before the time-out";
            clock.Advance(1);
        }
        Check();
        if (c.logged)
            EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota", c.logged)) << log.Texts().back();
        else
            EXPECT_FALSE(log.Contains("OTA_CheckLatestCallback"));
        EXPECT_TRUE(hooks.starts.empty());
        EXPECT_EQ(0, g_OTA->running);
    }
}

TEST_F(OTACheckTest, SettingsThatWouldLeaveTheServersPathsAskNothing)
{
    Serve();
    server.AddImage(132391, "beta");
    struct {
        const char *name;
        const char *software;
        const char *host;       /* the argument, "" the stand-in's */
        const char *logged;
    } cases[] = {
        {"a channel with a path in it", "{\"version\": 0, \"channel\": \"../../etc\"}", "",
         "the configured channel is not a plain name"},
        {"a channel with a query", "{\"version\": 0, \"channel\": \"beta?x=1\"}", "",
         "the configured channel is not a plain name"},
        {"an empty channel", "{\"version\": 0, \"channel\": \"\"}", "", "the configured channel is not a plain name"},
        {"a host with user information", "{\"version\": 0, \"channel\": \"beta\"}", "user@localhost",
         "the download host setting is not a host name"},
        {"a host with a path", "{\"version\": 0, \"channel\": \"beta\"}", "localhost/x",
         "the download host setting is not a host name"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        OTA_Dispose();
        if (c.host[0]) {
            Args_Init(0, nullptr);
            Args_Add(OTA_HOST_ARGUMENT, (std::string(c.host) + ":" + std::to_string(server.port)).c_str());
        }
        log.lines.clear();
        Ready(c.software);
        Turn(nullptr, 200);
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota", c.logged));
        EXPECT_TRUE(server.Requests(100).empty());
    }
    /* the same with a plain channel and host */
    OTA_Dispose();
    Args_Init(0, nullptr);
    Trust(server);
    Ready("{\"version\": 0, \"channel\": \"beta\"}");
    Check();
    EXPECT_EQ(std::vector<std::string>{LIST_PATH + "beta/?json=true"}, server.Requests(100));
    ASSERT_EQ(1u, hooks.starts.size());
    EXPECT_NE(std::string::npos, hooks.starts[0].url.find("/software/beta/132391.bin"));
}

TEST_F(OTACheckTest, ARunningUpdateIsWatchedAndAFailureRevertsTheTarget)
{
    Serve();
    server.AddImage(132391);
    Ready("{\"version\": 0, \"channel\": \"stable\"}");
    Check();
    ASSERT_EQ(1u, hooks.starts.size());
    ASSERT_EQ(1, g_OTA->running);

    /* while it runs, no more checks; Work runs on every turn */
    for (int minute = 0; minute < 3; minute++) {
        NextMinute();
        Turn(nullptr, 50);
    }
    EXPECT_EQ(1u, server.Requests(100).size());
    ASSERT_FALSE(hooks.works.empty());
    EXPECT_EQ(clock.mono, hooks.works.back());

    for (int failed : {OTA_STATE_FAILED, OTA_STATE_FAILED_OTHER}) {
        SCOPED_TRACE(failed);
        Configure("{\"version\": 0, \"channel\": \"stable\"}");
        g_OTA->running = 1;
        hooks.state = 9;
        Turn(nullptr, 20);
        EXPECT_EQ(1, g_OTA->running) << "other states are the hook's own";
        hooks.state = failed;
        log.lines.clear();
        Turn([&] { return g_OTA->running == 0; }, 1000);
        EXPECT_EQ(0, g_OTA->running);
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota",
                                 "OTA to version 132391 failed — reverting config target to running version 132389"));
        EXPECT_EQ("{\"channel\":\"stable\",\"version\":132389}", StoredSoftware());
        Turn(nullptr, 20);
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "ota",
                               "OTA to version 132391 failed — reverting config target to running version 132389"));
    }
}
