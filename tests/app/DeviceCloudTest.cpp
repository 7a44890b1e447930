/* The device model as a client app reaches it: the core started against
 * the stand-in cloud router and auth server on the test clock, the device
 * manager on its core session, and a separate client process
 * (tests/peers/device_client.py) that talks to "STRING(VirtualDevice)"
 * through the router: it lists the devices, reads, writes and pulses
 * points, connects two of them, watches, and hears the pushed values,
 * which a second client on the network does not; a logged point writes
 * its series on the card. */
#include "CloudAppFixture.h"

#include "CoreSessionFake.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"


using namespace cloudtest;

namespace {

const char *const NETWORK = "5e7f0000-aaaa-4bbb-8ccc-0000000000a1";
const char *const APP = "c11e0000-0000-4000-8000-0000000000a9";
const char *const BYSTANDER = "c11e0000-0000-4000-8000-0000000000aa";   /* on the network, never asks */
const char *const BOARD = "0b0a0000-0000-4000-8000-0000000000b1";
const char *const LOGIC = "0b0a0000-0000-4000-8000-0000000000b2";

/* A model whose devices get the points their data lists. */
int CreatePoints(VirtualManagerModel *, void *, json_t *data, VirtualDevice *device)
{
    size_t index;
    json_t *definition;
    json_array_foreach(json_object_get(data, "points"), index, definition) {
        json_t *copy = json_deep_copy(definition);
        if (VirtualDevice_CreatePoint(device, copy, nullptr) != 0)
            json_decref(copy);
    }
    return 0;
}

class DeviceCloudTest : public CloudAppTest {
protected:
    StandInPeer app;
    StandInPeer bystander;
    coresession::Reset resetGate;

    void SetUp() override
    {
        CloudAppTest::SetUp();
        g_SystemTimeMS_IsSet = 1;     /* the series need the wall clock */
        Write("config.json", std::string("{\"network\": \"UUID(") + NETWORK + ")\"}");
        Boot();
        ASSERT_NE(g_VaruRori.coreSession, nullptr);
        coresession::core = g_VaruRori.coreSession->session;
        ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
        ASSERT_EQ(VirtualManager_Initialize(), 0);
        VirtualManagerModel *model = VirtualManager_RegisterModel(nullptr, "device", "TST", "Test device");
        ASSERT_NE(model, nullptr);
        model->create = CreatePoints;
        ASSERT_TRUE(app.Launch("device_client.py",
                               {"--router-port", std::to_string(router.port), "--controller", kDeviceId, "--network",
                                NETWORK, "--id", APP},
                               {"control", "ready"}));
        ASSERT_TRUE(bystander.Launch("device_client.py",
                                     {"--router-port", std::to_string(router.port), "--controller", kDeviceId,
                                      "--network", NETWORK, "--id", BYSTANDER},
                                     {"control", "ready"}));
    }

    void TearDown() override
    {
        VirtualManager_Dispose();
        TimeSeriesRegistry_Dispose();
        CloudAppTest::TearDown();
    }

    /* The app's request and the controller's answer, "no answer" when none
     * came within 5 s of test time. */
    std::string Ask(const std::string &method, const std::string &body)
    {
        size_t before = app.Lines("reply " + method + " ").size();
        EXPECT_TRUE(app.Command("ask " + method + " " + body));
        RunUntil([&] { return app.Lines("reply " + method + " ").size() > before; }, 5000);
        std::vector<std::string> replies = app.Lines("reply " + method + " ");
        return replies.size() > before ? replies.back().substr(7 + method.size()) : "no answer";
    }

    VirtualDevice *Device(const char *id, const char *name, const std::string &points)
    {
        json_t *definition = json_loads((std::string("{\"id\": \"") + id + "\", \"name\": \"" + name +
                                         "\", \"model\": \"TST\", \"data\": {\"points\": " + points + "}}")
                                            .c_str(),
                                        0, nullptr);
        VirtualDevice *device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice("TST", definition, &device), 0);
        json_decref(definition);
        return device;
    }

    VirtualPoint *Point(const std::string &id)
    {
        VirtualPoint *point = nullptr;
        EXPECT_EQ(VirtualManager_GetPoint(id.c_str(), &point), 0) << id;
        return point;
    }

    bool Pushed(const std::string &id, const std::string &value)
    {
        return !app.Lines("push value {\"src\":\"" + id + "\",\"value\":\"" + value + "\"}").empty();
    }
};

TEST_F(DeviceCloudTest, AnAppThroughTheRouterListsReadsWritesPulsesConnectsAndHearsTheValues)
{
    Device(BOARD, "Board", R"J([{"name": "Relay", "direction": 0, "type": 9},
        {"name": "Bell", "direction": 0, "type": 9, "pulse": "BOOL(True)", "default": "BOOL(False)"}])J");
    VirtualDevice *logic = Device(LOGIC, "Logic", R"J([{"name": "Heat", "direction": 1, "type": 9},
        {"name": "Temp", "direction": 1, "type": 10, "logInterval": 60000}])J");
    VirtualPoint *heat = (VirtualPoint *)LinkedList_GetFirst(&logic->points);
    VirtualPoint *temp = (VirtualPoint *)LinkedList_GetLast(&logic->points);
    const std::string relayId = std::string(BOARD) + ".Relay", heatId = std::string(LOGIC) + ".Heat";
    const std::string bellId = std::string(BOARD) + ".Bell", tempId = std::string(LOGIC) + ".Temp";
    ComValue on, off, warm;
    ComValue_Parse("BOOL(True)", &on);
    ComValue_Parse("BOOL(False)", &off);
    ComValue_Parse("FLOAT(22.50)", &warm);
    VirtualPoint_SetValue(heat, &on);
    ASSERT_TRUE(RunUntil([] { return g_CloudClient->lastReplyAt != 0; }, 20000)) << "the controller is not online";

    json_t *list = json_loads(Ask("list", "{}").c_str(), 0, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(json_integer_value(json_object_get(list, "code")), 0);
    EXPECT_EQ(json_array_size(json_object_get(json_object_get(list, "data"), "devices")), 2u);
    json_decref(list);

    EXPECT_EQ(Ask("point", "{\"cmd\": \"write\", \"id\": \"" + relayId + "\", \"value\": \"BOOL(True)\"}"),
              R"J({"code":0,"data":{"value":"BOOL(True)"}})J");
    ComValue value;
    VirtualPoint_GetValue(Point(relayId), &value);
    EXPECT_STREQ(ComValue_ToString(&value), "BOOL(True)") << "the board's owner takes the write over";
    EXPECT_EQ(Ask("point", "{\"cmd\": \"get\", \"id\": \"" + relayId + "\"}"),
              R"J({"code":0,"data":{"settings":{},"value":"BOOL(True)"}})J");
    EXPECT_EQ(Ask("point", "{\"cmd\": \"pulse\", \"id\": \"" + bellId + "\"}"),
              R"J({"code":0,"data":{"settings":{},"value":"BOOL(True)"}})J");
    RunUntil([] { return false; }, 400);
    VirtualPoint_GetValue(Point(bellId), &value);
    EXPECT_STREQ(ComValue_ToString(&value), "BOOL(False)") << "the pulse ended";

    const std::string connect = "{\"src\": \"" + relayId + "\", \"dst\": \"" + heatId + "\"}";
    EXPECT_EQ(Ask("connect", connect), R"J({"code":-403})J") << "connecting needs owner level";
    coresession::grantedScope = 1;
    EXPECT_EQ(Ask("connect", connect), R"J({"code":0,"data":{}})J");
    coresession::grantedScope = 0;
    EXPECT_EQ(Ask("heartbeat", "{}").substr(0, 10), R"J({"code":0,)J");

    VirtualPoint_SetValue(heat, &off);     /* the logic program turns the heat off */
    VirtualPoint_SetValue(temp, &warm);
    ASSERT_TRUE(RunUntil([&] { return Pushed(heatId, "BOOL(False)") && Pushed(tempId, "FLOAT(22.50)"); }, 20000))
        << "pushed values of the changed points";
    ASSERT_TRUE(RunUntil([&] { VirtualPoint_GetValue(Point(relayId), &value); return Pushed(relayId, "BOOL(False)"); },
                         20000))
        << "the relay pulled the connected output and its new value was pushed";

    EXPECT_TRUE(bystander.Lines("push ").empty()) << "pushes go to the watching app only";

    EXPECT_EQ(Ask("heartbeat", "{}").substr(0, 10), R"J({"code":0,)J");
    RunUntil([] { return false; }, 61000);
    uint64_t at = clock.wall;
    ASSERT_EQ(TimeSeries_GetValue(temp->series, &at, &value, 1), 0);
    EXPECT_STREQ(ComValue_ToString(&value), "FLOAT(22.50)");
}

} // namespace
