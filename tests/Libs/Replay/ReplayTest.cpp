/* The replay service and its sessions as a client sees them: the service
 * requests through its handler, the replay sessions over the wire. */
#include "ReplayTestSupport.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace replaytest {
// The controller's core session, under which the service and replay sessions are spawned. SetUp
// creates it and TearDown destroys it, so a test that sets it to null to make spawning fail has to
// put the pointer back before it ends.
wComSession *s_Core;
int s_Grant = 1;
int s_Authorized;
}  // namespace replaytest

using namespace replaytest;

// Takes the place of the real spawn function through the linker's --wrap option, which sends calls
// for a symbol to __wrap_ plus that symbol. The symbol is the mangled C++ name, hence extern "C",
// and it encodes the parameter types: if the real signature changes, this name must change with
// it.
extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                             wComSession **out)
{
    // A missing core session has a code of its own, -2; every nonzero result of the spawn itself
    // becomes -1. The session test below looks for the -2 in the log.
    if (!s_Core)
        return -2;
    return wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    // The parent comes from the session and not from s_Core, so a session can still be ended while
    // a test has s_Core set to null.
    wComSession_Unspawn(session->parent, session);
}

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *, int32_t scope)
{
    // Counted before the verdict, so a refused request shows up as asked too.
    s_Authorized++;
    // Grants scope 0 alone: a caller asking for another scope is refused even while s_Grant is 1.
    return scope == 0 && s_Grant ? 1 : 0;
}

namespace {

std::string FileText(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool OnDisk(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(ReplayTest, TheServiceSessionIsSpawnedWithItsHandlerAndTask)
{
    // SetUp has already initialized the service, so this second call answers 1 and the session
    // checked below is the one made there.
    EXPECT_EQ(1, Replay_Initialize());
    ASSERT_NE(nullptr, g_Replay->session);
    EXPECT_EQ(s_Core, g_Replay->session->parent);
    EXPECT_STREQ("Replay", (const char *)g_Replay->session->channel.value);
    EXPECT_STREQ(REPLAY_SERVICE_UTILIZER, g_Replay->session->utilizer.text);
    EXPECT_EQ(Replay_MessageReceived, g_Replay->session->handlers.JSONMessageReceived);
    EXPECT_NE(nullptr, g_Replay->task);

    /* without a core session the service still exists, without a session */
    wComSession_Unspawn(s_Core, g_Replay->session);
    // The service session is unspawned before the service is disposed, the same order TearDown
    // keeps, because g_Replay is needed to reach the session.
    Replay_Dispose();
    wComSession *core = s_Core;
    s_Core = nullptr;
    // A failed spawn is not an error of the service: initialization still answers 0 and the
    // session pointer stays null, which is why TearDown checks that pointer before unspawning.
    EXPECT_EQ(0, Replay_Initialize());
    EXPECT_EQ(nullptr, g_Replay->session);
    EXPECT_NE(nullptr, g_Replay->task);
    s_Core = core;
}

// The cases run in order against one series and one side file, so each expected side file is the
// result of all the cases before it. For example, x 2 and y 0.5 survive the refused visual "pie",
// "bars" is then added beside them, and the file is gone once both visual and insights are
// cleared. Inserting or moving a case changes what later ones must expect.
TEST_F(ReplayTest, TheGateAndTheSettings)
{
    WriteSeries(kSeriesId, {{0, 1}});
    std::string upper = kSeriesId;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string side = std::string("TS/") + kSeriesId + ".json";
    // The reply is compact JSON with sorted keys; an empty text means that the handler returned no
    // data at all, as opposed to an error string, which appears with its quotes.
    struct {
        const char *name;
        const char *method;
        std::string request;
        uint8_t decrypted;
        int grant;
        int code;
        const char *reply;
        const char *sideFile;   /* what the side file holds afterwards; NULL: none */
    } cases[] = {
        {"undecrypted", "Discover", "{}", 0, 1, -1, "", nullptr},
        {"no method text", nullptr, "{}", 1, 1, -1, "", nullptr},
        {"refused", "Discover", "{}", 1, 0, -403, "", nullptr},
        {"discover", "Discover", "{}", 1, 1, 0, "{\"name\":\"Replay\",\"version\":1}", nullptr},
        {"unknown", "Delete", "{}", 1, 1, -1, "\"Unknown method\"", nullptr},
        {"no id", "SetVisual", "{\"visual\":\"line\"}", 1, 1, -1, "\"Missing id\"", nullptr},
        {"empty id", "SetVisual", "{\"id\":\"\",\"visual\":\"line\"}", 1, 1, -1, "\"Missing id\"", nullptr},
        {"id not a text", "ClearVisual", "{\"id\":7}", 1, 1, -1, "\"Missing id\"", nullptr},
        {"a path for an id", "SetInsights", "{\"id\":\"../../etc/passwd\",\"x\":1}", 1, 1, -1, "\"Missing id\"",
         nullptr},
        {"a uuid and more", "SetInsights", "{\"id\":\"" + std::string(kSeriesId) + "/../x\"}", 1, 1, -1,
         "\"Missing id\"", nullptr},
        {"upper case names the same file", "SetInsights", "{\"id\":\"" + upper + "\",\"x\":2,\"y\":0.5}", 1, 1, 0,
         "{\"ok\":true}", "{\"insights\":{\"x\":2.0,\"y\":0.5}}"},
        {"unknown visual", "SetVisual", "{\"id\":\"" + std::string(kSeriesId) + "\",\"visual\":\"pie\"}", 1, 1, -1,
         "\"Unknown visual\"", "{\"insights\":{\"x\":2.0,\"y\":0.5}}"},
        {"visual", "SetVisual", "{\"id\":\"" + std::string(kSeriesId) + "\",\"visual\":\"bars\"}", 1, 1, 0,
         "{\"ok\":true}", "{\"insights\":{\"x\":2.0,\"y\":0.5},\"visual\":\"bars\"}"},
        {"non-numbers count as 0", "SetInsights", "{\"id\":\"" + std::string(kSeriesId) + "\",\"x\":\"3\"}", 1, 1,
         0, "{\"ok\":true}", "{\"insights\":{\"x\":0.0,\"y\":0.0},\"visual\":\"bars\"}"},
        {"empty visual clears", "SetVisual", "{\"id\":\"" + std::string(kSeriesId) + "\",\"visual\":\"\"}", 1, 1, 0,
         "{\"ok\":true}", "{\"insights\":{\"x\":0.0,\"y\":0.0}}"},
        {"clear insights", "ClearInsights", "{\"id\":\"" + std::string(kSeriesId) + "\"}", 1, 1, 0, "{\"ok\":true}",
         nullptr},
        {"clearing what is not set", "ClearVisual", "{\"id\":\"" + std::string(kSeriesId) + "\"}", 1, 1, 0,
         "{\"ok\":true}", nullptr},
    };
    for (auto &c : cases) {
        s_Grant = c.grant;
        std::string reply = "unset";
        int asked = s_Authorized;
        EXPECT_EQ(c.code, Call(c.method, c.request.c_str(), &reply, ID_ASKER, c.decrypted)) << c.name;
        EXPECT_EQ(c.reply, reply) << c.name;
        // Authorization is asked once when the message was decrypted and has a method text, and
        // not at all otherwise. The "refused" case therefore counts 1 while the two cases before
        // it count 0.
        EXPECT_EQ(c.method && c.decrypted ? 1 : 0, s_Authorized - asked) << c.name;  /* the gate comes first */
        if (c.sideFile) {
            // The file is parsed and dumped again so that its layout on disk does not matter. When
            // parsing fails doc is null, which json_decref accepts.
            json_t *doc = json_loads(FileText(side).c_str(), 0, nullptr);
            EXPECT_EQ(c.sideFile, doc ? Dump(doc) : "<none>") << c.name;
            json_decref(doc);
        } else {
            EXPECT_FALSE(OnDisk(side)) << c.name;
        }
    }
    // The upper case id must have been brought to lower case before it became a file name;
    // otherwise a second side file would lie here on a file system that tells case apart.
    EXPECT_FALSE(OnDisk("TS/" + upper + ".json"));
}

// Seven series are prepared and three must be listed: the named one, the one held by its writer
// and the one whose side file is recovered. The other four each lack something: a name, any
// contents, an undamaged record or a readable side file.
TEST_F(ReplayTest, TheCatalogueListsNamedSoundSeriesAndDeletesNothing)
{
    const char *named = kSeriesId;
    const char *unnamed = "11111111-2222-4333-8444-555555555555";
    const char *empty = "22222222-3333-4444-8555-666666666666";
    const char *damaged = "33333333-4444-4555-8666-777777777777";
    const char *writing = "44444444-5555-4666-8777-888888888888";
    WriteSeries(named, {{0, 1}, {9, 2}});
    ASSERT_EQ(0, TimeSeriesMeta_Set(named, "Boiler", "Flow temperature"));
    ASSERT_EQ(0, TimeSeriesMeta_SetInsights(named, 3, 4.5));
    ASSERT_EQ(0, TimeSeriesMeta_SetVisual(named, "area"));
    WriteSeries(unnamed, {{0, 1}});
    // Insights create a side file without a name in it, so this series shows that the name
    // decides, not the presence of the side file.
    ASSERT_EQ(0, TimeSeriesMeta_SetInsights(unnamed, 1, 1));
    std::ofstream(SeriesPath(empty)).close();
    ASSERT_EQ(0, TimeSeriesMeta_Set(empty, "Empty", nullptr));
    WriteSeries(damaged, {{0, 1}});
    ASSERT_EQ(0, TimeSeriesMeta_Set(damaged, "Damaged", nullptr));
    {
        // Opening for both reading and writing keeps the contents; out alone would truncate the
        // file and turn this into a second empty series. The enclosing block closes the stream, so
        // the changed byte is on disk before the list is asked for.
        std::fstream f(SeriesPath(damaged), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(30);
        f.put('\x5a');
    }
    /* held by its writer: listed from the open record, nothing reopened */
    WriteSeries(writing, {{0, 5}, {1, 6}, {2, 7}}, 20000);
    ASSERT_EQ(0, TimeSeriesMeta_Set(writing, "Meter", ""));
    TimeSeries *held = nullptr;
    // The writer's hold is kept across the List call and given back further down, after the test
    // has seen that listing did not take it away.
    ASSERT_EQ(0, TimeSeriesRegistry_Acquire(writing, 1, &held));
    /* side files cut by a power cut: set aside; a whole copy left beside one is used */
    const char *torn = "55555555-6666-4777-8888-999999999999";
    const char *recovered = "66666666-7777-4888-8999-aaaaaaaaaaaa";
    WriteSeries(torn, {{0, 1}});
    WriteSeries(recovered, {{0, 1}});
    std::ofstream(std::string("TS/") + torn + ".json") << "{\"name\": \"Ga";
    std::ofstream(std::string("TS/") + recovered + ".json") << "{\"name\": \"He";
    std::ofstream(std::string("TS/") + recovered + ".json.tmp") << "{\"name\": \"Heat\"}";

    std::string reply;
    ASSERT_EQ(0, Call("List", "{}", &reply));
    json_t *doc = json_loads(reply.c_str(), 0, nullptr);
    json_t *items = json_object_get(doc, "items");
    // Keyed by id, so the checks do not depend on the order in which the folder is read.
    std::map<std::string, std::string> listed;
    for (size_t i = 0; i < json_array_size(items); i++) {
        json_t *item = json_array_get(items, i);
        // Items are borrowed from the document, so each is copied out as text before the document
        // is released.
        listed[json_string_value(json_object_get(item, "id"))] = Dump(item);
    }
    json_decref(doc);
    ASSERT_EQ(3u, listed.size()) << reply;
    EXPECT_NE(listed[recovered].find("\"name\":\"Heat\""), std::string::npos) << listed[recovered];
    // Looked up with count, since the index operator would insert an entry for the missing id.
    EXPECT_EQ(listed.count(torn), 0u);
    EXPECT_TRUE(OnDisk(std::string("TS/") + torn + ".json.corrupt"));
    EXPECT_TRUE(OnDisk(std::string("TS/") + recovered + ".json.corrupt"));
    // The end lies beyond the last value: with values in slots 0 and 9 it is 16 slots after the
    // start, and for the series below, with slots 0 to 2, it is 8. A change in how series grow
    // would show up in these numbers.
    EXPECT_EQ("{\"description\":\"Flow temperature\",\"end\":" + std::to_string(kStart + 16000) +
                  ",\"id\":\"" + named + "\",\"insights\":{\"x\":3.0,\"y\":4.5},\"interval\":1000,\"name\":\"Boiler\","
                  "\"start\":" + std::to_string(kStart) + ",\"type\":" + std::to_string(UI32) +
                  ",\"unit\":\"kWh\",\"visual\":\"area\"}",
              listed[named]);
    // The empty description and the insights and visual that were not set are left out of the
    // item, not listed as empty values.
    EXPECT_EQ("{\"end\":" + std::to_string(kStart + 8 * 20000) + ",\"id\":\"" + writing +
                  "\",\"interval\":20000,\"name\":\"Meter\",\"start\":" + std::to_string(kStart) + ",\"type\":" +
                  std::to_string(UI32) + ",\"unit\":\"kWh\"}",
              listed[writing]);
    EXPECT_EQ(1, TimeSeriesRegistry_HasWriter(writing));
    EXPECT_EQ(0, TimeSeriesRegistry_Release(writing, 1));

    /* the unnamed, the empty and the damaged series are all still on the card */
    EXPECT_TRUE(OnDisk(SeriesPath(unnamed)));
    EXPECT_TRUE(OnDisk(SeriesPath(empty)));
    EXPECT_TRUE(OnDisk(SeriesPath(damaged) + ".corrupt"));   /* kept aside by the open */
    EXPECT_TRUE(OnDisk(std::string("TS/") + damaged + ".json"));
    // 1 means that the registry has no record of the series, so listing left nothing open behind
    // it.
    EXPECT_EQ(TimeSeriesRegistry_Find(named, &held), 1);   /* the private record was closed */
}

TEST_F(ReplayTest, ReplaySessionsAreBoundToTheirRequesterAndBoundedPerClient)
{
    std::string id;
    ASSERT_NE(nullptr, OpenSession(&id));
    ReplaySession *first = (ReplaySession *)LinkedList_GetFirst(&g_Replay->sessions);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(id, ReplaySession_GetID(first));
    EXPECT_EQ(nullptr, ReplaySession_GetID(nullptr));
    wComSession *spawned = first->session;
    EXPECT_EQ(s_Core, spawned->parent);
    EXPECT_STREQ(REPLAY_SESSION_UTILIZER, spawned->utilizer.text);
    // The id given to the client doubles as the channel of the spawned session, and the session's
    // remote is the device that asked. The client must create its own end with the same channel,
    // as OpenSession does.
    ComValue channel = UuidValue(id.c_str()), asker = UuidValue(ID_ASKER);
    EXPECT_EQ(0, ComValue_Compare(&channel, &spawned->channel));
    EXPECT_EQ(0, ComValue_Compare(&asker, &spawned->remote));
    EXPECT_EQ(0, ComValue_Compare(&coreFunction, &spawned->function));
    EXPECT_EQ(ReplaySession_BinaryReceived, spawned->handlers.MessageReceived);

    /* up to four per client; another client is counted apart */
    for (int i = 1; i < REPLAY_MAX_SESSIONS_PER_CLIENT; i++)
        ASSERT_NE(nullptr, OpenSession());
    std::string reply;
    EXPECT_EQ(-1, Call("NewSession", "{}", &reply));
    EXPECT_EQ("\"Failed to start replay session\"", reply);
    EXPECT_EQ(0, Call("NewSession", "{}", &reply, ID_OTHER));
    // The refused request added nothing: the count is one client's full allowance plus the single
    // session of the other client.
    EXPECT_EQ(REPLAY_MAX_SESSIONS_PER_CLIENT + 1, g_Replay->sessions.count);

    /* a session that cannot be spawned is not made */
    wComSession *core = s_Core;
    s_Core = nullptr;
    EXPECT_EQ(-1, Call("NewSession", "{}", &reply, ID_OTHER));
    // The failure changes code on its way up: -2 from the spawn, -3 from the session's
    // initialization, -1 to the client. The log is where the inner codes can be seen.
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "ReplaySession", "wComSession_Spawn failed: -2"));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "Replay", "Replay_NewSession: Failed to initialize replay session: -3"));
    s_Core = core;
    EXPECT_EQ(-1, ReplaySession_Initialize(&asker, nullptr));

    /* another device that learnt the channel is not heard on it */
    WriteSeries(kSeriesId, {{0, 1}});
    ComMessage message;
    ComMessage_Initialize(&message, ComMessage_Type_Request, -1);
    message.src = UuidValue(ID_OTHER);
    ComMessage_SetMethodString(&message, "load");
    Wire body = Concat({{1}, UuidBytes(kSeriesId)});
    Buffer_AddBuffer(&message.body, body.data(), (uint32_t)body.size());
    // The handler is called directly, because the source must be one that the client's pipe would
    // not produce. The message is dropped without an error: the result is 0 and no load is
    // recorded.
    EXPECT_EQ(0, ReplaySession_BinaryReceived(first, &message, clock.mono));
    EXPECT_EQ(0, first->loaded.count);
    ComMessage_Dispose(&message);
}

TEST_F(ReplayTest, LoadTakesAReaderHoldOfAnExistingSeriesOnly)
{
    WriteSeries(kSeriesId, {{0, 7}, {3, 8}});
    wComSession *session = OpenSession();
    ASSERT_NE(nullptr, session);
    ReplaySession *replay = (ReplaySession *)LinkedList_GetFirst(&g_Replay->sessions);

    Wire unit = {'k', 'W', 'h', 0};
    // The reply is version 1, code 0, then start, end and interval as eight bytes each with the
    // highest first, one byte for the type, and the unit with its closing zero. The end is 8 slots
    // after the start although the last value is in slot 3.
    Wire expected = Concat({{1, 0}, U64(kStart), U64(kStart + 8000), U64(1000), {UI32}, unit});
    EXPECT_EQ(expected, Load(session, kSeriesId));
    EXPECT_EQ(1, Holds(kSeriesId));
    EXPECT_EQ(expected, Load(session, kSeriesId));   /* a second entry, a second hold */
    EXPECT_EQ(2, Holds(kSeriesId));

    /* a uuid without a series file: refused, no hold, no file made */
    EXPECT_EQ((Wire{1, 0xFF}), Load(session, kOtherId));
    TimeSeries *none = nullptr;
    EXPECT_EQ(1, TimeSeriesRegistry_Find(kOtherId, &none));
    EXPECT_FALSE(OnDisk(SeriesPath(kOtherId)));
    /* an empty file is a new series to the registry: its hold goes back */
    std::ofstream(SeriesPath(kOtherId)).close();
    EXPECT_EQ((Wire{1, 0xFF}), Load(session, kOtherId));
    // Acquiring an empty file makes a record in the registry, so the refusal has to release it
    // again; 1 here shows that no record stayed behind.
    EXPECT_EQ(1, TimeSeriesRegistry_Find(kOtherId, &none));

    struct {
        const char *name;
        Wire body;
        size_t replies;
    } unanswered[] = {
        {"another version", Concat({{2}, UuidBytes(kSeriesId)}), 0},
        {"a short uuid", Wire{1, 0xab, 0xcd}, 0},
        {"nothing", Wire{}, 0},
    };
    // Malformed requests get no reply, in contrast to a well formed load of an unknown series,
    // which is answered with a code.
    for (auto &c : unanswered)
        EXPECT_EQ(c.replies, Ask(session, "load", c.body).size()) << c.name;
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "ReplaySession", "ReplaySession_BinaryReceived: Failed to read load ID"));

    /* sixteen loads at most per session */
    while (replay->loaded.count < REPLAY_MAX_LOADS)
        ASSERT_EQ(expected, Load(session, kSeriesId));
    EXPECT_EQ((Wire{1, 0xFF}), Load(session, kSeriesId));
    EXPECT_EQ(REPLAY_MAX_LOADS, Holds(kSeriesId));

    /* heartbeats: a request is answered [1], an unacknowledged one is not */
    EXPECT_EQ(std::vector<Wire>{Wire{1}}, Ask(session, "Heartbeat", Wire{9, 9}));
    Ask(session, "Heartbeat", Wire{}, ComMessage_Type_UnAck);
    EXPECT_EQ(0u, Ask(session, "Unknown", Wire{1}).size());

    /* the session's end gives every hold back */
    LinkedList_Remove(&g_Replay->sessions, replay);
    ReplaySession_Dispose(&replay);
    EXPECT_EQ(nullptr, replay);
    EXPECT_EQ(1, TimeSeriesRegistry_Find(kSeriesId, &none));
    EXPECT_EQ(1, s_Core->children.count);   /* only the service session is left */
}

// Cases share one session and run in order, so a refused case expects the frame of the last
// accepted one. No turn of the task runs between them, which is why the first accepted frame is
// still active throughout.
TEST_F(ReplayTest, SetFrameChecksTheRequestAndChangesNothingWhenRefused)
{
    WriteSeries(kSeriesId, {{0, 1}});
    WriteSeries(kOtherId, {{0, 1}});
    wComSession *session = OpenSession();
    wComSession *other = OpenSession();
    ReplaySession *replay = (ReplaySession *)LinkedList_GetFirst(&g_Replay->sessions);
    ASSERT_GT(Load(session, kSeriesId).size(), 2u);
    ASSERT_GT(Load(other, kOtherId).size(), 2u);
    const uint64_t I = 1000;
    struct {
        const char *name;
        Wire body;
        int code;
        // The end is exclusive. Both times are rounded down to their slot and one slot is added to
        // the second: kStart + 1500 and kStart + 2001 fall into slots 1 and 2, giving a frame from
        // kStart + 1000 to kStart + 3000 with 2 slots. Times of 10 and 990 share slot 0 and are
        // refused, so a frame has at least two slots.
        uint64_t start, end;
        uint32_t slots;
    } cases[] = {
        {"from 0 to 8 slots", Concat({{1}, UuidBytes(kSeriesId), U64(kStart), U64(kStart + 8 * I)}), 0, kStart,
         kStart + 9 * I, 9},
        {"another version", Concat({{2}, UuidBytes(kSeriesId), U64(kStart), U64(kStart + I)}), -1, kStart,
         kStart + 9 * I, 9},
        {"no times", Concat({{1}, UuidBytes(kSeriesId)}), -2, kStart, kStart + 9 * I, 9},
        {"one time", Concat({{1}, UuidBytes(kSeriesId), U64(kStart)}), -2, kStart, kStart + 9 * I, 9},
        {"to before from", Concat({{1}, UuidBytes(kSeriesId), U64(kStart + I), U64(kStart)}), -3, kStart,
         kStart + 9 * I, 9},
        {"inside one slot", Concat({{1}, UuidBytes(kSeriesId), U64(kStart + 10), U64(kStart + 990)}), -3, kStart,
         kStart + 9 * I, 9},
        {"loaded by another session only", Concat({{1}, UuidBytes(kOtherId), U64(kStart), U64(kStart + I)}), -3,
         kStart, kStart + 9 * I, 9},
        {"an end past the last time",
         Concat({{1}, UuidBytes(kSeriesId), U64((UINT64_MAX / I - 1) * I), U64(UINT64_MAX)}), -3, kStart,
         kStart + 9 * I, 9},
        {"times inside slots are aligned", Concat({{1}, UuidBytes(kSeriesId), U64(kStart + 1500), U64(kStart + 2001)}),
         0, kStart + I, kStart + 3 * I, 2},
        {"more slots than 32 bits count",
         Concat({{1}, UuidBytes(kSeriesId), U64(0), U64(0x100000000ULL * I)}), -3, kStart + I, kStart + 3 * I, 2},
    };
    for (auto &c : cases) {
        std::vector<Wire> r = Ask(session, "SetFrame", c.body);
        ASSERT_EQ(1u, r.size()) << c.name;
        // The code travels as one signed byte, so -3 is expected as 0xFD.
        EXPECT_EQ((Wire{1, (uint8_t)(int8_t)c.code}), r[0]) << c.name;
        EXPECT_EQ(c.start, replay->frameStart) << c.name;
        EXPECT_EQ(c.end, replay->frameEnd) << c.name;
        EXPECT_EQ(c.slots, replay->slotCount) << c.name;
        EXPECT_EQ(1, replay->active) << c.name;
    }
}

namespace {

/* A frame over every slot of a full series: the order the slots came in. */
struct FramePlay : ReplayTest {
    wComSession *session = nullptr;
    // The requested end is the start of the last slot, since the frame includes the slot its end
    // time falls in. With 9 slots that is kStart + 8000. Fewer than two slots would be refused by
    // SetFrame.
    void Start(uint32_t slots, const std::map<uint64_t, uint32_t> &values)
    {
        WriteSeries(kSeriesId, values);
        session = OpenSession();
        ASSERT_GT(Load(session, kSeriesId).size(), 2u);
        ASSERT_EQ(0, SetFrame(session, kSeriesId, kStart, kStart + (slots - 1) * 1000ULL));
    }
    std::vector<FramePairs> Frames() const
    {
        std::vector<FramePairs> out;
        for (const WireMessage &w : Sent("Frame")) {
            EXPECT_EQ(ComMessage_Type_UnAck, w.type);
            out.push_back(DecodeFrame(w.body));
        }
        return out;
    }
    // Turns slot times back into indexes in the order they were sent, across frame borders. The
    // division by 1000 ties it to series with one-second slots that begin at kStart.
    std::vector<uint64_t> Order() const
    {
        std::vector<uint64_t> order;
        for (const FramePairs &f : Frames()) {
            EXPECT_TRUE(f.whole);
            EXPECT_EQ(1, f.version);
            for (auto &p : f.pairs)
                order.push_back((p.first - kStart) / 1000);
        }
        return order;
    }
};

std::map<uint64_t, uint32_t> Full(uint32_t slots)
{
    // Each value is derived from its slot, so a value sent with the wrong time is noticed.
    std::map<uint64_t, uint32_t> values;
    for (uint32_t i = 0; i < slots; i++)
        values[i] = 100 + i;
    return values;
}

}  // namespace

TEST_F(FramePlay, NineSlotsComeEndsFirstThenEverFinerAndTheFrameEnds)
{
    Start(9, Full(9));
    Play(clock.mono + 300);
    ASSERT_EQ(1u, Frames().size());
    FramePairs frame = Frames()[0];
    EXPECT_EQ(9, frame.count);
    std::vector<std::pair<uint64_t, uint32_t>> want;
    // The two ends come first, then the distance halves: 4, then 2 and 6, then the odd slots. A
    // client can draw the whole span roughly before the details arrive.
    for (uint64_t slot : {0, 8, 4, 2, 6, 1, 3, 5, 7})
        want.push_back({kStart + slot * 1000, 100 + (uint32_t)slot});
    EXPECT_EQ(want, frame.pairs);
    ASSERT_EQ(1u, Sent("EndFrame").size());
    EXPECT_EQ((Wire{1}), Sent("EndFrame")[0].body);
    EXPECT_EQ(ComMessage_Type_UnAck, Sent("EndFrame")[0].type);
    ReplaySession *replay = (ReplaySession *)LinkedList_GetFirst(&g_Replay->sessions);
    EXPECT_EQ(0, replay->active);
    Play(clock.mono + 1000);
    EXPECT_EQ(1u, Sent("EndFrame").size());   /* once */
}

TEST_F(FramePlay, EverySlotComesOnceWhateverTheCount)
{
    for (uint32_t slots : {2u, 3u, 5u, 6u, 7u, 12u, 17u, 100u, 513u}) {
        SCOPED_TRACE(slots);
        Start(slots, Full(slots));
        // The time allowed grows with the number of slots: 2 slots get 300 ms and 513 get 100 *
        // (25 + 3) = 2800 ms.
        Play(clock.mono + 100 * (slots / 20 + 3));
        std::vector<uint64_t> order = Order();
        ASSERT_EQ(slots, order.size());
        EXPECT_EQ(0u, order[0]);
        EXPECT_EQ(slots - 1, order[1]);
        std::set<uint64_t> seen(order.begin(), order.end());
        EXPECT_EQ(slots, seen.size());
        EXPECT_EQ(slots - 1, *seen.rbegin());
        /* coarse to fine: each slot's power-of-two factor never grows */
        auto factor = [](uint64_t i) { return i & (~i + 1); };
        // The factor is the lowest set bit of the index. The comparison begins with the fourth
        // slot because the first two are the ends, and the last slot may well be odd, as 5 is for
        // six slots.
        for (size_t k = 3; k < order.size(); k++)
            EXPECT_LE(factor(order[k]), factor(order[k - 1])) << k;
        EXPECT_EQ(1u, Sent("EndFrame").size());
        // Nine counts are tried, more than one client may have sessions, so each round gives its
        // session back. The recorded wire traffic is cleared as well, so the next round sees its
        // own frames alone.
        for (ReplaySession *s; (s = (ReplaySession *)LinkedList_RemoveFirst(&g_Replay->sessions));)
            ReplaySession_Dispose(&s);
        pipe.ab.clear();
    }
}

TEST_F(FramePlay, FramesArePacedAndSizedToTheTransport)
{
    controller.maxSize = 120;   /* room for six UI32 pairs */
    const uint32_t slots = 40;
    std::map<uint64_t, uint32_t> values = Full(slots);
    values.erase(5);            /* an empty slot is looked at, nothing sent */
    Start(slots, values);
    uint64_t t0 = clock.mono;
    std::vector<uint64_t> sentAt;
    for (uint64_t t = t0 + 10; t <= t0 + 2000; t += 10) {
        size_t before = Sent("Frame").size();
        // One turn of 10 ms per pass, so a new frame can be dated to the turn that sent it.
        Play(t, 10);
        if (Sent("Frame").size() > before)
            sentAt.push_back(t);
    }
    for (size_t k = 1; k < sentAt.size(); k++)
        EXPECT_GE(sentAt[k] - sentAt[k - 1], REPLAY_FRAME_PACE_MS);
    // The 12 bytes stand for what the message needs beside its body, leaving at most 108 for the
    // body.
    for (const WireMessage &w : Sent("Frame"))
        EXPECT_LE(w.body.size() + 12, 120u);
    std::vector<uint64_t> order = Order();
    EXPECT_EQ(slots - 1, order.size());
    EXPECT_EQ(0u, std::count(order.begin(), order.end(), 5u));
    // 39 slots hold a value; at six pairs a frame that is six full frames and one with three
    // pairs.
    EXPECT_EQ(7u, Frames().size());   /* six pairs each, the empty slot costs none */
    ASSERT_EQ(1u, Sent("EndFrame").size());
}

TEST_F(FramePlay, AFrameOfEmptySlotsSendsEmptyFramesThenEndFrame)
{
    // The one value lies in slot 600, outside the frame asked for, so the series is valid while
    // the 300 slots looked at are all empty.
    WriteSeries(kSeriesId, {{600, 1}});
    session = OpenSession();
    ASSERT_GT(Load(session, kSeriesId).size(), 2u);
    ASSERT_EQ(0, SetFrame(session, kSeriesId, kStart, kStart + 299 * 1000ULL));   /* 300 slots */
    Play(clock.mono + 1000);
    std::vector<FramePairs> frames = Frames();
    // Empty slots cost no bytes, so the size of the message cannot end a frame here; the number of
    // slots looked at in one turn does.
    ASSERT_EQ(2u, frames.size());   /* 255 slots, then 45 */
    for (const FramePairs &f : frames) {
        EXPECT_EQ(0, f.count);
        EXPECT_EQ((Wire{1, 0}), Sent("Frame")[0].body);
    }
    EXPECT_EQ(1u, Sent("EndFrame").size());

    /* a new frame replaces one being played */
    pipe.ab.clear();
    ASSERT_EQ(0, SetFrame(session, kSeriesId, kStart, kStart + 299 * 1000ULL));
    Play(clock.mono + 100);
    ASSERT_EQ(0, SetFrame(session, kSeriesId, kStart + 600 * 1000ULL, kStart + 601 * 1000ULL));
    Play(clock.mono + 1000);
    // One empty frame of the first request was sent in the 100 ms before it was replaced, then one
    // frame for slots 600 and 601, of which the first holds a value. The replaced request gets no
    // EndFrame of its own.
    ASSERT_EQ(2u, Frames().size());
    EXPECT_EQ(1u, Frames()[1].pairs.size());
    EXPECT_EQ(1u, Sent("EndFrame").size());
}

TEST_F(ReplayTest, ASessionWithoutHeartbeatEndsAMinuteAfterItsFirstStepAndGivesItsHoldsBack)
{
    WriteSeries(kSeriesId, {{0, 1}});
    wComSession *first = OpenSession();
    wComSession *second = OpenSession();
    ASSERT_GT(Load(first, kSeriesId).size(), 2u);
    ASSERT_GT(Load(second, kSeriesId).size(), 2u);
    EXPECT_EQ(2, Holds(kSeriesId));
    uint64_t t0 = clock.mono + 10;
    clock.SetMono(t0);
    // A session's life is counted from the first turn that sees it, not from its creation, so t0
    // is the moment from which both expiry times are reckoned.
    Replay_Work(g_Replay->task, t0);   /* the first step starts both lives */
    Play(t0 + 30000, 1000);
    Ask(second, "Heartbeat", Wire{}, ComMessage_Type_UnAck);
    // Read after Ask has run the wire, so that it is not earlier than the arrival of the
    // heartbeat.
    uint64_t beat = clock.mono;
    // Up to one step before the limit both sessions live; the next turn, exactly at the limit,
    // ends the one that sent no heartbeat.
    Play(t0 + REPLAY_SESSION_LIFE_MS - 10, 10);
    EXPECT_EQ(2, g_Replay->sessions.count);
    Play(t0 + REPLAY_SESSION_LIFE_MS, 10);
    EXPECT_EQ(1, g_Replay->sessions.count);
    EXPECT_EQ(1, Holds(kSeriesId));
    // The service session and the second replay session remain: the expired one was unspawned from
    // the core as well as taken off the list.
    EXPECT_EQ(2, s_Core->children.count);
    // The heartbeat started a new full life for the second session; one extra step makes sure that
    // a turn falls past its end.
    Play(beat + REPLAY_SESSION_LIFE_MS + 10, 10);
    EXPECT_EQ(0, g_Replay->sessions.count);
    TimeSeries *none = nullptr;
    EXPECT_EQ(1, TimeSeriesRegistry_Find(kSeriesId, &none));
    EXPECT_EQ(1, s_Core->children.count);
}
