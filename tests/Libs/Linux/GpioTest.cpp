/*
 * Tests the sysfs GPIO functions and the three-channel status LED driver on ordinary files under a
 * sandbox root, so no hardware is needed. FakeGpio builds the folder tree, plays the part of the
 * kernel and reads back what the code wrote, while LogCapture collects the log lines. The LED
 * tests follow one path: Initiate exports and darkens the lines, Set records a mode, and Work,
 * given a time in milliseconds, writes the levels. Both layers silence repeated failures, the GPIO
 * functions once per program and the LED driver once per channel, so the order of the tests
 * matters for the former.
 */
#include "Libs/Linux/SysfsGpio.h"
#include "Libs/Linux/StatusLed.h"
#include "Libs/NLog/NLog.h"
#include "Platform/Platform.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

/* A stand-in for "/sys/class/gpio" under the sandbox root. A line's folder
 * exists once it is "exported"; here the test creates it beforehand, as the
 * kernel would on the export write. */
struct FakeGpio {
    SandboxRoot root;

    std::string Base() const { return root.Path("/sys/class/gpio"); }
    std::string Line(int gpio) const { return Base() + "/gpio" + std::to_string(gpio); }

    // Creates only the export file. The unexport file is left out, and the check that writing an
    // attribute never creates a file depends on that.
    void CreateTree()
    {
        std::filesystem::create_directories(Base());
        WriteWholeFile(Base() + "/export", "");
    }
    // The attribute files have to exist beforehand, because the code under test only opens them.
    // The value starts at 1 by default, so a line that was darkened differs from one that was
    // never touched.
    void AddLine(int gpio, const std::string &value = "1\n")
    {
        std::filesystem::create_directories(Line(gpio));
        WriteWholeFile(Line(gpio) + "/direction", "");
        WriteWholeFile(Line(gpio) + "/active_low", "");
        WriteWholeFile(Line(gpio) + "/value", value);
    }
    // A pipe has no file position, so reading or writing at an offset fails with ESPIPE, errno 29
    // on Linux, although the file can be opened. Call AddLine first: the pipe takes the place of
    // the value file in the line's folder.
    void MakeValueFifo(int gpio)
    {
        std::string path = Line(gpio) + "/value";
        unlink(path.c_str());
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    }
    std::string Attr(int gpio, const std::string &name) const { return ReadWholeFile(Line(gpio) + "/" + name); }
    std::string Export() const { return ReadWholeFile(Base() + "/export"); }
    // Returns only the first character, so the newline after the level does not matter. An empty
    // file gives '?', which matches no expected level.
    char Value(int gpio) const
    {
        std::string v = Attr(gpio, "value");
        return v.empty() ? '?' : v[0];
    }
    void SetValue(int gpio, const std::string &v) { WriteWholeFile(Line(gpio) + "/value", v); }
};

} // namespace

/* Defined first: the read and write failure lines are logged once for the
 * whole program, so this must see them before any other test fails a write. */
TEST(SysfsGpioTest, ValueReadAndWriteFailuresAreLoggedOncePerProgram)
{
    FakeGpio gpio;
    gpio.CreateTree();
    // An empty value file makes the read return no bytes, which is reported as -5 (EIO).
    gpio.AddLine(5, "");
    gpio.AddLine(6);
    gpio.MakeValueFifo(6);
    LogCapture log;

    int empty = SysfsGpio_Open(5);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(-5, SysfsGpio_Read(empty)) << "nothing to read";
    int fifo = SysfsGpio_Open(6);
    ASSERT_GE(fifo, 0);
    EXPECT_EQ(-29, SysfsGpio_Read(fifo));
    EXPECT_EQ(-29, SysfsGpio_Read(fifo));
    // The one line names the first descriptor that failed. The two later failures on the pipe add
    // nothing, even though they have another descriptor and another error.
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "SysfsGpio",
                           "fd " + std::to_string(empty) +
                               ": value read failed errno=5 (further read failures silenced)"));

    // Writes have their own once-only line, so the read failure logged before does not silence
    // this one.
    EXPECT_EQ(-29, SysfsGpio_Write(fifo, 1));
    EXPECT_EQ(-29, SysfsGpio_Write(fifo, 0));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "SysfsGpio",
                           "fd " + std::to_string(fifo) +
                               ": value write failed errno=29 (further write failures silenced)"));
    EXPECT_EQ(2, log.CountTag("SysfsGpio"));
    SysfsGpio_Close(empty);
    SysfsGpio_Close(fifo);
}

// Goes through all four combinations of direction and inversion. The attributes are compared as
// whole texts, so the number and flags must be written without a newline.
TEST(SysfsGpioTest, ExportWritesNumberDirectionAndInversion)
{
    struct Case {
        uint8_t output, activeLow;
        const char *direction, *inverted;
    } cases[] = {{1, 0, "out", "0"}, {0, 1, "in", "1"}, {0, 0, "in", "0"}, {1, 1, "out", "1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.direction + std::string(c.inverted));
        FakeGpio gpio;
        gpio.CreateTree();
        /* The line's folder exists already: exporting it again succeeds. */
        gpio.AddLine(22);
        LogCapture log;
        EXPECT_EQ(0, SysfsGpio_Export(22, c.output, c.activeLow));
        EXPECT_EQ("22", gpio.Export());
        EXPECT_EQ(c.direction, gpio.Attr(22, "direction"));
        EXPECT_EQ(c.inverted, gpio.Attr(22, "active_low"));
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(SysfsGpioTest, MissingGpioIsLoggedAndReported)
{
    LogCapture log;
    {
        FakeGpio gpio;   /* no tree at all: no GPIO on this machine */
        EXPECT_EQ(-2, SysfsGpio_Export(22, 1, 0));
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "SysfsGpio", "gpio22: export failed errno=2"));
        EXPECT_EQ(-2, SysfsGpio_Open(22));
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "SysfsGpio", "gpio22: open value failed errno=2"));
    }
    {
        FakeGpio gpio;
        gpio.CreateTree();
        gpio.AddLine(7);
        // With only active_low removed, the export and direction writes succeed and the failure
        // comes from the last step.
        unlink((gpio.Line(7) + "/active_low").c_str());
        EXPECT_EQ(-2, SysfsGpio_Export(7, 0, 1));
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "SysfsGpio", "gpio7: active_low write failed errno=2"));
    }
    size_t before = log.lines.size();
    // Bad arguments return -EINVAL (-22) for a line number and -EBADF (-9) for a descriptor.
    // Closing -1 has to be harmless, since callers may hold a descriptor that was never opened.
    EXPECT_EQ(-22, SysfsGpio_Export(-1, 1, 0));
    EXPECT_EQ(-22, SysfsGpio_Open(-3));
    EXPECT_EQ(-9, SysfsGpio_Read(-1));
    EXPECT_EQ(-9, SysfsGpio_Write(-1, 1));
    SysfsGpio_Close(-1);
    EXPECT_EQ(before, log.lines.size()) << "argument errors are not logged";
}

// After an export the line's folder may take a moment to appear, so a missing direction file is
// retried. Twenty sleeps adding up to 200000 microseconds make 10 ms each, and only the final
// failure is logged.
TEST(SysfsGpioTest, DirectionIsRetriedTwentyTimesWhileTheLineIsMissing)
{
    FakeGpio gpio;
    gpio.CreateTree();
    TestClock clock;
    LogCapture log;
    EXPECT_EQ(-2, SysfsGpio_Export(30, 1, 0));
    EXPECT_EQ(20, clock.sleeps);
    EXPECT_EQ(200000u, clock.sleptMicros);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "SysfsGpio", "gpio30: direction write failed errno=2"));
}

namespace {
// The sleep hook is a plain function that takes nothing but the duration, so the test hands it the
// tree and the counter through these variables. The pointer refers to a local of the test and is
// valid only while that test runs.
FakeGpio *s_Appearing;
int s_AppearSleeps;
// Returns at once without waiting. The third call creates the line, so two retries still fail and
// the next one succeeds.
void SleepThenAppear(uint32_t)
{
    if (++s_AppearSleeps == 3)
        s_Appearing->AddLine(31);
}
} // namespace

TEST(SysfsGpioTest, DirectionIsWrittenOnceTheLineAppears)
{
    FakeGpio gpio;
    gpio.CreateTree();
    s_Appearing = &gpio;
    s_AppearSleeps = 0;
    g_PlatformClock.Sleep = SleepThenAppear;
    int result = SysfsGpio_Export(31, 0, 1);
    // The clock is restored before any result is checked, so no later test can call the hook with
    // a dangling pointer.
    PlatformClock_Reset();
    EXPECT_EQ(0, result);
    EXPECT_EQ(3, s_AppearSleeps);
    EXPECT_EQ("in", gpio.Attr(31, "direction"));
    EXPECT_EQ("1", gpio.Attr(31, "active_low"));
}

TEST(SysfsGpioTest, ReadsAndWritesTheValueAtItsStart)
{
    FakeGpio gpio;
    gpio.CreateTree();
    gpio.AddLine(9, "0\n");
    int fd = SysfsGpio_Open(9);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, SysfsGpio_Read(fd));
    // Any nonzero level is written as 1, so 7 ends up as "1\n".
    EXPECT_EQ(0, SysfsGpio_Write(fd, 7));
    EXPECT_EQ("1\n", gpio.Attr(9, "value"));
    EXPECT_EQ(1, SysfsGpio_Read(fd)) << "read from offset 0 after a write";
    EXPECT_EQ(0, SysfsGpio_Write(fd, 0));
    EXPECT_EQ(0, SysfsGpio_Read(fd));
    // The file is changed from outside while the descriptor stays open; the next read must fetch
    // the new level and not return a remembered one.
    gpio.SetValue(9, "1\n");
    EXPECT_EQ(1, SysfsGpio_Read(fd));
    SysfsGpio_Close(fd);

    // The path is given as on a real system and still lands in the sandbox, as the export file
    // read back below shows.
    EXPECT_EQ(0, SysfsGpio_WriteAttr("/sys/class/gpio/export", "9"));
    EXPECT_EQ("9", gpio.Export());
    EXPECT_EQ(-2, SysfsGpio_WriteAttr("/sys/class/gpio/unexport", "9")) << "never creates a file";
}

namespace {

struct StatusLedTest : ::testing::Test {
    FakeGpio gpio;
    void SetUp() override
    {
        gpio.CreateTree();
        for (int line : {22, 18, 23})
            gpio.AddLine(line);
    }
    // The driver keeps its state outside the fixture, so it is disposed after each test, also when
    // an assertion ended it early. GoogleTest calls this before the gpio member is destroyed, so
    // the last writes still find their tree.
    void TearDown() override { StatusLed_Dispose(); }
    std::string Levels() const { return {gpio.Value(22), gpio.Value(18), gpio.Value(23)}; }
};

} // namespace

TEST_F(StatusLedTest, InitiateExportsOutputsAndDarkensThem)
{
    EXPECT_EQ(0, StatusLed_Initiate(22, 18, 23));
    // The lines started at 1, so this shows that Initiate itself writes the dark level, before any
    // call of Work.
    EXPECT_EQ("000", Levels());
    for (int line : {22, 18, 23}) {
        EXPECT_EQ("out", gpio.Attr(line, "direction"));
        EXPECT_EQ("0", gpio.Attr(line, "active_low"));
    }
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Set(2, STATUSLED_ON);
    StatusLed_Work(1000);
    EXPECT_EQ("101", Levels());
    StatusLed_Dispose();
    EXPECT_EQ("000", Levels()) << "dispose darkens every LED";
    StatusLed_Set(1, STATUSLED_ON);
    StatusLed_Work(2000);
    EXPECT_EQ("000", Levels()) << "nothing after dispose";
}

TEST_F(StatusLedTest, ModesFollowTheBlinkClocks)
{
    ASSERT_EQ(0, StatusLed_Initiate(22, 18, 23));
    struct Case {
        int32_t modes[3];
        std::function<char(uint64_t)> expected;   /* per channel, from ms since the first step */
    };
    // A blinking LED is lit in the even phases. With a phase of 500 ms it is on from 0 to 499, off
    // from 500 to 999, and on again at 1000.
    auto blink = [](uint64_t t, uint64_t phase) { return ((t / phase) % 2 == 0) ? '1' : '0'; };
    const uint64_t start = 5000000;
    StatusLed_Set(0, STATUSLED_BLINK_SLOW);
    StatusLed_Set(1, STATUSLED_BLINK_FAST);
    StatusLed_Set(2, STATUSLED_ON);
    // Steps of 10 ms hit each edge exactly, through four slow phases and twenty fast ones. ASSERT
    // stops at the first wrong step instead of repeating the failure for the rest.
    for (uint64_t t = 0; t <= 2000; t += 10) {
        StatusLed_Work(start + t);
        std::string expected = {blink(t, 500), blink(t, 100), '1'};
        ASSERT_EQ(expected, Levels()) << "at " << t << " ms";
    }
    /* A second LED switched to slow blink joins the first in step. */
    StatusLed_Set(1, STATUSLED_BLINK_SLOW);
    StatusLed_Set(2, STATUSLED_OFF);
    // The switch comes after 2000 ms, when the slow phase is lit. Both LEDs must go dark at 2500;
    // a clock started anew at 2010 would keep channel 1 lit until 2510.
    for (uint64_t t = 2010; t <= 3000; t += 10) {
        StatusLed_Work(start + t);
        std::string expected = {blink(t, 500), blink(t, 500), '0'};
        ASSERT_EQ(expected, Levels()) << "at " << t << " ms";
    }
    /* An unknown mode is off. */
    StatusLed_Set(0, 7);
    StatusLed_Set(1, -1);
    for (uint64_t t = 3010; t <= 3600; t += 10) {
        StatusLed_Work(start + t);
        ASSERT_EQ("000", Levels()) << "at " << t << " ms";
    }
}

TEST_F(StatusLedTest, OnlyAChangedModeForcesAWrite)
{
    ASSERT_EQ(0, StatusLed_Initiate(22, 18, 23));
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Set(1, STATUSLED_BLINK_SLOW);
    StatusLed_Work(1000);   /* slow phase 1 until 1500 */
    ASSERT_EQ("110", Levels());

    /* The file is changed behind the driver's back to see whether it writes. */
    gpio.SetValue(22, "9");
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Work(1100);
    EXPECT_EQ('9', gpio.Value(22)) << "the same mode again writes nothing";

    StatusLed_Set(0, STATUSLED_BLINK_SLOW);   /* wants 1, the level already written */
    StatusLed_Work(1200);
    EXPECT_EQ('1', gpio.Value(22)) << "a new mode is written even at the same level";
}

TEST_F(StatusLedTest, SetIsIgnoredBeforeInitiateAndOutsideTheChannels)
{
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Work(1000);
    StatusLed_Dispose();
    // Descriptor 0 is a valid one, so a channel that has not been opened must not be held as 0;
    // otherwise this Dispose would write to standard input or close it.
    EXPECT_NE(-1, fcntl(0, F_GETFD)) << "standard input is not taken for a channel";
    EXPECT_EQ("111", Levels()) << "untouched before Initiate";

    ASSERT_EQ(0, StatusLed_Initiate(22, 18, 23));
    StatusLed_Work(2000);
    EXPECT_EQ("000", Levels()) << "a mode set before Initiate is not kept";
    // Indexes just above, just below and far outside the range 0 to 2 must leave the three valid
    // channels dark.
    StatusLed_Set(3, STATUSLED_ON);
    StatusLed_Set(-1, STATUSLED_ON);
    StatusLed_Set(100000, STATUSLED_ON);
    StatusLed_Work(2100);
    EXPECT_EQ("000", Levels());
}

TEST_F(StatusLedTest, MissingLineLeavesItsLedDarkAndTheOthersWork)
{
    std::filesystem::remove_all(gpio.Line(18));
    LogCapture log;
    // The result reports the failed channel, but the other two stay in use, so a nonzero return
    // does not mean that the driver is off.
    EXPECT_EQ(-2, StatusLed_Initiate(22, 18, 23));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "StatusLed", "channel 1 (gpio18) unavailable: -2"));
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Set(1, STATUSLED_ON);
    StatusLed_Set(2, STATUSLED_BLINK_FAST);
    StatusLed_Work(1000);
    EXPECT_EQ('1', gpio.Value(22));
    EXPECT_EQ('1', gpio.Value(23));
    EXPECT_FALSE(std::filesystem::exists(gpio.Line(18)));
}

TEST_F(StatusLedTest, WriteFailureIsLoggedOncePerChannel)
{
    gpio.MakeValueFifo(22);
    gpio.MakeValueFifo(18);
    LogCapture log;
    // The pipes can be opened, so Initiate succeeds even though darkening those two lines fails.
    ASSERT_EQ(0, StatusLed_Initiate(22, 18, 23));
    StatusLed_Set(0, STATUSLED_BLINK_FAST);
    StatusLed_Set(1, STATUSLED_BLINK_FAST);
    StatusLed_Set(2, STATUSLED_BLINK_FAST);
    // One second of fast blinking covers ten phases, so each broken channel has many failing
    // writes behind its single log line.
    for (uint64_t t = 0; t < 1000; t += 10)
        StatusLed_Work(1000 + t);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "StatusLed",
                           "gpio22: write failed (-29); further failures on this channel are silenced"));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "StatusLed",
                           "gpio18: write failed (-29); further failures on this channel are silenced"));
    EXPECT_EQ(2, log.CountTag("StatusLed"));
    EXPECT_EQ('0', gpio.Value(23)) << "the good channel keeps blinking (at 990 ms: off)";
}
