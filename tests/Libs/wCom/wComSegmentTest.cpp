/* Segmentation as the two ends see it: the pieces on the wire for a long
 * body, the events the sender reports, what the receiver answers to every
 * kind of segment (and refuses), and a 64 KiB body end to end over a
 * socketpair. */
#include "wComSessionTestSupport.h"

namespace {

using namespace sessiontest;

/* A session handler that keeps every raw body it is given. */
struct Bodies {
    // Entry i here and entry i of types belong to the same delivery, since Received appends to
    // both.
    std::vector<Bytes> seen;
    std::vector<int32_t> types;
    static int Received(void *context, ComMessage *message, uint64_t)
    {
        Bodies *self = (Bodies *)context;
        // Copies the bytes from the read pointer to the end of the unread part, and leaves the
        // read position where it was.
        self->seen.push_back(Bytes(Buffer_GetReadPtr(&message->body), Buffer_GetReadPtr(&message->body) + message->body.unread));
        self->types.push_back(message->type);
        return 1;
    }
};

// The context given with Callback must be an EventTrace that outlives the last event of its
// message.
struct EventTrace {
    std::vector<int32_t> events;
    static int Callback(void *context, int32_t event, ComMessage *, ComMessage *, uint64_t)
    {
        ((EventTrace *)context)->events.push_back(event);
        return 0;
    }
};

// Multiplying by 7 alone would repeat after 256 bytes; the i / 251 term shifts the later rounds.
// Byte 0 is 0, while byte 256 is (1792 + 1) mod 256 = 1, so a chunk stored 256 bytes off does not
// compare equal.
Bytes Pattern(size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (uint8_t)(i * 7 + i / 251);
    return bytes;
}

struct SegmentTest : ::testing::Test {
    TestClock clock;
    Node sender, receiver;
    // Holds the addresses of both nodes, so it has to be declared after them; it is then also
    // destroyed before them.
    Pipe pipe{&sender, &receiver};
    wComSession *from = nullptr, *to = nullptr;
    Bodies bodies;
    void SetUp() override
    {
        sender.Open(ID_ASKER);
        receiver.Open(ID_ANSWER);
        // Only the sending session names its peer; the receiving one is created with a null
        // remote.
        ComValue f = Value("STRING(Big)"), remote = UuidValue(ID_ANSWER);
        ASSERT_EQ(0, wComDevice_CreateSession(sender.device, nullptr, &f, &f, &remote, &from));
        ASSERT_EQ(0, wComDevice_CreateSession(receiver.device, nullptr, &f, &f, nullptr, &to));
        to->handlers = {&bodies, nullptr, Bodies::Received, nullptr};
        /* Keep-alives out of the way of what the tests count. */
        pipe.drop = [](const ComMessage *m, bool) {
            // The type is tested first, so that value is read as a C string only when the method
            // is a string.
            return m->method.type == STRING && strcmp((const char *)m->method.value, "CF") == 0;
        };
    }
    // Runs before the members are destroyed, so both devices and the bodies record still exist
    // while the sessions go.
    void TearDown() override
    {
        wComDevice_DestroySession(sender.device, from);
        wComDevice_DestroySession(receiver.device, to);
    }
};

TEST_F(SegmentTest, ALongBodyTravelsInChunksAndArrivesWhole)
{
    struct Case {
        const char *name;
        int32_t type;
        // State of the carried message one pipe step after its CONFIRMED event.
        int32_t stateAfter;
    };
    const Case cases[] = {
        {"a request waits for its reply", ComMessage_Type_Request, ComMessage_State_WAITING},
        {"a message that waits for nothing is done", ComMessage_Type_NONE, ComMessage_State_REMOVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and its sessions, so the wire log and the received bodies of
        // the previous case must go before the pieces are counted.
        pipe.ab.clear();
        bodies.seen.clear();
        bodies.types.clear();
        Bytes body = Pattern(1000);
        ComMessage *message = nullptr;
        ASSERT_EQ(0, wComSession_CreateMessage(from, nullptr, c.type, "Big", -1, &message));
        Buffer_AddBuffer(&message->body, body.data(), 1000);
        EventTrace trace;
        // Stays -1 until the confirm is seen. This ends the loop below, and makes the state check
        // fail if the confirm never comes.
        int32_t stateAtConfirm = -1;
        ASSERT_EQ(0, wComSession_SendMessage(from, message, 2000, 1, EventTrace::Callback, &trace));
        EXPECT_EQ(ComMessage_State_SEGMENTED, message->state);
        // Moves in rounds of 1 ms, at most 400, so the state is caught right after the confirm.
        // One long run could carry the request past WAITING unnoticed.
        for (int i = 0; i < 400 && stateAtConfirm < 0; i++) {
            pipe.Run(clock, 0);
            clock.Advance(1);
            // The comma puts both actions under the if: first one more step, in which the state
            // settles, then the reading of it.
            if (!trace.events.empty() && trace.events.back() == ComMessage_Event_CONFIRMED)
                pipe.Step(clock, clock.mono), stateAtConfirm = message->state;
        }
        EXPECT_EQ(c.stateAfter, stateAtConfirm);
        // Four TRANSFERING events go with three chunks on the wire, so the events do not match the
        // pieces one to one.
        std::vector<int32_t> expected = {ComMessage_Event_SEGMENTED, ComMessage_Event_REQUESTING,
                                         ComMessage_Event_TRANSFERING, ComMessage_Event_TRANSFERING,
                                         ComMessage_Event_TRANSFERING, ComMessage_Event_TRANSFERING,
                                         ComMessage_Event_CONFIRMED};
        // The min keeps the range inside the trace when fewer than seven events came; the vectors
        // then differ and the test fails without reading past the end.
        EXPECT_EQ(expected, std::vector<int32_t>(trace.events.begin(), trace.events.begin() + std::min<size_t>(7, trace.events.size())));
        std::vector<std::tuple<uint32_t, uint32_t, size_t>> pieces;
        for (const WireMessage &w : pipe.ab)
            if (w.type == ComMessage_Type_SegmentRequest)
                pieces.push_back({w.segmentAddress, w.segmentSize, w.body.size()});
        // Each entry is address, size and body length. The request has address 0 and a body of
        // version, type, 3-byte id and 4 more bytes. Chunks have size 0 and count addresses from
        // 1; one version byte leaves 499 of 500 for data, so they start at 1, 500 and 999, and
        // carry 499 + 499 + 2 = 1000 bytes. The confirm has address 1, the full size and the
        // version byte alone.
        std::vector<std::tuple<uint32_t, uint32_t, size_t>> wire = {
            {0, 1000, 1 + 1 + 3 + 4}, {1, 0, 500}, {500, 0, 500}, {999, 0, 3}, {1, 1000, 1}};
        EXPECT_EQ(wire, pieces);
        ASSERT_EQ(1u, bodies.seen.size());
        EXPECT_EQ(body, bodies.seen[0]);
        EXPECT_EQ(c.type, bodies.types[0]);
        // Bodies never replies, so the request needs time to run out. The trace is local to this
        // round of the loop, and REMOVED has to be reported before it goes out of scope.
        pipe.Run(clock, 5000);
        EXPECT_EQ(ComMessage_Event_REMOVED, trace.events.back());
        EXPECT_EQ(0, sender.device->senders.count);
        EXPECT_EQ(0, receiver.device->receivers.count) << "a finished receiver is freed";
    }
}

TEST_F(SegmentTest, ALongReplyIsHeldForItsRequestAndAnswersItWhole)
{
    /* Pseudo-random hex compresses to about half: still several chunks. */
    std::string data;
    // A fixed seed gives the same text on each run, and the unsigned product wraps by definition.
    uint32_t x = 12345;
    for (int i = 0; i < 3000; i++) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 19. The low four bits of such a generator repeat after at most 16
        // steps, and text made from them would compress to far less than several chunks.
        data += "0123456789abcdef"[(x >> 16) % 16];
    }
    JsonHandler handler;
    handler.Attach(to);
    handler.data = "{\"blob\":\"" + data + "\"}";
    ReplyLog log;
    ComMessage *request = JsonRequest(from, "{\"method\":\"dump\"}");
    ASSERT_EQ(0, wComSession_SendMessage(from, request, 3000, 1, ReplyLog::Callback, &log));
    pipe.Run(clock, 2000);
    ASSERT_EQ(1u, log.replies.size());
    EXPECT_EQ("{\"code\":0,\"data\":{\"blob\":\"" + data + "\"}}", log.replies[0]);
    // A lower bound only, because the number of chunks depends on how well the data compresses.
    EXPECT_GE(std::count(log.events.begin(), log.events.end(), ComMessage_Event_SEGMENTEDRESPONSE), 2);
    EXPECT_EQ(ComMessage_Event_RESPONSE, log.events[log.events.size() - 2]);
    EXPECT_EQ(ComMessage_Event_REMOVED, log.events.back());
    // The request must not expire while the pieces of its reply are still coming in.
    EXPECT_EQ(0, std::count(log.events.begin(), log.events.end(), ComMessage_Event_TIMEOUT));
    // Messages may still sit in the queue as long as they are marked REMOVE; anything else was
    // left behind by the exchange.
    for (LinkedListNode *n = LinkedList_GetFirstNode(&sender.transport.queue); n; n = n->next)
        if (((ComMessage *)n->data)->state != ComMessage_State_REMOVE)
            ADD_FAILURE() << "left: type " << ((ComMessage *)n->data)->type << " state " << ((ComMessage *)n->data)->state;
}

TEST(Segments, SixtyFourKibibytesEndToEndOverASocketpair)
{
    TestClock clock;
    SocketPair pair(ID_ASKER, ID_ANSWER);
    wComSession *from = nullptr, *to = nullptr;
    ComValue f = Value("STRING(Big)"), remote = UuidValue(ID_ANSWER);
    ASSERT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &f, &f, &remote, &from));
    ASSERT_EQ(0, wComDevice_CreateSession(pair.b.device, nullptr, &f, &f, nullptr, &to));
    Bodies bodies;
    to->handlers = {&bodies, nullptr, Bodies::Received, nullptr};
    Bytes body = Pattern(wComSegment_MAX_SIZE);
    ComMessage *message = nullptr;
    ASSERT_EQ(0, wComSession_CreateMessage(from, nullptr, ComMessage_Type_UnAck, "Big", -1, &message));
    Buffer_AddBuffer(&message->body, body.data(), (uint32_t)body.size());
    EventTrace trace;
    ASSERT_EQ(0, wComSession_SendMessage(from, message, 4000, 1, EventTrace::Callback, &trace));
    // Stops as soon as the body is delivered; 20000 is only the upper limit.
    pair.Run(clock, 20000, [&] { return !bodies.seen.empty(); });
    ASSERT_EQ(1u, bodies.seen.size());
    EXPECT_EQ(body, bodies.seen[0]);
    // Sent as UnAck, the message already has type Ack when the handler sees it. The types in the
    // pipe test, Request and NONE, arrive unchanged.
    EXPECT_EQ(ComMessage_Type_Ack, bodies.types[0]);
    // The receiver delivers before its answer to the confirm gets back, so the sender needs a
    // little longer to report CONFIRMED.
    pair.Run(clock, 200);
    EXPECT_NE(trace.events.end(), std::find(trace.events.begin(), trace.events.end(), ComMessage_Event_CONFIRMED));
    wComDevice_DestroySession(pair.a.device, from);
    wComDevice_DestroySession(pair.b.device, to);
}

/* ---- The receiver, driven by hand-made segments --------------------------- */

struct ReceiverTest : ::testing::Test {
    TestClock clock;
    Node node;
    wComSession *session = nullptr;
    Bodies bodies;
    // Message id of the next segment. It differs from the exchange id, so a request repeated in a
    // test is a new message of the same exchange.
    uint16_t nextId = 1;
    void SetUp() override
    {
        node.Open(ID_ANSWER);
        ComValue f = Value("STRING(Big)");
        ASSERT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &f, &f, nullptr, &session));
        session->handlers = {&bodies, nullptr, Bodies::Received, nullptr};
    }
    void TearDown() override { wComDevice_DestroySession(node.device, session); }
    /* Delivers one segment of exchange `exchange` and returns the answers. */
    std::vector<Bytes> Segment(uint16_t exchange, uint32_t address, uint32_t size, const Bytes &body,
                               const char *src = ID_ASKER)
    {
        ComMessage segment;
        // The extra byte keeps the capacity above zero for an empty body, which the "no version"
        // case sends.
        ComMessage_Initialize(&segment, ComMessage_Type_SegmentRequest, (int32_t)body.size() + 1);
        segment.id.type = UI16;
        segment.id.length = 2;
        uint16_t id = nextId++;
        memcpy(segment.id.value, &id, 2);
        // Takes over type and length from the message id; the next line then replaces the two
        // value bytes with the exchange.
        segment.segment.id = segment.id;
        memcpy(segment.segment.id.value, &exchange, 2);
        segment.segment.address = address;
        segment.segment.size = size;
        segment.src = UuidValue(src);
        segment.dst = node.device->deviceId;
        segment.function = session->function;
        segment.channel = session->channel;
        Buffer_AddBuffer(&segment.body, body.data(), (uint32_t)body.size());
        // Collects only segment responses, so an empty result means that the receiver stayed
        // silent.
        return DeliverAndCollect(node, segment, clock.mono, {ComMessage_Type_SegmentResponse});
    }
    // Body of a request segment: version 1, the carried type, the carried id as UI16 with its high
    // byte first, and four more bytes, nine in all. The default id 77 becomes 0, 77.
    static Bytes Announce(uint8_t type, uint16_t carriedId = 77)
    {
        Bytes body = {1, type, UI16, (uint8_t)(carriedId >> 8), (uint8_t)carriedId, 0, 0, 0x13, 0x88};
        return body;
    }
    static Bytes Chunk(const Bytes &bytes)
    {
        // Fills the whole body with 1 and then overwrites from index 1 on, which leaves the
        // version byte in front: "ab" becomes 1, 'a', 'b'.
        Bytes body(bytes.size() + 1, 1);
        for (size_t i = 0; i < bytes.size(); i++)
            body[i + 1] = bytes[i];
        return body;
    }
    // Answer to an accepted chunk: code 0, then the number of bytes taken, high byte first.
    // Stored(4) is 0, 0, 0, 0, 4.
    static Bytes Stored(uint32_t n) { return {0, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}; }
};

TEST_F(ReceiverTest, AnswersEveryKindAndDeliversOnlyAWholeBody)
{
    using Answers = std::vector<Bytes>;
    EXPECT_EQ((Answers{{0, 0}}), Segment(1, 0, 10, Announce(ComMessage_Type_UnAck)));
    EXPECT_EQ((Answers{{0, 0}}), Segment(1, 0, 10, Announce(ComMessage_Type_UnAck))) << "a repeated request";
    // Addresses count from 1, so these four bytes fill 1 to 4 and the next chunk must start at 5.
    // The refused ones below start at 8, or run from 5 to 11 where 10 is the end.
    EXPECT_EQ(Answers{Stored(4)}, Segment(1, 1, 0, Chunk({'a', 'b', 'c', 'd'})));
    EXPECT_EQ(Answers{{3}}, Segment(1, 8, 0, Chunk({'h', 'i'}))) << "a gap after what is stored";
    EXPECT_EQ(Answers{{3}}, Segment(1, 5, 0, Chunk(Bytes(7, 'x')))) << "past the announced size";
    EXPECT_EQ(Answers{{3}}, Segment(1, 0xffffffffu, 0, Chunk({'z'}))) << "an address that would wrap";
    // The codes depend on the kind of segment: another version is 2 for a chunk but 3 for a
    // request, while 3 for a chunk means a wrong place.
    EXPECT_EQ(Answers{{2}}, Segment(1, 5, 0, {2, 'e'})) << "another version";
    EXPECT_EQ(Answers{{1}}, Segment(1, 1, 10, {1})) << "a confirm before every byte arrived";
    EXPECT_TRUE(bodies.seen.empty()) << "never delivered with bytes missing";
    // The refused segments changed nothing, so address 5 is still the next one. The answer counts
    // the six bytes of this chunk, not the ten stored in total.
    EXPECT_EQ(Answers{Stored(6)}, Segment(1, 5, 0, Chunk({'e', 'f', 'g', 'h', 'i', 'j'})));
    EXPECT_EQ(Answers{{0}}, Segment(1, 1, 10, {1}));
    ASSERT_EQ(1u, bodies.seen.size());
    EXPECT_EQ(BytesOfText("abcdefghij"), bodies.seen[0]);
    EXPECT_EQ(Answers{{0}}, Segment(1, 1, 10, {1})) << "a repeated confirm";
    EXPECT_EQ(1u, bodies.seen.size()) << "delivered once";
    EXPECT_EQ(Answers{{6}}, Segment(1, 0, 10, Announce(ComMessage_Type_UnAck))) << "the exchange is past receiving";
}

TEST_F(ReceiverTest, RefusesWhatItCannotOrMustNotHold)
{
    using Answers = std::vector<Bytes>;
    struct Case {
        const char *name;
        uint32_t size;
        Bytes body;
        Answers answers;
    };
    // The second and third bodies are cut short after two bytes, yet get the code for their
    // version or type, so those are judged before the rest is missed. The size limit itself is
    // accepted; one byte more is not.
    const Case cases[] = {
        {"no version", 10, {}, {{2}}},
        {"version 2", 10, {2, 8}, {{3}}},
        {"type above 13", 10, {1, 14}, {{4}}},
        {"more than 64 KiB", wComSegment_MAX_SIZE + 1, Announce(ComMessage_Type_UnAck), {{5}}},
        {"64 KiB", wComSegment_MAX_SIZE, Announce(ComMessage_Type_UnAck), {{0, 0}}},
        {"a reply whose request is gone", 10, Announce(ComMessage_Type_Response), {{6}}},
    };
    // Each case gets an exchange of its own, 10 to 15, so no answer depends on an earlier case.
    // The last one, 15, is the refused reply that is confirmed after the loop.
    uint16_t exchange = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answers, Segment(exchange++, 0, c.size, c.body));
    }
    EXPECT_EQ((Answers{{1}}), Segment(15, 1, 10, {1})) << "a refused exchange is never reported delivered";
    EXPECT_TRUE(bodies.seen.empty());
    EXPECT_TRUE(Segment(99, 1, 0, Chunk({'a'})).empty()) << "a transfer without a request gets no answer";
}

TEST_F(ReceiverTest, TransfersUnderWayAreBoundedPerDevice)
{
    for (uint16_t exchange = 1; exchange <= wComDevice_MAX_RECEIVERS; exchange++)
        ASSERT_EQ(std::vector<Bytes>{Bytes({0, 0})}, Segment(exchange, 0, 100, Announce(ComMessage_Type_UnAck)));
    // With every place taken, a further request gets no answer at all, not a refusal code.
    EXPECT_TRUE(Segment(50, 0, 100, Announce(ComMessage_Type_UnAck)).empty());
    EXPECT_EQ(wComDevice_MAX_RECEIVERS, node.device->receivers.count);
    /* Idle receivers give up after their time-out and make room again. */
    for (int i = 0; i < 3; i++) {
        // The receivers only notice the time when the transport works, so each advance is followed
        // by a call.
        clock.Advance(6000);
        wComTransport_Work(&node.transport, clock.mono);
    }
    EXPECT_EQ(std::vector<Bytes>{Bytes({0, 0})}, Segment(51, 0, 100, Announce(ComMessage_Type_UnAck)));
}

/* The places are shared out among senders: a newcomer takes the oldest
 * transfer of the sender holding at least two more than it holds. */
TEST_F(ReceiverTest, OneSendersTransfersDoNotKeepOthersOut)
{
    const char *const flooder = ID_ASKER;
    const char *const second = ID_OTHER;
    const char *const third = "1a2b3c4d-0000-4000-8000-00000000000d";
    const std::vector<Bytes> taken = {Bytes({0, 0})};
    for (uint16_t exchange = 1; exchange <= wComDevice_MAX_RECEIVERS; exchange++)
        ASSERT_EQ(taken, Segment(exchange, 0, 100, Announce(ComMessage_Type_UnAck), flooder));
    struct Step {
        const char *who;
        uint16_t exchange;
        bool admitted;
        const char *why;
    };
    // The order matters, as each step starts from the shares the previous ones left. After 4
    // against 4 the third sender holds 0 and takes one from the flooder, leaving 3, 4 and 1; the
    // flooder would then need someone with 5.
    const Step steps[] = {
        {flooder, 20, false, "the sender holding every place gets no ninth"},
        {second, 30, true, "a newcomer takes the flooder's oldest place: 7 against 1"},
        {second, 31, true, "6 against 2"},
        {second, 32, true, "5 against 3"},
        {second, 33, true, "4 against 4"},
        {second, 34, false, "no sender holds two more than it"},
        {third, 40, true, "a third sender takes the oldest of the first that holds the most"},
        {flooder, 21, false, "the flooder takes nobody's place"},
    };
    for (const Step &s : steps)
        EXPECT_EQ(s.admitted, Segment(s.exchange, 0, 100, Announce(ComMessage_Type_UnAck), s.who) == taken) << s.why;
    EXPECT_EQ(wComDevice_MAX_RECEIVERS, node.device->receivers.count);
    /* The flooder's first transfers gave way: their chunks find no one. */
    EXPECT_TRUE(Segment(1, 1, 0, Chunk({'a'}), flooder).empty()) << "exchange 1 was dropped";
    // Five places were taken from the flooder, oldest first: exchanges 1 to 5 are gone, 6 to 8
    // remain.
    EXPECT_EQ((std::vector<Bytes>{Stored(1)}), Segment(8, 1, 0, Chunk({'a'}), flooder)) << "exchange 8 stays";
    // The oldest transfer of the second sender is still there, so the third took its place from
    // the flooder although both held four.
    EXPECT_EQ((std::vector<Bytes>{Stored(1)}), Segment(30, 1, 0, Chunk({'a'}), second));
}

/* ---- The sender's answers, given by hand ----------------------------------- */

struct SenderTest : ::testing::Test {
    TestClock clock;
    Node node;
    ComMessage *carried = nullptr;
    // Borrowed from the device's list of senders, where sending the long message put it.
    wComSegmentSender *sender = nullptr;
    void SetUp() override
    {
        node.Open(ID_ASKER);
        ASSERT_EQ(0, wComDevice_CreateMessage(node.device, ComMessage_Type_Request, -1, &carried));
        carried->dst = UuidValue(ID_ANSWER);
        Bytes body = Pattern(1000);
        Buffer_AddBuffer(&carried->body, body.data(), 1000);
        ASSERT_EQ(0, wComDevice_SendMessage(node.device, carried, 2000, 1));
        sender = (wComSegmentSender *)LinkedList_GetFirst(&node.device->senders);
        ASSERT_NE(nullptr, sender);
    }
    /* The segment the sender has in the transport now. */
    ComMessage *InFlight()
    {
        // Searches from the newest message back. Segments already answered are passed over,
        // because Answer moves them out of ENQUEUED.
        for (LinkedListNode *n = LinkedList_GetLastNode(&node.transport.queue); n; n = n->prev) {
            ComMessage *m = (ComMessage *)n->data;
            if (m->type == ComMessage_Type_SegmentRequest && m->state == ComMessage_State_ENQUEUED)
                return m;
        }
        return nullptr;
    }
    // Works the sender alone and not the transport, so a queued segment stays where InFlight can
    // find it.
    void Step() { wComSegmentSender_Work(sender, clock.mono); }
    // Plays the peer's answer straight into the callback. The caller must pick the callback that
    // fits the sender's state; the result is what the callback returned.
    int Answer(ComMessageCallbackFunc callback, const Bytes &body)
    {
        ComMessage reply;
        ComMessage_Initialize(&reply, ComMessage_Type_SegmentResponse, (int32_t)body.size() + 1);
        Buffer_AddBuffer(&reply.body, body.data(), (uint32_t)body.size());
        ComMessage *segment = InFlight();
        int result = callback(sender, ComMessage_Event_RESPONSE, segment, &reply, clock.mono);
        ComMessage_Dispose(&reply);
        // There may be no segment: the refused confirm is answered without a Step having queued a
        // new one.
        if (segment)
            segment->state = ComMessage_State_WAITING;
        return result;
    }
    ~SenderTest() {}
};

TEST_F(SenderTest, StoredCountsMoveTheBodyOnAndARefusedConfirmStartsOver)
{
    Step();
    Step();
    ASSERT_EQ(wComSegmentSender_State_Requesting, sender->state);
    EXPECT_EQ(1, Answer(wComSegmentSender_RequestCallback, {0, 0}));
    Step();
    ASSERT_EQ(wComSegmentSender_State_Transfering, sender->state);
    // The request carried none of the body, so the first chunk starts at address 1.
    EXPECT_EQ(1u, InFlight()->segment.address);
    EXPECT_EQ(1, Answer(wComSegmentSender_TransferCallback, {0, 0, 0, 0, 100}));
    Step();
    EXPECT_EQ(101u, InFlight()->segment.address) << "the next chunk starts right after the stored bytes";
    // 0x07d0 is 2000, more than a chunk or even the whole body holds. The answer is refused and
    // the read position stays at the 100 bytes counted before.
    EXPECT_EQ(0, Answer(wComSegmentSender_TransferCallback, {0, 0, 0, 0x07, 0xd0})) << "more than the chunk";
    EXPECT_EQ(wComSegmentSender_State_Error, sender->state);
    EXPECT_EQ(100u, Buffer_GetReadAddress(&carried->body));

    /* A confirm answered 1 makes the exchange start over with the whole body. */
    sender->state = wComSegmentSender_State_Confirming;
    Buffer_ForwardRead(&carried->body, carried->body.unread);
    EXPECT_EQ(1, Answer(wComSegmentSender_ConfirmCallback, {1}));
    EXPECT_EQ(wComSegmentSender_State_Request, sender->state);
    EXPECT_EQ(0u, Buffer_GetReadAddress(&carried->body));
    clock.Advance(100);
    Step();
    EXPECT_EQ(wComSegmentSender_State_Requesting, sender->state);
    EXPECT_EQ(0u, InFlight()->segment.address);
}

TEST_F(SenderTest, TheDeadlineEndsAnExchangeThatMakesNoProgress)
{
    EventTrace trace;
    // Set only after the message was sent in SetUp, so the earliest events are missing from this
    // trace.
    ComMessage_SetCallback(carried, EventTrace::Callback, &trace);
    // 123 rounds of 50 ms make 6150 ms, just past the 6000 ms at which the exchange ends.
    for (uint64_t t = 0; t <= 6100; t += 50) {
        clock.SetMono(clock.mono + 50);
        wComTransport_Work(&node.transport, clock.mono);
        uint8_t area[600];
        ComMessage out;
        ComMessage_Clear(&out);
        Buffer_Set(&out.body, area, sizeof(area));
        // Takes out whatever is ready to be sent and drops it, so the segments count as sent but
        // no answer ever comes.
        while (wComTransport_NextMessage(&node.transport, &out, clock.mono) == 1)
            ;
    }
    /* 2000 + 2 x 2000 ms without an answer. */
    EXPECT_NE(trace.events.end(), std::find(trace.events.begin(), trace.events.end(), ComMessage_Event_TIMEOUT));
    EXPECT_EQ(0, node.device->senders.count);
}

} // namespace
