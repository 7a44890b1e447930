/*
 * Drives wComTransport through its public calls: a message is created in the queue, sent, pulled
 * out by NextMessage, matched against what MessageReceived brings in, and retired by Work. Time is
 * passed in as a plain number, so the fixture tests step through deadlines without waiting.
 * EventLog collects what message callbacks see, Endpoint plays the layer above, and WireMessage
 * stands between two transports, with Drain and Pump moving messages along. Removal takes a Work
 * step after a message has ended, so many tests call Work once more before checking the last event
 * or the queue count. The final part stacks link, network and transport over a socketpair and runs
 * whole exchanges through them.
 */
#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComTransport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

// The value prints as STRING(text) through ComValue_ToString, which is the form the address checks
// compare against.
ComValue Text(const char *text)
{
    ComValue value;
    ComValue_SetString(&value, text, 0);
    return value;
}

// An absent address or network. Create and Reply turn a null src or dst into this, and a message
// without a dst is open to several receivers instead of one.
ComValue None()
{
    ComValue value;
    ComValue_Clear(&value);
    return value;
}

// Meaningful for UI16 ids, the type wComTransport_CreateMessage hands out; for a text id the two
// bytes would be no number. memcpy avoids reading the value through a pointer of another type.
uint16_t IdOf(const ComMessage *message)
{
    uint16_t id;
    memcpy(&id, message->id.value, sizeof(id));
    return id;
}

// Takes the unread part and leaves the read position where it is, so logging a message does not
// disturb it. With "hdrpayload" and three bytes already read the result is "payload".
std::string BodyOf(ComMessage *message)
{
    uint8_t *at = Buffer_GetReadPtr(&message->body);
    return std::string((const char *)at, message->body.unread);
}

// A failed ASSERT leaves just this helper, not the test that called it; the caller goes on with a
// message whose body is missing.
void AddBody(ComMessage *message, const std::string &text)
{
    ASSERT_EQ(Buffer_AddBuffer(&message->body, text.data(), (uint32_t)text.size()), 0);
}

/* Records every event a message's callback sees, with the time and the
 * reply's type; answers RESPONSE and CONFIRMED with a chosen result. */
struct EventLog {
    struct Entry {
        int32_t event;
        uint64_t at;
        // -1 when the event came without a reply, so it can't be mistaken for a message type a
        // reply really had.
        int32_t replyType;
        std::string replyBody;
    };
    std::vector<Entry> entries;
    // Returned for RESPONSE and CONFIRMED. For a request with a destination 0 ends it, 2 keeps it
    // waiting, and 3 keeps it waiting without further resends; for a request to everyone 0 keeps
    // it waiting and 1 ends it.
    int answer = 0;

    // Static so that it fits the plain function pointer of ComMessage_SetCallback; the log itself
    // travels as the context. The reply's text is copied at once, because the reply belongs to the
    // caller and may be reused after the event.
    static int Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t now)
    {
        EventLog *self = (EventLog *)context;
        self->entries.push_back({event, now, reply ? reply->type : -1, reply ? BodyOf(reply) : ""});
        if (event == ComMessage_Event_RESPONSE || event == ComMessage_Event_CONFIRMED)
            return self->answer;
        return 0;
    }
    std::vector<int32_t> Events() const
    {
        std::vector<int32_t> events;
        for (const Entry &entry : entries)
            events.push_back(entry.event);
        return events;
    }
    // The message keeps the address of this log, so the log must stay in place while events can
    // still fire. A log local to a test is gone before TearDown disposes the transport, which
    // works because dispose fires no events. Attaching a second log adds to the first instead of
    // replacing it.
    void Attach(ComMessage *message) { ASSERT_EQ(ComMessage_SetCallback(message, Callback, this), 0); }
};

/* A received message as the test keeps it after the call. */
struct Seen {
    int32_t type;
    uint16_t id;
    ComValue src, dst, network;
    int32_t proto;
    std::string body;
};

// Copies the fields out, since Drain and Pump reuse one WireMessage for the whole loop and the
// next message overwrites it.
Seen Keep(ComMessage *message)
{
    return {message->type, IdOf(message), message->src, message->dst, message->network, message->proto, BodyOf(message)};
}

/* An upper layer (of a transport or a device) that hands out queued bodies
 * and keeps what it receives; its answer to MessageReceived is chosen. */
struct Endpoint {
    std::deque<std::string> outgoing;
    std::vector<Seen> received;
    // What MessageReceived returns. 1 means the message was taken; with 0 the transport finds no
    // taker, answers -3 and does not confirm an Ack.
    int takes = 1;

    static int NextMessage(void *context, ComMessage *out, uint64_t)
    {
        Endpoint *self = (Endpoint *)context;
        if (self->outgoing.empty())
            return 0;
        // Just type, dst and body are set here. When the endpoint sits on a device, src and
        // network are expected to come from the device itself.
        out->type = ComMessage_Type_UnAck;
        out->dst = Text("peer");
        // front() is a reference into the queue, so the body must be added before the pop destroys
        // the string.
        AddBody(out, self->outgoing.front());
        self->outgoing.pop_front();
        return 1;
    }
    static int MessageReceived(void *context, ComMessage *message, uint64_t)
    {
        Endpoint *self = (Endpoint *)context;
        // Must come before the read below: Keep records the unread part, which is empty once the
        // body has been read to its end.
        self->received.push_back(Keep(message));
        /* Reading the body moves the read position; the transport puts it back. */
        Buffer_ForwardRead(&message->body, message->body.unread);
        return self->takes;
    }
    // Hands out a pointer to this endpoint, so the endpoint has to stay at its address as long as
    // the layer is in use.
    wComUpperLayer Layer() { return {this, NextMessage, MessageReceived, nullptr}; }
};

/* The network layer's view of a message in flight: a fixed 500-byte body. */
struct WireMessage {
    ComMessage message;
    // The 500 bytes are a hard limit that the oversized-body test relies on. EXPECT is used
    // because gtest's ASSERT macros return from the function and can't be used in a constructor.
    WireMessage() { EXPECT_EQ(ComMessage_Initialize(&message, ComMessage_Type_NONE, 500), 0); }
    ~WireMessage() { ComMessage_Dispose(&message); }
};

struct TransportTest : ::testing::Test {
    // wComTransport_SendMessage takes no time argument, yet it stamps message->time with this
    // clock's value. The clock mostly stands still while tests pass Now() plus an offset to Work
    // and NextMessage.
    TestClock clock;
    wComTransport transport;

    void SetUp() override { ASSERT_EQ(wComTransport_Initialize(&transport), 0); }
    // Runs after every test, so a test that disposes the transport itself initializes it again
    // before it ends.
    void TearDown() override { wComTransport_Dispose(&transport); }

    uint64_t Now() const { return clock.mono; }

    // Returns a message in state INIT that the transport's queue owns: tests never dispose it,
    // they let Work remove it or call wComTransport_DestroyMessage. Returns NULL when the queue
    // refused it.
    ComMessage *Create(int32_t type, const char *src = "A", const char *dst = "B")
    {
        ComMessage *message = NULL;
        EXPECT_EQ(wComTransport_CreateMessage(&transport, type, -1, &message), 0);
        if (!message)
            return NULL;
        // The protocol decides how a response ends: a wCom response waits for its confirmation,
        // one of no protocol is finished once it is out.
        message->proto = ComMessage_ProtoType_WCOM;
        message->src = src ? Text(src) : None();
        message->dst = dst ? Text(dst) : None();
        message->network = Text("net");
        return message;
    }

    /* What the layer below would take now; the type of each sent message. */
    std::vector<Seen> Drain(wComTransport *from, uint64_t now)
    {
        // Stops at the first call that does not return 1. That is enough for queued messages, but
        // an upper layer with nothing to send also yields 0 for its turn, so the turn-taking test
        // calls NextMessage itself.
        std::vector<Seen> sent;
        WireMessage wire;
        while (wComTransport_NextMessage(from, &wire.message, now) == 1)
            sent.push_back(Keep(&wire.message));
        return sent;
    }

    /* Moves everything one transport sends into the other. */
    int Pump(wComTransport *from, wComTransport *to, uint64_t now, std::vector<Seen> *log = nullptr)
    {
        // One direction only. Whatever the receiver queues in return, such as a confirmation,
        // stays in its queue until a second Pump runs the other way. The result of MessageReceived
        // is ignored; callers judge by logs and queues.
        int moved = 0;
        WireMessage wire;
        while (wComTransport_NextMessage(from, &wire.message, now) == 1) {
            // Logged before delivery, so the entry shows the message as it was on the wire and not
            // as the receiver left it.
            if (log)
                log->push_back(Keep(&wire.message));
            wComTransport_MessageReceived(to, &wire.message, now);
            moved++;
        }
        return moved;
    }

    /* A reply as the far side would send it. */
    void Reply(WireMessage &wire, int32_t type, uint16_t id, const char *src, const char *dst, int32_t proto = ComMessage_ProtoType_WCOM)
    {
        // Clears what the previous use left behind, so one WireMessage can serve a whole table of
        // replies. The body stays empty unless the test adds one.
        ComMessage_Reset(&wire.message);
        wire.message.type = type;
        ComValue_Clear(&wire.message.id);
        // Built by hand as UI16, the same type the transport gives its own ids, so that the
        // pairing by id compares like with like.
        wire.message.id.type = UI16;
        memcpy(wire.message.id.value, &id, sizeof(id));
        wire.message.src = src ? Text(src) : None();
        wire.message.dst = dst ? Text(dst) : None();
        wire.message.network = Text("net");
        wire.message.proto = proto;
    }
};

// Checks the values SendMessage derives before any time passes. No message is drained here, so all
// the cases stay in the queue side by side.
TEST_F(TransportTest, SendMessageStoresTimeoutTriesAndFirstResend)
{
    struct Case {
        uint64_t timeout;
        int32_t tries;
        uint64_t storedTimeout;
        int32_t storedTries;
        // The resend interval is the stored timeout divided by the tries, rounded down; a message
        // with no resend keeps nextResend at 0.
        uint64_t firstResendAfter;    /* 0: none */
    };
    // The first row shows the lower bound: 50 ms is raised to 100, and 100 / 3 gives 33. One try
    // or fewer means a single send, stored as 0 tries. With 4000 ms and 4 tries the first resend
    // is due after 1000 ms.
    const Case cases[] = {
        {50, 3, 100, 3, 33},
        {1000, 1, 1000, 0, 0},
        {1000, 0, 1000, 0, 0},
        {1000, -5, 1000, 0, 0},
        {1000, 2, 1000, 2, 500},
        {4000, 4, 4000, 4, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << " ms, " << c.tries << " tries");
        ComMessage *message = Create(ComMessage_Type_Request);
        ASSERT_EQ(wComTransport_SendMessage(&transport, message, c.timeout, c.tries), 0);
        EXPECT_EQ(message->state, ComMessage_State_ENQUEUED);
        EXPECT_EQ(message->time, Now());
        EXPECT_EQ(message->timeout, c.storedTimeout);
        EXPECT_EQ(message->tries, c.storedTries);
        EXPECT_EQ(message->retry, 0);
        EXPECT_EQ(message->nextResend, c.firstResendAfter ? Now() + c.firstResendAfter : 0);
        // The first call moved the message from INIT to ENQUEUED, and sending is accepted from
        // INIT alone, so a message can't be queued for sending twice.
        EXPECT_EQ(wComTransport_SendMessage(&transport, message, c.timeout, c.tries), 1) << "not INIT any more";
    }
}

// A message initialized outside the queue must be left untouched by both SendMessage and
// DestroyMessage; its creator keeps it and disposes it.
TEST_F(TransportTest, SendMessageRefusesMessagesTheQueueDoesNotHold)
{
    ComMessage foreign;
    ASSERT_EQ(ComMessage_Initialize(&foreign, ComMessage_Type_Request, 0), 0);
    EXPECT_EQ(wComTransport_SendMessage(&transport, &foreign, 1000, 0), 1);
    EXPECT_EQ(foreign.state, ComMessage_State_INIT);
    // Destroying marks a queued message for removal. Marking this one would show as a changed
    // state, which is why the state is checked again.
    wComTransport_DestroyMessage(&transport, &foreign);
    EXPECT_EQ(foreign.state, ComMessage_State_INIT) << "only queued messages are the transport's";
    ComMessage_Dispose(&foreign);
}

/* Drives a single message through time in 1 ms steps (work, then send) and
 * checks when it was sent and which events ended it. */
TEST_F(TransportTest, ResendScheduleAndOutcomeFollowTypeTriesAndTimeout)
{
    struct Case {
        const char *name;
        int32_t type;
        uint64_t timeout;
        int32_t tries;
        std::vector<uint64_t> sends;      /* offsets of every send */
        // For a message that is finished by being sent there is no event between SENT and REMOVED,
        // and the two times below are then not used.
        int32_t outcome;                  /* the event before REMOVED, -1 none */
        uint64_t outcomeAt;
        uint64_t removedAt;
        int32_t proto = ComMessage_ProtoType_WCOM;
    };
    // The tries include the first send: 4 over 4000 ms gives sends at 0, 1000, 2000 and 3000.
    // Types that wait for an answer end in TIMEOUT at the deadline, while a Service or UnAck with
    // resends ends in DONE. REMOVED follows one work step later, at 4001.
    const Case cases[] = {
        {"request, 4 tries over 4000 ms", ComMessage_Type_Request, 4000, 4, {0, 1000, 2000, 3000}, ComMessage_Event_TIMEOUT, 4000, 4001},
        /* The third resend falls due at 999 ms, before the deadline: the
         * request still waits for its answer and times out at 1000 ms. */
        {"request, 3 tries over 1000 ms", ComMessage_Type_Request, 1000, 3, {0, 333, 666}, ComMessage_Event_TIMEOUT, 1000, 1001},
        {"ack, 3 tries over 1000 ms", ComMessage_Type_Ack, 1000, 3, {0, 333, 666}, ComMessage_Event_TIMEOUT, 1000, 1001},
        {"request without tries", ComMessage_Type_Request, 1000, 0, {0}, ComMessage_Event_TIMEOUT, 1000, 1001},
        {"service, 3 tries over 1000 ms", ComMessage_Type_Service, 1000, 3, {0, 333, 666}, ComMessage_Event_DONE, 1000, 1001},
        {"unack, 4 tries over 4000 ms", ComMessage_Type_UnAck, 4000, 4, {0, 1000, 2000, 3000}, ComMessage_Event_DONE, 4000, 4001},
        {"service without tries", ComMessage_Type_Service, 1000, 0, {0}, -1, 0, 0},
        {"unack without tries", ComMessage_Type_UnAck, 1000, 1, {0}, -1, 0, 0},
        {"confirm response without tries", ComMessage_Type_ConfirmResponse, 1000, 0, {0}, -1, 0, 0},
        /* Only wCom responses are confirmed by their receiver; one of no
         * protocol is done once it is out. */
        {"plain response without tries", ComMessage_Type_Response, 1000, 0, {0}, -1, 0, 0, ComMessage_ProtoType_NONE},
        {"plain service response without tries", ComMessage_Type_ServiceResponse, 1000, 1, {0}, -1, 0, 0, ComMessage_ProtoType_NONE},
        {"plain response, 2 tries", ComMessage_Type_Response, 1000, 2, {0, 500}, ComMessage_Event_DONE, 1000, 1001, ComMessage_ProtoType_NONE},
        {"wcom response without tries", ComMessage_Type_Response, 1000, 0, {0}, ComMessage_Event_TIMEOUT, 1000, 1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty queue, so the count of 0 at its end speaks for this one message.
        wComTransport_Dispose(&transport);
        wComTransport_Initialize(&transport);
        EventLog log;
        ComMessage *message = Create(c.type);
        message->proto = c.proto;
        log.Attach(message);
        uint64_t start = Now();
        ASSERT_EQ(wComTransport_SendMessage(&transport, message, c.timeout, c.tries), 0);
        std::vector<uint64_t> sends;
        // Runs 10 ms past the deadline, which covers the removal at timeout + 1 and would reveal a
        // late extra send.
        for (uint64_t offset = 0; offset <= c.timeout + 10; offset++) {
            // Work has to run before the send in each step. At the deadline it ends the message
            // before another send is tried, and a message sent at offset 0 is then removed at
            // offset 1, which the last check expects.
            wComTransport_Work(&transport, start + offset);
            // One entry per message, so two sends within the same millisecond would show up as a
            // repeated offset.
            for (size_t n = Drain(&transport, start + offset).size(); n > 0; n--)
                sends.push_back(offset);
        }
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(transport.queue.count, 0);

        // The full sequence is SENT, one RESENT for each further send, the outcome if there is
        // one, then REMOVED. With four sends the outcome stands at index 4, which is why the time
        // check below uses c.sends.size() as its index.
        std::vector<int32_t> expected = {ComMessage_Event_SENT};
        for (size_t i = 1; i < c.sends.size(); i++)
            expected.push_back(ComMessage_Event_RESENT);
        if (c.outcome >= 0)
            expected.push_back(c.outcome);
        expected.push_back(ComMessage_Event_REMOVED);
        ASSERT_EQ(log.Events(), expected);
        for (size_t i = 0; i < c.sends.size(); i++)
            EXPECT_EQ(log.entries[i].at, start + c.sends[i]);
        if (c.outcome >= 0) {
            EXPECT_EQ(log.entries[c.sends.size()].at, start + c.outcomeAt);
            EXPECT_EQ(log.entries.back().at, start + c.removedAt);
        } else {
            EXPECT_EQ(log.entries.back().at, start + 1) << "removed by the work step after the send";
        }
        for (const EventLog::Entry &entry : log.entries)
            EXPECT_NE(entry.event, ComMessage_Event_SENDING) << "the transport never reports SENDING";
    }
}

/* The resend count is 8 bits wide: more tries than it can count are held
 * to 255, so the count never wraps back to a first send. */
TEST_F(TransportTest, TriesBeyondTheResendCountAreHeldTo255)
{
    // UnAck waits for no answer, so it uses up all its tries and ends in DONE instead of TIMEOUT.
    EventLog log;
    ComMessage *message = Create(ComMessage_Type_UnAck);
    log.Attach(message);
    ASSERT_EQ(wComTransport_SendMessage(&transport, message, 100000, 1000), 0);
    EXPECT_EQ(message->tries, 255);
    // 100000 / 255 is 392 ms. The last of the 255 sends goes out at 254 * 392 = 99568 ms; another
    // interval would end at 99960, still before the deadline, but no try is left.
    EXPECT_EQ(message->nextResend, Now() + 100000 / 255);
    uint64_t start = Now();
    size_t sends = 0;
    // One step beyond the deadline: DONE comes at 100000 and REMOVED at 100001.
    for (uint64_t t = start; t <= start + 100001; t += 1) {
        wComTransport_Work(&transport, t);
        sends += Drain(&transport, t).size();
    }
    EXPECT_EQ(sends, 255u);
    std::vector<int32_t> events = log.Events();
    // 1 SENT, 254 RESENT, DONE and REMOVED; the last two are therefore at indexes 255 and 256.
    ASSERT_EQ(events.size(), 257u);
    EXPECT_EQ(std::count(events.begin(), events.end(), ComMessage_Event_SENT), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), ComMessage_Event_RESENT), 254);
    EXPECT_EQ(events[255], ComMessage_Event_DONE);
    EXPECT_EQ(events[256], ComMessage_Event_REMOVED);
}

// The start lies 256 ms below 2^32, so a time held in 32 bits anywhere along the way would wrap
// during this test.
TEST_F(TransportTest, TimesPastThirtyTwoBitsKeepTheirDeadlines)
{
    /* The resend and the deadline fall on the far side of 2^32 ms. */
    clock.SetMono(0xFFFFFF00ULL);
    EventLog log;
    ComMessage *message = Create(ComMessage_Type_Request);
    log.Attach(message);
    ASSERT_EQ(wComTransport_SendMessage(&transport, message, 1000, 2), 0);
    // The resend is due 244 ms past 2^32, and the deadline 744 ms past it.
    EXPECT_EQ(message->nextResend, 0xFFFFFF00ULL + 500);
    uint64_t start = Now();
    std::vector<uint64_t> sends;
    for (uint64_t t = start; t <= start + 1001; t++) {
        wComTransport_Work(&transport, t);
        if (!Drain(&transport, t).empty())
            sends.push_back(t - start);
    }
    EXPECT_EQ(sends, (std::vector<uint64_t>{0, 500}));
    ASSERT_EQ(log.Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_RESENT, ComMessage_Event_TIMEOUT,
                                                  ComMessage_Event_REMOVED}));
    EXPECT_EQ(log.entries[2].at, start + 1000);
    EXPECT_GT(log.entries[2].at, 0xFFFFFFFFULL);

    /* A time-out meant as "for ever" does not wrap into the past. */
    ComMessage *forever = Create(ComMessage_Type_Request);
    // Start time plus UINT64_MAX wraps to one millisecond before the start, so a plain addition
    // would make this message overdue at once.
    ASSERT_EQ(wComTransport_SendMessage(&transport, forever, UINT64_MAX, 0), 0);
    EXPECT_EQ(Drain(&transport, Now() + 10).size(), 1u);
    // 10^11 ms is about three years; the request must still be waiting for its answer.
    wComTransport_Work(&transport, Now() + 100000000000ULL);
    EXPECT_EQ(forever->state, ComMessage_State_WAITING);
}

// A failed SendMessage leaves the message in the queue in the caller's hands. The caller gives it
// back with DestroyMessage, and the log then holds one REMOVED and nothing else.
TEST_F(TransportTest, FailedSendIsGivenBackAndFreedOnce)
{
    EventLog log;
    ComMessage *message = Create(ComMessage_Type_Request);
    log.Attach(message);
    // Set by hand so that SendMessage finds a state other than INIT and refuses.
    message->state = ComMessage_State_SEGMENTED;    /* taken by another sender meanwhile */
    ASSERT_EQ(wComTransport_SendMessage(&transport, message, 1000, 0), 1);
    /* The caller keeps it and gives it back, as a session does. */
    wComTransport_DestroyMessage(&transport, message);
    // The first step removes the message; the second would report REMOVED again if anything of it
    // were left.
    wComTransport_Work(&transport, Now());
    wComTransport_Work(&transport, Now() + 1);
    EXPECT_EQ(log.Events(), (std::vector<int32_t>{ComMessage_Event_REMOVED}));
    EXPECT_EQ(transport.queue.count, 0);
}

TEST_F(TransportTest, MessagePastItsDeadlineIsNotSentAndTimesOut)
{
    EventLog log;
    ComMessage *message = Create(ComMessage_Type_Request);
    log.Attach(message);
    ASSERT_EQ(wComTransport_SendMessage(&transport, message, 500, 0), 0);
    // Exactly the deadline, not one past it: that instant already counts as too late to send.
    uint64_t late = Now() + 500;
    // Work has not run yet, so the message is still queued and NextMessage has to check the
    // deadline on its own. The log confirms it: there is no SENT before TIMEOUT.
    EXPECT_TRUE(Drain(&transport, late).empty());
    wComTransport_Work(&transport, late);
    wComTransport_Work(&transport, late + 1);
    EXPECT_EQ(log.Events(), (std::vector<int32_t>{ComMessage_Event_TIMEOUT, ComMessage_Event_REMOVED}));
}

// Neither INIT nor SEGMENTED messages are subject to the deadline, since in both states somebody
// else still holds them. They leave the queue through DestroyMessage.
TEST_F(TransportTest, UnsentMessagesStayUntilDestroyed)
{
    EventLog initLog, segmentedLog;
    ComMessage *init = Create(ComMessage_Type_Request);
    initLog.Attach(init);
    ComMessage *segmented = Create(ComMessage_Type_Request);
    segmentedLog.Attach(segmented);
    ASSERT_EQ(wComTransport_SendMessage(&transport, segmented, 100, 0), 0);
    // This message had a timeout of 100 ms, and Work below runs 100000 ms later without ending it.
    segmented->state = ComMessage_State_SEGMENTED;
    wComTransport_Work(&transport, Now() + 100000);
    EXPECT_EQ(transport.queue.count, 2);
    EXPECT_TRUE(initLog.entries.empty());
    EXPECT_TRUE(segmentedLog.entries.empty());

    // Destroying marks the message and leaves the freeing to Work, so pointers to it hold until
    // that step.
    wComTransport_DestroyMessage(&transport, init);
    EXPECT_TRUE(initLog.entries.empty()) << "REMOVED comes from the work step";
    wComTransport_Work(&transport, Now());
    EXPECT_EQ(initLog.Events(), (std::vector<int32_t>{ComMessage_Event_REMOVED}));
    EXPECT_EQ(transport.queue.count, 1);
}

TEST_F(TransportTest, ErrorsAreReportedBeforeRemoval)
{
    /* Another layer marked it failed. */
    EventLog failedLog;
    // Never sent at all: the ERROR state by itself is enough for Work to report the failure and
    // remove the message.
    ComMessage *failed = Create(ComMessage_Type_Request);
    failedLog.Attach(failed);
    failed->state = ComMessage_State_ERROR;

    /* A body the layer below has no room for is never cut short. */
    EventLog bigLog;
    ComMessage *big = Create(ComMessage_Type_Request);
    bigLog.Attach(big);
    // 600 bytes don't fit the 500-byte body of WireMessage. NextMessage puts the message into
    // error instead of sending a part, so no SENT appears in its log.
    AddBody(big, std::string(600, 'x'));
    ASSERT_EQ(wComTransport_SendMessage(&transport, big, 1000, 0), 0);
    EXPECT_TRUE(Drain(&transport, Now()).empty());

    wComTransport_Work(&transport, Now());
    wComTransport_Work(&transport, Now() + 1);
    // One step reports ERROR and the next one removes, the same two-step ending as after a
    // timeout.
    EXPECT_EQ(failedLog.Events(), (std::vector<int32_t>{ComMessage_Event_ERROR, ComMessage_Event_REMOVED}));
    EXPECT_EQ(bigLog.Events(), (std::vector<int32_t>{ComMessage_Event_ERROR, ComMessage_Event_REMOVED}));
    EXPECT_EQ(transport.queue.count, 0);
}

TEST_F(TransportTest, IdsWrapAndSegmentIdsStartAtOne)
{
    // Places the counter two ids before the end of its 16 bits: the messages get 65534, 65535 and
    // 0, so 0 is an ordinary id. Asking for the next id takes it, too.
    transport.nextMessageId = 65534;
    ComMessage *a = Create(ComMessage_Type_Request);
    ComMessage *b = Create(ComMessage_Type_Request);
    ComMessage *c = Create(ComMessage_Type_Request);
    EXPECT_EQ(a->id.type, UI16);
    EXPECT_EQ(IdOf(a), 65534);
    EXPECT_EQ(IdOf(b), 65535);
    EXPECT_EQ(IdOf(c), 0);
    EXPECT_EQ(wComTransport_GetNextMessageID(&transport), 1);

    // Segment ids have a counter of their own: four message ids have been used by now, and the
    // first segment id is still 1.
    ComValue segment;
    wComTransport_GetNextSegmentID(&transport, &segment);
    EXPECT_STREQ(ComValue_ToString(&segment), "UI16(1)");
    wComTransport_GetNextSegmentID(&transport, &segment);
    EXPECT_STREQ(ComValue_ToString(&segment), "UI16(2)");
}

// A response goes back along the request's path: src and dst trade places, while id, sequence,
// network, function, channel, method and segment carry over so that the requester can pair it.
TEST_F(TransportTest, ResponseAndCopyTakeTheirFieldsFromTheOriginal)
{
    ComMessage request;
    // Lives outside the queue and is disposed by the test, so it doesn't count in the queue total
    // at the end.
    ASSERT_EQ(ComMessage_Initialize(&request, ComMessage_Type_Request, -1), 0);
    request.id = Text("id-7");
    request.src = Text("client");
    request.dst = Text("device");
    request.sequence = Text("seq");
    request.network = Text("net");
    request.function = Text("fn");
    request.channel = Text("ch");
    request.method = Text("point");
    request.segment.id = Text("seg");
    request.segment.address = 11;
    request.segment.size = 22;

    const int32_t pairs[][2] = {{ComMessage_Type_Request, ComMessage_Type_Response},
                                {ComMessage_Type_ServiceRequest, ComMessage_Type_ServiceResponse},
                                {ComMessage_Type_SegmentRequest, ComMessage_Type_SegmentResponse}};
    for (const auto &pair : pairs) {
        request.type = pair[0];
        ComMessage *reply = NULL;
        // The capacity argument sets the size of the reply's body, and the reply starts in INIT
        // like a message from CreateMessage, ready for SendMessage.
        ASSERT_EQ(wComTransport_CreateReponseMessage(&transport, 8, &request, &reply), 0);
        EXPECT_EQ(reply->type, pair[1]);
        EXPECT_EQ(reply->state, ComMessage_State_INIT);
        EXPECT_STREQ(ComValue_ToString(&reply->id), "STRING(id-7)");
        EXPECT_STREQ(ComValue_ToString(&reply->src), "STRING(device)");
        EXPECT_STREQ(ComValue_ToString(&reply->dst), "STRING(client)");
        for (ComValue *field : {&reply->sequence, &reply->network, &reply->function, &reply->channel, &reply->method, &reply->segment.id})
            EXPECT_NE(field->type, NONE);
        EXPECT_STREQ(ComValue_ToString(&reply->method), "STRING(point)");
        EXPECT_EQ(reply->segment.address, 11u);
        EXPECT_EQ(reply->segment.size, 22u);
        EXPECT_EQ(reply->body.capacity, 8u);
    }
    for (int32_t other : {ComMessage_Type_Service, ComMessage_Type_Response, ComMessage_Type_Ack, ComMessage_Type_UnAck}) {
        request.type = other;
        // Starts as a non-null pointer, so the nullptr afterwards proves that the refusal itself
        // cleared it. These types have no response, and the result is -2.
        ComMessage *reply = (ComMessage *)&request;
        EXPECT_EQ(wComTransport_CreateReponseMessage(&transport, 0, &request, &reply), -2);
        EXPECT_EQ(reply, nullptr);
    }

    request.type = ComMessage_Type_Request;
    AddBody(&request, "abcdef");
    // Moves the read position to the middle, so a copy of the unread part alone would have 3 bytes
    // instead of 6.
    Buffer_ForwardRead(&request.body, 3);
    ComMessage *copy = NULL;
    ASSERT_EQ(wComTransport_CopyMessage(&transport, &request, &copy), 0);
    EXPECT_EQ(copy->state, ComMessage_State_INIT);
    EXPECT_STREQ(ComValue_ToString(&copy->id), "STRING(id-7)");
    EXPECT_EQ(copy->body.length, 6u) << "the whole body, however much was read";
    // Three replies and one copy; the four refused replies left nothing in the queue.
    EXPECT_EQ(transport.queue.count, 4);
    ComMessage_Dispose(&request);
}

// Of 256 places the last 32 are open to service types alone, so ordinary traffic can't block
// service messages by filling the queue.
TEST_F(TransportTest, QueueKeepsThirtyTwoPlacesForServiceTraffic)
{
    ComMessage *message = NULL;
    // 256 - 32 = 224 ordinary messages fit; from here on the type decides whether a message gets
    // in.
    for (int i = 0; i < 224; i++)
        ASSERT_EQ(wComTransport_CreateMessage(&transport, ComMessage_Type_Request, 0, &message), 0) << i;
    for (int32_t type : {ComMessage_Type_Request, ComMessage_Type_Ack, ComMessage_Type_UnAck, ComMessage_Type_NONE,
                         ComMessage_Type_ConfirmResponse}) {
        // A non-null start value again, to show that a refusal clears the caller's pointer.
        message = (ComMessage *)&transport;
        EXPECT_EQ(wComTransport_CreateMessage(&transport, type, 0, &message), 1) << "type " << type;
        EXPECT_EQ(message, nullptr);
    }
    ComMessage request;
    ASSERT_EQ(ComMessage_Initialize(&request, ComMessage_Type_Request, 0), 0);
    EXPECT_EQ(wComTransport_CreateReponseMessage(&transport, 0, &request, &message), 1) << "a Response is no service reply";
    request.type = ComMessage_Type_ServiceRequest;
    // The limit looks at the type of the reply: a ServiceResponse still gets in and takes place
    // 225, where the Response above was refused.
    ASSERT_EQ(wComTransport_CreateReponseMessage(&transport, 0, &request, &message), 0);
    // 31 more messages fill the queue to 256. The type runs through three consecutive values
    // starting at ServiceRequest, so the order of these constants matters here.
    for (int i = 225; i < 256; i++)
        ASSERT_EQ(wComTransport_CreateMessage(&transport, ComMessage_Type_ServiceRequest + i % 3, 0, &message), 0) << i;
    EXPECT_EQ(transport.queue.count, 256);
    EXPECT_EQ(wComTransport_CreateMessage(&transport, ComMessage_Type_Service, 0, &message), 1);
    EXPECT_EQ(wComTransport_CreateReponseMessage(&transport, 0, &request, &message), 1);
    ComMessage_Dispose(&request);
}

/* Two transports, each with an endpoint as its upper layer, exchange every
 * request/reply pair the protocol has; each queued message's events and the
 * messages on the wire are checked. */
TEST_F(TransportTest, ExchangesPairRepliesAndConfirmationsByIdAndAddress)
{
    struct Case {
        int32_t request;
        // With a reply, the test plays the application on the server's side and queues it. Without
        // one, the transport answers by itself as soon as its upper layer has taken the message.
        int32_t reply;          /* NONE: the transport confirms by itself (Ack) */
        int32_t confirm;
    };
    const Case cases[] = {
        {ComMessage_Type_ServiceRequest, ComMessage_Type_ServiceResponse, ComMessage_Type_ConfirmServiceResponse},
        {ComMessage_Type_Request, ComMessage_Type_Response, ComMessage_Type_ConfirmResponse},
        {ComMessage_Type_Ack, ComMessage_Type_NONE, ComMessage_Type_ConfirmAck},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ComMessage_Type_PRI[c.request]);
        // Not part of the fixture, so it is disposed by hand at the end of each case.
        wComTransport peer;
        wComTransport_Initialize(&peer);
        Endpoint server;
        peer.upper = server.Layer();
        uint64_t now = Now();

        /* Some traffic first, so that the ids of the two sides differ. */
        ComMessage *other = Create(ComMessage_Type_Request);
        ASSERT_EQ(wComTransport_SendMessage(&transport, other, 5000, 0), 0);

        EventLog requestLog;
        ComMessage *request = Create(c.request, "client", "server");
        requestLog.Attach(request);
        AddBody(request, "ping");
        // Kept as a number, because the request is freed by Work further down.
        uint16_t requestId = IdOf(request);
        ASSERT_EQ(wComTransport_SendMessage(&transport, request, 2000, 0), 0);

        std::vector<Seen> wire;
        // Two messages cross: the unrelated request first, then the one under test, which is why
        // the checks look at index 1.
        EXPECT_EQ(Pump(&transport, &peer, now, &wire), 2);
        ASSERT_EQ(server.received.size(), 2u);
        EXPECT_EQ(server.received[1].type, c.request);
        EXPECT_EQ(server.received[1].body, "ping");

        EventLog replyLog;
        if (c.reply != ComMessage_Type_NONE) {
            // Stands for the request as the server got it. Endpoint kept only copies of its
            // fields, and CreateReponseMessage needs a ComMessage to take the id and addresses
            // from.
            WireMessage received;
            received.message.type = c.request;
            received.message.id = request->id;
            received.message.src = Text("client");
            received.message.dst = Text("server");
            received.message.network = Text("net");
            ComMessage *reply = NULL;
            ASSERT_EQ(wComTransport_CreateReponseMessage(&peer, -1, &received.message, &reply), 0);
            // Makes the server wait for a confirmation. Without it the reply would be finished
            // after its send and never see CONFIRMED.
            reply->proto = ComMessage_ProtoType_WCOM;
            AddBody(reply, "pong");
            replyLog.Attach(reply);
            ASSERT_EQ(wComTransport_SendMessage(&peer, reply, 2000, 0), 0);
        }
        std::vector<Seen> back;
        // Either the reply queued above or, in the Ack case, the confirmation the server's
        // transport made on its own. Both must carry the client's id with src and dst exchanged.
        EXPECT_EQ(Pump(&peer, &transport, now, &back), 1);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].type, c.reply != ComMessage_Type_NONE ? c.reply : c.confirm);
        EXPECT_EQ(back[0].id, requestId);
        EXPECT_STREQ(ComValue_ToString(&back[0].src), "STRING(server)");
        EXPECT_STREQ(ComValue_ToString(&back[0].dst), "STRING(client)");

        if (c.reply != ComMessage_Type_NONE) {
            std::vector<Seen> confirms;
            EXPECT_EQ(Pump(&transport, &peer, now, &confirms), 1);
            ASSERT_EQ(confirms.size(), 1u);
            EXPECT_EQ(confirms[0].type, c.confirm);
            EXPECT_EQ(confirms[0].id, requestId);
            EXPECT_STREQ(ComValue_ToString(&confirms[0].src), "STRING(client)");
            EXPECT_STREQ(ComValue_ToString(&confirms[0].dst), "STRING(server)");
            EXPECT_STREQ(ComValue_ToString(&confirms[0].network), "STRING(net)");
            // The confirmation has no protocol set, although the exchange is a wCom one, and its
            // body is empty.
            EXPECT_EQ(confirms[0].proto, ComMessage_ProtoType_NONE);
            EXPECT_EQ(confirms[0].body, "");
            EXPECT_EQ(server.received.size(), 2u) << "confirmations go to the reply, not the upper layer";
        }
        // A single step is enough: the answer already marked the message for removal, so there is
        // no deadline to wait for.
        wComTransport_Work(&transport, now + 1);
        wComTransport_Work(&peer, now + 1);

        if (c.reply != ComMessage_Type_NONE) {
            EXPECT_EQ(requestLog.Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}));
            EXPECT_EQ(requestLog.entries[1].replyType, c.reply);
            EXPECT_EQ(requestLog.entries[1].replyBody, "pong");
            EXPECT_EQ(replyLog.Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_CONFIRMED, ComMessage_Event_REMOVED}));
            EXPECT_EQ(replyLog.entries[1].replyType, c.confirm);
        } else {
            EXPECT_EQ(requestLog.Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_CONFIRMED, ComMessage_Event_REMOVED}));
            EXPECT_EQ(requestLog.entries[1].replyType, c.confirm);
        }
        // That request has a timeout of 5000 ms and never gets an answer in this test.
        EXPECT_EQ(transport.queue.count, 1) << "only the unrelated request waits";
        EXPECT_EQ(peer.queue.count, 0);
        wComTransport_Dispose(&peer);
        // Drops the unrelated request, so the next case again moves exactly two messages.
        wComTransport_Dispose(&transport);
        wComTransport_Initialize(&transport);
    }
}

// A reply is accepted when id, sender, receiver and type all fit a request that is still waiting.
// Anything else returns 0, fires no event and is not confirmed.
TEST_F(TransportTest, DuplicateAndStrayRepliesAreDropped)
{
    EventLog log;
    ComMessage *request = Create(ComMessage_Type_Request, "client", "server");
    log.Attach(request);
    uint16_t id = IdOf(request);
    ASSERT_EQ(wComTransport_SendMessage(&transport, request, 2000, 0), 0);
    // The request has to be out before replies count, so it is sent first; this also accounts for
    // the single SENT in the log.
    Drain(&transport, Now());

    struct Stray {
        const char *name;
        int32_t type;
        uint16_t id;
        const char *src;
        const char *dst;
    };
    // Each row differs from the right answer in one respect. The cast keeps id + 1 within 16 bits,
    // since the addition is done in int.
    const Stray strays[] = {
        {"other id", ComMessage_Type_Response, (uint16_t)(id + 1), "server", "client"},
        {"other sender", ComMessage_Type_Response, id, "intruder", "client"},
        {"for someone else", ComMessage_Type_Response, id, "server", "other"},
        {"wrong answer type", ComMessage_Type_ServiceResponse, id, "server", "client"},
        {"confirmation of a request", ComMessage_Type_ConfirmResponse, id, "server", "client"},
    };
    WireMessage wire;
    for (const Stray &stray : strays) {
        Reply(wire, stray.type, stray.id, stray.src, stray.dst);
        EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 0) << stray.name;
    }
    EXPECT_TRUE(log.entries.size() == 1) << "only SENT so far";
    EXPECT_TRUE(Drain(&transport, Now()).empty()) << "nothing confirmed";

    Reply(wire, ComMessage_Type_Response, id, "server", "client");
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
    // Takes the confirmation out, so the later empty Drain shows that the duplicates below caused
    // none.
    EXPECT_EQ(Drain(&transport, Now()).size(), 1u);
    /* The peer resends its response because our confirmation was lost. */
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 0);
    // The duplicate is tried on both sides of this step: before it the request is marked but still
    // in the queue, after it the request is gone. Both must give 0.
    wComTransport_Work(&transport, Now());
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 0);
    EXPECT_EQ(log.Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}));
    EXPECT_TRUE(Drain(&transport, Now()).empty()) << "a duplicate is not confirmed again";

    /* A ConfirmAck for an Ack that is already being removed. */
    ComMessage *ack = Create(ComMessage_Type_Ack, "client", "server");
    ASSERT_EQ(wComTransport_SendMessage(&transport, ack, 2000, 0), 0);
    Drain(&transport, Now());
    // Marks the Ack without freeing it, so IdOf on the next line still reads a live message.
    wComTransport_DestroyMessage(&transport, ack);
    Reply(wire, ComMessage_Type_ConfirmAck, IdOf(ack), "server", "client");
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 0);
}

// Message id and addresses fit both replies here, so the segment id alone makes the difference:
// "s2" is dropped and "s1" completes the request.
TEST_F(TransportTest, SegmentRepliesMatchOnlyTheirSegmentId)
{
    ComMessage *segment = Create(ComMessage_Type_SegmentRequest, "client", "server");
    segment->segment.id = Text("s1");
    ASSERT_EQ(wComTransport_SendMessage(&transport, segment, 2000, 0), 0);
    Drain(&transport, Now());
    WireMessage wire;
    Reply(wire, ComMessage_Type_SegmentResponse, IdOf(segment), "server", "client");
    wire.message.segment.id = Text("s2");
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 0);
    wire.message.segment.id = Text("s1");
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
    std::vector<Seen> confirms = Drain(&transport, Now());
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].type, ComMessage_Type_ConfirmSegmentResponse);
    // The pointer is still good here because Work, which frees removed messages, has not run since
    // the reply.
    EXPECT_EQ(segment->state, ComMessage_State_REMOVE);
}

// The response completes the request as usual; only the confirmation depends on the reply's
// protocol.
TEST_F(TransportTest, ResponsesOfOtherProtocolsAreNotConfirmed)
{
    ComMessage *request = Create(ComMessage_Type_Request, "client", "server");
    ASSERT_EQ(wComTransport_SendMessage(&transport, request, 2000, 0), 0);
    Drain(&transport, Now());
    WireMessage wire;
    Reply(wire, ComMessage_Type_Response, IdOf(request), "server", "client", ComMessage_ProtoType_NONE);
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
    EXPECT_TRUE(Drain(&transport, Now()).empty());
    EXPECT_EQ(request->state, ComMessage_State_REMOVE);
}

// Without a dst any number of peers may answer, so a callback result of 0 leaves the request
// waiting. For a request with a destination the same result ends it.
TEST_F(TransportTest, RequestToEveryoneCollectsResponsesUntilACallbackSaysOne)
{
    EventLog log;
    ComMessage *request = Create(ComMessage_Type_Request, "client", nullptr);
    log.Attach(request);
    ASSERT_EQ(wComTransport_SendMessage(&transport, request, 2000, 0), 0);
    Drain(&transport, Now());
    WireMessage wire;
    for (const char *responder : {"one", "two"}) {
        Reply(wire, ComMessage_Type_Response, IdOf(request), responder, "client");
        EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
        EXPECT_EQ(request->state, ComMessage_State_WAITING) << responder;
    }
    // From now on the callback says the request has had enough, and the third response is its
    // last.
    log.answer = 1;
    Reply(wire, ComMessage_Type_Response, IdOf(request), "three", "client");
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
    EXPECT_EQ(request->state, ComMessage_State_REMOVE);
    // The confirmations have piled up in the queue, one for each response, because nothing was
    // drained between them.
    EXPECT_EQ(Drain(&transport, Now()).size(), 3u) << "every response is confirmed";
    wComTransport_Work(&transport, Now());
    EXPECT_EQ(log.Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_RESPONSE,
                                                  ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}));
}

// The callback's result settles both the state after a response and whether the planned resends go
// ahead.
TEST_F(TransportTest, CallbackResultDecidesWhatARequestWithDestinationDoes)
{
    struct Case {
        int answer;
        int segmented;
        int32_t state;
        bool resendsKept;
    };
    // 0 and 5 both end the request. 2 keeps it waiting with its resends, and 3 keeps it waiting
    // but sets nextResend to 0. A SEGMENTED request keeps its state in both rows, though 3 still
    // cancels the resends.
    const Case cases[] = {
        {0, 0, ComMessage_State_REMOVE, true},
        {5, 0, ComMessage_State_REMOVE, true},
        {2, 0, ComMessage_State_WAITING, true},
        {3, 0, ComMessage_State_WAITING, false},
        {0, 1, ComMessage_State_SEGMENTED, true},
        {3, 1, ComMessage_State_SEGMENTED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.segmented ? ", segmented" : ""));
        EventLog log;
        log.answer = c.answer;
        ComMessage *request = Create(ComMessage_Type_Request, "client", "server");
        log.Attach(request);
        ASSERT_EQ(wComTransport_SendMessage(&transport, request, 3000, 3), 0);
        Drain(&transport, Now());
        if (c.segmented)
            request->state = ComMessage_State_SEGMENTED;
        // Saved before the response comes in, to compare afterwards: 3 tries over 3000 ms put it
        // 1000 ms after the start.
        uint64_t resend = request->nextResend;
        WireMessage wire;
        Reply(wire, ComMessage_Type_Response, IdOf(request), "server", "client");
        EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
        EXPECT_EQ(request->state, c.state);
        EXPECT_EQ(request->nextResend, c.resendsKept ? resend : 0u);
        if (c.state != ComMessage_State_REMOVE) {
            EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1) << "a further response is welcome";
            EXPECT_EQ(log.Events().back(), ComMessage_Event_RESPONSE);
        }
        // Clears the queue while this round's log still exists, because REMOVED is reported to it.
        // The first Work frees the request, Drain sends the confirmations and the second Work
        // frees those.
        wComTransport_DestroyMessage(&transport, request);
        wComTransport_Work(&transport, Now());
        Drain(&transport, Now());
        wComTransport_Work(&transport, Now() + 1);
    }
}

// A ConfirmAck tells the peer that its message arrived at someone, so the transport first offers
// the message upwards and confirms afterwards.
TEST_F(TransportTest, AckIsConfirmedOnlyWhenSomebodyTookIt)
{
    Endpoint upper;
    transport.upper = upper.Layer();
    WireMessage wire;
    Reply(wire, ComMessage_Type_Ack, 77, "peer", "me");

    upper.takes = 0;
    // -3 means nobody took the message; the peer gets no confirmation and may send its Ack again.
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), -3);
    EXPECT_EQ(transport.queue.count, 0) << "no ConfirmAck";

    upper.takes = 1;
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), 1);
    std::vector<Seen> sent = Drain(&transport, Now());
    ASSERT_EQ(sent.size(), 1u);
    // Keeps the id 77 and exchanges the addresses: an Ack from peer to me is confirmed from me to
    // peer.
    EXPECT_EQ(sent[0].type, ComMessage_Type_ConfirmAck);
    EXPECT_EQ(sent[0].id, 77);
    EXPECT_STREQ(ComValue_ToString(&sent[0].src), "STRING(me)");
    EXPECT_STREQ(ComValue_ToString(&sent[0].dst), "STRING(peer)");

    /* Without anyone at all. */
    transport.upper = {};
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), -3);
}

TEST_F(TransportTest, ReceivedMessagesReachEveryMatchingDevice)
{
    struct Case {
        const char *name;
        const char *src;
        const char *dst;
        const char *network;
        bool reachesMain;
        bool reachesAny;     /* the device of no network */
    };
    // A dst must equal the device id, and a missing dst suits every device. The networks must
    // agree unless the message or the device has none. A device never gets a message whose src is
    // its own id, hence the last row.
    const Case cases[] = {
        {"addressed to the device", "peer", "dev", "net", true, false},
        {"addressed to no one", "peer", nullptr, "net", true, true},
        {"of no network", "peer", nullptr, nullptr, true, true},
        {"of another network", "peer", nullptr, "other", false, true},
        {"addressed elsewhere", "peer", "elsewhere", "net", false, false},
        {"sent by the device itself", "dev", nullptr, "net", false, true},
    };
    ComValue devId = Text("dev"), anyId = Text("any"), network = Text("net");
    wComDevice *main = NULL, *any = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &devId, &network, &main), 0);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &anyId, nullptr, &any), 0);
    Endpoint mainEnd, anyEnd;
    main->upper = mainEnd.Layer();
    any->upper = anyEnd.Layer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mainEnd.received.clear();
        anyEnd.received.clear();
        WireMessage wire;
        wire.message.type = ComMessage_Type_UnAck;
        wire.message.src = Text(c.src);
        wire.message.dst = c.dst ? Text(c.dst) : None();
        wire.message.network = c.network ? Text(c.network) : None();
        AddBody(&wire.message, "hdrpayload");
        // Leaves the read position after "hdr", as a lower layer does that has read its own
        // header. Both devices must start at "payload".
        Buffer_ForwardRead(&wire.message.body, 3);
        int result = wComTransport_MessageReceived(&transport, &wire.message, Now());
        // One taker is enough for 1; -3 is returned when no device took the message.
        EXPECT_EQ(result, c.reachesMain || c.reachesAny ? 1 : -3);
        EXPECT_EQ(mainEnd.received.size(), c.reachesMain ? 1u : 0u);
        EXPECT_EQ(anyEnd.received.size(), c.reachesAny ? 1u : 0u);
        for (const Seen &seen : mainEnd.received)
            EXPECT_EQ(seen.body, "payload");
        for (const Seen &seen : anyEnd.received)
            EXPECT_EQ(seen.body, "payload") << "each device reads from the same position";
        // The endpoints read the body to its end, so this holds only if the position was put back
        // after the last device too.
        EXPECT_EQ(BodyOf(&wire.message), "payload");
    }

    ComValue unknown = Text("nobody");
    wComDevice *found = NULL;
    EXPECT_EQ(wComTransport_GetDevice(&transport, &devId, &network, &found), 0);
    EXPECT_EQ(found, main);
    // A lookup without a network does not act as a wildcard: this device has one, so it isn't
    // found.
    EXPECT_EQ(wComTransport_GetDevice(&transport, &devId, nullptr, &found), 1);
    EXPECT_EQ(wComTransport_GetDevice(&transport, &unknown, &network, &found), 1);

    /* Marked for removal: gone for everyone at once, freed by the next step. */
    wComTransport_RemoveDevice(&transport, &main);
    EXPECT_EQ(main, nullptr);
    EXPECT_EQ(wComTransport_GetDevice(&transport, &devId, &network, &found), 1);
    WireMessage wire;
    wire.message.type = ComMessage_Type_UnAck;
    wire.message.src = Text("peer");
    wire.message.dst = Text("dev");
    EXPECT_EQ(wComTransport_MessageReceived(&transport, &wire.message, Now()), -3);
    EXPECT_TRUE(mainEnd.received.empty());
    // Still two, because the removed device stays in the list until Work frees it, much as
    // messages do.
    EXPECT_EQ(transport.devices.count, 2);
    wComTransport_Work(&transport, Now());
    EXPECT_EQ(transport.devices.count, 1);
}

// Two devices made without an id must still be told apart, so each gets its own UUID.
TEST_F(TransportTest, DeviceWithoutIdGetsARandomUuid)
{
    wComDevice *first = NULL, *second = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(&transport, nullptr, nullptr, &first), 0);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, nullptr, nullptr, &second), 0);
    EXPECT_EQ(first->deviceId.type, UUID);
    EXPECT_NE(ComValue_Compare(&first->deviceId, &second->deviceId), 0);
    EXPECT_EQ(first->transport, &transport);
}

// A queued message goes before anything that is produced on demand. After that the upper layer has
// a turn, then the devices in the order of their creation.
TEST_F(TransportTest, QueuedMessagesGoFirstThenUpperLayerAndDevicesTakeTurns)
{
    Endpoint upper, one, two;
    transport.upper = upper.Layer();
    ComValue oneId = Text("one"), twoId = Text("two"), network = Text("net");
    wComDevice *first = NULL, *second = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &oneId, &network, &first), 0);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &twoId, &network, &second), 0);
    first->upper = one.Layer();
    second->upper = two.Layer();
    for (int i = 0; i < 3; i++) {
        upper.outgoing.push_back("U");
        one.outgoing.push_back("1");
        two.outgoing.push_back("2");
    }
    ComMessage *queued = Create(ComMessage_Type_Service);
    AddBody(queued, "Q");
    ASSERT_EQ(wComTransport_SendMessage(&transport, queued, 1000, 0), 0);

    std::string order;
    std::vector<Seen> sent;
    WireMessage wire;
    // Calls NextMessage a fixed number of times instead of using Drain, which would stop at the
    // first empty turn.
    for (int call = 0; call < 12; call++) {
        if (wComTransport_NextMessage(&transport, &wire.message, Now()) == 1) {
            sent.push_back(Keep(&wire.message));
            order += sent.back().body;
        } else {
            order += ".";
        }
    }
    // Q comes from the queue, followed by three rounds of U, 1 and 2. The first dot is the empty
    // upper layer's turn, the second a call that finds nothing in either device. The next call
    // therefore starts at the upper layer again.
    EXPECT_EQ(order, "QU12U12U12..");
    for (const Seen &seen : sent) {
        if (seen.body == "1") {
            // The cast drops const, because ComValue_ToString takes a non-const pointer.
            EXPECT_STREQ(ComValue_ToString((ComValue *)&seen.src), "STRING(one)");
        }
        if (seen.body == "2") {
            EXPECT_STREQ(ComValue_ToString((ComValue *)&seen.src), "STRING(two)");
            EXPECT_STREQ(ComValue_ToString((ComValue *)&seen.network), "STRING(net)");
        }
    }
    // The one left is Q itself: it has been sent, but no Work step has removed it yet.
    EXPECT_EQ(transport.queue.count, 1) << "produced messages never enter the queue";

    /* A device removed while the cursor points at it. */
    one.outgoing.push_back("1");
    two.outgoing.push_back("2");
    EXPECT_EQ(wComTransport_NextMessage(&transport, &wire.message, Now()), 0) << "the upper layer is empty";
    wComTransport_RemoveDevice(&transport, &first);
    // The turn was at the first device. Being marked for removal it is passed over, and the same
    // call goes on to the second.
    EXPECT_EQ(wComTransport_NextMessage(&transport, &wire.message, Now()), 1);
    EXPECT_EQ(BodyOf(&wire.message), "2") << "a removed device gives nothing";
    wComTransport_Work(&transport, Now());
    EXPECT_EQ(wComTransport_NextMessage(&transport, &wire.message, Now()), 0);
    EXPECT_EQ(wComTransport_NextMessage(&transport, &wire.message, Now()), 0);
}

/* What the upper layer or a device produces is made in a message of the
 * transport's own and copied out: nothing the layer below left in out, and
 * nothing a device wrote before it said "nothing to send", goes with it. */
TEST_F(TransportTest, ProducedMessagesCarryOnlyWhatTheirProducerWrote)
{
    // Writes into the message and then reports nothing to send. Its method, flag and "junk" body
    // must not turn up in the message the next device produces.
    struct Scribbler {
        static int NextMessage(void *, ComMessage *out, uint64_t)
        {
            out->method = Text("half-written");
            out->cryptography.AES_Encrypted = 1;
            Buffer_AddBuffer(&out->body, "junk", 4);
            return 0;
        }
    };
    Endpoint upper, producer;
    transport.upper = upper.Layer();
    ComValue scribblerId = Text("scribbler"), producerId = Text("producer"), network = Text("net");
    wComDevice *scribbler = NULL, *device = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &scribblerId, &network, &scribbler), 0);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &producerId, &network, &device), 0);
    scribbler->upper = {nullptr, Scribbler::NextMessage, nullptr, nullptr};
    device->upper = producer.Layer();
    upper.outgoing.push_back("U");
    producer.outgoing.push_back("D");

    WireMessage wire;
    std::vector<std::string> bodies;
    // The devices yield one message and the upper layer another; the third call leaves room for a
    // turn that yields nothing.
    for (int call = 0; call < 3; call++) {
        ComMessage_Reset(&wire.message);
        // Leftovers of an earlier use. The producers set none of these fields, so they have to be
        // gone after a successful call.
        wire.message.id = Text("stale-id");
        wire.message.method = Text("stale-method");
        wire.message.channel = Text("stale-channel");
        wire.message.hops = 3;
        wire.message.cryptography.RSA_Signed = 1;
        if (wComTransport_NextMessage(&transport, &wire.message, Now()) != 1)
            continue;
        SCOPED_TRACE(BodyOf(&wire.message));
        bodies.push_back(BodyOf(&wire.message));
        EXPECT_EQ(wire.message.type, ComMessage_Type_UnAck);
        EXPECT_STREQ(ComValue_ToString(&wire.message.dst), "STRING(peer)");
        // Even the id must be empty: a produced message never passed through CreateMessage, where
        // queued ones get theirs.
        for (ComValue *field : {&wire.message.id, &wire.message.method, &wire.message.channel})
            EXPECT_EQ(field->type, NONE) << ComValue_ToString(field);
        EXPECT_EQ(wire.message.hops, 0);
        EXPECT_EQ(wire.message.cryptography.RSA_Signed + wire.message.cryptography.AES_Encrypted, 0);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"U", "D"}));
}

TEST_F(TransportTest, RemovedCallbacksAndDisposeFireNothing)
{
    EventLog kept, removed;
    ComMessage *message = Create(ComMessage_Type_Request);
    kept.Attach(message);
    // Two callbacks on one message, so removing one of them has to leave the other working.
    removed.Attach(message);
    ComMessage *other = Create(ComMessage_Type_Request);
    removed.Attach(other);
    // Goes by the context pointer and covers every queued message: the log disappears from both
    // messages in a single call. An object must do this before it goes away while messages still
    // refer to it.
    wComTransport_RemoveCallbacks(&transport, &removed);
    ASSERT_EQ(wComTransport_SendMessage(&transport, message, 1000, 0), 0);
    ASSERT_EQ(wComTransport_SendMessage(&transport, other, 1000, 0), 0);
    Drain(&transport, Now());
    EXPECT_EQ(kept.Events(), (std::vector<int32_t>{ComMessage_Event_SENT}));
    EXPECT_TRUE(removed.entries.empty());

    wComDevice *device = NULL;
    ASSERT_EQ(wComTransport_CreateDevice(&transport, nullptr, nullptr, &device), 0);
    wComTransport_Dispose(&transport);
    EXPECT_EQ(kept.Events(), (std::vector<int32_t>{ComMessage_Event_SENT})) << "dispose fires no events";
    EXPECT_EQ(transport.queue.count, 0);
    EXPECT_EQ(transport.devices.count, 0);
    // TearDown disposes the transport once more and needs an initialized one.
    wComTransport_Initialize(&transport);
}

// Work calls back while it goes through the queue, so its walk has to bear messages being added in
// the middle of it.
TEST_F(TransportTest, CallbacksMayQueueNewMessages)
{
    struct Chain {
        wComTransport *transport;
        int created = 0;
        static int Callback(void *context, int32_t event, ComMessage *, ComMessage *, uint64_t)
        {
            Chain *self = (Chain *)context;
            // Reacts to two events, so one request that times out creates exactly two messages.
            // The new ones have no callback, which keeps the chain from going on for ever.
            if (event != ComMessage_Event_TIMEOUT && event != ComMessage_Event_REMOVED)
                return 0;
            ComMessage *next = NULL;
            if (wComTransport_CreateMessage(self->transport, ComMessage_Type_Service, 0, &next) == 0 &&
                wComTransport_SendMessage(self->transport, next, 1000, 0) == 0)
                self->created++;
            return 0;
        }
    };
    Chain chain;
    chain.transport = &transport;
    ComMessage *message = Create(ComMessage_Type_Request);
    ComMessage_SetCallback(message, Chain::Callback, &chain);
    ASSERT_EQ(wComTransport_SendMessage(&transport, message, 100, 0), 0);
    // TIMEOUT arrives at 100 ms and REMOVED with the next step at 101 ms; each queues one Service.
    wComTransport_Work(&transport, Now() + 100);
    wComTransport_Work(&transport, Now() + 101);
    EXPECT_EQ(chain.created, 2);
    // The request is gone, and the two Service messages remain because nothing drained them.
    EXPECT_EQ(transport.queue.count, 2);
}

/* ---- Two transports over a socketpair, through links and network layers -- */

struct SocketCarrier {
    int fd;
    // recv returns 0 at the end of the stream, but a carrier's 0 means nothing yet. The end is
    // therefore turned into -1, and would-block becomes 0.
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        ssize_t n = recv(((SocketCarrier *)ctx)->fd, buffer, (size_t)max, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return n == 0 ? -1 : (int)n;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test program. Fewer bytes than offered may be taken, and
        // the count says how many.
        ssize_t n = send(((SocketCarrier *)ctx)->fd, bytes, (size_t)count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return (int)n;
    }
};

/* One controller's stack: DataLink over a socket, network, transport, and a
 * device whose upper layer is the test's endpoint. */
struct Stack {
    SocketCarrier carrier;
    DataLink link;
    wComNetwork network;
    wComTransport transport;
    wComDevice *device = NULL;
    Endpoint endpoint;

    // Ties the members together by their addresses, so a Stack must not be copied or moved once it
    // is open.
    void Open(int fd, const char *deviceName)
    {
        carrier.fd = fd;
        DataLink_Initialize(&link);
        DataLinkCarrier slots = {&carrier, nullptr, SocketCarrier::Read, SocketCarrier::Write, nullptr, nullptr, nullptr};
        ASSERT_EQ(DataLink_Setup(&link, &slots), 0);
        wComNetwork_Initialize(&network);
        wComTransport_Initialize(&transport);
        // Each layer asks the one above for the next message and hands received ones up the same
        // way. The lower links are used to ask how large a message may be.
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, DataLink_GetMaxSize};
        network.upper = {&transport, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr};
        transport.lower = {&network, wComNetwork_GetMaxSize};
        ComValue id = Text(deviceName), net = Text("home");
        ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, &net, &device), 0);
        device->upper = endpoint.Layer();
    }
    // The link works first: it passes on what has arrived and fetches what is queued. Messages
    // that the transport's step produces wait for the link's next turn.
    void Step(uint64_t now)
    {
        DataLink_Work(&link, now);
        wComTransport_Work(&transport, now);
    }
    // The descriptor is closed last, when the link that reads and writes it has been disposed.
    void Close()
    {
        wComTransport_Dispose(&transport);
        DataLink_Dispose(&link);
        wComNetwork_Dispose(&network);
        close(carrier.fd);
    }
};

/* Answers every Request it receives with a Response through its transport. */
struct Responder {
    wComTransport *transport;
    EventLog log;
    int answered = 0;
    static int MessageReceived(void *context, ComMessage *message, uint64_t)
    {
        Responder *self = (Responder *)context;
        // Returning 0 tells the transport that the message was not taken, so nothing else is
        // mistaken for a handled request.
        if (message->type != ComMessage_Type_Request)
            return 0;
        ComMessage *reply = NULL;
        if (wComTransport_CreateReponseMessage(self->transport, -1, message, &reply) != 0)
            return 0;
        // With this protocol the reply stays queued until the client confirms it, which is what
        // the CONFIRMED count at the end rests on.
        reply->proto = ComMessage_ProtoType_WCOM;
        std::string body = "re:" + BodyOf(message);
        Buffer_AddBuffer(&reply->body, body.data(), (uint32_t)body.size());
        ComMessage_SetCallback(reply, EventLog::Callback, &self->log);
        // Two tries over 2000 ms put the resend at 1000 ms. If sending is refused the queue still
        // holds the reply, so it has to be given back.
        if (wComTransport_SendMessage(self->transport, reply, 2000, 2) != 0) {
            wComTransport_DestroyMessage(self->transport, reply);
            return 0;
        }
        self->answered++;
        return 1;
    }
};

TEST(TransportSocketpair, RequestResponseAndConfirmationCrossTwoStacks)
{
    TestClock clock;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Stack client, server;
    client.Open(fds[0], "client");
    server.Open(fds[1], "server");
    Responder responder;
    responder.transport = &server.transport;
    // Replaces the endpoint that Open installed. The empty first function slot means this device
    // produces nothing by itself; its replies go through the transport's queue.
    server.device->upper = {&responder, nullptr, Responder::MessageReceived, nullptr};

    // Created at full size because Attach stores each log's address, and a growing vector would
    // move them.
    std::vector<EventLog> logs(3);
    std::vector<ComMessage *> requests;
    for (int i = 0; i < 3; i++) {
        ComMessage *request = NULL;
        ASSERT_EQ(wComTransport_CreateMessage(&client.transport, ComMessage_Type_Request, -1, &request), 0);
        request->proto = ComMessage_ProtoType_WCOM;
        request->src = Text("client");
        request->dst = Text("server");
        request->network = Text("home");
        request->function = Text("fn");
        AddBody(request, "q" + std::to_string(i));
        logs[i].Attach(request);
        ASSERT_EQ(wComTransport_SendMessage(&client.transport, request, 3000, 3), 0);
        requests.push_back(request);
    }
    uint64_t start = clock.mono;
    // 200 ms of simulated time in 1 ms steps. The first resends are due after 1000 ms, so every
    // exchange has to succeed on its first send.
    for (uint64_t t = start; t < start + 200; t++) {
        client.Step(t);
        server.Step(t);
    }
    EXPECT_EQ(responder.answered, 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(logs[i].Events(), (std::vector<int32_t>{ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}));
        EXPECT_EQ(logs[i].entries[1].replyType, ComMessage_Type_Response);
        EXPECT_EQ(logs[i].entries[1].replyBody, "re:q" + std::to_string(i));
    }
    std::vector<int32_t> confirmed;
    for (const EventLog::Entry &entry : responder.log.entries)
        confirmed.push_back(entry.event);
    // One confirmation for each reply, from the client's transport alone; no test code on the
    // client's side takes part.
    EXPECT_EQ(std::count(confirmed.begin(), confirmed.end(), ComMessage_Event_CONFIRMED), 3);
    EXPECT_EQ(std::count(confirmed.begin(), confirmed.end(), ComMessage_Event_RESENT), 0) << "confirmed before any resend";
    EXPECT_EQ(client.transport.queue.count, 0);
    EXPECT_EQ(server.transport.queue.count, 0);
    // The client's device would show up here if a response were offered upwards before being
    // matched to its request.
    EXPECT_EQ(client.endpoint.received.size(), 0u) << "replies go to their requests, not the device";
    client.Close();
    server.Close();
}

} // namespace
