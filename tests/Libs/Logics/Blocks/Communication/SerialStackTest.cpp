/* A program's serial stack (SerialCarrier, wComDataLink, wComNetwork) on a
 * pty, with the controller's own wCom stack on the far end: complete after
 * one pass of its blocks, it carries a request and its reply, runs the
 * line as its settings say, and writes only frames that python3-crcmod
 * finds whole. */
#include "../BlockTestSupport.h"
#include "../WcomPeers.h"

#include <time.h>

namespace {

using namespace blocktest;

std::string SerialProgram(const std::string &port, const std::string &more = "")
{
    return Program({Block(1, 1101, "{\"Port\": \"" + port + "\", \"Baud\": 57600" + more + "}"),
                    Block(2, 1112, "{}", "[" + Wire("CARRIER_LINE", "Carrier", "Carrier", 1) + "]"),
                    Block(3, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 2) + "]")});
}

struct SerialStack : BlockTest {
    SandboxRoot root;
    PtyPair pty;
    FarEndStack far;
    AboveStack above;

    void SetUp() override
    {
        BlockTest::SetUp();
        ASSERT_FALSE(pty.slavePath.empty());
        ASSERT_TRUE(pty.LinkAs(root.dir.path, "/dev/ttyUSB7"));
        far.Start(pty.master);
    }
    /* Worker passes, the layers around the program and its turns, 1 ms of
     * test time each, in real time for the pty, until done. */
    template <typename F> bool Run(Logic *logic, F done, int passes = 3000)
    {
        struct timespec pause = {0, 100000};
        for (int i = 0; i < passes && !done(); i++) {
            clock.Advance(1);
            Step();
            if (i % 100 == 0)
                Turn(logic, clock.mono);
            wComTransport_Work(&above.transport, clock.mono);
            far.Step(clock.mono);
            nanosleep(&pause, nullptr);
        }
        return done();
    }
};

TEST_F(SerialStack, CarriesARequestAndItsReplyOverThePty)
{
    Logic *logic = Load(SerialProgram("/dev/ttyUSB7"));
    ASSERT_NE(logic, nullptr);
    NetworkLine *linkLine = Output<NetworkLine>(logic, 2, "NETWORK_LINE", "Network");
    NetworkLine *top = Output<NetworkLine>(logic, 3, "NETWORK_LINE", "Network");
    Turn(logic, clock.mono);
    EXPECT_NE(linkLine->upper.MessageReceived, nullptr) << "complete after one pass";
    EXPECT_NE(linkLine->lower.GetMaxSize, nullptr);
    EXPECT_EQ(top->lower.GetMaxSize, wComNetwork_GetMaxSize);

    above.Attach(top);
    above.Request("ping", "hello board");
    ASSERT_TRUE(Run(logic, [&] { return !above.replies.empty(); }));
    EXPECT_EQ(far.requests, std::vector<std::string>{"ping hello board"});
    EXPECT_EQ(above.replies, std::vector<std::string>{"RESPONSE re:hello board"});

    std::string settings = RunCommand("stty -F " + pty.slavePath);
    EXPECT_NE(settings.find("speed 57600"), std::string::npos) << settings;

    std::vector<std::string> check = CheckFrames({far.carrier.read}, true);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(check.back().rfind("OK ", 0), 0u) << check.back();
    int data = 0;
    for (const std::string &line : check)
        data += line.rfind("FRAME ff ", 0) == 0;
    EXPECT_GE(data, 2) << "the request and the confirmation of the reply";
}

int s_Closes = 0;
int CountingClose(void *port)
{
    s_Closes++;
    return Serial_Close((Serial *)port);
}

/* The far end falls silent and comes back: the link closes the port
 * through the carrier, opens it again and carries the next request. */
TEST_F(SerialStack, ReopensThePortAfterASilentFarEnd)
{
    Logic *logic = Load(SerialProgram("/dev/ttyUSB7"));
    Output<CarrierLine>(logic, 1, "CARRIER_LINE", "Carrier")->Close = CountingClose;
    s_Closes = 0;
    Turn(logic, clock.mono);
    NetworkLine *top = Output<NetworkLine>(logic, 3, "NETWORK_LINE", "Network");
    above.Attach(top);
    Serial *port = (Serial *)Output<CarrierLine>(logic, 1, "CARRIER_LINE", "Carrier")->context;
    ASSERT_TRUE(Run(logic, [&] { return port->open == 1; }));

    /* Six silent seconds: the link counts itself dead and closes the port. */
    far.link.txPaused = 1;
    ASSERT_TRUE(Run(logic, [&] { return s_Closes == 1; }, 7000));
    far.link.txPaused = 0;
    above.Request("again", "after the gap");
    ASSERT_TRUE(Run(logic, [&] { return !above.replies.empty(); }, 6000));
    EXPECT_EQ(above.replies.back(), "RESPONSE re:after the gap");
    EXPECT_EQ(port->open, 1);
}

TEST_F(SerialStack, AMissingDeviceKeepsTheStackWaitingWithoutHarm)
{
    Logic *logic = Load(SerialProgram("/dev/ttyUSB8"));
    Turn(logic, clock.mono);
    Serial *port = (Serial *)Output<CarrierLine>(logic, 1, "CARRIER_LINE", "Carrier")->context;
    Run(logic, [] { return false; }, 300);
    EXPECT_EQ(port->open, 0);
    EXPECT_EQ(*Output<uint8_t>(logic, 2, "BOOL", "Error"), 0) << "a port that fails to open is retried, not an error";
}

} // namespace
