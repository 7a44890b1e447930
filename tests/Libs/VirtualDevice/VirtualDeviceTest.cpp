/* Devices: their files, the save timing and its back-off, points by name
 * and stored connections, pending data and the commit. */
#include "VirtualTestSupport.h"

#include <sys/stat.h>

using namespace vmtest;

namespace {

struct DeviceTest : ManagerTest {
    std::string File(const char *id = DEV_A) { return FileText(DeviceFile(id, "TST")); }
    void Store(const char *id, const std::string &document)
    {
        WriteWholeFile(DeviceFile(id, "TST"), document);
    }
};

} // namespace

TEST_F(DeviceTest, ANewDeviceWritesItsFileAtOnceWithoutTheDataOfASelfManagedModel)
{
    for (uint8_t selfManaged : {0, 1}) {
        test.model->selfManaged = selfManaged;
        const char *id = selfManaged ? DEV_B : DEV_A;
        VirtualDevice *device = Device(id, "[]", selfManaged ? "b" : "a");
        ASSERT_NE(device, nullptr);
        json_t *file = json_load_file(DeviceFile(id, "TST").c_str(), 0, nullptr);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Text(json_object_get(file, "connections")), "[]");
        EXPECT_EQ(Text(json_object_get(file, "values")), "{}");
        EXPECT_EQ(Text(json_object_get(file, "type")), "\"device\"");
        EXPECT_EQ(json_object_get(file, "data") != nullptr, !selfManaged) << (int)selfManaged;
        json_decref(file);
        EXPECT_NE(json_object_get(device->definition, "data"), nullptr) << "the device keeps its data in memory";
    }
}

TEST_F(DeviceTest, AnOldFormValueIsTakenAndRewrittenAtTheNextWorkStep)
{
    Store(DEV_A, R"J({"id": "0a1b2c3d-0000-4000-8000-00000000000a", "values": {"Lamp": "BOOL(True)"}})J");
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "Lamp", "direction": 1, "type": 9}])J");
    VirtualPoint *lamp = (VirtualPoint *)LinkedList_GetFirst(&device->points);
    EXPECT_EQ(Str(lamp->currentValue), "BOOL(True)");
    Work(1);
    json_t *file = json_load_file(DeviceFile(DEV_A, "TST").c_str(), 0, nullptr);
    EXPECT_EQ(Text(json_object_get(file, "values")), R"J({"Lamp":{"settings":{},"value":"BOOL(True)"}})J");
    json_decref(file);
}

TEST_F(DeviceTest, AStoredConnectionAttachesOnlyToThePointItNames)
{
    Store(DEV_A, std::string(R"J({"connections": ["Temp>)J") + DEV_B + R"J(.In", "Nope>x", "garbage"]})J");
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "T"}, {"name": "Temperature"}, {"name": "Temp"}])J");
    for (LinkedListNode *node = device->points.head; node; node = node->next) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        EXPECT_EQ(point->hasConnections, strcmp(point->name, "Temp") == 0) << point->name;
    }
    VirtualPoint *found = nullptr;
    EXPECT_EQ(VirtualDevice_GetPoint(device, "Temp>anything", &found), 0);
    EXPECT_STREQ(found->name, "Temp");
    EXPECT_EQ(VirtualDevice_GetPoint(device, "Tem", nullptr), 1);
}

TEST_F(DeviceTest, OwnerValuesWaitTenMinutesAClientWriteIsSavedAtOnce)
{
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "Out", "direction": 1, "type": 7}, {"name": "In", "type": 7}])J");
    VirtualPoint *out = (VirtualPoint *)LinkedList_GetFirst(&device->points);
    VirtualPoint *in = (VirtualPoint *)LinkedList_GetLast(&device->points);
    Work(1);
    ComValue five = Value("I32(5)");
    VirtualPoint_SetValue(out, &five);
    Work(599000, 1000);
    EXPECT_EQ(File().find("I32(5)"), std::string::npos);
    Work(2000, 1000);
    EXPECT_NE(File().find(R"J("Out":{"settings":{},"value":"I32(5)"})J"), std::string::npos);
    ComValue nine = Value("I32(9)");
    EXPECT_EQ(VirtualPoint_WriteValue(in, &nine), 0);
    Work(1);
    EXPECT_NE(File().find(R"J("In":{"settings":{},"value":"I32(9)"})J"), std::string::npos)
        << "an input saves what it received";
    EXPECT_EQ(VirtualDevice_SaveFile(device, 0), -1);
    EXPECT_EQ(VirtualDevice_SaveFile(device, 6), -1);
}

/* A save that cannot reach the card (here its ".tmp" cannot be made) is
 * retried after a growing back-off, and the file it would have replaced
 * stays whole. */
TEST_F(DeviceTest, AFailedSaveIsRetriedWithABackOffAndLeavesTheOldFile)
{
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "In", "type": 7}])J");
    VirtualPoint *in = (VirtualPoint *)LinkedList_GetFirst(&device->points);
    std::string before = File();
    ASSERT_EQ(mkdir((DeviceFile(DEV_A, "TST") + ".tmp").c_str(), 0700), 0);
    ComValue nine = Value("I32(9)");
    ASSERT_EQ(VirtualPoint_WriteValue(in, &nine), 0);
    Work(10000);
    int attempts = 0;
    for (const LoggedLine &line : log.lines)
        attempts += line.message.find("VirtualDevice_SaveFile failed with error code: -3") != std::string::npos;
    EXPECT_EQ(attempts, 4) << "at 0, 1000, 3000 and 7000 ms";
    EXPECT_EQ(File(), before);
    rmdir((DeviceFile(DEV_A, "TST") + ".tmp").c_str());
    Work(8000);
    EXPECT_NE(File().find("I32(9)"), std::string::npos);
    EXPECT_EQ(in->changeKind, (uint32_t)VirtualChangeKind_NONE);
}

TEST_F(DeviceTest, PendingDataIsCommittedThroughTheModelAndRolledBackWhenCreateFails)
{
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "A"}])J");
    EXPECT_EQ(VirtualDevice_CommitData(device), -1);
    json_t *data = VirtualDevice_GetData(device);
    EXPECT_EQ(Text(data), R"J({"commited":true,"points":[{"name":"A"}]})J");
    json_decref(data);

    json_t *failing = Json(R"J({"points": [], "fail": true})J");
    ASSERT_EQ(VirtualDevice_SetData(device, failing), 0);
    json_decref(failing);
    data = VirtualDevice_GetData(device);
    EXPECT_EQ(Text(data), R"J({"commited":false,"fail":true,"points":[]})J");
    json_decref(data);
    test.created.clear();
    EXPECT_EQ(VirtualDevice_CommitData(device), -4);
    ASSERT_EQ(test.created.size(), 2u) << "the old data is created again";
    EXPECT_EQ(test.created[1], R"J({"points":[{"name":"A"}]})J");
    struct stat status;
    EXPECT_EQ(stat("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", &status), 0) << "the pending data stays";

    json_t *next = Json(R"J({"points": [{"name": "B"}, {"name": "C"}]})J");
    ASSERT_EQ(VirtualDevice_SetData(device, next), 0);
    json_decref(next);
    EXPECT_EQ(VirtualDevice_CommitData(device), 0);
    EXPECT_EQ(device->points.count, 2);
    EXPECT_NE(stat("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", &status), 0);
    EXPECT_NE(File().find(R"J("data":{"points":[{"name":"B"},{"name":"C"}]})J"), std::string::npos);
    data = VirtualDevice_GetData(device);
    EXPECT_EQ(Text(json_object_get(data, "commited")), "true");
    json_decref(data);

    WriteWholeFile("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", "{broken");
    data = VirtualDevice_GetData(device);
    EXPECT_EQ(Text(json_object_get(data, "commited")), "true") << "unreadable pending data gives the committed data";
    json_decref(data);
    EXPECT_NE(stat("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", &status), 0);
    WriteWholeFile("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", "{broken");
    EXPECT_EQ(VirtualDevice_CommitData(device), -2);
    EXPECT_NE(stat("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", &status), 0) << "an unreadable one is removed";
}

TEST_F(DeviceTest, BindingsAreKeptInTheFileAndComeBackWithIt)
{
    VirtualDevice *device = Device(DEV_A, "[]");
    json_t *bindings = Json(R"J({"room": "kitchen"})J");
    EXPECT_EQ(VirtualDevice_SetBindings(device, bindings), 0);
    json_decref(bindings);
    VirtualManager_DestroyDevice(&device, 0);
    device = Device(DEV_A, "[]");
    EXPECT_EQ(Text(VirtualDevice_GetBindings(device)), R"J({"room":"kitchen"})J");
}
