/* Devices: their files, the save timing and its back-off, points by name
 * and stored connections, pending data and the commit. */
#include "VirtualTestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

using namespace vmtest;

namespace {

struct DeviceTest : ManagerTest {
    std::string File(const char *id = DEV_A) { return FileText(DeviceFile(id, "TST")); }
    // A device reads its file while it is being made, so a test has to store the document before
    // it calls Device.
    void Store(const char *id, const std::string &document)
    {
        WriteWholeFile(DeviceFile(id, "TST"), document);
    }
};

} // namespace

TEST_F(DeviceTest, ANewDeviceWritesItsFileAtOnceWithoutTheDataOfASelfManagedModel)
{
    // The flag sits on the model that both rounds share, so it is set before each device is made.
    // Each round has its own id, so the second does not find the file of the first.
    for (uint8_t selfManaged : {0, 1}) {
        test.model->selfManaged = selfManaged;
        const char *id = selfManaged ? DEV_B : DEV_A;
        VirtualDevice *device = Device(id, "[]", selfManaged ? "b" : "a");
        ASSERT_NE(device, nullptr);
        // No work step runs before this read, so the file must come from the creation itself.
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
    // The old form keeps the bare value text under the point's name; the new form keeps an object
    // with settings and value there.
    Store(DEV_A, R"J({"id": "0a1b2c3d-0000-4000-8000-00000000000a", "values": {"Lamp": "BOOL(True)"}})J");
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "Lamp", "direction": 1, "type": 9}])J");
    VirtualPoint *lamp = (VirtualPoint *)LinkedList_GetFirst(&device->points);
    EXPECT_EQ(Str(lamp->currentValue), "BOOL(True)");
    // One step is enough: a value taken from the old form does not wait the ten minutes that an
    // owner's new value does.
    Work(1);
    json_t *file = json_load_file(DeviceFile(DEV_A, "TST").c_str(), 0, nullptr);
    EXPECT_EQ(Text(json_object_get(file, "values")), R"J({"Lamp":{"settings":{},"value":"BOOL(True)"}})J");
    json_decref(file);
}

TEST_F(DeviceTest, AStoredConnectionAttachesOnlyToThePointItNames)
{
    // Three entries are stored: one that names a point of this device, one whose point does not
    // exist, and one without the separator. The last two must be dropped without disturbing the
    // first.
    Store(DEV_A, std::string(R"J({"connections": ["Temp>)J") + DEV_B + R"J(.In", "Nope>x", "garbage"]})J");
    // T is a prefix of Temp, and Temp is a prefix of Temperature. A comparison that stops at the
    // shorter name, from either side, would attach the connection to the wrong point.
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "T"}, {"name": "Temperature"}, {"name": "Temp"}])J");
    for (LinkedListNode *node = device->points.head; node; node = node->next) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        EXPECT_EQ(point->hasConnections, strcmp(point->name, "Temp") == 0) << point->name;
    }
    VirtualPoint *found = nullptr;
    // The lookup takes the name up to the separator and ignores the rest, so a stored connection
    // string can be passed as it is. It gives 0 when found and 1 when not, and the result pointer
    // may be null.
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
    // The wait is 600000 ms. After 599000 ms the value may not be in the file yet; the 2000 ms
    // that follow bring the total to 601000 and the save is due.
    Work(599000, 1000);
    EXPECT_EQ(File().find("I32(5)"), std::string::npos);
    Work(2000, 1000);
    EXPECT_NE(File().find(R"J("Out":{"settings":{},"value":"I32(5)"})J"), std::string::npos);
    ComValue nine = Value("I32(9)");
    // A write from a client marks the point for an immediate save, so the single step after it is
    // enough, in contrast to the ten minutes above.
    EXPECT_EQ(VirtualPoint_WriteValue(in, &nine), 0);
    Work(1);
    EXPECT_NE(File().find(R"J("In":{"settings":{},"value":"I32(9)"})J"), std::string::npos)
        << "an input saves what it received";
    // The second argument has a lower and an upper bound: 0 and 6 are both refused with -1.
    EXPECT_EQ(VirtualDevice_SaveFile(device, 0), -1);
    EXPECT_EQ(VirtualDevice_SaveFile(device, 6), -1);
}

/* A save that cannot reach the card (here its ".tmp" cannot be made) is
 * reported once and retried after a growing back-off (tries at 0, 1000,
 * 3000, 7000, then 15000 ms), and the file it would have replaced stays
 * whole; the first save that takes again is reported once. */
TEST_F(DeviceTest, AFailedSaveIsRetriedWithABackOffAndLeavesTheOldFile)
{
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "In", "type": 7}])J");
    VirtualPoint *in = (VirtualPoint *)LinkedList_GetFirst(&device->points);
    std::string before = File();
    // A directory in the place of the temporary file makes opening it for writing fail even for
    // root, which plain permission bits would not do.
    ASSERT_EQ(mkdir((DeviceFile(DEV_A, "TST") + ".tmp").c_str(), 0700), 0);
    ComValue nine = Value("I32(9)");
    ASSERT_EQ(VirtualPoint_WriteValue(in, &nine), 0);
    // These 10000 ms cover the tries at 0, 1000, 3000 and 7000 ms, so four saves fail while only
    // one line may be logged.
    Work(10000);
    auto count = [&](const char *text) {
        int found = 0;
        for (const LoggedLine &line : log.lines)
            found += line.message.find(text) != std::string::npos;
        return found;
    };
    EXPECT_EQ(count("cannot be written"), 1) << "reported once, not at every try";
    EXPECT_EQ(File(), before);
    // The obstacle goes away at 10000 ms, but the next try is due at 15000. The 4000 ms that
    // follow end at 14000 with the old file in place, and 2000 more pass the due time.
    rmdir((DeviceFile(DEV_A, "TST") + ".tmp").c_str());
    Work(4000);
    EXPECT_EQ(File(), before) << "no try before the back-off is over";
    Work(2000);
    EXPECT_NE(File().find("I32(9)"), std::string::npos);
    // The change mark is cleared once the save has succeeded; clearing it at a failed try would
    // lose the value, as nothing would ask for another save.
    EXPECT_EQ(in->changeKind, (uint32_t)VirtualChangeKind_NONE);
    EXPECT_EQ(count("written again"), 1);
}

/* A new device whose first file the card refuses (a read-only or full
 * card) is made all the same and runs from memory; its file is reported
 * once and written once the card takes it. */
TEST_F(DeviceTest, ANewDeviceWhoseFileTheCardRefusesRunsFromMemoryAndIsStoredLater)
{
    // The obstacle has to exist before the device is made, because the first save happens during
    // creation.
    ASSERT_EQ(mkdir((DeviceFile(DEV_A, "TST") + ".tmp").c_str(), 0700), 0);
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "In", "type": 7}])J");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->points.count, 1);
    auto count = [&](const char *text) {
        int found = 0;
        for (const LoggedLine &line : log.lines)
            found += line.message.find(text) != std::string::npos;
        return found;
    };
    Work(10000);
    EXPECT_EQ(count("cannot be written"), 1) << "reported once, not at every try";
    // A failed save leaves nothing under the final name, so a later start cannot mistake a partial
    // file for a stored device.
    EXPECT_EQ(access(DeviceFile(DEV_A, "TST").c_str(), F_OK), -1);
    rmdir((DeviceFile(DEV_A, "TST") + ".tmp").c_str());
    // The wait is long enough to reach the next try of the back-off, whose gaps have grown in the
    // meantime.
    Work(20000);
    EXPECT_NE(File().find("\"values\""), std::string::npos);
    EXPECT_EQ(count("written again"), 1);
    EXPECT_EQ(count("cannot be written"), 1);
}

TEST_F(DeviceTest, PendingDataIsCommittedThroughTheModelAndRolledBackWhenCreateFails)
{
    VirtualDevice *device = Device(DEV_A, R"J([{"name": "A"}])J");
    // With no pending file there is nothing to commit, which is -1; an unreadable one gives -2
    // further down.
    EXPECT_EQ(VirtualDevice_CommitData(device), -1);
    json_t *data = VirtualDevice_GetData(device);
    // The "commited" flag is added to the answer only: the data given to the model and the data in
    // the device file do not have it. The caller owns the returned object and releases it.
    EXPECT_EQ(Text(data), R"J({"commited":true,"points":[{"name":"A"}]})J");
    json_decref(data);

    json_t *failing = Json(R"J({"points": [], "fail": true})J");
    ASSERT_EQ(VirtualDevice_SetData(device, failing), 0);
    json_decref(failing);
    data = VirtualDevice_GetData(device);
    EXPECT_EQ(Text(data), R"J({"commited":false,"fail":true,"points":[]})J");
    json_decref(data);
    // The list is emptied so that the creation of the device itself does not count. What remains
    // is the failing data at index 0 and the old data, put back, at index 1.
    test.created.clear();
    EXPECT_EQ(VirtualDevice_CommitData(device), -4);
    ASSERT_EQ(test.created.size(), 2u) << "the old data is created again";
    EXPECT_EQ(test.created[1], R"J({"points":[{"name":"A"}]})J");
    struct stat status;
    EXPECT_EQ(stat("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", &status), 0) << "the pending data stays";

    // Setting data again replaces the pending data left by the failed commit, so no separate
    // discard is needed.
    json_t *next = Json(R"J({"points": [{"name": "B"}, {"name": "C"}]})J");
    ASSERT_EQ(VirtualDevice_SetData(device, next), 0);
    json_decref(next);
    EXPECT_EQ(VirtualDevice_CommitData(device), 0);
    EXPECT_EQ(device->points.count, 2);
    // A successful commit removes the pending file and writes the device file within the call; no
    // work step runs before the next check.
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
    // The read above has already moved the broken file away. Without writing it again the commit
    // would find nothing pending and give -1 in place of -2.
    WriteWholeFile("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", "{broken");
    EXPECT_EQ(VirtualDevice_CommitData(device), -2);
    EXPECT_NE(stat("virtual/0a1b2c3d-0000-4000-8000-00000000000a.save", &status), 0) << "an unreadable one is set aside";
}

/* A stored file that does not load may be all that is left of what a user
 * set: it is kept under ".corrupt" with one ERR line, never removed or
 * written over, and a whole copy a cut save left as ".tmp" is used. */
struct TornCase {
    const char *what;
    const char *file;       /* under virtual/, after the device id */
    const char *copy;       /* the ".tmp" beside it, NULL none */
    int step;               /* 0 the device starts, 1 GetData, 2 CommitData */
    const char *expected;   /* what the step then shows */
};

TEST_F(DeviceTest, ATornFileIsSetAsideAndTheNewestWholeCopyUsed)
{
    const TornCase cases[] = {
        {"torn device file at start", ".TST", nullptr, 0, "{}"},
        {"torn device file with its copy", ".TST",
         R"J({"values": {"A": {"value": "I32(7)", "settings": {}}}, "connections": ["A>peer.In"]})J", 0, "I32(7)"},
        {"torn pending data, read", ".save", nullptr, 1, "true"},
        {"torn pending data with its copy, read", ".save", R"J({"points": []})J", 1, "false"},
        {"torn pending data, committed", ".save", nullptr, 2, "-2"},
        {"torn pending data with its copy, committed", ".save", R"J({"points": []})J", 2, "0"},
    };
    // The text ends inside a string, as after a save cut short, so it cannot parse as JSON.
    const std::string torn = "{\"values\": {\"A\": {\"value\": \"I32(";
    int round = 0;
    for (const TornCase &c : cases) {
        // The ids alternate, so a round does not use the device of the round just before it; every
        // second round returns to the same id and relies on the cleanup at the end of the loop.
        const char *id = round++ % 2 ? DEV_B : DEV_A;
        std::string path = std::string("virtual/") + id + c.file;
        // Pending data is read on demand, so for steps 1 and 2 the device exists before the torn
        // file is placed. For step 0 the device file is read at creation, so the device is made
        // later.
        VirtualDevice *device = c.step ? Device(id, R"J([{"name": "A"}])J") : nullptr;
        WriteWholeFile(path, torn);
        if (c.copy)
            WriteWholeFile(path + ".tmp", c.copy);
        // The log is emptied each round because the check below wants exactly one line for this
        // round's path.
        log.lines.clear();
        std::string shown;
        if (c.step == 0) {
            device = Device(id, R"J([{"name": "A"}])J");
            ASSERT_NE(device, nullptr) << c.what;
            shown = Text(json_object_get(device->definition, "values"));
        } else if (c.step == 1) {
            json_t *data = VirtualDevice_GetData(device);
            shown = Text(json_object_get(data, "commited"));
            json_decref(data);
        } else {
            shown = std::to_string(VirtualDevice_CommitData(device));
        }
        // The result is searched as text: "{}" means no stored value survived, "I32(7)" that the
        // copy was loaded, "true" that the committed data was given, and "false" that the pending
        // copy was.
        EXPECT_NE(shown.find(c.expected), std::string::npos) << c.what << ": " << shown;
        std::ifstream aside(path + ".corrupt");
        std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, torn) << c.what << ": the torn bytes are kept";
        EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "File", path + ": the " + (c.step ? "pending data" : "device file") +
                                                        " does not load as a JSON object; set aside as " + path +
                                                        ".corrupt"),
                  1)
            << c.what;
        if (c.step == 0 && c.copy) {
            // The device runs from the copy at first; the next work step writes it under the
            // proper name. The connection text is looked for because only the copy contained it.
            Work(1);
            EXPECT_NE(FileText(path).find("A>peer.In"), std::string::npos) << c.what << ": the copy takes its place";
        }
        // Everything a round leaves behind is removed, or the next round with the same id would
        // start from its files.
        VirtualManager_DestroyDevice(&device, 1);
        remove((path + ".corrupt").c_str());
        remove((path + ".tmp").c_str());
        remove(path.c_str());
    }
}

TEST_F(DeviceTest, BindingsAreKeptInTheFileAndComeBackWithIt)
{
    VirtualDevice *device = Device(DEV_A, "[]");
    json_t *bindings = Json(R"J({"room": "kitchen"})J");
    EXPECT_EQ(VirtualDevice_SetBindings(device, bindings), 0);
    // The caller gives up its own reference here, so the device must hold the bindings by itself.
    json_decref(bindings);
    // The second argument 0 takes the device out of memory and leaves its file, which is what the
    // new device with the same id then reads.
    VirtualManager_DestroyDevice(&device, 0);
    device = Device(DEV_A, "[]");
    EXPECT_EQ(Text(VirtualDevice_GetBindings(device)), R"J({"room":"kitchen"})J");
}
