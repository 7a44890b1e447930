#include "Libs/Button/Button.h"
#include "Libs/NLog/NLog.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Report {
    uint64_t at;        /* ms since the run started */
    int32_t presses;
    uint64_t hold;
    bool operator==(const Report &o) const { return at == o.at && presses == o.presses && hold == o.hold; }
};

std::ostream &operator<<(std::ostream &os, const Report &r)
{
    return os << "{at " << r.at << ", presses " << r.presses << ", hold " << r.hold << "}";
}

struct Press {
    uint64_t down, up;  /* ms since the run started; held while down <= t < up */
};

const uint64_t START = 7000000;
const int GPIO = 24;

/* The button on a fake sysfs line: the test writes the line's value file
 * and steps Button_Work with its own clock. */
struct ButtonTest : ::testing::Test {
    SandboxRoot root;
    Button button;
    std::vector<Report> reports;
    uint64_t now = 0;

    std::string Line() const { return root.Path("/sys/class/gpio/gpio" + std::to_string(GPIO)); }

    void SetUp() override
    {
        std::filesystem::create_directories(Line());
        WriteWholeFile(root.Path("/sys/class/gpio/export"), "");
        WriteWholeFile(Line() + "/direction", "");
        WriteWholeFile(Line() + "/active_low", "");
        WriteWholeFile(Line() + "/value", "0\n");
        ASSERT_EQ(0, Button_InitiateLinux(&button, GPIO, 500, 1));
        ASSERT_EQ(0, Button_Attach(&button, Record, this));
    }
    void TearDown() override { Button_Dispose(&button); }

    static void Record(void *context, int32_t presses, uint64_t hold)
    {
        ButtonTest *test = (ButtonTest *)context;
        test->reports.push_back({test->now - START, presses, hold});
    }

    bool level = false;
    void SetLevel(bool pressed)
    {
        level = pressed;
        WriteWholeFile(Line() + "/value", pressed ? "1\n" : "0\n");
    }

    /* Steps from `from` to `to` (inclusive) every `step` ms, the line held
     * down during the given presses. */
    void Run(const std::vector<Press> &presses, uint64_t from, uint64_t to, uint64_t step)
    {
        for (uint64_t t = from; t <= to; t += step) {
            bool down = false;
            for (const Press &p : presses)
                down = down || (p.down <= t && t < p.up);
            if (down != level)
                SetLevel(down);
            now = START + t;
            Button_Work(&button, now);
        }
    }
};

} // namespace

TEST_F(ButtonTest, ExportsTheLineAsAnInvertedInput)
{
    EXPECT_EQ("in", ReadWholeFile(Line() + "/direction"));
    EXPECT_EQ("1", ReadWholeFile(Line() + "/active_low"));
    EXPECT_EQ("24", ReadWholeFile(root.Path("/sys/class/gpio/export")));
    EXPECT_GE(button.fd, 0);
}

TEST_F(ButtonTest, ReportsEachSeriesOnceAfterTheReleaseTimeOut)
{
    /* A level counts after more than 50 ms: with 10 ms steps a change at t
     * is taken at t + 60, and the report comes 500 ms after the taken
     * release. */
    struct Case {
        const char *name;
        std::vector<Press> presses;
        uint64_t end, step;
        std::vector<Report> expected;
    } cases[] = {
        {"two presses 200 ms apart, the first held 3 s", {{0, 3000}, {3200, 3300}}, 5000, 10, {{3860, 2, 3000}}},
        {"one short press", {{100, 250}}, 2000, 10, {{810, 1, 150}}},
        {"a burst of five", {{0, 100}, {200, 300}, {400, 500}, {600, 700}, {800, 900}}, 3000, 10, {{1460, 5, 100}}},
        {"a press inside the time-out continues the series", {{0, 100}, {500, 600}}, 2000, 10, {{1160, 2, 100}}},
        {"series apart by more than the time-out", {{0, 100}, {1000, 1400}}, 3000, 10,
         {{660, 1, 100}, {1960, 1, 400}}},
        {"a 50 ms glitch is never taken", {{1000, 1050}}, 3000, 1, {}},
        {"a 52 ms pulse is", {{1000, 1052}}, 3000, 1, {{1603, 1, 52}}},
        /* The bounce after the release moves the taken release to 500. */
        {"glitches around a press do not add presses", {{0, 30}, {60, 90}, {200, 400}, {420, 440}}, 2000, 10,
         {{1000, 1, 240}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Button_Dispose(&button);
        reports.clear();
        SetLevel(false);
        ASSERT_EQ(0, Button_InitiateLinux(&button, GPIO, 500, 1));
        ASSERT_EQ(0, Button_Attach(&button, Record, this));
        Run(c.presses, 0, c.end, c.step);
        EXPECT_EQ(c.expected, reports);
        EXPECT_EQ(0, button.presses);
        EXPECT_EQ(0u, button.liveHold);
    }
}

TEST_F(ButtonTest, LongPressReportsOnlyAfterReleaseWhileLiveHoldGrows)
{
    std::vector<Press> press = {{0, 10000}};
    Run(press, 0, 5000, 10);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(1, button.presses);
    EXPECT_EQ(4940u, button.liveHold) << "held since it was taken at 60 ms";
    Run(press, 5010, 9990, 10);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(9930u, button.liveHold);
    Run(press, 10000, 11000, 10);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ((Report{10560, 1, 10000}), reports[0]);
    EXPECT_EQ(0u, button.liveHold);
}

namespace {

struct Subscriber {
    std::vector<std::string> *calls;
    std::string name;
    Button *button;
};

void Note(void *context, int32_t presses, uint64_t)
{
    Subscriber *s = (Subscriber *)context;
    s->calls->push_back(s->name + std::to_string(presses));
}

void NoteAndLeave(void *context, int32_t presses, uint64_t hold)
{
    Note(context, presses, hold);
    Button_Detach(((Subscriber *)context)->button, NoteAndLeave, context);
}

} // namespace

TEST_F(ButtonTest, SubscribersAreCalledInOrderAndDetachedOneAtATime)
{
    std::vector<std::string> calls;
    Subscriber a{&calls, "a", &button}, b{&calls, "b", &button};
    Button_Detach(&button, Record, this);
    EXPECT_EQ(-1, Button_Attach(&button, nullptr, &a));
    ASSERT_EQ(0, Button_Attach(&button, Note, &a));
    ASSERT_EQ(0, Button_Attach(&button, Note, &b));
    ASSERT_EQ(0, Button_Attach(&button, Note, &a));

    Run({{0, 100}}, 0, 1000, 10);
    EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a1"}), calls);

    /* Only the first match goes; a callback with another context stays. */
    calls.clear();
    Button_Detach(&button, Note, &a);
    Run({{2000, 2100}}, 2000, 3000, 10);
    EXPECT_EQ((std::vector<std::string>{"b1", "a1"}), calls);

    calls.clear();
    Button_Detach(&button, Note, &a);
    Button_Detach(&button, Note, &a);   /* none left: nothing happens */
    Button_Detach(&button, NoteAndLeave, &b);
    Run({{4000, 4100}}, 4000, 5000, 10);
    EXPECT_EQ((std::vector<std::string>{"b1"}), calls);
}

TEST_F(ButtonTest, SubscriberMayDetachItselfDuringTheReport)
{
    std::vector<std::string> calls;
    Subscriber once{&calls, "once", &button}, always{&calls, "always", &button};
    Button_Detach(&button, Record, this);
    ASSERT_EQ(0, Button_Attach(&button, NoteAndLeave, &once));
    ASSERT_EQ(0, Button_Attach(&button, Note, &always));
    Run({{0, 100}}, 0, 1000, 10);
    Run({{2000, 2100}, {2200, 2300}}, 2000, 3000, 10);
    EXPECT_EQ((std::vector<std::string>{"once1", "always1", "always2"}), calls);
}

TEST_F(ButtonTest, MissingGpioIsLoggedAndTheButtonNeverFires)
{
    std::filesystem::remove_all(root.Path("/sys/class/gpio"));
    Button_Dispose(&button);
    LogCapture log;
    EXPECT_EQ(-1, Button_InitiateLinux(&button, GPIO, 500, 1));
    EXPECT_EQ((std::vector<std::string>{"SysfsGpio: gpio24: export failed errno=2",
                                        "Button: Button_InitiateLinux: gpio24 export failed (-2); the button will "
                                        "never fire"}),
              log.Texts());
    EXPECT_EQ(-1, button.fd);
    ASSERT_EQ(0, Button_Attach(&button, Record, this));
    for (uint64_t t = 0; t < 3000; t += 10)
        Button_Work(&button, START + t);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ButtonTest, MissingValueFileIsLoggedAsAnOpenFailure)
{
    std::filesystem::remove(Line() + "/value");
    Button_Dispose(&button);
    LogCapture log;
    EXPECT_EQ(-1, Button_InitiateLinux(&button, GPIO, 500, 1));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ("Button: Button_InitiateLinux: gpio24 open failed (-2); the button will never fire", log.Texts().back());
}

TEST(ButtonRecordTest, OwnedAndGlobalRecordsAreCreatedAndFreed)
{
    Button *own = nullptr;
    EXPECT_EQ(-2, Button_InitiatePtr(nullptr, 3, 500));
    ASSERT_EQ(0, Button_InitiatePtr(&own, 3, 700));
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(3, own->gpio);
    EXPECT_EQ(700u, own->releaseTimeout);
    EXPECT_EQ(-1, own->fd);
    Button_DisposePtr(&own);
    EXPECT_EQ(nullptr, own);
    Button_DisposePtr(&own);

    ASSERT_EQ(nullptr, g_Button);
    EXPECT_EQ(0, Button_InitiateGlobal(4, 500));
    Button *first = g_Button;
    EXPECT_EQ(1, Button_InitiateGlobal(5, 500));
    EXPECT_EQ(first, g_Button);
    EXPECT_EQ(4, g_Button->gpio);
    Button_DisposeGlobal();
    EXPECT_EQ(nullptr, g_Button);

    Button plain;
    ASSERT_EQ(0, Button_Initiate(&plain, 6, 500));
    Button_Work(&plain, 1000);   /* no line: reads as released */
    EXPECT_EQ(0, plain.presses);
    Button_Dispose(&plain);
    EXPECT_EQ(-1, plain.gpio);
    EXPECT_EQ(-1, plain.fd);
}
