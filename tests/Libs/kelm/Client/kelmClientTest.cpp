/* The file-transfer client's transfers on their own, with no cloud client:
 * the queue and its limits, the holders, the deadlines, the service's
 * answers to "req" as the session layer hands them over, and the upload URL
 * made from the URL the service names. */
#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/kelm/Client/kelmClient.h"
#include "Libs/wCom/Client/CloudClient.h"

#include "LogCapture.h"
#include "WebPeer.h"
#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const uint8_t READ_KEY[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t WRITE_KEY[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                               0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
const char *const READ_HEX = "00112233445566778899aabbccddeeff";
const char *const WRITE_HEX = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

/* The bytes of a service answer to "req". */
std::vector<uint8_t> Answer(uint8_t version, int8_t code, const char *url, int readBytes, int writeBytes)
{
    std::vector<uint8_t> body = {version, (uint8_t)code};
    if (url)
        body.insert(body.end(), url, url + strlen(url) + 1);
    body.insert(body.end(), READ_KEY, READ_KEY + readBytes);
    body.insert(body.end(), WRITE_KEY, WRITE_KEY + writeBytes);
    return body;
}

/* A loopback port nothing listens on: connections to it are refused. */
uint16_t ClosedPort()
{
    uint16_t port = 0;
    int fd = Peers_BindLoopback(SOCK_STREAM, &port);
    close(fd);
    return port;
}

class kelmClientTest : public ::testing::Test {
protected:
    TestClock clock;
    InTempDir work;
    LogCapture log;
    void SetUp() override { ASSERT_EQ(0, StateMachineWorker_Initialize()); }
    void TearDown() override
    {
        while (g_KelmClient && g_KelmClient->queue.count > 0) {
            kelmClientFile *transfer = (kelmClientFile *)LinkedList_GetFirst(&g_KelmClient->queue);
            kelmClientFile_DisposePtr(&transfer);
        }
        EndRequests();
        kelmClient_Dispose();
        StateMachineWorker_Dispose();
    }

    /* One worker turn at now. */
    void Turn(uint64_t now)
    {
        clock.SetMono(now);
        StateMachineWorker_Work(&now);
    }

    /* Lets running HTTP requests end (refused connections, time-outs). */
    void EndRequests() { WebPeer_EndRequests(&clock.mono); }
    static bool HttpRunning() { return WebPeer_RequestsRunning(); }

    kelmClientFile *Queued(const char *path)
    {
        kelmClientFile *transfer = nullptr;
        return kelmClient_GetFile(path, &transfer) == 0 ? transfer : nullptr;
    }

    int Reply(kelmClientFile *transfer, int32_t event, const std::vector<uint8_t> &body)
    {
        ComMessage reply;
        ComMessage_Initialize(&reply, ComMessage_Type_Response, (int32_t)body.size());
        Buffer_AddBuffer(&reply.body, body.data(), (uint32_t)body.size());
        int handled = kelmClientFile_req_callback(transfer, event, nullptr, &reply, clock.mono);
        ComMessage_Dispose(&reply);
        return handled;
    }
};

}  // namespace

TEST_F(kelmClientTest, AFileThatAppearsLaterIsRequestedOnTheNextStep)
{
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("later.bin", &handle));
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(kelmClientFile_WAIT_FILE, handle->state);
    EXPECT_EQ(-2, kelmClientFile_Send(handle));
    Turn(1000);
    EXPECT_EQ(kelmClientFile_WAIT_FILE, handle->state);
    WriteWholeFile("later.bin", "contents");
    Turn(1001);
    EXPECT_EQ(kelmClientFile_REQUEST, handle->state) << "no session: it waits there";
    Turn(5000);
    EXPECT_EQ(kelmClientFile_REQUEST, handle->state);
    EXPECT_EQ(1, kelmClientFile_Send(handle));

    WriteWholeFile("now.bin", "x");
    FileTransferHandle present = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("now.bin", &present));
    EXPECT_EQ(kelmClientFile_REQUEST, present->state);
    EXPECT_EQ(1, present->fileSize);
}

TEST_F(kelmClientTest, OpensOfOnePathShareATransferAndEachHolderCloses)
{
    WriteWholeFile("shared.bin", "abc");
    FileTransferHandle a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("shared.bin", &a));
    ASSERT_EQ(0, kelmClient_OpenFile("shared.bin", &b));
    ASSERT_EQ(0, kelmClient_OpenFileForReceive("shared.bin", "https://localhost/x", &c));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(3, a->holders.count);
    kelmClientFile *transfer = a;
    kelmClient_CloseFile(&a);
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(transfer, b) << "the other holders stay attached";
    EXPECT_EQ(2, transfer->holders.count);
    kelmClient_CloseFile(&a);       /* an empty handle is left alone */
    EXPECT_EQ(2, transfer->holders.count);
    EXPECT_EQ(-2, kelmClient_OpenFileForReceive("other.bin", "", &a));
    EXPECT_EQ(-2, kelmClient_OpenFileForReceive(nullptr, "https://localhost/x", &a));
}

TEST_F(kelmClientTest, TheQueueAndTheFileSizeHaveLimits)
{
    std::vector<FileTransferHandle> handles(1002, nullptr);
    for (int i = 0; i < 1001; i++)
        ASSERT_EQ(0, kelmClient_OpenFile(("f" + std::to_string(i)).c_str(), &handles[i])) << i;
    EXPECT_EQ(-1, kelmClient_OpenFile("one.too.many", &handles[1001]));
    EXPECT_EQ(nullptr, handles[1001]);
    EXPECT_EQ(1001, g_KelmClient->queue.count);
    EXPECT_EQ(nullptr, Queued("one.too.many")) << "a refused transfer is not kept";
    for (FileTransferHandle &handle : handles) {
        kelmClientFile *transfer = handle;
        kelmClient_CloseFile(&handle);
        kelmClientFile_DisposePtr(&transfer);
    }

    RunCommand("truncate -s 10485761 big && truncate -s 10485760 limit");
    FileTransferHandle big = nullptr, limit = nullptr;
    EXPECT_EQ(-1, kelmClient_OpenFile("big", &big));
    EXPECT_EQ(nullptr, Queued("big"));
    ASSERT_EQ(0, kelmClient_OpenFile("limit", &limit));
    EXPECT_EQ(10485760, limit->fileSize);
}

TEST_F(kelmClientTest, ATransferWithoutHoldersIsFreedAtItsDeadline)
{
    WriteWholeFile("a.bin", "abc");
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("a.bin", &handle));
    Turn(1000);                  /* the deadline begins: 11000 */
    kelmClient_CloseFile(&handle);
    Turn(10999);
    ASSERT_NE(nullptr, Queued("a.bin"));
    Turn(11000);
    EXPECT_EQ(nullptr, Queued("a.bin"));

    /* Held, it is never timed out. */
    ASSERT_EQ(0, kelmClient_OpenFile("a.bin", &handle));
    Turn(20000);
    Turn(100000);
    EXPECT_NE(nullptr, Queued("a.bin"));
}

TEST_F(kelmClientTest, ADownloadUnderWayPushesTheDeadlineWithAWarning)
{
    /* A listener that never answers: the download stays under way. */
    uint16_t port = 0;
    int fd = Peers_BindLoopback(SOCK_STREAM, &port);
    ASSERT_EQ(0, listen(fd, 4));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFileForReceive("f.bin", url.c_str(), &handle));
    EXPECT_EQ(kelmClientFile_DOWNLOAD, handle->state);
    kelmClient_CloseFile(&handle);
    Turn(1000);
    kelmClientFile *transfer = Queued("f.bin");
    ASSERT_NE(nullptr, transfer);
    EXPECT_EQ(kelmClientFile_DOWNLOADING, transfer->state);
    Turn(11000);
    EXPECT_EQ(transfer, Queued("f.bin"));
    EXPECT_EQ(kelmClientFile_DOWNLOADING, transfer->state);
    EXPECT_EQ(21000u, transfer->deadline);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "kelmClientFile", "Pushed kelmFile timeout 10 seconds forward!"));
    close(fd);
}

/* A holder may free its transfer while the download it started still
 * runs; the request's end must not reach the freed transfer. */
TEST_F(kelmClientTest, FreeingATransferWhileItsRequestRunsIsSafe)
{
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f.bin";
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFileForReceive("f.bin", url.c_str(), &handle));
    Turn(1000);
    ASSERT_EQ(kelmClientFile_DOWNLOADING, handle->state);
    kelmClientFile *transfer = handle;
    kelmClient_CloseFile(&handle);
    kelmClient_DequeueFile(transfer);
    kelmClientFile_DisposePtr(&transfer);
    ASSERT_TRUE(HttpRunning());
    EndRequests();
    EXPECT_FALSE(HttpRunning());
}

TEST_F(kelmClientTest, TheServiceAnswerDecidesTheNextState)
{
    const char *url = "https://files.example/store/a.bin";
    struct Case {
        const char *name;
        std::vector<uint8_t> body;
        int32_t state;
        const char *logged;     /* an error line, "" none */
        bool keys;              /* read key (and for code 0 the write key) taken */
    } cases[] = {
        {"upload wanted", Answer(1, 0, url, 16, 16), kelmClientFile_WRITE_KEY, "", true},
        {"held already", Answer(1, 1, url, 16, 0), kelmClientFile_HELD, "", true},
        {"service error", Answer(1, 3, url, 16, 16), kelmClientFile_ERROR,
         "Failed to request a kelmTransfer! Server returned errorcode: 3", false},
        {"negative code", Answer(1, -2, url, 16, 16), kelmClientFile_ERROR,
         "Failed to request a kelmTransfer! Server returned errorcode: -2", false},
        {"other version", Answer(2, 0, url, 16, 16), kelmClientFile_ERROR, "", false},
        {"no code", {1}, kelmClientFile_ERROR, "", false},
        {"url not ended", {1, 0, 'h', 't'}, kelmClientFile_ERROR, "Failed to read url from kelmServer response!", false},
        {"short read key", Answer(1, 1, url, 15, 0), kelmClientFile_ERROR,
         "Failed to read readKey from kelmServer response!", false},
        {"short write key", Answer(1, 0, url, 16, 15), kelmClientFile_ERROR,
         "Failed to read writeKey from kelmServer response!", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile("a.bin", "abc");
        FileTransferHandle handle = nullptr;
        ASSERT_EQ(0, kelmClient_OpenFile("a.bin", &handle));
        handle->state = kelmClientFile_WAIT_REPLY;
        size_t before = log.lines.size();
        EXPECT_EQ(1, Reply(handle, ComMessage_Event_RESPONSE, c.body));
        EXPECT_EQ(c.state, handle->state);
        if (*c.logged) {
            EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "kelmClientFile", c.logged));
        } else {
            EXPECT_EQ(before, log.lines.size());
        }
        if (c.keys) {
            EXPECT_STREQ(url, handle->url.text);
            EXPECT_EQ(0, memcmp(handle->readKey, READ_KEY, 16));
        }
        kelmClientFile *transfer = handle;
        kelmClient_CloseFile(&handle);
        kelmClientFile_DisposePtr(&transfer);
    }
}

TEST_F(kelmClientTest, AFileTheServiceHoldsIsDoneWithItsReadKeyURL)
{
    WriteWholeFile("a.bin", "abc");
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("a.bin", &handle));
    handle->state = kelmClientFile_WAIT_REPLY;
    Reply(handle, ComMessage_Event_RESPONSE, Answer(1, 1, "https://files.example/a.bin", 16, 0));
    Turn(1000);
    EXPECT_EQ(kelmClientFile_DONE, handle->state);
    EXPECT_FALSE(HttpRunning()) << "nothing is uploaded";
    EXPECT_EQ(std::string(16, '\0'), std::string((const char *)handle->writeKey, 16));
    EXPECT_EQ(std::string("https://files.example/a.bin?key=") + READ_HEX, kelmClientFile_GetURL(handle, 0));
    EXPECT_EQ(std::string("https://files.example/a.bin?key=") + std::string(32, '0'), kelmClientFile_GetURL(handle, 1));
}

TEST_F(kelmClientTest, FailuresAreRetriedAfterFiveSecondsAndTimeoutsAtOnce)
{
    WriteWholeFile("a.bin", "abc");
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("a.bin", &handle));

    handle->state = kelmClientFile_WAIT_REPLY;
    Reply(handle, ComMessage_Event_RESPONSE, Answer(1, 3, "https://files.example/a.bin", 16, 16));
    Turn(1000);
    EXPECT_EQ(kelmClientFile_RETRY, handle->state);
    Turn(5999);
    EXPECT_EQ(kelmClientFile_RETRY, handle->state);
    Turn(6000);
    EXPECT_EQ(kelmClientFile_REQUEST, handle->state) << "the request goes out again";

    handle->state = kelmClientFile_WAIT_REPLY;
    EXPECT_EQ(0, Reply(handle, ComMessage_Event_TIMEOUT, {}));
    EXPECT_EQ(kelmClientFile_REQUEST_TIMEOUT_STATE, handle->state);
    Turn(6001);
    EXPECT_EQ(kelmClientFile_REQUEST, handle->state);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "kelmClientFile",
                           "kelmClient failed to send file! Timeout occured when requesting to send file!"));

    handle->state = kelmClientFile_WAIT_REPLY;
    EXPECT_EQ(0, Reply(handle, ComMessage_Event_ERROR, {}));
    EXPECT_EQ(kelmClientFile_FAILED, handle->state);
    Turn(20000);
    EXPECT_EQ(kelmClientFile_FAILED, handle->state) << "a message error is not retried";
}

/* The upload goes where the service said: its scheme, host, port and
 * path, with the write key as the only query. */
TEST(kelmClientUploadURL, KeepsTheSchemeHostPortAndPath)
{
    struct Case {
        const char *given;
        int result;
        std::string upload;
    } cases[] = {
        {"https://files.example:8443/store/a.bin", 0, "https://files.example:8443/store/a.bin?key="},
        {"https://files.example/store/a.bin?old=1#f", 0, "https://files.example:443/store/a.bin?key="},
        {"http://files.example/a.bin", 0, "http://files.example:80/a.bin?key="},
        {"https://u:p@files.example:9000/a", 0, "https://files.example:9000/a?key="},
        {"https://files.example", 0, "https://files.example:443/?key="},
        {"/store/a.bin/relative", -1, ""},
        {"files.example/a.bin", -1, ""},
        {nullptr, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(none)");
        char out[256] = "";
        EXPECT_EQ(c.result, kelmClientFile_UploadURL(c.given, WRITE_KEY, out, sizeof(out)));
        if (c.result == 0) {
            EXPECT_EQ(c.upload + WRITE_HEX, out);
        }
    }
    char small[20];
    EXPECT_EQ(-2, kelmClientFile_UploadURL("https://files.example/a.bin", WRITE_KEY, small, sizeof(small)));
}

TEST_F(kelmClientTest, ProgressIsTakenOnlyWhileTheLengthIsKnown)
{
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f.bin";
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFileForReceive("f.bin", url.c_str(), &handle));
    Turn(1000);
    ASSERT_EQ(kelmClientFile_DOWNLOADING, handle->state);
    ASSERT_NE(nullptr, handle->request);
    SimpleHTTPClient client = {};
    struct Case {
        int32_t length;
        uint32_t transferred;
        float progress;
    } cases[] = {{-1, 100, 0.0f}, {0, 100, 0.0f}, {400, 100, 25.0f}, {-1, 300, 25.0f}, {400, 400, 100.0f}};
    for (const Case &c : cases) {
        client.contentLength = c.length;
        client.transferred = c.transferred;
        kelmClientFile_DOWNLOAD_Callback(handle->request, SimpleHTTPClient_Event_Progress, &client);
        EXPECT_FLOAT_EQ(c.progress, handle->progress) << c.length << " " << c.transferred;
    }
}

/* A client made before the cloud client opens its session once there is one. */
TEST_F(kelmClientTest, TheSessionOpensOnceTheCloudClientExists)
{
    WriteWholeFile("a.bin", "abc");
    FileTransferHandle handle = nullptr;
    ASSERT_EQ(0, kelmClient_OpenFile("a.bin", &handle));
    ASSERT_EQ(nullptr, g_KelmClient->session);
    ASSERT_EQ(0, BridgeHandler_Initialize());
    ComValue id;
    ASSERT_GT(ComValue_Parse("UUID(1a2b3c4d-0000-4000-8000-0000000000d1)", &id), 0);
    ASSERT_EQ(0, CloudClient_InitializeGlobal("127.0.0.1", ClosedPort(), &id));
    Turn(1000);
    ASSERT_NE(nullptr, g_KelmClient->session);
    EXPECT_NE(wComSessionEncrypt_PLAIN, g_KelmClient->session->session->encryptState) << "encryption asked for";
    EXPECT_EQ(kelmClientFile_REQUEST, handle->state) << "waiting for the encryption";
    EXPECT_EQ(1, kelmClient_Start());
    kelmClient_Stop();
    CloudClient_DisposeGlobal();
    BridgeHandler_Dispose();
}
