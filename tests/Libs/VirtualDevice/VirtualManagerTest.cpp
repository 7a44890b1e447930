/* The manager: start-up and its failures, loading device files, creating
 * and destroying devices, point ids and the heartbeat. */
#include "VirtualTestSupport.h"

#include "Libs/Folder/Folder.h"

#include <sys/stat.h>

using namespace vmtest;

namespace {

struct LoadTest : ManagerTest {
    void Store(const char *name, const std::string &document) { WriteWholeFile(std::string("virtual/") + name, document); }
    void LoadTurn()
    {
        clock.Advance(1000);
        for (int turn = 0; turn < 8; turn++)   /* each finished one-shot entry ends its turn */
            Scheduler_Work(g_Scheduler->task, clock.mono);
    }
};

struct CreateCase {
    const char *definition;
    int result;
    const char *found;       /* the name of the device handed out, "" none */
};

} // namespace

TEST_F(LoadTest, DeviceFilesOfAModelAreLoadedOnceASecondAfterItRegisters)
{
    TestModel mbs;
    const char *first = "11111111-0000-4000-8000-000000000001", *second = "11111111-0000-4000-8000-000000000002";
    Store(std::string(first).append(".MBS").c_str(), R"J({"id": "11111111-0000-4000-8000-000000000001", "name": "one", "data": {"points": [{"name": "p"}]}})J");
    /* A file without "id" is the device its name says, not a new one. */
    Store(std::string(second).append(".MBS").c_str(), R"J({"name": "two", "data": {"points": []}})J");
    Store(std::string(first).append(".SHELLY").c_str(), R"J({"name": "other", "data": {}})J");
    Store("not-a-uuid-at-all.MBS", R"J({"name": "bad", "data": {}})J");
    Store("11111111-0000-4000-8000-000000000003.MBS", R"J({"name": "nodata"})J");
    mkdir("virtual/11111111-0000-4000-8000-000000000004.MBS", 0700);
    mbs.Register("MBS");
    TestModel self;
    Store("22222222-0000-4000-8000-000000000001.IO", R"J({"name": "io", "data": {}})J");
    self.Register("IO", 1);
    EXPECT_EQ(g_VirtualManager->devices.count, 0);
    LoadTurn();
    EXPECT_EQ(g_VirtualManager->devices.count, 2);
    VirtualDevice *two = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(second, &two), 0);
    EXPECT_STREQ(VirtualDevice_GetName(two), "two");
    EXPECT_EQ(Text(json_object_get(two->definition, "type")), "\"device\"");
    EXPECT_TRUE(log.Has("VirtualManager: Data object missing in device file: virtual/11111111-0000-4000-8000-000000000003.MBS"));
    EXPECT_TRUE(self.created.empty()) << "a self-managed model makes its devices itself";
    LoadTurn();
    EXPECT_EQ(g_VirtualManager->devices.count, 2) << "loaded once";
    int files = 0;
    FolderIterator iterator;
    ASSERT_EQ(Folder_Open(&iterator, "virtual"), 0);
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator))
        files++;
    Folder_Close(&iterator);
    EXPECT_EQ(files, 7 + 2) << "loading writes no new file";
}

TEST_F(ManagerTest, CreatingFindsExistingDevicesByIdOrName)
{
    Device(DEV_A, "[]", "Hall");
    const CreateCase cases[] = {
        {R"J({"id": "0A1B2C3D-0000-4000-8000-00000000000A", "name": "Other"})J", 1, "Hall"},
        {R"J({"name": "Hall"})J", 1, "Hall"},
        {R"J({"id": "", "name": ""})J", -2, ""},
        {R"J({"id": "0a1b2c3d-0000-4000-8000-00000000000b", "name": "Hall"})J", 0, "Hall"},
        {R"J({"name": "Porch", "data": {"fail": true}})J", -3, ""},
        {R"J([1, 2])J", -2, ""},
    };
    for (const CreateCase &c : cases) {
        json_t *definition = Json(c.definition);
        VirtualDevice *device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice("TST", definition, &device), c.result) << c.definition;
        EXPECT_EQ(device ? VirtualDevice_GetName(device) : "", std::string(c.found)) << c.definition;
        json_decref(definition);
    }
    json_t *definition = Json("{\"name\": \"x\"}");
    EXPECT_EQ(VirtualManager_CreateDevice("NOPE", definition, nullptr), -1);
    json_decref(definition);
    EXPECT_EQ(g_VirtualManager->devices.count, 2);
}

TEST_F(ManagerTest, DestroyingKeepsTheDeviceWhenItsFileCannotBeRemoved)
{
    VirtualDevice *device = Device(DEV_A, "[]");
    std::string path = DeviceFile(DEV_A, "TST");
    remove(path.c_str());
    mkdir(path.c_str(), 0700);
    WriteWholeFile(path + "/inside", "x");
    VirtualDevice *handle = device;
    EXPECT_EQ(VirtualManager_DestroyDevice(&handle, 1), -2);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, nullptr), 0);
    remove((path + "/inside").c_str());
    rmdir(path.c_str());
    EXPECT_EQ(VirtualManager_DestroyDevice(&handle, 1), 0) << "a file already gone counts as removed";
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(VirtualManager_DestroyDevice(&handle, 1), -1);
}

TEST_F(ManagerTest, PointIdsResolveOnlyLocalDevices)
{
    Device(DEV_A, R"J([{"name": "Lamp"}])J");
    VirtualPoint *point = nullptr;
    EXPECT_EQ(VirtualManager_GetPoint("0a1b2c3d-0000-4000-8000-00000000000a", &point), -1);
    EXPECT_TRUE(log.Contains("VirtualManager_ParseDestination: Failed to parse destination, missing point name"));
    EXPECT_EQ(VirtualManager_GetPoint("zz.Lamp", &point), -1);
    EXPECT_EQ(VirtualManager_GetPoint((std::string(REMOTE) + ".Lamp").c_str(), &point), -3);
    EXPECT_EQ(VirtualManager_GetPoint((std::string(DEV_A) + ".Lam").c_str(), &point), -2);
    EXPECT_EQ(VirtualManager_GetPoint("0A1B2C3D-0000-4000-8000-00000000000A.Lamp", &point), 0);
    EXPECT_STREQ(point->name, "Lamp");
    ComValue value;
    EXPECT_EQ(VirtualManager_ReceivePoint((std::string(REMOTE) + ".Lamp").c_str(), &value), -100)
        << "no remote value has arrived";
    EXPECT_EQ(VirtualManager_TransmitPoint(point, (std::string(REMOTE) + ".Lamp").c_str(), &value), -5);
    EXPECT_EQ(VirtualManager_TransmitPoint(point, nullptr, &value), 0);
}

TEST_F(ManagerTest, TheHeartbeatExpiresOneMillisecondAfterThirtySeconds)
{
    g_VirtualManager->heartbeatTime = clock.mono;
    VirtualManager_Work(clock.mono + 30000);
    EXPECT_NE(g_VirtualManager->heartbeatTime, 0u);
    VirtualManager_Work(clock.mono + 30001);
    EXPECT_EQ(g_VirtualManager->heartbeatTime, 0u);
    VirtualManager_Work(clock.mono + 30002);
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "VirtualManager", "VirtualManager_Work: Heartbeat timeout"), 1);
}

/* A manager that cannot start is never published; one that starts opens
 * the point-exchange session on the cloud device and ends its sessions
 * when it goes. */
TEST_F(ManagerTest, StartUpPublishesOnlyAWholeManagerAndItsSessionsEndWithIt)
{
    EXPECT_EQ(VirtualManager_Initialize(), 1);
    VirtualManager_Dispose();
    Gate::core = nullptr;
    EXPECT_EQ(VirtualManager_Initialize(), -2);
    EXPECT_EQ(g_VirtualManager, nullptr);
    EXPECT_EQ(VirtualManager_RegisterModel(nullptr, "device", "X", "X"), nullptr);
    json_t *definition = Json("{\"name\": \"x\"}");
    EXPECT_EQ(VirtualManager_CreateDevice("process", definition, nullptr), -1);
    json_decref(definition);
    Gate::core = core;
    WriteWholeFile("virtual-blocker", "");
    rmdir("virtual");
    int children = core->children.count;
    Gate::cloud = pair.a.device;
    int sessions = pair.a.device->sessions.count;
    ASSERT_EQ(rename("virtual-blocker", "virtual"), 0);
    EXPECT_EQ(VirtualManager_Initialize(), -4) << "a file where the folder belongs";
    EXPECT_EQ(g_VirtualManager, nullptr);
    EXPECT_EQ(core->children.count, children) << "the spawned session was given back";
    EXPECT_EQ(pair.a.device->sessions.count, sessions);
    remove("virtual");
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    wComSession *exchange = g_VirtualManager->exchangeSession;
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(Str(exchange->function), "STRING(VirtualDevice)");
    EXPECT_EQ(Str(exchange->channel), "UI8(0)");
    EXPECT_STREQ(exchange->utilizer.text, "0f7b1fae-fb55-4c0b-b3b4-515a8a312e9b");
    EXPECT_STREQ(g_VirtualManager->clientSession->utilizer.text, "7374f867-4d7e-4414-8ac9-11c5ff4b213c");
    EXPECT_EQ(Ask("points", R"J({"cmd": "get"})J"), R"J({"code":0,"data":[]})J");
    VirtualManager_Dispose();
    EXPECT_EQ(core->children.count, children);
    EXPECT_EQ(pair.a.device->sessions.count, sessions);
    EXPECT_EQ(Ask("list", "{}"), "no answer") << "nobody answers for a manager that is gone";
    ASSERT_EQ(VirtualManager_Initialize(), 0);
}

/* A device outlives its model's registration: it is listed, saved and
 * deleted without the model's handlers, whose component may be gone. */
TEST_F(ManagerTest, ADeviceOutlivesItsUnregisteredModel)
{
    TestModel gone;
    gone.Register("GONE");
    json_t *definition = Json(R"J({"id": "33333333-0000-4000-8000-000000000001", "data": {"points": [{"name": "p"}]}})J");
    VirtualDevice *device = nullptr;
    ASSERT_EQ(VirtualManager_CreateDevice("GONE", definition, &device), 0);
    json_decref(definition);
    VirtualManager_UnregisterModel(gone.model);
    EXPECT_EQ(VirtualManager_GetModel("GONE"), nullptr);
    json_t *list = Json(Ask("list", "{}"));
    EXPECT_NE(Text(list).find(R"J("model":"GONE")J"), std::string::npos);
    json_decref(list);
    EXPECT_EQ(VirtualDevice_SaveFile(device, VirtualChangeKind_SETTINGS), 0);
    Gate::allowed = 1;
    EXPECT_EQ(Ask("delete", R"J({"id": "33333333-0000-4000-8000-000000000001"})J"), R"J({"code":0,"data":{}})J");
    EXPECT_EQ(gone.destroys, 0);
}
