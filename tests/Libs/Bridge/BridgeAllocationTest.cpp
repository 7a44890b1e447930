/* Out-of-memory paths of the bus and its transport. The test program is
 * linked with the allocator wrapped, so any one allocation can be made to
 * fail; LeakSanitizer then shows whatever a failure left behind. */
#include "Libs/Bridge/Bridge.h"
#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/wCom/wComTransport.h"

#include "AllocWrap.h"
#include "BridgeTestSupport.h"

#include <functional>

namespace {

int g_failAt = 0;   /* the n-th allocation from now fails; 0 none */

// Arms the countdown for one scope. The destructor sets it back to 0, so checks and teardown after
// the scope get their memory again. There is a single counter, so a second guard inside the scope
// would overwrite the first.
struct FailAllocation {
    explicit FailAllocation(int nth) { g_failAt = nth; }
    ~FailAllocation() { g_failAt = 0; }
    // The counter gets to 0 only by failing an allocation. With nth 3 and code that allocates
    // twice, 1 is left and this is false.
    bool Happened() const { return g_failAt == 0; }
};

} // namespace

void *WAllocator_WrapAlloc(size_t size)
{
    // The test for a positive counter comes first, so an unarmed counter is not decremented. Armed
    // with 2, the first call lowers it to 1 and is served, the second reaches 0 and gets NULL, and
    // later calls are served again: one failure per arming.
    if (g_failAt > 0 && --g_failAt == 0)
        return NULL;
    return WAllocator_RealAlloc(size);
}

namespace {

struct AllocationTest : ::testing::Test {
    TestClock clock;
    Bridge bus;
    BridgeInterface *cloud = NULL;
    BridgeInterface *source = NULL;

    void SetUp() override
    {
        ASSERT_EQ(Bridge_Initialize(&bus, nullptr), 0);
        ASSERT_EQ(Bridge_CreateInterface(&bus, "Cloud", 0, &cloud), 0);
        ASSERT_EQ(Bridge_CreateInterface(&bus, "Source", 0, &source), 0);
    }
    // The interfaces go first, because destroying them still needs the bus.
    void TearDown() override
    {
        Bridge_DestroyInterface(&bus, &cloud);
        Bridge_DestroyInterface(&bus, &source);
        Bridge_Dispose(&bus);
    }
    uint64_t Now() const { return clock.mono; }
};

TEST_F(AllocationTest, CopyThatCannotBeMadeIsReportedAsNotTakenAndCounted)
{
    LogCapture log;
    WireMessage wire;
    wire.message.type = ComMessage_Type_UnAck;
    wire.message.network = Text("home");
    Buffer_AddBuffer(&wire.message.body, "payload", 7);
    /* Record, body, queue node. */
    for (int nth = 1; nth <= 3; nth++) {
        SCOPED_TRACE(nth);
        // Declared inside the loop, so each pass arms a new countdown and disarms it before the
        // next one starts.
        FailAllocation fail(nth);
        EXPECT_EQ(BridgeInterface_QueueMessage(cloud, &wire.message, Now()), 0);
        EXPECT_TRUE(fail.Happened());
        EXPECT_EQ(cloud->outbound.count, 0);
        // The count carries over from pass to pass: one lost message after the first, three after
        // the third.
        EXPECT_EQ(cloud->dropped, (uint32_t)nth);
    }
    EXPECT_TRUE(log.Has("BridgeInterface: BridgeInput message lost! Failed to queue!"));
    // With no guard armed the same message is accepted, so the three failures left the queue
    // usable.
    EXPECT_EQ(BridgeInterface_QueueMessage(cloud, &wire.message, Now()), 1);
    EXPECT_EQ(cloud->outbound.count, 1);
}

TEST_F(AllocationTest, FullQueueKeepsItsBacklogWhenTheNewCopyCannotBeMade)
{
    // With a limit of 2, "a" and "b" fill the queue and "c" could enter only by pushing "a" out.
    // The copy of "c" therefore has to exist before anything is evicted; in the other order a
    // failed copy would cost a queued message as well.
    cloud->queueLimit = 2;
    WireMessage wire;
    wire.message.type = ComMessage_Type_UnAck;
    wire.message.network = Text("home");
    for (const char *body : {"a", "b"}) {
        ComMessage_Reset(&wire.message);
        Buffer_AddBuffer(&wire.message.body, body, 1);
        ASSERT_EQ(BridgeInterface_QueueMessage(cloud, &wire.message, Now()), 1);
    }
    ComMessage_Reset(&wire.message);
    Buffer_AddBuffer(&wire.message.body, "c", 1);
    {
        FailAllocation fail(1);
        EXPECT_EQ(BridgeInterface_QueueMessage(cloud, &wire.message, Now()), 0);
    }
    std::vector<Seen> copies = Fetch(cloud, Now());
    ASSERT_EQ(copies.size(), 2u) << "nothing was dropped for a copy that never came";
    EXPECT_EQ(copies[0].body, "a");
}

TEST_F(AllocationTest, TransportCreationFailuresLeaveTheQueueAsItWas)
{
    LogCapture log;
    wComTransport *transport = bus.transport;
    // Any non-null address will do here. It is not dereferenced; it only lets the null check below
    // prove that the failing call cleared the pointer.
    ComMessage *message = (ComMessage *)&bus;
    {
        FailAllocation fail(1);
        EXPECT_EQ(wComTransport_CreateMessage(transport, ComMessage_Type_Request, 0, &message), -1);
        EXPECT_EQ(message, nullptr);
    }
    {
        FailAllocation fail(2);
        EXPECT_EQ(wComTransport_CreateMessage(transport, ComMessage_Type_Request, 0, &message), -2);
        EXPECT_TRUE(log.Has("wComTransport: FAILED 1!"));
    }
    ComMessage request;
    ASSERT_EQ(ComMessage_Initialize(&request, ComMessage_Type_Request, 0), 0);
    {
        // The first allocation succeeds and the second fails, so the half-made response must be
        // released again. The code differs from the -2 of plain creation.
        FailAllocation fail(2);
        EXPECT_EQ(wComTransport_CreateReponseMessage(transport, 0, &request, &message), -3);
        EXPECT_TRUE(log.Has("wComTransport: FAILED 2!"));
    }
    {
        FailAllocation fail(1);
        EXPECT_EQ(wComTransport_CopyMessage(transport, &request, &message), -1);
    }
    EXPECT_EQ(transport->queue.count, 0);
    ComMessage_Dispose(&request);

    wComDevice *device = (wComDevice *)&bus;
    for (int nth = 1; nth <= 2; nth++) {
        FailAllocation fail(nth);
        // The code names the allocation that failed: -1 for the first, -2 for the second.
        EXPECT_EQ(wComTransport_CreateDevice(transport, nullptr, nullptr, &device), -nth);
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(transport->devices.count, 0);
}

TEST_F(AllocationTest, UnconfirmableAckIsReportedAndAResponseStillCounts)
{
    wComTransport *transport = bus.transport;
    Endpoint upper;
    transport->upper = upper.Layer();
    WireMessage wire;
    wire.message.type = ComMessage_Type_Ack;
    wire.message.src = Text("peer");
    {
        FailAllocation fail(1);
        // The error concerns only the confirmation. The upper layer still gets the message, once,
        // and nothing is queued for the peer.
        EXPECT_EQ(wComTransport_MessageReceived(transport, &wire.message, Now()), -3);
    }
    EXPECT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(transport->queue.count, 0);

    ComMessage *request = NULL;
    ASSERT_EQ(wComTransport_CreateMessage(transport, ComMessage_Type_Request, 0, &request), 0);
    request->dst = Text("peer");
    ASSERT_EQ(wComTransport_SendMessage(transport, request, 1000, 0), 0);
    WireMessage out;
    // The request has to be handed out before the response arrives, as it would be on a real link.
    // The response is then tied to it by the copied id.
    ASSERT_EQ(wComTransport_NextMessage(transport, &out.message, Now()), 1);
    ComMessage_Reset(&wire.message);
    wire.message.type = ComMessage_Type_Response;
    wire.message.id = request->id;
    wire.message.proto = ComMessage_ProtoType_WCOM;
    {
        FailAllocation fail(1);
        EXPECT_EQ(wComTransport_MessageReceived(transport, &wire.message, Now()), 1);
    }
    // The request is only marked here and still sits in the queue, so reading it is valid. It is
    // the one entry counted below; a queued confirmation would make two.
    EXPECT_EQ(request->state, ComMessage_State_REMOVE);
    EXPECT_EQ(transport->queue.count, 1) << "no confirmation could be queued";
}

/* Each operation is run with its first, second, ... allocation failing until
 * it succeeds; every failure must give an error code and leave nothing. */
TEST(AllocationFailures, EveryFailurePointIsReportedAndLeavesNothingBehind)
{
    TestClock clock;
    struct Operation {
        const char *name;
        std::function<int()> run;         /* the code */
        std::function<bool(int)> failed;  /* a code that reports the failure */
        std::function<void()> undo;       /* after success */
    };
    Bridge *bus = NULL;
    BridgeInterface *interface = NULL;
    wComTransport *transport = NULL;
    // The worker must exist before the bus handler, which registers its task with it. It is set up
    // outside any countdown so that its own allocations are not counted.
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    const Operation operations[] = {
        {"Bridge_InitializePtr", [&] { return Bridge_InitializePtr(nullptr, &bus); }, [](int r) { return r == -1 || r == -2; },
         [&] { Bridge_DisposePtr(&bus); }},
        {"BridgeInterface_InitializePtr", [&] { return BridgeInterface_InitializePtr(nullptr, "Cloud", 0, &interface); },
         [](int r) { return r == -1 || r == -2; }, [&] { BridgeInterface_DisposePtr(&interface); }},
        {"wComTransport_InitializePtr", [&] { return wComTransport_InitializePtr(&transport); }, [](int r) { return r == -1; },
         [&] { wComTransport_DisposePtr(&transport); }},
        {"BridgeHandler_Initialize", [] { return BridgeHandler_Initialize(); }, [](int r) { return r == -1; },
         [] { BridgeHandler_Dispose(); }},
    };
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.name);
        int nth = 1;
        for (; nth < 50; nth++) {
            FailAllocation fail(nth);
            int result = operation.run();
            // An operation with five allocations fails five times and succeeds at nth 6, where the
            // countdown outlives it. That pass checks for 0, undoes the work and ends the loop.
            if (!fail.Happened()) {
                EXPECT_EQ(result, 0);
                operation.undo();
                break;
            }
            EXPECT_TRUE(operation.failed(result)) << "allocation " << nth << " gave " << result;
            // This matters for the BridgeHandler_Initialize row, where a failed start must not
            // leave the global set. In the rows before it the handler does not exist yet.
            EXPECT_EQ(g_BusHandler, nullptr);
        }
        // More than 1 proves that at least one allocation was really made to fail. Less than 50
        // proves that the loop ended in a success and did not just run out.
        EXPECT_GT(nth, 1);
        EXPECT_LT(nth, 50);
    }

    /* The registry: its own list node is the last allocation. */
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
    LogCapture log;
    ComValue name = Text("Lab");
    Bridge *lab = NULL;
    int nth = 1;
    for (; nth < 50; nth++) {
        FailAllocation fail(nth);
        int result = BridgeHandler_GetOrCreateBus(&name, &lab);
        if (!fail.Happened()) {
            EXPECT_EQ(result, 0);
            break;
        }
        EXPECT_TRUE(result == -1 || result == -2) << result;
        EXPECT_EQ(lab, nullptr);
    }
    EXPECT_TRUE(log.Has("BridgeHandler: FAILED7!"));
    // MainBus and "Lab" only: none of the failed attempts left an entry. "Lab" is not destroyed
    // separately but left to the handler's dispose.
    EXPECT_EQ(BridgeHandler_GetList()->count, 2);
    EXPECT_EQ(BridgeHandler_Dispose(), 0);
    StateMachineWorker_Dispose();
}

} // namespace
