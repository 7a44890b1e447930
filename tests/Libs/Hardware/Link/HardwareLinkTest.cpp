/* The board link end to end: the controller's link object over a pty
 * against the stand-in I/O board, which checks every frame it receives
 * with its own decoder and keeps its own records. */
#include "LinkRig.h"

#include <algorithm>

namespace {

/* A digital output, a digital input and an analog input mapped linearly
 * from 0..10 onto 0..100 (the block as the board stores it). */
const std::string kLinearBlock = "0400" "4c696e65617200" "00" "00000000" "41200000" "00000000" "42c80000"
                                 "000000000000000000000000";
const std::string kChannels =
    "[{\"type\": 3, \"id\": 0, \"direction\": 2, \"name\": \"DO1\"},"
    " {\"type\": 2, \"id\": 0, \"direction\": 1, \"name\": \"DI1\"},"
    " {\"type\": 5, \"id\": 0, \"direction\": 1, \"name\": \"AI1\", \"settings\": \"" + kLinearBlock + "\"}]";

struct LinkTest : ::testing::Test {
    BoardRig rig;
    int maxInFlight = 0;

    void SetUp() override { ASSERT_TRUE(rig.Start(kChannels, 1600000000000ULL)); }

    void CountInFlight()
    {
        int inFlight = 0;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&rig.hardware->peripherals); n; n = n->next)
            inFlight += ((Peripheral *)n->data)->syncState == Peripheral_Sync_InFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
    }
    void Sync()
    {
        ASSERT_TRUE(rig.Run(15000, [&] { return rig.AllSynced() && rig.hardware->peerOnline; }, [&] { CountInFlight(); }));
    }
    json_t *Stats() { return rig.Ask("stats"); }
    bool PointIs(const char *name, const char *text)
    {
        VirtualPoint *point = rig.Point(name);
        return point && Str(point->currentValue) == text;
    }
    static std::string Str(ComValue value) { return ComValue_ToString(&value); }
};

TEST_F(LinkTest, ThreeChannelsSyncOneAtATimeWithTheirPoints)
{
    Sync();
    EXPECT_EQ(maxInFlight, 1);
    ASSERT_EQ(rig.hardware->peripherals.count, 3);
    EXPECT_EQ(rig.hardware->record.peripheralCount, 3);
    const char *names[] = {"DO1", "DI1", "AI1"};
    for (uint16_t i = 0; i < 3; i++) {
        Peripheral *p = Hardware_GetPeripheral(rig.hardware, i);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, names[i]);
        EXPECT_EQ(p->saveTime, 1600000000000ULL);
        EXPECT_TRUE(p->enabled);
        ASSERT_NE(p->point, nullptr) << names[i];
        EXPECT_EQ(p->point->direction, i == 0 ? VirtualPointDirection_INPUT : VirtualPointDirection_OUTPUT);
    }
    Peripheral_AnalogInput *ai = (Peripheral_AnalogInput *)Hardware_GetPeripheral(rig.hardware, 2)->settings;
    ASSERT_NE(ai, nullptr);
    EXPECT_STREQ(ai->sensor, "Linear");
    EXPECT_EQ(ai->linear.outMax, 100.0f);
    /* Each channel file holds the board's record now. */
    Peripheral reloaded = {};
    reloaded.hardware = rig.hardware;
    reloaded.index = 1;
    EXPECT_EQ(Peripheral_Load(&reloaded), 0);
    EXPECT_STREQ(reloaded.name, "DI1");
    free(reloaded.settings);

    /* The device data lists the channels. */
    size_t i;
    json_t *gap;
    json_t *data = json_object_get(rig.hardware->ioDevice->definition, "data");
    json_t *listed = json_object_get(data, "peripherals");
    ASSERT_EQ(json_array_size(listed), 3u);
    json_t *analog = nullptr;
    json_array_foreach(listed, i, gap)
        if (json_integer_value(json_object_get(gap, "index")) == 2)
            analog = gap;
    EXPECT_STREQ(json_string_value(json_object_get(analog, "name")), "AI1");
    EXPECT_STREQ(json_string_value(json_object_get(analog, "type")), "AnalogInput");
    EXPECT_STREQ(json_string_value(json_object_get(analog, "direction")), "MRSW");
    EXPECT_EQ(JsonText(json_object_get(analog, "settings")),
              "{\"filter\":{\"aggression\":0,\"threshold\":0,\"value\":0},\"linear\":{\"inMax\":10.0,\"inMin\":0.0,"
              "\"outMax\":100.0,\"outMin\":0.0},\"measurement\":\"Voltage\",\"sensor\":\"Linear\",\"unit\":0}");

    /* Every frame checked out on the board; each channel was asked for once;
     * the controller's heartbeats came 1000 ms apart. */
    rig.Run(3000);
    json_t *stats = Stats();
    EXPECT_EQ(json_integer_value(json_object_get(stats, "bad")), 0);
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(stats, "requests"), "Peripheral")), 3);
    json_t *gaps = json_object_get(stats, "gaps");
    ASSERT_GE(json_array_size(gaps), 3u);
    json_array_foreach(gaps, i, gap) {
        EXPECT_GE(json_integer_value(gap), 1000) << i;
        EXPECT_LE(json_integer_value(gap), 1020) << i;
    }
    json_decref(stats);
    EXPECT_TRUE(rig.hardware->peerOnline);
}

TEST_F(LinkTest, ValuesTravelBetweenPointsAndTheBoard)
{
    Sync();
    /* A client writes the output point through the device session. */
    sessiontest::ReplyLog replies;
    std::string id = std::string(rig.hardware->ioDevice->id.text) + ".DO1";
    rig.manager.Send("point", "{\"cmd\": \"write\", \"id\": \"" + id + "\", \"value\": \"BOOL(True)\"}", &replies);
    ASSERT_TRUE(rig.Run(2000, [&] { return !replies.replies.empty(); }));
    wComSession_RemoveCallbacks(rig.manager.client, &replies);
    EXPECT_NE(replies.replies[0].find("\"code\":0"), std::string::npos) << replies.replies[0];
    ASSERT_TRUE(rig.Run(2000, [&] {
        json_t *c = rig.Ask("channel 0");
        json_t *values = json_object_get(c, "values");
        bool seen = json_array_size(values) && json_is_true(json_array_get(values, json_array_size(values) - 1));
        json_decref(c);
        return seen;
    }));

    /* Board inputs reach their points, the analog one through its settings. */
    EXPECT_EQ(rig.Command("input 1 bool 1"), "ok");
    EXPECT_EQ(rig.Command("input 2 float 5"), "ok");
    EXPECT_TRUE(rig.Run(2000, [&] { return PointIs("DI1", "BOOL(True)") && PointIs("AI1", "FLOAT(50.00)"); }))
        << Str(rig.Point("DI1")->currentValue) << " " << Str(rig.Point("AI1")->currentValue);

    /* An input is echoed back to the board like any channel's value. */
    EXPECT_TRUE(rig.Run(11000, [&] {
        json_t *c = rig.Ask("channel 1");
        json_t *values = json_object_get(c, "values");
        bool seen = json_array_size(values) && json_is_true(json_array_get(values, json_array_size(values) - 1));
        json_decref(c);
        return seen;
    }));
}

TEST_F(LinkTest, ABoardSideChangeWinsByItsNewerSaveTime)
{
    Sync();
    EXPECT_EQ(rig.Command("set 0 name Pump"), "ok");
    EXPECT_EQ(rig.Command("push-channel 0"), "ok");
    ASSERT_TRUE(rig.Run(2000, [&] { return strcmp(Hardware_GetPeripheral(rig.hardware, 0)->name, "Pump") == 0; }));
    EXPECT_EQ(Hardware_GetPeripheral(rig.hardware, 0)->syncState, (uint32_t)Peripheral_Sync_Done);
    /* The point follows at the next point sync (the model's settings
     * handler makes one), not from inside the exchange. */
    ASSERT_NE(rig.Point("DO1"), nullptr);
    EXPECT_EQ(Peripheral_SyncVirtualPoint(Hardware_GetPeripheral(rig.hardware, 0)), 0);
    EXPECT_NE(rig.Point("Pump"), nullptr);
    EXPECT_EQ(rig.Point("DO1"), nullptr);
    /* The board's own device sync with an equal record: nothing travels. */
    EXPECT_EQ(rig.Command("push-device"), "ok");
    rig.Run(200);
    json_t *stats = Stats();
    EXPECT_EQ(JsonText(json_object_get(stats, "replies")), "[\"Peripheral 0\",\"Device 1\"]");
    json_decref(stats);

    /* Disabled on the board: the point goes. */
    EXPECT_EQ(rig.Command("set 1 enabled 0"), "ok");
    EXPECT_EQ(rig.Command("push-channel 1"), "ok");
    ASSERT_TRUE(rig.Run(2000, [&] { return !Hardware_GetPeripheral(rig.hardware, 1)->enabled; }));
    Peripheral_SyncVirtualPoint(Hardware_GetPeripheral(rig.hardware, 1));
    EXPECT_EQ(rig.Point("DI1"), nullptr);
}

TEST_F(LinkTest, TheLineStaysQuietWhileTheBoardIsAway)
{
    Sync();
    EXPECT_EQ(rig.Command("silent on"), "ok");
    ASSERT_TRUE(rig.Run(5000, [&] { return rig.hardware->hold == 1; }));
    EXPECT_FALSE(rig.hardware->peerOnline);
    json_t *stats = Stats();
    json_int_t atHold = json_integer_value(json_object_get(stats, "quietFrames"));
    json_decref(stats);
    /* Longer than the link's dead time-out, which reopens the line. */
    rig.Run(8000);
    stats = Stats();
    EXPECT_EQ(json_integer_value(json_object_get(stats, "quietFrames")), atHold);
    json_decref(stats);

    EXPECT_EQ(rig.Command("silent off"), "ok");
    ASSERT_TRUE(rig.Run(3000, [&] { return rig.hardware->peerOnline == 1; }));
    EXPECT_EQ(rig.hardware->hold, 0);
}

TEST_F(LinkTest, EEPROMResetRunsToDoneWithTheBoardsDefaults)
{
    Sync();
    /* A board whose clock restarted stamps its defaults early, after our
     * zeroed records, so our own syncs bring them in. */
    EXPECT_EQ(rig.Command("erase normal 5000 1000"), "ok");
    ASSERT_EQ(Hardware_Reset(rig.hardware), 0);
    EXPECT_EQ(Hardware_Reset(rig.hardware), 0);     /* already running: nothing changes */
    EXPECT_EQ(rig.hardware->eraseState, Hardware_Erase_Sent);
    ASSERT_TRUE(rig.Run(30000, [&] { return rig.hardware->eraseState >= Hardware_Erase_Done; }));
    EXPECT_EQ(rig.hardware->eraseState, Hardware_Erase_Done);
    EXPECT_EQ(rig.hardware->eraseError, 0u);
    EXPECT_EQ(rig.hardware->record.saveTime, 1000u);
    EXPECT_EQ(rig.hardware->record.fwTarget, -1) << "an early-stamped default target is not followed";
    for (uint16_t i = 0; i < 3; i++)
        EXPECT_EQ(Hardware_GetPeripheral(rig.hardware, i)->saveTime, 1000u);
    json_t *stats = Stats();
    EXPECT_EQ(json_integer_value(json_object_get(stats, "eraseRequests")), 1);
    json_decref(stats);
    EXPECT_TRUE(rig.log.Contains("EEPROM reset DONE, config re-synced from the MCU's defaults"));
}

/* A channel renamed before the reset must come back with the board's
 * default name. Defaults stamped later than our zeroed records win our
 * own syncs; defaults stamped 0 tie with them, and a tie says nothing of
 * the content: the reset is done only once the board has sent its
 * records, and fails with its re-sync error when it never does. */
TEST_F(LinkTest, EEPROMResetIsDoneOnlyWithTheBoardsContent)
{
    struct Case {
        const char *what;
        const char *defaultsSaveTime;
        bool boardPushes;
        uint32_t state;
        const char *name;       /* channel 0's after the reset */
    } cases[] = {
        {"defaults stamped 1000", "1000", false, Hardware_Erase_Done, "DO1"},
        {"defaults stamped 0, sent by the board", "0", true, Hardware_Erase_Done, "DO1"},
        {"defaults stamped 0, never sent", "0", false, Hardware_Erase_Failed, "Pump"},
    };
    Sync();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rig.Command("set 0 name Pump"), "ok");
        EXPECT_EQ(rig.Command("push-channel 0"), "ok");
        ASSERT_TRUE(rig.Run(2000, [&] { return std::string(Hardware_GetPeripheral(rig.hardware, 0)->name) == "Pump"; }));
        EXPECT_EQ(rig.Command(std::string("erase normal 5000 ") + c.defaultsSaveTime), "ok");
        ASSERT_EQ(Hardware_Reset(rig.hardware), 0);
        ASSERT_TRUE(rig.Run(30000, [&] { return rig.hardware->eraseState == Hardware_Erase_Syncing ||
                                                rig.hardware->eraseState >= Hardware_Erase_Done; }));
        if (c.boardPushes) {
            rig.Run(500);
            EXPECT_EQ(rig.Command("push-device"), "ok");
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(rig.Command("push-channel " + std::to_string(i)), "ok");
        }
        ASSERT_TRUE(rig.Run(130000, [&] { return rig.hardware->eraseState >= Hardware_Erase_Done; }, nullptr, 100));
        EXPECT_EQ(rig.hardware->eraseState, c.state);
        EXPECT_STREQ(Hardware_GetPeripheral(rig.hardware, 0)->name, c.name);
        if (c.state == Hardware_Erase_Failed) {
            EXPECT_EQ(rig.hardware->eraseError, (uint32_t)Hardware_EraseError_NoResync);
        }
    }
}

TEST_F(LinkTest, EEPROMResetFailsWithTheRightError)
{
    Sync();
    /* The board did not restart. */
    EXPECT_EQ(rig.Command("erase ignore"), "ok");
    ASSERT_EQ(Hardware_Reset(rig.hardware), 0);
    uint64_t start = rig.clock.mono;
    ASSERT_TRUE(rig.Run(20000, [&] { return rig.hardware->eraseState == Hardware_Erase_Failed; }));
    EXPECT_EQ(rig.hardware->eraseError, (uint32_t)Hardware_EraseError_NoRestart);
    EXPECT_NEAR((double)(rig.clock.mono - start), 15300.0, 30.0);

    /* The board went down and never came back. */
    EXPECT_EQ(rig.Command("erase vanish"), "ok");
    ASSERT_EQ(Hardware_Reset(rig.hardware), 0);
    ASSERT_TRUE(rig.Run(10000, [&] { return rig.hardware->eraseState == Hardware_Erase_Rebooting; }));
    rig.Run(599000, nullptr, nullptr, 1000);
    EXPECT_EQ(rig.hardware->eraseState, Hardware_Erase_Rebooting);
    rig.Run(2000);
    EXPECT_EQ(rig.hardware->eraseState, Hardware_Erase_Failed);
    EXPECT_EQ(rig.hardware->eraseError, (uint32_t)Hardware_EraseError_NoReturn);
    EXPECT_TRUE(rig.log.Contains("Hardware_Reset: EEPROM reset FAILED: MCU went down but did not come back"));

    /* The board came back but its channels never got in step again. */
    EXPECT_EQ(rig.Command("erase normal"), "ok");
    EXPECT_EQ(rig.Command("silent off"), "ok");
    ASSERT_TRUE(rig.Run(5000, [&] { return rig.hardware->peerOnline == 1; }));
    ASSERT_EQ(Hardware_Reset(rig.hardware), 0);
    ASSERT_TRUE(rig.Run(20000, [&] { return rig.hardware->eraseState == Hardware_Erase_Rebooting; }));
    /* The board comes back and keeps sending its heartbeats, so it is
     * online, but every request of ours is lost. */
    EXPECT_EQ(rig.Command("drop 1000000"), "ok");
    ASSERT_TRUE(rig.Run(20000, [&] { return rig.hardware->eraseState == Hardware_Erase_Syncing; }));
    ASSERT_TRUE(rig.Run(130000, [&] { return rig.hardware->eraseState == Hardware_Erase_Failed; }, nullptr, 100));
    EXPECT_EQ(rig.hardware->eraseError, (uint32_t)Hardware_EraseError_NoResync);
    EXPECT_EQ(rig.Command("drop 0"), "ok");
    EXPECT_EQ(rig.Command("silent on"), "ok");
    ASSERT_TRUE(rig.Run(5000, [&] { return rig.hardware->peerOnline == 0; }));

    /* With the board offline the reset does not start. */
    EXPECT_EQ(Hardware_Reset(rig.hardware), -2);
    EXPECT_EQ(rig.hardware->eraseError, (uint32_t)Hardware_EraseError_Offline);
    EXPECT_STREQ(Hardware_EraseError_Str(rig.hardware->eraseError), "MCU offline");
}

} // namespace
