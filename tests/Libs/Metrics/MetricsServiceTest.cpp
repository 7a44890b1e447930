#include "MetricsTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Metrics/MetricsService.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <algorithm>

using namespace metricstest;

namespace {

struct ServiceTest : MetricsFixture {
    void SetUp() override
    {
        MetricsFixture::SetUp();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(MetricsService_Initialize(), 0);
    }
    void TearDown() override
    {
        MetricsService_Dispose();
        Services_DisposeGlobal();
        MetricsFixture::TearDown();
    }
    Service *Metrics()
    {
        Service *service = nullptr;
        EXPECT_EQ(Services_Get(METRICSSERVICE_UUID, &service), 0);
        return service;
    }
    /* A request as the service's session hands it on once it decrypted
     * it: "result reply". */
    std::string Request(const char *method, const std::string &body)
    {
        ComMessage message;
        ComMessage_Clear(&message);
        ComValue_SetString(&message.method, method, 0);
        message.cryptography.AES_Decrypted = 1;
        json_t *request = vmtest::Json(body);
        json_t *reply = nullptr;
        int result = Service_MessageReceived(Metrics(), &message, request, &reply, clock.mono);
        std::string out = std::to_string(result) + " " + vmtest::Text(reply);
        json_decref(reply);
        json_decref(request);
        return out;
    }
    /* One turn of the task worker, 7 ms on. */
    void Turn()
    {
        clock.Advance(7);
        StateMachineWorker_Work(&clock.mono);
    }
    static std::string DeviceIdText()
    {
        uuid id;
        uuid_GenerateHash(&id, "metrics-device");
        return id.text;
    }
    MetricsDefinition *Heat()
    {
        if (!g_MetricsService || !g_MetricsService->engine)
            return nullptr;
        return (MetricsDefinition *)LinkedList_GetFirst(&g_MetricsService->engine->definitions);
    }
    const ProgressEntry *Row()
    {
        for (int i = 0; i < Progress_Count(); i++)
            if (strcmp(Progress_At(i)->module, "Metrics") == 0)
                return Progress_At(i);
        return nullptr;
    }
    /* The controller stopped and started again: the registry and the
     * service made anew from what is on the card. */
    void Restart()
    {
        MetricsService_Dispose();
        Services_DisposeGlobal();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(MetricsService_Initialize(), 0);
    }

    /* Turns until the metric's row has come and gone and the metric stands
     * at the present; every row seen is checked. restartAfter: restart
     * once that many slots are stored (0 never). */
    void FollowCatchUp(size_t restartAfter, uint64_t *restartNewest, uint64_t *resumedAt)
    {
        float total = 0;
        bool rowSeen = false;
        bool restarted = restartAfter == 0;
        bool checkResume = false;
        for (int turn = 0; turn < 200000; turn++) {
            Turn();
            MetricsDefinition *heat = Heat();
            if (checkResume && heat && heat->ready) {
                *resumedAt = heat->slotCursor;
                checkResume = false;
            }
            const ProgressEntry *row = Row();
            if (row) {
                rowSeen = true;
                EXPECT_STREQ(row->task, "Calculating Heat");
                EXPECT_GE(row->totalProgress + 1e-6f, total) << "turn " << turn;
                total = row->totalProgress;
                if (row->current[0] && heat) {
                    char label[48];
                    CalendarInterval_Label(heat->interval, heat->slotCursor, label, sizeof label);
                    EXPECT_STREQ(row->current, label);
                }
            }
            if (!restarted && heat && heat->slotCursor >= kMonthBack + restartAfter * kQuarter) {
                *restartNewest = Stored(heat).rbegin()->first;
                Restart();
                restarted = true;
                checkResume = true;
                total = 0;
                continue;
            }
            if (rowSeen && !row && heat && heat->ready && clock.wall - heat->slotCursor < kQuarter)
                return;
        }
        ADD_FAILURE() << "the catch-up did not end";
    }
    void ExpectSlotsAsSqlite(MetricsDefinition *heat, const Samples &samples)
    {
        std::map<uint64_t, double> expected;
        for (const auto &slot : SqliteSlots(samples, kMonthBack, kQuarter, heat->slotCursor))
            expected[slot.first] = slot.second.max - slot.second.min + (double)slot.second.count * 100000;
        std::map<uint64_t, double> stored = Stored(heat);
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_EQ(stored, expected);
        /* Every slot holds samples, so every slot holds a value. */
        EXPECT_EQ(expected.size(), (size_t)((heat->slotCursor - kMonthBack) / kQuarter));
    }
};

} // namespace

/* The whole road: "Metrics" enabled, a metric created over a meter
 * recorded 30 days back, its progress row followed to the end, every slot
 * checked against sqlite3, the controller restarted mid catch-up, the
 * trigger fired from a client, and the recomputation checked again. */
TEST_F(ServiceTest, MetricOverAMonthOfMeterCatchesUpSurvivesARestartAndRecomputesOnItsTrigger)
{
    Samples samples = MeterWalk(kMonthBack - kDay, kNow + kHour, 13);
    TimeSeries *meter = Series(kMeter, kMonthBack - kDay, kMinute, {});
    Samples recorded;
    for (const auto &s : samples)
        if (s.first < kNow)
            recorded.push_back(s);
    Append(meter, recorded);

    Service *service = Metrics();
    ASSERT_NE(service, nullptr);
    EXPECT_STREQ(service->name, "Metrics");
    EXPECT_EQ(service->enabled, 0) << "off by default";
    EXPECT_EQ(g_MetricsService->engine, nullptr);
    EXPECT_EQ(Request("list", "{}"), "-1 none") << "no engine while the service is off";
    ASSERT_EQ(Service_Enable(service), 0);
    ASSERT_NE(g_MetricsService->engine, nullptr);

    std::string created = Request("create", std::string("{\"definition\": {\"name\": \"Heat\", \"startTime\": "
                                                        "\"2025-03-11\", \"sources\": [{\"id\": \"m\", \"source\": \"") +
                                                kMeter + "\"}], \"expression\": "
                                                         "\"max(m) - min(m) + count(m) * 100000\"}}");
    ASSERT_EQ(created.substr(0, 9), "0 {\"id\":\"") << created;
    vmtest::Gate::allowed = -1;
    EXPECT_EQ(Request("list", "{}"), "-403 none");
    vmtest::Gate::allowed = 0;

    uint64_t newestBefore = 0, resumedAt = 0;
    FollowCatchUp(1000, &newestBefore, &resumedAt);
    MetricsDefinition *heat = Heat();
    ASSERT_NE(heat, nullptr);
    /* Placed after its newest slot, and that call computes one slot. */
    EXPECT_EQ(resumedAt, newestBefore + 2 * kQuarter) << "after the restart it goes on after its newest slot";
    EXPECT_EQ(Progress_Count(), 0);
    ExpectSlotsAsSqlite(heat, recorded);

    /* The answers a client reads. */
    std::map<uint64_t, double> stored = Stored(heat);
    std::string id = created.substr(9, 36);
    std::string got = Request("get", "{\"id\": \"" + id + "\", \"history\": 2}");
    auto newest = stored.rbegin();
    auto second = std::next(newest);
    char expected[200];
    snprintf(expected, sizeof expected, "[{\"time\":%llu,\"value\":%.1f},{\"time\":%llu,\"value\":%.1f}]",
             (unsigned long long)newest->first, newest->second, (unsigned long long)second->first, second->second);
    EXPECT_NE(got.find(std::string("\"history\":") + expected), std::string::npos) << got;
    std::string listed = Request("list", "{}");
    EXPECT_NE(listed.find("\"lastTime\":" + std::to_string((unsigned long long)newest->first)), std::string::npos)
        << listed;

    /* A client writes true to the trigger point; the metric recomputes
     * from its start and the point reads false again. */
    uint64_t first = kMonthBack;
    ComValue spoilt = Number(FLOAT, -1);
    ASSERT_EQ(TimeSeries_SetValue(heat->output, &first, &spoilt, 1), 0);
    std::string trigger = DeviceIdText() + ".metrics/Heat/trigger";
    EXPECT_EQ(Ask("point", "{\"cmd\": \"write\", \"id\": \"" + trigger + "\", \"value\": \"BOOL(True)\"}"),
              "{\"code\":0,\"data\":{\"value\":\"BOOL(True)\"}}");
    bool back = false;
    /* Caught up, the metric looks every pollInterval (60 s). */
    for (int turn = 0; turn < 20000 && !back; turn++) {
        Turn();
        back = Heat()->slotCursor <= kMonthBack + kQuarter;
    }
    EXPECT_TRUE(back) << "recomputing from the start";
    EXPECT_EQ(vmtest::Str(Point(trigger)->receivedValue), "BOOL(False)");
    uint64_t unused = 0;
    FollowCatchUp(0, &unused, &unused);
    ExpectSlotsAsSqlite(Heat(), recorded);

    /* Disabling flushes and disposes; the definition stays on the card. */
    service = Metrics();
    EXPECT_EQ(service->enabled, 1) << "enabled again from its stored document after the restart";
    ASSERT_EQ(Service_Disable(service), 0);
    EXPECT_EQ(g_MetricsService->engine, nullptr);
    EXPECT_EQ(VirtualManager_GetModel("metrics")->context, nullptr);
    json_t *document = json_load_file(("metrics/" + id + ".json").c_str(), 0, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(document, "startTime")), "2025-03-11");
    json_decref(document);
}
