/*
 * Drives the global NTP client against a scripted UDP server in a separate Python process, and
 * checks the callback it gives for good, unusable, missing and unreachable answers. Time runs on
 * two clocks: the client sees the fixture's test clock, which moves when a step advances it, while
 * the server and the sockets run in real time. Tests therefore start the server, point the client
 * at its port, start a request, step until the client waits, sleep briefly so the datagrams can
 * arrive, then step again to have them read. Results collect in the fixture's list of calls.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/UDP/NTPClient.h"
#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"

#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* tests/peers/sntp_server.py with its list of replies. */
struct SntpServer {
    PeerProcess process;
    uint16_t port = 0;

    // Each entry becomes its own option pair, so {"kiss", "good"} is passed as --reply kiss
    // --reply good, in that order. The call returns true once the server has announced a nonzero
    // port; no announcement leaves the port at 0 and gives false.
    bool Start(const std::vector<std::string> &replies, uint32_t seconds = 3913056000u)
    {
        std::vector<std::string> args = {"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/sntp_server.py",
                                         "--seconds", std::to_string(seconds)};
        for (const std::string &r : replies) {
            args.push_back("--reply");
            args.push_back(r);
        }
        if (!process.Start(args))
            return false;
        std::string line = process.WaitForLine("LISTENING");
        port = line.empty() ? 0 : (uint16_t)atoi(line.c_str() + strlen("LISTENING "));
        return port != 0;
    }
    /* The hex of the next request the server saw, "" none within ms. */
    std::string Request(int ms = 3000)
    {
        std::string line = process.WaitForLine("REQUEST", ms);
        return line.empty() ? "" : line.substr(strlen("REQUEST "));
    }
};

// One callback as received. The tests expect status 0 with a Unix time in ms, or status 1 with
// time 0; now is the clock value given to the callback, which the time-out tests compare with the
// start of the wait.
struct Call {
    int32_t status;
    uint64_t time;
    uint64_t now;
};

struct NtpTest : ::testing::Test {
    TestClock clock;
    SntpServer server;
    std::vector<Call> calls;
    // Optional hook run inside the client's callback. It is a plain function pointer, so a test
    // can set it from a lambda without captures; the fixture comes in as the first argument.
    void (*onCall)(NtpTest *, NTPClient *) = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    }
    void TearDown() override
    {
        // The client goes before the worker because some tests end with a request still running,
        // whose task the worker holds.
        NTPClient_DisposeGlobal();
        Vexa_DNSClient_Dispose();
        StateMachineWorker_Dispose();
        // The server address is set without naming a client, so it would otherwise carry over into
        // the next test.
        NTPClient_SetServer(NTPClient_DEFAULT_SERVER, NTPClient_DEFAULT_PORT);
    }
    static void Callback(NTPClient *client, uint64_t now, int32_t status, void *context, uint64_t time)
    {
        NtpTest *test = (NtpTest *)context;
        // Recorded before the hook runs, because the hook may dispose of the client.
        test->calls.push_back({status, time, now});
        if (test->onCall)
            test->onCall(test, client);
    }
    void Serve(const std::vector<std::string> &replies, uint32_t seconds = 3913056000u)
    {
        ASSERT_TRUE(server.Start(replies, seconds));
        ASSERT_EQ(NTPClient_SetServer("127.0.0.1", server.port), 0);
    }
    // The null client selects the global one, and this fixture is the context that Callback casts
    // back. The result is 0 when a request started, 1 when one is already running and -2 when
    // there is no client.
    int Get() { return NTPClient_Get(nullptr, this, Callback); }
    void Step(uint64_t advance = 10)
    {
        clock.Advance(advance);
        StateMachineWorker_Work(&clock.mono);
    }
    /* Steps until the request has gone out and the server's replies have
     * had time to arrive and be read, without moving past any time-out. */
    std::string StepUntilSent()
    {
        // Bounded to ten turns, so a client that never reaches the wait state fails the test
        // instead of hanging it.
        for (int i = 0; i < 10 && g_NTPClient->state != NTPClient_State_Wait; i++)
            Step();
        std::string request = server.Request();
        usleep(50000);
        for (int i = 0; i < 10; i++)
            Step(1);
        return request;
    }
    /* Steps on, 100 ms at a time, until the callback came or limit ms passed. */
    void StepFor(uint64_t limit)
    {
        uint64_t end = clock.mono + limit;
        while (calls.empty() && clock.mono < end)
            Step(100);
        // One more turn after the callback lets the task finish and the client go idle or be
        // freed. It also runs when the callback had already come before the loop.
        Step();
    }
};

TEST_F(NtpTest, RequestIsOneClientPacketAndTheTransmitSecondsComeBackAsUnixMs)
{
    // NTP counts seconds from 1900, 2208988800 before the Unix epoch: 3913056000 - 2208988800 =
    // 1704067200 s. The 32-bit counter wraps, so 0 has to be read as 2^32, giving 2085978496 s,
    // exactly one second after the result for 4294967295.
    struct {
        uint32_t seconds;
        uint64_t unixMs;
    } cases[] = {{3913056000u, 1704067200000ULL},      /* 2024-01-01 */
                 {0u, 2085978496000ULL},               /* era 1 begins, 2036-02-07 06:28:16 */
                 {4294967295u, 2085978495000ULL}};
    for (auto &c : cases) {
        SntpServer peer;
        ASSERT_TRUE(peer.Start({"good"}, c.seconds));
        ASSERT_EQ(NTPClient_SetServer("127.0.0.1", peer.port), 0);
        calls.clear();
        ASSERT_EQ(Get(), 0);
        EXPECT_NE(g_NTPClient->task, nullptr);
        for (int i = 0; i < 10 && g_NTPClient->state != NTPClient_State_Wait; i++)
            Step();
        std::string request = peer.Request();
        ASSERT_EQ(request.size(), 96u) << "48 bytes";
        // Two hex digits per byte: "1b" and 78 zeros are the first 40 bytes, and the remaining 16
        // digits are the 8-byte transmit field.
        EXPECT_EQ(request.substr(0, 80), "1b" + std::string(78, '0')) << "0x1B, then zeros up to the transmit field";
        EXPECT_NE(request.substr(80), std::string(16, '0')) << "the transmit field carries the nonce";
        // Sleeps one real millisecond per simulated one, so the reply has time to arrive while the
        // test clock moves at most 1000 ms.
        for (int i = 0; i < 1000 && calls.empty(); i++) {
            usleep(1000);
            Step(1);
        }
        ASSERT_EQ(calls.size(), 1u) << c.seconds;
        EXPECT_EQ(calls[0].status, 0);
        EXPECT_EQ(calls[0].time, c.unixMs) << c.seconds;
        Step();
        EXPECT_EQ(g_NTPClient->state, NTPClient_State_Idle);
        EXPECT_EQ(g_NTPClient->task, nullptr) << "the task exists only while a request runs";
        EXPECT_EQ(g_NTPClient->udp, nullptr);
    }
}

/* A datagram that is not the server's answer to this request gives no
 * time; a good answer after it still does. */
TEST_F(NtpTest, RepliesThatAreNoAnswerToTheRequestAreIgnored)
{
    const char *kinds[] = {"client-mode", "kiss", "alarm", "zero-transmit", "wrong-origin", "short"};
    for (const char *kind : kinds) {
        // Each kind runs twice. Alone, it must end in the time-out's failure; followed by a good
        // reply, it must still succeed, which shows that the bad datagram did not end the request.
        for (bool goodAfter : {false, true}) {
            SntpServer peer;
            std::vector<std::string> replies = {kind};
            if (goodAfter)
                replies.push_back("good");
            ASSERT_TRUE(peer.Start(replies));
            ASSERT_EQ(NTPClient_SetServer("127.0.0.1", peer.port), 0);
            calls.clear();
            ASSERT_EQ(Get(), 0);
            for (int i = 0; i < 10 && g_NTPClient->state != NTPClient_State_Wait; i++)
                Step();
            ASSERT_FALSE(peer.Request().empty());
            usleep(50000);
            for (int i = 0; i < 10; i++)
                Step(1);
            StepFor(NTPClient_REPLY_TIMEOUT_MS);
            ASSERT_EQ(calls.size(), 1u) << kind;
            EXPECT_EQ(calls[0].status, goodAfter ? 0 : 1) << kind << (goodAfter ? " then good" : " alone");
            EXPECT_EQ(calls[0].time, goodAfter ? 1704067200000ULL : 0u) << kind;
            Step();
        }
    }
}

TEST_F(NtpTest, SilentServerEndsWithOneFailureAtTheReplyTimeout)
{
    Serve({"none"});
    ASSERT_EQ(Get(), 0);
    for (int i = 0; i < 10 && g_NTPClient->state != NTPClient_State_Wait; i++)
        Step();
    uint64_t sentAt = clock.mono;
    ASSERT_EQ(g_NTPClient->state, NTPClient_State_Wait);
    // Stops short of the time-out: if that were 1000 ms, nine steps would reach 900 and the tenth
    // would not be taken. The 200 ms that follow then cross it.
    while (clock.mono + 100 < sentAt + NTPClient_REPLY_TIMEOUT_MS)
        Step(100);
    EXPECT_TRUE(calls.empty()) << "not before the time-out";
    StepFor(200);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 1);
    EXPECT_EQ(calls[0].time, 0u);
    EXPECT_GE(calls[0].now, sentAt + NTPClient_REPLY_TIMEOUT_MS);
    for (int i = 0; i < 20; i++)
        Step(1000);
    EXPECT_EQ(calls.size(), 1u) << "exactly one callback";

    EXPECT_EQ(Get(), 0) << "the next request starts";
    EXPECT_NE(g_NTPClient->task, nullptr);
}

TEST_F(NtpTest, SecondGetWhileARequestRunsChangesNothing)
{
    // Static so that the lambda can count without a capture, which it needs to convert to a
    // callback pointer. The reset matters when the test is repeated in one process.
    static int strayCalls;
    strayCalls = 0;
    NTPClientCallback stray = [](NTPClient *, uint64_t, int32_t, void *, uint64_t) { strayCalls++; };
    Serve({"good"});
    ASSERT_EQ(Get(), 0);
    StateMachineTask *task = g_NTPClient->task;
    EXPECT_EQ(NTPClient_Get(nullptr, nullptr, stray), 1) << "before the send";
    EXPECT_EQ(g_NTPClient->context, this);
    EXPECT_EQ(g_NTPClient->task, task);
    for (int i = 0; i < 10 && g_NTPClient->state != NTPClient_State_Wait; i++)
        Step();
    EXPECT_EQ(NTPClient_Get(nullptr, nullptr, stray), 1) << "while waiting";
    ASSERT_FALSE(server.Request().empty());
    usleep(50000);
    StepFor(NTPClient_REPLY_TIMEOUT_MS);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 0);
    for (int i = 0; i < 10; i++)
        Step(1000);
    EXPECT_EQ(calls.size(), 1u) << "once";
    EXPECT_EQ(strayCalls, 0);
}

/* A server name that never resolves (the resolver is silent) would keep
 * the request, and every later one, waiting for good. */
TEST_F(NtpTest, ServerThatCannotBeReachedEndsTheRequest)
{
    ASSERT_EQ(NTPClient_SetServer("time.test", 123), 0);
    ASSERT_EQ(Get(), 0);
    Step();
    ASSERT_EQ(calls.size(), 1u) << "no resolver: the name fails at once";
    EXPECT_EQ(calls[0].status, 1);
    Step();
    calls.clear();

    uint16_t silentPort = 0;
    // A bound socket that nobody reads: queries sent to it get no answer, so the connect time-out
    // has to end the request.
    int silent = Peers_BindLoopback(SOCK_DGRAM, &silentPort);
    ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, silentPort), 0);
    ASSERT_EQ(Get(), 0);
    uint64_t startedAt = clock.mono;
    StepFor(NTPClient_CONNECT_TIMEOUT_MS + 1000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 1);
    EXPECT_GE(calls[0].now, startedAt + NTPClient_CONNECT_TIMEOUT_MS);
    Step();
    EXPECT_EQ(Get(), 0) << "and the next one can start";
    close(silent);
}

TEST_F(NtpTest, DisposeFromTheCallbackFreesTheClientOnTheNextTurn)
{
    Serve({"good"});
    // The client is disposed of while its own task is still inside the callback, so the release
    // has to wait until that call has returned.
    onCall = [](NtpTest *, NTPClient *client) { NTPClient_Dispose(client); };
    ASSERT_EQ(Get(), 0);
    StepUntilSent();
    StepFor(1000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(g_NTPClient, nullptr) << "freed by the task's next turn";

    NTPClient *idle = nullptr;
    ASSERT_EQ(NTPClient_InitializePtr(&idle), 0);
    NTPClient_Dispose(idle);    /* no task: freed at once, or the sanitizer reports a leak */

    // The dispose in the callback left no global client, so this creates a new one; a second call
    // finds it and returns 1.
    ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    EXPECT_EQ(NTPClient_InitializeGlobal(), 1);
    ASSERT_EQ(Get(), 0);
    Step();
    NTPClient_DisposeGlobal();  /* during a request */
    EXPECT_EQ(g_NTPClient, nullptr);
    // Gives the worker a turn after the client was disposed of in mid-request, so a task still
    // using it would show up here.
    Step();
    EXPECT_EQ(Get(), -2) << "no client";
}

}  // namespace
