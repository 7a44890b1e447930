/*
 * Runs the multicast and broadcast endpoints over real sockets and compares their frames with
 * those of an independent encoder. Most cases initialize an endpoint, hang a recorder above it,
 * open it and then step its state machine by hand, with a time that moves only when a step is
 * made. Datagrams travel in real time, so before a receive step the tests wait on the socket, not
 * on the endpoint's clock. A plain peer socket plays the other side, and one table of good and
 * damaged datagrams serves both kinds of endpoint.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/UDP/UDPBroadcast.h"
#include "Libs/UDP/UDPMulticast.h"

#include "../wCom/wComTestSupport.h"
#include "TestNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/* Fixed ports are safe: every case runs in a namespace of its own. */
constexpr uint16_t PORT = 47100;
const char *GROUP = "239.10.0.1";

Bytes FromHex(const std::string &hex)
{
    // Takes two digits at a time, so "0aff" gives 0x0A, 0xFF; an odd last digit is left out.
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

/* The frames python3-crcmod builds, as bytes. */
std::vector<Bytes> Frames(const std::vector<std::pair<uint8_t, Bytes>> &frames)
{
    std::vector<Bytes> out;
    for (const std::string &hex : OracleFrames(frames))
        out.push_back(FromHex(hex));
    return out;
}

// Fixture for the cases that need a network. It closes the sockets handed out by Peer, while each
// test disposes its own endpoint. The time given to the endpoints is now: it starts at the test
// clock's value and from then on is moved by Step alone.
struct UDPNet : ::testing::Test {
    TestClock clock;
    uint64_t now = 0;
    std::vector<int> sockets;

    void SetUp() override
    {
        if (TestNetwork_EnterNamespace() != 0)
            GTEST_SKIP() << TEST_NETWORK_SKIP_MESSAGE;
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        now = clock.mono;
    }
    void TearDown() override
    {
        for (int fd : sockets)
            close(fd);
        StateMachineWorker_Dispose();
    }

    static sockaddr_in Address(const char *ip, uint16_t port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    /* The test's own end: sends anything, and with a group receives what
     * goes to it. */
    int Peer(const char *group = nullptr)
    {
        // Non-blocking, because Drain reads until recv fails; on a blocking socket it would hang
        // once the queue is empty.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int on = 1;
        // Without SO_BROADCAST the kernel refuses a send to 255.255.255.255.
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        if (group) {
            // Has to be set before the bind, since the peer shares PORT with the endpoint's own
            // receive socket. Without a group the peer stays unbound, gets a port from the kernel
            // at its first send and hears nothing that goes to PORT.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            sockaddr_in any = Address("0.0.0.0", PORT);
            EXPECT_EQ(bind(fd, (sockaddr *)&any, sizeof(any)), 0);
            // The interface stays zero, which leaves the choice to the kernel's route for the
            // group.
            ip_mreq m = {};
            inet_pton(AF_INET, group, &m.imr_multiaddr);
            EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)), 0);
        }
        sockets.push_back(fd);
        return fd;
    }
    static void SendTo(int fd, const Bytes &datagram, const char *ip)
    {
        sockaddr_in to = Address(ip, PORT);
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, (sockaddr *)&to, sizeof(to)), (ssize_t)datagram.size());
    }
    static std::vector<Bytes> Drain(int fd)
    {
        std::vector<Bytes> out;
        uint8_t buffer[2048];
        ssize_t n;
        // Zero counts as a datagram, so an empty one is kept as an empty entry; only a failing
        // recv ends the loop.
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) >= 0)
            out.push_back(Bytes(buffer, buffer + n));
        return out;
    }
    /* Loopback hands a datagram over asynchronously: wait until it is there
     * (never for a time-out of the endpoint). */
    static void Arrive(int fd, int waitMs = 1000)
    {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, waitMs);
    }
    /* count datagrams, each awaited. */
    static std::vector<Bytes> Collect(int fd, size_t count)
    {
        std::vector<Bytes> out;
        uint8_t buffer[2048];
        // Gives up at the first datagram that does not come within Arrive's second, so the result
        // can be shorter than count and the caller's comparison fails instead of hanging.
        while (out.size() < count) {
            Arrive(fd);
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0)
                break;
            out.push_back(Bytes(buffer, buffer + n));
        }
        return out;
    }
    /* Receive and send steps until the layer above holds count messages. */
    void StepUntilReceived(UDPEndpoint *endpoint, const UpperRecorder &upper, size_t count)
    {
        // Bounded to 500 steps, so a message that never comes shows up in the caller's count. It
        // waits on the socket only in the receive state; in other states the step is made at once,
        // so that sending and opening are not held up.
        for (int i = 0; i < 500 && upper.received.size() < count; i++) {
            if (endpoint->state == UDPEndpoint_State_Receive)
                Arrive(endpoint->receiveSocket, 10);
            Step(endpoint);
        }
    }
    void Step(UDPEndpoint *endpoint, int steps = 1, uint64_t advance = 1)
    {
        for (int i = 0; i < steps; i++) {
            // Time moves before the work is done: after Step(endpoint, 1, 999) the endpoint has
            // seen a time 999 ms past the previous step.
            now += advance;
            UDPEndpoint_Work(endpoint, now);
        }
    }
    /* Start to the receive state: start, open receive, open send. */
    void Open(UDPEndpoint *endpoint)
    {
        // Works from the start state only, be it a new endpoint or one that has closed its sockets
        // after an error.
        Step(endpoint, 3);
        ASSERT_EQ(endpoint->state, UDPEndpoint_State_Receive);
    }
};

TEST_F(UDPNet, MulticastFramesMatchTheCrcmodOracleBothWays)
{
    UDPMulticast endpoint;
    ASSERT_EQ(UDPMulticast_Initialize(&endpoint, GROUP, PORT), 0);
    UpperRecorder upper;
    TestRandom random(7);
    std::vector<Bytes> bodies = {BytesOf("hello"), {}, random.Take(500), random.Take(199)};
    upper.outgoing = std::deque<Bytes>(bodies.begin(), bodies.end());
    endpoint.upper = upper.Layer();
    // Joins before the endpoint takes its first step, so the peer misses none of the frames.
    int peer = Peer(GROUP);
    Open(&endpoint);
    /* The group loops our own datagrams back. */
    StepUntilReceived(&endpoint, upper, bodies.size());
    EXPECT_EQ(upper.received.size(), bodies.size()) << "our own, looped back";
    EXPECT_TRUE(upper.outgoing.empty());

    std::vector<std::pair<uint8_t, Bytes>> expected;
    for (const Bytes &body : bodies)
        expected.push_back({0xFF, body});
    std::vector<Bytes> oracle = Frames(expected);
    EXPECT_EQ(Collect(peer, bodies.size()), oracle) << "one frame per datagram, nothing around it";
    // Catches anything sent beyond the expected frames, which Collect would leave in the queue.
    EXPECT_TRUE(Drain(peer).empty());

    // The looped-back messages have to go first, or they would already satisfy the count awaited
    // below.
    upper.received.clear();
    for (const Bytes &frame : oracle)
        SendTo(peer, frame, GROUP);
    StepUntilReceived(&endpoint, upper, bodies.size());
    ASSERT_EQ(upper.received.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); i++) {
        EXPECT_EQ(Hex(upper.received[i].body), Hex(bodies[i])) << i;
        EXPECT_EQ(upper.received[i].state, ComMessage_State_RECEIVED);
    }
    UDPMulticast_Dispose(&endpoint);
}

// One datagram and what an endpoint has to make of it. Both the multicast and the broadcast test
// run the whole table, so a new row must hold for both. The error is dereferenced in either test
// and must not be null.
struct DatagramCase {
    const char *name;
    Bytes datagram;
    const char *error;          /* "" none */
    bool handedUp;
};

std::vector<DatagramCase> DatagramCases()
{
    TestRandom random(11);
    Bytes full = random.Take(500);
    // A frame is a five-byte header, the body and two bytes of body CRC; with an empty body the
    // CRC is left out too. So "abc" takes 5 + 3 + 2 = 10 bytes, the empty body 5 and the 500-byte
    // body 507.
    std::vector<Bytes> f = Frames({{0xFF, BytesOf("abc")}, {0xFF, {}}, {0xFF, full}, {0xAA, {}}, {0xFF, BytesOf("xyz")}});
    Bytes abc = f[0], empty = f[1], big = f[2], keepAlive = f[3], xyz = f[4];
    // The header still claims 500 bytes, so 507 are due and 508 arrive.
    Bytes tooLong = big;
    tooLong.push_back(0);
    // Both frames are sound, but the first header accounts for 10 of the 20 bytes: a datagram
    // carries exactly one frame.
    Bytes twoFrames = abc;
    twoFrames.insert(twoFrames.end(), xyz.begin(), xyz.end());
    Bytes badHeader = abc;
    // Index 4 is the last byte of the header; the body begins at index 5.
    badHeader[4] ^= 1;
    Bytes badBody = abc;
    // Index 6 is the body's second byte: 'b', 0x62, becomes 0x22 while the body CRC stays as it
    // was.
    badBody[6] ^= 0x40;
    Bytes badBodyCrc = abc;
    badBodyCrc.back() ^= 1;
    Bytes shortBody = abc;
    shortBody.pop_back();
    /* A header that claims 501 bytes, in a datagram of exactly 501 + 7:
     * the size matches, but the body would run past the frame buffer. */
    Bytes claims501 = Frames({{0xFF, random.Take(501)}})[0];
    // The four-byte row is one byte short of a header, so it is refused by its size before its
    // contents count. The keep-alive comes from the encoder with a right CRC, and it is the
    // preamble 0xAA in place of 0xFF that fails.
    return {
        {"three-byte body", abc, "", true},
        {"empty body", empty, "", true},
        {"500-byte body, 507 bytes", big, "", true},
        {"508 bytes: a whole frame and one more", tooLong, "Size error!", false},
        {"a 501-byte body", claims501, "Size error!", false},
        {"two frames", twoFrames, "Size error!", false},
        {"a frame cut short", shortBody, "Size error!", false},
        {"keep-alive", keepAlive, "Preamble error!", false},
        {"header CRC", badHeader, "CRC_HEADER ERROR!", false},
        {"body changed", badBody, "CRC_BODY ERROR!", false},
        {"body CRC", badBodyCrc, "CRC_BODY ERROR!", false},
        {"four bytes", Bytes(abc.begin(), abc.begin() + 4), "Read size error (4)!", false},
        {"nothing", {}, "Read size error (0)!", false},
    };
}

TEST_F(UDPNet, MulticastChecksEveryDatagramInOrder)
{
    UDPMulticast endpoint;
    ASSERT_EQ(UDPMulticast_Initialize(&endpoint, GROUP, PORT), 0);
    UpperRecorder upper;
    endpoint.upper = upper.Layer();
    int peer = Peer();
    Open(&endpoint);
    for (const DatagramCase &c : DatagramCases()) {
        // A new capture for each case, so the counts below cover the lines of one datagram only.
        LogCapture log;
        upper.received.clear();
        SendTo(peer, c.datagram, GROUP);
        Arrive(endpoint.receiveSocket);
        // One step receives and one sends, so the next case meets the endpoint ready to receive
        // again.
        Step(&endpoint, 2);
        EXPECT_EQ(upper.received.size(), c.handedUp ? 1u : 0u) << c.name;
        if (c.handedUp && upper.received.size() == 1) {
            // Seven bytes of header and CRC surround a body: 10 - 7 = 3, 507 - 7 = 500. The
            // five-byte frame is taken apart, because 5 - 7 would wrap around in an unsigned type.
            EXPECT_EQ(upper.received[0].body.size(), c.datagram.size() == 5 ? 0u : c.datagram.size() - 7) << c.name;
        }
        if (*c.error) {
            EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "UDPMulticast", c.error), 1) << c.name;
            EXPECT_EQ(log.lines.size(), 1u) << c.name << ": one line per datagram";
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.name;
        }
    }
    UDPMulticast_Dispose(&endpoint);
}

/* Without a layer above, datagrams are still read and checked, and the
 * good ones dropped. */
TEST_F(UDPNet, WithoutAnUpperLayerDatagramsAreCheckedAndDropped)
{
    UDPMulticast endpoint;
    ASSERT_EQ(UDPMulticast_Initialize(&endpoint, GROUP, PORT), 0);
    int peer = Peer();
    Open(&endpoint);
    LogCapture log;
    std::vector<Bytes> f = Frames({{0xFF, BytesOf("abc")}, {0xAA, {}}});
    // The good frame goes first and must leave no line in the log; the keep-alive behind it proves
    // that checking still takes place.
    SendTo(peer, f[0], GROUP);
    SendTo(peer, f[1], GROUP);
    for (int i = 0; i < 2; i++) {
        Arrive(endpoint.receiveSocket);
        Step(&endpoint, 2);
    }
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"UDPMulticast: Preamble error!"});
    // Drains the endpoint's own socket, which relies on that socket not blocking.
    EXPECT_TRUE(Drain(endpoint.receiveSocket).empty()) << "both were read";
    UDPMulticast_Dispose(&endpoint);
}

TEST_F(UDPNet, BroadcastCarriesFramesAndIgnoresEmptyDatagrams)
{
    UDPBroadcast endpoint;
    ASSERT_EQ(UDPBroadcast_Initialize(&endpoint, "10.0.0.255", PORT), 0);
    EXPECT_STREQ(endpoint.address.text, "10.0.0.255") << "kept, not used";
    UpperRecorder upper;
    upper.outgoing = {BytesOf("to everyone")};
    endpoint.upper = upper.Layer();
    int peer = Peer();
    Open(&endpoint);
    StepUntilReceived(&endpoint, upper, 1);    /* send ours and hear it come back */
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(Hex(upper.received[0].body), Hex(BytesOf("to everyone")));

    for (const DatagramCase &c : DatagramCases()) {
        LogCapture log;
        upper.received.clear();
        // Sent to the limited broadcast address, not to the one the endpoint was given.
        SendTo(peer, c.datagram, "255.255.255.255");
        Arrive(endpoint.receiveSocket);
        Step(&endpoint, 2);
        EXPECT_EQ(upper.received.size(), c.handedUp ? 1u : 0u) << c.name;
        // The table expects a size error for the empty datagram, which holds for multicast; for
        // broadcast the expected count drops to 0 here.
        bool silent = c.datagram.empty();
        EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "UDPBroadcast", c.error), *c.error && !silent ? 1 : 0) << c.name;
        if (silent) {
            EXPECT_TRUE(log.lines.empty()) << "an empty datagram is ignored silently";
        }
    }
    UDPBroadcast_Dispose(&endpoint);
}

/* The broadcast port is taken: bind fails, the error names the stage, and
 * the endpoint starts over 1000 ms later, as often as needed. */
TEST_F(UDPNet, BroadcastBindFailureRetriesAfterItsPause)
{
    // The holder does not set SO_REUSEADDR, and sharing the address would need it on both sockets,
    // so the endpoint's bind has to fail.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in all = Address("255.255.255.255", PORT);
    ASSERT_EQ(bind(holder, (sockaddr *)&all, sizeof(all)), 0);
    UDPBroadcast endpoint;
    ASSERT_EQ(UDPBroadcast_Initialize(&endpoint, "", PORT), 0);
    LogCapture log;
    Step(&endpoint, 3);
    EXPECT_EQ(endpoint.state, UDPEndpoint_State_Wait);
    EXPECT_EQ(endpoint.errorStage, UDPEndpoint_Error_Bind);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "UDPBroadcast", "UDPBroadcast_State_Error: 4 (Address already in use)"), 1);
    uint64_t failedAt = now;
    // The third step above set failedAt, so this one runs at failedAt + 999 and must still wait.
    // The next runs at exactly 1000 and goes to the close state, and one more closes the sockets.
    Step(&endpoint, 1, failedAt + 999 - now);
    EXPECT_EQ(endpoint.state, UDPEndpoint_State_Wait);
    Step(&endpoint, 1);
    EXPECT_EQ(endpoint.state, UDPEndpoint_State_Close);
    Step(&endpoint, 1);
    EXPECT_EQ(endpoint.receiveSocket, -1);
    EXPECT_EQ(endpoint.sendSocket, -1);
    // The address has to be free before the endpoint opens again, or the bind would fail a second
    // time.
    close(holder);
    Open(&endpoint);
    UDPBroadcast_Dispose(&endpoint);
}

/* No route for the group: joining fails, and 4000 ms after the error the
 * endpoint tries again and works once the route is there. */
TEST_F(UDPNet, MulticastJoinFailureRetriesAfterItsPause)
{
    // Changes the routes of this case's own namespace only.
    ASSERT_EQ(system("ip route del 224.0.0.0/4 dev lo"), 0);
    UDPMulticast endpoint;
    ASSERT_EQ(UDPMulticast_Initialize(&endpoint, GROUP, PORT), 0);
    LogCapture log;
    Step(&endpoint, 3);
    EXPECT_EQ(endpoint.errorStage, UDPEndpoint_Error_Join);
    // Matches up to the bracket and leaves the system's error text open.
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "UDPMulticast", "UDPMulticast_State_Error: 3 ("));
    ASSERT_EQ(system("ip route add 224.0.0.0/4 dev lo"), 0);
    uint64_t failedAt = now;
    Step(&endpoint, 1, failedAt + 3999 - now);
    EXPECT_EQ(endpoint.state, UDPEndpoint_State_Wait);
    // At 4000 ms the endpoint leaves the wait for the close state, and the second step closes;
    // only then can Open count its three steps from the start.
    Step(&endpoint, 2);
    Open(&endpoint);
    UDPMulticast_Dispose(&endpoint);
}

TEST_F(UDPNet, RunsAsItsOwnTaskOnTheWorker)
{
    UDPMulticast *endpoint = nullptr;
    ASSERT_EQ(UDPMulticast_InitializePtr(GROUP, PORT, &endpoint), 0);
    ASSERT_NE(endpoint->task, nullptr);
    EXPECT_STREQ(endpoint->task->name.text, "UDPMulticast");
    UpperRecorder upper;
    upper.outgoing = {BytesOf("by the task")};
    endpoint->upper = upper.Layer();
    for (int i = 0; i < 100 && upper.received.empty(); i++) {
        // The worker calls the endpoint here, in place of Step, so this also covers the task's
        // registration.
        StateMachineWorker_Work(nullptr);
        if (endpoint->state == UDPEndpoint_State_Receive)
            Arrive(endpoint->receiveSocket, 10);
    }
    ASSERT_EQ(upper.received.size(), 1u) << "sent and heard back through the group";
    // Kept aside because the dispose sets endpoint to null. The task is still readable afterwards:
    // it is marked as deleted and not freed on the spot.
    StateMachineTask *task = endpoint->task;
    UDPMulticast_DisposePtr(&endpoint);
    EXPECT_EQ(endpoint, nullptr);
    EXPECT_EQ(task->deleted, 1);
    // Disposing a pointer that is already null has to be harmless.
    UDPMulticast_DisposePtr(&endpoint);

    UDPBroadcast *broadcast = nullptr;
    ASSERT_EQ(UDPBroadcast_InitializePtr("", PORT, &broadcast), 0);
    EXPECT_STREQ(broadcast->task->name.text, "UDPBroadcast");
    UDPBroadcast_DisposePtr(&broadcast);
}

// Needs no namespace, as no endpoint is stepped here and the sockets stay at -1.
TEST(UDPEndpointRecord, GroupMustBeADottedAddressAndSizeDefaultsTo200)
{
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    // "239.1.2" is a short form that inet_aton would take, and "::1" is an address of the wrong
    // family; both have to be refused.
    for (const char *group : {"abc", "", "239.1.2", "239.1.2.3.4", "::1"}) {
        UDPMulticast *endpoint = nullptr;
        // The allocating call answers -2 for a refused group and leaves the pointer null, the
        // plain one -1; with null arguments the allocating call answers -1 as well.
        EXPECT_EQ(UDPMulticast_InitializePtr(group, PORT, &endpoint), -2) << group;
        EXPECT_EQ(endpoint, nullptr);
        UDPMulticast record;
        EXPECT_EQ(UDPMulticast_Initialize(&record, group, PORT), -1) << group;
    }
    EXPECT_EQ(UDPMulticast_InitializePtr(nullptr, PORT, nullptr), -1);

    UDPMulticast endpoint;
    ASSERT_EQ(UDPMulticast_Initialize(&endpoint, GROUP, PORT), 0);
    EXPECT_EQ(endpoint.state, UDPEndpoint_State_Start);
    EXPECT_EQ(endpoint.receiveSocket, -1);
    EXPECT_EQ(endpoint.sendSocket, -1);
    EXPECT_EQ(UDPMulticast_GetMaxSize(&endpoint, nullptr), 200);
    // The override pairs a context pointer with a function. The lambda captures nothing, so that
    // it converts to a plain function pointer.
    endpoint.sizeOverride = {&endpoint, [](void *, ComMessage *) { return 77; }};
    EXPECT_EQ(UDPMulticast_GetMaxSize(&endpoint, nullptr), 77);
    UDPMulticast_Dispose(&endpoint);

    UDPBroadcast broadcast;
    ASSERT_EQ(UDPBroadcast_Initialize(&broadcast, "", PORT), 0);
    EXPECT_EQ(UDPBroadcast_GetMaxSize(&broadcast, nullptr), 200);
    UDPBroadcast_Dispose(&broadcast);
    StateMachineWorker_Dispose();
}

} // namespace
