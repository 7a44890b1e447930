/* The TCP carrier and the UDP data link on real sockets: a TCP stack
 * against the echo peer on loopback, and UDP datagrams only inside a
 * network namespace of the test's own, captured by a python socket there.
 * Every frame is checked by python3-crcmod on the peer's side. */
#include "../BlockTestSupport.h"
#include "../WcomPeers.h"

#include "Peers.h"
#include "TestNetwork.h"

#include <time.h>

namespace {

using namespace blocktest;

// Loads small block programs and lets a python peer judge what they put on the wire. A test turns
// the program once so its blocks fill their line records, then attaches the test's transport to
// the topmost NetworkLine, queues a message and calls Run until an answer or a captured line shows
// up. The turn has to come before Attach, because Attach copies the record's lower half as it
// stands at that moment. Run drives the shared clock, the worker, the program and the attached
// transport together; the UDP fixture adds a network namespace and a capture process.
struct NetworkCarrier : BlockTest {
    AboveStack above;

    /* Worker passes and program turns, 1 ms each, in real time. */
    template <typename F> bool Run(Logic *logic, F done, int passes = 3000)
    {
        // 200000 ns is 0.2 ms, so a pass counts 1 ms of test time but sleeps less; the default
        // 3000 passes are 3 s on the test clock.
        struct timespec pause = {0, 200000};
        for (int i = 0; i < passes && !done(); i++) {
            clock.Advance(1);
            Step();
            // Pass 0 counts too, so the program gets a turn at once and then every 50 ms of test
            // time.
            if (i % 50 == 0)
                Turn(logic, clock.mono);
            // The transport on top is not one of the program's blocks, so no turn reaches it and
            // it is worked here.
            wComTransport_Work(&above.transport, clock.mono);
            nanosleep(&pause, nullptr);
        }
        // The condition is asked once more here, so success on the last pass still counts; a
        // condition must therefore bear being called again after it held.
        return done();
    }
};

/* A message with nothing the transport answers: what comes back to the
 * layer above is the peer's echo of it. */
struct EchoCatcher {
    std::vector<std::string> received;
    static int Received(void *ctx, ComMessage *message, uint64_t)
    {
        // The body is not a terminated string: the text is taken from the read pointer with the
        // unread count as its length.
        uint8_t *at = Buffer_GetReadPtr(&message->body);
        ((EchoCatcher *)ctx)->received.push_back(MethodOf(message) + " " +
                                                 std::string((const char *)at, message->body.unread));
        return 1;
    }
};

TEST_F(NetworkCarrier, TCPStackReachesTheEchoPeerAndHearsItsFramesBack)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/wcom_echo_server.py"}));
    std::string line = peer.WaitForLine("PORT ");
    // Must stop the test here: on an empty line find gives npos, npos + 5 wraps to 4, and
    // substr(4) would throw.
    ASSERT_FALSE(line.empty());
    std::string port = line.substr(line.find("PORT ") + 5);
    Logic *logic = Load(Program({Block(1, 1102, "{\"Address\": \"127.0.0.1\", \"Port\": " + port + "}"),
                                 Block(2, 1112, "{}", "[" + Wire("CARRIER_LINE", "Carrier", "Carrier", 1) + "]"),
                                 Block(3, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 2) + "]")}));
    ASSERT_NE(logic, nullptr);
    Turn(logic, clock.mono);
    above.Attach(Output<NetworkLine>(logic, 3, "NETWORK_LINE", "Network"));
    EchoCatcher echo;
    // Just the receive callback is set; what the test sends goes through wComTransport_SendMessage
    // instead of a NextMessage callback.
    above.transport.upper = {&echo, nullptr, EchoCatcher::Received, nullptr};
    ComMessage *message = nullptr;
    ASSERT_EQ(wComTransport_CreateMessage(&above.transport, ComMessage_Type_Service, -1, &message), 0);
    message->proto = ComMessage_ProtoType_WCOM;
    ComValue_SetString(&message->method, "echo", 0);
    Buffer_AddBuffer(&message->body, (const uint8_t *)"over tcp", 8);
    ASSERT_EQ(wComTransport_SendMessage(&above.transport, message, 1000, 0), 0);

    ASSERT_TRUE(Run(logic, [&] { return !echo.received.empty(); }));
    EXPECT_EQ(echo.received[0], "echo over tcp");
    EXPECT_EQ(*Output<uint8_t>(logic, 1, "BOOL", "Error"), 0);
    std::string frame = peer.WaitForLine("FRAME ff ", 2000);
    EXPECT_FALSE(frame.empty()) << "the peer checked the data frame";
    // An absence can only be shown by waiting, hence the short limit of 200.
    EXPECT_TRUE(peer.WaitForLine("BAD ", 200).empty()) << "a frame broke the framing";
}

struct UDPNamespace : NetworkCarrier {
    PeerProcess capture;
    void SetUp() override
    {
        // The base fixture is set up first, and a skip in SetUp keeps the test body from running,
        // so no datagram is sent outside the namespace.
        NetworkCarrier::SetUp();
        if (TestNetwork_EnterNamespace() != 0)
            GTEST_SKIP() << TEST_NETWORK_SKIP_MESSAGE;
    }
    bool StartCapture(const char *port)
    {
        // Waits for READY because UDP does not resend: a datagram sent before the capture listens
        // would be lost.
        return capture.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/udp_capture.py", port}) &&
               !capture.WaitForLine("READY").empty();
    }
    /* Sends one message down the program's UDP stack and waits for the
     * capture's line about it. */
    std::string SendAndCapture(Logic *logic, const char *method)
    {
        // EXPECT is used below because ASSERT needs a function returning void; a failure is
        // recorded and the caller sees an empty line.
        Turn(logic, clock.mono);
        above.Attach(Output<NetworkLine>(logic, 2, "NETWORK_LINE", "Network"));
        ComMessage *message = nullptr;
        EXPECT_EQ(wComTransport_CreateMessage(&above.transport, ComMessage_Type_Service, -1, &message), 0);
        message->proto = ComMessage_ProtoType_WCOM;
        ComValue_SetString(&message->method, method, 0);
        EXPECT_EQ(wComTransport_SendMessage(&above.transport, message, 1000, 0), 0);
        std::string line;
        Run(logic, [&] {
            // Run calls this again after success, so a line already caught is kept; the wait of 1
            // stays short to let the stack go on stepping.
            if (line.empty())
                line = capture.WaitForLine("DATAGRAM ", 1);
            return !line.empty();
        }, 3000);
        return line;
    }
};

TEST_F(UDPNamespace, DefaultsToABroadcastEndpointOnPort47241)
{
    ASSERT_TRUE(StartCapture("47241"));
    Logic *logic = Load(Program({Block(1, 1114), Block(2, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 1) + "]")}));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(*Output<uint8_t>(logic, 1, "BOOL", "Error"), 0);
    std::string line = SendAndCapture(logic, "hello lan");
    ASSERT_FALSE(line.empty()) << "no datagram reached port 47241";
    // rfind with position 0 matches at the start or not at all, so this is a prefix test.
    EXPECT_EQ(line.rfind("DATAGRAM 255.255.255.255 OK ", 0), 0u) << line;
    const std::string sent = "hello lan";
    EXPECT_NE(line.find(HexOf(std::vector<uint8_t>(sent.begin(), sent.end()))), std::string::npos) << line;
}

TEST_F(UDPNamespace, SendsToItsMulticastGroupOnItsPort)
{
    ASSERT_TRUE(StartCapture("47300"));
    Logic *logic = Load(Program({Block(1, 1114, "{\"GroupIP\": \"239.10.0.7\", \"Port\": 47300}"),
                                 Block(2, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 1) + "]")}));
    ASSERT_NE(logic, nullptr);
    std::string line = SendAndCapture(logic, "hello group");
    EXPECT_EQ(line.rfind("DATAGRAM 239.10.0.7 OK ", 0), 0u) << line;
}

TEST_F(NetworkCarrier, AGroupThatDoesNotParseIsLoggedAndLeavesTheBlockInert)
{
    Logic *logic = Load(Program({Block(1, 1114, "{\"GroupIP\": \"239.1.2\"}")}));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(*Output<uint8_t>(logic, 1, "BOOL", "Error"), 1);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "UDPDataLink", "LogicsUDPDataLink: Failed to initialize UDPMulticast client! Errorcode: -2"), 1);
    NetworkLine *line = Output<NetworkLine>(logic, 1, "NETWORK_LINE", "Network");
    // Even after a turn the record's lower half stays empty, so a layer above finds nothing to
    // send through.
    Turn(logic, clock.mono + 1000);
    EXPECT_EQ(line->lower.GetMaxSize, nullptr) << "inert: nothing is offered";
}

} // namespace
