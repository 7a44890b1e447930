/*
 * Drives a metrics engine over documents in "metrics/" and series in "TS/", and checks what it
 * leaves in memory, on disk and on its virtual device. A test writes files, calls Start, and then
 * sends requests through Ask, which folds the result code and the reply into one string that can
 * be compared. Time is moved by hand: the clock is advanced, then clock.mono is passed to a work
 * pass. The helpers share one engine pointer, so At and DevicePoint need a Start that succeeded.
 * What one engine leaves on disk is what the next one loads, and the backup and disposal tests
 * build on that.
 */
#include "MetricsTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/File/File.h"
#include "Libs/Metrics/MetricsEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace metricstest;

namespace {

const char *const kSecondId = "d1d2d3d4-0000-4000-8000-0000000000b2";

// Builds the text of a whole definition with one source "m" on kMeter. The extra text is spliced
// in raw after a comma, so it must be complete JSON members without braces, such as "\"interval\":
// 60000".
std::string Metric(const char *id, const char *name, const std::string &extra = "")
{
    return std::string("{\"id\": \"") + id + "\", \"name\": \"" + name +
           "\", \"sources\": [{\"id\": \"m\", \"source\": \"" + kMeter +
           "\"}], \"expression\": \"max(m) - min(m)\", \"output\": {\"unit\": \"kWh\"}" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// The id is hashed from a fixed text, so it is the same on each run and can be compared with the
// id the engine gives its device.
std::string DeviceId()
{
    uuid id;
    uuid_GenerateHash(&id, "metrics-device");
    return id.text;
}

// True for a folder as well as for a file, since it asks no more than whether stat finds the path.
bool Exists(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Adds the engine under test to the shared fixture. Tests may dispose and restart it as often as
// they like, because Dispose also takes a pointer that is already null.
struct EngineTest : MetricsFixture {
    MetricsEngine *engine = nullptr;

    void TearDown() override
    {
        // The engine goes before the fixture is torn down, so it is not left running on things the
        // fixture releases.
        MetricsEngine_Dispose(&engine);
        MetricsFixture::TearDown();
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    void Start()
    {
        ASSERT_EQ(MetricsEngine_Initialize(&engine), 0);
        ASSERT_NE(engine, nullptr);
    }
    // The definition stays owned by the engine's list. The pointer is good until that metric is
    // deleted or the engine is disposed.
    MetricsDefinition *At(int index) { return (MetricsDefinition *)LinkedList_Get(&engine->definitions, index); }
    // Gives null both when the engine has no device and when the device has no point of that name,
    // so a test can check for absence without telling the two apart.
    VirtualPoint *DevicePoint(const std::string &name)
    {
        VirtualPoint *point = nullptr;
        if (!engine->device || VirtualDevice_GetPoint(engine->device, name.c_str(), &point) != 0)
            return nullptr;
        return point;
    }

    /* One request as the service hands it on: the reply and the result,
     * as "result reply". The method goes in the header unless inBody. */
    std::string Ask(const char *method, const std::string &body, bool inBody = false)
    {
        ComMessage message;
        ComMessage_Clear(&message);
        if (method && !inBody)
            ComValue_SetString(&message.method, method, 0);
        // An empty body becomes a null request, which is how a message without any JSON is played.
        // "{}" is a different case: a request that is there but has no keys.
        json_t *request = body.empty() ? nullptr : vmtest::Json(body);
        // json_object_set_new takes over the new string, so it is freed together with the request.
        if (inBody && method)
            json_object_set_new(request, "method", json_string(method));
        // Starts as null so that the text and the release below have a defined value even if the
        // handler sets no reply.
        json_t *reply = nullptr;
        int result = MetricsEngine_HandleMessage(engine, &message, request, &reply);
        // A list request on an empty engine, for example, gives "0 []": result 0, a space, then
        // the reply's JSON.
        std::string out = std::to_string(result) + " " + vmtest::Text(reply);
        json_decref(reply);
        json_decref(request);
        return out;
    }
};

} // namespace

TEST_F(EngineTest, StartLoadsTheFolderSkipsWhatDoesNotLoadAndMakesDeviceAndPoints)
{
    // Five names end in ".json" and two metrics come out of them: a.json directly and e.json
    // through its backup. b.json is cut short, c.json is valid JSON but lacks what a metric needs,
    // and dir.json is a folder.
    WriteWholeFile("metrics/a.json", Metric(kMetricId, "Heat"));
    WriteWholeFile("metrics/b.json", "{\"id\": ");
    WriteWholeFile("metrics/c.json", "{\"id\": \"" + std::string(kSecondId) + "\"}");
    // The content is a complete definition, so it is the name's ending that keeps it out.
    WriteWholeFile("metrics/notes.txt", Metric(kOther, "Txt"));
    ASSERT_EQ(mkdir("metrics/dir.json", 0777), 0);
    /* A document spoilt on the card is read from the copy it replaced. */
    WriteWholeFile("metrics/e.json", "{{");
    WriteWholeFile("metrics/e.json.bak", Metric(kOther, "Cold"));
    Start();
    ASSERT_EQ(engine->definitions.count, 2);
    std::vector<std::string> names;
    for (int i = 0; i < 2; i++)
        names.push_back(At(i)->name);
    // The names are sorted before the comparison so the test does not depend on the order in which
    // the folder is read.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Cold", "Heat"}));
    EXPECT_TRUE(log.Contains("MetricsEngine: Failed to load metrics/b.json \xE2\x80\x94 "));
    // Either form of the line will do, with the level and module in front or the bare message.
    EXPECT_TRUE(log.Has(std::string("ERR MetricsEngine: MetricsEngine: Failed to parse metrics/c.json (err=-5)")) ||
                log.Contains("MetricsEngine: Failed to parse metrics/c.json (err=-5)"));

    ASSERT_NE(engine->device, nullptr);
    EXPECT_EQ(std::string(engine->device->id.text), DeviceId());
    EXPECT_EQ(engine->model, VirtualManager_GetModel("metrics"));
    EXPECT_EQ(engine->model->context, engine);
    // The handler returns a reference that belongs to the caller, hence the json_decref below.
    json_t *description = engine->model->get(engine->model->context);
    EXPECT_EQ(vmtest::Text(description), "{\"description\":\"Auto-generated Metrics device\"}");
    json_decref(description);
    // Points are named "metrics/<name>/live" and "metrics/<name>/trigger", so the metric's name,
    // not its id, decides which points it gets.
    VirtualPoint *live = DevicePoint("metrics/Heat/live");
    VirtualPoint *trigger = DevicePoint("metrics/Heat/trigger");
    ASSERT_NE(live, nullptr);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(live->direction, 1u);
    EXPECT_EQ(vmtest::Str(live->currentValue), "DOUBLE(0.0000)");
    EXPECT_STREQ(live->unit, "kWh");
    EXPECT_EQ(trigger->direction, 0u);
    EXPECT_EQ(vmtest::Str(trigger->currentValue), "BOOL(False)");
    // Picked by name, again because the position in the list follows the folder's order.
    MetricsDefinition *heat = strcmp(At(0)->name, "Heat") == 0 ? At(0) : At(1);
    EXPECT_EQ(heat->livePoint, live);
    EXPECT_EQ(heat->triggerPoint, trigger);
}

TEST_F(EngineTest, RequestsAnswerAsTheirTableSays)
{
    Start();
    Series(kMeter, kNow - kDay, kMinute, MeterWalk(kNow - kDay, kNow));
    // The rows run in order against one engine and build on each other. "list" is empty and "get"
    // finds nothing because no create has run yet; "Again" is refused because "Heat" has taken the
    // id; the failing update needs the "Cold" metric made just before it. A negative result stands
    // for a method that is missing or unknown. Refusals by a known method come back as result 0
    // with "ok" false. The "[]" body shows that JSON other than an object counts as no body.
    struct Case {
        const char *method;
        std::string body;
        std::string answer;
    } cases[] = {
        {nullptr, "{}", "-2 {\"error\":\"Missing 'method'\",\"ok\":false}"},
        {"", "{}", "-2 {\"error\":\"Missing 'method'\",\"ok\":false}"},
        {"foo", "{}", "-3 {\"error\":\"Unknown method\",\"ok\":false}"},
        {"list", "{}", "0 []"},
        {"get", "", "0 {\"error\":\"Missing request body\",\"ok\":false}"},
        {"get", "{}", "0 {\"error\":\"Missing 'id'\",\"ok\":false}"},
        {"get", std::string("{\"id\": \"") + kMetricId + "\"}", "0 {\"error\":\"Metric not found\",\"ok\":false}"},
        {"create", "", "0 {\"error\":\"Missing request body\",\"ok\":false}"},
        {"create", "{\"name\": \"x\"}", "0 {\"error\":\"Failed to initialize metric\",\"ok\":false}"},
        {"create", Metric(kMetricId, "Heat"), std::string("0 {\"id\":\"") + kMetricId + "\",\"ok\":true}"},
        {"create", Metric(kMetricId, "Again"), "0 {\"error\":\"A metric with this id already exists\",\"ok\":false}"},
        {"create", std::string("{\"definition\": ") + Metric(kSecondId, "Cold") + ", \"other\": 1}",
         std::string("0 {\"id\":\"") + kSecondId + "\",\"ok\":true}"},
        {"update", "{}", "0 {\"error\":\"Missing 'id'\",\"ok\":false}"},
        {"update", std::string("{\"id\": \"") + kOther + "\"}", "0 {\"error\":\"Metric not found\",\"ok\":false}"},
        {"update", std::string("{\"id\": \"") + kSecondId + "\", \"expression\": \"nope(m)\"}",
         "0 {\"error\":\"Failed to initialize updated metric\",\"ok\":false}"},
        {"delete", "[]", "0 {\"error\":\"Missing request body\",\"ok\":false}"},
        {"delete", std::string("{\"id\": \"") + kOther + "\"}", "0 {\"error\":\"Metric not found\",\"ok\":false}"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ask(c.method, c.body), c.answer) << (c.method ? c.method : "(none)") << " " << c.body;
    EXPECT_TRUE(log.Contains("Failed to initialize metric (err=-5)"));
    // Two metrics exist by now, so the check stops at the result and the opening bracket of the
    // array.
    EXPECT_EQ(Ask("list", "{}", true).substr(0, 3), "0 [") << "the method may come in the body";

    /* The created metric's document, with the start time filled in. */
    json_t *stored = json_load_file((std::string("metrics/") + kMetricId + ".json").c_str(), 0, nullptr);
    ASSERT_NE(stored, nullptr);
    // The request had no "startTime". The engine filled it in and saved it, so a restart finds the
    // same start.
    EXPECT_STREQ(json_string_value(json_object_get(stored, "startTime")), "2025-04-10 12:00:00");
    json_decref(stored);
    stored = json_load_file((std::string("metrics/") + kSecondId + ".json").c_str(), 0, nullptr);
    EXPECT_EQ(json_object_get(stored, "other"), nullptr) << "only the inner definition is kept";
    json_decref(stored);

    /* Without an id a fresh one is made. */
    std::string fresh = Ask("create", "{\"id\": \"nope\", \"sources\": [{\"id\": \"m\", \"source\": \"" +
                                          std::string(kMeter) + "\"}], \"expression\": \"last(m)\"}");
    // The prefix is nine characters long: the digit, the space, the brace, the quoted "id", the
    // colon and the opening quote. The uuid text begins at index 9 and is 36 characters long.
    ASSERT_EQ(fresh.substr(0, 9), "0 {\"id\":\"");
    std::string freshId = fresh.substr(9, 36);
    EXPECT_NE(freshId, "nope");
    EXPECT_TRUE(Exists("metrics/" + freshId + ".json"));
    // The three are the plain create, the one wrapped in "definition" and this one. The refused
    // duplicate and the failed update added nothing.
    EXPECT_EQ(engine->definitions.count, 3);

    json_t *list = nullptr;
    {
        // Sent without Ask because the reply object itself is needed: the check below compares
        // pointers, which a text could not show.
        ComMessage message;
        ComMessage_Clear(&message);
        ComValue_SetString(&message.method, "list", 0);
        json_t *request = vmtest::Json("{\"definitions\": true}");
        ASSERT_EQ(MetricsEngine_HandleMessage(engine, &message, request, &list), 0);
        json_decref(request);
    }
    ASSERT_EQ(json_array_size(list), 3u);
    EXPECT_EQ(json_array_get(list, 0), At(0)->document) << "the stored documents themselves";
    // Drops the list's hold on the documents. The definitions keep their own, so the engine's
    // copies live on.
    json_decref(list);
    EXPECT_EQ(MetricsEngine_HandleMessage(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(EngineTest, GetBoundsItsHistory)
{
    Start();
    // Sample i is placed at start + i minutes, so the last one, i = 10004, falls 8 minutes and 30
    // seconds before kNow. The whole series lies in the past and holds 5 entries more than the
    // largest history the engine returns.
    const uint64_t start = kNow - 7 * kMinute - 30000 - 10005 * kMinute;
    Series(kMeter, kNow - kDay, kMinute, {});
    ASSERT_EQ(Ask("create", Metric(kMetricId, "Heat", "\"interval\": 60000, \"startTime\": " +
                                                         std::to_string((unsigned long long)start)))
                  .substr(0, 2),
              "0 ");
    clock.Advance(1);
    // With a budget of 0 the pass still has to open the output series, which the samples are then
    // appended to by hand.
    uint32_t budget = 0;
    MetricsDefinition_Work(At(0), clock.mono, &budget);
    ASSERT_NE(At(0)->output, nullptr);
    Samples values;
    for (uint64_t i = 0; i < 10005; i++)
        values.push_back({start + i * kMinute, (float)i});
    Append(At(0)->output, values);
    // The text is spliced in after the id, giving for example {"id": "...", "history": 3}. Without
    // the key 100 entries come back, 20000 is cut to 10000, and zero or a negative number gives
    // none.
    struct Case {
        const char *history;
        size_t entries;
    } cases[] = {{"", 100}, {", \"history\": 20000", 10000}, {", \"history\": 3", 3}, {", \"history\": -5", 0},
                 {", \"history\": 0", 0}};
    for (const Case &c : cases) {
        ComMessage message;
        ComMessage_Clear(&message);
        ComValue_SetString(&message.method, "get", 0);
        json_t *request = vmtest::Json(std::string("{\"id\": \"") + kMetricId + "\"" + c.history + "}");
        json_t *reply = nullptr;
        ASSERT_EQ(MetricsEngine_HandleMessage(engine, &message, request, &reply), 0);
        json_t *history = json_object_get(reply, "history");
        // json_array_size returns 0 for a null pointer, so this also holds for the rows where the
        // key is absent.
        EXPECT_EQ(json_array_size(history), c.entries) << c.history;
        EXPECT_EQ(history != nullptr, c.entries > 0) << "no \"history\" key for none";
        if (c.entries) {
            // The newest entry comes first: index 0 holds the value of the last sample, 10004, in
            // the cut replies as well as in the full one.
            EXPECT_EQ(json_real_value(json_object_get(json_array_get(history, 0), "value")), 10004.0);
        }
        EXPECT_EQ(json_object_get(reply, "definition"), At(0)->document);
        json_decref(reply);
        json_decref(request);
    }
}

/* Update and delete: a new name brings new points, an unchanged one keeps
 * them; delete takes the file, the points and the output series. */
TEST_F(EngineTest, UpdateAndDeleteLookAfterPointsFilesAndSeries)
{
    Start();
    Series(kMeter, kNow - kDay, kMinute, MeterWalk(kNow - kDay, kNow));
    ASSERT_EQ(Ask("create", Metric(kMetricId, "Heat")).substr(0, 2), "0 ");
    VirtualPoint *live = DevicePoint("metrics/Heat/live");
    ASSERT_NE(live, nullptr);
    // The output file appears with the first work pass, not with the create request, so a pass is
    // needed before looking for it.
    clock.Advance(1);
    MetricsEngine_Work(engine, clock.mono);
    ASSERT_TRUE(Exists("TS/" + Output(kMetricId) + ".ts"));

    // Just the member, without braces, so that each update below can add its own keys after it.
    std::string id = std::string("\"id\": \"") + kMetricId + "\"";
    // An update is laid over the stored document: "expression" changes and "name" stays. "method"
    // is part of the request and must not end up in the file.
    EXPECT_EQ(Ask("update", "{" + id + ", \"expression\": \"last(m)\", \"method\": \"update\"}"),
              "0 {\"message\":\"Updated\",\"ok\":true}");
    // Compares addresses. Whoever holds the point may go on using it after an update that leaves
    // the name alone.
    EXPECT_EQ(DevicePoint("metrics/Heat/live"), live) << "the same name keeps the points";
    EXPECT_EQ(At(0)->livePoint, live);
    EXPECT_STREQ(At(0)->expressionText, "last(m)");
    json_t *stored = json_load_file((std::string("metrics/") + kMetricId + ".json").c_str(), 0, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(stored, "expression")), "last(m)");
    EXPECT_EQ(json_object_get(stored, "method"), nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(stored, "name")), "Heat") << "keys not sent are kept";
    json_decref(stored);
    stored = json_load_file((std::string("metrics/") + kMetricId + ".json.bak").c_str(), 0, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(stored, "expression")), "max(m) - min(m)")
        << "the document replaced is kept beside it";
    json_decref(stored);

    EXPECT_EQ(Ask("update", "{" + id + ", \"name\": \"Warm\"}"), "0 {\"message\":\"Updated\",\"ok\":true}");
    // Points are found by name, so a rename has to remove the old pair as well as make the new
    // one. Otherwise "Heat" would stay on the device with no metric behind it.
    EXPECT_EQ(DevicePoint("metrics/Heat/live"), nullptr);
    EXPECT_EQ(DevicePoint("metrics/Heat/trigger"), nullptr);
    ASSERT_NE(DevicePoint("metrics/Warm/live"), nullptr);
    EXPECT_EQ(At(0)->livePoint, DevicePoint("metrics/Warm/live"));
    EXPECT_EQ(At(0)->triggerPoint, DevicePoint("metrics/Warm/trigger"));
    EXPECT_EQ(engine->definitions.count, 1);

    /* The request's id in upper case: paths still come from the metric's own uuid. */
    std::string upper = kMetricId;
    for (char &ch : upper)
        ch = (char)toupper(ch);
    clock.Advance(60001);
    MetricsEngine_Work(engine, clock.mono);
    EXPECT_EQ(Ask("delete", "{\"id\": \"" + upper + "\"}"), "0 {\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_EQ(engine->definitions.count, 0);
    EXPECT_FALSE(Exists(std::string("metrics/") + kMetricId + ".json"));
    // The backup has to go with the document. Loading falls back on ".bak", so one left behind
    // would still hold the deleted metric.
    EXPECT_FALSE(Exists(std::string("metrics/") + kMetricId + ".json.bak"));
    EXPECT_FALSE(Exists("TS/" + Output(kMetricId) + ".ts"));
    EXPECT_EQ(DevicePoint("metrics/Warm/live"), nullptr);
    EXPECT_EQ(DevicePoint("metrics/Warm/trigger"), nullptr);
    // The id has to match a metric the engine holds, so a text that is a path gets the ordinary
    // "not found" answer.
    EXPECT_EQ(Ask("delete", "{\"id\": \"../../etc\"}"), "0 {\"error\":\"Metric not found\",\"ok\":false}");

    /* A metric that never got ready (its source is gone) still takes the
     * output an earlier run left, so a new metric of that id starts clean. */
    ASSERT_EQ(Ask("create", Metric(kMetricId, "Heat")).substr(0, 2), "0 ");
    clock.Advance(60001);
    MetricsEngine_Work(engine, clock.mono);
    ASSERT_TRUE(Exists("TS/" + Output(kMetricId) + ".ts"));
    // The order matters: the engine and the open series are let go before the source file is
    // removed, so the restarted engine has to look for the source on disk and does not find it.
    MetricsEngine_Dispose(&engine);
    ReleaseSeries();
    ASSERT_EQ(unlink((std::string("TS/") + kMeter + ".ts").c_str()), 0);
    Start();
    clock.Advance(60001);
    MetricsEngine_Work(engine, clock.mono);
    // Makes sure the case is the intended one: the metric is loaded but has not opened its series,
    // so the delete cannot rely on an open output.
    ASSERT_EQ(At(0)->ready, 0);
    EXPECT_EQ(Ask("delete", std::string("{\"id\": \"") + kMetricId + "\"}"), "0 {\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(Exists("TS/" + Output(kMetricId) + ".ts"));
}

/* A document spoilt on the card is set aside, the newest whole copy takes
 * its place, and a later save keeps that copy as ".bak" instead of the
 * spoilt bytes. */
TEST_F(EngineTest, ASpoiltDocumentIsSetAsideAndTheNewestWholeCopyKept)
{
    const std::string path = std::string("metrics/") + kMetricId + ".json";
    const std::string torn = "{\"id\": \"" + std::string(kMetricId) + "\", \"na";
    // In the second row, for example, the document is torn, ".tmp" holds "Warm" and ".bak" holds
    // "Cold". "Warm" is loaded, because a whole ".tmp" is newer than the backup.
    struct Case {
        const char *label;
        const char *tmp;        /* the name in a ".tmp" a cut save left whole; NULL none, "" torn */
        const char *bak;        /* the same for the ".bak" */
        const char *loaded;     /* the name loaded; NULL nothing */
    } cases[] = {
        {"only the backup", nullptr, "Cold", "Cold"},
        {"a newer whole copy beside it", "Warm", "Cold", "Warm"},
        {"a torn copy beside it", "", "Cold", "Cold"},
        {"no whole copy", "", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Null on the first round. Later it stops the previous round's engine before its files are
        // taken away.
        MetricsEngine_Dispose(&engine);
        // Clears all names a round can leave behind, so that a row sees just the files it writes
        // itself. Names that are not there make unlink fail, which does no harm here.
        for (const char *suffix : {"", ".tmp", ".bak", ".corrupt", ".corrupt.1"})
            unlink((path + suffix).c_str());
        WriteWholeFile(path, torn);
        if (c.tmp)
            WriteWholeFile(path + ".tmp", c.tmp[0] ? Metric(kMetricId, c.tmp) : torn);
        if (c.bak)
            WriteWholeFile(path + ".bak", c.bak[0] ? Metric(kMetricId, c.bak) : torn);
        Start();
        EXPECT_EQ(ReadWholeFile(path + ".corrupt"), torn) << "the spoilt document is kept aside";
        EXPECT_TRUE(log.Contains("MetricsEngine: Failed to load " + path));
        // With no whole copy the torn text is still moved aside, so nothing is left under the
        // document's own name and no metric is made.
        if (!c.loaded) {
            EXPECT_EQ(engine->definitions.count, 0);
            EXPECT_FALSE(Exists(path));
            continue;
        }
        ASSERT_EQ(engine->definitions.count, 1);
        EXPECT_STREQ(At(0)->name, c.loaded);
        // Compared byte for byte: the copy is put in place as it is, not parsed and written out
        // again.
        EXPECT_EQ(ReadWholeFile(path), Metric(kMetricId, c.loaded)) << "the copy is in the document's place";

        std::string id = std::string("\"id\": \"") + kMetricId + "\"";
        // The save moves the recovered document to ".bak", so the backup now carries the loaded
        // name and not the torn text.
        EXPECT_EQ(Ask("update", "{" + id + ", \"name\": \"Hot\"}"), "0 {\"message\":\"Updated\",\"ok\":true}");
        json_t *backup = json_load_file((path + ".bak").c_str(), 0, nullptr);
        EXPECT_STREQ(json_string_value(json_object_get(backup, "name")), c.loaded);
        json_decref(backup);
    }

    /* A spoilt document that could not be set aside is never copied over the backup. */
    MetricsEngine_Dispose(&engine);
    WriteWholeFile(path, torn);
    WriteWholeFile(path + ".bak", Metric(kMetricId, "Cold"));
    // The save is called directly, with no engine started, so no load has had the chance to set
    // the torn document aside. It must succeed and still leave "Cold" as the backup.
    uuid id;
    ASSERT_EQ(uuid_Parse(&id, kMetricId), 0);
    json_t *document = vmtest::Json(Metric(kMetricId, "Hot"));
    EXPECT_EQ(DefinitionEngine_SaveDocument("metrics", &id, document), 0);
    json_decref(document);
    EXPECT_EQ(ReadWholeFile(path + ".bak"), Metric(kMetricId, "Cold"));
}

// Kept at file level because g_File_Sync is a plain function pointer, and such a function cannot
// carry state of its own.
static int s_Syncs = 0;
// Counts and then really syncs, passing the result on, so the save runs just as it would without
// the hook.
static int CountSync(int fd)
{
    s_Syncs++;
    return fsync(fd);
}

/* Documents go to the card through a synced ".tmp"; one that cannot be
 * written leaves everything as it was. */
TEST_F(EngineTest, DocumentsAreWrittenCrashSafelyAndAFailedSaveChangesNothing)
{
    Start();
    // The hook is global to the process, so the old function is put back once the create is done.
    int (*previous)(int) = g_File_Sync;
    g_File_Sync = CountSync;
    s_Syncs = 0;
    EXPECT_EQ(Ask("create", Metric(kMetricId, "Heat")).substr(0, 2), "0 ");
    // At least one, so the test does not fix how many syncs a save makes.
    EXPECT_GE(s_Syncs, 1);
    g_File_Sync = previous;
    EXPECT_FALSE(Exists(std::string("metrics/") + kMetricId + ".json.tmp"));

    /* A folder in the temporary file's place: no save is possible. */
    ASSERT_EQ(mkdir((std::string("metrics/") + kMetricId + ".json.tmp").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((std::string("metrics/") + kSecondId + ".json.tmp").c_str(), 0777), 0);
    std::string id = std::string("\"id\": \"") + kMetricId + "\"";
    EXPECT_EQ(Ask("update", "{" + id + ", \"name\": \"Warm\"}"),
              "0 {\"error\":\"Failed to save metric file\",\"ok\":false}");
    // The save comes before the change in memory: after a failed one the old name and its points
    // are still there and no "Warm" point was made.
    EXPECT_STREQ(At(0)->name, "Heat");
    EXPECT_NE(DevicePoint("metrics/Heat/live"), nullptr);
    EXPECT_EQ(DevicePoint("metrics/Warm/live"), nullptr);
    EXPECT_EQ(Ask("create", Metric(kSecondId, "Cold")), "0 {\"error\":\"Failed to save metric file\",\"ok\":false}");
    EXPECT_EQ(engine->definitions.count, 1);
    EXPECT_EQ(DevicePoint("metrics/Cold/live"), nullptr);
    EXPECT_TRUE(log.Contains(std::string("MetricsDefinition_Save: Failed to write metrics/") + kSecondId + ".json"));
}

/* Two metrics, each with more to read than one pass allows: the first
 * place moves every pass, so the second is not starved. */
TEST_F(EngineTest, PassesRotateSoASlowCatchUpLeavesBudgetForTheOthers)
{
    const uint64_t april7 = 1743976800000ULL;     /* 2025-04-07 00:00 CEST */
    Series(kMeter, april7, kMinute, MeterWalk(april7, kNow));
    // Both metrics have the same source, start and expression, so they differ in nothing but id
    // and name and must end with equal results.
    WriteWholeFile("metrics/a.json", Metric(kMetricId, "A", "\"interval\": \"daily\", \"startTime\": \"2025-04-07\""));
    WriteWholeFile("metrics/b.json", Metric(kSecondId, "B", "\"interval\": \"daily\", \"startTime\": \"2025-04-07\""));
    Start();
    ASSERT_EQ(engine->definitions.count, 2);
    /* A day is 1440 reads: whoever goes first spends the pass (the other
     * gets what is left when the first finishes a day). Each must move at
     * least every other pass. */
    int idle[2] = {0, 0}, longestIdle[2] = {0, 0};
    for (int pass = 0; pass < 12; pass++) {
        clock.Advance(20);
        std::pair<uint64_t, float> before[2], after[2];
        // The slot cursor moves when a day is finished, so the progress inside the day is compared
        // too. Without it a metric halfway through its 1440 reads would count as idle.
        for (int i = 0; i < 2; i++)
            before[i] = {At(i)->slotCursor, MetricsAggregate_CursorProgress(&At(i)->slot.cursor, 1,
                                                                             At(i)->slot.slotStart, At(i)->slot.slotEnd)};
        MetricsEngine_Work(engine, clock.mono);
        for (int i = 0; i < 2; i++) {
            after[i] = {At(i)->slotCursor, MetricsAggregate_CursorProgress(&At(i)->slot.cursor, 1,
                                                                            At(i)->slot.slotStart, At(i)->slot.slotEnd)};
            idle[i] = after[i] == before[i] ? idle[i] + 1 : 0;
            longestIdle[i] = std::max(longestIdle[i], idle[i]);
        }
    }
    EXPECT_LE(longestIdle[0], 1);
    EXPECT_LE(longestIdle[1], 1);
    // Gives both time to finish. Two metrics over three whole days come to 2 * 3 * 1440 = 8640
    // reads.
    for (int pass = 0; pass < 40; pass++) {
        clock.Advance(20);
        MetricsEngine_Work(engine, clock.mono);
    }
    // April 7, 8 and 9 are complete and stored, which makes three entries. The cursor then rests
    // at the start of April 10, the day still running.
    EXPECT_EQ(At(0)->slotCursor, april7 + 3 * kDay);
    EXPECT_EQ(At(1)->slotCursor, april7 + 3 * kDay);
    EXPECT_EQ(Stored(At(0)), Stored(At(1)));
    EXPECT_EQ(Stored(At(0)).size(), 3u);
}

/* The engine gone, the model stays with its handlers answering without
 * reaching it; the next engine takes the model and the points over. */
TEST_F(EngineTest, AfterDisposalTheModelHandlersFindNoEngine)
{
    WriteWholeFile("metrics/a.json", Metric(kMetricId, "Heat"));
    Start();
    // Plain pointers kept for comparison. The model and the device outlive the engine, so they can
    // still be used after Dispose.
    VirtualManagerModel *model = engine->model;
    VirtualDevice *device = engine->device;
    VirtualPoint *live = DevicePoint("metrics/Heat/live");
    ASSERT_NE(live, nullptr);
    MetricsEngine_Dispose(&engine);
    EXPECT_EQ(engine, nullptr);
    ASSERT_EQ(VirtualManager_GetModel("metrics"), model);
    // The handlers stay registered, and the null context is how they know there is no engine to
    // pass the call on to.
    EXPECT_EQ(model->context, nullptr);
    EXPECT_EQ(model->create(model, model->context, nullptr, device), -1);
    EXPECT_EQ(model->destroy(model->context, device->id.text), 0);
    EXPECT_EQ(model->get(model->context), nullptr);

    Start();
    EXPECT_EQ(engine->model, model);
    EXPECT_EQ(model->context, engine);
    EXPECT_EQ(engine->device, device);
    EXPECT_EQ(At(0)->livePoint, live) << "found again by name";
    // Still one live and one trigger point: the restart found the old pair and did not add a
    // second.
    EXPECT_EQ(device->points.count, 2);

    /* The device handlers: destroy makes the metrics forget the device;
     * create gives them their points again. */
    EXPECT_EQ(MetricsEngine_DeviceDestroy(engine, "00000000-0000-4000-8000-000000000000"), 0);
    EXPECT_EQ(engine->device, device) << "another device of the model is not the engine's";
    // This makes the engine drop its pointers and leaves the device's points alone, which is why
    // the same live point is found once the device is handed back.
    EXPECT_EQ(MetricsEngine_DeviceDestroy(engine, device->id.text), 0);
    EXPECT_EQ(engine->device, nullptr);
    EXPECT_EQ(At(0)->livePoint, nullptr);
    // The codes differ: -2 when there is no device to put points on, -1 when there is no metric.
    // With the device back, a repeated call finds the points and returns 0.
    EXPECT_EQ(MetricsEngine_EnsurePoint(engine, At(0)), -2);
    EXPECT_EQ(MetricsEngine_DeviceCreate(model, engine, nullptr, device), 0);
    EXPECT_EQ(At(0)->livePoint, live);
    EXPECT_EQ(MetricsEngine_EnsurePoint(engine, At(0)), 0);
    EXPECT_EQ(MetricsEngine_EnsurePoint(engine, nullptr), -1);
}
