/* Sessions as a peer sees them: JSON requests answered by the reply rule,
 * children reached by channel, the remote filter, spawning, and the
 * keep-alive schedule. Two stacks joined by a pipe. */
#include "wComSessionTestSupport.h"

namespace {

using namespace sessiontest;

// The client is bound to the answering device, while the server has no remote and takes any
// source. The pipe keeps pointers to both nodes and is therefore declared after them.
struct SessionTest : ::testing::Test {
    TestClock clock;
    Node asker, answer;
    Pipe pipe{&asker, &answer};
    wComSession *client = nullptr, *server = nullptr;
    void SetUp() override
    {
        asker.Open(ID_ASKER);
        answer.Open(ID_ANSWER);
        ComValue core = Value("STRING(Core)"), remote = UuidValue(ID_ANSWER);
        ASSERT_EQ(0, wComDevice_CreateSession(asker.device, nullptr, &core, &core, &remote, &client));
        ASSERT_EQ(0, wComDevice_CreateSession(answer.device, nullptr, &core, &core, nullptr, &server));
    }
    void TearDown() override
    {
        wComDevice_DestroySession(asker.device, client);
        wComDevice_DestroySession(answer.device, server);
    }
    ReplyLog Ask(const char *json, int32_t type = ComMessage_Type_Request, wComSession *from = nullptr)
    {
        ReplyLog log;
        ComMessage *request = JsonRequest(from ? from : client, json, type);
        // The callback writes to the local log, so the run below has to outlast the message. The
        // tests check that REMOVED is the last event.
        EXPECT_EQ(0, wComSession_SendMessage(from ? from : client, request, 1000, 1, ReplyLog::Callback, &log));
        pipe.Run(clock, 1100);
        return log;
    }
};

TEST_F(SessionTest, JsonRequestsAreAnsweredByTheReplyRule)
{
    JsonHandler handler;
    handler.Attach(server);
    struct Case {
        const char *name;
        int32_t type;
        int code;
        const char *data;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"0 without data: nothing", ComMessage_Type_Request, 0, "", {}},
        {"0 with data", ComMessage_Type_Request, 0, "{\"value\":3}", {"{\"code\":0,\"data\":{\"value\":3}}"}},
        {"-1 without data", ComMessage_Type_Request, -1, "", {"{\"code\":-1}"}},
        {"-403", ComMessage_Type_Request, -403, "", {"{\"code\":-403}"}},
        {"an Ack is never answered", ComMessage_Type_Ack, -1, "", {}},
    };
    // A reply needs a code other than 0 or some data, and a message that is not an Ack. Code 0
    // with {"value":3} gives {"code":0,"data":{"value":3}}, while code 0 alone gives nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        handler.code = c.code;
        handler.data = c.data;
        // Shows that the request arrived, so an empty reply list means no answer and not a lost
        // message.
        size_t before = handler.requests.size();
        ReplyLog log = Ask("{\"method\":\"point\"}", c.type);
        ASSERT_EQ(before + 1, handler.requests.size());
        EXPECT_EQ("{\"method\":\"point\"}", handler.requests.back());
        EXPECT_EQ(c.replies, log.replies);
        // The -1 stands for no events at all, since back() must not be called on an empty vector.
        EXPECT_EQ(ComMessage_Event_REMOVED, log.events.empty() ? -1 : log.events.back());
    }
    /* A reply of no protocol is done once it is out: its sender never sees
     * a time-out for an answer that arrived. */
    EXPECT_TRUE(Pipe::Methods(pipe.ab, "Test").size() >= 5u);
    for (const WireMessage &w : pipe.ba)
        EXPECT_NE(ComMessage_Type_ConfirmResponse, w.type);
}

TEST_F(SessionTest, AckHandledWithoutReplyCountsAsTaken)
{
    JsonHandler handler;
    handler.Attach(server);
    // For a Request this code would produce a reply, so the empty queue below is due to the Ack
    // type.
    handler.code = -1;
    ComMessage *message = JsonRequest(client, "{}", ComMessage_Type_Ack);
    ComMessage copy;
    Pipe::WireCopy(message, &copy);
    // The message is never sent through the asker's stack, so the source is filled in by hand.
    copy.src = asker.device->deviceId;
    // The result is 1 although the handler returned -1: the message counts as taken whatever the
    // handler answers.
    EXPECT_EQ(1, wComSession_MessageReceived(server, &copy, clock.mono));
    EXPECT_EQ(0, answer.transport.queue.count) << "no reply to an Ack";
    ComMessage_Dispose(&copy);
    // An unsent message stays with its creator and must be destroyed through the session that made
    // it.
    wComSession_DestroyMessage(client, message);
}

struct Recorder {
    std::vector<std::string> seen;
    static int Received(void *context, ComMessage *message, uint64_t)
    {
        ((Recorder *)context)->seen.push_back(message->method.type == STRING ? (const char *)message->method.value : "");
        // A value different from 0 and 1, so a result of 5 can only have come from this handler.
        return 5;
    }
};

TEST_F(SessionTest, ServiceTrafficChildrenAndTheRemoteFilter)
{
    Recorder parent, child;
    server->handlers = {&parent, nullptr, Recorder::Received, nullptr};
    wComSession *nlog = nullptr;
    ComValue channel = Value("STRING(NLog)");
    // Only the channel is given; the function comes from the parent, as checked below.
    ASSERT_EQ(0, wComSession_Spawn(server, nullptr, nullptr, &channel, nullptr, &nlog));
    nlog->handlers = {&child, nullptr, Recorder::Received, nullptr};
    EXPECT_EQ(server, nlog->parent);
    EXPECT_EQ(0, ComValue_Compare(&nlog->function, &server->function));

    // The recorders are never cleared, so the expected lists add up: the third case still shows
    // "Own" for the parent.
    struct Case {
        const char *name;
        int32_t type;
        const char *method;
        const char *channel;
        const char *src;
        int result;
        std::vector<std::string> parentSeen, childSeen;
    };
    const Case cases[] = {
        {"Hello is dropped", ComMessage_Type_ServiceRequest, "Hello", "STRING(Core)", ID_ASKER, 0, {}, {}},
        {"the core handles its own", ComMessage_Type_Request, "Own", "STRING(Core)", ID_ASKER, 5, {"Own"}, {}},
        {"the child by channel", ComMessage_Type_Request, "Log", "STRING(NLog)", ID_ASKER, 1, {"Own"}, {"Log"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComMessage message;
        ComMessage_Initialize(&message, c.type, 8);
        ComMessage_SetMethodString(&message, c.method);
        message.function = server->function;
        message.channel = Value(c.channel);
        message.src = UuidValue(c.src);
        // The parent's own handler result is passed through as 5, but a message taken by the child
        // comes back as 1.
        EXPECT_EQ(c.result, wComSession_MessageReceived(server, &message, clock.mono));
        EXPECT_EQ(c.parentSeen, parent.seen);
        EXPECT_EQ(c.childSeen, child.seen);
        ComMessage_Dispose(&message);
    }
    /* With a remote set, other sources are ignored. */
    server->remote = UuidValue(ID_OTHER);
    // The same message is delivered twice with only the source changed, so the filter alone
    // decides between 0 and 5.
    ComMessage message;
    ComMessage_Initialize(&message, ComMessage_Type_Request, 8);
    message.function = server->function;
    message.channel = server->channel;
    message.src = UuidValue(ID_ASKER);
    EXPECT_EQ(0, wComSession_MessageReceived(server, &message, clock.mono));
    message.src = UuidValue(ID_OTHER);
    EXPECT_EQ(5, wComSession_MessageReceived(server, &message, clock.mono));
    ComMessage_Dispose(&message);
    ComValue_Clear(&server->remote);

    /* Disposing the parent leaves the child on the device. */
    wComDevice_DestroySession(answer.device, server);
    // TearDown destroys whatever server points to, so the old pointer is cleared and a new session
    // takes its place below.
    server = nullptr;
    EXPECT_EQ(nullptr, nlog->parent);
    // Index 0 means the child is now the first session on the device; a missing one would give -1.
    EXPECT_EQ(0, LinkedList_IndexOf(&answer.device->sessions, nlog));
    ComValue core = Value("STRING(Core)");
    ASSERT_EQ(0, wComDevice_CreateSession(answer.device, nullptr, &core, &core, nullptr, &server));
    // With its parent gone, the child has to be destroyed by the test.
    wComDevice_DestroySession(answer.device, nlog);
}

TEST_F(SessionTest, SpawnTakesWhatIsMissingFromTheParent)
{
    // A given channel of type NONE is refused with -3, while a null pointer is accepted and leaves
    // the child without a channel.
    ComValue none;
    ComValue_Clear(&none);
    wComSession *child = nullptr;
    EXPECT_EQ(-3, wComSession_Spawn(server, nullptr, nullptr, &none, nullptr, &child));
    // Set before the spawn, because the child takes the utilizer over at that moment.
    uuid_Parse(&server->utilizer, ID_OTHER);
    ASSERT_EQ(0, wComSession_Spawn(server, nullptr, nullptr, nullptr, nullptr, &child));
    EXPECT_EQ(NONE, child->channel.type) << "reachable only through the device's own routing";
    EXPECT_STREQ(ID_OTHER, child->utilizer.text);
    EXPECT_EQ(1, server->children.count);
    wComSession_Unspawn(server, child);
    EXPECT_EQ(0, server->children.count);
    EXPECT_EQ(-1, LinkedList_IndexOf(&answer.device->sessions, child));
    // Initialized with nulls only, so it has no device on which a child could be placed.
    wComSession orphan;
    wComSession_Initialize(&orphan, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(-2, wComSession_Spawn(&orphan, nullptr, nullptr, nullptr, nullptr, &child));
    wComSession_Dispose(&orphan);
}

TEST_F(SessionTest, KeepAlivesComeEverySecondWhileYoungThenEveryTenSeconds)
{
    std::vector<uint64_t> sent;
    // The drop hook serves as an observer here: it notes the client's age at each keep-alive and
    // returns false, so nothing is lost.
    pipe.drop = [&](const ComMessage *m, bool fromA) {
        if (fromA && m->method.type == STRING && strcmp((const char *)m->method.value, "CF") == 0)
            sent.push_back(clock.mono - client->created);
        return false;
    };
    pipe.Run(clock, 31000);
    // About ten in the first 10 seconds, then one near 20 and one near 30 seconds, make 12.
    ASSERT_GE(sent.size(), 12u);
    for (size_t i = 1; i < sent.size(); i++) {
        uint64_t gap = sent[i] - sent[i - 1];
        // The age at the earlier keep-alive decides the gap: one sent at 9000 is followed at about
        // 10000, one sent at 10000 only at about 20000.
        if (sent[i - 1] < 10000)
            EXPECT_NEAR(1000.0, (double)gap, 100.0) << "at " << sent[i - 1];
        else
            EXPECT_NEAR(10000.0, (double)gap, 100.0) << "at " << sent[i - 1];
    }
    EXPECT_EQ(0, ComValue_Compare(&answer.device->deviceId, &client->remote));
    /* A new remote sends one at once. */
    size_t before = sent.size();
    ComValue other = UuidValue(ID_OTHER);
    // 0 reports a change and 1 that the remote was already this one.
    EXPECT_EQ(0, wComSession_SetRemoteID(client, &other));
    EXPECT_EQ(1, wComSession_SetRemoteID(client, &other));
    // The next regular keep-alive is seconds away, so the one seen within 150 ms comes from the
    // new remote, and the repeated call adds none.
    pipe.Run(clock, 150);
    EXPECT_EQ(before + 1, sent.size());
}

TEST_F(SessionTest, AddressChangesAnnounceThemselvesWithAKeepAlive)
{
    // Young sessions send every second. Starting at 1500 ms puts the three windows of 150 ms,
    // which end at 1950, between the regular keep-alives near 1000 and 2000, so these do not
    // disturb the counts.
    pipe.Run(clock, 1500);
    SessionEvents events;
    events.Attach(client);
    struct Case {
        const char *name;
        std::function<void()> change;
        int changedEvents;
        const char *network;
    };
    ComValue other = Value("STRING(Other)"), net = UuidValue(ID_OTHER);
    // The order matters: the second case repeats the value set by the first, and that is why
    // nothing changes.
    const Case cases[] = {
        {"function changed", [&] { wComSession_Set(client, &other, nullptr); }, 1, nullptr},
        {"nothing changed", [&] { wComSession_Set(client, &other, nullptr); }, 0, nullptr},
        {"network id", [&] { wComDevice_SetNetworkID(asker.device, &net); }, 0, ID_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Pipe::Methods(pipe.ab, "CF").size();
        int changed = events.Count(wComSessionEvent_CHANGED);
        c.change();
        pipe.Run(clock, 150);
        EXPECT_EQ(changed + c.changedEvents, events.Count(wComSessionEvent_CHANGED));
        // One keep-alive for a new function or network id, none for a repeated value. The network
        // id sends one without raising a CHANGED event.
        size_t expected = before + (c.changedEvents || c.network ? 1 : 0);
        EXPECT_EQ(expected, Pipe::Methods(pipe.ab, "CF").size());
    }
    EXPECT_EQ(0, ComValue_Compare(&pipe.ab.back().function, &other));
    // The recorder ends with this test body, but TearDown destroys the client later, so the hook
    // must be removed first.
    events.Detach(client);
}

} // namespace
