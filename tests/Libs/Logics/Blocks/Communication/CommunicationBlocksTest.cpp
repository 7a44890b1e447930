/* The communication blocks as a program builds them: their terminals, the
 * settings the carriers hand to their streams, the data link's and the
 * network's halves of the records between them, and disposal in either
 * block order with the link still stepping. */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/Serial/Serial.h"
#include "Libs/TCP/TCPClient.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComNetwork.h"

#include "../../../wCom/wComTestSupport.h"
#include "../BlockTestSupport.h"

#include <limits.h>
#include <sys/socket.h>

namespace {

using namespace blocktest;

struct CommunicationBlocks : BlockTest {};

// One terminal lookup: the block type, the side, the kind and name asked for, and in "given" the
// lookup's expected return, 1 for found and 0 for not.
struct Terminal {
    int type;
    bool output;
    const char *kind;
    const char *name;
    int given;
};

TEST_F(CommunicationBlocks, GiveExactlyTheirOwnTerminals)
{
    // Near misses sit beside the real terminals: "carrier" differs from "Carrier" only in case,
    // "Error" of 1102 is asked as DEC instead of BOOL, and "Carrier" of 1101 is asked as an input.
    // A lookup must match side, kind and name together. Type 1101 has no "Error" output at all.
    const Terminal cases[] = {
        {1101, true, "CARRIER_LINE", "Carrier", 1}, {1101, true, "BOOL", "Error", 0},
        {1101, true, "CARRIER_LINE", "carrier", 0}, {1101, false, "CARRIER_LINE", "Carrier", 0},
        {1102, true, "CARRIER_LINE", "Carrier", 1}, {1102, true, "BOOL", "Error", 1},
        {1102, true, "DEC", "Error", 0},            {1102, false, "BOOL", "Error", 0},
        {1112, true, "NETWORK_LINE", "Network", 1}, {1112, true, "BOOL", "Error", 1},
        {1112, false, "CARRIER_LINE", "Carrier", 1}, {1112, false, "BOOL", "DisableRX", 1},
        {1112, false, "BOOL", "DisableTX", 1},      {1112, false, "DEC", "DisableTX", 0},
        {1112, false, "NETWORK_LINE", "Carrier", 0}, {1112, true, "CARRIER_LINE", "Network", 0},
        {1114, true, "NETWORK_LINE", "Network", 1}, {1114, true, "BOOL", "Error", 1},
        {1114, false, "NETWORK_LINE", "Network", 0}, {1121, true, "NETWORK_LINE", "Network", 1},
        {1121, true, "BOOL", "Error", 1},           {1121, false, "NETWORK_LINE", "Network", 1},
        {1121, false, "BOOL", "Error", 0},          {1121, false, "CARRIER_LINE", "Network", 0},
    };
    Logic *logic = Load(Program({Block(1, 1101), Block(2, 1102, "{\"Address\": \"127.0.0.1\"}"), Block(3, 1112),
                                 Block(4, 1114, "{\"GroupIP\": \"239.1.2.3\"}"), Block(5, 1121)}));
    ASSERT_NE(logic, nullptr);
    // Must stay in the order of the blocks in the program above, because a block's id is its
    // position here plus one: type 1112 at index 2 is block 3.
    const int ids[] = {1101, 1102, 1112, 1114, 1121};
    for (const Terminal &c : cases) {
        uint32_t id = 0;
        for (uint32_t i = 0; i < 5; i++)
            if (ids[i] == c.type)
                id = i + 1;
        LogicBlock *block = Logic_GetBlock(logic, id);
        ASSERT_NE(block, nullptr) << c.type;
        void *address = nullptr;
        // Only the return value is judged; the address is just a place for the lookup to write to.
        int given = c.output ? LogicBlock_GetOutput(block, c.kind, c.name, &address)
                             : LogicBlock_GetInput(block, c.kind, c.name, &address);
        EXPECT_EQ(given, c.given) << c.type << (c.output ? " output " : " input ") << c.kind << " " << c.name;
    }
}

// The block's constants as JSON, then the values the port must hold once the program is loaded.
struct SerialSettingsCase {
    const char *constant;
    const char *path;
    int32_t baud;
    char parity;
    uint8_t dataBits;
    uint8_t stopBits;
};

/* The port is only set up: whoever uses the carrier opens it. */
TEST_F(CommunicationBlocks, SerialCarrierHandsItsSettingsToThePort)
{
    // Fractions are cut, so 9600.7 becomes 9600 and 1.9 stop bits become 1. A number in quotes
    // still counts as a number. Any nonzero parity number gives 'y', even 0.5, while the text
    // "true" gives 'n'. Settings left out fall back to 115200, 'n', 8 and 1.
    const SerialSettingsCase cases[] = {
        {"{}", "", 115200, 'n', 8, 1},
        {"{\"Port\": \"/dev/ttyUSB9\", \"Baud\": 9600.7, \"Parity\": 1, \"DataBits\": 7, \"StopBits\": 2}",
         "/dev/ttyUSB9", 9600, 'y', 7, 2},
        {"{\"Baud\": \"19200\", \"Parity\": 0.5}", "", 19200, 'y', 8, 1},
        {"{\"Parity\": \"true\", \"StopBits\": 1.9}", "", 115200, 'n', 8, 1},
        /* Out of range: saturated, never a wrapped or undefined cast. */
        {"{\"Baud\": -9600, \"DataBits\": -1}", "", 0, 'n', 0, 1},
        {"{\"Baud\": 1e12}", "", INT32_MAX, 'n', 8, 1},
        {"{\"DataBits\": 1e30, \"StopBits\": 258}", "", 115200, 'n', 255, 2},
    };
    for (const SerialSettingsCase &c : cases) {
        Logic *logic = Load(Program({Block(1, 1101, c.constant)}));
        ASSERT_NE(logic, nullptr) << c.constant;
        CarrierLine *carrier = Output<CarrierLine>(logic, 1, "CARRIER_LINE", "Carrier");
        // The carrier's context is the Serial object itself, which is what lets the test read the
        // settings without opening a device.
        Serial *port = (Serial *)carrier->context;
        // A port without a path may hold a null text, and EXPECT_STREQ treats null and "" as
        // different, so null is turned into "" first.
        EXPECT_STREQ(port->path.text ? port->path.text : "", c.path) << c.constant;
        EXPECT_EQ(port->baud, c.baud) << c.constant;
        EXPECT_EQ(port->parity, c.parity) << c.constant;
        EXPECT_EQ(port->dataBits, c.dataBits) << c.constant;
        EXPECT_EQ(port->stopBits, c.stopBits) << c.constant;
        EXPECT_EQ(port->open, 0) << "not opened at creation";
        EXPECT_TRUE(carrier->Open && carrier->FlushRX && carrier->FlushTX && carrier->Read && carrier->Write &&
                    carrier->Close && carrier->GetBaudRate);
        // Asked while the port is still closed, so the answer comes from the setting and not from
        // a device; the -9600 case answers 0.
        EXPECT_EQ(carrier->GetBaudRate(carrier->context), c.baud);
        // Carrier and port belong to this program, so each case reads them before unloading and
        // loads a fresh program afterwards.
        Unload(logic);
    }
}

TEST_F(CommunicationBlocks, TCPCarrierOffersAStreamWithoutFlushOrRate)
{
    // A host name without a port and a numeric address with a fractional one: the checks at the
    // end expect 80 as the default and 8080 from 8080.9.
    Logic *logic = Load(Program({Block(1, 1102, "{\"Address\": \"controller.test\"}"),
                                 Block(2, 1102, "{\"Address\": \"127.0.0.1\", \"Port\": 8080.9}")}));
    ASSERT_NE(logic, nullptr);
    for (uint32_t id : {1u, 2u}) {
        CarrierLine *carrier = Output<CarrierLine>(logic, id, "CARRIER_LINE", "Carrier");
        EXPECT_EQ(*Output<uint8_t>(logic, id, "BOOL", "Error"), 0);
        ASSERT_NE(carrier->context, nullptr);
        EXPECT_TRUE(carrier->Open && carrier->Read && carrier->Write && carrier->Close);
        // These three stay null on a TCP carrier, unlike on the serial one, so whoever uses a
        // CarrierLine has to test them before calling.
        EXPECT_FALSE(carrier->FlushRX || carrier->FlushTX || carrier->GetBaudRate);
        EXPECT_EQ(((TCPClient *)carrier->context)->state, TCPClient_State_New) << "nothing connects at creation";
    }
    EXPECT_EQ(((TCPClient *)Output<CarrierLine>(logic, 1, "CARRIER_LINE", "Carrier")->context)->port, 80);
    EXPECT_EQ(((TCPClient *)Output<CarrierLine>(logic, 2, "CARRIER_LINE", "Carrier")->context)->port, 8080);
}

/* A socketpair as the stream under the link: the test holds the far end. */
struct PairCarrier {
    // The line's context points at this member, so a PairCarrier must not be copied or moved: the
    // copy's line would still lead to the old object, and both destructors would close the same
    // descriptors.
    FdCarrier near;
    int far = -1;
    CarrierLine line{};
    PairCarrier()
    {
        // Nonblocking, so that a read with nothing queued returns at once instead of stopping the
        // worker pass that made it.
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        near.fd = fds[0];
        near.socket = true;
        far = fds[1];
        // Just Read, Write and Close are given. The pair is connected from the start, and the link
        // has to manage without the calls left null.
        line = {&near, nullptr, nullptr, nullptr, FdCarrier::Read, FdCarrier::Write, FdCarrier::Close, nullptr};
    }
    ~PairCarrier()
    {
        close(near.fd);
        close(far);
    }
    // Demands that the whole buffer went out, so a short write fails here and not later as a frame
    // that never arrived.
    void Send(const Bytes &bytes) { ASSERT_EQ(write(far, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
};

TEST_F(CommunicationBlocks, DataLinkWaitsForItsCarrierThenRunsInAPriorityTask)
{
    Logic *logic = Load(Program({Block(1, 1112)}));
    ASSERT_NE(logic, nullptr);
    NetworkLine *line = Output<NetworkLine>(logic, 1, "NETWORK_LINE", "Network");
    // Six turns move the clock on by 3000 in all, so a link made late without a carrier would show
    // up too.
    for (int i = 0; i < 6; i++)
        Turn(logic, clock.mono + 500);
    EXPECT_EQ(PrioTasks(), 0) << "no carrier, no link";
    EXPECT_EQ(line->lower.GetMaxSize, nullptr);

    PairCarrier carrier;
    // Wired only after the program has run: the link is made during the next turn, not at load.
    Connect(logic, 1, "CARRIER_LINE", "Carrier", &carrier.line);
    Turn(logic, clock.mono + 500);
    EXPECT_EQ(PrioTasks(), 1);
    ASSERT_EQ(line->lower.GetMaxSize, wComLink_GetMaxSize);
    wComLink *link = (wComLink *)line->lower.context;
    // The link keeps the carrier's own context, which its Read and Write expect, not the address
    // of the CarrierLine.
    EXPECT_EQ(link->carrier.ctx, &carrier.near);
    EXPECT_EQ(line->lower.GetMaxSize(line->lower.context, nullptr), 500);

    /* A frame from the far end reaches the layer above through the record
     * on worker passes alone, between the program's turns. */
    UpperRecorder upper;
    // The record has two halves: the link fills "lower" and the layer above fills "upper". Here
    // the recorder takes the place a network block would have.
    line->upper = upper.Layer();
    carrier.Send(MakeFrame(0xFF, BytesOf("hello")));
    // No Turn in this loop, so the frame can arrive only through the link's task. The limit of 20
    // passes makes a lost frame a failure instead of an endless wait.
    for (int i = 0; i < 20 && upper.received.empty(); i++)
        Step();
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0].body, BytesOf("hello"));
}

// The inputs disable while the link's flags enable, so the two run opposite: DisableRX at 1
// expects rx 0 and leaves tx at 1.
struct DisableCase {
    const char *input;
    int connected;      /* 0 unconnected */
    uint8_t value;
    uint8_t rx, tx;     /* flags after the run */
};

TEST_F(CommunicationBlocks, DisableInputsSetTheLinkFlagsOnlyWhileConnected)
{
    // The value 2 shows that any nonzero input disables, not just 1. The last row leaves the input
    // unwired and expects both directions on.
    const DisableCase cases[] = {
        {"DisableRX", 1, 1, 0, 1}, {"DisableRX", 1, 0, 1, 1}, {"DisableRX", 1, 2, 0, 1},
        {"DisableTX", 1, 1, 1, 0}, {"DisableTX", 1, 0, 1, 1}, {"DisableRX", 0, 0, 1, 1},
    };
    for (const DisableCase &c : cases) {
        Logic *logic = Load(Program({Block(1, 1112)}));
        PairCarrier carrier;
        Connect(logic, 1, "CARRIER_LINE", "Carrier", &carrier.line);
        // The input is wired to this address, so the value needs a variable that outlives the
        // turns below.
        uint8_t value = c.value;
        if (c.connected)
            Connect(logic, 1, "BOOL", c.input, &value);
        // A single turn has to make the link and apply the inputs to it, since the flags are read
        // right afterwards.
        Turn(logic, clock.mono + 1000);
        wComLink *link = (wComLink *)Output<NetworkLine>(logic, 1, "NETWORK_LINE", "Network")->lower.context;
        if (!c.connected) {
            /* Left as the link set it, even when set by someone else. */
            link->rx.enabled = 0;
            Turn(logic, clock.mono + 1000);
            EXPECT_EQ(link->rx.enabled, 0);
            // Put back by hand, so that the checks shared by all cases find the 1 this row
            // expects.
            link->rx.enabled = 1;
        }
        EXPECT_EQ(link->rx.enabled, c.rx) << c.input << " " << (int)c.value;
        EXPECT_EQ(link->tx.enabled, c.tx) << c.input << " " << (int)c.value;
        // Unloaded while the carrier and the value are still in scope, because the block was wired
        // to their addresses.
        Unload(logic);
    }
}

/* The size query of the layer above, at the moment it is asked. */
int AskRoom(NetworkLine *line, ComMessage *message)
{
    return line->lower.GetMaxSize(line->lower.context, message);
}

// A lower layer with room for 100, chosen to differ from the 500 given when nothing is below, so
// the answer tells which one was asked.
int Room100(void *, ComMessage *)
{
    return 100;
}

TEST_F(CommunicationBlocks, NetworkAsksTheRecordBelowForRoomAndKeepsNoneWhenUnconnected)
{
    Logic *logic = Load(Program({Block(1, 1121)}));
    Turn(logic, clock.mono + 1000);
    NetworkLine *own = Output<NetworkLine>(logic, 1, "NETWORK_LINE", "Network");
    ASSERT_EQ(own->lower.GetMaxSize, wComNetwork_GetMaxSize);
    wComNetwork *network = (wComNetwork *)own->lower.context;
    EXPECT_EQ(network->lower.GetMaxSize, nullptr) << "unconnected: no lower layer";
    ComMessage message;
    // The header size depends on the message, so it is computed and not written as a number. With
    // a header of 20, the room would be 480 unconnected and 80 above Room100.
    ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
    ComValue_SetString(&message.method, "ping", 0);
    uint32_t header = wComNetwork_GetHeaderSize(&message);
    EXPECT_EQ(AskRoom(own, &message), 500 - (int)header);

    NetworkLine below{};
    below.lower = {nullptr, Room100};
    // A record made by hand has to be registered itself; the network relies on that registration
    // to tell whether the record below still exists.
    ASSERT_EQ(NetworkLine_Register(&below), 0);
    Connect(logic, 1, "NETWORK_LINE", "Network", &below);
    Turn(logic, clock.mono + 1000);
    EXPECT_EQ(AskRoom(own, &message), 100 - (int)header);
    // Connecting works both ways: the network reads the lower half of this record and writes
    // itself into the upper half, leaving Hook empty.
    EXPECT_EQ(below.upper.context, network);
    EXPECT_EQ(below.upper.NextMessage, wComNetwork_NextMessage);
    EXPECT_EQ(below.upper.MessageReceived, wComNetwork_MessageReceived);
    EXPECT_EQ(below.upper.Hook, nullptr);

    /* The record below went away: the answer is an empty layer's at once,
     * before the network block runs again. */
    NetworkLine_Unregister(&below);
    EXPECT_EQ(AskRoom(own, &message), 500 - (int)header);
    ComMessage_Dispose(&message);
}

/* Removes one block from its program and disposes it, as the program's
 * disposal does block by block. */
void DisposeBlock(Logic *logic, uint32_t id)
{
    LogicBlock *block = Logic_GetBlock(logic, id);
    ASSERT_NE(block, nullptr);
    // Taken off the list before it is freed, so that later turns and the program's own disposal do
    // not meet it again.
    LinkedList_Remove(&logic->blocks, block);
    LogicBlock_Dispose(block);
}

/* The network block goes first: the half it wrote into the link's record
 * is cleared, so the link, still stepped by its task, hands a frame to
 * nobody instead of to a freed network (the sanitizer would catch it). */
TEST_F(CommunicationBlocks, NetworkDisposedFirstLeavesTheLinkCallingNobody)
{
    Logic *logic = Load(Program({Block(1, 1112), Block(2, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 1) + "]")}));
    PairCarrier carrier;
    Connect(logic, 1, "CARRIER_LINE", "Carrier", &carrier.line);
    Turn(logic, clock.mono + 1000);
    NetworkLine *linkLine = Output<NetworkLine>(logic, 1, "NETWORK_LINE", "Network");
    // The link's record and the network's entry in it must both exist after one turn, otherwise
    // the clearing checked below would prove nothing.
    ASSERT_NE(linkLine->upper.MessageReceived, nullptr) << "complete after one pass";

    DisposeBlock(logic, 2);
    EXPECT_EQ(linkLine->upper.context, nullptr);
    EXPECT_EQ(linkLine->upper.MessageReceived, nullptr);
    uint8_t body[] = {1, 0x02, 0, 1, ComMessage_Type_Request, 1, 0, UI64, 0, 0, 0, 0, 0, 0, 0, 0};
    carrier.Send(MakeFrame(0xFF, Bytes(body, body + sizeof(body))));
    wComLink *link = (wComLink *)linkLine->lower.context;
    // Counted from here so that the loop ends on this very frame. The rise by one proves that the
    // link still received it and got past the empty upper half.
    uint32_t before = link->framesReceived;
    for (int i = 0; i < 20 && link->framesReceived == before; i++)
        Step();
    EXPECT_EQ(link->framesReceived, before + 1);
}

/* The link block goes first: the network's size query no longer reaches
 * the freed link, and the network's own disposal writes nothing into the
 * freed record. */
TEST_F(CommunicationBlocks, LinkDisposedFirstLeavesTheNetworkAnsweringAlone)
{
    Logic *logic = Load(Program({Block(1, 1112), Block(2, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 1) + "]")}));
    PairCarrier carrier;
    Connect(logic, 1, "CARRIER_LINE", "Carrier", &carrier.line);
    Turn(logic, clock.mono + 1000);
    NetworkLine *own = Output<NetworkLine>(logic, 2, "NETWORK_LINE", "Network");
    ComMessage message;
    ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
    int header = (int)wComNetwork_GetHeaderSize(&message);
    EXPECT_EQ(AskRoom(own, &message), 500 - header);

    DisposeBlock(logic, 1);
    // The number is the same as before, since the link also answers 500. What counts is that the
    // query gets it without touching the freed link.
    EXPECT_EQ(AskRoom(own, &message), 500 - header);
    Turn(logic, clock.mono + 1000);
    Step();
    // Unloaded inside the test, so that the network's disposal runs here, after that of the link
    // whose record it had written into.
    Unload(logic);
    ComMessage_Dispose(&message);
}

} // namespace
