/* The device endpoint as its peers see it: routing by function and
 * channel, the "Discover" and "Sign" answers, the decision to segment, and
 * the order in which it produces messages. */
#include "wComSessionTestSupport.h"

#include "VaruRori.h"

namespace {

using namespace sessiontest;

struct DeviceTest : ::testing::Test {
    TestClock clock;
    Node node;
    void SetUp() override { node.Open(ID_ANSWER); }
    wComSession *Session(const char *function, const char *channel)
    {
        wComSession *session = nullptr;
        ComValue f = Value(function), c = channel ? Value(channel) : ComValue{};
        EXPECT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &f, channel ? &c : nullptr, nullptr, &session));
        return session;
    }
};

struct Counter {
    int calls = 0;
    int result = 1;
    static int Received(void *context, ComMessage *, uint64_t)
    {
        Counter *self = (Counter *)context;
        self->calls++;
        return self->result;
    }
    void AttachTo(wComSession *session)
    {
        session->handlers.context = this;
        session->handlers.MessageReceived = Received;
    }
};

TEST_F(DeviceTest, RoutesByFunctionAndChannelWithTheEncryptedException)
{
    wComSession *core = Session("STRING(Core)", "STRING(Core)");
    wComSession *channelLess = Session("STRING(Core)", nullptr);
    wComSession *other = Session("STRING(Other)", "STRING(NLog)");
    Counter coreCount, channelLessCount, otherCount, upperCount;
    coreCount.AttachTo(core);
    channelLessCount.AttachTo(channelLess);
    otherCount.AttachTo(other);
    node.device->upper = {&upperCount, nullptr, Counter::Received, nullptr};
    upperCount.result = 7;

    struct Case {
        const char *name;
        int32_t type;
        const char *function, *channel;
        uint8_t aes;
        int result;
        Counter *reached;
    };
    const Case cases[] = {
        {"function and channel", ComMessage_Type_Request, "STRING(Core)", "STRING(Core)", 0, 1, &coreCount},
        /* The channel-less session has no key: it drops what it cannot
         * decrypt, but the device gave it the message. */
        {"encrypted, other channel", ComMessage_Type_Request, "STRING(Core)", "STRING(NLog)", 1, 1, nullptr},
        {"plain, other channel", ComMessage_Type_Request, "STRING(Core)", "STRING(NLog)", 0, 7, &upperCount},
        {"channel none reaches the channel-less", ComMessage_Type_Request, "STRING(Core)", nullptr, 0, 1, &channelLessCount},
        {"other function", ComMessage_Type_UnAck, "STRING(Other)", "STRING(NLog)", 0, 1, &otherCount},
        {"unmatched request to the upper layer", ComMessage_Type_Request, "STRING(None)", nullptr, 0, 7, &upperCount},
        {"unmatched type 0 to the upper layer", ComMessage_Type_NONE, "STRING(None)", nullptr, 0, 7, &upperCount},
        {"unmatched service request never", ComMessage_Type_ServiceRequest, "STRING(None)", nullptr, 0, 0, nullptr},
        {"unmatched service never", ComMessage_Type_Service, "STRING(None)", nullptr, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before[4] = {coreCount.calls, channelLessCount.calls, otherCount.calls, upperCount.calls};
        ComMessage message;
        ComMessage_Initialize(&message, c.type, 32);
        message.src = UuidValue(ID_ASKER);
        message.function = Value(c.function);
        if (c.channel)
            message.channel = Value(c.channel);
        message.cryptography.AES_Encrypted = c.aes;
        if (c.aes)
            Buffer_AddBuffer(&message.body, "0123456789abcdef0123456789abcdef", 32);
        EXPECT_EQ(c.result, wComDevice_MessageReceived(node.device, &message, clock.mono));
        int after[4] = {coreCount.calls, channelLessCount.calls, otherCount.calls, upperCount.calls};
        Counter *counters[4] = {&coreCount, &channelLessCount, &otherCount, &upperCount};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(before[i] + (counters[i] == c.reached ? 1 : 0), after[i]) << "counter " << i;
        ComMessage_Dispose(&message);
    }
    for (wComSession *s : {core, channelLess, other})
        wComDevice_DestroySession(node.device, s);
}

TEST_F(DeviceTest, SegmentsOnlyWhatExceedsTheTransportRoom)
{
    struct Case {
        const char *name;
        int maxSize;
        uint32_t bodyLength;
        int segmented;
    };
    const Case cases[] = {
        {"exactly the room", 100, 88, 0},
        {"one byte over", 100, 89, 1},
        {"max size 12 never segments", 12, 400, 0},
        {"max size 5 never segments", 5, 400, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        node.maxSize = c.maxSize;
        ComMessage *message = nullptr;
        ASSERT_EQ(0, wComDevice_CreateMessage(node.device, ComMessage_Type_UnAck, -1, &message));
        EXPECT_EQ(ComMessage_ProtoType_WCOM, message->proto);
        message->dst = UuidValue(ID_ASKER);
        Bytes body(c.bodyLength, 0x5a);
        Buffer_AddBuffer(&message->body, body.data(), (uint32_t)body.size());
        ASSERT_EQ(0, wComDevice_SendMessage(node.device, message, 40, 1));
        EXPECT_EQ(c.segmented, node.device->senders.count);
        if (c.segmented) {
            EXPECT_EQ(ComMessage_State_SEGMENTED, message->state);
            EXPECT_EQ(ComMessage_Type_Ack, message->type) << "the receiver must confirm what it was given";
            EXPECT_EQ(100u, message->timeout);
            EXPECT_EQ(0, message->tries);
        } else {
            EXPECT_EQ(ComMessage_State_ENQUEUED, message->state);
        }
        wComTransport_Dispose(&node.transport);
        node.Open(ID_ANSWER);
    }
}

TEST_F(DeviceTest, SegmentingNeedsBothIdsAndAQueuedMessageStaysTheCallers)
{
    node.maxSize = 20;
    ComMessage *message = nullptr;
    ASSERT_EQ(0, wComDevice_CreateMessage(node.device, ComMessage_Type_Request, -1, &message));
    Buffer_AddBuffer(&message->body, "twenty bytes and more", 21);
    EXPECT_EQ(3, wComDevice_SendMessage(node.device, message, 1000, 1)) << "no destination";
    message->dst = UuidValue(ID_ASKER);
    ComValue_Clear(&node.device->deviceId);
    EXPECT_EQ(2, wComDevice_SendMessage(node.device, message, 1000, 1)) << "no device id";
    EXPECT_EQ(ComMessage_State_INIT, message->state);
    node.device->deviceId = UuidValue(ID_ANSWER);
    ASSERT_EQ(0, wComDevice_SendMessage(node.device, message, 1000, 1));
    EXPECT_EQ(1, wComDevice_SendMessage(node.device, message, 1000, 1)) << "already under way";
    wComDevice device;
    wComDevice_Initialize(&device, nullptr, nullptr, nullptr);
    EXPECT_EQ(UUID, device.deviceId.type) << "a device without an id gets a random one";
    EXPECT_EQ(-2, wComDevice_SendMessage(&device, message, 1000, 1));
    wComDevice_Cleanup(&device);
}

TEST_F(DeviceTest, DiscoverListsTheSessionsTheAskerMaySee)
{
    json_t *config = json_pack("{s:s, s:i}", "name", "Boiler room", "area", 4);
    json_t *previous = g_VaruRori.config;
    g_VaruRori.config = config;
    wComSession *open = Session("STRING(Core)", "STRING(Core)");
    uuid_Parse(&open->utilizer, ID_OTHER);
    wComSession *forAsker = Session("STRING(Logs)", "STRING(NLog)");
    forAsker->remote = UuidValue(ID_ASKER);
    wComSession *forOther = Session("STRING(Hidden)", "STRING(X)");
    forOther->remote = UuidValue(ID_OTHER);

    ComMessage request;
    ComMessage_Initialize(&request, ComMessage_Type_ServiceRequest, 0);
    request.src = UuidValue(ID_ASKER);
    request.dst = node.device->deviceId;
    ComMessage_SetMethodString(&request, "Discover");
    EXPECT_EQ(0, wComDevice_MessageReceived(node.device, &request, clock.mono));
    ASSERT_EQ(1, node.transport.queue.count);
    ComMessage *reply = (ComMessage *)LinkedList_GetFirst(&node.transport.queue);
    EXPECT_EQ(ComMessage_Type_ServiceResponse, reply->type);
    EXPECT_EQ(ComMessage_State_ENQUEUED, reply->state);

    Buffer expected;
    Buffer_Allocate(&expected, 64, 1);
    Buffer_AddUInt8(&expected, 1);
    uint8_t zeros[16] = {0};
    Buffer_AddBuffer(&expected, zeros, 16);
    Buffer_AddString(&expected, "Boiler room");
    Buffer_AddString(&expected, "") /* "area" is no text */;
    for (wComSession *s : {open, forAsker}) {
        Buffer_AddBuffer(&expected, s->utilizer.data, 16);
        Buffer_AddComValue(&expected, &s->function);
        Buffer_AddComValue(&expected, &s->channel);
    }
    EXPECT_EQ(Hex(Bytes(expected.data, expected.data + expected.length)), Hex(BodyBytes(reply)));
    Buffer_Free(&expected);
    ComMessage_Dispose(&request);
    g_VaruRori.config = previous;
    json_decref(config);
    for (wComSession *s : {open, forAsker, forOther})
        wComDevice_DestroySession(node.device, s);
}

struct SignTest : DeviceTest {
    Place place;
    AuthReset authReset;
    wComSession *session = nullptr;
    void SetUp() override
    {
        DeviceTest::SetUp();
        session = Session("STRING(Core)", nullptr);
    }
    void TearDown() override { wComDevice_DestroySession(node.device, session); }
    int routed = 0;
    ComMessage *Deliver(const Bytes &body)
    {
        ComMessage *request = nullptr;
        ComMessage_InitializePtr(ComMessage_Type_ServiceRequest, (int32_t)body.size() + 1, &request);
        request->src = UuidValue(ID_ASKER);
        request->function = Value("STRING(Core)");
        ComMessage_SetMethodString(request, "Sign");
        Buffer_AddBuffer(&request->body, body.data(), (uint32_t)body.size());
        /* 1: the device gave it to the session (which drops a "Sign"). */
        routed = wComDevice_MessageReceived(node.device, request, clock.mono);
        return request;
    }
    std::vector<Bytes> Replies()
    {
        std::vector<Bytes> replies;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&node.transport.queue); n; n = n->next)
            replies.push_back(BodyBytes((ComMessage *)n->data));
        return replies;
    }
};

/* Both key sizes answer: the length byte states 128 as itself and 256 as
 * 0, as in a signed body, so a 2048-bit device key can prove itself. */
TEST_F(SignTest, SignsTheChallengeWithTheDeviceKeyAndOpensslAgrees)
{
    struct Case {
        int bits;
        uint8_t lengthByte;
        size_t length;
    };
    for (const Case &c : {Case{1024, 128, 128}, Case{2048, 0, 256}}) {
        SCOPED_TRACE(c.bits);
        InstallKeyPair(ID_ANSWER, Key(c.bits));
        std::string text = "sixteen byte chl";
        Bytes challenge(text.begin(), text.end());
        Bytes body = {1, (uint8_t)challenge.size()};
        body.insert(body.end(), challenge.begin(), challenge.end());
        ComMessage *request = Deliver(body);
        const Bytes reply = Replies().back();
        ASSERT_EQ(2u + c.length, reply.size());
        EXPECT_EQ(0, reply[0]);
        EXPECT_EQ(c.lengthByte, reply[1]);
        Bytes signature(reply.begin() + 2, reply.end());
        EXPECT_TRUE(Oracle_Verify(place.scratch, Key(c.bits), challenge, signature));
        EXPECT_EQ(1, routed) << "the request is still routed";
        ComMessage_DisposePtr(&request);
        AuthReset{};   /* the next case's key pair is read afresh */
    }
}

TEST_F(SignTest, VersionLengthAndKeySizeDecideTheAnswer)
{
    InstallKeyPair(ID_ANSWER, Key(2048));
    struct Case {
        const char *name;
        Bytes body;
        std::vector<Bytes> replies;
        int routed;
    };
    const Case cases[] = {
        {"version 2 ends here", {2, 3, 'a', 'b', 'c'}, {}, 0},
        {"an empty body is version 0", {}, {}, 0},
        {"no length byte", {1}, {}, 1},
        {"fewer bytes than the length", {1, 9, 'a'}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComMessage *request = Deliver(c.body);
        EXPECT_EQ(c.replies, Replies());
        EXPECT_EQ(c.routed, routed);
        ComMessage_DisposePtr(&request);
        wComTransport_Work(&node.transport, clock.mono);
        for (LinkedListNode *n = LinkedList_GetFirstNode(&node.transport.queue); n; n = n->next)
            ((ComMessage *)n->data)->state = ComMessage_State_REMOVE;
        wComTransport_Work(&node.transport, clock.mono);
    }
}

TEST_F(SignTest, NoReplyWithoutADeviceKey)
{
    ComMessage *request = Deliver({1, 1, 'x'});
    EXPECT_TRUE(Replies().empty());
    EXPECT_EQ(1, routed);
    ComMessage_DisposePtr(&request);
}

struct Producer {
    std::vector<std::string> *order;
    std::string name;
    int produce = 1;
    static int Next(void *context, ComMessage *out, uint64_t)
    {
        Producer *self = (Producer *)context;
        self->order->push_back(self->name);
        if (!self->produce)
            return 0;
        ComMessage_SetMethodString(out, self->name.c_str());
        return 1;
    }
};

TEST_F(DeviceTest, ProducesInCyclesOfUpperLayerThenEachSessionAndRestartsWhenOneLeaves)
{
    std::vector<std::string> order;
    Producer upper{&order, "upper"}, first{&order, "first"}, second{&order, "second", 0}, third{&order, "third"};
    node.device->upper = {&upper, Producer::Next, nullptr, nullptr};
    wComSession *sessions[3] = {Session("STRING(A)", nullptr), Session("STRING(B)", nullptr), Session("STRING(C)", nullptr)};
    Producer *producers[3] = {&first, &second, &third};
    for (int i = 0; i < 3; i++) {
        sessions[i]->handlers.context = producers[i];
        sessions[i]->handlers.NextMessage = Producer::Next;
        sessions[i]->remote = UuidValue(ID_ASKER);
    }
    ComMessage out;
    ComMessage_Initialize(&out, 0, -1);
    std::vector<int> results;
    for (int i = 0; i < 3; i++)
        results.push_back(wComDevice_NextMessage(node.device, &out, clock.mono));
    EXPECT_EQ((std::vector<int>{1, 1, 1}), results);
    EXPECT_EQ((std::vector<std::string>{"upper", "first", "second", "third"}), order) << "one message a call";
    EXPECT_EQ(0, ComValue_Compare(&out.src, &node.device->deviceId));
    EXPECT_EQ(0, ComValue_Compare(&out.function, &sessions[2]->function)) << "the session stamps its address";
    EXPECT_EQ(0, ComValue_Compare(&out.dst, &sessions[2]->remote));

    order.clear();
    EXPECT_EQ(1, wComDevice_NextMessage(node.device, &out, clock.mono));
    EXPECT_EQ(1, wComDevice_NextMessage(node.device, &out, clock.mono));
    wComDevice_DestroySession(node.device, sessions[1]);
    EXPECT_EQ(1, wComDevice_NextMessage(node.device, &out, clock.mono));
    EXPECT_EQ((std::vector<std::string>{"upper", "first", "upper"}), order) << "a removed session restarts the cycle";
    ComMessage_Dispose(&out);
    wComDevice_DestroySession(node.device, sessions[0]);
    wComDevice_DestroySession(node.device, sessions[2]);
}

TEST_F(DeviceTest, ASessionDisposedInItsWorkStepMayTakeTheNextOneWithIt)
{
    wComSession *asker = Session("STRING(A)", nullptr);
    wComSession *answer = Session("STRING(B)", nullptr);
    wComSession *last = Session("STRING(C)", nullptr);
    ASSERT_EQ(0, LinkedList_AddLast(&asker->answerSessions, answer));
    asker->closed = 1;
    last->keepAliveDue = UINT64_MAX;
    wComDevice_Work(node.device, clock.mono);
    EXPECT_EQ(1, node.device->sessions.count) << "the asker and its answer session are gone";
    EXPECT_EQ(last, LinkedList_GetFirst(&node.device->sessions));
    wComDevice_DestroySession(node.device, last);
}

TEST_F(DeviceTest, CleanupDetachesSessionsThatOutliveTheirDevice)
{
    wComSession *session = Session("STRING(Core)", nullptr);
    wComDevice_Cleanup(node.device);
    EXPECT_EQ(nullptr, session->device);
    EXPECT_EQ(0, node.device->sessions.count);
    ComMessage *message = nullptr;
    EXPECT_EQ(-2, wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, nullptr, -1, &message));
    wComSession_Dispose(session);
}

} // namespace
