/* The hardware service and its panel master: the service's start and stop
 * over the stand-in I/O board and panel bridge on their ptys, the "IO"
 * model's handlers as a client reaches them, the discovery answer, the
 * clock keeping and the routing of the bridge's events. */
#include "../Link/LinkRig.h"
#include "ServiceRig.h"

#include "Libs/Communication/ComID.h"
#include "Libs/Hardware/HardwareMaster.h"
#include "Libs/Hardware/HardwareService.h"
#include "Libs/Quintara/I2C_Serial.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <algorithm>
#include <dirent.h>
#include <limits.h>
#include <list>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the process's own descriptor table through /proc and gives the link target of each entry,
// so that two calls can be compared for leaks. A failed opendir gives an empty list.
std::vector<std::string> OpenDescriptors()
{
    std::vector<std::string> out;
    DIR *dir = opendir("/proc/self/fd");
    while (struct dirent *entry = dir ? readdir(dir) : nullptr) {
        // Passes over "." and ".." and the descriptor opendir itself holds, which would otherwise
        // add one to every list.
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir))
            continue;
        char target[PATH_MAX] = "";
        // readlink writes no terminating zero, so the text is built from the returned length. An
        // unreadable link still goes in as "?", because callers compare the number of entries.
        ssize_t n = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof(target) - 1);
        out.push_back(n > 0 ? std::string(target, n) : "?");
    }
    if (dir)
        closedir(dir);
    return out;
}

// Counts how many open descriptors lead to one path. The links in /proc carry resolved paths, so
// the argument goes through realpath first: a symlink's own name would never match. A path that
// cannot be resolved is compared as it stands.
int DescriptorsTo(const std::string &path)
{
    char real[PATH_MAX];
    std::string target = realpath(path.c_str(), real) ? real : path;
    int count = 0;
    for (const std::string &d : OpenDescriptors())
        count += d == target;
    return count;
}

// Walks the worker's priority list and leaves out tasks already marked deleted, since those can
// still be linked there when the count is taken.
int LivePrioTasks()
{
    int count = 0;
    for (LinkedListNode *n = g_StateMachineWorker.prioTasks.head; n; n = n->next)
        count += !((StateMachineTask *)n->data)->deleted;
    return count;
}

/* The service on the real worker, with the board and the panel (either may
 * be left out) behind the platform's "/dev/ttyUSB4" and "/dev/ttyUSB3". */
struct ServiceRig {
    // Members are destroyed in reverse order: the peers go first and the clock last, after the
    // destructor's body has disposed of the service.
    TestClock clock;
    InTempDir here;
    SandboxRoot root;
    LogCapture log;
    ManagerRig manager;
    ControlledPeer board, panel;

    // Prepares everything but does not start the service; the tests call HardwareService_Start
    // themselves. It returns false at the first peer or symlink that fails. A line left out has no
    // entry under the sandbox's /dev, which is how a test plays a board or panel that is not
    // plugged in.
    bool Start(bool withBoard, bool withPanel)
    {
        manager.Start();
        mkdir(root.Path("/dev").c_str(), 0755);
        if (withBoard && (!board.Start("io_board.py", here.dir.File("board.sock"),
                                       {"--channels", R"([{"type": 3, "direction": 2, "name": "DO1"}])"}) ||
                          symlink(board.pty.c_str(), root.Path("/dev/ttyUSB4").c_str()) != 0))
            return false;
        if (withPanel && (!panel.Start("panel_bridge.py", here.dir.File("panel.sock")) ||
                          symlink(panel.pty.c_str(), root.Path("/dev/ttyUSB3").c_str()) != 0))
            return false;
        board.Command("time " + std::to_string(clock.mono));
        // The service lives in a global that the destructor hands to HardwareService_Dispose. The
        // block is zeroed so that every pointer and flag in it starts as null or 0.
        g_HardwareService = (HardwareService *)WAllocator_Alloc(sizeof(HardwareService));
        memset(g_HardwareService, 0, sizeof(HardwareService));
        return true;
    }
    /* An answer the panel's bridge awaits has come (in real time) before the
     * test clock moves on: the peer's speed must not decide its time-out. */
    void AwaitPanelAnswer()
    {
        const HardwareMaster &master = g_HardwareService->master;
        // Waits only when the bridge has an acknowledgement or a read outstanding on an open port.
        // Otherwise each step of Run could lose 200 ms of real time for nothing.
        if (!master.bridge || !master.panelPortInitialized || master.panelPort.fd < 0 ||
            !(master.bridge->ackPending || master.bridge->readPending))
            return;
        struct pollfd p = {master.panelPort.fd, POLLIN, 0};
        // The result is not looked at: an answer, or 200 ms without one, both let the test clock
        // go on, so a silent panel still runs into its time-out.
        poll(&p, 1, 200);
    }
    // Moves test time on in steps of 10 ms, so Run(8000) makes 800 steps and Run(15) makes two. In
    // each step the clock advances first, then the worker, the virtual manager and the client's
    // side work with that same time, and the board hears of it last.
    void Run(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 10) {
            AwaitPanelAnswer();
            clock.Advance(10);
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            VirtualManager_Work(now);
            manager.Step(now);
            board.Command("time " + std::to_string(now));
        }
    }
    // The body runs before any member is destroyed, so the service is taken down while its ptys,
    // the manager and the clock still exist.
    ~ServiceRig() { HardwareService_Dispose(); }
};

// Takes the open descriptors and live priority tasks as a baseline, then starts and stops the
// service three times. While it runs there must be exactly two more tasks and one descriptor per
// line; after each stop both counts must be back at the baseline.
TEST(HardwareServiceLife, StopAndStartLeaveOneBridgeTaskOneDescriptorPerLineAndNoLeak)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start(true, true));
    rig.Run(100);
    // Taken after the first 100 ms, so that what the manager opens for itself is part of the
    // baseline. A manager that is not up leaves the list empty, and the size comparison after the
    // stop then fails.
    const std::vector<std::string> before = rig.manager.up ? OpenDescriptors() : std::vector<std::string>();
    const int prio = LivePrioTasks();
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(0, HardwareService_Start(nullptr));
        // Only the last round starts twice. The checks that follow are the same as in the other
        // rounds, so a second task or a second descriptor from the repeated start would show in
        // them.
        if (round == 2) {
            ASSERT_EQ(0, HardwareService_Start(nullptr)) << "a start over a started service";
        }
        rig.Run(200);
        ASSERT_EQ("ok", rig.panel.Command("hello"));
        rig.Run(8000);
        EXPECT_EQ(prio + 2, LivePrioTasks()) << "round " << round << ": the master's task and the bridge's";
        EXPECT_EQ(1, DescriptorsTo(rig.board.pty)) << "round " << round;
        EXPECT_EQ(1, DescriptorsTo(rig.panel.pty)) << "round " << round;
        ASSERT_NE(nullptr, g_Hardware);
        EXPECT_EQ(1, g_Hardware->peerOnline) << "the board's heartbeats arrive";
        ASSERT_NE(nullptr, g_Hardware->ioDevice);
        EXPECT_EQ(1, g_HardwareService->master.driver->broughtUp) << "the panel's display was brought up";
        ASSERT_EQ(0, HardwareService_Stop(nullptr));
        // Two steps in which the worker can finish with the stopped tasks before they and the
        // descriptors are counted.
        rig.Run(20);
        EXPECT_EQ(nullptr, g_Hardware);
        EXPECT_EQ(prio, LivePrioTasks());
        EXPECT_EQ(before.size(), OpenDescriptors().size()) << "round " << round;
    }
    // The path is relative: InTempDir has made a temporary folder the working one, so no
    // hardware.dat from elsewhere can be found here.
    struct stat st;
    EXPECT_EQ(0, stat("hardware.dat", &st)) << "the board's file system lives in the working folder";
}

// With neither line present the start must still succeed and the IO device must exist, built from
// settings alone with an empty channel list. A reset is refused with -2, and the refusal also
// shows in the status document as state 5, "Failed".
TEST(HardwareServiceLife, WithoutABoardTheIoDeviceStandsOnItsSettingsAndTheResetFailsOffline)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start(false, false));
    ASSERT_EQ(0, HardwareService_Start(nullptr));
    rig.Run(5000);
    ASSERT_NE(nullptr, g_Hardware);
    ASSERT_NE(nullptr, g_Hardware->ioDevice);
    EXPECT_EQ(0, g_Hardware->peerOnline);
    VirtualManagerModel *model = g_Hardware->model;
    // Called through the model's own function pointers and context, the way a caller that knows
    // only the model would reach it.
    EXPECT_EQ(-2, model->reset(model->context, g_Hardware->ioDevice->id.text)) << "MCU offline";
    json_t *status = model->resetStatus(model->context);
    EXPECT_EQ(R"({"error":1,"errorStr":"MCU offline","peerOnline":false,"state":5,"stateStr":"Failed"})",
              JsonText(status));
    json_decref(status);
    // json_object_get lends its result, so data belongs to the device's definition and is not
    // released, unlike the status document above, which the caller owns.
    json_t *data = json_object_get(g_Hardware->ioDevice->definition, "data");
    EXPECT_EQ(2, json_integer_value(json_object_get(data, "version")));
    EXPECT_EQ(0u, json_array_size(json_object_get(data, "peripherals")));
    EXPECT_NE(nullptr, g_HardwareService->master.task) << "the panel master runs without the board";
}

/* ---- The model's handlers, as a client reaches them */

const std::string kChannels = R"([{"type": 3, "id": 0, "direction": 2, "name": "DO1"},)"
                              R"( {"type": 2, "id": 0, "direction": 1, "name": "DI1"},)"
                              R"( {"type": 10, "id": 0, "direction": 1, "name": "INT/RTC"}])";

// Each test begins with a board whose three channels are synced: index 0 is the output DO1, 1 the
// input DI1 and 2 the clock INT/RTC. The tests address channels by these indexes. The wait is up
// to 30 s of test time and ends as soon as all are synced.
struct ModelTest : ::testing::Test {
    BoardRig rig;
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start(kChannels));
        ASSERT_TRUE(rig.Run(30000, [&] { return rig.AllSynced(); }));
    }
    /* A client's request and the reply's document, "" when none came. */
    std::list<sessiontest::ReplyLog> logs;     /* a request's callback may come again until it ends */
    // Sends one request as the client and runs the rig until a reply comes or 3 s of test time
    // pass. The result tells three outcomes apart: "" for no reply, the data's JSON text for code
    // 0, and for example "code -2" for a refusal.
    std::string Ask(const char *method, const std::string &body)
    {
        // The callback holds a pointer to this entry. A std::list does not move its elements when
        // it grows, so logs of earlier requests keep their addresses.
        logs.emplace_back();
        sessiontest::ReplyLog &replies = logs.back();
        rig.manager.Send(method, body, &replies);
        rig.Run(3000, [&] { return !replies.replies.empty(); });
        // Detaches the log from the client's session, whether or not a reply came, so that nothing
        // arriving later is added to it.
        wComSession_RemoveCallbacks(rig.manager.client, &replies);
        if (replies.replies.empty())
            return "";
        /* the data of a good answer, else its code */
        json_t *reply = json_loads(replies.replies[0].c_str(), 0, nullptr);
        // The code is lent by the reply, so the text is made from it before the reply is released.
        json_t *code = json_object_get(reply, "code");
        std::string out = json_integer_value(code) == 0 ? JsonText(json_object_get(reply, "data"))
                                                        : "code " + std::to_string(json_integer_value(code));
        json_decref(reply);
        return out;
    }
    std::string Id() const { return rig.hardware->ioDevice->id.text; }
    // Builds a request body from raw JSON members without outer braces: WithId("\"a\": 1") gives
    // {"id": "...", "a": 1}, and no argument gives the id alone.
    std::string WithId(const std::string &members = "") const
    {
        return "{\"id\": \"" + Id() + "\"" + (members.empty() ? "" : ", " + members) + "}";
    }
};

// Sends one settings document and follows it through each place it must reach: the saved record,
// the board information, the channels, their points, the document a client reads back, and at last
// the board's own records.
TEST_F(ModelTest, ASettingsDocumentChangesTheBoardAndTheChannelsAndTheirPoints)
{
    EXPECT_NE(std::string::npos, Ask("list", "{}").find("\"model\":\"IO\"")) << "the client lists the IO device";
    VirtualPoint *relay = rig.Point("DO1");
    ASSERT_NE(nullptr, relay);
    ASSERT_NE(nullptr, rig.Point("DI1"));
    // Only the first two entries name a real channel. Index 7 lies past the three that exist and
    // the last entry has no index; both must be passed over without making a channel, which the
    // count of 3 below confirms.
    std::string data = R"("data": {"hardware": {"fwTarget": 12, "fwRelease": "beta"}, "peripherals": [)"
                       R"({"index": 0, "name": "Relay", "logInterval": 60, "settings": {"inverted": true, "minOnTime": 500}},)"
                       R"({"index": 1, "enabled": false}, {"index": 7, "name": "Ghost"}, {"name": "NoIndex"}]})";
    EXPECT_EQ("{}", Ask("set", WithId(data)));
    EXPECT_EQ("{}", Ask("commit", WithId()));
    EXPECT_EQ(12, rig.hardware->record.fwTarget);
    EXPECT_EQ(12, rig.hardware->mcuInfo.fwTarget);
    EXPECT_STREQ("beta", rig.hardware->record.fwRelease);
    // Points are found by name, so after the rename the old name must lead nowhere and the new one
    // to a point.
    EXPECT_EQ(nullptr, rig.Point("DO1"));
    ASSERT_NE(nullptr, rig.Point("Relay"));
    EXPECT_EQ(60u, Hardware_GetPeripheral(rig.hardware, 0)->logInterval);
    EXPECT_NE('\0', rig.Point("Relay")->seriesId.text[0]) << "the point logs at its interval";
    EXPECT_EQ(nullptr, rig.Point("DI1")) << "\"enabled\": false drops the point";
    EXPECT_EQ(nullptr, Hardware_SearchPeripheralByName(rig.hardware, "Ghost"));
    EXPECT_EQ(3u, rig.hardware->peripherals.count);
    std::string shown = Ask("get", WithId());
    EXPECT_NE(std::string::npos, shown.find("\"name\":\"Relay\"")) << shown;
    // The settings block is opaque here and is turned into JSON by the function for its type. The
    // members the request did not give appear with their value 0, beside the two it set.
    json_t *relaySettings = Peripheral_Functions_ToJSON[Peripheral_Type_DigitalOutput](
        Hardware_GetPeripheral(rig.hardware, 0)->settings);
    EXPECT_EQ(R"({"inverted":true,"maxOffTime":0,"maxOnTime":0,"minOffTime":0,"minOnTime":500})",
              JsonText(relaySettings)) << "the settings block was applied";
    json_decref(relaySettings);
    // The board learns of the changes only as the sync runs, so the rig is stepped until both are
    // seen on its side: target 12 in its stats, and the bit of value 2 in channel 1's flags
    // cleared by "enabled": false.
    ASSERT_TRUE(rig.Run(10000, [&] {
        json_t *stats = rig.Ask("stats");
        json_t *channel = rig.Ask("channel 1");
        bool done = json_integer_value(json_object_get(stats, "fwTarget")) == 12 &&
                    (json_integer_value(json_object_get(channel, "flags")) & 2) == 0;
        json_decref(stats);
        json_decref(channel);
        return done;
    })) << "\"Device\" and the channel's record went to the board";
    json_t *channel = rig.Ask("channel 0");
    EXPECT_STREQ("Relay", json_string_value(json_object_get(channel, "name")));
    EXPECT_EQ(60, json_integer_value(json_object_get(channel, "logInterval")));
    json_decref(channel);
}

// A point is compared by address: an interval equal to the present one (0) must leave the very
// same point, so that its holders are not disturbed, while 300 must give it a series.
TEST_F(ModelTest, AnUnchangedLogIntervalKeepsThePointAndAChangedOneMakesItAgain)
{
    VirtualPoint *before = rig.Point("DO1");
    ASSERT_NE(nullptr, before);
    json_t *doc = json_loads(R"({"peripherals": [{"index": 0, "logInterval": 0}]})", 0, nullptr);
    // Calls the handler directly instead of through Ask, so its return code is seen and no client
    // traffic comes between.
    EXPECT_EQ(0, Hardware_CreateHandle(rig.hardware->model, rig.hardware, doc, rig.hardware->ioDevice));
    json_decref(doc);
    EXPECT_EQ(before, rig.Point("DO1"));
    EXPECT_EQ('\0', before->seriesId.text[0]);
    doc = json_loads(R"({"peripherals": [{"index": 0, "logInterval": 300}]})", 0, nullptr);
    EXPECT_EQ(0, Hardware_CreateHandle(rig.hardware->model, rig.hardware, doc, rig.hardware->ioDevice));
    json_decref(doc);
    ASSERT_NE(nullptr, rig.Point("DO1"));
    EXPECT_NE('\0', rig.Point("DO1")->seriesId.text[0]) << "made again, now with a series at 300 s";
    /* data that is no object, or no array of channels, changes nothing */
    uint64_t saved = rig.hardware->record.saveTime;
    // Moves the clock on so that a save made by the next two calls would carry another saveTime.
    // Without this step an unwanted save could leave the same stamp and pass unnoticed.
    rig.clock.Advance(1000);
    json_t *text = json_string("peripherals");
    EXPECT_EQ(0, Hardware_CreateHandle(rig.hardware->model, rig.hardware, text, rig.hardware->ioDevice));
    EXPECT_EQ(0, Hardware_CreateHandle(rig.hardware->model, rig.hardware, nullptr, rig.hardware->ioDevice));
    json_decref(text);
    EXPECT_EQ(saved, rig.hardware->record.saveTime);
}

/* A text longer than its field is cut at a whole character: a cut through
 * one would leave text the JSON encoder refuses, and the channel (or the
 * board's block) would drop out of the device data. */
TEST_F(ModelTest, ATextCutToItsFieldEndsOnAWholeCharacter)
{
    // In both texts a two-byte character lies across the cut. Keeping 32 bytes of the name would
    // keep only the first half of "é", so 31 are expected; in the release, 16 bytes would split it
    // and 15 remain.
    const std::string name = std::string(31, 'n') + "\xc3\xa9x";     /* 31 + "é" + 1: 34 bytes */
    const std::string release = std::string(15, 'r') + "\xc3\xa9";   /* 15 + "é": 17 bytes */
    json_t *doc = json_pack("{s:{s:s}, s:[{s:i, s:s}]}", "hardware", "fwRelease", release.c_str(), "peripherals",
                            "index", 0, "name", name.c_str());
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(0, Hardware_CreateHandle(rig.hardware->model, rig.hardware, doc, rig.hardware->ioDevice));
    EXPECT_EQ(std::string(31, 'n'), Hardware_GetPeripheral(rig.hardware, 0)->name);
    EXPECT_EQ(std::string(15, 'r'), rig.hardware->record.fwRelease);
    EXPECT_EQ(std::string(15, 'r'), rig.hardware->mcuInfo.fwRelease);
    json_t *data = Hardware_GetHandle(rig.hardware);
    EXPECT_EQ(3u, json_array_size(json_object_get(data, "peripherals"))) << "every channel is listed";
    // The pointer is null when the block dropped out of the document. It is replaced by "none"
    // below, as a std::string must not be compared with a null pointer.
    const char *shown = json_string_value(json_object_get(json_object_get(data, "hardware"), "fwRelease"));
    EXPECT_EQ(std::string(15, 'r'), shown ? shown : "none") << "the board's block is listed";
    json_decref(data);
    EXPECT_NE(nullptr, rig.Point(std::string(31, 'n').c_str())) << "the point carries the cut name";
    /* the same document again changes nothing: the cut text is what is kept */
    rig.hardware->synced = 1;
    EXPECT_EQ(0, Hardware_CreateHandle(rig.hardware->model, rig.hardware, doc, rig.hardware->ioDevice));
    EXPECT_EQ(1, rig.hardware->synced) << "no new \"Device\" for an unchanged release";
    json_decref(doc);
}

/* The status documents as a client gets them, checked by python's json
 * against the keys and kinds they must carry. */
TEST_F(ModelTest, TheResetAndFirmwareStatusDocumentsAndTheResetRunningToDone)
{
    // Both documents are fetched before any reset is asked for, since the script expects the idle
    // state in each.
    std::string reset = Ask("resetStatus", WithId());
    std::string firmware = Ask("firmwareStatus", WithId());
    std::string script = std::string("import json,sys\n"
                                     "r=json.loads(sys.argv[1]);f=json.loads(sys.argv[2])\n"
                                     "assert sorted(r)==['error','errorStr','peerOnline','state','stateStr'],r\n"
                                     "assert r['peerOnline'] is True and r['state']==0 and r['stateStr']=='Idle',r\n"
                                     "keys=['current','deviceType','error','hwBeta','hwVersion','latest','mode',"
                                     "'modelID','modelName','progress','revision','state','stateStr','target']\n"
                                     "assert sorted(f)==keys,sorted(f)\n"
                                     "assert f['deviceType']=='a3d1e733-06cb-4741-8570-15393e262402' and f['revision']==1\n"
                                     "assert isinstance(f['progress'],float) and isinstance(f['hwBeta'],bool)\n"
                                     "assert f['stateStr']=='Idle'\n"
                                     "print('ok')\n");
    TempDir tmp;
    WriteWholeFile(tmp.File("check.py"), script);
    // The documents travel as single-quoted shell arguments, so they must hold no single quote.
    // Error output is joined to the result, which puts a failed assertion's text into the test's
    // message.
    EXPECT_EQ("ok\n", RunCommand("/usr/bin/python3 " + tmp.File("check.py") + " '" + reset + "' '" + firmware + "' 2>&1"));

    /* Defaults stamped after our zeroed records, so our syncs take them. */
    EXPECT_EQ("ok", rig.Command("erase normal 5000 1000"));
    EXPECT_EQ("{}", Ask("reset", WithId()));
    EXPECT_NE(std::string::npos, Ask("resetStatus", WithId()).find("\"stateStr\":\"Sent\""));
    // The reset goes on after its request was answered, so the rig runs until the state is Done,
    // for up to 60 s of test time.
    ASSERT_TRUE(rig.Run(60000, [&] { return rig.hardware->eraseState == Hardware_Erase_Done; }));
    EXPECT_EQ(R"({"error":0,"errorStr":"","peerOnline":true,"state":4,"stateStr":"Done"})",
              Ask("resetStatus", WithId()));
}

// A version that is missing or no integer counts as 0: the text "7" gives target 0, not 7. Each
// request must store the target, mark the board as unsynced and start the update client at once.
// The second half adds a sensor curve, finds it in the device data and deletes it again.
TEST_F(ModelTest, FirmwareStartSetsTheTargetAndSensorsRefreshTheDeviceData)
{
    struct Case {
        const char *request;
        int32_t target;
    } cases[] = {{R"({"version": 12})", 12}, {R"({"version": 0})", 0}, {R"({"version": "7"})", 0}, {R"({})", 0}};
    QuintaraBootloaderClient *client = rig.hardware->bootloader;
    ASSERT_NE(nullptr, client);
    for (const Case &c : cases) {
        // Every field the call should change first gets a value that no case expects, so a field
        // left alone cannot pass for one that was set.
        rig.hardware->record.fwTarget = -1;
        rig.hardware->synced = 1;
        client->state = QuintaraBootloaderClient_State_Idle;
        client->target = 5;
        json_t *request = json_loads(c.request, 0, nullptr);
        EXPECT_EQ(0, Hardware_FirmwareStart(rig.hardware, Id().c_str(), request)) << c.request;
        json_decref(request);
        EXPECT_EQ(c.target, rig.hardware->record.fwTarget) << c.request;
        EXPECT_EQ(c.target, rig.hardware->mcuInfo.fwTarget) << c.request;
        EXPECT_EQ(0, rig.hardware->synced) << c.request << ": \"Device\" goes to the board";
        EXPECT_EQ(QuintaraBootloaderClient_State_Starting, client->state) << c.request << ": the update check starts at once";
        // A target of 0 names no version, so the client keeps the 5 set above; the request for 12
        // replaces it.
        EXPECT_EQ(c.target > 1 ? (uint32_t)c.target : 5u, client->target) << c.request;
        // The record is copied because Hardware_Load overwrites it. If the target read back equals
        // the copy's, it had really been saved and not just changed in memory.
        HardwareDeviceRecord saved = rig.hardware->record;
        ASSERT_EQ(0, Hardware_Load(rig.hardware));
        EXPECT_EQ(saved.fwTarget, rig.hardware->record.fwTarget) << "saved";
    }
    EXPECT_TRUE(rig.log.Contains("Hardware_FirmwareStart: immediate firmware update requested (version=12)"));

    EXPECT_EQ("{}", Ask("installSensor", WithId(R"("name": "PT1000", "curve": {"start": -50, "step": 10, "values": [803.1, 842.7, 882.2]})")));
    EXPECT_NE(std::string::npos, Ask("get", WithId()).find("PT1000")) << "the device data lists the curve";
    EXPECT_EQ("{}", Ask("deleteSensor", WithId(R"("name": "PT1000")")));
    EXPECT_EQ(std::string::npos, Ask("get", WithId()).find("PT1000"));
}

/* ---- The panel master */

struct MasterTest : ModelTest {
    /* the master's panel port is never opened: nothing steps the bridge's task */
    HardwareMaster master;
    void SetUp() override
    {
        // An assertion failing in the base leaves only the base's SetUp, so the memset still runs
        // and TearDown finds a zeroed master instead of random pointers.
        ModelTest::SetUp();
        memset(&master, 0, sizeof master);
    }
    void TearDown() override
    {
        // Runs while the rig's hardware still exists, as the rig is destroyed after TearDown. It
        // must accept a master that was only zeroed, and one a test has already disposed of.
        HardwareMaster_Dispose(&master);
        g_ServiceRigCloud = nullptr;
    }
    Peripheral *Rtc() { return Hardware_SearchPeripheralByName(rig.hardware, "INT/RTC"); }
};

// Builds the value in place: all of it is zeroed first so no byte is left undefined, then the
// eight bytes are copied in the machine's own order.
ComValue Ui64(uint64_t v)
{
    ComValue value;
    memset(&value, 0, sizeof value);
    value.type = UI64;
    value.length = 8;
    memcpy(value.value, &v, 8);
    return value;
}

// Each case sets the system clock, the board's reading and the time server's answer, calls the
// callback once and checks which clock was written. With an answer, the server's time is compared
// with the RTC, not with the system clock: when both are 10 s ahead, nothing is written. Without
// one, the system clock follows the RTC. A gap of 3 s is left alone, one of 10 s is corrected.
TEST_F(MasterTest, TheHourlyClockCheck)
{
    // All times hang on the build time, because a reading older than the build is refused. With
    // the system 30 days later, the flat battery case works out to built - 1000, just one second
    // too old.
    const uint64_t built = HardwareMaster_BuildTimeMS();
    const uint64_t system = built + 86400000ULL * 30;
    // Put into the RTC's value before each call; if it is still there afterwards, the callback
    // wrote nothing.
    const uint64_t sentinel = 42;
    struct Case {
        const char *name;
        int status;             /* of the time server's request */
        int64_t rtc;            /* the board's reading against the system clock; INT64_MIN none */
        int64_t ntp;            /* the time server's against the system clock */
        bool rtcWritten;        /* with the time server's time */
        bool clockSet;          /* to the board's reading */
    } cases[] = {
        {"time server 10 s ahead of the RTC", 0, 0, 10000, true, false},
        {"time server 10 s behind the RTC", 0, 0, -10000, true, false},
        {"time server 3 s ahead of the RTC", 0, 0, 3000, false, false},
        {"no RTC reading since the last check", 0, INT64_MIN, 0, true, false},
        {"RTC 10 s off the system clock, the time server answers", 0, 10000, 10000, false, false},
        {"no answer, RTC 10 s ahead", 1, 10000, 0, false, true},
        {"no answer, RTC 3 s ahead", 1, 3000, 0, false, false},
        {"no answer, RTC before the build (a flat battery)", 1, -(int64_t)(system - built) - 1000, 0, false, false},
        {"no answer, no reading", 1, INT64_MIN, 0, false, false},
    };
    master.hardware = rig.hardware;
    Peripheral *rtc = Rtc();
    ASSERT_NE(nullptr, rtc);
    for (const Case &c : cases) {
        rig.clock.SetWall(system);
        // The clock's counter runs on over all cases, so each case looks at the difference.
        int sets = rig.clock.setTimeCalls;
        ComValue mark = Ui64(sentinel);
        rtc->value = mark;
        ComValue_Clear(&rtc->remoteValue);
        if (c.rtc != INT64_MIN) {
            ComValue reading = Ui64(system + c.rtc);
            Peripheral_SetRemote(rtc, &reading);
            // Puts the mark back after the reading was stored, so that only a write by the
            // callback itself can replace it.
            rtc->value = mark;
        }
        HardwareMaster_NTP_Callback(nullptr, rig.clock.mono, c.status, &master, system + c.ntp);
        EXPECT_EQ(c.rtcWritten ? system + c.ntp : sentinel, ComValue_ToUInt64(&rtc->value)) << c.name;
        EXPECT_EQ(c.clockSet ? 1 : 0, rig.clock.setTimeCalls - sets) << c.name;
        if (c.clockSet) {
            EXPECT_EQ(system + c.rtc, rig.clock.wall) << c.name;
        }
        EXPECT_EQ(nullptr, rtc->owner) << c.name << ": the ownership is released";
        // A reading that stayed behind would be compared again at the next check, when it is an
        // hour old. It has to be gone whether or not it led to a correction.
        EXPECT_EQ(-1, Peripheral_GetValue(rtc, UI64, nullptr, 0)) << c.name << ": the reading is taken once";
    }
    /* someone else holds the RTC */
    int other;
    void *settings = nullptr;
    ASSERT_EQ(0, Peripheral_TakeOwnership(rtc, &settings, &other));
    rtc->value = Ui64(sentinel);
    HardwareMaster_NTP_Callback(nullptr, rig.clock.mono, 0, &master, system);
    EXPECT_EQ(sentinel, ComValue_ToUInt64(&rtc->value));
    EXPECT_TRUE(rig.log.Contains("Failed to take ownership of RTC!"));
    Peripheral_ReleaseOwnership(rtc, &settings, &other);
}

// Follows the correction all the way to the board: its clock input is set 10 s behind, the
// hardware takes that reading in, the callback gets the server's time, and the rig runs until that
// time appears among the values of the board's channel 2.
TEST_F(MasterTest, TheTimeServersTimeReachesTheBoardsRtc)
{
    master.hardware = rig.hardware;
    const uint64_t system = HardwareMaster_BuildTimeMS() + 1000000;
    rig.clock.SetWall(system);
    ASSERT_EQ("ok", rig.Command("input 2 u64 " + std::to_string(system - 10000)));
    ASSERT_TRUE(rig.Run(1000, [&] { return Peripheral_GetValue(Rtc(), UI64, nullptr, 0) == 0; }));
    HardwareMaster_NTP_Callback(nullptr, rig.clock.mono, 0, &master, system);
    ASSERT_TRUE(rig.Run(15000, [&] {
        json_t *channel = rig.Ask("channel 2");
        std::string values = JsonText(json_object_get(channel, "values"));
        json_decref(channel);
        return values.find(std::to_string(system)) != std::string::npos;
    }));
}

// Two joined devices play the master's cloud connection and a controller that asks over it. A
// "Discover" whose body begins with 1 must bring the id, name and area; one beginning with 0 must
// end without a response.
TEST_F(MasterTest, DiscoverIsAnsweredWithTheIdNameAndArea)
{
    const char *controller = "11111111-2222-4333-8444-555555555555", *peerId = "66666666-7777-4888-8999-aaaaaaaaaaaa";
    sessiontest::SocketPair cloud(controller, peerId);
    // From here on the wrapped VaruRori_GetCloudDevice hands out this end of the pair; the asker's
    // session is made on the other end.
    g_ServiceRigCloud = cloud.a.device;
    // The configuration and the device id are global, so the old ones are kept and put back at the
    // end for the tests that follow.
    json_t *saved = g_VaruRori.config;
    g_VaruRori.config = json_pack("{s:s, s:s}", "name", "Cellar", "area", "North wing");
    ComID savedId = g_VaruRori.deviceId;
    ASSERT_EQ(1, ComID_Parse("5e1c0a7b-0001-0000-0000-a1b2c3d4e5f6", &g_VaruRori.deviceId));
    ASSERT_EQ(0, HardwareMaster_Initialize(&master, rig.hardware));
    ComValue function = sessiontest::Value("STRING(Hardware)"), channel = sessiontest::Value("UI8(1)");
    ComValue to = sessiontest::UuidValue(controller);
    wComSession *asker = nullptr;
    ASSERT_EQ(0, wComDevice_CreateSession(cloud.b.device, nullptr, &function, &channel, &to, &asker));

    // Collects what happens to one request. The body is copied inside the callback, from the read
    // position over the unread bytes, so the comparison later does not depend on the reply
    // message.
    struct Got {
        std::vector<int32_t> events;
        Bytes body;
        static int Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
        {
            Got *self = (Got *)context;
            self->events.push_back(event);
            if (event == ComMessage_Event_RESPONSE && reply)
                self->body = Bytes(reply->body.readPtr, reply->body.readPtr + reply->body.unread);
            return 1;
        }
    };
    uint8_t id[COMID_PACKED_SIZE];
    ComID_Pack(&g_VaruRori.deviceId, id);
    // The answer is the byte 1, the packed id and then the two texts, each with its closing zero
    // (hence strlen + 1): "Cellar" takes 7 bytes and "North wing" 11.
    Bytes expected = {1};
    expected.insert(expected.end(), id, id + sizeof id);
    for (const char *text : {"Cellar", "North wing"})
        expected.insert(expected.end(), text, text + strlen(text) + 1);
    for (uint8_t first : {1, 0}) {
        Got got;
        ComMessage *message = nullptr;
        ASSERT_EQ(0, wComSession_CreateMessage(asker, nullptr, ComMessage_Type_Request, "Discover", -1, &message));
        Buffer_AddUInt8(&message->body, first);
        ASSERT_EQ(0, wComSession_SendMessage(asker, message, 1500, 0, Got::Callback, &got));
        // Events numbered above SENT end a request, be it a response or a time-out. The request
        // must have ended before this round is over, since its callback points to got, which lives
        // only that long. The 3000 ms leave room for the 1500 ms time-out.
        auto ended = [&] { return got.events.size() && got.events.back() > ComMessage_Event_SENT; };
        cloud.Run(rig.clock, 3000, ended);
        ASSERT_TRUE(ended());
        if (first == 1) {
            EXPECT_NE(got.events.end(), std::find(got.events.begin(), got.events.end(), ComMessage_Event_RESPONSE));
            EXPECT_EQ(expected, got.body);
        } else {
            EXPECT_EQ(got.events.end(), std::find(got.events.begin(), got.events.end(), ComMessage_Event_RESPONSE))
                << "another first byte is taken without an answer";
        }
    }
    ComMessage other;
    ASSERT_EQ(0, ComMessage_Initialize(&other, ComMessage_Type_Request, -1));
    ComMessage_SetMethodString(&other, "Hello");
    // Keeps whatever the call prints out of the test's own output; the captured text is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, HardwareMaster_MessageReceived(&master, &other, rig.clock.mono)) << "other methods are not taken";
    testing::internal::GetCapturedStdout();
    ComMessage_Dispose(&other);
    wComSession_Dispose(asker);
    // Disposed of here, ahead of TearDown, because cloud is local and is gone by the time TearDown
    // runs.
    HardwareMaster_Dispose(&master);
    json_decref(g_VaruRori.config);
    g_VaruRori.config = saved;
    g_VaruRori.deviceId = savedId;
}

// Callbacks for a display driver with no bus behind it: they ignore their arguments and give fixed
// results.
int NoBus(void *) { return 1; }
int NoWrite(void *, uint8_t, const uint8_t *, int) { return 0; }

// Feeds codes to the bridge's callback and reads from g_PanelInputs what came through to the
// panel's wrapped functions. Only kind 4 carries the knob and buttons; codes 2 and 7 under other
// kinds must do nothing.
TEST_F(MasterTest, TheBridgesKnobAndButtonCodesReachThePanel)
{
    ASSERT_EQ(0, SH1106_Initialize(0x78, 0, NoBus, NoWrite, nullptr, &master.driver));
    struct Case {
        int kind, code;
        const char *input;  /* "" none */
    } cases[] = {{4, 0, "rotary -1"}, {4, 1, "rotary -4"}, {4, 2, "down"}, {4, 3, "up"}, {4, 4, ""},
                 {4, 5, ""},          {4, 6, ""},          {4, 7, "rotary 1"}, {4, 8, "rotary 4"}, {4, 9, ""},
                 {0, 2, ""},          {3, 7, ""}};
    for (const Case &c : cases) {
        g_PanelInputs.clear();
        I2C_Serial_Callback(nullptr, c.kind, c.code, &master);
        // The whole list is compared, so an input must arrive exactly once: code 1 is a single
        // call with -4, not four calls with -1.
        EXPECT_EQ(c.input[0] ? std::vector<std::string>{c.input} : std::vector<std::string>{}, g_PanelInputs)
            << "kind " << c.kind << " code " << c.code;
    }
    master.driver->present = 1;
    I2C_Serial_Callback(nullptr, 1, 0, &master);
    EXPECT_EQ(0, master.driver->present) << "the bridge came up: the display is probed anew";
    // The driver is set aside, not freed, and returned at the end so that TearDown's dispose finds
    // it in the master again.
    SH1106 *driver = master.driver;
    master.driver = nullptr;
    g_PanelInputs.clear();
    I2C_Serial_Callback(nullptr, 4, 0, &master);
    EXPECT_TRUE(g_PanelInputs.empty()) << "nothing without a display driver";
    master.driver = driver;
}

/* The master's task steps the board: after an outage the display is
 * probed again, and an EEPROM reset being sent wakes the panel. */
TEST_F(MasterTest, TheBoardComingBackProbesTheDisplayAndAResetWakesThePanel)
{
    ASSERT_EQ(0, SH1106_Initialize(0x78, 0, NoBus, NoWrite, nullptr, &master.driver));
    master.hardware = rig.hardware;
    // The master keeps its own note of whether the board is online. It starts as online here, so
    // the silence that follows is seen as an outage and the return as a change.
    master.peerOnline = 1;
    OledService panel;
    memset(&panel, 0, sizeof panel);
    // The global points to a local, zeroed panel, so activity can be read directly. It is set back
    // to null before the panel goes out of scope.
    g_OledService = &panel;
    StateMachineTask task;
    memset(&task, 0, sizeof task);
    task.ctx = &master;
    // Steps time as the rig's Run does, but calls HardwareMaster_Work by hand with a task that
    // holds only the context, as this master was never initialised.
    auto step = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            rig.clock.Advance(10);
            HardwareMaster_Work(&task, rig.clock.mono);
            VirtualManager_Work(rig.clock.mono);
            rig.manager.Step(rig.clock.mono);
            rig.Command("time " + std::to_string(rig.clock.mono));
        }
    };
    ASSERT_EQ("ok", rig.Command("heartbeat off"));
    // Four seconds without heartbeats are enough for the hardware to report the board offline,
    // which the next line makes sure of.
    step(4000);
    ASSERT_EQ(0, rig.hardware->peerOnline);
    // Set while the board is already away, so the 50 steps that follow prove that a lasting outage
    // alone does not clear it; only the return does.
    master.driver->present = 1;
    step(500);
    EXPECT_EQ(1, master.driver->present) << "nothing while the board stays away";
    ASSERT_EQ("ok", rig.Command("heartbeat on"));
    step(2000);
    ASSERT_EQ(1, rig.hardware->peerOnline);
    EXPECT_EQ(0, master.driver->present) << "probed anew once the board is back";
    EXPECT_EQ(0, panel.activity);
    ASSERT_EQ(0, Hardware_Reset(rig.hardware));
    // The master's work runs 100 times during this second and activity still reads 1, so it is set
    // as a flag and not counted up with each step.
    step(1000);
    EXPECT_EQ(1, panel.activity) << "the panel wakes while the board resets";
    g_OledService = nullptr;
}

} // namespace
