/* The client over its real carriers (TCP, TLS) against real servers on
 * loopback: lighttpd with Basic and Digest (MD5, SHA-256) authentication,
 * fixed, chunked and echoed bodies, with and without TLS; and the Python
 * server that stalls or closes at the wrong moment. */
#include "Libs/HTTP/SimpleHTTPClient.h"

#include "HTTPPeers.h"
#include "HTTPTestSupport.h"

#include <time.h>

namespace {

struct HTTPPeerTest : ::testing::Test, HTTPRecorder {
    LogCapture log;
    SandboxRoot root;

    void SetUp() override { ASSERT_EQ(StateMachineWorker_Initialize(), 0); }
    void TearDown() override { StateMachineWorker_Dispose(); }

    /* Real time, at most 20 s, until the final callback and the turn after. */
    bool Run()
    {
        struct timespec pause = {0, 100000};
        for (int i = 0; i < 200000 && !Finished(); i++) {
            StateMachineWorker_Work(nullptr);
            nanosleep(&pause, nullptr);
        }
        StateMachineWorker_Work(nullptr);
        return Finished();
    }

    /* The CA that the https requests trust, where the client looks for it. */
    void TrustCA(const std::string &caFile)
    {
        RunCommand("mkdir -p '" + root.Path("/etc/ssl/certs") + "' && cp '" + caFile + "' '" +
                   root.Path("/etc/ssl/certs/ca-certificates.crt") + "'");
    }
};

TEST_F(HTTPPeerTest, LighttpdBodiesFixedChunkedAndEchoed)
{
    LighttpdPeer server;
    ASSERT_TRUE(server.Start());
    std::string big;
    for (int i = 0; i < 300000; i++)
        big += (char)('a' + i % 26);
    server.AddFile("big.txt", big);

    struct Case {
        const char *path;
        std::string body;
    };
    for (const Case &c : {Case{"/fixed/small.txt", "hello"}, Case{"/cgi/chunked.sh", "part one,part two"},
                          Case{"/fixed/big.txt", big}}) {
        SCOPED_TRACE(c.path);
        events.clear();
        ASSERT_EQ(SimpleHTTPClient_GET(Config(server.Url(c.path))), 0);
        ASSERT_TRUE(Run());
        ASSERT_EQ(events.back().event, SimpleHTTPClient_Event_Done) << events.back().error;
        EXPECT_TRUE(events.back().body == c.body) << events.back().body.size();
    }

    /* A POST sends exactly its length; the echo shows what arrived. */
    events.clear();
    SimpleHTTPClientConfig *post = Config(server.Url("/cgi/echo.sh"));
    SimpleHTTPClient_Config_AddHeader(post, "Content-Type", "application/json");
    ASSERT_EQ(SimpleHTTPClient_POST(post, "{\"v\":1}IGNORED", 7), 0);
    ASSERT_TRUE(Run());
    ASSERT_EQ(events.back().event, SimpleHTTPClient_Event_Done) << events.back().error;
    EXPECT_EQ(events.back().body, "{\"v\":1}");

    /* A PUT of a file larger than one piece arrives whole. */
    events.clear();
    WriteWholeFile(root.Path("/up.bin"), big.substr(0, 50000));
    ASSERT_EQ(SimpleHTTPClient_PUT(server.Url("/cgi/echo.sh").c_str(), "/up.bin", 0, Record, Context()), 0);
    ASSERT_TRUE(Run());
    ASSERT_EQ(events.back().event, SimpleHTTPClient_Event_Done) << events.back().error;
    EXPECT_TRUE(events.back().body == big.substr(0, 50000)) << events.back().body.size();
}

TEST_F(HTTPPeerTest, LighttpdDownloadLandsOnlyWhenItsDigestMatches)
{
    LighttpdPeer server;
    ASSERT_TRUE(server.Start());
    std::string image(200000, 0);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 7 % 256);
    server.AddFile("image.bin", image);
    std::string hex = RunCommand("md5sum '" + server.dir.File("www/fixed/image.bin") + "'");
    uint8_t md5[16];
    for (int i = 0; i < 16; i++)
        md5[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);

    const std::string target = root.Path("/image.bin");   /* the client maps platform paths under the root */
    for (int match : {0, 1}) {
        SCOPED_TRACE(match);
        WriteWholeFile(target, "old");
        events.clear();
        SimpleHTTPClientConfig *c = Config(server.Url("/fixed/image.bin"));
        snprintf(c->filePath, sizeof(c->filePath), "/image.bin");
        memcpy(c->md5, md5, 16);
        c->md5[0] ^= match ? 0 : 1;
        ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(c), 0);
        ASSERT_TRUE(Run());
        EXPECT_EQ(events.back().event, match ? SimpleHTTPClient_Event_Done : SimpleHTTPClient_Event_Error);
        EXPECT_TRUE(ReadWholeFile(target) == (match ? image : "old"));
        EXPECT_NE(access((target + ".tmp").c_str(), F_OK), 0);
    }
}

TEST_F(HTTPPeerTest, LighttpdBasicAndDigestAuthorization)
{
    LighttpdPeer server;
    ASSERT_TRUE(server.Start());
    struct Case {
        const char *path;
        int32_t authType;
        const char *password;
        int32_t error;      /* 0: the page */
    };
    const Case cases[] = {
        {"/digest/f.txt", SimpleHTTPClient_Auth_Any, "s3cret", 0},
        {"/digest/f.txt", SimpleHTTPClient_Auth_Digest, "s3cret", 0},
        {"/digest256/f.txt", SimpleHTTPClient_Auth_Any, "s3cret", 0},
        {"/digest256/f.txt", SimpleHTTPClient_Auth_Basic, "s3cret", 0},   /* answered with Digest, never Basic */
        {"/basic/f.txt", SimpleHTTPClient_Auth_Basic, "s3cret", 0},
        {"/basic/f.txt", SimpleHTTPClient_Auth_Any, "s3cret", 0},
        {"/basic/f.txt", SimpleHTTPClient_Auth_Digest, "s3cret", 401},    /* Digest only: no Basic */
        {"/digest256/f.txt", SimpleHTTPClient_Auth_Any, "wrong", 401},
        {"/digest/f.txt", SimpleHTTPClient_Auth_None, "s3cret", 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " type " + std::to_string(c.authType) + " " + c.password);
        events.clear();
        SimpleHTTPClientConfig *config = Config(server.Url(c.path) + "?x=1");
        config->authType = c.authType;
        snprintf(config->user, sizeof(config->user), "%s", server.user.c_str());
        snprintf(config->password, sizeof(config->password), "%s", c.password);
        ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
        ASSERT_TRUE(Run());
        if (c.error) {
            EXPECT_EQ(events.back().error, c.error);
            continue;
        }
        ASSERT_EQ(events.back().event, SimpleHTTPClient_Event_Done) << events.back().error;
        EXPECT_EQ(events.back().body, "secret page");
    }
}

TEST_F(HTTPPeerTest, LighttpdOverTlsWithAVerifiedCertificate)
{
    LighttpdPeer server;
    ASSERT_TRUE(server.Start(true));
    TrustCA(server.dir.File("ca.pem"));

    struct Case {
        const char *path;
        int32_t authType;
    };
    for (const Case &c : {Case{"/fixed/small.txt", SimpleHTTPClient_Auth_None},
                          Case{"/basic/f.txt", SimpleHTTPClient_Auth_Basic},
                          Case{"/digest256/f.txt", SimpleHTTPClient_Auth_Any}}) {
        SCOPED_TRACE(c.path);
        events.clear();
        SimpleHTTPClientConfig *config = Config(server.Url(c.path, true));
        config->authType = c.authType;
        snprintf(config->user, sizeof(config->user), "vexa");
        snprintf(config->password, sizeof(config->password), "s3cret");
        ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
        ASSERT_TRUE(Run());
        ASSERT_EQ(events.back().event, SimpleHTTPClient_Event_Done) << events.back().error;
        EXPECT_EQ(events.back().body, c.authType ? "secret page" : "hello");
    }

    /* A server whose certificate no trusted CA signed gets nothing, not
     * even the Basic credentials that go out with the first request. */
    LighttpdPeer stranger;
    ASSERT_TRUE(stranger.Start(true, "unknownca"));
    events.clear();
    log.lines.clear();
    SimpleHTTPClientConfig *config = Config(stranger.Url("/basic/f.txt", true));
    config->authType = SimpleHTTPClient_Auth_Basic;
    snprintf(config->user, sizeof(config->user), "vexa");
    snprintf(config->password, sizeof(config->password), "s3cret");
    ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
    ASSERT_TRUE(Run());
    EXPECT_EQ(events.back().event, SimpleHTTPClient_Event_Error);
    EXPECT_EQ(events.back().error, SimpleHTTPClient_Error_ConnectionFailed) << "nothing was sent";
    EXPECT_TRUE(log.Contains("certificate verification failed")) << (log.lines.empty() ? "" : log.Texts().front());
}

/* Servers that stall or close early; time runs on the test clock, so the
 * time-outs pass without waiting for them. */
TEST_F(HTTPPeerTest, StallingAndClosingServers)
{
    struct Case {
        const char *mode;
        int32_t error;      /* 0: done */
    };
    for (const Case &c : {Case{"stall", 1}, Case{"stall-body", 1}, Case{"close-body", 4}, Case{"close-chunked", 4},
                          Case{"close-framed", 0}}) {
        SCOPED_TRACE(c.mode);
        MisbehavingPeer peer(c.mode);
        ASSERT_NE(peer.port, 0);
        TestClock clock;
        events.clear();
        ASSERT_EQ(SimpleHTTPClient_GET(Config(peer.Url("/x"))), 0);
        struct timespec pause = {0, 100000};
        uint64_t start = clock.mono;
        for (int i = 0; i < 100000 && !Finished(); i++) {
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            clock.Advance(5);
            nanosleep(&pause, nullptr);
        }
        StateMachineWorker_Work(nullptr);
        ASSERT_TRUE(Finished());
        if (c.error) {
            EXPECT_EQ(events.back().error, c.error);
            if (c.error == SimpleHTTPClient_Error_Timeout) {
                EXPECT_GE(clock.mono - start, SimpleHTTPClient_DEFAULT_TIMEOUT);
            } else {
                EXPECT_LT(clock.mono - start, SimpleHTTPClient_DEFAULT_TIMEOUT) << "a close is seen at once";
            }
            continue;
        }
        ASSERT_EQ(events.back().event, SimpleHTTPClient_Event_Done) << events.back().error;
        ASSERT_EQ(events.back().body.size(), 70000u);
        for (size_t i = 0; i < 70000; i += 997)
            ASSERT_EQ((uint8_t)events.back().body[i], i % 251) << i;
    }
}

}  // namespace
