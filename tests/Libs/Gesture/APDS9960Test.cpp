/*
 * Runs the APDS9960 driver against a simulated slave and checks which bytes reached its registers,
 * what came back and how much clock time passed. Building a Sensor puts its simulator on the I2C
 * lines, so it must exist before the first driver call, and the one built last is in use. Answers
 * are prepared in sim.regs or sim.fifo, the driver call runs, and the simulator's records are read
 * afterwards. GestureRig adds a clock that the driver's delays move forward.
 */
#include <gtest/gtest.h>

#include <functional>

#include "I2CBusSim.h"
#include "Libs/Gesture/APDS9960.h"
#include "TestSupport.h"

namespace {

struct Sensor {
    I2CBusSim sim;
    APDS9960 s;
    explicit Sensor(bool on = true)
    {
        APDS9960_Initialize(&s, APDS9960_ADDRESS);
        s.writeSwitch = s.readSwitch = on ? 1 : 0;
    }
};

}  // namespace

TEST(APDS9960, WithItsSwitchesOffTheSensorNeverTouchesTheLines)
{
    Sensor t(false);
    // A matching ID and a proximity value wait in the slave, so the 1 from Begin and the 0 from
    // readProximity come from the switches and not from an empty register file.
    t.sim.regs[APDS9960_ID] = APDS9960_ID_VALUE;
    t.sim.regs[APDS9960_PDATA] = 77;
    EXPECT_EQ(1, APDS9960_Begin(&t.s, 100, 1));
    EXPECT_EQ(0, APDS9960_readProximity(&t.s));
    EXPECT_EQ(0u, APDS9960_read32(&t.s, APDS9960_CDATAL));
    EXPECT_EQ(0, APDS9960_setADCGain(&t.s, 3));
    EXPECT_EQ(0, APDS9960_readGesture(&t.s));
    EXPECT_EQ("", t.sim.transcript);
    EXPECT_EQ(0, t.sim.transfersBegun);
}

struct PackCase {
    const char *name;
    std::function<void(APDS9960 *)> set;
    uint8_t reg;
    uint8_t value;
};

/* The register byte each setter puts on the bus (the last write to reg). */
TEST(APDS9960, SettersPackTheirFieldsIntoTheRegisterByte)
{
    // Worked values: 10 ms gives 256 - 10 / 2.78 = 252.4, so 252; pulse length 2 goes to the top
    // two bits and 8 pulses are stored as 7, so 0x80 + 0x07 = 0x87; gains 3 and 2 share a byte as
    // 3 + (2 << 2) = 0x0B; persistence 9 is held to 7 and shifted to 0x70.
    const PackCase cases[] = {
        {"ATIME 10 ms", [](APDS9960 *s) { APDS9960_setADCIntegrationTime(s, 10); }, APDS9960_ATIME, 252},
        {"ATIME 0 ms clamps to 255", [](APDS9960 *s) { APDS9960_setADCIntegrationTime(s, 0); }, APDS9960_ATIME, 255},
        {"ATIME 712 ms is the longest", [](APDS9960 *s) { APDS9960_setADCIntegrationTime(s, 712); }, APDS9960_ATIME, 0},
        {"ATIME 2000 ms clamps to 0", [](APDS9960 *s) { APDS9960_setADCIntegrationTime(s, 2000); }, APDS9960_ATIME, 0},
        {"PPULSE length 2, 8 pulses", [](APDS9960 *s) { APDS9960_setProxPulse(s, 2, 8); }, APDS9960_PPULSE, 0x87},
        {"PPULSE 64 pulses", [](APDS9960 *s) { APDS9960_setProxPulse(s, 3, 64); }, APDS9960_PPULSE, 0xFF},
        {"PPULSE 0 pulses is one", [](APDS9960 *s) { APDS9960_setProxPulse(s, 0, 0); }, APDS9960_PPULSE, 0x00},
        {"PPULSE 100 pulses is 64", [](APDS9960 *s) { APDS9960_setProxPulse(s, 1, 100); }, APDS9960_PPULSE, 0x7F},
        {"AGAIN and PGAIN share CONTROL",
         [](APDS9960 *s) { APDS9960_setADCGain(s, 3); APDS9960_setProxGain(s, 2); }, APDS9960_CONTROL, 0x0B},
        {"LED drive in CONTROL", [](APDS9960 *s) { APDS9960_setLED(s, 2, 3); }, APDS9960_CONTROL, 0x80},
        {"LED boost in CONFIG2", [](APDS9960 *s) { APDS9960_setLED(s, 2, 3); }, APDS9960_CONFIG2, 0x31},
        {"proximity persistence held to 7",
         [](APDS9960 *s) { APDS9960_setProximityInterruptThreshold(s, 10, 200, 9); }, APDS9960_PERS, 0x70},
        {"proximity low threshold", [](APDS9960 *s) { APDS9960_setProximityInterruptThreshold(s, 10, 200, 4); },
         APDS9960_PILT, 10},
        {"proximity high threshold", [](APDS9960 *s) { APDS9960_setProximityInterruptThreshold(s, 10, 200, 4); },
         APDS9960_PIHT, 200},
        {"colour low limit, low byte", [](APDS9960 *s) { APDS9960_setIntLimits(s, 0x1234, 0xABCD); }, APDS9960_AILTL, 0x34},
        {"colour low limit, high byte", [](APDS9960 *s) { APDS9960_setIntLimits(s, 0x1234, 0xABCD); }, APDS9960_AILTH, 0x12},
        {"colour high limit, low byte", [](APDS9960 *s) { APDS9960_setIntLimits(s, 0x1234, 0xABCD); }, APDS9960_AIHTL, 0xCD},
        {"colour high limit, high byte", [](APDS9960 *s) { APDS9960_setIntLimits(s, 0x1234, 0xABCD); }, APDS9960_AIHTH, 0xAB},
        {"gesture FIFO threshold", [](APDS9960 *s) { APDS9960_setGestureFIFOThreshold(s, 1); }, APDS9960_GCONF1, 0x40},
        {"gesture gain", [](APDS9960 *s) { APDS9960_setGestureGain(s, 2); }, APDS9960_GCONF2, 0x40},
        {"gesture dimensions", [](APDS9960 *s) { APDS9960_setGestureDimensions(s, 2); }, APDS9960_GCONF3, 0x02},
        {"gesture offset right", [](APDS9960 *s) { APDS9960_setGestureOffset(s, 1, 2, 3, 4); }, APDS9960_GOFFSET_R, 4},
        {"gesture offset left", [](APDS9960 *s) { APDS9960_setGestureOffset(s, 1, 2, 3, 4); }, APDS9960_GOFFSET_L, 3},
        {"power, proximity, colour, gesture",
         [](APDS9960 *s) {
             // ENABLE has a bit for each function, and each call must keep the bits set by the
             // ones before: 0x01 + 0x04 + 0x02 + 0x40 = 0x47.
             APDS9960_enable(s, 1);
             APDS9960_enableProximity(s, 1);
             APDS9960_enableColor(s, 1);
             APDS9960_enableGesture(s, 1);
         },
         APDS9960_ENABLE, 0x47},
        {"both interrupts",
         [](APDS9960 *s) { APDS9960_enableProximityInterrupt(s); APDS9960_enableColorInterrupt(s); },
         APDS9960_ENABLE, 0x30},
        {"gesture off clears GMODE", [](APDS9960 *s) { s->gconf4.GMODE = 1; APDS9960_enableGesture(s, 0); },
         APDS9960_GCONF4, 0x00},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sensor t;
        c.set(&t.s);
        // -1 lies outside uint8_t, so a setter that never writes reg fails even in the cases that
        // expect 0.
        int last = -1;
        for (auto &w : t.sim.writes)
            if (w.first == c.reg)
                last = w.second;
        EXPECT_EQ(c.value, last);
    }
}

TEST(APDS9960, RegisterBytesUnpackIntoTheirShadows)
{
    APDS9960 s;
    APDS9960_Initialize(&s, APDS9960_ADDRESS);
    // 0x23 is 0010 0011 in binary: bits 0, 1 and 5 are AVALID, PVALID and PINT.
    APDS9960_status_set(&s, 0x23);
    EXPECT_EQ(1, s.status.AVALID);
    EXPECT_EQ(1, s.status.PVALID);
    EXPECT_EQ(0, s.status.GINT);
    EXPECT_EQ(1, s.status.PINT);
    EXPECT_EQ(0, s.status.CPSAT);
    // 0xD4 is 1101 0100. AVALID was set by the byte before and must go back to 0: a new byte
    // replaces the old flags instead of adding to them.
    APDS9960_status_set(&s, 0xD4);
    EXPECT_EQ(0, s.status.AVALID);
    EXPECT_EQ(1, s.status.GINT);
    EXPECT_EQ(1, s.status.AINT);
    EXPECT_EQ(1, s.status.PGSAT);
    EXPECT_EQ(1, s.status.CPSAT);

    for (uint8_t v : {0x00, 0x01, 0x02, 0x03}) {
        APDS9960_gconf4_set(&s, v);
        EXPECT_EQ(v, APDS9960_gconf4_get(&s));
    }
    APDS9960_gstatus_set(&s, 0x03);
    EXPECT_EQ(1, s.gstatus.GVALID);
    EXPECT_EQ(1, s.gstatus.GFOV);
}

TEST(APDS9960, BeginNeedsTheIdAndLeavesTheSensorConfigured)
{
    TestClock clock;
    Sensor absent;
    absent.sim.clock = &clock;
    // The ID register holds 0 here, and Begin must give up with 1 before it writes to a chip it
    // does not know.
    EXPECT_EQ(1, APDS9960_Begin(&absent.s, 100, 1));
    EXPECT_TRUE(absent.sim.writes.empty());

    // The new simulator takes the lines over from absent's, so the calls below reach this register
    // file.
    Sensor t;
    t.sim.clock = &clock;
    t.sim.regs[APDS9960_ID] = APDS9960_ID_VALUE;
    uint64_t before = clock.mono;
    // Begin is entered with the fast speed on. It must make its transfers with the flag at 0, as
    // the simulator notes when each begins, and then put the caller's 1 back.
    g_I2C_SpeedFast = 1;
    ASSERT_EQ(0, APDS9960_Begin(&t.s, 100, 1));
    EXPECT_EQ(1, g_I2C_SpeedFast);
    for (int speed : t.sim.speedAtTransfer)
        EXPECT_EQ(0, speed);
    g_I2C_SpeedFast = 0;
    EXPECT_EQ(20u, clock.mono - before);
    EXPECT_EQ(220, t.sim.regs[APDS9960_ATIME]);   /* 256 - 100 / 2.78 */
    EXPECT_EQ(0x01, t.sim.regs[APDS9960_CONTROL]);
    EXPECT_EQ(0x01, t.sim.regs[APDS9960_ENABLE]); /* powered, everything else off */
    EXPECT_EQ(0x00, t.sim.regs[APDS9960_GCONF3]);
    EXPECT_EQ(0x40, t.sim.regs[APDS9960_GCONF1]);
    EXPECT_EQ(0x40, t.sim.regs[APDS9960_GCONF2]);
    EXPECT_EQ(50, t.sim.regs[APDS9960_GPENTH]);
    EXPECT_EQ(0xC9, t.sim.regs[APDS9960_GPULSE]);
    /* Powered down before it is powered up again. */
    bool sawOff = false;
    // ENABLE ends at 0x01, as checked above, so a 0 found anywhere in the writes came before the
    // last power-up.
    for (auto &w : t.sim.writes)
        if (w.first == APDS9960_ENABLE && w.second == 0)
            sawOff = true;
    EXPECT_TRUE(sawOff);
}

TEST(APDS9960, ReadersTakeTheirByteOrder)
{
    Sensor t;
    // Four values, 0x0110 to 0x0440, each with its low byte first. read16 puts the first byte on
    // top and gets 0x1001; read16R and getColorData put it at the bottom and get 0x0110.
    const uint8_t colour[] = {0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04};
    for (int i = 0; i < 8; i++)
        t.sim.regs[APDS9960_CDATAL + i] = colour[i];
    EXPECT_EQ(0x1001, APDS9960_read16(&t.s, APDS9960_CDATAL));
    EXPECT_EQ(0x0110, APDS9960_read16R(&t.s, APDS9960_CDATAL));
    EXPECT_EQ(0x10012002u, APDS9960_read32(&t.s, APDS9960_CDATAL));
    uint16_t c, r, g, b;
    APDS9960_getColorData(&t.s, &c, &r, &g, &b);
    EXPECT_EQ(0x0110, c);
    EXPECT_EQ(0x0220, r);
    EXPECT_EQ(0x0330, g);
    EXPECT_EQ(0x0440, b);

    t.sim.regs[APDS9960_CONTROL] = 0x0B;
    EXPECT_EQ(3, APDS9960_getADCGain(&t.s));
    EXPECT_EQ(2, APDS9960_getProxGain(&t.s));
    t.sim.regs[APDS9960_ATIME] = 220;
    EXPECT_NEAR(100.08, APDS9960_getADCIntegrationTime(&t.s), 0.01);
    t.sim.regs[APDS9960_STATUS] = 0x21;
    EXPECT_EQ(1, APDS9960_getProximityInterrupt(&t.s));
    EXPECT_EQ(1, APDS9960_colorDataReady(&t.s));

    t.sim.nackRegister = true;
    EXPECT_EQ(0, APDS9960_read16(&t.s, APDS9960_CDATAL));
}

/* References from McCamy's formula and the CIE Y row computed in double
 * precision by python3; the sensor computes in single precision. */
TEST(APDS9960, ColourTemperatureAndIlluminance)
{
    struct {
        uint16_t r, g, b;
        double kelvin, lux;
    } cases[] = {
        {3064, 2374, 2394, 6500.27, 1000.10},
        {2041, 1525, 1017, 2858.30, 1000.03},
        {1000, 1000, 1000, 8890.35, 521.80},
        {100, 900, 50, 3746.85, 1351.47},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.kelvin);
        EXPECT_NEAR(c.kelvin, APDS9960_calculateColorTemperature(c.r, c.g, c.b), 1.5);
        EXPECT_NEAR(c.lux, APDS9960_calculateLux(c.r, c.g, c.b), 1.0);
    }
    /* No colour: X + Y + Z is 0. */
    EXPECT_EQ(0, APDS9960_calculateColorTemperature(0, 0, 0));
    EXPECT_EQ(0, APDS9960_calculateLux(0, 0, 0));
    /* Out of range both ways: 658886 K and -25573636 K by the formula. */
    EXPECT_EQ(65535, APDS9960_calculateColorTemperature(0, 8192, 12288));
    EXPECT_EQ(0, APDS9960_calculateColorTemperature(0, 12288, 20480));
    // Lux is a weighted sum in which red counts negatively and green counts more than once, so red
    // alone falls below 0 and green alone passes 65535; both are held to the range.
    EXPECT_EQ(0, APDS9960_calculateLux(65535, 0, 0));
    EXPECT_EQ(65535, APDS9960_calculateLux(0, 65535, 0));
}

namespace {

/* A gesture FIFO served one dataset (up, down, left, right) a read. */
struct GestureRig : Sensor {
    TestClock clock;
    GestureRig()
    {
        sim.clock = &clock;
        sim.gestureScript = true;
        // Without a fixed level the simulator would answer with the size of the whole queue, 8
        // bytes for two datasets, and both movements would arrive in one read.
        sim.levelOverride = 4;
    }
    void Push(uint8_t u, uint8_t d, uint8_t l, uint8_t r)
    {
        for (uint8_t b : {u, d, l, r})
            sim.fifo.push_back(b);
    }
};

}  // namespace

TEST(APDS9960, ASwipeIsDecidedByItsSecondMovement)
{
    // The first movement is only remembered; an opposite one after it decides. In the first case
    // up minus down is 10 - 40 = -30 and then 40 - 10 = 30, which gives UP. A difference must be
    // more than 13 to count, so 10 - 23 = -13 is ignored.
    struct {
        const char *name;
        uint8_t first[4], second[4];
        uint8_t gesture;
    } cases[] = {
        {"bottom then top", {10, 40, 20, 20}, {40, 10, 20, 20}, APDS9960_UP},
        {"top then bottom", {40, 10, 20, 20}, {10, 40, 20, 20}, APDS9960_DOWN},
        {"one side then the other", {20, 20, 10, 40}, {20, 20, 40, 10}, APDS9960_LEFT},
        {"the other side then the one", {20, 20, 40, 10}, {20, 20, 10, 40}, APDS9960_RIGHT},
        {"differences of 13 do not count", {10, 23, 20, 20}, {23, 10, 20, 20}, APDS9960_GESTURE_NONE},
        {"the same way twice decides nothing", {10, 40, 20, 20}, {10, 40, 20, 20}, APDS9960_GESTURE_NONE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        GestureRig t;
        t.Push(c.first[0], c.first[1], c.first[2], c.first[3]);
        t.Push(c.second[0], c.second[1], c.second[2], c.second[3]);
        EXPECT_EQ(c.gesture, APDS9960_readGesture(&t.s));
        if (c.gesture) {
            EXPECT_EQ(0, t.s.upCount + t.s.downCount + t.s.leftCount + t.s.rightCount);
        }
    }
}

TEST(APDS9960, AMovementLeftAloneForMoreThan300msIsForgotten)
{
    GestureRig t;
    t.Push(10, 40, 20, 20);
    // Twenty still datasets outlast the wait, so the read ends by time and not because the FIFO
    // ran dry.
    for (int i = 0; i < 20; i++)
        t.Push(20, 20, 20, 20);
    uint64_t start = t.clock.mono;
    EXPECT_EQ(APDS9960_GESTURE_NONE, APDS9960_readGesture(&t.s));
    EXPECT_EQ(0, t.s.downCount);
    /* The movement came after 30 ms; the next read past 300 ms after it ends the wait. */
    EXPECT_EQ(360u, t.clock.mono - start);
    // At 30 ms a dataset, 360 ms takes 12 of the 21. At 330 ms the wait is exactly 300 ms, which
    // is not yet more than 300, so one more dataset is read.
    EXPECT_FALSE(t.sim.fifo.empty());
}

TEST(APDS9960, NoValidGestureReturnsAtOnce)
{
    GestureRig t;
    uint64_t start = t.clock.mono;
    // With the FIFO empty the simulator's GSTATUS reads 0, and the call must return before any
    // delay.
    EXPECT_EQ(APDS9960_GESTURE_NONE, APDS9960_readGesture(&t.s));
    EXPECT_EQ(start, t.clock.mono);
}

TEST(APDS9960, AFifoLevelBeyondTheBufferIsHeldToIt)
{
    GestureRig t;
    // GFLVL claims 255 bytes and 320 are queued, so only the driver's own limit can stop the read
    // at APDS9960_FIFO_BYTES. The gesture returned is of no interest here.
    t.sim.levelOverride = 255;
    for (int i = 0; i < 80; i++)
        t.Push(20, 20, 20, 20);
    APDS9960_readGesture(&t.s);
    EXPECT_EQ(APDS9960_FIFO_BYTES, t.sim.maxBytesInOneRead);
}
