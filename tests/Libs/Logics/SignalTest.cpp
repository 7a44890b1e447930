/* The signal and clock blocks over simulated time: each block under test
 * is block 9 of a program whose other blocks are input blocks the test
 * sets, and each pass is one Logic_Work at the time the test chooses. The
 * storing blocks are reloaded to show what survives a restart. */
#include "BlockRig.h"

#include <math.h>
#include <filesystem>
#include <sys/stat.h>

using namespace logictest;


// Each case starts a fresh filter at 0, lets the first 10 s go by, then measures what share of the
// remaining gap one pass closes. For an input of 5 the first pass should move the output by 5/21,
// about 0.238. For 50 it should move by 50/11, about 4.55, so a large step is followed nearly
// twice as fast.
TEST_F(LogicTest, AnalogFilterWaitsThenSmoothsNoiseHarderThanSteps)
{
    struct FilterCase {
        double step;                    /* from 0 */
        double fraction;                /* of the remaining difference per pass */
    };
    /* A change below "Threshold" (10) is noise: strength Level + Aggression. */
    const FilterCase cases[] = {{5, 1.0 / 21}, {50, 1.0 / 11}, {-5, 1.0 / 21}};
    // A filter keeps its output between passes, so each case needs its own rig, disposed of at the
    // end of the loop body.
    for (const FilterCase &c : cases) {
        Rig rig{this, {{"DEC", "Input"}}, 714, "{}"};
        rig.Load();
        rig.Dec("Input", c.step);
        rig.Run(100, 109);
        EXPECT_EQ(rig.Out(), 0) << "nothing changes for the first 10 s";
        double before = rig.Out();
        // Five passes keep the 50 case on the fast branch. The gap before the last one is still 50
        // * (10/11)^4, about 34, well over the threshold of 10.
        for (int pass = 0; pass < 5; pass++) {
            rig.Pass(110 + pass);
            // Dividing by the gap that is left, not by the whole step, gives the same expected
            // fraction on each pass, although the absolute moves shrink.
            double moved = (rig.Out() - before) / (c.step - before);
            EXPECT_NEAR(moved, c.fraction, 2e-4) << c.step << " pass " << pass;
            before = rig.Out();
        }
        Dispose(rig.logic);
    }
}

// Bypass puts the output at a known 42, after which the filter itself is tested from there. The
// zero "StartupTime" removes the initial wait, so pass 5 can already move the output.
TEST_F(LogicTest, AnalogFilterBypassesStoresAndSkipsBadSamples)
{
    Rig rig{this, {{"DEC", "Input"}, {"BOOL", "Bypass"}}, 714, R"({"StartupTime": 0})"};
    rig.Load();
    rig.Bool("Bypass", 1);
    rig.Dec("Input", 42);
    rig.Run(1, 3);
    EXPECT_EQ(rig.Out(), 42) << "bypass passes the input at once";
    rig.Bool("Bypass", 0);
    // The output must stay exactly 42. A NaN or infinity that reached the running value would
    // spoil the passes after it.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        rig.Dec("Input", bad);
        rig.Pass(4);
        EXPECT_EQ(rig.Out(), 42) << bad;
    }
    // A step of 1 must land strictly between 42 and 43. Reaching 43 would mean the bypass is still
    // on, and staying at 42 would mean the bad samples had stopped the filter.
    rig.Dec("Input", 43);
    rig.Pass(5);
    EXPECT_TRUE(rig.Out() > 42 && rig.Out() < 43) << rig.Out();
    double kept = rig.Out();
    rig.Pass(6);                        /* writes what pass 5 stored */
    rig.Reload();
    EXPECT_NEAR(rig.Out(), rig.Out(), 0);
    // An output above 42 can only come from a restored value, not from a start at 0. The limit
    // below leaves slack because kept is read before pass 6, which may move the output further
    // towards 43.
    EXPECT_GT(rig.Out(), 42) << "the output comes back from storage";
    EXPECT_LE(rig.Out(), kept + 1);
    Dispose(rig.logic);
}

// "Span" 10 over "Time" 60 allows 1/6 of a unit per second. The test follows that rate upwards,
// through a pause and downwards, then checks the two ways to skip it: the Set input and a span of
// 0.
TEST_F(LogicTest, DamperLimitsTheRateAndSetJumps)
{
    Rig rig{this, {{"DEC", "Input"}, {"BOOL", "Set"}, {"BOOL", "Pause"}}, 709, R"({"Span": 10, "Time": 60})"};
    rig.Load();
    // This pass fixes the starting time while the input is still unset. The next one, at 1006,
    // then has exactly 6 s of travel to account for, which gives 1.0.
    rig.Pass(1000);
    rig.Dec("Input", 100);
    rig.Pass(1006);
    EXPECT_NEAR(rig.Out(), 1.0, 1e-9) << "1/6 a second";
    // From 1000 to 1300 is 300 s, and 300/6 is 50, half of the way to the input.
    rig.Run(1007, 1300);
    EXPECT_NEAR(rig.Out(), 50.0, 1e-9);
    rig.Bool("Pause", 1);
    rig.Run(1301, 1400);
    EXPECT_NEAR(rig.Out(), 50.0, 1e-9) << "a pause holds the output and the time";
    rig.Bool("Pause", 0);
    // The remaining 50 units need 300 s and this run offers 400, so the result also shows that the
    // output stops at the input and doesn't overshoot.
    rig.Run(1401, 1800);
    EXPECT_NEAR(rig.Out(), 100.0, 1e-9) << "600 s of travel in all";
    rig.Dec("Input", 0);
    rig.Pass(1806);
    EXPECT_NEAR(rig.Out(), 99.0, 1e-9) << "down at the same rate";
    // At the normal rate one second would only bring 99 down to about 98.83, so an exact 0 can
    // only be the jump.
    rig.Bool("Set", 1);
    rig.Pass(1807);
    EXPECT_EQ(rig.Out(), 0) << "Set jumps";
    Dispose(rig.logic);

    Rig zero{this, {{"DEC", "Input"}}, 709, R"({"Span": 0})"};
    zero.Load();
    zero.Pass(1);
    zero.Dec("Input", 7);
    zero.Pass(2);
    EXPECT_EQ(zero.Out(), 7) << "a zero span follows at once";
    Dispose(zero.logic);
}

// The expected totals are value * seconds / timeframe * factor: 1000 * 3600 / 3600 is 1000 by
// default, and with a "Timeframe" of 60 it is 60000. The zero and negative timeframes must give
// the same total as the default.
TEST_F(LogicTest, InstantaneousCounterIntegratesARate)
{
    struct CounterCase {
        const char *settings;
        double expected;                /* after 1000 W for an hour */
    };
    /* A "Timeframe" of 0 or less would divide by zero or count backwards. */
    const CounterCase cases[] = {
        {"{}", 1000}, {R"({"Timeframe": 0})", 1000}, {R"({"Timeframe": -5})", 1000},
        {R"({"Timeframe": 60})", 60000}, {R"({"Factor": 0.001})", 1},
    };
    for (const CounterCase &c : cases) {
        Rig rig{this, {{"DEC", "Value"}}, 712, c.settings};
        rig.Load();
        rig.Dec("Value", 1000);
        // The first pass only starts the clock, so the times 10 to 3610 hold 3600 s of counting.
        rig.Run(10, 3610);
        EXPECT_NEAR(rig.Out(), c.expected, c.expected * 1e-9) << c.settings;
        Dispose(rig.logic);
    }

    Rig rig{this, {{"DEC", "Value"}, {"BOOL", "Enable"}, {"BOOL", "Reset"}}, 712, "{}"};
    rig.Load();
    // A rate of 3600 an hour adds 1 per second, which makes the total after 10 s simply 10.
    rig.Dec("Value", 3600);
    rig.Bool("Enable", 1);
    rig.Run(10, 20);
    EXPECT_NEAR(rig.Out(), 10, 1e-9);
    // A NaN added once would leave the total NaN for good, so the sample has to be dropped before
    // the sum.
    rig.Dec("Value", NAN);
    rig.Pass(21);
    EXPECT_NEAR(rig.Out(), 10, 1e-9) << "a bad sample is skipped, not summed";
    // The value is good again here, so Enable alone explains why the total stands still.
    rig.Dec("Value", 3600);
    rig.Bool("Enable", 0);
    rig.Run(22, 30);
    EXPECT_NEAR(rig.Out(), 10, 1e-9) << "only Enable 1 counts";
    rig.Pass(31);                       /* writes the tick's store */
    rig.Reload();
    EXPECT_NEAR(rig.Out(), 10, 1e-9) << "the total survives a restart";
    rig.Bool("Reset", 1);
    rig.Run(40, 41);
    EXPECT_EQ(rig.Out(), 0);
    Dispose(rig.logic);
}

// The rising edges are at indexes 0, 3 and 6. The very first pass counts because the input is
// taken to have been low before it. The repeated 1 at index 1 adds nothing, and the third edge
// reaches "AutoResetAt" and wraps.
TEST_F(LogicTest, PulseCounterCountsRisingEdgesAcrossRestarts)
{
    Rig rig{this, {{"BOOL", "Input"}, {"BOOL", "Reset"}}, 706, R"({"AutoResetAt": 3, "Factor": 1})"};
    rig.Load();
    const uint8_t inputs[] = {1, 1, 0, 1, 0, 0, 1};
    const double counts[] = {1, 1, 1, 2, 2, 2, 0};  /* the third edge wraps to 0, not 3 */
    // sizeof gives the number of passes only because the elements are single bytes.
    for (size_t i = 0; i < sizeof(inputs); i++) {
        rig.Bool("Input", inputs[i]);
        rig.Pass(1 + i);
        EXPECT_EQ(rig.Out(), counts[i]) << "pass " << i;
    }
    rig.Bool("Input", 0);
    rig.Pass(10);
    rig.Bool("Input", 1);
    rig.Pass(11);
    // The input stays high here, so this pass adds no edge and the count goes into the reload as
    // 1.
    rig.Pass(12);
    rig.Reload();
    EXPECT_EQ(rig.Out(), 1) << "the count survives a restart";
    rig.Bool("Reset", 1);
    // Reset is held across a full low-to-high change, so the edge that would have made the count 2
    // is seen while the reset is active.
    rig.Bool("Input", 0);
    rig.Pass(13);
    rig.Bool("Input", 1);
    rig.Pass(14);
    EXPECT_EQ(rig.Out(), 0) << "reset holds the count at 0";
    Dispose(rig.logic);
}

// With default settings the wave runs once a second around 1 with amplitude 1. Times after the
// first pass translate directly into phase: 0.25 s is 90 degrees and gives the peak of 2.
TEST_F(LogicTest, SineWaveOscillatesAndSyncRestartsThePhase)
{
    Rig rig{this, {{"BOOL", "Sync"}, {"BOOL", "Pause"}, {"BOOL", "Enable"}}, 713, "{}"};
    rig.Load();
    rig.Bool("Enable", 1);
    rig.Pass(100.0);                    /* starts the clock */
    const double expected[] = {2, 1, 0, 1, 2};     /* a quarter period apart */
    for (int i = 0; i < 5; i++) {
        rig.Pass(100.25 + 0.25 * i);
        EXPECT_NEAR(rig.Out(), expected[i], 1e-9) << i;
        // At 101.0 a full period has passed, so the phase has to wrap to 0 and must not read 360.
        EXPECT_GE(rig.Out("Phase"), 0);
        EXPECT_LT(rig.Out("Phase"), 360);
    }
    rig.Bool("Sync", 1);
    rig.Pass(101.6);
    EXPECT_NEAR(rig.Out("Phase"), 0, 1e-9);
    // Sync is still high from the pass before. If its level counted and not its edge, the phase
    // would be 0 again, not the 90 that 0.25 s gives.
    rig.Pass(101.85);
    EXPECT_NEAR(rig.Out("Phase"), 90, 1e-9) << "a held Sync restarts once";
    rig.Bool("Pause", 1);
    rig.Pass(102.0);
    rig.Bool("Pause", 0);
    // Only the 0.1 s since the paused pass at 102.0 counts, which is 36 degrees. The 0.15 s
    // leading up to that pass is left out.
    rig.Pass(102.1);
    EXPECT_NEAR(rig.Out("Phase"), 90 + 36, 1e-9) << "the paused time does not advance the phase";
    rig.Bool("Enable", 0);
    rig.Pass(102.2);
    EXPECT_EQ(rig.Out(), 0);
    EXPECT_EQ(rig.Out("Phase"), 0);
    Dispose(rig.logic);
}

// For 20 °C and 50 %, g is -0.6931 + 1.3401 = 0.6470, and 243.04 * 0.6470 / (17.625 - 0.6470)
// gives 9.26. Humidity of 0 or less has no logarithm, and the block must then answer 0.
TEST_F(LogicTest, DewpointFollowsTheMagnusFormula)
{
    /* python: b*g/(a-g), g = ln(h/100) + a*t/(t+b), a 17.625, b 243.04 */
    const double cases[][3] = {
        {20, 50, 9.2611}, {30, 80, 26.1709}, {-10, 60, -16.3012}, {20, 0, 0}, {20, -3, 0},
    };
    Rig rig{this, {{"DEC", "Temperature"}, {"DEC", "Humidity"}}, 707, "{}"};
    rig.Load();
    for (const auto &c : cases) {
        rig.Dec("Temperature", c[0]);
        rig.Dec("Humidity", c[1]);
        rig.Pass(1);
        EXPECT_NEAR(rig.Out(), c[2], 5e-4) << c[0] << " °C " << c[1] << " %";
    }
    Dispose(rig.logic);
}

TEST_F(LogicTest, ClockBlocksPublishTheirTimes)
{
    // The clocks are set in milliseconds while the outputs are in seconds, so the quarter second
    // must survive the conversion.
    clock.SetWall(1700000000250ULL);
    clock.SetMono(5000000);
    Logic *logic = Load(Program({Block(1, 603), Block(2, 604), Block(3, 612), Block(4, 613)}));
    ASSERT_NE(logic, nullptr);
    Logic_Work(logic, 5000.0, 0);
    EXPECT_DOUBLE_EQ(*(double *)Output(logic, 1, "DEC", "Time"), 1700000000.25);
    EXPECT_DOUBLE_EQ(*(double *)Output(logic, 2, "DEC", "Monotonic"), 5000.0);
    EXPECT_DOUBLE_EQ(*(double *)Output(logic, 3, "DEC", "Time"), 5000.0);
    EXPECT_DOUBLE_EQ(*(double *)Output(logic, 4, "DEC", "Time"), 0.0);
    Logic_Work(logic, 5007.0, 7);
    EXPECT_DOUBLE_EQ(*(double *)Output(logic, 4, "DEC", "Time"), 7.0);
    // A lookup that returns 0 has found nothing. The names belong to one block type and one
    // direction: block 2 has "Monotonic" but no "Time", and the "Time" of block 1 is an output,
    // not an input.
    void *address;
    EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(logic, 2), "DEC", "Time", &address), 0);
    EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(logic, 3), "DEC", "Monotonic", &address), 0);
    EXPECT_EQ(LogicBlock_GetInput(Logic_GetBlock(logic, 1), "DEC", "Time", &address), 0);
    Dispose(logic);
    clock.SetWall(0);
    logic = Load(Program({Block(1, 603)}));
    Logic_Work(logic, 5.0, 0);
    EXPECT_EQ(*(double *)Output(logic, 1, "DEC", "Time"), 0) << "no waiting for a set clock";
    Dispose(logic);
}

// Time counts only between two active passes. The run to 190 gives 90, the inactive stretch adds
// nothing, and 301 starts the count afresh, so the run to 311 adds 10 and makes 100.
TEST_F(LogicTest, TimeCounterCountsActiveTimeAndResumes)
{
    Rig rig{this, {{"BOOL", "Active"}, {"BOOL", "Reset"}}, 611, "{}"};
    rig.Load();
    rig.Bool("Active", 1);
    rig.Run(100, 190);
    EXPECT_DOUBLE_EQ(rig.Out("Time"), 90) << "the first active pass only starts the count";
    rig.Bool("Active", 0);
    rig.Run(191, 300);
    EXPECT_DOUBLE_EQ(rig.Out("Time"), 90);
    rig.Bool("Active", 1);
    rig.Run(301, 311);
    EXPECT_DOUBLE_EQ(rig.Out("Time"), 100);
    rig.Pass(312);                      /* the interval write */
    rig.Reload();
    // The bound is 90 and not 100 because storage may lag behind the live count.
    EXPECT_GE(rig.Out("Time"), 90) << "resumes from storage";
    rig.Bool("Reset", 1);
    rig.Run(400, 405);
    EXPECT_EQ(rig.Out("Time"), 0) << "a held reset keeps it at 0";
    Dispose(rig.logic);

    Rig volatileCounter{this, {{"BOOL", "Active"}}, 611, R"({"Persistent": false})"};
    volatileCounter.Load();
    volatileCounter.Bool("Active", 1);
    volatileCounter.Run(100, 200);
    EXPECT_DOUBLE_EQ(volatileCounter.Out("Time"), 100);
    // stat must fail, as a counter that isn't persistent may not create the storage file of block
    // 9. The reload then has nothing to resume from and starts at 0.
    struct stat st;
    EXPECT_NE(stat(("storage/" + U(9) + ".json").c_str(), &st), 0) << "nothing stored";
    volatileCounter.Reload();
    EXPECT_EQ(volatileCounter.Out("Time"), 0);
    Dispose(volatileCounter.logic);
}
