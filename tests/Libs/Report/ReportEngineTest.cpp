/*
 * Runs the report engine as a whole: loading documents from the reports folder, publishing two
 * points per report on a shared device, answering requests and generating in its work passes. Each
 * test starts the engine through the fixture below and then speaks to it by Ask() or moves it on
 * by Passes(). Results are checked in the replies, in the device's points and in the files on
 * disk. Documents written by hand have to be in place before Start(), which is when they are read.
 */
#include "ReportTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Report/ReportEngine.h"

#include <sys/stat.h>

using namespace reporttest;

namespace {

// A daily report that counts the samples of the meter over three periods. The extra members come
// last, and the last of two equal keys wins on parsing, so a case can replace a member: a second
// "columns" with "delta(" makes this document unparsable as a report.
std::string ReportDoc(const char *name, const std::string &extra = "")
{
    return std::string("{\"id\": \"") + kReportId + "\", \"name\": \"" + name +
           "\", \"interval\": \"daily\", \"periods\": 3, \"sources\": [{\"id\": \"m\", \"ts\": \"" + kMeter +
           "\"}], \"columns\": [{\"id\": \"n\", \"expression\": \"count(m)\"}]" + (extra.empty() ? "" : ", " + extra) +
           "}";
}

bool Exists(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Holds the one engine under test and takes it down before the base fixture. A test may dispose of
// it and start another, as the member is what both calls work on.
struct ReportEngineTest : ReportFixture {
    ReportEngine *engine = nullptr;

    void TearDown() override
    {
        ReportEngine_Dispose(&engine);
        ReportFixture::TearDown();
    }
    // Has to return void, since ASSERT_EQ leaves the function with a plain return.
    void Start() { ASSERT_EQ(ReportEngine_Initialize(&engine), 0); }
    // The pointer is borrowed from the engine's list and ends with the report or the engine; it is
    // fetched anew after either has changed.
    ReportDefinition *At(int index) { return (ReportDefinition *)LinkedList_Get(&engine->definitions, index); }
    // Null stands both for a missing device and for an unknown name, so a test can check that a
    // point is gone.
    VirtualPoint *DevicePoint(const std::string &name)
    {
        VirtualPoint *point = nullptr;
        if (!engine->device || VirtualDevice_GetPoint(engine->device, name.c_str(), &point) != 0)
            return nullptr;
        return point;
    }
    // Sends one request and returns the result code, a space and the reply as text, such as "-3
    // {...}", so that both are compared at once. An empty body is sent as no request at all, which
    // differs from "{}".
    std::string Ask(const char *method, const std::string &body)
    {
        ComMessage message;
        ComMessage_Clear(&message);
        ComValue_SetString(&message.method, method, 0);
        json_t *request = body.empty() ? nullptr : vmtest::Json(body);
        json_t *reply = nullptr;
        int result = ReportEngine_HandleMessage(engine, &message, request, &reply);
        std::string out = std::to_string(result) + " " + vmtest::Text(reply);
        json_decref(reply);
        // The request is released here although a created report goes on using its definition, so
        // the handler has to keep its own hold on it.
        json_decref(request);
        return out;
    }
    void Passes(int n)
    {
        for (int i = 0; i < n; i++) {
            clock.Advance(20);
            ReportEngine_Work(engine, clock.mono);
        }
    }
};

TEST_F(ReportEngineTest, DeviceAndPointsOfEveryReport)
{
    // The points are named after the report's name, "Energy", and not after its file. The second
    // document has empty sources and is refused with -7: it is logged and skipped while the first
    // still loads.
    WriteWholeFile("reports/a.json", ReportDoc("Energy"));
    WriteWholeFile("reports/b.json", "{\"id\": \"" + std::string(kOther) + "\", \"sources\": []}");
    Start();
    ASSERT_EQ(engine->definitions.count, 1);
    EXPECT_TRUE(log.Contains("ReportEngine: Failed to parse reports/b.json (err=-7)"));
    EXPECT_TRUE(Folder_Exists("reports/output"));
    ASSERT_NE(engine->device, nullptr);
    // The id is derived from a fixed text, so it is the same at each start.
    EXPECT_EQ(engine->device->id.text, Md5Uuid("reports-device"));
    json_t *description = engine->model->get(engine->model->context);
    EXPECT_EQ(vmtest::Text(description), "{\"description\":\"Auto-generated Reports device\"}");
    json_decref(description);
    VirtualPoint *trigger = DevicePoint("reports/Energy/trigger");
    VirtualPoint *last = DevicePoint("reports/Energy/lastGenerated");
    ASSERT_NE(trigger, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(trigger->direction, 0u);
    EXPECT_EQ(vmtest::Str(trigger->currentValue), "BOOL(False)");
    EXPECT_EQ(last->direction, 1u);
    EXPECT_EQ(last->currentValue.type, UI64);
    EXPECT_EQ(ComValue_ToUInt64(&last->currentValue), 0u) << "nothing written yet";
    EXPECT_EQ(At(0)->triggerPoint, trigger);
    EXPECT_EQ(At(0)->lastGeneratedPoint, last);

    Series(kMeter, kNow - 3 * kDay, kMinute, MeterWalk(kNow - 3 * kDay, kNow));
    // Twenty passes are 400 ms of clock time, enough to open the source and write the first
    // output; the point then follows the report's own time.
    Passes(20);
    ASSERT_NE(At(0)->lastGenerated, 0u);
    EXPECT_EQ(ComValue_ToUInt64(&last->currentValue), At(0)->lastGenerated);
}

TEST_F(ReportEngineTest, RequestsAnswerAsTheirTableSays)
{
    Start();
    // The rows run in order on one engine and build on each other: the definition created in the
    // fifth is what the later ones collide with, list or fail to change. Only a missing or unknown
    // method gives a negative result; other refusals return 0 with "ok" false. The definition may
    // come wrapped in "definition" or bare, as the two rows with whole documents show.
    struct Case {
        const char *method;
        std::string body;
        std::string answer;
    } cases[] = {
        {"", "{}", "-2 {\"error\":\"Missing 'method'\",\"ok\":false}"},
        {"rename", "{}", "-3 {\"error\":\"Unknown method\",\"ok\":false}"},
        {"create", "", "0 {\"error\":\"Missing request body\",\"ok\":false}"},
        {"create", ReportDoc("Energy", "\"columns\": [{\"expression\": \"delta(\"}]"),
         "0 {\"error\":\"Failed to initialize report\",\"ok\":false}"},
        {"create", "{\"definition\": " + ReportDoc("Energy") + "}", "0 {\"id\":\"" + std::string(kReportId) +
                                                                    "\",\"ok\":true}"},
        {"create", ReportDoc("Again"), "0 {\"error\":\"A report with this id already exists\",\"ok\":false}"},
        {"get", "{}", "0 {\"error\":\"Missing 'id'\",\"ok\":false}"},
        {"get", "{\"id\": \"" + std::string(kOther) + "\"}", "0 {\"error\":\"Report not found\",\"ok\":false}"},
        {"list", "{}", "0 [{\"enabled\":true,\"id\":\"" + std::string(kReportId) +
                           "\",\"interval\":\"daily\",\"lastGenerated\":0,\"name\":\"Energy\",\"periods\":3}]"},
        {"update", "{\"id\": \"" + std::string(kReportId) + "\", \"interval\": 0}",
         "0 {\"error\":\"Failed to initialize updated report\",\"ok\":false}"},
        {"delete", "{\"id\": \"" + std::string(kOther) + "\"}", "0 {\"error\":\"Report not found\",\"ok\":false}"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ask(c.method, c.body), c.answer) << c.method << " " << c.body;
    EXPECT_EQ(json_object_get(At(0)->document, "startTime"), nullptr) << "create fills in no start time";

    /* Before any output: lastGenerated 0 and no "output", even with an
     * older output on the card. */
    std::string folder = "reports/output/" + std::string(kReportId);
    ASSERT_EQ(Folder_Create(folder.c_str()), 0);
    WriteWholeFile(folder + "/2020-01-01_00-00-00.json", "{\"state\": \"closed\"}");
    // Cuts off the result code and the space to leave the JSON. "output" is the newest file found
    // in the folder, while lastGenerated stays 0 because this engine has written nothing. The name
    // is still "Energy", so the refused update left the report as it was.
    json_t *got = vmtest::Json(Ask("get", "{\"id\": \"" + std::string(kReportId) + "\"}").substr(2));
    EXPECT_EQ(json_integer_value(json_object_get(got, "lastGenerated")), 0);
    EXPECT_EQ(vmtest::Text(json_object_get(got, "output")), "{\"state\":\"closed\"}");
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(got, "definition"), "name")), "Energy");
    json_decref(got);
}

/* "delete" removes the document, the points and the report's own output
 * folder with every file in it; another report's outputs stay. */
TEST_F(ReportEngineTest, DeleteRemovesDocumentPointsAndOutputs)
{
    Start();
    Series(kMeter, kNow - 3 * kDay, kMinute, MeterWalk(kNow - 3 * kDay, kNow));
    ASSERT_EQ(Ask("create", ReportDoc("Energy")).substr(0, 1), "0");
    Passes(20);
    std::string folder = "reports/output/" + std::string(kReportId);
    ASSERT_TRUE(Folder_Exists(folder.c_str()));
    ASSERT_EQ(Folder_Create("reports/output/other"), 0);
    WriteWholeFile("reports/output/other/x.json", "{}");
    ASSERT_NE(DevicePoint("reports/Energy/trigger"), nullptr);
    // An id in capitals has to reach the same report, file and folder as the lower-case one.
    std::string id = kReportId;
    for (char &c : id)
        c = (char)toupper((unsigned char)c);
    EXPECT_EQ(Ask("delete", "{\"id\": \"" + id + "\"}"), "0 {\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_EQ(engine->definitions.count, 0);
    // "create" stores the document under the report's id, so that is the file that has to go.
    EXPECT_FALSE(Exists("reports/" + std::string(kReportId) + ".json"));
    EXPECT_FALSE(Folder_Exists(folder.c_str()));
    EXPECT_TRUE(Exists("reports/output/other/x.json"));
    EXPECT_EQ(DevicePoint("reports/Energy/trigger"), nullptr);
    EXPECT_EQ(DevicePoint("reports/Energy/lastGenerated"), nullptr);
}

TEST_F(ReportEngineTest, AfterDisposalTheModelHandlersFindNoEngine)
{
    WriteWholeFile("reports/a.json", ReportDoc("Energy"));
    Start();
    // Both pointers are taken before disposal, as the engine can no longer be asked afterwards.
    // Model and device outlive it, so the handlers can still be called and have to cope with a
    // null context: create refuses, destroy succeeds with nothing to do and get gives null.
    VirtualManagerModel *model = engine->model;
    VirtualDevice *device = engine->device;
    ReportEngine_Dispose(&engine);
    EXPECT_EQ(model->context, nullptr);
    EXPECT_EQ(model->create(model, model->context, nullptr, device), -1);
    EXPECT_EQ(model->destroy(model->context, device->id.text), 0);
    EXPECT_EQ(model->get(model->context), nullptr);
    // The second engine takes over the same model, as the old pointer now shows the new context,
    // and links its report to the device's trigger point again.
    Start();
    EXPECT_EQ(model->context, engine);
    EXPECT_EQ(At(0)->triggerPoint, DevicePoint("reports/Energy/trigger"));
}

} // namespace
