/* The client update push: the ring, its limits, who hears it; and the main
 * road of a client from listing to pushed values. */
#include "VirtualTestSupport.h"

#include "Libs/TimeSeries/TimeSeries.h"

using namespace vmtest;

namespace {

std::string Id(int n)
{
    return std::string(DEV_A) + ".p" + std::to_string(n);
}

} // namespace

TEST_F(ManagerTest, TheRingCoalescesByPointAndHolds256)
{
    EXPECT_EQ(VirtualManager_EnqueueUpdate(nullptr, "UI8(1)", 0), -1);
    EXPECT_EQ(VirtualManager_EnqueueUpdate(Id(0).c_str(), "UI8(1)", 0), 0);
    EXPECT_EQ(VirtualManager_EnqueueUpdate(Id(0).c_str(), "UI8(2)", 0), 0);
    EXPECT_EQ(g_VirtualManager->queueCount, 1);
    EXPECT_STREQ(g_VirtualManager->queue[g_VirtualManager->queueHead].value, "UI8(2)");
    for (int i = 1; i < 256; i++)
        ASSERT_EQ(VirtualManager_EnqueueUpdate(Id(i).c_str(), "UI8(1)", 0), 0);
    EXPECT_EQ(VirtualManager_EnqueueUpdate(Id(256).c_str(), "UI8(1)", 0), -2);
    EXPECT_EQ(VirtualManager_EnqueueUpdate(Id(7).c_str(), "UI8(9)", 0), 0) << "a queued point still takes its value";
    /* A long name is cut at a character boundary, so its body can be made. */
    VirtualManager_PumpUpdates();
    EXPECT_EQ(g_VirtualManager->queueCount, 0) << "no client has been active";
    std::string longId = std::string(DEV_A) + "." + std::string(89, 'x') + "\xc3\xa4\xc3\xa4";
    EXPECT_EQ(VirtualManager_EnqueueUpdate(longId.c_str(), "UI8(1)", 0), 0);
    EXPECT_EQ(strlen(g_VirtualManager->queue[g_VirtualManager->queueHead].pointId), 126u);
}

TEST_F(ManagerTest, AtMostFourPushesAreInFlightAndAnActiveClientIsNeeded)
{
    EXPECT_NE(Ask("list", "{}"), "no answer");
    uint64_t authorized = g_VirtualManager->authorizedTime;
    for (int i = 0; i < 6; i++)
        VirtualManager_EnqueueUpdate(Id(i).c_str(), "BOOL(True)", 0);
    for (int i = 0; i < 6; i++) {   /* the transport is not stepped, so nothing is removed */
        VirtualManager_PumpUpdates();
        clock.Advance(10);
    }
    EXPECT_EQ(g_VirtualManager->inFlight, 4);
    EXPECT_EQ(g_VirtualManager->queueCount, 2);
    pushed.clear();
    Run(200);
    ASSERT_EQ(pushed.size(), 6u);
    EXPECT_EQ(pushed[5].body, "{\"src\":\"" + Id(5) + "\",\"value\":\"BOOL(True)\"}");
    EXPECT_EQ(g_VirtualManager->inFlight, 0);

    VirtualManager_EnqueueUpdate(Id(1).c_str(), "BOOL(False)", 0);
    clock.SetMono(authorized + 15000);
    g_VirtualManager->inFlight = 4;
    VirtualManager_PumpUpdates();
    EXPECT_EQ(g_VirtualManager->queueCount, 1) << "exactly 15000 ms after the last request the client is active";
    clock.SetMono(authorized + 15001);
    VirtualManager_PumpUpdates();
    EXPECT_EQ(g_VirtualManager->queueCount, 0);
}

/* On a full ring a point still updates its own entry; one without an
 * entry is refused; a point destroyed while queued leaves a plain entry. */
TEST_F(ManagerTest, PointsOnAFullRingKeepTheirEntryOrWait)
{
    VirtualDevice *device = Device(DEV_B, R"J([{"name": "a", "type": 1}, {"name": "b", "type": 1}])J");
    VirtualPoint *a = (VirtualPoint *)LinkedList_GetFirst(&device->points);
    VirtualPoint *b = (VirtualPoint *)LinkedList_GetLast(&device->points);
    ComValue one = Value("UI8(1)"), two = Value("UI8(2)");
    g_VirtualManager->authorizedTime = clock.mono;   /* a client is active ... */
    g_VirtualManager->inFlight = 4;                  /* ... and its link is busy */
    ASSERT_EQ(VirtualManager_PointUpdate(a, &one), 0);
    for (int i = 1; i < 256; i++)
        ASSERT_EQ(VirtualManager_EnqueueUpdate(Id(i).c_str(), "UI8(1)", 0), 0);
    EXPECT_EQ(VirtualManager_PointUpdate(b, &one), -2);
    EXPECT_EQ(VirtualManager_PointUpdate(a, &two), 0);
    EXPECT_STREQ(g_VirtualManager->queue[a->updateSlot - 1].value, "UI8(2)");
    VirtualManagerUpdate *entry = &g_VirtualManager->queue[a->updateSlot - 1];
    ASSERT_EQ(VirtualDevice_DestroyPoint(device, &a), 0);
    EXPECT_EQ(entry->point, nullptr);
    EXPECT_EQ(std::string(entry->pointId), std::string(DEV_B) + ".a");
    g_VirtualManager->authorizedTime = 0;
    VirtualManager_PumpUpdates();   /* no client: emptied, b may queue again */
    EXPECT_EQ(VirtualManager_PointUpdate(b, &one), 0);
}

/* Pushes go to a client only while it is still allowed to read. */
TEST_F(ManagerTest, PushesStopWhenTheClientLosesItsRights)
{
    EXPECT_NE(Ask("list", "{}"), "no answer");
    Gate::allowed = -1;
    VirtualManager_EnqueueUpdate(Id(1).c_str(), "BOOL(True)", 0);
    pushed.clear();
    Run(100);
    EXPECT_TRUE(pushed.empty());
    EXPECT_EQ(g_VirtualManager->queueCount, 0);
    EXPECT_EQ(g_VirtualManager->authorizedTime, 0u);
}

/* What an app does: list, read, write, pulse, connect two points, watch
 * the pushed values, and find the logged series on the card. */
TEST_F(ManagerTest, AClientListsReadsWritesPulsesConnectsAndHearsTheValues)
{
    Device(DEV_A, R"J([{"name": "Relay", "direction": 0, "type": 9},
                       {"name": "Bell", "direction": 0, "type": 9, "pulse": "BOOL(True)", "default": "BOOL(False)"}])J",
           "Board");
    VirtualDevice *logic = Device(DEV_B, R"J([{"name": "Heat", "direction": 1, "type": 9},
                       {"name": "Temp", "direction": 1, "type": 10, "logInterval": 60000}])J", "Logic");
    VirtualPoint *heat = (VirtualPoint *)LinkedList_GetFirst(&logic->points);
    VirtualPoint *temp = (VirtualPoint *)LinkedList_GetLast(&logic->points);
    VirtualPoint *relay = Point(std::string(DEV_A) + ".Relay");
    const std::string relayId = std::string(DEV_A) + ".Relay", heatId = std::string(DEV_B) + ".Heat";
    ComValue on = Value("BOOL(True)");
    VirtualPoint_SetValue(heat, &on);

    json_t *list = Json(Ask("list", "{}"));
    EXPECT_EQ(json_array_size(json_object_get(json_object_get(list, "data"), "devices")), 2u);
    json_decref(list);
    EXPECT_EQ(Ask("point", "{\"cmd\": \"write\", \"id\": \"" + relayId + "\", \"value\": \"BOOL(True)\"}"),
              R"J({"code":0,"data":{"value":"BOOL(True)"}})J");
    ComValue value;
    EXPECT_EQ(VirtualPoint_GetValue(relay, &value), 0) << "the board's owner takes the write over";
    EXPECT_EQ(Str(value), "BOOL(True)");
    EXPECT_EQ(Ask("point", "{\"cmd\": \"get\", \"id\": \"" + relayId + "\"}"),
              R"J({"code":0,"data":{"settings":{},"value":"BOOL(True)"}})J");
    EXPECT_EQ(Ask("point", "{\"cmd\": \"pulse\", \"id\": \"" + std::string(DEV_A) + ".Bell\"}"),
              R"J({"code":0,"data":{"settings":{},"value":"BOOL(True)"}})J");

    Gate::allowed = 1;
    EXPECT_EQ(Ask("connect", "{\"src\": \"" + relayId + "\", \"dst\": \"" + heatId + "\"}"), R"J({"code":0,"data":{}})J");
    EXPECT_NE(Ask("heartbeat", "{}"), "no answer");
    pushed.clear();
    ComValue off = Value("BOOL(False)");
    VirtualPoint_SetValue(heat, &off);   /* the logic program turns the heat off */
    ComValue warm = Value("FLOAT(22.50)");
    VirtualPoint_SetValue(temp, &warm);
    Run(1500);
    EXPECT_EQ(Str(relay->receivedValue), "BOOL(False)") << "the relay pulled the connected output";
    VirtualPoint_GetValue(relay, &value);
    Run(1500);
    std::vector<std::string> bodies;
    for (const Pushed &p : pushed)
        bodies.push_back(p.method + " " + p.body);
    auto heard = [&](const std::string &id, const char *v) {
        std::string body = "value {\"src\":\"" + id + "\",\"value\":\"" + v + "\"}";
        return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
    };
    EXPECT_TRUE(heard(heatId, "BOOL(False)"));
    EXPECT_TRUE(heard(relayId, "BOOL(False)"));
    EXPECT_TRUE(heard(std::string(DEV_B) + ".Temp", "FLOAT(22.50)"));

    Gate::allowed = 0;
    EXPECT_EQ(Ask("heartbeat", "{}").substr(0, 10), R"J({"code":0,)J");
    Run(60000);
    uint64_t at = clock.wall;
    ASSERT_EQ(TimeSeries_GetValue(temp->series, &at, &value, 1), 0);
    EXPECT_EQ(Str(value), "FLOAT(22.50)");
}
