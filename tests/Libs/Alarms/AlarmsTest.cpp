/* The alarm registry as the controller runs it: definitions loaded from the
 * card, evaluated and saved by the task, driven by logic blocks through the
 * interface, and served to a client over the "STRING(ALARMS)" session on
 * real stacks. */
#include "VirtualTestSupport.h"

#include "Libs/Alarms/Alarms.h"
#include "Libs/File/File.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

using namespace vmtest;

namespace {

// Counts over the life of the process, since neither SetUp nor TearDown clears it.
int s_SyncCalls;
// Takes the place of fsync behind g_File_Sync and reports an I/O error, so a save fails at the
// point where its bytes should reach the card, without a faulty disk being needed.
int FailingSync(int)
{
    s_SyncCalls++;
    errno = EIO;
    return -1;
}

// Runs the registry on the controller side and opens a client session from the second device of
// the pair. Tests lay down their files first, then call Start, then move time with Tick or talk
// through Request.
struct AlarmsTest : ManagerTest {
    // Stays null in a test that does not call Start; TearDown then has no session to dispose.
    wComSession *alarmsClient = nullptr;

    void SetUp() override
    {
        ManagerTest::SetUp();
        // The tests write their files here before the registry exists, so the folder must be there
        // first. The path is relative, like the other alarm paths in these tests.
        mkdir("alarms", 0755);
    }
    void TearDown() override
    {
        // The client session goes first, then the registry, and the base fixture with its devices
        // last, because the first two were built on top of it.
        if (alarmsClient)
            wComSession_Dispose(alarmsClient);
        // Some tests have already disposed the registry themselves, so this call also has to work
        // when there is nothing left to dispose.
        Alarms_Dispose();
        // The hook is a global. Restoring it here covers a test that stopped at a failed ASSERT
        // before its own restore; otherwise the saves of later tests would fail too.
        g_File_Sync = fsync;
        ManagerTest::TearDown();
    }

    // Expects a fresh registry: Alarms_Initialize answers 0 then, but 1 when one already exists. A
    // failed ASSERT in here leaves only this helper, and the calling test goes on.
    void Start()
    {
        ASSERT_EQ(Alarms_Initialize(), 0);
        ComValue function = Value("STRING(Core)"), channel = Value(ALARMS_CHANNEL), to = UuidValue(CONTROLLER);
        ASSERT_EQ(wComDevice_CreateSession(pair.b.device, nullptr, &function, &channel, &to, &alarmsClient), 0);
    }
    // Gives the ids in the registry's own order. For definitions loaded from the folder that order
    // is whatever the directory listing yields, so a test must sort the result or build its
    // expectation from it.
    static std::vector<std::string> Ids()
    {
        std::vector<std::string> ids;
        for (LinkedListNode *node = g_Alarms->definitions.head; node; node = node->next)
            ids.push_back(((AlarmDefinition *)node->data)->id);
        return ids;
    }
    /* The stored document, key-sorted, or "unreadable". */
    static std::string Stored(const char *id) { return FileText(std::string("alarms/") + id + ".alarm"); }
    // Reads one key straight from the file, not from the registry, and returns it as JSON text: a
    // flag compares as "true", a number as "1". A file that is missing or does not parse gives
    // "unreadable".
    static std::string Member(const char *id, const char *key)
    {
        json_t *doc = json_load_file((std::string("alarms/") + id + ".alarm").c_str(), 0, nullptr);
        std::string out = doc ? Text(json_object_get(doc, key)) : "unreadable";
        json_decref(doc);
        return out;
    }
    // Calls the task function directly with a made-up time in milliseconds, so delays and save
    // spacing are tested without waiting.
    static void Tick(uint64_t now) { Alarms_TaskFunc(g_Alarms->task, now); }

    /* The reply a client gets, as {"code", "data"}. */
    std::string Request(const char *method, const std::string &body)
    {
        json_t *document = Json(body);
        ComMessage *message = nullptr;
        EXPECT_EQ(wComSession_CreateJSONMessage(alarmsClient, nullptr, ComMessage_Type_Request, method, document,
                                                &message), 0);
        json_decref(document);
        sessiontest::ReplyLog replies;
        EXPECT_EQ(wComSession_SendMessage(alarmsClient, message, 200, 0, sessiontest::ReplyLog::Callback, &replies), 0);
        Run(300, [&] { return !replies.replies.empty(); });
        // The reply log lives on this stack frame. Its callback must be removed before the
        // function returns, or a late reply would write into a dead object.
        wComSession_RemoveCallbacks(alarmsClient, &replies);
        return replies.replies.empty() ? "no answer" : replies.replies[0];
    }
};

const char *const PUMP = R"J({"title": "Pump", "conditions": {"logic": "AND", "conditions": []}})J";

}  // namespace

// Each file tests one rule for what is loaded at start. Only fan, pump and valve may come through;
// the others fail on suffix, content, type, id or the dynamic flag.
TEST_F(AlarmsTest, StartLoadsTheStaticDefinitionsOfTheFolder)
{
    WriteWholeFile("alarms/pump.alarm", PUMP);                         /* no id: the file's name */
    // The id inside the file wins over the file's name: this one is found as "fan", not as
    // "fan.v2".
    WriteWholeFile("alarms/fan.v2.alarm", R"J({"id": "fan", "counter": 2})J");
    WriteWholeFile("alarms/pump.json", R"J({"id": "json"})J");          /* not an alarm file */
    WriteWholeFile("alarms/broken.alarm", "{\"id\": ");
    WriteWholeFile("alarms/list.alarm", "[1]");
    WriteWholeFile("alarms/block.alarm", R"J({"id": "block", "dynamic": true})J");   /* its block makes it */
    // Holds the same counter as fan.v2.alarm, so the check for 2 passes whichever of the two the
    // directory listing gives first.
    WriteWholeFile("alarms/twin.alarm", R"J({"id": "fan", "counter": 2})J");   /* one definition per id */
    WriteWholeFile("alarms/escape.alarm", R"J({"id": "../../etc/x"})J"); /* cannot name its file */
    WriteWholeFile("alarms/.alarm", R"J({"title": "no name"})J");
    WriteWholeFile("alarms/valve.alarm", R"J({"id": 12, "title": "Valve"})J");   /* goes by its name */
    mkdir("alarms/dir.alarm", 0755);
    // Taken before the start, so the difference of one is the session that the registry opens
    // under the core session, and Alarms_Dispose must bring the count back.
    size_t children = core->children.count;
    Start();
    EXPECT_EQ(core->children.count, children + 1);
    std::vector<std::string> ids = Ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"fan", "pump", "valve"}));
    EXPECT_EQ(Alarms_Find("fan")->counter, 2u);
    EXPECT_STREQ(Alarms_Find("pump")->title, "Pump");
    EXPECT_EQ(Alarms_Initialize(), 1);
    ASSERT_NE(g_Alarms->session, nullptr);
    EXPECT_EQ(g_Alarms->session->parent, core);
    EXPECT_EQ(g_Alarms->session->handlers.JSONMessageReceived, Alarms_JSONMessageReceived);
    EXPECT_EQ(g_Alarms->session->handlers.context, g_Alarms);
    EXPECT_EQ(std::string(g_Alarms->session->utilizer.text), ALARMS_UTILIZER);

    // Without a registry the calls answer -1, which differs from their codes for a null argument
    // or an unknown id while it runs.
    Alarms_Dispose();
    EXPECT_EQ(core->children.count, children);
    EXPECT_EQ(Alarms_SetState("pump", 1), -1);
    EXPECT_EQ(Alarms_Sign("pump"), -1);
    EXPECT_EQ(Alarms_CreateDefinition(nullptr), -1);
}

/* A torn alarm file may hold an alarm's whole history: it is set aside with
 * one ERR line (the next save would otherwise write over it), and the whole
 * copy a cut save left as ".tmp" takes its place. */
TEST_F(AlarmsTest, ATornFileIsSetAsideAndTheWholeCopyUsed)
{
    // The four cases cross static or dynamic with and without a whole copy. UINT32_MAX means that
    // no definition may exist, while 0 means that one exists but starts with no history.
    const struct {
        const char *what;
        const char *id;
        const char *copy;           /* the ".tmp" beside the torn file, NULL none */
        bool dynamic;               /* made again by its block, not loaded at start */
        uint32_t counter;           /* what the definition then holds; UINT32_MAX none */
    } cases[] = {
        {"static, no copy", "s1", nullptr, false, UINT32_MAX},
        {"static, a whole copy", "s2", R"J({"id": "s2", "counter": 4})J", false, 4},
        {"dynamic, no copy", "d1", nullptr, true, 0},
        {"dynamic, a whole copy", "d2", R"J({"id": "d2", "dynamic": true, "counter": 6})J", true, 6},
    };
    // Cut off in the middle of a key. Its counter of 9 matches no expected value, so a definition
    // that took anything from the torn text would show up.
    const std::string torn = "{\"id\": \"x\", \"counter\": 9, \"si";
    for (const auto &c : cases) {
        std::string path = std::string("alarms/") + c.id + ".alarm";
        WriteWholeFile(path, torn);
        if (c.copy)
            WriteWholeFile(path + ".tmp", c.copy);
    }
    Start();
    for (const auto &c : cases) {
        std::string path = std::string("alarms/") + c.id + ".alarm";
        if (c.dynamic) {
            // The block passes no counter, so the 6 expected for d2 can only come from the ".tmp"
            // copy, and d1, which has none, starts at 0.
            json_t *block = Json(std::string(R"J({"dynamic": true, "id": ")J") + c.id + "\"}");
            EXPECT_EQ(Alarms_CreateDefinition(block), 0) << c.what;
            json_decref(block);
        }
        AlarmDefinition *definition = Alarms_Find(c.id);
        EXPECT_EQ(definition ? definition->counter : UINT32_MAX, c.counter) << c.what;
        EXPECT_EQ(ReadWholeFile(path + ".corrupt"), torn) << c.what << ": the torn bytes are kept";
        EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "File",
                            path + ": the alarm definition does not load as a JSON object; set aside as " + path +
                                ".corrupt"),
                  1)
            << c.what;
    }
}

TEST_F(AlarmsTest, WithoutACoreSessionTheAlarmsStillRun)
{
    // With no core session the spawn fails with -2, yet Alarms_Initialize must still answer 0. The
    // pointer is put back right after, as only the start is meant to miss it.
    Gate::core = nullptr;
    ASSERT_EQ(Alarms_Initialize(), 0);
    Gate::core = core;
    EXPECT_EQ(g_Alarms->session, nullptr);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "Alarms", "Alarms_Initialize: VaruRori_SpawnSession failed: -2 (no session this run)"), 1);
    json_t *document = Json(R"J({"id": "b", "dynamic": true})J");
    EXPECT_EQ(Alarms_CreateDefinition(document), 0);
    json_decref(document);
    EXPECT_EQ(Alarms_SetState("b", 1), 0);
    // Two looks are needed even without a delay: the one at 1000 starts the delay, and the one at
    // 2000 finds it over and raises the alarm.
    Tick(1000);
    Tick(2000);
    EXPECT_EQ(Alarms_Find("b")->alarming, 1);
}

// Follows one alarm through three saves: at 11000 at once, as nothing was saved before, then at
// 16000 and by 21000, each held back until 5000 ms after the save before it.
TEST_F(AlarmsTest, ChangesReachTheCardAtOnceAfterQuietAndWithinFiveSecondsOtherwise)
{
    Start();
    json_t *document = Json(R"J({"id": "b", "dynamic": true, "title": "Boiler", "delay": 0})J");
    ASSERT_EQ(Alarms_CreateDefinition(document), 0);
    json_decref(document);
    EXPECT_EQ(Stored("b"), "unreadable") << "nothing changed yet";

    Alarms_SetState("b", 1);
    Tick(10000);            /* the delay starts */
    Tick(10050);            /* before the registry's next look: nothing */
    // The look at 10000 sets the next one to 10000 + 1000, the default eval_interval, which is why
    // the tick at 10050 changes nothing.
    EXPECT_EQ(Alarms_Find("b")->nextEval, 11000u);
    Tick(11000);            /* the alarm starts: saved at once */
    EXPECT_EQ(Member("b", "alarming"), "true");
    EXPECT_EQ(Member("b", "counter"), "1");

    Tick(12000);
    ASSERT_EQ(Alarms_Sign("b"), 0);    /* a second change 1 s later */
    // The last save was at 11000, so the next is due at 11000 + 5000 = 16000. The loop ends at
    // 15900, the last step at which the file must still be old.
    for (uint64_t t = 12100; t < 16000; t += 100)
        Tick(t);
    EXPECT_EQ(Member("b", "signed"), "false") << "within 5 s of the first save, not before";
    Tick(16000);
    EXPECT_EQ(Member("b", "signed"), "true");
    // Signing also sets the counter back to 0; it stood at 1 since the alarm began.
    EXPECT_EQ(Member("b", "counter"), "0");

    /* A state change by itself is not saved. */
    Alarms_SetState("b", 0);
    // Once a signed alarm ends, its signed flag is dropped as well, so the next acknowledgement
    // starts anew. The file shows this by 16000 + 5000 = 21000, the last step of the loop.
    Tick(17000);            /* the alarm ends: signed and clear */
    for (uint64_t t = 17100; t <= 21000; t += 100)
        Tick(t);
    EXPECT_EQ(Member("b", "alarming"), "false");
    EXPECT_EQ(Stored("b"),
              R"J({"aid":0,"alarming":false,"blocked":false,"counter":0,"delay":0,"description":"","dynamic":true,)J"
              R"J("eval_interval":1000,"id":"b","priority":0,"signed":false,"state":false,"title":"Boiler"})J");
}

// The saves fall at 1000, 6000, 11000 and 16000, each 5000 ms after the one before, so the spacing
// rule cannot be what holds a save back here.
TEST_F(AlarmsTest, AFailedSaveKeepsThePreviousFileLogsAndWaitsForTheNextChange)
{
    WriteWholeFile("alarms/pump.alarm", PUMP);
    Start();
    ASSERT_EQ(Alarms_Block("pump"), 0);
    Tick(1000);
    EXPECT_EQ(Member("pump", "blocked"), "true");
    std::string before = ReadWholeFile("alarms/pump.alarm");

    // Swapped in only after the first good save, so there is a whole earlier file that the failing
    // one could damage.
    g_File_Sync = FailingSync;
    ASSERT_EQ(Alarms_Unblock("pump"), 0);
    Tick(6000);
    EXPECT_EQ(s_SyncCalls, 1);
    EXPECT_EQ(ReadWholeFile("alarms/pump.alarm"), before) << "the old file stays whole";
    EXPECT_EQ(access("alarms/pump.alarm.tmp", F_OK), -1);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "Alarms", "Alarms: Failed to save definition pump"), 1);
    g_File_Sync = fsync;
    // Syncing works again and the 5000 ms have passed, so a change still marked as pending would
    // be written now. The old value shows that the failed save cleared the mark.
    Tick(11000);
    EXPECT_EQ(Member("pump", "blocked"), "true") << "not retried until it changes again";
    // The alarm was not signed, but Unsign still answers 0 and counts as a change. The save it
    // causes writes the whole definition and so carries the lost unblocking along.
    ASSERT_EQ(Alarms_Unsign("pump"), 0);
    Tick(16000);
    EXPECT_EQ(Member("pump", "blocked"), "false");
}

TEST_F(AlarmsTest, TheBlockInterface)
{
    WriteWholeFile("alarms/pump.alarm", PUMP);
    WriteWholeFile("alarms/b1.alarm", R"J({"id": "b1", "dynamic": true, "signed": true, "counter": 3,
                                         "alarming": true, "title": "Old"})J");
    WriteWholeFile("alarms/b2.alarm", R"J({"id": "b2", "dynamic": true, "signed": true, "counter": 3})J");
    WriteWholeFile("alarms/b3.alarm", "not json");
    Start();
    // The dynamic files stay on the card unloaded; their content is used only when a block creates
    // the same id.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"pump"}));

    // Run in order against one registry. The codes tell the refusals apart: -3 for an id that is
    // missing or no text, -4 for one already taken, -5 for one that cannot be a file name.
    struct {
        const char *name;
        const char *document;
        int code;
    } creates[] = {
        {"no id", R"J({"dynamic": true})J", -3},
        {"an id that is not a text", R"J({"id": 5})J", -3},
        {"stored state under the block's keys", R"J({"id": "b1", "dynamic": true, "title": "Boiler", "delay": 4000})J", 0},
        {"the block's own keys win", R"J({"id": "b2", "dynamic": true, "counter": 0, "signed": false})J", 0},
        {"a stored file that does not parse", R"J({"id": "b3", "dynamic": true})J", 0},
        {"the id exists", R"J({"id": "pump", "dynamic": true})J", -4},
        {"an id that cannot name a file", R"J({"id": "a/b", "dynamic": true})J", -5},
    };
    for (auto &c : creates) {
        json_t *document = Json(c.document);
        EXPECT_EQ(Alarms_CreateDefinition(document), c.code) << c.name;
        // Holds for refused documents too: the registry may not keep or drop a reference on any
        // path, since the caller releases its own right after.
        EXPECT_EQ(document->refcount, 1u) << c.name << ": the caller keeps its document";
        json_decref(document);
    }
    EXPECT_EQ(Alarms_CreateDefinition(nullptr), -2);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"pump", "b1", "b2", "b3"}));

    // 9 is neither a valid flag nor the expected counter, so an output the call forgot to fill is
    // noticed.
    uint8_t alarming = 9, isSigned = 9, blocked = 9;
    uint32_t counter = 9;
    ASSERT_EQ(Alarms_GetStatus("b1", &alarming, &isSigned, &blocked, &counter), 0);
    EXPECT_EQ(alarming, 1);
    EXPECT_EQ(isSigned, 1);
    EXPECT_EQ(blocked, 0);
    EXPECT_EQ(counter, 3u);
    // The title comes from the block, not the "Old" of the file, while the signed flag and the
    // counter of 3 above come from the file, as the block did not name them.
    EXPECT_STREQ(Alarms_Find("b1")->title, "Boiler");
    EXPECT_EQ(Alarms_Find("b1")->delay, 4000u);
    // Outputs the caller does not want may be null. Here the block names counter and signed
    // itself, so its 0 and false replace the stored 3 and true.
    ASSERT_EQ(Alarms_GetStatus("b2", nullptr, &isSigned, nullptr, &counter), 0);
    EXPECT_EQ(isSigned, 0);
    EXPECT_EQ(counter, 0u);

    /* b3 runs its delay; the remaining time follows a changed delay */
    EXPECT_EQ(Alarms_SetDelay("b3", 3000), 0);
    EXPECT_EQ(Alarms_SetState("b3", 1), 0);
    Tick(1000);
    uint64_t remaining = 0;
    EXPECT_EQ(Alarms_GetRemainingDelay("b3", 2500, &remaining), 0);
    // The delay began at 1000 and lasts 3000, so it ends at 4000; asked at 2500, 1500 ms remain.
    EXPECT_EQ(remaining, 1500u);
    EXPECT_EQ(Alarms_GetRemainingDelay("b3", 2500, nullptr), 0);
    EXPECT_EQ(Alarms_Sign("b3"), -2) << "not alarming";

    // The calls run while the table is being built, in the order written, and the loop below only
    // compares their codes.
    struct {
        const char *name;
        int code;
    } missing[] = {
        {"SetState", Alarms_SetState("none", 1)},       {"SetState NULL", Alarms_SetState(nullptr, 1)},
        {"Sign", Alarms_Sign("none")},                  {"Unsign", Alarms_Unsign("none")},
        {"Block", Alarms_Block(nullptr)},               {"Unblock", Alarms_Unblock("none")},
        {"SetDelay", Alarms_SetDelay("none", 1)},       {"GetStatus", Alarms_GetStatus("none", 0, 0, 0, 0)},
        {"Remaining", Alarms_GetRemainingDelay("none", 0, &remaining)},
        {"Remove", Alarms_RemoveDefinition("none")},    {"Remove NULL", Alarms_RemoveDefinition(nullptr)},
        {"Remove static", Alarms_RemoveDefinition("pump")},
    };
    // Matched to the table by position, so a new row needs its code at the same place. SetState
    // and Remove tell a null id (-2) from an unknown one (-3); a static definition cannot be
    // removed by a block (-4).
    int expected[] = {-3, -2, -2, -2, -2, -2, -2, -2, -2, -3, -2, -4};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
        EXPECT_EQ(missing[i].code, expected[i]) << missing[i].name;
    EXPECT_NE(Alarms_Find("pump"), nullptr);

    /* A block that goes right after a change (a program reloaded after an
     * acknowledgement) finds that change again when it comes back. */
    Tick(20000);                                   /* b3's alarm starts: saved */
    ASSERT_EQ(Alarms_Sign("b3"), 0);               /* within 5 s: waits for the next save */
    // Removing writes the waiting acknowledgement out at once instead of keeping to the 5 s
    // spacing, because afterwards no definition is left to save it.
    EXPECT_EQ(Alarms_RemoveDefinition("b3"), 0);
    EXPECT_EQ(Alarms_Find("b3"), nullptr);
    EXPECT_EQ(Member("b3", "signed"), "true") << "its file stays and has the acknowledgement";
    json_t *again = Json(R"J({"id": "b3", "dynamic": true})J");
    EXPECT_EQ(Alarms_CreateDefinition(again), 0);
    json_decref(again);
    EXPECT_EQ(Alarms_Find("b3")->isSigned, 1);
    EXPECT_EQ(Alarms_Find("b3")->alarming, 1);
}

// The requests run in order on one registry, each under the scope its row sets, and the card is
// checked at the end.
TEST_F(AlarmsTest, ClientsThroughTheSession)
{
    WriteWholeFile("alarms/pump.alarm", R"J({"id": "pump", "title": "Pump", "aid": 4})J");
    // Stored as already alarming, so it can be signed without running a delay first.
    WriteWholeFile("alarms/fan.alarm", R"J({"id": "fan", "alarming": true, "counter": 2})J");
    Start();
    json_t *document = Json(R"J({"id": "b", "dynamic": true, "title": "Block"})J");
    ASSERT_EQ(Alarms_CreateDefinition(document), 0);
    json_decref(document);
    /* The listing follows the registry's order: the folder's, then b. */
    std::map<std::string, std::string> entries = {
        {"pump", R"J({"aid":4,"alarming":false,"blocked":false,"counter":0,"id":"pump","priority":0,)J"
                 R"J("signed":false,"title":"Pump"})J"},
        {"fan", R"J({"aid":0,"alarming":true,"blocked":false,"counter":2,"id":"fan","priority":0,)J"
                R"J("signed":false,"title":""})J"},
        {"b", R"J({"aid":0,"alarming":false,"blocked":false,"counter":0,"id":"b","priority":0,"signed":false,)J"
              R"J("title":"Block"})J"}};
    // Built from Ids because the folder's order is not fixed; only the text of each entry is known
    // beforehand.
    std::string list;
    for (const std::string &id : Ids())
        list += (list.empty() ? "" : ",") + entries[id];

    // A read gives the full definition, while a list entry leaves out delay, description, dynamic,
    // eval_interval and state.
    std::string pump = R"J({"aid":4,"alarming":false,"blocked":false,"counter":0,"delay":0,"description":"",)J"
                       R"J("dynamic":false,"eval_interval":1000,"id":"pump","priority":0,"signed":false,"state":false,)J"
                       R"J("title":"Pump"})J";
    // A write merges: only delay and title differ from the text above, and keys the request did
    // not name, such as aid 4, keep their values.
    std::string written = R"J({"aid":4,"alarming":false,"blocked":false,"counter":0,"delay":3000,)J"
                          R"J("description":"","dynamic":false,"eval_interval":1000,"id":"pump","priority":0,)J"
                          R"J("signed":false,"state":false,"title":"Pumpe \"P1\" ä\n"})J";
    struct {
        const char *name;
        int allowed;        /* the sender's highest scope; -1 refused */
        const char *method;
        std::string body;
        std::string reply;
    } cases[] = {
        {"refused", -1, "list", "{}", R"J({"code":-403})J"},
        {"unknown method", 0, "purge", "{}", R"J({"code":-1})J"},
        {"list", 0, "list", "{}", R"J({"code":0,"data":[)J" + list + "]}"},
        {"read", 0, "read", R"J({"id": "pump"})J", R"J({"code":0,"data":)J" + pump + "}"},
        {"read without id", 0, "read", R"J({"id": 4})J", R"J({"code":-1,"data":"Missing id"})J"},
        {"read unknown", 0, "read", R"J({"id": "none"})J", R"J({"code":-1,"data":"Definition not found"})J"},
        {"write needs the owner", 0, "write", R"J({"id": "pump", "delay": 1})J", R"J({"code":-403})J"},
        {"write", 1, "write", R"J({"id": "pump", "delay": 3000, "title": "Pumpe \"P1\" ä\n"})J",
         R"J({"code":0,"data":)J" + written + "}"},
        {"write never creates", 1, "write", R"J({"id": "new", "delay": 1})J",
         R"J({"code":-1,"data":"Definition not found"})J"},
        {"write a dynamic one", 1, "write", R"J({"id": "b", "delay": 1})J",
         R"J({"code":-1,"data":"Dynamic definitions are read-only"})J"},
        {"write a bad group", 1, "write", R"J({"id": "pump", "conditions": {"logic": "AND"}})J",
         R"J({"code":-1,"data":"Update failed"})J"},
        {"sign what is not on", 0, "sign", R"J({"id": "pump"})J",
         R"J({"code":-1,"data":"Cannot sign: alarm is not active"})J"},
        {"sign", 0, "sign", R"J({"id": "fan"})J", R"J({"code":0,"data":{"ok":true}})J"},
        {"unsign", 0, "unsign", R"J({"id": "fan"})J", R"J({"code":0,"data":{"ok":true}})J"},
        {"block needs the owner", 0, "block", R"J({"id": "fan"})J", R"J({"code":-403})J"},
        {"unblock needs the owner", 0, "unblock", R"J({"id": "fan"})J", R"J({"code":-403})J"},
        {"block", 1, "block", R"J({"id": "fan"})J", R"J({"code":0,"data":{"ok":true}})J"},
        {"unblock without id", 1, "unblock", "{}", R"J({"code":-1,"data":"Missing id"})J"},
        {"delete needs the owner", 0, "delete", R"J({"id": "pump"})J", R"J({"code":-403})J"},
        {"delete a dynamic one", 1, "delete", R"J({"id": "b"})J",
         R"J({"code":-1,"data":"Dynamic definitions cannot be deleted"})J"},
        {"delete", 1, "delete", R"J({"id": "pump"})J", R"J({"code":0,"data":{"ok":true}})J"},
        {"deleted", 1, "read", R"J({"id": "pump"})J", R"J({"code":-1,"data":"Definition not found"})J"},
    };
    // Rows depend on earlier ones: "unsign" follows "sign", and "deleted" expects pump to be gone.
    // Moving a row can change the replies of others.
    for (auto &c : cases) {
        Gate::allowed = c.allowed;
        EXPECT_EQ(Request(c.method, c.body), c.reply) << c.name;
    }
    EXPECT_EQ(Stored("pump"), "unreadable") << "its file is gone";
    // Changes still waiting for their save must be on the card once this returns. For fan, signing
    // took the counter from 2 to 0, unsigning cleared the flag, and blocking left alarming as it
    // was.
    Alarms_Dispose();
    EXPECT_EQ(Member("fan", "counter"), "0");
    EXPECT_EQ(Member("fan", "signed"), "false");
    EXPECT_EQ(Member("fan", "blocked"), "true");
    EXPECT_EQ(Member("fan", "alarming"), "true");
}
