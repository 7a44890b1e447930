/*
 * Tests a message bus from its parts up to a full exchange over a socket pair. A message handed to
 * one interface is copied into the outbound queue of the other enabled ones and passed through the
 * local interface to the transport's devices; the tests then drain those queues and compare what
 * came out. Messages that start in the transport leave when a test steps the bus, directly or
 * through the state machine worker. Time is simulated: it comes from the test clock or a loop
 * counter, so no test waits. Interfaces are destroyed before their bus, and the worker is started
 * before the bus registry and disposed after it.
 */
#include "Libs/Bridge/Bridge.h"
#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComTransport.h"

#include "BridgeTestSupport.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One bus per test, with helpers to attach interfaces and devices and to build messages.
// Interfaces made through Attach are remembered and destroyed at the end, so a test does not clean
// them up itself.
struct BusTest : ::testing::Test {
    TestClock clock;
    Bridge bus;

    void SetUp() override { ASSERT_EQ(Bridge_Initialize(&bus, nullptr), 0); }
    void TearDown() override
    {
        // Iterates by reference because the destroy call takes the address of the pointer. This
        // has to happen while the bus is still alive.
        for (BridgeInterface *&interface : created)
            Bridge_DestroyInterface(&bus, &interface);
        Bridge_Dispose(&bus);
    }
    uint64_t Now() const { return clock.mono; }

    BridgeInterface *Attach(const char *name)
    {
        BridgeInterface *interface = NULL;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns one. A failure is reported, but the test goes on.
        EXPECT_EQ(Bridge_CreateInterface(&bus, name, 0, &interface), 0);
        created.push_back(interface);
        return interface;
    }
    wComDevice *Device(const char *id, Endpoint *endpoint)
    {
        ComValue deviceId = Text(id), network = Text("home");
        wComDevice *device = NULL;
        EXPECT_EQ(wComTransport_CreateDevice(bus.transport, &deviceId, &network, &device), 0);
        // Devices are made on network "home", the default of Incoming, so such messages reach the
        // endpoint without naming a destination.
        device->upper = endpoint->Layer();
        return device;
    }
    /* A message as the network layer hands it in: header read, payload left. */
    void Incoming(WireMessage &wire, const char *body, const char *network = "home", const char *dst = nullptr, uint8_t hops = 1)
    {
        // Clearing first lets a test use one wire message again and again without the old body
        // staying in front of the new one.
        ComMessage_Reset(&wire.message);
        wire.message.type = ComMessage_Type_UnAck;
        wire.message.src = Text("cloud-peer");
        wire.message.dst = dst ? Text(dst) : None();
        wire.message.network = network ? Text(network) : None();
        wire.message.hops = hops;
        // The three header bytes are added and then skipped, so the read position is not at the
        // start. "from-a" gives nine bytes with six unread, which shows whether a copy takes the
        // unread part or the whole buffer.
        std::string bytes = std::string("HDR") + body;
        Buffer_AddBuffer(&wire.message.body, bytes.data(), (uint32_t)bytes.size());
        Buffer_ForwardRead(&wire.message.body, 3);
    }
    /* A queued message of the bus's transport, as a device would send it. */
    void Queue(const char *body, int32_t type = ComMessage_Type_Service)
    {
        ComMessage *message = NULL;
        ASSERT_EQ(wComTransport_CreateMessage(bus.transport, type, -1, &message), 0);
        message->src = Text("controller");
        message->network = Text("home");
        Buffer_AddBuffer(&message->body, body, (uint32_t)strlen(body));
        // Once sent, the message sits in the transport's queue and the test does not free it. It
        // goes out to the interfaces on a later Bridge_Work.
        ASSERT_EQ(wComTransport_SendMessage(bus.transport, message, 1000, 0), 0);
    }

    std::vector<BridgeInterface *> created;
};

TEST_F(BusTest, BusStartsWithItsLocalInterfaceJoinedToItsTransport)
{
    EXPECT_EQ(Show(bus.name), "STRING(MainBus)");
    ASSERT_EQ(bus.interfaces.count, 1);
    BridgeInterface *local = bus.local;
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(LinkedList_GetFirst(&bus.interfaces), local);
    EXPECT_STREQ(local->name, "BUS");
    EXPECT_EQ(local->isLocal, 1);
    EXPECT_EQ(local->bus, &bus);
    // The join runs both ways: the local interface hands messages to the transport through its
    // upper record, and the transport asks the bus for the size limit through its lower record.
    EXPECT_EQ(local->upper.context, bus.transport);
    EXPECT_EQ(local->upper.NextMessage, wComTransport_NextMessage);
    EXPECT_EQ(local->upper.MessageReceived, wComTransport_MessageReceived);
    EXPECT_EQ(local->upper.Hook, nullptr);
    EXPECT_EQ(bus.transport->lower.context, &bus);
    EXPECT_EQ(bus.transport->lower.GetMaxSize, Bridge_GetMaxSize);
    EXPECT_EQ(local->queueLimit, 512);
    EXPECT_EQ(local->enabled, 1);
    EXPECT_EQ(Show(local->sequence), "UI64(0)");

    // A missing name falls back to "interface", and the new entry goes to the end of the list,
    // behind the local one.
    BridgeInterface *unnamed = Attach(nullptr);
    EXPECT_STREQ(unnamed->name, "interface");
    EXPECT_EQ(unnamed->isLocal, 0);
    EXPECT_EQ(LinkedList_GetLast(&bus.interfaces), unnamed);

    Bridge *other = NULL;
    ComValue name = Text("Lab");
    ASSERT_EQ(Bridge_InitializePtr(&name, &other), 0);
    EXPECT_EQ(Show(other->name), "STRING(Lab)");
    Bridge_DisposePtr(&other);
    EXPECT_EQ(other, nullptr);
    // An idle bus answers 0 without needing a message to write to.
    EXPECT_EQ(Bridge_NextMessage(&bus, nullptr, Now()), 0);
}

TEST_F(BusTest, FloodsToEveryOtherInterfaceAndNeverBack)
{
    BridgeInterface *a = Attach("A"), *b = Attach("B"), *c = Attach("C");
    Endpoint controller;
    Device("controller", &controller);

    WireMessage wire;
    Incoming(wire, "from-a");
    // The copies for B and C and the delivery to the controller all happen inside this call; no
    // Bridge_Work is needed for a message that comes in from outside.
    EXPECT_EQ(BridgeInterface_MessageReceived(a, &wire.message, Now()), 1);
    EXPECT_EQ(BodyOf(&wire.message), "from-a") << "the read position is restored";
    EXPECT_TRUE(Fetch(a, Now()).empty()) << "never back to where it came from";
    for (BridgeInterface *other : {b, c}) {
        std::vector<Seen> copies = Fetch(other, Now());
        ASSERT_EQ(copies.size(), 1u) << other->name;
        EXPECT_EQ(copies[0].body, "from-a") << "only the unread payload is copied";
        EXPECT_EQ(Show(copies[0].src), "STRING(cloud-peer)");
        // The bus passes the hop count on unchanged. Adding a hop is left to the link between two
        // buses.
        EXPECT_EQ(copies[0].hops, 1);
    }
    ASSERT_EQ(controller.received.size(), 1u);
    EXPECT_EQ(controller.received[0].body, "from-a");

    /* What the controller sends goes out on every other interface. */
    Queue("status");
    // One step pulls the queued message from the transport through the local interface and floods
    // it to A, B and C.
    Bridge_Work(&bus, Now());
    for (BridgeInterface *other : {a, b, c}) {
        std::vector<Seen> copies = Fetch(other, Now());
        ASSERT_EQ(copies.size(), 1u) << other->name;
        EXPECT_EQ(copies[0].body, "status");
        EXPECT_EQ(copies[0].type, ComMessage_Type_Service);
    }
    EXPECT_EQ(controller.received.size(), 1u) << "its own message does not come back";
}

TEST_F(BusTest, DropsMessagesWithoutAddressOrAfterFourHops)
{
    BridgeInterface *cloud = Attach("Cloud"), *other = Attach("Other");
    Endpoint controller;
    Device("controller", &controller);
    // A message needs a network or a destination, and fewer than four hops. Three hops still pass
    // and four do not, so both sides of the limit are covered.
    struct Case {
        const char *name;
        const char *network;
        const char *dst;
        uint8_t hops;
        int result;
    };
    const Case cases[] = {
        {"neither network nor dst", nullptr, nullptr, 1, 0},
        {"network only", "home", nullptr, 1, 1},
        {"dst only", nullptr, "controller", 0, 1},
        {"three hops", "home", nullptr, 3, 1},
        {"four hops", "home", nullptr, 4, 0},
        {"many hops", "home", nullptr, 250, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller.received.clear();
        WireMessage wire;
        Incoming(wire, "x", c.network, c.dst, c.hops);
        wire.message.type = ComMessage_Type_Service;
        EXPECT_EQ(BridgeInterface_MessageReceived(cloud, &wire.message, Now()), c.result);
        // Fetching also empties the queue, so a copy from one case cannot be counted in the next.
        EXPECT_EQ(Fetch(other, Now()).size(), c.result ? 1u : 0u);
        (void)controller;
    }
}

TEST_F(BusTest, LocalInterfaceStampsItsUi64Sequence)
{
    BridgeInterface *cloud = Attach("Cloud");
    Queue("first");
    Queue("second");
    Bridge_Work(&bus, Now());
    // Two messages are waiting, so the bus is stepped twice before both are expected on the cloud
    // side.
    Bridge_Work(&bus, Now());
    std::vector<Seen> copies = Fetch(cloud, Now());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].body, "first");
    EXPECT_EQ(Show(copies[0].sequence), "UI64(0)");
    EXPECT_EQ(Show(copies[1].sequence), "UI64(1)");
    // The field holds the next number to give out: 0 and 1 are used, so it stands at 2, and the
    // device's message below gets that 2.
    EXPECT_EQ(Show(bus.local->sequence), "UI64(2)");

    /* Messages a device produces are stamped the same way; the transport
     * gives its upper layer and its devices one turn each. */
    Endpoint controller;
    controller.outgoing = {"produced"};
    Device("controller", &controller);
    for (int step = 0; step < 4; step++)
        Bridge_Work(&bus, Now());
    copies = Fetch(cloud, Now());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].body, "produced");
    // The message leaves with the id and network of the device that produced it.
    EXPECT_EQ(Show(copies[0].src), "STRING(controller)");
    EXPECT_EQ(Show(copies[0].network), "STRING(home)");
    EXPECT_EQ(Show(copies[0].sequence), "UI64(2)");
}

TEST_F(BusTest, FullOutboundQueueDropsItsOldestCopy)
{
    BridgeInterface *cloud = Attach("Cloud"), *source = Attach("Source");
    WireMessage wire;
    // Bodies "0" to "512" make 513 messages for 512 places. Only the last one finds the queue full
    // and pushes out "0", which leaves "1" to "512" and a drop count of 1.
    for (int i = 0; i < 513; i++) {
        Incoming(wire, std::to_string(i).c_str());
        ASSERT_EQ(BridgeInterface_MessageReceived(source, &wire.message, Now()), 1);
    }
    EXPECT_EQ(cloud->outbound.count, 512);
    EXPECT_EQ(cloud->dropped, 1u);
    std::vector<Seen> copies = Fetch(cloud, Now());
    ASSERT_EQ(copies.size(), 512u);
    EXPECT_EQ(copies.front().body, "1") << "the oldest went, the backlog stayed";
    EXPECT_EQ(copies.back().body, "512");

    // A limit of 0 means unlimited, not a queue that takes nothing. The fetch above emptied the
    // queue, so the 600 copies are counted from zero.
    cloud->queueLimit = 0;
    for (int i = 0; i < 600; i++) {
        Incoming(wire, "x");
        BridgeInterface_MessageReceived(source, &wire.message, Now());
    }
    EXPECT_EQ(cloud->outbound.count, 600) << "no limit";
    BridgeInterface_ClearQueue(cloud);
    EXPECT_EQ(cloud->outbound.count, 0);
}

TEST_F(BusTest, DisabledInterfaceNeitherTakesNorGives)
{
    BridgeInterface *cloud = Attach("Cloud"), *source = Attach("Source");
    Endpoint controller;
    Device("controller", &controller);
    WireMessage wire;
    Incoming(wire, "waiting");
    // Queued while the interface is still enabled, to show that disabling holds a backlog back
    // without discarding it.
    BridgeInterface_MessageReceived(source, &wire.message, Now());
    ASSERT_EQ(cloud->outbound.count, 1);

    BridgeInterface_SetEnabled(cloud, 0);
    Incoming(wire, "in");
    EXPECT_EQ(BridgeInterface_MessageReceived(cloud, &wire.message, Now()), 0);
    Incoming(wire, "out");
    // The direct call is refused too, so the check does not depend on the message coming through
    // the flood.
    EXPECT_EQ(BridgeInterface_QueueMessage(cloud, &wire.message, Now()), 0);
    EXPECT_TRUE(Fetch(cloud, Now()).empty());
    EXPECT_EQ(cloud->outbound.count, 1) << "the queue stays";

    BridgeInterface_SetEnabled(cloud, 1);
    std::vector<Seen> copies = Fetch(cloud, Now());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].body, "waiting");

    /* The local interface disabled: the transport is neither fed nor pulled. */
    controller.received.clear();
    BridgeInterface_SetEnabled(bus.local, 0);
    Incoming(wire, "to-controller");
    BridgeInterface_MessageReceived(source, &wire.message, Now());
    EXPECT_TRUE(controller.received.empty());
    EXPECT_EQ(Fetch(cloud, Now()).size(), 1u) << "the other interfaces still get it";
    // With the local interface disabled this message stays in the transport's queue. The step
    // right after it moves nothing, and the same message goes out on the first step after
    // enabling.
    Queue("held");
    Bridge_Work(&bus, Now());
    EXPECT_TRUE(Fetch(cloud, Now()).empty());
    BridgeInterface_SetEnabled(bus.local, 1);
    Bridge_Work(&bus, Now());
    EXPECT_EQ(Fetch(cloud, Now()).size(), 1u);
}

// Stands in for a lower layer with a constant size limit. The context is the address of an int,
// which must stay valid for as long as the interface may be asked.
static int FixedSize(void *context, ComMessage *)
{
    return *(int *)context;
}

TEST_F(BusTest, MaxSizeIsTheSmallestAnswerAndNeverAbove500)
{
    BridgeInterface *cloud = Attach("Cloud");
    wComNetwork network;
    wComNetwork_Initialize(&network);
    cloud->lower = {&network, wComNetwork_GetMaxSize};
    ComMessage message;
    ASSERT_EQ(ComMessage_Initialize(&message, ComMessage_Type_Request, 0), 0);
    message.src = Text("controller");
    message.network = Text("home");
    message.method = Text("point");
    // The expected value is asked of the network layer for this very message instead of being
    // written as a number, so the test holds if the header overhead changes.
    int expected = wComNetwork_GetMaxSize(&network, &message);
    EXPECT_LT(expected, 500);
    EXPECT_EQ(Bridge_GetMaxSize(&bus, &message), expected);
    EXPECT_EQ(wComTransport_GetMaxSize(bus.transport, &message), expected);
    EXPECT_EQ(BridgeInterface_GetMaxSize(bus.local, &message), 500) << "an empty lower record";

    int big = 800, small = 120;
    BridgeInterface *wide = Attach("Wide");
    // An answer of 800 does not raise the result, since the smallest one wins.
    wide->lower = {&big, FixedSize};
    EXPECT_EQ(Bridge_GetMaxSize(&bus, &message), expected);
    // Without its network layer "Cloud" no longer limits anything. That leaves 800 from "Wide",
    // which is cut to 500.
    cloud->lower = {};
    EXPECT_EQ(Bridge_GetMaxSize(&bus, &message), 500) << "never above 500";
    BridgeInterface *narrow = Attach("Narrow");
    narrow->lower = {&small, FixedSize};
    EXPECT_EQ(Bridge_GetMaxSize(&bus, &message), 120);
    ComMessage_Dispose(&message);
}

TEST_F(BusTest, RoutesKeepTheShortestPathAndPickTheBestInterface)
{
    BridgeInterface *a = Attach("A"), *b = Attach("B");
    ComMessage message;
    ASSERT_EQ(ComMessage_Initialize(&message, ComMessage_Type_UnAck, 0), 0);
    BridgeRoute *route = NULL;
    // A route is stored under network and source, so it is refused with -1 until the message has
    // both.
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), -1);
    message.network = Text("home");
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), -1) << "no source";

    // Rewrites the fields that a route is built from. The old sequence is cleared before the eight
    // bytes of the number are copied in, because it may hold a text value.
    auto Stamp = [&](const char *src, uint8_t hops, uint64_t sequence, uint64_t time) {
        message.src = Text(src);
        message.hops = hops;
        ComValue_Clear(&message.sequence);
        message.sequence.type = UI64;
        memcpy(message.sequence.value, &sequence, sizeof(sequence));
        message.time = time;
    };
    Stamp("peer", 3, 10, 100);
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), 0);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->hops, 3);
    EXPECT_EQ(route->sequence, 10u);
    // A newer sequence with the same three hops is accepted with 1, but the entry keeps its old
    // time.
    Stamp("peer", 3, 11, 200);
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), 1);
    EXPECT_EQ(route->time, 100u) << "no shorter: unchanged";
    // One hop would be shorter, yet sequence 9 is behind the 10 already recorded. The stale check
    // comes first, so the route stays at three hops.
    Stamp("peer", 1, 9, 300);
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), 2) << "stale sequence";
    EXPECT_EQ(route->hops, 3);
    // Both newer and shorter, 12 with two hops: now hops, sequence and time are all replaced.
    Stamp("peer", 2, 12, 400);
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), 1);
    EXPECT_EQ(route->hops, 2);
    EXPECT_EQ(route->sequence, 12u);
    EXPECT_EQ(route->time, 400u);
    ComValue_Clear(&message.sequence);
    message.sequence = Text("not a number");
    EXPECT_EQ(BridgeInterface_SetRoute(a, &message, &route), 2) << "a sequence that is not UI64 counts as 0";

    ComValue network = Text("home"), peer = Text("peer"), stranger = Text("stranger");
    EXPECT_EQ(BridgeInterface_GetRoute(a, &network, &peer, &route), 0);
    EXPECT_EQ(BridgeInterface_GetRoute(a, &network, &stranger, &route), 1);

    /* The best interface towards a destination. */
    ComMessage toPeer;
    ASSERT_EQ(ComMessage_Initialize(&toPeer, ComMessage_Type_UnAck, 0), 0);
    toPeer.network = Text("home");
    toPeer.dst = Text("peer");
    BridgeInterface *best = NULL;
    EXPECT_EQ(Bridge_GetBestInterface(&bus, &toPeer, &best), 0);
    EXPECT_EQ(best, a);
    // B learns the peer at one hop and time 500, against two hops and time 400 on A, so B becomes
    // the better choice.
    Stamp("peer", 1, 0, 500);
    EXPECT_EQ(BridgeInterface_SetRoute(b, &message, &route), 0);
    EXPECT_EQ(Bridge_GetBestInterface(&bus, &toPeer, &best), 0);
    EXPECT_EQ(best, b) << "fewer hops";
    // The pointer leads to B's stored entry, so this edit changes the routing itself. Both now
    // have two hops, and A wins with time 400 against 500.
    route->hops = 2;
    EXPECT_EQ(Bridge_GetBestInterface(&bus, &toPeer, &best), 0);
    EXPECT_EQ(best, a) << "equal hops: the older route";
    // Zero hops at time 1 would win on both counts, so only an explicit exclusion of the local
    // interface keeps A the answer.
    Stamp("peer", 0, 0, 1);
    EXPECT_EQ(BridgeInterface_SetRoute(bus.local, &message, &route), 0);
    EXPECT_EQ(Bridge_GetBestInterface(&bus, &toPeer, &best), 0);
    EXPECT_EQ(best, a) << "the local interface is never chosen";

    BridgeInterface_GetRoute(a, &network, &peer, &route);
    BridgeInterface_RemoveRoute(a, route);
    BridgeInterface_GetRoute(b, &network, &peer, &route);
    BridgeInterface_RemoveRoute(b, route);
    // Set to a real interface first, so that the null check proves the pointer is cleared when no
    // route is found.
    best = a;
    EXPECT_EQ(Bridge_GetBestInterface(&bus, &toPeer, &best), 1);
    EXPECT_EQ(best, nullptr);
    ComMessage_Dispose(&message);
    ComMessage_Dispose(&toPeer);
}

TEST_F(BusTest, NetworkIdIsKeptForTheOwner)
{
    BridgeInterface *cloud = Attach("Cloud");
    ComValue id = Text("net-1");
    BridgeInterface_SetNetworkID(cloud, &id);
    EXPECT_EQ(Show(cloud->networkId), "STRING(net-1)");
    // Passing null clears the stored id instead of leaving the old one.
    BridgeInterface_SetNetworkID(cloud, nullptr);
    EXPECT_EQ(cloud->networkId.type, NONE);
}

/* Three buses joined in a ring by pairs of poll interfaces. Each link adds a
 * hop as the network layer does; flooding would circle for ever without the
 * hop limit. */
TEST(BusRing, FloodingEndsAtTheHopLimit)
{
    TestClock clock;
    uint64_t now = clock.mono;
    Bridge buses[3];
    // Each bus has one interface towards either neighbour: "next" of bus i is paired with
    // "previous" of bus i + 1, modulo 3.
    BridgeInterface *toNext[3], *toPrevious[3];
    Endpoint endpoints[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Bridge_Initialize(&buses[i], nullptr), 0);
        ASSERT_EQ(Bridge_CreateInterface(&buses[i], "next", 0, &toNext[i]), 0);
        ASSERT_EQ(Bridge_CreateInterface(&buses[i], "previous", 0, &toPrevious[i]), 0);
        ComValue id = Text(("device" + std::to_string(i)).c_str()), network = Text("home");
        wComDevice *device = NULL;
        ASSERT_EQ(wComTransport_CreateDevice(buses[i].transport, &id, &network, &device), 0);
        device->upper = endpoints[i].Layer();
    }
    endpoints[0].outgoing = {"hello"};

    int refusedAtLimit = 0, handedIn = 0;
    // Plays the link between two interfaces: drains one queue, adds a hop to each message and
    // hands it to the other side. A message counts only if the answer fits its hop count, so a
    // wrongly accepted or refused one shows up as a missing count at the end.
    auto Carry = [&](BridgeInterface *from, BridgeInterface *to) {
        WireMessage wire;
        int moved = 0;
        while (BridgeInterface_NextMessage(from, &wire.message, now) == 1) {
            wire.message.hops++;
            int result = BridgeInterface_MessageReceived(to, &wire.message, now);
            if (wire.message.hops >= 4)
                refusedAtLimit += result == 0;
            else
                handedIn += result == 1;
            moved++;
        }
        return moved;
    };
    int rounds = 0;
    for (; rounds < 50; rounds++) {
        int moved = 0;
        for (int i = 0; i < 3; i++)
            Bridge_Work(&buses[i], now);
        for (int i = 0; i < 3; i++) {
            // For bus 0 this carries "next" to bus 1, and the line below carries "previous" to bus
            // 2, since (0 + 2) % 3 is the bus before it.
            moved += Carry(toNext[i], toPrevious[(i + 1) % 3]);
            moved += Carry(toPrevious[i], toNext[(i + 2) % 3]);
        }
        // An empty round may occur at the start, before the device's message has got through the
        // transport. A quiet round therefore ends the loop only from the sixth round on.
        if (moved == 0 && rounds > 4)
            break;
    }
    EXPECT_LT(rounds, 50) << "the flood stopped";
    /* From bus 0 both ways round: each copy is handed in at hops 1, 2 and 3
     * and refused at 4. */
    EXPECT_EQ(handedIn, 6);
    // One way round the copy passes buses 1, 2 and 0 and is refused by bus 1; the other way it
    // passes 2, 1 and 0 and is refused by bus 2.
    EXPECT_EQ(refusedAtLimit, 2);
    for (int i = 1; i < 3; i++) {
        ASSERT_EQ(endpoints[i].received.size(), 2u) << "once each way round";
        for (const Seen &seen : endpoints[i].received) {
            EXPECT_EQ(seen.body, "hello");
            EXPECT_LT(seen.hops, 4);
        }
    }
    // Bus 0 does take the copies in when they return with three hops, but its device is not given
    // a message that it sent itself.
    EXPECT_TRUE(endpoints[0].received.empty()) << "the sender never gets its own message";
    for (int i = 0; i < 3; i++) {
        Bridge_DestroyInterface(&buses[i], &toNext[i]);
        Bridge_DestroyInterface(&buses[i], &toPrevious[i]);
        Bridge_Dispose(&buses[i]);
    }
}

/* ---- Registry ------------------------------------------------------------ */

struct RegistryTest : ::testing::Test {
    TestClock clock;
    void SetUp() override { ASSERT_EQ(StateMachineWorker_Initialize(), 0); }
    // Runs after each registry test, including one that has already disposed the handler: a second
    // dispose returns 0 and does nothing.
    void TearDown() override
    {
        BridgeHandler_Dispose();
        StateMachineWorker_Dispose();
    }
};

TEST_F(RegistryTest, CreatesMainBusAndItsTaskOnce)
{
    EXPECT_EQ(BridgeHandler_GetList(), nullptr);
    EXPECT_EQ(BridgeHandler_Initialize(), 0);
    ASSERT_NE(g_BusHandler, nullptr);
    // 1 means that the handler was already there. The task count below shows that no second task
    // was added.
    EXPECT_EQ(BridgeHandler_Initialize(), 1);
    EXPECT_EQ(Show(g_BusHandler->name), "STRING(MainBus)");
    ASSERT_NE(g_BusHandler->task, nullptr);
    EXPECT_STREQ(g_BusHandler->task->name.text, "BridgeHandler");
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);

    Bridge *found = NULL;
    ComValue mainName = Text("MainBus"), labName = Text("Lab"), missing = Text("Missing");
    EXPECT_EQ(BridgeHandler_GetBus(&mainName, &found), 0);
    EXPECT_EQ(found, g_BusHandler->mainBus);
    // A miss returns 1 and also clears the pointer, which still held the main bus from the lookup
    // before.
    EXPECT_EQ(BridgeHandler_GetBus(&missing, &found), 1);
    EXPECT_EQ(found, nullptr);

    Bridge *lab = NULL, *again = NULL;
    // 0 means created and 1 means found, so a caller can tell whether it got a new bus. The main
    // bus is found by its name in the same way.
    EXPECT_EQ(BridgeHandler_GetOrCreateBus(&labName, &lab), 0);
    EXPECT_EQ(BridgeHandler_GetOrCreateBus(&labName, &again), 1);
    EXPECT_EQ(lab, again);
    EXPECT_EQ(BridgeHandler_GetOrCreateBus(&mainName, &again), 1);
    EXPECT_EQ(again, g_BusHandler->mainBus);
    EXPECT_EQ(BridgeHandler_GetList()->count, 2);
    BridgeHandler_DestroyBus(lab);
    EXPECT_EQ(BridgeHandler_GetList()->count, 1);

    // Saved beforehand because the global is null after the dispose. The task itself is only
    // marked as deleted at that point, so it can still be read.
    StateMachineTask *task = g_BusHandler->task;
    EXPECT_EQ(BridgeHandler_Dispose(), 0);
    EXPECT_EQ(g_BusHandler, nullptr);
    EXPECT_EQ(task->deleted, 1);
    EXPECT_EQ(BridgeHandler_Dispose(), 0) << "nothing to do";
}

TEST_F(RegistryTest, TaskStepsEveryBus)
{
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
    Bridge *bus = g_BusHandler->mainBus;
    BridgeInterface *cloud = NULL;
    ASSERT_EQ(Bridge_CreateInterface(bus, "Cloud", 0, &cloud), 0);
    ComMessage *message = NULL;
    ASSERT_EQ(wComTransport_CreateMessage(bus->transport, ComMessage_Type_Service, 0, &message), 0);
    message->network = Text("home");
    ASSERT_EQ(wComTransport_SendMessage(bus->transport, message, 1000, 0), 0);

    uint64_t now = clock.mono;
    // The bus is not stepped directly here: the message can reach the cloud queue only through the
    // task that the registry added to the worker.
    StateMachineWorker_Work(&now);
    EXPECT_EQ(cloud->outbound.count, 1) << "the worker ran the bus task";
    Bridge_DestroyInterface(bus, &cloud);
}

/* ---- A bus and a peer stack over a socketpair ---------------------------- */

struct SocketCarrier {
    int fd;
    // Returns the number of bytes, 0 when nothing is waiting and -1 when the connection is gone.
    // For a stream socket recv reports a closed peer as 0, so that case has to be turned into -1
    // or it would look like an idle line.
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        ssize_t n = recv(((SocketCarrier *)ctx)->fd, buffer, (size_t)max, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return n == 0 ? -1 : (int)n;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        // Never blocks, and may take fewer bytes than offered, so the count is passed back.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program.
        ssize_t n = send(((SocketCarrier *)ctx)->fd, bytes, (size_t)count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return (int)n;
    }
};

// One end of the connection: socket, data link and network layer stacked under a given upper
// layer. The parts keep each other's addresses after Open, so an opened object must not be copied
// or moved.
struct Link {
    SocketCarrier carrier;
    DataLink link;
    wComNetwork network;
    void Open(int fd, wComUpperLayer upper)
    {
        carrier.fd = fd;
        DataLink_Initialize(&link);
        DataLinkCarrier slots = {&carrier, nullptr, SocketCarrier::Read, SocketCarrier::Write, nullptr, nullptr, nullptr};
        DataLink_Setup(&link, &slots);
        wComNetwork_Initialize(&network);
        // Received data goes up from link to network and on to the given upper layer, and the link
        // pulls outgoing messages down the same way. The lower record below only answers how large
        // a message may be.
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, DataLink_GetMaxSize};
        network.upper = upper;
    }
    void Close()
    {
        DataLink_Dispose(&link);
        close(carrier.fd);
    }
};

/* Answers Requests through the transport it sits on, logging its replies'
 * events. */
struct Responder {
    // Must be set before the first message arrives, since replies are created and sent through it.
    wComTransport *transport;
    std::vector<int32_t> replyEvents;
    std::vector<Seen> requests;
    static int Events(void *context, int32_t event, ComMessage *, ComMessage *, uint64_t)
    {
        ((Responder *)context)->replyEvents.push_back(event);
        return 0;
    }
    static int MessageReceived(void *context, ComMessage *message, uint64_t)
    {
        Responder *self = (Responder *)context;
        self->requests.push_back(Keep(message));
        // Other message types are recorded and accepted, but get no reply.
        if (message->type != ComMessage_Type_Request)
            return 1;
        ComMessage *reply = NULL;
        if (wComTransport_CreateReponseMessage(self->transport, -1, message, &reply) != 0)
            return 0;
        reply->proto = ComMessage_ProtoType_WCOM;
        std::string body = "re:" + BodyOf(message);
        Buffer_AddBuffer(&reply->body, body.data(), (uint32_t)body.size());
        // Set before sending, so that no event of the reply can be missed.
        ComMessage_SetCallback(reply, Events, self);
        // If the send fails the reply still belongs to this function and has to be destroyed here.
        // After a successful send the transport has it.
        if (wComTransport_SendMessage(self->transport, reply, 2000, 0) != 0) {
            wComTransport_DestroyMessage(self->transport, reply);
            return 0;
        }
        return 1;
    }
};

TEST(BusSocketpair, CloudInterfaceCarriesAnExchangeToTheControllersDevice)
{
    TestClock clock;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
    Bridge *bus = g_BusHandler->mainBus;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);

    /* The controller: "Cloud" on MainBus over a DataLink, a device on the
     * bus transport answering Requests. */
    BridgeInterface *cloud = NULL;
    ASSERT_EQ(Bridge_CreateInterface(bus, "Cloud", 0, &cloud), 0);
    Link controllerLink;
    // The cloud interface is the upper layer of this stack, so the link pulls from its outbound
    // queue and floods what it receives into the bus.
    controllerLink.Open(fds[0], {cloud, BridgeInterface_NextMessage, BridgeInterface_MessageReceived, nullptr});
    cloud->lower = {&controllerLink.network, wComNetwork_GetMaxSize};
    ComValue controllerId = Text("controller"), network = Text("home"), appId = Text("app");
    wComDevice *controller = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(bus->transport, &controllerId, &network, &controller), 0);
    Responder responder;
    responder.transport = bus->transport;
    // The responder has no function for producing messages; its replies go straight into the
    // transport's queue.
    controller->upper = {&responder, nullptr, Responder::MessageReceived, nullptr};

    /* The app: its own transport over the other end. */
    wComTransport app;
    wComTransport_Initialize(&app);
    Link appLink;
    appLink.Open(fds[1], {&app, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr});
    app.lower = {&appLink.network, wComNetwork_GetMaxSize};
    wComDevice *appDevice = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(&app, &appId, &network, &appDevice), 0);
    Endpoint appEnd;
    appDevice->upper = appEnd.Layer();

    struct Outcome {
        std::vector<int32_t> events;
        std::string reply;
        static int Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
        {
            Outcome *self = (Outcome *)context;
            self->events.push_back(event);
            // Not every event comes with a reply, so the pointer is checked before its body is
            // kept.
            if (reply)
                self->reply = BodyOf(reply);
            return 0;
        }
    } outcome;
    ComMessage *request = NULL;
    ASSERT_EQ(wComTransport_CreateMessage(&app, ComMessage_Type_Request, -1, &request), 0);
    request->proto = ComMessage_ProtoType_WCOM;
    request->src = appId;
    request->dst = controllerId;
    request->network = network;
    Buffer_AddBuffer(&request->body, "read", 4);
    ComMessage_SetCallback(request, Outcome::Callback, &outcome);
    ASSERT_EQ(wComTransport_SendMessage(&app, request, 3000, 3), 0);

    uint64_t start = clock.mono;
    // The loop variable is the clock: 300 time steps run without waiting. Each step works both
    // ends once, and the worker runs the bus task on the controller's side.
    for (uint64_t t = start; t < start + 300; t++) {
        DataLink_Work(&appLink.link, t);
        wComTransport_Work(&app, t);
        DataLink_Work(&controllerLink.link, t);
        StateMachineWorker_Work(&t);
    }
    // Exactly one, although the request was sent with retries allowed: the answer came back in
    // time and nothing was repeated.
    ASSERT_EQ(responder.requests.size(), 1u);
    EXPECT_EQ(responder.requests[0].body, "read");
    EXPECT_EQ(responder.requests[0].hops, 1) << "one link crossed";
    EXPECT_EQ(outcome.events, (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}));
    EXPECT_EQ(outcome.reply, "re:read");
    // The reply is confirmed by the app's transport, so the controller's side learns that it
    // arrived before the reply is removed.
    EXPECT_EQ(responder.replyEvents, (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_CONFIRMED, ComMessage_Event_REMOVED}));
    EXPECT_EQ(bus->transport->queue.count, 0);
    EXPECT_EQ(app.queue.count, 0);
    EXPECT_EQ(cloud->outbound.count, 0);
    EXPECT_EQ(cloud->dropped, 0u);

    /* Whatever the controller sends reaches the app stamped with the bus's
     * sequence, which keeps counting across messages. */
    ComMessage *notice = NULL;
    ASSERT_EQ(wComTransport_CreateMessage(bus->transport, ComMessage_Type_UnAck, -1, &notice), 0);
    notice->src = controllerId;
    notice->dst = appId;
    notice->network = network;
    Buffer_AddBuffer(&notice->body, "note", 4);
    ASSERT_EQ(wComTransport_SendMessage(bus->transport, notice, 1000, 0), 0);
    // Continues where the first loop stopped, so neither transport sees time run backwards.
    for (uint64_t t = start + 300; t < start + 400; t++) {
        DataLink_Work(&appLink.link, t);
        wComTransport_Work(&app, t);
        DataLink_Work(&controllerLink.link, t);
        StateMachineWorker_Work(&t);
    }
    ASSERT_EQ(appEnd.received.size(), 1u);
    EXPECT_EQ(appEnd.received[0].body, "note");
    EXPECT_EQ(Show(appEnd.received[0].sequence), "UI64(1)") << "the response took 0";

    // Each user goes before what it points to: the app transport before its link, and the cloud
    // interface before the link whose network layer its lower record refers to. The handler and
    // then the worker come last.
    wComTransport_Dispose(&app);
    appLink.Close();
    Bridge_DestroyInterface(bus, &cloud);
    controllerLink.Close();
    EXPECT_EQ(BridgeHandler_Dispose(), 0);
    StateMachineWorker_Dispose();
}

} // namespace
