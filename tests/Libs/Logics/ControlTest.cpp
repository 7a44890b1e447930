/* The PID controller record and the control blocks. */
#include "BlockRig.h"

#include "Libs/Logics/Blocks/Control/ControlBlocks.h"
#include "Libs/Logics/Blocks/Control/PID2.h"

using namespace logictest;

namespace {

// Tests the PID record on its own and then the control blocks built into loaded programs.
// PidFixture owns the input, output and set point that its record reads and writes through
// pointers, so a test sets the doubles, calls PID2_compute with a time in seconds and looks at the
// result. The block tests use a Rig instead: it wires named sources to one block, each Pass runs
// the program at a given second, and outputs are read back by name. Pass times must rise within a
// rig, since damping, minimum times and sampling are measured between them.
struct PidFixture {
    double input = 0, output = 0, setpoint = 0;
    PID2 pid{};
    PidFixture(double band = 1.0, double integralTime = 1200, double derivative = 1.0, double errLimit = 0,
               double offset = 0)
    {
        // The record keeps the addresses of this object's own members, so a copied fixture would
        // still work on the original's values.
        PID2_init(&pid, &input, &output, &setpoint, band, integralTime, derivative, errLimit, offset);
    }
};

} // namespace

TEST(Pid2, SaturatesWithTheIntegralHoldingTheLimit)
{
    struct LimitCase {
        double error;                   /* set point minus input */
        double offset;
        double output;
    };
    /* At a limit the integral is what holds the output there: limit - P - D - offset. */
    /* Inside the limits the trapezoid step replaces the plain sum: I = e Kp / Ti / 2. */
    const LimitCase cases[] = {{2, 0, 100}, {-2, 0, 0}, {0.5, 0, 50 + 0.5 * 100 / 1200 * 0.5 + 0.5}, {5, 10, 100},
                               {-5, -3, 0}};
    for (const LimitCase &c : cases) {
        PidFixture f(1.0, 1200, 1.0, 0, c.offset);
        f.setpoint = 20 + c.error;
        f.input = 20;
        // A single compute on a fresh record, so the previous error and the integral both start
        // from 0.
        PID2_compute(&f.pid, 10);
        // The gain is 100 / band, here 100 for a band of 1. With a previous error of 0 the
        // derivative part is the error itself.
        double Kp = 100, P = Kp * c.error, D = c.error * 1.0;
        // For error 2, P is 200 and D is 2, so the integral must be 100 - 200 - 2 = -102. For -5
        // with offset -3 it is 0 + 500 + 5 + 3 = 508. The 0.5 row stays inside the limits and is
        // checked by its output alone: 50 + 0.0208 + 0.5.
        if (c.output == 100 || c.output == 0) {
            EXPECT_NEAR(f.pid.integral, c.output - P - D - c.offset, 1e-9) << c.error;
            EXPECT_EQ(f.pid.lastOutput, c.output);
        }
        EXPECT_NEAR(f.output, c.output, 1e-9) << c.error;
    }
}

TEST(Pid2, TunesLimitsAndOverridesAsDocumented)
{
    PidFixture f;
    EXPECT_EQ(PID2_tune(&f.pid, 0, 10, 1), -1) << "a band of 0 is an infinite gain";
    EXPECT_EQ(PID2_tune(&f.pid, -1, 10, 1), -1);
    EXPECT_EQ(PID2_tune(&f.pid, NAN, 10, 1), -1);
    // A refused tuning leaves the earlier band in place, so the controller goes on with its last
    // good settings.
    EXPECT_EQ(f.pid.band, 1.0);
    // An empty range and a reversed one are both refused, and the limits stay at 0 and 100.
    const double limits[][2] = {{50, 50}, {60, 40}};
    for (const auto &l : limits) {
        EXPECT_EQ(PID2_limits(&f.pid, l[0], l[1]), -1);
        EXPECT_EQ(f.pid.outMin, 0);
        EXPECT_EQ(f.pid.outMax, 100);
    }
    // Written straight into the shared double, so that the new limits have something to clamp.
    f.output = 150;
    ASSERT_EQ(PID2_limits(&f.pid, 10, 90), 0);
    EXPECT_EQ(f.output, 90) << "the output is clamped into the new range";

    PidFixture g;
    g.setpoint = 20.3;
    g.input = 20;
    PID2_compute(&g.pid, 1);
    PID2_setOutput(&g.pid, 150);
    EXPECT_NEAR(g.output, 100, 1e-9) << "a forced value is clamped";
    // Forcing the output sets the stored time back to 0, so the next need_compute takes its own
    // time as the start of a new sample.
    EXPECT_EQ(g.pid.lastTime, 0);
    // This call arms the clock at 5: half a second later is too early, and at 6 the sample of one
    // second is full.
    EXPECT_EQ(PID2_need_compute(&g.pid, 5), 0) << "the clock restarts";
    EXPECT_EQ(PID2_need_compute(&g.pid, 5.5), 0);
    EXPECT_EQ(PID2_need_compute(&g.pid, 6), 1);
    /* No jump: the next compute at the same error continues from the forced value. */
    PID2_compute(&g.pid, 6);
    EXPECT_NEAR(g.output, 100, 1.0);

    /* Reverse acting: a measured value above the set point raises the output. */
    PidFixture r;
    // Error is now input minus set point, 0.2 here; acting directly it would be -0.2 and the
    // output would rest at 0.
    PID2_direction(&r.pid, 1);
    r.setpoint = 20;
    r.input = 20.2;
    PID2_compute(&r.pid, 1);
    EXPECT_GT(r.output, 0);
}

TEST(Pid2, TheTrapezoidStepRunsInsideTheLimitsAboveTheErrorLimit)
{
    // Band 10 gives Kp 10 and an integral time of 100 gives Kp / Ti = 0.1, the factor in the sums
    // below; errors under 0.5 take the other integral rule.
    PidFixture f(10.0, 100, 0.0, 0.5);
    f.setpoint = 21;
    f.input = 20;                       /* e 1: P 10 */
    PID2_compute(&f.pid, 1);
    EXPECT_EQ(f.pid.integralActive, 1);
    EXPECT_NEAR(f.pid.integral, (1 + 0) * (10.0 / 100) * 0.5, 1e-12);
    PID2_compute(&f.pid, 2);
    // The trapezoid averages this error and the last one: (1 + 1) * 0.1 / 2 adds 0.1 to the 0.05
    // so far.
    EXPECT_NEAR(f.pid.integral, 0.05 + (1 + 1) * 0.1 * 0.5, 1e-12);
    f.input = 20.8;                     /* e 0.2, below the error limit */
    PID2_compute(&f.pid, 3);
    EXPECT_EQ(f.pid.integralActive, 0);
    EXPECT_NEAR(f.pid.integral, 0.15 + 1.0 * 0.2, 1e-12) << "sampleTime * e instead";
    // The stored error is dropped as well, so when the error grows again the trapezoid restarts
    // from 0 as on the first compute.
    EXPECT_EQ(f.pid.previousError, 0);
}

TEST_F(LogicTest, PidRegulatorRegulatesDampsAndIsPiloted)
{
    Rig rig{this, {{"DEC", "Temperature"}, {"BOOL", "Pilot"}, {"DEC", "Position"}}, 1003, R"({"SetPoint": 20})"};
    rig.Load();
    rig.Dec("Temperature", 19);         /* e 1: saturates at 100 */
    rig.Pass(1);
    EXPECT_EQ(rig.Out("Undamped"), 100);
    EXPECT_EQ(rig.Out("Output"), 0) << "damped from 0, no time yet";
    // The Error output is measured minus set point, 19 - 20, the opposite sign of the controller's
    // own error.
    EXPECT_EQ(rig.Out("Error"), -1);
    rig.Pass(2);
    EXPECT_NEAR(rig.Out("Output"), 1.0, 1e-9) << "100 over 100 s: 1 a second";
    rig.Pass(3.2345);
    // 2.2345 s have passed since the first pass, so the damped value is 2.2345 and loses its last
    // two digits.
    EXPECT_EQ(rig.Out("Output"), 2.23) << "truncated to two decimals";
    rig.Bool("Pilot", 1);
    rig.Dec("Position", 150);
    rig.Pass(4);
    // A forced position skips the damping: the output goes from 2.23 to 100 in under a second.
    EXPECT_EQ(rig.Out("Output"), 100) << "the forced position, clamped";
    rig.Dec("Position", 40);
    rig.Pass(5);
    EXPECT_NEAR(rig.Out("Output"), 40, 1e-9);
    Dispose(rig.logic);

    struct PidCase {
        const char *settings;
        double temperature;
        double output;                  /* Undamped after one pass */
    };
    /* P + the trapezoid's first step + D, with Kp 100 and Ti 1200. */
    auto sum = [](double e) { return 100 * e + e * 100 / 1200 * 0.5 + e; };
    const PidCase cases[] = {
        {R"({"SampleTime": 0, "Damping": 0})", 20, 0},           /* D is 0/0: reads 0 */
        {R"({"Proportional": 0, "Damping": 0})", 19.5, sum(0.5)}, /* refused band: the defaults */
        {R"({"Direction": 1, "Damping": 0})", 20.2, sum(0.2)},
        {R"({"Derivative": 0, "Damping": 0})", 19.9, sum(0.1)},   /* a zero factor becomes 1 */
        {R"({"LowLimit": 50, "HighLimit": 50, "Damping": 0})", 25, 0},  /* refused limits: 0 to 100 */
    };
    for (const PidCase &c : cases) {
        Rig pid{this, {{"DEC", "Temperature"}}, 1003, c.settings};
        pid.Load();
        pid.Dec("Temperature", c.temperature);
        pid.Pass(1);
        EXPECT_NEAR(pid.Out("Undamped"), c.output, 1e-9) << c.settings;
        // With Damping 0 the output follows the undamped value on the very same pass.
        EXPECT_NEAR(pid.Out("Output"), c.output, 1e-9) << c.settings;
        // Raw may hold NaN only in the rows that expect 0; the published outputs must be plain
        // numbers in every row.
        EXPECT_FALSE(isnan(pid.Out("Raw")) && c.output != 0) << c.settings;
        Dispose(pid.logic);
    }

    Rig unplugged{this, {}, 1003, "{}"};
    unplugged.Load();
    unplugged.Pass(1);
    EXPECT_EQ(unplugged.Out("Output"), 0);
    EXPECT_EQ(unplugged.Out("Error"), 0);
    Dispose(unplugged.logic);

    /* Inside the dead zone the output holds. */
    Rig dead{this, {{"DEC", "Temperature"}}, 1003, R"({"DeadZone": 0.5, "Damping": 0, "Integral": 0})"};
    dead.Load();
    dead.Dec("Temperature", 19.7);
    dead.Pass(1);
    // The deviations 0.3 and 0.1 both lie within the dead zone of 0.5, so the value of the first
    // pass must outlast the later ones; 19.0 is 1.0 away and moves it.
    double first = dead.Out("Output");
    dead.Dec("Temperature", 19.9);
    dead.Run(2, 10);
    EXPECT_EQ(dead.Out("Output"), first);
    dead.Dec("Temperature", 19.0);
    dead.Pass(11);
    EXPECT_NE(dead.Out("Output"), first);
    Dispose(dead.logic);
}

TEST_F(LogicTest, ThermostatSwitchesAtTheEdgesOfItsBand)
{
    struct Step {
        double t;
        uint8_t active, error;
    };
    // Heating goes on at 18 and off at 22, edges included, and in between keeps its state: 21.9 is
    // still on, 19 is still off. The order of the steps therefore matters. NaN drops the output
    // and raises Error until a real reading returns.
    const Step heating[] = {{18.0, 1, 0}, {21.9, 1, 0}, {22.0, 0, 0}, {19, 0, 0}, {NAN, 0, 1}, {17, 1, 0}};
    // The same band mirrored: on at 22, off at 18.
    const Step cooling[] = {{22.0, 1, 0}, {18.1, 1, 0}, {18.0, 0, 0}, {21, 0, 0}};
    for (int mode = 0; mode < 2; mode++) {
        Rig rig{this, {{"DEC", "Temperature"}}, 1001, mode ? R"({"Cooling": true})" : "{}"};
        rig.Load();
        const Step *steps = mode ? cooling : heating;
        // Must equal the length of the chosen array, which the pointer no longer knows.
        size_t count = mode ? 4 : 6;
        for (size_t i = 0; i < count; i++) {
            rig.Dec("Temperature", steps[i].t);
            rig.Pass(1 + i);
            EXPECT_EQ(rig.Flag("Active"), steps[i].active) << mode << " " << steps[i].t;
            EXPECT_EQ(rig.Flag("Error"), steps[i].error) << mode << " " << steps[i].t;
        }
        Dispose(rig.logic);
    }
}

TEST_F(LogicTest, Hand0AutoResolvesOverridesAndTheSelector)
{
    struct SelectorCase {
        std::vector<std::pair<const char *, double>> inputs;   /* BOOL unless the name ends in "Value" */
        // One digit per output in that order, so "0101" is Off and Overriden.
        const char *modes;              /* Hand Off Auto Overriden */
        // 0 is hand, 1 off and 2 auto; an OverrideValue can also give 3, which still shows as
        // Auto.
        double value;
    };
    // Overrides beat inputs, and hand beats off. An OverrideValue is truncated, 3.7 to 3 and 0.2
    // to 0, and one that is negative or NaN is passed over. Inputs wired but all 0 fall back to
    // auto.
    const SelectorCase cases[] = {
        {{{"OffOverride", 1}, {"HandInput", 1}}, "0101", 1},
        {{{"OverrideValue", -1}, {"AutoInput", 1}}, "0010", 2},
        {{{"OverrideValue", 3.7}}, "0011", 3},
        {{{"OverrideValue", 0.2}, {"AutoInput", 1}}, "1001", 0},
        {{{"OverrideValue", NAN}, {"OffInput", 1}}, "0100", 1},               /* NaN falls through */
        {{{"HandInput", 0}, {"OffInput", 0}}, "0010", 2},
        {{{"HandInput", 0}, {"OffInput", 0}, {"AutoInput", 0}}, "0010", 2},
        {{}, "1110", 2},
        {{{"HandInput", 1}, {"OffInput", 1}}, "1000", 0},
        {{{"HandOverride", 1}, {"OffOverride", 1}}, "1001", 0},
    };
    for (const SelectorCase &c : cases) {
        // Just the inputs a case names are wired, because an unwired input differs from a wired 0:
        // with none wired, Hand, Off and Auto are all on.
        std::vector<Wiring> sources;
        for (auto &[name, value] : c.inputs)
            sources.push_back({strstr(name, "Value") ? "DEC" : "BOOL", name});
        Rig rig{this, sources, 311, "{}"};
        rig.Load();
        for (auto &[name, value] : c.inputs) {
            if (strstr(name, "Value"))
                rig.Dec(name, value);
            else
                rig.Bool(name, (uint8_t)value);
        }
        rig.Pass(1);
        std::string modes;
        for (const char *name : {"Hand", "Off", "Auto", "Overriden"})
            modes += rig.Flag(name) ? '1' : '0';
        std::string what;
        for (auto &[name, value] : c.inputs)
            what += std::string(name) + "=" + std::to_string(value) + " ";
        EXPECT_EQ(modes, c.modes) << what;
        EXPECT_EQ(rig.Out("Value"), c.value) << what;
        Dispose(rig.logic);
    }
}

TEST_F(LogicTest, SequencerStagesOneAtATimeWithMinimumTimes)
{
    Rig rig{this, {{"DEC", "Input"}, {"BOOL", "Enable"}}, 310,
            R"({"Stage1_ON": 10, "Stage1_OFF": 5, "Stage2_ON": 20, "Stage2_OFF": 15})"};
    rig.Load();
    rig.Bool("Enable", 1);
    // A pass with the input still at 0 enables the block before any stage is called for.
    rig.Pass(99);
    rig.Dec("Input", 25);
    std::vector<std::string> seen;
    // Passes at 100, 100.5, 101, 101.5 and 102, so seen[3] is 101.5 and seen[4] is 102; steps of
    // 0.5 are exact in a double, so the last one is not missed.
    for (double t = 100; t <= 102; t += 0.5) {
        rig.Pass(t);
        seen.push_back(std::to_string(rig.Flag("Stage1")) + std::to_string(rig.Flag("Stage2")));
    }
    EXPECT_EQ(seen[0], "10") << "stage 1 at once";
    EXPECT_EQ(seen[3], "10") << "stage 2 not before 2 s";
    EXPECT_EQ(seen[4], "11");
    EXPECT_EQ(rig.Out("StageCount"), 2);
    rig.Dec("Input", 0);
    // Stage 1 has been on for 2.5 s and may drop, while stage 2 came on at 102 and has run just
    // 0.5 s.
    rig.Pass(102.5);
    EXPECT_EQ(rig.Flag("Stage1"), 0) << "stage 1's minimum on time has passed";
    EXPECT_EQ(rig.Flag("Stage2"), 1) << "stage 2's has not";
    rig.Pass(103.0);
    EXPECT_EQ(rig.Flag("Stage2"), 1) << "its hold ends on this pass";
    rig.Pass(103.4);
    EXPECT_EQ(rig.Flag("Stage2"), 1) << "one off per second";
    // Exactly one second after stage 1 went off at 102.5.
    rig.Pass(103.5);
    EXPECT_EQ(rig.Flag("Stage2"), 0);
    EXPECT_EQ(rig.Out("StageCount"), 0);
    rig.Dec("Input", 25);
    rig.Run(110, 115);
    ASSERT_EQ(rig.Out("StageCount"), 2);
    // Both stages are on again here, so the drop 0.1 s later shows that disabling does not wait
    // for the spacing between stages.
    rig.Bool("Enable", 0);
    rig.Pass(115.1);
    EXPECT_EQ(rig.Flag("Stage1") + rig.Flag("Stage2"), 0) << "disabling drops every stage at once";
    EXPECT_EQ(rig.Flag("Enabled"), 0);
    void *address;
    // Stage7 has no settings in this program, yet looking up its output still answers 0.
    EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(rig.logic, 9), "BOOL", "Stage7", &address), 0);
    Dispose(rig.logic);

    /* A falling stage (ON 5 below OFF 10): on below 5, off from 10. */
    Rig falling{this, {{"DEC", "Input"}}, 310, R"({"Stage3_ON": 5, "Stage3_OFF": 10})"};
    falling.Load();
    // 7 and 6 lie between the thresholds and keep the stage off, while 9 lies there too and keeps
    // it on, since 4 switched it on before.
    const std::pair<double, uint8_t> steps[] = {{7, 0}, {4, 1}, {9, 1}, {10, 0}, {6, 0}};
    double t = 10;
    for (auto [x, on] : steps) {
        falling.Dec("Input", x);
        // Three seconds per value leave room for the minimum times, and t then moves on by 5 so
        // that runs do not overlap.
        falling.Run(t, t + 3);
        t += 5;
        EXPECT_EQ(falling.Flag("Stage3"), on) << x;
    }
    // The mode comes from the order of ON and OFF: equal gives 0, ON below OFF gives 2 (falling),
    // ON above OFF gives 1 (rising).
    EXPECT_EQ(Logics_Sequencer_GetMode(5, 5), 0);
    EXPECT_EQ(Logics_Sequencer_GetMode(5, 10), 2);
    EXPECT_EQ(Logics_Sequencer_GetMode(10, 5), 1);
    Dispose(falling.logic);
}
