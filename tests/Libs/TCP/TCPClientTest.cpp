/*
 * Drives TCPClient against loopback peers: listeners owned by the test, a port nobody listens on,
 * a dnsmasq process for names, and a wComLink that uses the client as its carrier. Connect gives 0
 * once a connection is under way, 2 while the name is still being resolved and 3 when it cannot
 * be, so a refused connection shows only in a later read. Nothing is expected to block, hence the
 * waiting is done by PollUntil, which repeats a call in real time. Tests with timers move a
 * separate test clock by hand.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TCP/TCPClient.h"
#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"
#include "Libs/wCom/wComLink.h"

#include "TransportTestSupport.h"

#include <string>

namespace {

// Passes the client's result on unchanged, so callers can still tell bytes (positive), nothing yet
// (0) and an end or failure (negative) apart; only positive results touch the text.
int ReadSome(TCPClient *client, std::string *out)
{
    uint8_t buffer[256];
    int got = TCPClient_Read(client, buffer, sizeof(buffer));
    if (got > 0)
        out->append((const char *)buffer, (size_t)got);
    return got;
}

TEST(TCPClient, LocalHostsConnectOnTheFirstCallAndCarryBytesBothWays)
{
    for (const char *host : {"localhost", "127.0.0.1"}) {
        Listener listener;
        TCPClient *client = nullptr;
        ASSERT_EQ(TCPClient_InitializePtr(host, listener.port, &client), 0);
        EXPECT_EQ(client->state, TCPClient_State_New);
        EXPECT_EQ(TCPClient_Connect(client), 0) << host << ": no resolver needed";
        int peer = listener.Accept();
        ASSERT_GE(peer, 0) << host;

        Socket *first = client->socket;
        EXPECT_EQ(TCPClient_Connect(client), 0);
        EXPECT_EQ(client->socket, first) << "a second Connect creates nothing";

        const uint8_t hello[] = "hello";
        // Connect may return before the TCP handshake is done, so early writes may take nothing
        // and are repeated until all 5 bytes go in one call.
        EXPECT_TRUE(PollUntil([&] { return TCPClient_Write(client, hello, 5) == 5; }));
        char got[8] = {};
        EXPECT_EQ(read(peer, got, 5), 5);
        EXPECT_STREQ(got, "hello");
        ASSERT_EQ(write(peer, "back", 4), 4);
        std::string answer;
        EXPECT_TRUE(PollUntil([&] { return ReadSome(client, &answer) > 0; }));
        EXPECT_EQ(answer, "back");

        EXPECT_EQ(TCPClient_Disconnect(client), 1);
        EXPECT_EQ(client->state, TCPClient_State_Disconnected);
        EXPECT_EQ(client->socket, nullptr);
        EXPECT_EQ(TCPClient_Connect(client), 0) << "Connect after Disconnect starts over";
        // The first connection has already left the accept queue, so what arrives now can only
        // come from the second Connect.
        int again = listener.Accept();
        EXPECT_GE(again, 0) << "a new connection";
        close(again);
        close(peer);
        TCPClient_DisposePtr(&client);
        EXPECT_EQ(client, nullptr);
    }
}

/* The peer's close is seen at once, not after an inactivity time-out. */
TEST(TCPClient, PeerCloseIsEndOfStreamNotNothingYet)
{
    Listener listener;
    TCPClient client;
    ASSERT_EQ(TCPClient_Initialize(&client, "127.0.0.1", listener.port), 0);
    ASSERT_EQ(TCPClient_Connect(&client), 0);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "last", 4), 4);
    close(peer);
    std::string got;
    int result = 0;
    // Both the bytes and the close may be waiting before the first read. The loop goes on past the
    // 4 bytes and stops at the first negative result, which the assignment keeps for the check
    // below.
    EXPECT_TRUE(PollUntil([&] { return (result = ReadSome(&client, &got)) < 0; }));
    EXPECT_EQ(got, "last") << "bytes before the close are delivered first";
    EXPECT_EQ(result, ClientTransport_END_OF_STREAM);
    TCPClient_Dispose(&client);
}

TEST(TCPClient, RefusedConnectFailsTheNextRead)
{
    // With no listener on the port the kernel refuses the connection. That must read as -1, a
    // failure, and not as the end of a stream that once worked.
    uint16_t closedPort = Peers_FreePort(SOCK_STREAM);
    TCPClient client;
    ASSERT_EQ(TCPClient_Initialize(&client, "127.0.0.1", closedPort), 0);
    EXPECT_EQ(TCPClient_Connect(&client), 0) << "the outcome shows later";
    std::string got;
    int result = 0;
    EXPECT_TRUE(PollUntil([&] { return (result = ReadSome(&client, &got)) != 0; }));
    EXPECT_EQ(result, -1);
    TCPClient_Dispose(&client);
}

TEST(TCPClient, WithoutASocketReadAndWriteFailAndDisconnectIsHarmless)
{
    TCPClient client;
    ASSERT_EQ(TCPClient_Initialize(&client, "example.test", 80), 0);
    uint8_t buffer[4];
    EXPECT_EQ(TCPClient_Read(&client, buffer, 4), -1);
    EXPECT_EQ(TCPClient_Write(&client, buffer, 4), -1);
    EXPECT_EQ(TCPClient_Disconnect(&client), 1);
    // No resolver has been initialized in this test, so waiting would be pointless: the answer is
    // 3, not the 2 that asks the caller to try again.
    EXPECT_EQ(TCPClient_Connect(&client), 3) << "no resolver: the name cannot resolve";
    TCPClient_Dispose(&client);
    TCPClient_DisposePtr(nullptr);
    TCPClient *none = nullptr;
    TCPClient_DisposePtr(&none);
}

/* dnsmasq answers the name; until then Connect says "not yet" and leaves
 * the client as it was. */
TEST(TCPClient, NamedHostConnectsOnceTheResolverHasAnswered)
{
    Dnsmasq dnsmasq;
    ASSERT_TRUE(dnsmasq.Start({"--host-record=svc.test,127.0.0.1"}, "svc.test"));
    TestClock clock;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, dnsmasq.port), 0);
    Listener listener;
    TCPClient client;
    ASSERT_EQ(TCPClient_Initialize(&client, "svc.test", listener.port), 0);
    // The resolver's work function has not run yet, so no answer can be there. The state and
    // socket checks below show that a 2 leaves nothing half made.
    EXPECT_EQ(TCPClient_Connect(&client), 2);
    EXPECT_EQ(client.state, TCPClient_State_New);
    EXPECT_EQ(client.socket, nullptr);
    int result = 2;
    EXPECT_TRUE(PollUntil([&] {
        // Two clocks are at work: the test clock jumps a full work interval per step so that the
        // resolver is due, while PollUntil's short real sleeps give dnsmasq time to answer.
        clock.Advance(Vexa_DNSClient_WORK_INTERVAL_MS);
        Vexa_DNSClient_Work(g_Vexa_DNSClient->task, clock.mono);
        return (result = TCPClient_Connect(&client)) != 2;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_GE(listener.Accept(), 0);
    TCPClient_Dispose(&client);
    Vexa_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

/* The link layer reads a TCPClient as its carrier; the peer's close ends
 * the link at once instead of after the 6000 ms dead time. */
TEST(TCPClient, LinkOverTheClientEndsWhenThePeerCloses)
{
    TestClock clock;
    Listener listener;
    TCPClient client;
    ASSERT_EQ(TCPClient_Initialize(&client, "127.0.0.1", listener.port), 0);
    wComLink link;
    // The link gets the client's address and calls it through these four functions; it therefore
    // has to be disposed before the client.
    ASSERT_EQ(wComLink_Initialize(&link, &client, TCPClient_Connect, TCPClient_Read, TCPClient_Write,
                                  TCPClient_Disconnect), 0);
    wComLink_Work(&link, clock.mono);
    EXPECT_EQ(link.open, 1);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    uint8_t keepAlive[8];
    EXPECT_TRUE(PollUntil([&] {
        // Test time moves 1 ms per step until the keep-alive falls due. The poll with time-out 0
        // only looks whether bytes have arrived, leaving them for the read below.
        clock.Advance(1);
        wComLink_Work(&link, clock.mono);
        struct pollfd p = {peer, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }));
    EXPECT_EQ(read(peer, keepAlive, sizeof(keepAlive)), 5) << "the link's keep-alive frame arrived";
    EXPECT_EQ(keepAlive[0], wComLink_MARKER_KEEPALIVE);

    /* Closed well before the next keep-alive is due, so no failing write
     * can be what ends the link: only the read of the end. */
    close(peer);
    uint64_t quietUntil = clock.mono + wComLink_KEEPALIVE_MS / 2;
    // The clock stops at quietUntil while the link keeps working. With at least 1 ms of real sleep
    // per step, 1000 ms of real time also allow no more than about 1000 ms of test time, far below
    // the dead time, so a time-out cannot pass for the close.
    EXPECT_TRUE(PollUntil([&] {
        if (clock.mono < quietUntil)
            clock.Advance(1);
        wComLink_Work(&link, clock.mono);
        return link.open == 0;
    }, 1000));
    EXPECT_EQ(client.state, TCPClient_State_Disconnected) << "the link closed its carrier";
    wComLink_Dispose(&link);
    TCPClient_Dispose(&client);
}

}  // namespace
