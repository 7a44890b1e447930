/* Points: their definitions, what they take from outside, pulses, their
 * connections, the work step's timing, pulls across types and the log. */
#include "VirtualTestSupport.h"

#include "Libs/TimeSeries/TimeSeries.h"

using namespace vmtest;

namespace {

struct PointTest : ManagerTest {
    VirtualDevice *device = nullptr;
    VirtualPoint *Make(const std::string &definition, const char *start = nullptr)
    {
        VirtualPoint *point = nullptr;
        EXPECT_EQ(VirtualPoint_InitializePtr(device, Json(definition), start, nullptr, &point), 0);
        made.push_back(point);
        return point;
    }
    std::vector<VirtualPoint *> made;
    void SetUp() override
    {
        ManagerTest::SetUp();
        device = Device(DEV_A, "[]");
    }
    void TearDown() override
    {
        for (VirtualPoint *point : made)
            VirtualPoint_DisposePtr(&point);
        ManagerTest::TearDown();
    }
};

struct DefinitionCase {
    const char *definition;
    const char *start;
    uint32_t direction;
    const char *value;
};

} // namespace

TEST_F(PointTest, DefinitionsFallBackToTheirDefaults)
{
    const DefinitionCase cases[] = {
        {R"J({"name": "a", "type": 42, "value": "UI8(3)"})J", nullptr, 0, "NONE()"},
        {R"J({"name": "b", "direction": 7, "type": 7})J", nullptr, 0, "I32(0)"},
        {R"J({"name": "c", "direction": 1, "type": 9})J", "I32(5)", 1, "BOOL(False)"},
        {R"J({"name": "d", "type": 10, "value": "FLOAT(2.50)"})J", nullptr, 0, "FLOAT(2.50)"},
        {R"J({"name": "e", "type": 10, "value": "FLOAT(2.50)"})J", "FLOAT(7.25)", 0, "FLOAT(7.25)"},
        {R"J({"name": "f", "type": 12, "value": "STRING(on"})J", nullptr, 0, "STRING()"},
    };
    for (const DefinitionCase &c : cases) {
        VirtualPoint *point = Make(c.definition, c.start);
        EXPECT_EQ(point->direction, c.direction) << c.definition;
        EXPECT_EQ(Str(point->currentValue), c.value) << c.definition;
        EXPECT_EQ(Str(point->receivedValue), c.value) << c.definition;
        EXPECT_EQ(point->firstRead, 1);
    }
    VirtualPoint *unnamed = Make("{}");
    EXPECT_STREQ(unnamed->name, "No name!");
    EXPECT_EQ(Text(unnamed->settings), "{}");
}

TEST_F(PointTest, OwnerAndOutsideValues)
{
    VirtualPoint *level = Make(R"J({"name": "Level", "type": 10})J");
    ComValue out;
    EXPECT_EQ(VirtualPoint_GetValue(level, &out), 0) << "the first read always takes over";
    EXPECT_EQ(VirtualPoint_GetValue(level, &out), 1);
    EXPECT_EQ(VirtualPoint_SetValue(level, nullptr), -1);
    level->sendDue = level->updateDue = 0;
    EXPECT_EQ(VirtualPoint_SetValue(level, &level->currentValue), 1);
    EXPECT_EQ(level->sendDue + level->updateDue, 0) << "an equal value sets nothing due";
    ComValue seven = Value("UI8(7)");
    struct {
        ComValue value;
        int result;
        const char *received;
    } offers[] = {
        {Value("UI8(7)"), 0, "FLOAT(7.00)"},         /* numbers convert */
        {Value("DOUBLE(7.0001)"), 1, "FLOAT(7.00)"}, /* equal within the FLOAT tolerance */
        {Value("BOOL(True)"), -1, "FLOAT(7.00)"},    /* BOOL is not a number */
        {Value("STRING(7)"), -1, "FLOAT(7.00)"},
        {Value("I16(-3)"), 0, "FLOAT(-3.00)"},
    };
    for (auto &offer : offers) {
        EXPECT_EQ(VirtualPoint_ReceivedValue(level, &offer.value), offer.result) << Str(offer.value);
        EXPECT_EQ(Str(level->receivedValue), offer.received) << Str(offer.value);
    }
    EXPECT_EQ(VirtualPoint_ReceivedValue(level, nullptr), -1);
    EXPECT_TRUE(log.Has("VirtualPoint: VirtualPoint_ReceivedValue: Non-pulse virtual point cannot receive NULL value"));
    EXPECT_EQ(VirtualPoint_GetValue(level, &out), 0);
    EXPECT_EQ(Str(out), "FLOAT(-3.00)");
    EXPECT_EQ(VirtualPoint_Connect(level, "0a1b2c3d-0000-4000-8000-00000000000b.Src"), 0);
    EXPECT_EQ(VirtualPoint_ReceivedValue(level, &seven), 2) << "an input with connections hears only them";
    level->direction = VirtualPointDirection_OUTPUT;
    level->changeKind = VirtualChangeKind_NONE;
    EXPECT_EQ(VirtualPoint_WriteValue(level, &seven), 0);
    EXPECT_EQ(level->changeKind, (uint32_t)VirtualChangeKind_CLIENT_WRITE);
    EXPECT_EQ(VirtualPoint_SetValue(level, &seven), 0);
    EXPECT_EQ(level->changeKind, (uint32_t)VirtualChangeKind_CLIENT_WRITE) << "a pending client write stays urgent";
}

/* The pulse is edge-triggered and ends 250 ms later on the monotonic
 * clock, whatever the wall clock does meanwhile. */
TEST_F(PointTest, PulsesFireOnAnEdgeAndEndOnTheMonotonicClock)
{
    VirtualPoint *bell =
        Make(R"J({"name": "Bell", "type": 9, "pulse": "BOOL(True)", "default": "BOOL(False)"})J");
    ComValue on = Value("BOOL(True)"), off = Value("BOOL(False)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(bell, &on), 1) << "no edge since creation";
    EXPECT_EQ(VirtualPoint_ReceivedValue(bell, &off), 1);
    EXPECT_EQ(VirtualPoint_ReceivedValue(bell, &on), 0);
    EXPECT_EQ(Str(bell->receivedValue), "BOOL(True)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(bell, &on), 1);
    bell->sendDue = 0;
    clock.SetWall(clock.wall - 3600000);    /* the clock is set back an hour */
    VirtualPoint_Work(bell, clock.mono + 249);
    EXPECT_EQ(Str(bell->receivedValue), "BOOL(True)");
    VirtualPoint_Work(bell, clock.mono + 250);
    EXPECT_EQ(Str(bell->receivedValue), "BOOL(False)");
    EXPECT_EQ(bell->lastSendTime, clock.mono + 250) << "the end of a pulse is sent at once";
    EXPECT_EQ(VirtualPoint_ReceivedValue(bell, nullptr), 0) << "NULL always fires";
    EXPECT_EQ(bell->changeKind, (uint32_t)VirtualChangeKind_NONE);
}

TEST_F(PointTest, SixteenConnectionSlots)
{
    VirtualPoint *point = Make(R"J({"name": "Out", "direction": 1})J");
    EXPECT_EQ(VirtualPoint_IsConnected(point, nullptr), 0);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(VirtualPoint_Connect(point, (std::string(DEV_B) + ".p" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(VirtualPoint_Connect(point, (std::string(DEV_B) + ".p16").c_str()), -1);
    EXPECT_EQ(VirtualPoint_Connect(point, (std::string(DEV_B) + ".p3").c_str()), 1);
    EXPECT_EQ(VirtualPoint_Disconnect(point, (std::string(DEV_B) + ".p3").c_str()), 0);
    EXPECT_EQ(VirtualPoint_Disconnect(point, (std::string(DEV_B) + ".p3").c_str()), 1);
    EXPECT_EQ(VirtualPoint_Connect(point, (std::string(DEV_B) + ".p16").c_str()), 0) << "the freed slot is reused";
    for (int i = 0; i < 17; i++)
        VirtualPoint_Disconnect(point, (std::string(DEV_B) + ".p" + std::to_string(i)).c_str());
    EXPECT_EQ(point->hasConnections, 0);
}

/* A value set on an output reaches the connected input at the next send
 * slot: not before 50 ms after the last send. */
TEST_F(PointTest, AChangedValueReachesItsConnectionFiftyMsAfterTheLastSend)
{
    VirtualDevice *b = Device(DEV_B, R"J([{"name": "In", "type": 10}])J", "b");
    VirtualPoint *out = nullptr;
    json_t *definition = Json(R"J({"name": "Out", "direction": 1, "type": 10})J");
    ASSERT_EQ(VirtualDevice_CreatePoint(device, definition, &out), 0);
    ASSERT_EQ(VirtualDevice_ConnectPoint(device, "Out", (std::string(DEV_B) + ".In").c_str()), 0);
    VirtualPoint *in = (VirtualPoint *)LinkedList_GetFirst(&b->points);
    Work(2001);   /* the refresh send of every non-pulse point */
    Work(30);
    ComValue twelve = Value("FLOAT(12.00)");
    ASSERT_EQ(VirtualPoint_SetValue(out, &twelve), 0);
    Work(19);
    EXPECT_EQ(Str(in->receivedValue), "FLOAT(0.00)");
    Work(1);
    EXPECT_EQ(Str(in->receivedValue), "FLOAT(12.00)");
}

/* An input pulls its connections once a second; what it pulls takes its
 * type or is dropped. */
TEST_F(PointTest, APulledValueTakesTheInputsTypeOrIsDropped)
{
    VirtualDevice *source = Device(DEV_B, R"J([{"name": "Count", "direction": 1, "type": 1},
                                              {"name": "Label", "direction": 1, "type": 12}])J", "src");
    VirtualPoint *count = (VirtualPoint *)LinkedList_GetFirst(&source->points);
    VirtualPoint *label = (VirtualPoint *)LinkedList_GetLast(&source->points);
    json_t *definition = Json(R"J({"name": "Temp", "type": 10})J");
    VirtualPoint *temp = nullptr;
    ASSERT_EQ(VirtualDevice_CreatePoint(device, definition, &temp), 0);
    ASSERT_EQ(VirtualDevice_ConnectPoint(device, "Temp", (std::string(DEV_B) + ".Count").c_str()), 0);
    ComValue seven = Value("UI8(7)"), text = Value("STRING(warm)");
    VirtualPoint_SetValue(count, &seven);
    VirtualPoint_SetValue(label, &text);
    count->sendDue = label->sendDue = 0;
    Work(1100);
    EXPECT_EQ(Str(temp->receivedValue), "FLOAT(7.00)");
    VirtualDevice_DisconnectPoint(device, "Temp", (std::string(DEV_B) + ".Count").c_str());
    VirtualDevice_ConnectPoint(device, "Temp", (std::string(DEV_B) + ".Label").c_str());
    Work(1100);
    EXPECT_EQ(Str(temp->receivedValue), "FLOAT(7.00)");
    EXPECT_EQ(temp->receivedValue.type, FLOAT);
    EXPECT_TRUE(log.Contains("a value of type STRING from " + std::string(DEV_B) + ".Label does not convert"));
}

/* Without a watching client an unchanged point reports every 600000 ms;
 * with a heartbeat a changing point reports once a second and an
 * unchanged one every 4000 ms. Reports are seen as the client sees them. */
TEST_F(PointTest, ReportRatesFollowTheClientsHeartbeat)
{
    VirtualPoint *point = nullptr;
    ASSERT_EQ(VirtualDevice_CreatePoint(device, Json(R"J({"name": "Meter", "direction": 1, "type": 3})J"), &point), 0);
    EXPECT_NE(Ask("heartbeat", "{}"), "no answer");
    pushed.clear();
    for (uint32_t i = 1; i <= 50; i++) {   /* a new value every 100 ms for 5 s */
        ComValue value;
        ComValue_Clear(&value);
        value.type = UI32;
        memcpy(value.value, &i, 4);
        VirtualPoint_SetValue(point, &value);
        Run(100);
    }
    EXPECT_GE(pushed.size(), 4u);
    EXPECT_LE(pushed.size(), 6u);
    pushed.clear();
    EXPECT_NE(Ask("heartbeat", "{}"), "no answer");
    Run(12000);
    ASSERT_GE(pushed.size(), 2u);
    EXPECT_LE(pushed.size(), 4u) << "an unchanged point every 4000 ms";
    EXPECT_EQ(pushed.back().method, "value");
    EXPECT_EQ(pushed.back().body, "{\"src\":\"" + std::string(DEV_A) + ".Meter\",\"value\":\"UI32(50)\"}");

    Work(30001, 10);   /* the heartbeat expires */
    EXPECT_EQ(g_VirtualManager->heartbeatTime, 0u);
    uint64_t last = point->lastUpdateTime;
    Work(600000 - (clock.mono - last) - 10, 10);
    EXPECT_EQ(point->lastUpdateTime, last);
    Work(20, 10);
    EXPECT_GE(point->lastUpdateTime, last + 600000);
    EXPECT_LE(point->lastUpdateTime, last + 600010) << "unwatched, an unchanged point every 600000 ms";
}

TEST_F(PointTest, ALoggedPointWritesItsSeries)
{
    VirtualPoint *point = nullptr;
    ASSERT_EQ(VirtualDevice_CreatePoint(device,
                                        Json(R"J({"name": "Temp", "direction": 1, "type": 10, "unit": "C",
                                                  "logInterval": 60000})J"),
                                        &point),
              0);
    ASSERT_EQ(point->logging, 1);
    ASSERT_NE(point->series, nullptr);
    uuid expected;
    uuid_GenerateHash(&expected, (std::string("cdb-") + DEV_A + "-Temp").c_str());
    EXPECT_STREQ(point->seriesId.text, expected.text);
    EXPECT_STREQ(point->series->unit, "C");
    ComValue value = Value("FLOAT(21.50)");
    VirtualPoint_SetValue(point, &value);
    Work(180000, 100);
    uint64_t at = clock.wall - 60000;
    ComValue stored;
    ASSERT_EQ(TimeSeries_GetValue(point->series, &at, &stored, 1), 0);
    EXPECT_EQ(Str(stored), "FLOAT(21.50)");
    /* A second point of the same device and name cannot take the series. */
    VirtualPoint *twin = Make(R"J({"name": "Temp", "type": 10, "logInterval": 60000})J");
    EXPECT_EQ(twin->logging, 0);
    EXPECT_TRUE(log.Contains("VirtualPoint: TimeSeriesRegistry_Acquire failed: -1"));
    json_t *data = VirtualPoint_GetData(point);
    EXPECT_EQ(Text(json_object_get(data, "logUUID")), std::string("\"") + expected.text + "\"");
    json_decref(data);
}

/* A board that starts before it has the time cannot format a series; the
 * log starts once the clock is set instead of never. */
TEST_F(PointTest, ALogSetUpBeforeTheClockIsSetStartsOnceItIs)
{
    g_SystemTimeMS_IsSet = 0;
    VirtualPoint *point = nullptr;
    ASSERT_EQ(VirtualDevice_CreatePoint(device, Json(R"J({"name": "Flow", "direction": 1, "type": 10,
                                                          "logInterval": 60000})J"), &point), 0);
    EXPECT_EQ(point->logging, 0);
    EXPECT_TRUE(log.Has("VirtualPoint: VirtualPoint: TimeSeries_Create failed: -2"));
    Work(1000, 100);
    EXPECT_EQ(point->logging, 0);
    g_SystemTimeMS_IsSet = 1;
    ComValue value = Value("FLOAT(3.50)");
    VirtualPoint_SetValue(point, &value);
    Work(130000, 100);
    ASSERT_EQ(point->logging, 1);
    uint64_t at = clock.wall;
    ComValue stored;
    ASSERT_EQ(TimeSeries_GetValue(point->series, &at, &stored, 1), 0);
    EXPECT_EQ(Str(stored), "FLOAT(3.50)");
}
