/* The log session as a client sees it: a second wCom stack, joined to the
 * controller's by a socketpair, asks for the stream with signed, encrypted
 * requests and receives the "line" messages; the ring's numbering under
 * clearing and dropping; the gate of every method, with ownership granting
 * by scope as the test says and a core session of the test's own. */
#include "../../wCom/wComSessionTestSupport.h"

#include "Libs/NLog/WCom/NLogWCom.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "CoreSessionFake.h"
#include "VaruRori.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace sessiontest;

namespace {
int s_RefuseLines;      /* "line" messages the session's send still refuses */
}  // namespace

// The mangled C++ name of wComSession_SendMessage, spelled out because the linker's --wrap option
// matches symbols, not source names. The code letter for uint64_t differs between platforms, so it
// comes from a macro; a change to the function's parameters must be repeated here.
#define VEXA_SEND_SYMBOL \
    "_Z23wComSession_SendMessageP11wComSessionP10ComMessage" VEXA_CXX_UINT64 "iPFiPviS2_S2_" VEXA_CXX_UINT64 "ES3_"

// The assembler label binds this declaration to the __real_ symbol, through which --wrap leaves
// the original function reachable.
extern "C" int RealSend(wComSession *session, ComMessage *message, uint64_t timeout, int32_t retries,
                        ComMessageCallbackFunc callback, void *context) __asm__("__real_" VEXA_SEND_SYMBOL);
extern "C" int WrapSend(wComSession *session, ComMessage *message, uint64_t timeout, int32_t retries,
                        ComMessageCallbackFunc callback, void *context) __asm__("__wrap_" VEXA_SEND_SYMBOL);
// With --wrap, calls to wComSession_SendMessage from other object files land here. The function
// fails chosen "line" messages and forwards everything else unchanged.
extern "C" int WrapSend(wComSession *session, ComMessage *message, uint64_t timeout, int32_t retries,
                        ComMessageCallbackFunc callback, void *context)
{
    // The type is tested before strcmp, since a method value need not be text. Only "line"
    // messages are refused, so handshakes, requests and replies still pass while the counter is
    // above zero.
    if (s_RefuseLines > 0 && message && message->method.type == STRING &&
        strcmp((const char *)message->method.value, "line") == 0) {
        // One refusal is used up per attempt: with the counter at 10, ten sends return -7 and the
        // eleventh reaches RealSend.
        s_RefuseLines--;
        return -7;
    }
    return RealSend(session, message, timeout, retries, callback, context);
}

namespace {

const char *const TAG_PROBE = "Probe";

/* One "line" message as the client received it. */
struct Line {
    int64_t seq;
    int level;
    std::string text;
    ComValue destination;
};

// Collects what the client session receives. The fixture passes the object as the handler context,
// so it has to outlive the session.
struct LineLog {
    std::vector<Line> lines;
    // Installed as the client's JSONMessageReceived handler. It answers 0 to everything and
    // records just unacknowledged messages whose method is the text "line".
    static int Handle(void *context, ComMessage *message, json_t *document, json_t **, uint64_t)
    {
        LineLog *self = (LineLog *)context;
        if (message->type != ComMessage_Type_UnAck || message->method.type != STRING ||
            strcmp((const char *)message->method.value, "line") != 0)
            return 0;
        Line line;
        line.seq = json_integer_value(json_object_get(document, "seq"));
        line.level = (int)json_integer_value(json_object_get(document, "level"));
        json_t *text = json_object_get(document, "line");
        // The length comes from jansson and not from strlen, so a zero byte inside a line would
        // not cut it short.
        line.text = std::string(json_string_value(text), json_string_length(text));
        line.destination = message->dst;
        self->lines.push_back(line);
        return 0;
    }
    /* The lines of the probe tag, in arrival order. */
    std::vector<Line> Probes() const
    {
        // Other tags may log into the same stream, so tests count their own lines by the "{Probe}"
        // mark. The logger writes it for TAG_PROBE; tests that use Store put it into the text
        // themselves.
        std::vector<Line> out;
        for (const Line &l : lines)
            if (l.text.find("{Probe}") != std::string::npos)
                out.push_back(l);
        return out;
    }
};

// Returns a new reference which the caller has to release.
json_t *Status()
{
    return NLog_WCom_StatusJSON();
}

// jansson gives 0 for a member that is absent or not an integer, so a misspelt name reads as 0 and
// does not fail.
int64_t StatusField(const char *name)
{
    json_t *status = Status();
    int64_t value = json_integer_value(json_object_get(status, name));
    json_decref(status);
    return value;
}

/* A handler call as the session layer makes it: a Request (or the given
 * type) from ID_OTHER, decrypted as flagged, signed by signer when given. */
struct Call {
    int code;
    std::string reply;
};

// Calls the sink's handler directly, with no session and no transport, so each gate can be tried
// alone. The defaults describe a decrypted request signed by ID_ASKER. The source stays ID_OTHER,
// which lets a test tell the claimed sender from the signer.
Call CallHandler(const char *method, const char *body, uint8_t decrypted = 1, const char *signer = ID_ASKER,
                 int32_t type = ComMessage_Type_Request, uint64_t now = 1000)
{
    ComMessage message;
    ComMessage_Initialize(&message, type, 0);
    message.src = UuidValue(ID_OTHER);
    // A null method stands for a method that is not text: the value becomes a UI8.
    if (method)
        ComMessage_SetMethodString(&message, method);
    else
        message.method = Value("UI8(1)");
    message.cryptography.AES_Decrypted = decrypted;
    // Without a signer the signature flags and signerId keep what ComMessage_Initialize gave them.
    if (signer) {
        message.cryptography.RSA_Signed = 1;
        message.cryptography.RSA_Validated = 1;
        ComValue id = UuidValue(signer);
        memcpy(message.signerId, id.value, 16);
    }
    // A null body reaches the handler as a null document; json_decref below accepts null as well.
    json_t *document = body ? json_loads(body, 0, nullptr) : nullptr;
    json_t *data = nullptr;
    Call call;
    call.code = NLog_Sink_WCom_JSONMessageReceived(nullptr, &message, document, &data, now);
    // JSON_ENCODE_ANY is needed because some replies are bare strings, which then keep their
    // quotes, as in "\"Unknown method\"". Sorted keys make the text comparable, and no reply at
    // all becomes "".
    char *text = data ? json_dumps(data, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY) : nullptr;
    call.reply = text ? text : "";
    free(text);
    json_decref(data);
    json_decref(document);
    ComMessage_Dispose(&message);
    return call;
}

/* A raw line straight into the sink, whatever the logger's levels. */
void Store(int32_t level, const std::string &text)
{
    NLogEntry entry = {};
    entry.level = level;
    entry.message = text.c_str();
    // The length field has 16 bits, so 65535 bytes is the longest text a test can pass; 65536
    // would wrap to 0.
    entry.messageLength = (uint16_t)text.size();
    NLog_Sink_WCom_Write(&g_NLog_Sink_WCom, &entry);
}

// Gives each test a started logger, the sink and the state machine worker, but no session. The
// members are built before SetUp and destroyed after TearDown, so the test clock and the core
// session's reset enclose all of it.
class NLogWComTest : public ::testing::Test {
protected:
    TestClock clock;
    coresession::Reset reset;
    void SetUp() override
    {
        NLog_Initialize();
        NLog_Sink_WCom_Initialize(NLOG_LEVEL_TRC);
        ASSERT_EQ(0, StateMachineWorker_Initialize());
    }
    void TearDown() override
    {
        // The sink goes first, while the worker and the logger still exist.
        NLog_Sink_WCom_Dispose();
        StateMachineWorker_Dispose();
        NLog_Shutdown();
    }
};

}  // namespace

TEST_F(NLogWComTest, ClearForgetsTheLinesButTheNumbersRunOn)
{
    for (int i = 0; i < 5; i++)
        Store(NLOG_LEVEL_WRN, "line " + std::to_string(i));
    EXPECT_EQ(5, StatusField("next"));
    NLog_Sink_WCom_Clear();
    json_t *status = Status();
    // An empty ring shows "first" equal to "next". Clearing moves "first" up to 5 and does not
    // count the five lines as dropped.
    EXPECT_EQ(Dump(status), "{\"compileLevel\":3,\"count\":0,\"dropped\":0,\"first\":5,\"level\":3,\"next\":5,"
                            "\"streaming\":false}");
    json_decref(status);
    Store(NLOG_LEVEL_ERR, "after");
    EXPECT_EQ(5, StatusField("first"));
    EXPECT_EQ(6, StatusField("next"));
    Store(NLOG_LEVEL_ERR, "");
    EXPECT_EQ(1, NLog_Sink_WCom_Count()) << "an empty line is not kept";
}

TEST_F(NLogWComTest, AFullRingDropsTheOldestAndCountsThem)
{
    /* 1000-byte lines: 130 records of 1003 bytes fit into 131072 bytes. */
    std::string filler(1000, 'x');
    // 131072 / 1003 leaves room for 130 whole records, so 300 lines drop 170. The held ones are
    // numbers 170 to 299, hence "first" 170 and "next" 300.
    for (int i = 0; i < 300; i++)
        Store(NLOG_LEVEL_WRN, filler);
    EXPECT_EQ(130, NLog_Sink_WCom_Count());
    EXPECT_EQ(170u, NLog_Sink_WCom_DroppedCount());
    EXPECT_EQ(170, StatusField("first"));
    EXPECT_EQ(300, StatusField("next"));
    /* A line as long as a record can be replaces the whole ring. */
    Store(NLOG_LEVEL_WRN, std::string(65535, 'y'));
    // A record takes 3 bytes besides its text, so two of these need 2 * 65538 = 131076 bytes, 4
    // more than the ring has. Storing number 301 therefore pushes out number 300 and every older
    // line.
    Store(NLOG_LEVEL_WRN, std::string(65535, 'z'));
    EXPECT_EQ(1, NLog_Sink_WCom_Count());
    EXPECT_EQ(301, StatusField("first"));
    EXPECT_EQ(302, StatusField("next"));
}

/* Every method's gate: decrypted, a Request, a method text, access for
 * all, owner level for clearing and for the level, a validated signer for
 * streaming. */
TEST_F(NLogWComTest, EachMethodIsGatedAtItsLevel)
{
    struct Case {
        const char *name;
        const char *method;
        uint8_t decrypted;
        const char *signer;
        int32_t type;
        // Value for coresession::grantedScope: -1 refuses the sender, 0 grants plain access, 1
        // grants the owner level.
        int granted;
        // -1 marks a request that is not accepted as such, -403 one that lacks the rights. A
        // message that is not a request is passed over with 0 and no reply.
        int code;
        const char *reply;     /* "status": the status object */
    } cases[] = {
        {"plain request", "status", 0, ID_ASKER, ComMessage_Type_Request, 1, -1, ""},
        {"not a request", "status", 1, ID_ASKER, ComMessage_Type_UnAck, 1, 0, ""},
        {"method not a text", nullptr, 1, ID_ASKER, ComMessage_Type_Request, 1, -1, ""},
        {"refused sender", "status", 1, ID_ASKER, ComMessage_Type_Request, -1, -403, ""},
        {"status at access", "status", 1, ID_ASKER, ComMessage_Type_Request, 0, 0, "status"},
        {"stop at access", "stop", 1, ID_ASKER, ComMessage_Type_Request, 0, 0, "status"},
        {"clear needs the owner", "clear", 1, ID_ASKER, ComMessage_Type_Request, 0, -403, ""},
        {"level needs the owner", "level", 1, ID_ASKER, ComMessage_Type_Request, 0, -403, ""},
        {"clear by the owner", "clear", 1, ID_ASKER, ComMessage_Type_Request, 1, 0, "status"},
        {"read unsigned", "read", 1, nullptr, ComMessage_Type_Request, 1, -403, ""},
        {"load unsigned", "load", 1, nullptr, ComMessage_Type_Request, 1, -403, ""},
        {"unknown", "tail", 1, ID_ASKER, ComMessage_Type_Request, 1, -1, "\"Unknown method\""},
    };
    int32_t level = NLog_GetGlobalLevel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with at least one held line, since an earlier case may have cleared the
        // ring and a wrongly accepted "clear" would not show on an empty one.
        Store(NLOG_LEVEL_WRN, "held");
        int64_t held = NLog_Sink_WCom_Count();
        coresession::grantedScope = c.granted;
        // Every case carries a valid level body, so a "level" request that slipped past its gate
        // would change the global level and fail the check after the loop.
        Call call = CallHandler(c.method, "{\"level\":\"ERR\"}", c.decrypted, c.signer, c.type);
        EXPECT_EQ(c.code, call.code);
        json_t *status = Status();
        // The status is read after the call, so the reply has to describe the state the request
        // left: for "clear" by the owner, an already empty ring.
        EXPECT_EQ(std::string(c.reply) == "status" ? Dump(status) : std::string(c.reply), call.reply);
        json_decref(status);
        EXPECT_EQ(g_NLog_WCom.streaming, 0);
        // Accepted requests are left out because "clear" by the owner does change the count.
        if (c.code != 0) {
            EXPECT_EQ(held, NLog_Sink_WCom_Count()) << "a refused request changes nothing";
        }
    }
    EXPECT_EQ(level, NLog_GetGlobalLevel()) << "no refused level request was applied";
}

TEST_F(NLogWComTest, TheStreamIsAddressedToTheSignerNotToTheClaimedSource)
{
    // CallHandler sets src to ID_OTHER and signerId to ID_ASKER, so the comparison below shows
    // which of the two the handler took as destination.
    Call call = CallHandler("read", nullptr, 1, ID_ASKER);
    EXPECT_EQ(0, call.code);
    EXPECT_NE(call.reply.find("\"streaming\":true"), std::string::npos);
    ComValue asker = UuidValue(ID_ASKER);
    EXPECT_EQ(0, ComValue_Compare(&g_NLog_WCom.streamDestination, &asker))
        << "the request claimed ID_OTHER as its source";
}

TEST_F(NLogWComTest, LevelIsCheckedStoredAndApplied)
{
    keyrecord::Place place;
    json_t *config = nullptr;
    ASSERT_EQ(0, VaruRori_ReadConfig(&config));
    json_decref(config);
    coresession::grantedScope = 1;
    auto logMember = [] {
        json_t *file = json_load_file("config.json", 0, nullptr);
        json_t *log = json_object_get(file, "log");
        std::string text = log ? Dump(log) : "<none>";
        json_decref(file);
        return text;
    };
    std::string stored = logMember();
    int32_t initial = NLog_GetGlobalLevel();
    // The quotes belong to the expected text, as the reply is a JSON string and is compared in
    // dumped form.
    const char *invalid = "\"Invalid log level, or below the level this firmware was compiled with\"";
    // Levels run 3 WRN, 4 ERR, 5 FTL here. "INF" and 2 lie below the compiled level 3, and 6 lies
    // above the last one. Names are case-sensitive; 4.0 counts as the whole number 4 while 4.5 is
    // refused. An empty object changes nothing and still gets the status.
    struct Case {
        const char *body;
        int code;
        const char *reply;      /* "": the status object */
        int32_t level;          /* the global level after it; -1 the one before */
        const char *stored;     /* the "log" member of config.json; "" untouched */
    } cases[] = {
        {"{\"level\":\"INF\"}", -1, invalid, -1, ""},
        {"{\"level\":2}", -1, invalid, -1, ""},
        {"{\"level\":6}", -1, invalid, -1, ""},
        {"{\"level\":\"err\"}", -1, invalid, -1, ""},
        {"{\"level\":4.5}", -1, invalid, -1, ""},
        {"{\"level\":true}", -1, invalid, -1, ""},
        {"{}", 0, "", -1, ""},
        {"{\"level\":\"ERR\"}", 0, "", NLOG_LEVEL_ERR, "{\"level\":\"ERR\"}"},
        {"{\"level\":3}", 0, "", NLOG_LEVEL_WRN, "{\"level\":\"WRN\"}"},
        {"{\"level\":4.0}", 0, "", NLOG_LEVEL_ERR, "{\"level\":\"ERR\"}"},
        {"{\"level\":\"FTL\"}", 0, "", NLOG_LEVEL_FTL, "{\"level\":\"FTL\"}"},
    };
    // Carries the expected level from case to case: a -1 row must leave what the last accepted row
    // set. The last row leaves FTL, the 5 that the status check after the loop looks for.
    int32_t level = initial;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Call call = CallHandler("level", c.body);
        EXPECT_EQ(c.code, call.code);
        if (*c.reply) {
            EXPECT_EQ(c.reply, call.reply);
        } else {
            EXPECT_NE(call.reply.find("\"compileLevel\":3"), std::string::npos) << call.reply;
        }
        if (c.level >= 0)
            level = c.level;
        EXPECT_EQ(level, NLog_GetGlobalLevel());
        if (*c.stored)
            stored = c.stored;
        // The file is compared after refused requests too, so a level that was written before
        // being checked would show here.
        EXPECT_EQ(stored, logMember());
    }
    EXPECT_NE(CallHandler("status", nullptr).reply.find("\"level\":5"), std::string::npos);

    // Makes the sync of the config file fail. The real fsync goes back right after the one call,
    // because the hook is global and would fail later saves too.
    g_VaruRori_ConfigSync = [](int) { return -1; };
    Call call = CallHandler("level", "{\"level\":\"ERR\"}");
    g_VaruRori_ConfigSync = fsync;
    EXPECT_EQ(-1, call.code);
    EXPECT_EQ("\"Could not save the log level to config.json\"", call.reply);
    EXPECT_EQ(NLOG_LEVEL_FTL, NLog_GetGlobalLevel()) << "a level that was not stored is not applied";
}

/* The client side of the session over a socketpair, as in the field:
 * encrypted, each request signed with the asker's device key. */
class NLogWComSessionTest : public NLogWComTest {
protected:
    // Declared ahead of the socket pair, so the keys are installed before either stack is built.
    // Place and authReset come before the constructor body for the same reason.
    struct Keys {
        keyrecord::Place place;
        AuthReset authReset;
        Keys()
        {
            InstallKeyPair(ID_ASKER, keyrecord::Key(2048, 0));
            InstallKeyPair(ID_ANSWER, keyrecord::Key(2048, 1));
        }
    };

    // The order matters: the core session is created and handed to the fake before the sink
    // starts, and the client's handler is set before encryption begins, so no line can arrive
    // unrecorded.
    void SetUp() override
    {
        NLogWComTest::SetUp();
        ComValue function = Value("STRING(Core)");
        ASSERT_EQ(0, wComDevice_CreateSession(pair.b.device, nullptr, &function, nullptr, nullptr, &core));
        coresession::core = core;
        ASSERT_EQ(0, NLog_Sink_WCom_Start());
        // A second start reports 1, which tells "already running" apart from a fresh start.
        EXPECT_EQ(1, NLog_Sink_WCom_Start());
        ComValue channel = Value("STRING(NLog)"), remote = UuidValue(ID_ANSWER);
        ASSERT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &function, &channel, &remote, &client));
        client->handlers.context = &received;
        client->handlers.JSONMessageReceived = LineLog::Handle;
        ASSERT_EQ(0, wComSession_Encrypt(client));
        // The handshake needs both stacks to be stepped, so Run drives it for up to 3 s of test
        // time and returns as soon as the client is encrypted.
        Run(3000, [&] { return client->encryptState == wComSessionEncrypt_CHILD; });
        ASSERT_EQ(wComSessionEncrypt_CHILD, client->encryptState);
        ASSERT_EQ(0, Auth_Client_AddKey(ID_ASKER, 0, &signer));
    }
    // Sessions are destroyed while their devices still exist, the core session after the sink that
    // was started on it. The base TearDown disposes the sink once more, so NLog_Sink_WCom_Dispose
    // has to accept a second call.
    void TearDown() override
    {
        wComDevice_DestroySession(pair.a.device, client);
        NLog_Sink_WCom_Dispose();
        Auth_Client_DisposeGlobal();
        wComDevice_DestroySession(pair.b.device, core);
        NLogWComTest::TearDown();
    }

    /* Both stacks and the worker, 1 ms a step, until done() or ms. */
    void Run(uint64_t ms, const std::function<bool()> &done = nullptr)
    {
        // Both ends are included: Run(40) from 1000 makes 41 passes, 1000 to 1040, and leaves the
        // clock at 1040, where the next Run begins. done() is asked after a whole pass, so both
        // stacks and the worker have seen that time.
        uint64_t start = clock.mono;
        for (uint64_t t = start; t <= start + ms; t++) {
            clock.SetMono(t);
            pair.a.Step(t);
            pair.b.Step(t);
            StateMachineWorker_Work(&t);
            if (done && done())
                return;
        }
    }

    /* A signed request and its reply ("" none). */
    std::string Ask(const char *method)
    {
        json_t *document = json_object();
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method, document, &message));
        json_decref(document);
        ReplyLog log;
        EXPECT_EQ(0, wComSession_SendSignedMessage(client, &signer->privateKey, message, 2000, 1, ReplyLog::Callback,
                                                   &log));
        // Waits at most 300 ms of test time, and less when the reply is there. Tests that count
        // turns or seconds have to allow for this.
        Run(300, [&] { return !log.replies.empty(); });
        return log.replies.empty() ? "" : log.replies[0];
    }

    Keys keys;
    SocketPair pair{ID_ASKER, ID_ANSWER};
    wComSession *core = nullptr;
    wComSession *client = nullptr;
    Auth_ClientKey *signer = nullptr;
    LineLog received;
};

TEST_F(NLogWComSessionTest, LinesHeldSinceStartUpArriveOldestFirstAtMostEightPerTurn)
{
    // The lines are logged before anyone reads, so they have to come out of the ring and not from
    // a live feed.
    for (int i = 0; i < 20; i++)
        NLOG_WRN(TAG_PROBE, "probe %d", i);
    NLOG_ERR(TAG_PROBE, "probe last");
    std::string reply = Ask("read");
    EXPECT_NE(reply.find("\"streaming\":true"), std::string::npos) << reply;

    /* The turn that follows the request sends 8; the next turn is 50 ms on. */
    size_t first = received.lines.size();
    EXPECT_LE(first, 8u);
    // 40 ms is shorter than the 50 ms between turns, so no second batch may show up yet.
    Run(40);
    EXPECT_LE(received.lines.size(), 8u);
    // 21 lines at eight a turn need at least three turns, 8 + 8 + 5, and more if other tags logged
    // lines in between.
    Run(2000, [&] { return received.Probes().size() == 21; });
    std::vector<Line> probes = received.Probes();
    ASSERT_EQ(21u, probes.size());
    ComValue asker = UuidValue(ID_ASKER);
    for (size_t i = 0; i < probes.size(); i++) {
        SCOPED_TRACE(i);
        // The closing " (" ends the number, so "probe 1 (" cannot match the line of probe 10.
        std::string expected = (i < 20 ? "{WRN}{Probe} probe " + std::to_string(i) : "{ERR}{Probe} probe last") + " (";
        EXPECT_NE(probes[i].text.find(expected), std::string::npos) << probes[i].text;
        EXPECT_EQ(i < 20 ? NLOG_LEVEL_WRN : NLOG_LEVEL_ERR, probes[i].level);
        EXPECT_EQ(0, ComValue_Compare(&probes[i].destination, &asker));
    }
    // Goes over all received lines and not just the probes, because the numbers count every stored
    // line whatever its tag.
    for (size_t i = 1; i < received.lines.size(); i++)
        EXPECT_EQ(received.lines[i - 1].seq + 1, received.lines[i].seq) << "nothing lost, nothing twice";
}

TEST_F(NLogWComSessionTest, ASilentClientStopsReceivingAndItsNextReadStartsAgainFromTheOldest)
{
    NLog_Sink_WCom_Clear();
    Store(NLOG_LEVEL_WRN, "{Probe} one");
    Ask("read");
    Run(200, [&] { return received.Probes().size() == 1; });
    ASSERT_EQ(1u, received.Probes().size());
    // Even with the longest waits, 300 + 200 + 29000 + 200 ms stays under the 30 s limit, so line
    // two must still be delivered.
    Run(29000);
    Store(NLOG_LEVEL_WRN, "{Probe} two");
    Run(200, [&] { return received.Probes().size() == 2; });
    ASSERT_EQ(2u, received.Probes().size()) << "still within 30 s of the request";
    // By now at least 29000 + 1500 = 30500 ms have passed since the request, and the stream has to
    // be over.
    Run(1500);
    Store(NLOG_LEVEL_WRN, "{Probe} three");
    Run(500);
    EXPECT_EQ(2u, received.Probes().size()) << "30 s without a request end the stream";
    EXPECT_NE(Ask("status").find("\"streaming\":false"), std::string::npos);

    // Emptied so that the count of 3 below covers the new delivery alone: one and two arrive a
    // second time, three for the first.
    received.lines.clear();
    Ask("load");
    Run(500, [&] { return received.Probes().size() == 3; });
    std::vector<Line> probes = received.Probes();
    ASSERT_EQ(3u, probes.size());
    EXPECT_EQ("{Probe} one", probes[0].text);
    EXPECT_EQ("{Probe} three", probes[2].text);
}

TEST_F(NLogWComSessionTest, BytesThatAreNotUtf8ArriveAsQuestionMarks)
{
    NLog_Sink_WCom_Clear();
    // Each byte that is not part of a valid sequence turns into one question mark: the cut euro
    // sign gives two, the encoded surrogate three. Valid sequences around them stay as they are.
    struct Case {
        std::string stored, delivered;
    } cases[] = {
        {"{Probe} caf\xC3\xA9 ok", "{Probe} caf\xC3\xA9 ok"},
        {"{Probe} a\xFF" "b", "{Probe} a?b"},
        {"{Probe} cut \xE2\x82", "{Probe} cut ??"},
        {"{Probe} overlong \xC0\xAF", "{Probe} overlong ??"},
        {"{Probe} surrogate \xED\xA0\x80!", "{Probe} surrogate \?\?\?!"},
        {"{Probe} stray \x80 euro \xE2\x82\xAC", "{Probe} stray ? euro \xE2\x82\xAC"},
    };
    for (const Case &c : cases)
        Store(NLOG_LEVEL_WRN, c.stored);
    Ask("read");
    Run(500, [&] { return received.Probes().size() == 6; });
    std::vector<Line> probes = received.Probes();
    ASSERT_EQ(6u, probes.size());
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(cases[i].delivered, probes[i].text);
}

TEST_F(NLogWComSessionTest, LinesDroppedWhileTheClientIsBehindMakeTheSequenceJump)
{
    NLog_Sink_WCom_Clear();
    std::string filler(1000, 'x');
    // Ten lines are more than one turn's eight, so some are still unsent when the flood below
    // begins.
    for (int i = 0; i < 10; i++)
        Store(NLOG_LEVEL_WRN, "{Probe} early " + std::to_string(i) + " " + filler);
    Ask("read");
    Run(20);
    std::vector<Line> early = received.Probes();
    ASSERT_GE(early.size(), 1u);
    ASSERT_LT(early.size(), 10u) << "the client is behind";
    int64_t lastSent = early.back().seq;

    /* 200 more lines push everything still unsent out of the ring. */
    for (int i = 0; i < 200; i++)
        Store(NLOG_LEVEL_WRN, "{Probe} late " + std::to_string(i) + " " + filler);
    // A late record is about 1020 bytes, so some 128 of the 200 fit. All the early lines and
    // roughly the first 70 late ones are gone.
    int64_t oldest = StatusField("first");
    EXPECT_GT(oldest, lastSent + 1);
    size_t before = received.lines.size();
    // Just longer than the 50 ms between turns, so at least one more batch goes out.
    Run(60);
    ASSERT_GT(received.lines.size(), before);
    EXPECT_EQ(oldest, received.lines[before].seq) << "the next line sent is the oldest still held";
    std::string next = received.lines[before].text.substr(0, 20);
    EXPECT_EQ(next.rfind("{Probe} late ", 0), 0u) << next;
    EXPECT_NE(next.rfind("{Probe} late 0 ", 0), 0u) << "the first late lines were dropped as well";
}

TEST_F(NLogWComSessionTest, ALineThatCannotBeSentIsTriedTenTimesThenGivenUp)
{
    NLog_Sink_WCom_Clear();
    Store(NLOG_LEVEL_WRN, "{Probe} stuck");
    Store(NLOG_LEVEL_WRN, "{Probe} next");
    s_RefuseLines = 10;
    Ask("read");
    // With turns at 0, 50, up to 400 ms, 430 ms hold nine tries; the next 50 ms bring the tenth.
    // Two lines are waiting, yet each turn fails once, so a refused line ends its turn.
    Run(9 * 50 - 20);
    EXPECT_EQ(9u, g_NLog_WCom.sendFails) << "one try a turn";
    EXPECT_EQ(0u, NLog_Sink_WCom_DroppedCount());
    EXPECT_TRUE(received.Probes().empty());
    Run(50);
    EXPECT_EQ(0, s_RefuseLines);
    // The failure count starts again at zero for the following line, which then gets its own ten
    // tries.
    EXPECT_EQ(0u, g_NLog_WCom.sendFails);
    EXPECT_EQ(1u, NLog_Sink_WCom_DroppedCount()) << "the tenth failure gives the line up";
    Run(300, [&] { return !received.Probes().empty(); });
    std::vector<Line> probes = received.Probes();
    ASSERT_EQ(1u, probes.size());
    EXPECT_EQ("{Probe} next", probes[0].text);
    EXPECT_EQ(1, StatusField("dropped"));
}
