/*
 * Drives the SH1106 display driver against a recording bus and a hand-advanced clock, so a test
 * sees exactly which bytes go out and when. A test steps the driver's work function, plays the
 * bridge by answering its probes, then compares the recorded writes and presence reports with
 * literal expectations. Probe answers travel back through the function the driver registers with
 * the fake bus, so registration has to come before any answer. Some tests skip the bring-up by
 * setting the driver's state directly, which lets them look at flushing alone.
 */
#include "Libs/Quintara/Oled/SH1106.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/* The bus as the driver sees it: every write recorded, a ready flag the
 * test holds, a write result it chooses. */
struct FakeBus {
    // One entry per write call, control byte included. Tests clear it to separate the writes of
    // one phase from those of the next.
    std::vector<std::vector<uint8_t>> writes;
    int ready = 1;
    int writeResult = 0;
    SH1106_BridgeAckFunc ackFunc = nullptr;
    void *ackContext = nullptr;
    uint8_t ackAddress = 0;

    static int Ready(void *bus) { return ((FakeBus *)bus)->ready; }
    static int Write(void *bus, uint8_t address, const uint8_t *bytes, int count)
    {
        FakeBus *b = (FakeBus *)bus;
        // 0x78 is the 8-bit write form of the 7-bit I2C address 0x3C; the driver must use it
        // unchanged for every write.
        EXPECT_EQ(address, 0x78);
        b->writes.emplace_back(bytes, bytes + count);
        return b->writeResult;
    }
    static void AckSource(void *bus, uint8_t address, SH1106_BridgeAckFunc func, void *context)
    {
        FakeBus *b = (FakeBus *)bus;
        b->ackAddress = address;
        b->ackFunc = func;
        b->ackContext = context;
    }
    // Needs a registered ack source: ackFunc is null until the driver has handed one over through
    // AckSource.
    void Answer(uint8_t acked) { ackFunc(ackContext, 0x78, acked); }
    /* The commands among the writes, in order. */
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> c;
        // A command is two bytes, 0x80 and the value; data writes start with 0x40 and are dropped.
        // Command arguments travel as 0x80 pairs too, so they appear in the result as entries of
        // their own.
        for (const auto &w : writes)
            if (w.size() == 2 && w[0] == 0x80)
                c.push_back(w[1]);
        return c;
    }
};

struct Presence {
    std::vector<int> calls;
    static void On(SH1106 *, uint8_t present, void *context) { ((Presence *)context)->calls.push_back(present); }
};

struct DriverTest : ::testing::Test {
    FakeBus bus;
    Presence presence;
    SH1106 *driver = nullptr;
    uint64_t now = 10000;

    void SetUp() override
    {
        ASSERT_EQ(SH1106_Initialize(0x78, 0, FakeBus::Ready, FakeBus::Write, &bus, &driver), 0);
        driver->probeEnabled = 1;
        SH1106_SetPresenceCallback(driver, Presence::On, &presence);
        SH1106_SetAckSource(driver, FakeBus::AckSource);
    }
    void TearDown() override { SH1106_Dispose(driver); }
    // The clock moves before the driver works, so Step(1500) runs the driver at exactly 1500 ms
    // after the previous step.
    void Step(uint64_t ms = 10)
    {
        now += ms;
        SH1106_Work(driver, now);
    }
    /* The panel master's answer to a presence change. */
    void BringUpWhenPresent()
    {
        // Acts only on a latest report of "present" and only while the driver is not up, so
        // repeated calls do not restart the bring-up.
        if (!presence.calls.empty() && presence.calls.back() == 1 && !driver->broughtUp) {
            SH1106_Bringdown(driver);
            SH1106_Bringup(driver);
        }
    }
};

// Commands and arguments in one flat list: 0xDA is followed by its argument 0x12 at index 15, and
// 0x81 by the contrast 0xCF at index 17.
const std::vector<uint8_t> kInit64 = {0xAE, 0xD5, 0xF0, 0xA8, 0x7F, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA0, 0xC0,
                                      0xDA, 0x12, 0x81, 0xCF, 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF};

TEST_F(DriverTest, NewDriverSwitchesOffThenProbesEvery1500ms)
{
    Step();
    Step();
    ASSERT_EQ(bus.Commands(), std::vector<uint8_t>({0xAE, 0xE3}));   /* switch off, then the first probe */
    EXPECT_EQ(driver->state, SH1106_STATE_OFF);
    /* No second probe while the first is unanswered, nor before 1500 ms. */
    Step(1600);
    EXPECT_EQ(bus.Commands().size(), 2u);
    // A refusal also ends the wait for an answer. The skipped turn was at 11620, so the next probe
    // is due at 13120, which the following step reaches exactly.
    bus.Answer(0);
    Step(1500);   /* the skipped turn still counted as a probe time */
    EXPECT_EQ(bus.Commands().size(), 3u);
    EXPECT_EQ(bus.Commands().back(), 0xE3);
}

TEST_F(DriverTest, PresentAfterFourAcknowledgementsThenInitialisedAndAcceptingTiles)
{
    Step();
    Step();
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(presence.calls.empty()) << i;
        bus.Answer(1);
        // Sends the probe that the next round's answer belongs to.
        Step(SH1106_PROBE_INTERVAL_MS);
    }
    ASSERT_EQ(presence.calls, std::vector<int>({1}));
    BringUpWhenPresent();
    bus.writes.clear();
    bus.ready = 0;
    Step();
    EXPECT_TRUE(bus.writes.empty()) << "waits for the bus";
    bus.ready = 1;
    Step();   /* bus ready: initialise next */
    Step();
    EXPECT_EQ(bus.Commands(), kInit64);
    uint8_t frame[1024] = {0}, dirty[64] = {0};
    dirty[0] = 1;
    Step(50);
    EXPECT_EQ(SH1106_Update(driver, dirty, frame), 2) << "not before the 100 ms settle";
    Step(50);
    EXPECT_EQ(SH1106_Update(driver, dirty, frame), 0);
}

TEST_F(DriverTest, InitialisationOfA32RowPanel)
{
    SH1106 *small = nullptr;
    ASSERT_EQ(SH1106_Initialize(0x78, 1, FakeBus::Ready, FakeBus::Write, &bus, &small), 0);
    SH1106_SendInitCommands(small);
    std::vector<uint8_t> expected = kInit64;
    // Only two arguments differ from the 64-row sequence: the COM pin layout (0x12 becomes 0x02)
    // and the contrast (0xCF becomes 0x8F).
    expected[15] = 0x02;
    expected[17] = 0x8F;
    EXPECT_EQ(bus.Commands(), expected);
    SH1106_Dispose(small);
}

TEST_F(DriverTest, PresenceIsDebouncedOverFourDifferingAnswersInARow)
{
    // One answer that agrees with the current state restarts the count: in "1110111" the 0
    // discards three acknowledgements, and three more are not enough. In "111100010000" the 1
    // after three refusals does the same, so absence is reported only at the last answer.
    struct Case {
        const char *answers;
        std::vector<int> calls;
    } cases[] = {
        {"1010101010101010", {}},
        {"1110111", {}},
        {"1111", {1}},
        {"11110000", {1, 0}},
        {"111100010000", {1, 0}},
    };
    for (const Case &c : cases) {
        SH1106_ResetPresence(driver);
        presence.calls.clear();
        // No step is needed in between: the presence report comes from within the answer itself.
        for (const char *a = c.answers; *a; a++)
            bus.Answer(*a == '1');
        EXPECT_EQ(presence.calls, c.calls) << c.answers;
    }
    /* Answers for another address are not the display's. */
    SH1106_ResetPresence(driver);
    presence.calls.clear();
    // 0x3C is the same address in 7-bit form, and even that must not match.
    for (int i = 0; i < 4; i++)
        bus.ackFunc(bus.ackContext, 0x3C, 1);
    EXPECT_TRUE(presence.calls.empty());
}

TEST_F(DriverTest, FlushRefusedWhileBusyOrNotInitialised)
{
    uint8_t frame[1024] = {0}, dirty[64];
    // With every tile dirty there is always something to send, so an empty write list proves the
    // refusal.
    memset(dirty, 1, sizeof(dirty));
    int states[] = {SH1106_STATE_BRINGUP, SH1106_STATE_INITIALISE, SH1106_STATE_SWITCH_OFF, SH1106_STATE_OFF};
    for (int s : states) {
        driver->state = s;
        EXPECT_EQ(SH1106_Update(driver, dirty, frame), 2) << s;
    }
    // Result 1 means a running driver whose bus is busy, 2 a driver in a state that takes no
    // tiles; 0 is a flush that went out.
    driver->state = SH1106_STATE_RUNNING;
    bus.ready = 0;
    EXPECT_EQ(SH1106_Update(driver, dirty, frame), 1);
    EXPECT_TRUE(bus.writes.empty());
}

TEST_F(DriverTest, FlushSendsOnePageCommandAndEachDirtyTileAtItsColumn)
{
    uint8_t frame[1024], dirty[64] = {0};
    // The pattern repeats every 256 bytes, yet the tiles checked start with different values
    // (0x30, 0x50 and 0xF0), so a mixed-up tile would show.
    for (int i = 0; i < 1024; i++)
        frame[i] = (uint8_t)i;
    dirty[3] = dirty[5] = 1;        /* page 0, tiles 3 and 5 */
    dirty[7 * 8 + 7] = 1;           /* the last tile */
    driver->state = SH1106_STATE_RUNNING;
    ASSERT_EQ(SH1106_Update(driver, dirty, frame), 0);
    // A tile is 16 bytes of one 128-byte page, sent behind the data control byte 0x40. Tile 7 of
    // page 7 covers bytes 1008 to 1023, the end of the frame.
    auto tile = [&](int page, int t) {
        std::vector<uint8_t> d = {0x40};
        d.insert(d.end(), frame + page * 128 + t * 16, frame + page * 128 + t * 16 + 16);
        return d;
    };
    // The column is tile * 16 + 2, sent as low then high nibble: tile 3 gives 50 = 0x32, hence
    // 0x02 and 0x13. The page command 0xB0 + page comes once per page with dirty tiles; clean
    // pages send nothing.
    std::vector<std::vector<uint8_t>> expected = {
        {0x80, 0xB0}, {0x80, 0x02}, {0x80, 0x13}, tile(0, 3), {0x80, 0x02}, {0x80, 0x15}, tile(0, 5),
        {0x80, 0xB7}, {0x80, 0x02}, {0x80, 0x17}, tile(7, 7),
    };
    EXPECT_EQ(bus.writes, expected);
}

TEST_F(DriverTest, BringdownSwitchesOffAndDisplayFlagsFollowTheWrite)
{
    SH1106_BringupNow(driver);
    EXPECT_EQ(driver->state, SH1106_STATE_RUNNING);
    EXPECT_EQ(driver->displayOn, 1);
    SH1106_Bringdown(driver);
    // Cleared after the bringdown, so the 0xAE expected below must come from the next work step.
    bus.writes.clear();
    Step();
    EXPECT_EQ(bus.Commands(), std::vector<uint8_t>({0xAE}));
    EXPECT_EQ(driver->displayOn, 0);
    bus.writeResult = -1;
    SH1106_DisplayOn(driver);
    EXPECT_EQ(driver->displayOn, 0) << "a refused write leaves the flag";
    bus.writeResult = 0;
    SH1106_DisplayOn(driver);
    EXPECT_EQ(driver->displayOn, 1);
    // The second call returns 0 because the driver is already up; a caller can tell a started
    // bring-up by the 1.
    EXPECT_EQ(SH1106_Bringup(driver), 1);
    EXPECT_EQ(SH1106_Bringup(driver), 0);
}

// In these cases the COM detect value is the level divided by 8, rounded down (100 gives 12), and
// precharge is 0 only at level 0. Contrast does not simply rise with the level: 100 gives 117 but
// 128 gives 106.
TEST_F(DriverTest, BrightnessGivesContrastPrechargeAndComDetect)
{
    struct Case {
        uint8_t level, contrast, precharge, comdetect;
    } cases[] = {{0, 0, 0, 0}, {100, 117, 0xF1, 12}, {128, 106, 0xF1, 16}, {255, 255, 0xF1, 31}};
    for (const Case &c : cases) {
        bus.writes.clear();
        SH1106_SetBrightness(driver, c.level);
        EXPECT_EQ(bus.Commands(), std::vector<uint8_t>({0xD9, c.precharge, 0x81, c.contrast, 0xDB, c.comdetect, 0xA4,
                                                        0xA6, 0xAF}))
            << (int)c.level;
    }
}

TEST_F(DriverTest, WithoutAnAckSourceTheWriteResultIsTheAnswer)
{
    SH1106 *plain = nullptr;
    ASSERT_EQ(SH1106_Initialize(0x78, 0, FakeBus::Ready, FakeBus::Write, &bus, &plain), 0);
    plain->probeEnabled = 1;
    SH1106_SetPresenceCallback(plain, Presence::On, &presence);
    uint64_t t = 1;
    // Five passes make four probes, since a new driver spends its first pass on switching off.
    // Each write returns 0, which counts as an acknowledgement, so the fourth probe reports the
    // display.
    for (int i = 0; i < 5; i++, t += SH1106_PROBE_INTERVAL_MS)
        SH1106_Work(plain, t);
    EXPECT_EQ(presence.calls, std::vector<int>({1}));
    SH1106_Dispose(plain);
}

}  // namespace
