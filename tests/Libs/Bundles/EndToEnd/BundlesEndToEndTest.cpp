/* One bundle's road as an app drives it: the bundle file is on the file
 * service (tests/peers/file_service_http.py over TLS under a test CA), a
 * client asks the "STRING(Bundles)" session on its own stack to "create"
 * an upload from it and polls until it reads "ready"; the program then runs
 * as a "LOGIC" device and the panel's page shows its point under the
 * program's id. After a restart of the services the bundle is installed
 * again from its file; an update with a badly signed file and one whose
 * transfer breaks off leave it as it was; "delete" takes it away. */
#include "../../VirtualDevice/VirtualTestSupport.h"
#include "../../Logics/LogicTestSupport.h"
#include "../BundleTestSupport.h"

#include "Libs/Bundles/Bundles.h"
#include "Libs/Logics/LogicsService.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Services/Services.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "VaruRori.h"

#include "Peers.h"
#include "WebPeer.h"

#include <sys/stat.h>

using namespace bundletest;

namespace {

const char *const PROGRAM_ID = "5a5a5a5a-0000-4000-8000-0000000000e1";
const char *const READ_HEX = "00112233445566778899aabbccddeeff";
const char *const WRITE_HEX = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

/* DecimalInput "In" -> DecimalOutput "Out". */
std::string PassProgram()
{
    using logictest::Block;
    using logictest::Wire;
    return "{\"id\": \"" + std::string(PROGRAM_ID) + "\", \"version\": 3, \"block\": [" +
           Block(1, 4, R"J({"Scope": 3, "Name": "In"})J") + ", " +
           Block(2, 5, R"J({"Scope": 3, "Name": "Out"})J", "[" + Wire("DEC", "Input", "Output", 1) + "]") + "]}";
}

struct BundlesEndToEndTest : vmtest::ManagerTest {
    SandboxRoot root;
    TempDir service;
    PeerProcess http;
    uint16_t httpPort = 0;
    wComSession *bundles = nullptr;

    void SetUp() override
    {
        ComPublicKey_SetMasterRecord(ot::MasterRecord().data(), (uint32_t)ot::MasterRecord().size());
        vmtest::ManagerTest::SetUp();
        ASSERT_TRUE(StartFileService());
        g_VaruRori.config = J("{\"fileservice\": {\"url\": \"https://localhost:" + std::to_string(httpPort) + "\"}}");
        StartServices();
        ComValue function = vmtest::Value("STRING(Core)"), channel = vmtest::Value(BUNDLES_SESSION_CHANNEL),
                 to = vmtest::UuidValue(vmtest::CONTROLLER);
        ASSERT_EQ(0, wComDevice_CreateSession(pair.b.device, nullptr, &function, &channel, &to, &bundles));
    }
    void TearDown() override
    {
        WebPeer_EndRequests(&clock.mono);
        StopServices();
        while (g_KelmClient && g_KelmClient->queue.count > 0) {
            kelmClientFile *transfer = (kelmClientFile *)LinkedList_GetFirst(&g_KelmClient->queue);
            kelmClientFile_DisposePtr(&transfer);
        }
        kelmClient_Dispose();
        if (bundles)
            wComSession_Dispose(bundles);
        vmtest::ManagerTest::TearDown();
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
        ComPublicKey_SetMasterRecord(nullptr, 0);
    }

    bool StartFileService()
    {
        int status = -1;
        RunCommand("mkdir -p '" + service.File("store/files") + "' && /usr/bin/python3 " VEXA_SOURCE_DIR
                   "/tests/peers/tls_certs.py '" + service.path + "' 2>&1", &status);
        if (status != 0)
            return false;
        RunCommand("mkdir -p '" + root.Path("/etc/ssl/certs") + "' && cp '" + service.File("ca.pem") + "' '" +
                   root.Path("/etc/ssl/certs/ca-certificates.crt") + "'");
        if (!http.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/file_service_http.py",
                         service.File("good.pem"), service.File("good.key"), service.File("store"), WRITE_HEX,
                         READ_HEX}))
            return false;
        std::string line = http.WaitForLine("PORT ", 10000);
        httpPort = line.empty() ? 0 : (uint16_t)atoi(line.c_str() + line.find("PORT ") + 5);
        return httpPort != 0;
    }
    /* The controller's start and stop of the registry and the three
     * services, in their order. */
    void StartServices()
    {
        ASSERT_EQ(0, Services_InitializeGlobal());
        ASSERT_EQ(0, LogicsService_Initialize());
        ASSERT_EQ(0, OledService_Initialize());
        ASSERT_EQ(0, Bundles_Initialize());
    }
    void StopServices()
    {
        Bundles_Dispose();
        Services_DisposeGlobal();
        OledService_Dispose();
        LogicsService_Dispose();
    }
    std::string Url(const std::string &path) const
    {
        return "https://localhost:" + std::to_string(httpPort) + path + "?key=" + READ_HEX;
    }

    /* Both stacks, the task worker and the device model, in real time. */
    bool Run(uint64_t ms, const std::function<bool()> &done)
    {
        uint64_t end = Peers_RealMs() + ms, last = Peers_RealMs();
        struct timespec pause = {0, 200000};
        while (!(done && done()) && Peers_RealMs() < end) {
            uint64_t real = Peers_RealMs();
            clock.Advance(real > last ? real - last : 1);
            last = real;
            uint64_t now = clock.mono;
            pair.a.Step(now);
            pair.b.Step(now);
            StateMachineWorker_Work(&now);
            VirtualManager_Work(clock.mono);
            nanosleep(&pause, nullptr);
        }
        return !done || done();
    }
    /* The reply {"code", "data"} to a request, or "no answer". */
    std::string Request(wComSession *session, const char *method, const std::string &body)
    {
        json_t *document = J(body);
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(session, nullptr, ComMessage_Type_Request, method, document,
                                                   &message));
        json_decref(document);
        sessiontest::ReplyLog replies;
        EXPECT_EQ(0, wComSession_SendMessage(session, message, 2000, 1, sessiontest::ReplyLog::Callback, &replies));
        Run(3000, [&] { return !replies.replies.empty(); });
        wComSession_RemoveCallbacks(session, &replies);
        return replies.replies.empty() ? "no answer" : replies.replies[0];
    }
    /* Repeats the upload request until it is no longer working. */
    std::string Poll(const char *method, const std::string &body)
    {
        std::string reply;
        uint64_t end = Peers_RealMs() + 30000;
        do {
            reply = Request(bundles, method, body);
            if (reply.find("\"working\"") == std::string::npos)
                break;
            Run(50, nullptr);
        } while (Peers_RealMs() < end);
        return reply;
    }
    void Put(const Spec &spec, const std::string &name) { spec.Build(service.File("store/files/" + name)); }
    std::string ProgramValue(const char *point)
    {
        VirtualPoint *p = nullptr;
        if (VirtualManager_GetPoint((std::string(PROGRAM_ID) + "." + point).c_str(), &p) != 0)
            return "no point";
        ComValue value;
        VirtualPoint_PeekValue(p, &value);
        return vmtest::Str(value);
    }
    static std::string PagePoint()
    {
        OledPage *page = OledService_FindPageById("main");
        if (!page)
            return "no page";
        return json_string_value(json_object_get(json_array_get(json_object_get(page->document, "elements"), 0),
                                                 "point"));
    }
    /* The program runs: what is written to "In" comes out of "Out", and
     * the panel reads it through the page's point. */
    void ExpectRunning(const char *value)
    {
        std::string reply = Request(client, "point", std::string("{\"cmd\": \"write\", \"id\": \"") + PROGRAM_ID +
                                                         ".In\", \"value\": \"DOUBLE(" + value + ")\"}");
        EXPECT_EQ(0u, reply.find("{\"code\":0,")) << reply;
        std::string want = std::string("DOUBLE(") + value + "000)";
        EXPECT_TRUE(Run(5000, [&] { return ProgramValue("Out") == want; })) << ProgramValue("Out");
        OledPointValue shown;
        memset(&shown, 0, sizeof(shown));
        ASSERT_EQ(1, OledService_PointResolver(PagePoint().c_str(), &shown, nullptr));
        EXPECT_DOUBLE_EQ(atof(value), shown.number);
    }
};

} // namespace

TEST_F(BundlesEndToEndTest, AnUploadedBundleRunsSurvivesARestartKeepsItsOldSelfOnABadUpdateAndIsDeleted)
{
    vmtest::Gate::allowed = 0;
    Spec good(BUNDLE_A, "Heating", "1.0.0");
    good.Asset("logic/Heating.logic", PassProgram())
        .Asset("pages/Main.oled", Page("main", {"Heating.Out"}))
        .Asset("icon.svg", "<svg/>");
    Put(good, "heating.bundle");
    Spec badlySigned(BUNDLE_A, "Heating", "2.0.0");
    badlySigned.Asset("logic/Heating.logic", PassProgram()).Set("tamper", json_true());
    Put(badlySigned, "bad.bundle");
    Spec next(BUNDLE_A, "Heating", "3.0.0");
    next.Asset("logic/Heating.logic", PassProgram());
    Put(next, "next.bundle");

    std::string create = "{\"url\": \"" + Url("/files/heating.bundle") + "\", \"size\": 1}";
    std::string ready = std::string("{\"code\":0,\"data\":{\"id\":\"") + BUNDLE_A +
                        "\",\"name\":\"Heating\",\"state\":\"ready\",\"version\":\"1.0.0\"}}";
    EXPECT_EQ(ready, Poll("create", create));
    EXPECT_EQ(std::string(PROGRAM_ID) + ".Out", PagePoint());
    ExpectRunning("7.5");
    EXPECT_FALSE(ReadWholeFile(std::string("bundles/") + BUNDLE_A + ".bundle").empty());

    /* a restart: the services and the device model go and come back, the
     * bundle with them */
    StopServices();
    EXPECT_EQ("no point", ProgramValue("Out"));
    VirtualManager_Dispose();
    ASSERT_EQ(0, VirtualManager_Initialize());
    StartServices();
    std::string list = Request(bundles, "list", "{}");
    EXPECT_NE(std::string::npos, list.find(std::string("\"id\":\"") + BUNDLE_A + "\"")) << list;
    EXPECT_EQ(std::string(PROGRAM_ID) + ".Out", PagePoint());
    ExpectRunning("2.5");

    /* a badly signed update and one whose transfer breaks off: the old stays */
    std::string bad = std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + Url("/files/bad.bundle") + "\"}";
    EXPECT_EQ("{\"code\":0,\"data\":{\"code\":-10,\"state\":\"failed\"}}", Poll("update", bad));
    std::string cut = std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + Url("/cut/files/next.bundle") + "\"}";
    EXPECT_EQ("{\"code\":0,\"data\":{\"code\":11,\"state\":\"failed\"}}", Poll("update", cut));
    std::string read = Request(bundles, "read", std::string("{\"id\": \"") + BUNDLE_A + "\"}");
    EXPECT_NE(std::string::npos, read.find("\"version\":\"1.0.0\"")) << read;
    ExpectRunning("4.5");
    EXPECT_EQ("", RunCommand("ls bundles/.staging | grep -v '.svg$'"));

    /* a URL of another server is never fetched */
    EXPECT_EQ("{\"code\":-1,\"data\":\"Upload init failed\"}",
              Request(bundles, "create", "{\"url\": \"https://127.0.0.1:" + std::to_string(httpPort) +
                                             "/files/heating.bundle\"}"));

    EXPECT_EQ(std::string("{\"code\":0,\"data\":{\"id\":\"") + BUNDLE_A + "\"}}",
              Request(bundles, "delete", std::string("{\"id\": \"") + BUNDLE_A + "\"}"));
    EXPECT_EQ("no point", ProgramValue("Out"));
    EXPECT_EQ("no page", PagePoint());
    EXPECT_EQ("{\"code\":0,\"data\":[]}", Request(bundles, "list", "{}"));
    EXPECT_NE(0, access((std::string("bundles/") + BUNDLE_A + ".bundle").c_str(), F_OK));
    std::vector<std::string> lines;
    for (std::string line; !(line = http.WaitForLine("", 300)).empty();)
        lines.push_back(line);
    int fetched = 0;
    for (auto &l : lines)
        fetched += l.rfind("GET /files/heating.bundle", 0) == 0;
    EXPECT_EQ(1, fetched);
}

TEST_F(BundlesEndToEndTest, ARefusedSenderChangesNothing)
{
    vmtest::Gate::allowed = -1;
    EXPECT_EQ("{\"code\":-403}", Request(bundles, "create", "{\"url\": \"" + Url("/files/x.bundle") + "\"}"));
    EXPECT_EQ("{\"code\":-403}", Request(bundles, "list", "{}"));
    EXPECT_EQ(0, g_Bundles->uploads.count);
    vmtest::Gate::allowed = 0;
    EXPECT_EQ("no answer", Request(bundles, "unknown", "{}"));
}
