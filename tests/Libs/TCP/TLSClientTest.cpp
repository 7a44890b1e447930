/*
 * Runs TLSClient against openssl s_server with certificates made for the test, and once against a
 * plain listener that hangs up. A Connect result of 0 means only that TCP is up and TLS is
 * prepared; the handshake runs inside the first Write, which is where a refused certificate or
 * protocol version shows. The fixture's helpers repeat the non-blocking calls until they settle.
 * Serve has to come before NewClient, which takes the server's port, and the CA bundle has to be
 * set before Connect. Many tests also check the error log, since it carries the reason for a
 * failure.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TCP/TLSClient.h"
#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"

#include "LogCapture.h"
#include "TransportTestSupport.h"

#include <string>

namespace {

struct TLSTest : ::testing::Test {
    TestCertificates certs;
    LogCapture log;
    SServer server;
    TLSClient *client = nullptr;

    // A fatal failure here keeps the test body from running, so no test goes on without its
    // certificates. TearDown runs all the same and then finds a null client.
    void SetUp() override { ASSERT_TRUE(certs.made); }
    void TearDown() override { TLSClient_DisposePtr(&client); }

    // With -rev the server sends each line back reversed. The ASSERT in this helper leaves only
    // the helper: the calling test goes on after a failed start.
    void Serve(const std::string &stem, std::vector<std::string> options = {"-rev"})
    {
        ASSERT_TRUE(server.Start(certs, stem, options));
    }
    void NewClient(const char *host, const std::string &bundle = "ca.pem")
    {
        // A test may call this several times; the previous client is released first, or its
        // pointer would be overwritten and the object leaked.
        TLSClient_DisposePtr(&client);
        ASSERT_EQ(TLSClient_InitializePtr(host, server.port, &client), 0);
        if (!bundle.empty())
            TLSClient_SetCABundle(client, certs.File(bundle).c_str());
    }
    /* Connect polled until it settles. */
    int Connect()
    {
        // Starts at 2, "not yet", so a time-out comes back as 2 and fails a test that expects 0 or
        // 3.
        int result = 2;
        PollUntil([&] { return (result = TLSClient_Connect(client)) != 2; });
        return result;
    }
    /* The first non-zero Write result. */
    int Write(const std::string &text)
    {
        int result = 0;
        // A result of 0 means try again. The same text and length are passed each time, as
        // mbedtls_ssl_write demands when an unfinished write is repeated.
        PollUntil([&] { return (result = TLSClient_Write(client, (const uint8_t *)text.data(), (int)text.size())) != 0; });
        return result;
    }
    /* Reads until want is in the text or a read fails; the last result. */
    int ReadUntil(std::string *text, const std::string &want)
    {
        int result = 0;
        PollUntil([&] {
            uint8_t buffer[512];
            result = TLSClient_Read(client, buffer, sizeof(buffer));
            if (result > 0)
                text->append((const char *)buffer, (size_t)result);
            // An empty want switches the text search off, so the loop then runs to the end of the
            // stream or the time-out. When want is found, the result is the byte count of the last
            // read and thus positive.
            return result < 0 || (!want.empty() && text->find(want) != std::string::npos);
        });
        return result;
    }
    void RoundTrip()
    {
        // The newline counts among the 6 bytes and is needed because the server reverses line by
        // line: "hello\n" comes back as "olleh\n".
        ASSERT_EQ(Write("hello\n"), 6);
        std::string echoed;
        EXPECT_GT(ReadUntil(&echoed, "olleh"), 0) << echoed;
    }
    bool Logged(const std::string &part) { return log.Contains(NLOG_LEVEL_ERR, "TLSClient", part); }
};

TEST_F(TLSTest, TrustedServerForTheHostCarriesBytesBothWays)
{
    Serve("good");
    NewClient("localhost");
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(client->state, TLSClient_State_Ready);
    RoundTrip();
    EXPECT_EQ(TLSClient_Connect(client), 0) << "ready stays ready";
    EXPECT_EQ(log.CountTag("TLSClient"), 0);
}

/* Each refusal is the handshake's error from the first Write, with a log
 * line that says why. */
TEST_F(TLSTest, RefusedServersFailTheHandshakeAndTheLogSaysWhy)
{
    struct {
        const char *stem;
        std::vector<std::string> options;
        const char *reason;
    } cases[] = {
        {"wronghost", {"-rev"}, "The certificate Common Name (CN) does not match with the expected CN"},
        {"expired", {"-rev"}, "The certificate validity has expired"},
        {"unknownca", {"-rev"}, "The certificate is not correctly signed by the trusted CA"},
    };
    for (auto &c : cases) {
        SServer peer;
        ASSERT_TRUE(peer.Start(certs, c.stem, c.options));
        TLSClient_DisposePtr(&client);
        ASSERT_EQ(TLSClient_InitializePtr("localhost", peer.port, &client), 0);
        TLSClient_SetCABundle(client, certs.File("ca.pem").c_str());
        ASSERT_EQ(Connect(), 0) << c.stem;
        EXPECT_EQ(Write("hello\n"), MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) << c.stem;
        // 0x2700 is MBEDTLS_ERR_X509_CERT_VERIFY_FAILED in hex, the same error that Write has just
        // returned.
        EXPECT_TRUE(Logged("TLSClient: mbedtls_ssl_write failed: -0x2700")) << c.stem;
        EXPECT_TRUE(Logged(std::string("TLSClient: certificate verification failed: ") + c.reason)) << c.stem;
        uint8_t buffer[8];
        EXPECT_LT(TLSClient_Read(client, buffer, sizeof(buffer)), 0) << c.stem << ": no data after a refusal";
        // Without this the "-0x2700" line of one case would still be there to satisfy the check of
        // the next.
        log.lines.clear();
    }
}

TEST_F(TLSTest, ServerOfferingOnlyTls11IsRefused)
{
    // OpenSSL's stricter security levels rule out TLS 1.1; level 0 makes the server really offer
    // it, so that the refusal comes from the client.
    Serve("good", {"-rev", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    NewClient("localhost");
    ASSERT_EQ(Connect(), 0);
    int result = Write("hello\n");
    EXPECT_LT(result, 0);
    EXPECT_TRUE(Logged("TLSClient: mbedtls_ssl_write failed: -0x"));
}

TEST_F(TLSTest, CABundleIsRequiredAndPartlyBrokenBundlesAreUsed)
{
    Serve("good");
    NewClient("localhost", "");
    // Called directly instead of through the polling helper: a missing bundle has to fail on the
    // first call.
    EXPECT_EQ(TLSClient_Connect(client), 3) << "no CA bundle, no connection";
    EXPECT_EQ(client->state, TLSClient_State_Failed);
    EXPECT_EQ(log.CountTag("TLSClient"), 0) << "and no log line";

    NewClient("localhost", "missing.pem");
    EXPECT_EQ(TLSClient_Connect(client), 3);
    EXPECT_TRUE(Logged("TLSClient: mbedtls_x509_crt_parse_file failed: "));

    // mbedtls_x509_crt_parse_file skips certificates it cannot parse and returns their number as a
    // positive value. Only a negative result may count as failure, and the round trip proves that
    // the CA was still loaded.
    NewClient("localhost", "junk-bundle.pem");
    EXPECT_EQ(Connect(), 0);
    RoundTrip();
}

TEST_F(TLSTest, ServerCloseNotifyEndsTheStreamWithoutALogLine)
{
    // With -www the server answers a GET with a status page and then closes the TLS session
    // properly, which gives PEER_CLOSE_NOTIFY instead of a bare end of connection.
    Serve("good", {"-www"});
    NewClient("localhost");
    ASSERT_EQ(Connect(), 0);
    ASSERT_GT(Write("GET / HTTP/1.0\r\n\r\n"), 0);
    std::string page;
    EXPECT_EQ(ReadUntil(&page, ""), MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY);
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page.substr(0, 80);
    EXPECT_FALSE(Logged("mbedtls_ssl_read failed"));
}

/* A connection that simply ends (the server process gone, or a peer that
 * closes during the handshake) is an end, never "nothing yet". */
TEST_F(TLSTest, ConnectionClosedWithoutCloseNotifyIsEndOfStream)
{
    Serve("good");
    NewClient("localhost");
    ASSERT_EQ(Connect(), 0);
    RoundTrip();
    // The round trip has completed the handshake, so stopping the process cuts a live session.
    // 0x7280 in the log line is MBEDTLS_ERR_SSL_CONN_EOF.
    server.process.Stop();
    std::string rest;
    EXPECT_EQ(ReadUntil(&rest, ""), MBEDTLS_ERR_SSL_CONN_EOF);
    EXPECT_TRUE(Logged("TLSClient: mbedtls_ssl_read failed: -0x7280"));

    Listener closer;
    TLSClient_DisposePtr(&client);
    ASSERT_EQ(TLSClient_InitializePtr("127.0.0.1", closer.port, &client), 0);
    TLSClient_SetCABundle(client, certs.File("ca.pem").c_str());
    ASSERT_EQ(Connect(), 0);
    int result = 0;
    bool closed = false;
    PollUntil([&] {
        if (!closed) {
            // Accept must not wait here, because the client moves on only when this same loop
            // calls Write. The flag makes sure that one connection is closed and no further one is
            // looked for.
            int peer = closer.Accept(0);
            if (peer >= 0) {
                close(peer);
                closed = true;
            }
        }
        result = TLSClient_Write(client, (const uint8_t *)"x", 1);
        return result != 0;
    });
    EXPECT_EQ(result, MBEDTLS_ERR_SSL_CONN_EOF);
}

/* One object, three connections: set up afresh each time (the sanitizers
 * see a leak or a use of the old socket), and a failed connect after a
 * good one leaves nothing to touch. */
TEST_F(TLSTest, ReconnectingObjectStartsEachConnectionAfresh)
{
    Serve("good");
    NewClient("localhost");
    ASSERT_EQ(Connect(), 0);
    RoundTrip();
    EXPECT_EQ(TLSClient_Disconnect(client), 1);
    EXPECT_EQ(client->state, TLSClient_State_Disconnected);
    uint8_t buffer[8];
    EXPECT_EQ(TLSClient_Read(client, buffer, sizeof(buffer)), -1) << "not ready: no read";
    EXPECT_EQ(TLSClient_Write(client, buffer, sizeof(buffer)), -1);

    ASSERT_EQ(Connect(), 0);
    RoundTrip();
    TLSClient_Disconnect(client);

    server.process.Stop();
    // Nothing listens on the port any more. Unlike TCPClient, whose Connect gives 0 and lets a
    // later read fail, this Connect reports the refusal itself, as 3.
    EXPECT_EQ(Connect(), 3);
    EXPECT_EQ(client->state, TLSClient_State_Failed);
    EXPECT_TRUE(Logged("TLSClient: TCP connect to localhost:" + std::to_string(server.port) + " failed"));
    EXPECT_EQ(TLSClient_Disconnect(client), 1);
}

TEST_F(TLSTest, NamesResolveThroughTheResolverOrFailTheConnect)
{
    Serve("good");
    NewClient("nosuch.test");
    EXPECT_EQ(TLSClient_Connect(client), 3);
    EXPECT_TRUE(Logged("TLSClient: DNS resolve failed: 4"));

    Dnsmasq dnsmasq;
    ASSERT_TRUE(dnsmasq.Start({"--host-record=svc.test,127.0.0.1"}, "svc.test"));
    TestClock clock;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, dnsmasq.port), 0);
    // The round trip at the end works only if the "good" certificate is valid for this name too,
    // since the client checks the host it was given.
    NewClient("svc.test");
    EXPECT_EQ(TLSClient_Connect(client), 2);
    EXPECT_EQ(client->state, TLSClient_State_Resolving);
    int result = 2;
    PollUntil([&] {
        clock.Advance(Vexa_DNSClient_WORK_INTERVAL_MS);
        Vexa_DNSClient_Work(g_Vexa_DNSClient->task, clock.mono);
        return (result = TLSClient_Connect(client)) != 2;
    });
    EXPECT_EQ(result, 0);
    RoundTrip();
    Vexa_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

}  // namespace
