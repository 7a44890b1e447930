/* The file-transfer client against a file service on the stand-in cloud
 * router: the controller's cloud client and the service's own wCom stack
 * are two clients of tests/peers/cloud_router.py; the service answers the
 * encrypted "req" (its body read here byte by byte, the digest checked with
 * md5sum), and its HTTPS side, tests/peers/file_service_http.py under a
 * test CA, takes the upload and serves the download with the keys it gave.
 * Time is the test clock's, kept close to real time. */
#include "../../wCom/Client/CloudRouterPeer.h"
#include "../../wCom/wComSessionTestSupport.h"

#include "Libs/kelm/Client/kelmClient.h"

#include "LogCapture.h"
#include "WebPeer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

using namespace sessiontest;

namespace {

const char *const CONTROLLER_ID = "1a2b3c4d-0000-4000-8000-0000000000d1";
const char *const SERVICE_ID = "53455256-0000-0000-0000-4b454c4d0a01";
const uint8_t READ_KEY[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t WRITE_KEY[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                               0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
const uint8_t WRONG_KEY[16] = {0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13,
                               0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13};
const char *const READ_HEX = "00112233445566778899aabbccddeeff";
const char *const WRITE_HEX = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

/* What the service read from one "req" body. */
struct Request {
    uint8_t version = 0, digestKind = 0;
    uint32_t size = 0;
    std::string digest;     /* hex */
    std::string path;
    bool wellFormed = false;
};

Request ParseRequest(const Bytes &body)
{
    Request r;
    if (body.size() < 23)
        return r;
    r.version = body[0];
    r.size = (uint32_t)body[1] << 24 | (uint32_t)body[2] << 16 | (uint32_t)body[3] << 8 | body[4];
    r.digestKind = body[5];
    static const char hex[] = "0123456789abcdef";
    for (int i = 6; i < 22; i++) {
        r.digest += hex[body[i] >> 4];
        r.digest += hex[body[i] & 15];
    }
    auto end = std::find(body.begin() + 22, body.end(), 0);
    r.path.assign(body.begin() + 22, end);
    r.wellFormed = end + 1 == body.end();
    return r;
}

/* The service: a wCom stack of its own on the router and its HTTPS store. */
struct FileService {
    TempDir dir;
    PeerProcess http;
    uint16_t httpPort = 0;
    int fd = -1;
    SocketStack stack;
    wComSession *session = nullptr;
    std::vector<Request> requests;
    std::vector<std::string> httpLines;
    std::string pending;
    /* The answers it gives, one per "req", the last one repeated. */
    struct Answer {
        int8_t code;
        const uint8_t *writeKey;
    };
    std::vector<Answer> answers = {{0, WRITE_KEY}};

    std::string Url(const std::string &name) const
    {
        return "https://localhost:" + std::to_string(httpPort) + "/files/" + name;
    }

    bool StartHttp(const std::string &root)
    {
        int status = -1;
        RunCommand("mkdir -p '" + dir.File("store") + "' && /usr/bin/python3 " VEXA_SOURCE_DIR
                   "/tests/peers/tls_certs.py '" + dir.path + "' 2>&1",
                   &status);
        if (status != 0)
            return false;
        RunCommand("mkdir -p '" + root + "/etc/ssl/certs' && cp '" + dir.File("ca.pem") + "' '" + root +
                   "/etc/ssl/certs/ca-certificates.crt'");
        if (!http.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/file_service_http.py", dir.File("good.pem"),
                         dir.File("good.key"), dir.File("store"), WRITE_HEX, READ_HEX}))
            return false;
        std::string line = http.WaitForLine("PORT ", 10000);
        httpPort = line.empty() ? 0 : (uint16_t)atoi(line.c_str() + line.find("PORT ") + 5);
        return httpPort != 0;
    }

    bool Join(uint16_t routerPort)
    {
        fd = cloudtest::StandInPeer::Connect(routerPort);
        if (fd < 0)
            return false;
        stack.Open(fd, SERVICE_ID);
        ComValue function = Value("STRING(Core)"), channel = Value("STRING(Kelm)");
        if (wComDevice_CreateSession(stack.device, nullptr, &function, &channel, nullptr, &session) != 0)
            return false;
        session->handlers.context = this;
        session->handlers.MessageReceived = Received;
        return true;
    }

    static int Received(void *context, ComMessage *message, uint64_t)
    {
        FileService *self = (FileService *)context;
        if (message->type != ComMessage_Type_Request || message->method.type != STRING ||
            strcmp((const char *)message->method.value, "req") != 0 || !message->cryptography.AES_Decrypted)
            return 0;
        self->requests.push_back(ParseRequest(BodyBytes(message)));
        Answer answer = self->answers[std::min(self->requests.size(), self->answers.size()) - 1];
        ComMessage *reply = nullptr;
        if (wComSession_CreateResponseMessage(self->session, -1, message, &reply) != 0)
            return 0;
        std::string url = self->Url(self->requests.back().path);
        Buffer_AddUInt8(&reply->body, 1);
        Buffer_AddInt8(&reply->body, answer.code);
        Buffer_AddString(&reply->body, url.c_str());
        Buffer_AddBuffer(&reply->body, READ_KEY, 16);
        if (answer.code == 0)
            Buffer_AddBuffer(&reply->body, answer.writeKey, 16);
        if (wComSession_SendMessage(self->session, reply, 1000, 1, nullptr, nullptr) != 0)
            wComSession_DestroyMessage(self->session, reply);
        return 1;
    }

    /* The HTTPS side's request lines so far. */
    const std::vector<std::string> &HttpLines()
    {
        struct pollfd p = {http.out, POLLIN, 0};
        while (http.out >= 0 && poll(&p, 1, 0) > 0) {
            char buffer[4096];
            ssize_t n = read(http.out, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            pending.append(buffer, (size_t)n);
        }
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            httpLines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return httpLines;
    }

    ~FileService()
    {
        if (session)
            wComDevice_DestroySession(stack.device, session);
    }
};

class kelmClientServiceTest : public ::testing::Test {
protected:
    struct Keys {
        keyrecord::Place place;
        AuthReset authReset;
        Keys()
        {
            InstallKeyPair(CONTROLLER_ID, keyrecord::Key(2048, 0));
            InstallKeyPair(SERVICE_ID, keyrecord::Key(2048, 1));
        }
    };

    TestClock clock;
    LogCapture log;
    Keys keys;
    cloudtest::RouterPeer router;
    FileService service;

    void SetUp() override
    {
        ASSERT_EQ(0, StateMachineWorker_Initialize());
        ASSERT_EQ(0, BridgeHandler_Initialize());
        ASSERT_TRUE(router.Start());
        ComValue id = UuidValue(CONTROLLER_ID);
        ASSERT_EQ(0, CloudClient_InitializeGlobal("127.0.0.1", router.port, &id));
        ASSERT_TRUE(service.StartHttp(keys.place.root.dir.path));
        ASSERT_TRUE(service.Join(router.port));
    }
    void TearDown() override
    {
        while (g_KelmClient && g_KelmClient->queue.count > 0) {
            kelmClientFile *transfer = (kelmClientFile *)LinkedList_GetFirst(&g_KelmClient->queue);
            kelmClientFile_DisposePtr(&transfer);
        }
        RunUntil([] { return !HttpRunning(); }, 15000);
        kelmClient_Dispose();
        /* The auth client the session layer made has a session on the cloud client. */
        Auth_Client_DisposeGlobal();
        CloudClient_DisposeGlobal();
        BridgeHandler_Dispose();
        StateMachineWorker_Dispose();
    }

    static bool HttpRunning() { return WebPeer_RequestsRunning(); }

    /* Controller and service, 1 ms of test time per turn, each turn given
     * up to a millisecond of real time for the peers' bytes. */
    template <typename Done> bool RunUntil(Done done, int realMs = 20000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)realMs;
        while (!done()) {
            if (Peers_RealMs() >= end)
                return false;
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            if (g_CloudClient)
                CloudClient_CheckLink(g_CloudClient, 1, now);
            service.stack.Step(now);
            struct pollfd p = {service.fd, POLLIN, 0};
            poll(&p, 1, 1);
            clock.Advance(1);
        }
        return true;
    }

    /* No line the test caused holds a key. */
    void ExpectNoKeyLogged()
    {
        for (const std::string &text : log.Texts()) {
            EXPECT_EQ(text.find(WRITE_HEX), std::string::npos) << text;
            EXPECT_EQ(text.find(READ_HEX), std::string::npos) << text;
            EXPECT_EQ(text.find("13131313131313131313131313131313"), std::string::npos) << text;
        }
    }
};

}  // namespace

/* A first write key the store refuses makes the upload fail with 403 (the
 * HTTP client logs it); the whole exchange is retried 5000 ms later and the
 * second key works. The upload keeps the https scheme and the port the
 * service named; then the read-key URL downloads the same bytes. */
TEST_F(kelmClientServiceTest, UploadsOverHttpsToTheNamedPortAndDownloadsWithTheReadKey)
{
    std::string content;
    for (int i = 0; i < 3000; i++)
        content += "line " + std::to_string(i) + "\n";
    WriteWholeFile("report.bin", content);
    service.answers = {{0, WRONG_KEY}, {0, WRITE_KEY}};

    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("report.bin", &handle));
    ASSERT_TRUE(RunUntil([&] { return handle->state == kelmClientFile_DONE || handle->state == kelmClientFile_FAILED; }, 60000))
        << "state " << handle->state;
    ASSERT_EQ(kelmClientFile_DONE, handle->state);
    EXPECT_FLOAT_EQ(100.0f, handle->progress);

    ASSERT_EQ(2u, service.requests.size());
    std::string md5 = RunCommand("md5sum report.bin | cut -c1-32");
    md5.erase(md5.find_last_not_of("\n") + 1);
    for (const Request &r : service.requests) {
        EXPECT_TRUE(r.wellFormed);
        EXPECT_EQ(1, r.version);
        EXPECT_EQ(content.size(), r.size);
        EXPECT_EQ(1, r.digestKind);
        EXPECT_EQ(md5, r.digest);
        EXPECT_EQ("report.bin", r.path);
    }
    std::vector<std::string> puts;
    for (const std::string &line : service.HttpLines())
        if (line.rfind("PUT ", 0) == 0)
            puts.push_back(line);
    ASSERT_EQ(2u, puts.size());
    std::string wrong;
    for (int i = 0; i < 16; i++)
        wrong += "13";
    EXPECT_EQ(0u, puts[0].rfind("PUT /files/report.bin " + wrong + " 403 ", 0)) << puts[0];
    EXPECT_EQ(std::string("PUT /files/report.bin ") + WRITE_HEX + " 201 " + std::to_string(content.size()) + " " + md5,
              puts[1]);
    EXPECT_EQ(content, ReadWholeFile(service.dir.File("store/files/report.bin")));

    std::string readUrl = kelmClientFile_GetURL(handle, 0);
    EXPECT_EQ(service.Url("report.bin") + "?key=" + READ_HEX, readUrl);
    FileTransferHandle copy = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFileForReceive("copy.bin", readUrl.c_str(), &copy));
    ASSERT_TRUE(RunUntil([&] { return copy->state == kelmClientFile_DONE; }));
    EXPECT_EQ(content, ReadWholeFile("copy.bin"));
    EXPECT_FLOAT_EQ(100.0f, copy->progress);
    ExpectNoKeyLogged();
}
