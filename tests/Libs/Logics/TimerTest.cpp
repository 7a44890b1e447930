/* Timer functions, the pulser, PWM and minimum on and off times over
 * simulated time. */
#include "BlockRig.h"

using namespace logictest;

namespace {

/* The input over time and what the timer shows: (t, input, active, time). */
struct TimerStep {
    double t;
    int input;                          /* -1: leave as it is */
    uint8_t active;
    double time;                        /* NAN: not checked */
};

void RunTimer(LogicTest *test, const char *settings, std::vector<TimerStep> steps, const char *reset = nullptr)
{
    std::vector<Wiring> sources = {{"BOOL", "Enabled"}};
    if (reset)
        sources.push_back({"BOOL", "Reset"});
    Rig rig{test, sources, 601, settings};
    rig.Load();
    for (const TimerStep &s : steps) {
        if (s.input >= 0)
            rig.Bool("Enabled", (uint8_t)s.input);
        if (reset)
            rig.Bool("Reset", s.input == 9);
        rig.Pass(s.t);
        EXPECT_EQ(rig.Flag("Active"), s.active) << settings << " t=" << s.t;
        if (!isnan(s.time)) {
            EXPECT_NEAR(rig.Out("Time"), s.time, 1e-9) << settings << " t=" << s.t;
        }
    }
    test->Dispose(rig.logic);
}

} // namespace

TEST_F(LogicTest, TimerFunctionsSwitchAsTheirTypesSay)
{
    const double X = NAN;
    /* On-delay: on 5 s after the input, off with it; dropping it cancels. */
    RunTimer(this, R"({"Type": 2, "Time": 5})",
             {{99, 0, 0, 5}, {100, 1, 0, 5}, {101, -1, 0, 4}, {103, 0, 0, 0}, {104, -1, 0, 5},
              {110, 1, 0, 5}, {115, -1, 0, 0}, {115.5, -1, 1, 0}, {120, 0, 0, 0}});
    /* Latching on-delay: a 1 s pulse starts it; on after 5 s until Reset (9). */
    RunTimer(this, R"({"Type": 3, "Time": 5})",
             {{100, 1, 0, 5}, {101, 0, 0, 4}, {105.5, -1, 1, 0}, {200, -1, 1, 0}, {201, 9, 0, 5}, {202, 0, 0, 5}},
             "Reset");
    /* Retriggerable pulse: a second edge at 102 extends it to 107; held on, no new pulse. */
    RunTimer(this, R"({"Type": 1, "Time": 5})",
             {{100, 1, 1, 5}, {100.5, -1, 1, 5}, {101, 0, 1, X}, {102, 1, 1, 5}, {106.5, -1, 1, 0.5},
              {107.5, -1, 0, 0}, {120, -1, 0, 0}, {121, 0, 0, 0}, {122, 0, 0, 5}, {123, 1, 1, 5}});
    /* Off-delay: on with the input, off 5 s after the last pass that saw it on. */
    RunTimer(this, R"({"Type": 4, "Time": 5})",
             {{100, 1, 1, 5}, {101, 0, 1, 4}, {103, -1, 1, 2}, {105, -1, 0, 0}, {107, 1, 1, 5}});
    /* Minimum on: a 1 s input keeps it on 5 s. */
    RunTimer(this, R"({"Type": 5, "Time": 5})",
             {{100, 1, 1, 5}, {101, 0, 1, 4}, {104, -1, 1, 1}, {105, -1, 0, 0}, {106, -1, 0, 5}});
    /* Minimum off: once off it stays off 5 s whatever the input does. */
    RunTimer(this, R"({"Type": 6, "Time": 5})",
             {{100, 1, 1, 5}, {101, 0, 0, 5}, {102, 1, 0, 4}, {106, -1, 1, 5}, {107, -1, 1, 5}});
    /* Maximum on: held 20 s, on for the first 5 only; the next pulse needs a drop. */
    RunTimer(this, R"({"Type": 7, "Time": 5})",
             {{100, 1, 1, 5}, {104, -1, 1, 1}, {105, -1, 0, 0}, {120, -1, 0, 0}, {121, 0, 0, 0}, {122, 1, 1, 5}});
    /* An unknown type never changes the outputs. */
    RunTimer(this, R"({"Type": 9, "Time": 5})", {{100, 1, 0, 0}, {110, 0, 0, 0}});
}

TEST_F(LogicTest, TimerRunsUnconnectedAndToggles)
{
    Rig rig{this, {}, 601, R"({"Type": 2, "Time": 5})"};
    rig.Load();
    rig.Run(100, 105);
    EXPECT_EQ(rig.Flag("Active"), 0);
    rig.Pass(106);
    EXPECT_EQ(rig.Flag("Active"), 1) << "an unconnected input counts as on";
    Dispose(rig.logic);

    Rig toggled{this, {{"BOOL", "Toggle"}, {"DEC", "Time"}}, 601, R"({"Type": 3, "Time": 100})"};
    toggled.Load();
    toggled.Dec("Time", 2);
    toggled.Bool("Toggle", 1);
    toggled.Pass(10);                   /* the edge starts the timer */
    toggled.Bool("Toggle", 0);
    toggled.Run(11, 13);
    EXPECT_EQ(toggled.Flag("Active"), 1) << "the Time input replaced the setting";
    toggled.Bool("Toggle", 1);
    toggled.Pass(14);
    EXPECT_EQ(toggled.Flag("Active"), 0) << "an edge switches an active timer off";
    Dispose(toggled.logic);
}

TEST_F(LogicTest, PulserKeepsItsPhase)
{
    Rig rig{this, {{"DEC", "OnPeriod"}}, 602, R"({"OnPeriod": 2, "OffPeriod": 3})"};
    rig.Load();
    rig.Dec("OnPeriod", 2);
    /* Passes every 0.7 s (late against the periods): switches stay on the 2 + 3 grid. */
    std::vector<double> switches;
    uint8_t state = 0;
    for (double t = 100; t < 130; t += 0.7) {
        rig.Pass(t);
        if (rig.Flag("State") != state) {
            state = rig.Flag("State");
            switches.push_back(t);
        }
    }
    ASSERT_GE(switches.size(), 10u);
    for (size_t i = 0; i < switches.size(); i++) {
        double due = 100 + 5 * (double)(i / 2) + (i % 2 ? 2 : 0);
        EXPECT_GE(switches[i], due - 1e-9) << i;
        EXPECT_LT(switches[i], due + 0.7) << i << ": a late pass does not shift the grid";
    }
    rig.Dec("OnPeriod", 0);
    rig.Pass(200);
    rig.Pass(200.0005);
    rig.Pass(200.002);
    EXPECT_LE(rig.Out("TimeToOff"), 0.001 + 1e-12) << "a period of 0 acts as 1 ms";
    Dispose(rig.logic);
}

TEST_F(LogicTest, PwmHoldsItsDutyAndNeverSwitchesFasterThanMinWidth)
{
    struct PwmCase {
        const char *settings;
        double duty;
        double onFraction;              /* over many periods */
    };
    const PwmCase cases[] = {
        {R"({"Interval": 10})", 30, 0.3},
        {R"({"Interval": 10})", 85, 0.85},
        {"{}", 0.1, 1.0 / 240},         /* on 0.24 s is below MinWidth: 1 s on, 239 off */
        {R"({"Interval": 0})", 50, 0.5},            /* no period: phases of MinWidth */
        {R"({"Interval": 1, "MinWidth": 1})", 30, 0.5},
        {"{}", 100, 1},
        {"{}", -5, 0},
    };
    for (const PwmCase &c : cases) {
        Rig rig{this, {{"DEC", "Duty"}}, 606, c.settings};
        rig.Load();
        rig.Dec("Duty", c.duty);
        double on = 0, total = 0, lastSwitch = 0, shortest = 1e9;
        uint8_t state = 2;
        for (double t = 0; t < 2400; t += 0.05) {
            rig.Pass(t);
            uint8_t now = rig.Flag("Output");
            if (now != state) {
                if (state != 2 && t - lastSwitch < shortest)
                    shortest = t - lastSwitch;
                lastSwitch = t;
                state = now;
            }
            on += now * 0.05;
            total += 0.05;
            EXPECT_GE(rig.Out("TimeToNext"), 0);
        }
        EXPECT_NEAR(on / total, c.onFraction, 0.01) << c.settings << " duty " << c.duty;
        EXPECT_GE(shortest, 1.0 - 0.05 - 1e-9) << c.settings << " duty " << c.duty;
        Dispose(rig.logic);
    }
}

TEST_F(LogicTest, MinOnMinOffHoldsChangesOnTheWallClockAcrossRestarts)
{
    Rig rig{this, {{"BOOL", "Input"}}, 614, R"({"MinOn": 60, "MinOff": 30})"};
    rig.Load();
    uint64_t wall = 1700000000000ULL;
    auto pass = [&](uint64_t seconds) {
        clock.SetWall(wall + seconds * 1000);
        rig.Pass((double)seconds);
    };
    pass(1);                            /* marks the block started */
    rig.Bool("Input", 1);
    pass(2);
    EXPECT_EQ(rig.Flag("Output"), 1);
    EXPECT_EQ(rig.Flag("Blocked"), 1);
    EXPECT_EQ(rig.Out("Time"), 60);
    rig.Bool("Input", 0);
    pass(30);
    EXPECT_EQ(rig.Flag("Output"), 1) << "a change during the hold is ignored";
    pass(31);                           /* the write-now of the hold end */
    rig.Reload();                       /* a restart within the hold */
    pass(40);
    EXPECT_EQ(rig.Flag("Output"), 1) << "the output comes back";
    pass(41);
    EXPECT_EQ(rig.Flag("Blocked"), 1) << "and the hold from the second pass";
    EXPECT_EQ(rig.Out("Time"), 21);
    pass(62);
    EXPECT_EQ(rig.Flag("Output"), 1) << "the hold ends; the change waits a pass";
    EXPECT_EQ(rig.Flag("Blocked"), 0);
    pass(63);
    EXPECT_EQ(rig.Flag("Output"), 0);
    EXPECT_EQ(rig.Out("Time"), 30);
    clock.SetWall(wall + 3600 * 1000);  /* a step of the wall clock ends a hold early */
    rig.Pass(64);
    rig.Pass(65);
    EXPECT_EQ(rig.Flag("Blocked"), 0);
    Dispose(rig.logic);
}
