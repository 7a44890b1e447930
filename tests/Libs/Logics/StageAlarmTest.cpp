/* Stage sequencing, the floating actuator and the alarm conditions over
 * simulated time. */
#include "BlockRig.h"

#include "Libs/Logics/Blocks/AlarmCondition/AlarmConditionBlocks.h"

using namespace logictest;

namespace {

/* "Stage1".."Stage8" as a digit string ("00100000"), and the stage number. */
std::string Stages(Rig &rig)
{
    // The leftmost digit is stage 1, so a comparison shows at once whether more than one stage is
    // on.
    std::string text;
    for (int i = 1; i <= 8; i++)
        text += rig.Flag(("Stage" + std::to_string(i)).c_str()) ? '1' : '0';
    return text;
}

} // namespace

TEST_F(LogicTest, MultiStageStepsItsRingWithPausesBetweenStages)
{
    // The Rig gets the inputs to connect, the block type and its settings; "{}" leaves all stage
    // times at their defaults.
    Rig rig{this, {{"BOOL", "Pause"}, {"BOOL", "NextStage"}}, 610, "{}"};
    rig.Load();
    struct Seen {
        double t;
        const char *stages;
        double current, toNext;
    };
    // A default stage lasts 10 s and is followed by 1 s with every stage off, so TimeToNext starts
    // at 11 and stage n starts at 100 + 11 * (n - 1). Stage 8 starts at 177, which leaves 8 s at
    // 180. During the pause CurrentStage still names the stage that ended.
    const Seen seen[] = {
        {100, "10000000", 1, 11}, {109, "10000000", 1, 2},  {110, "00000000", 1, 1},
        {111, "01000000", 2, 11}, {121, "00000000", 2, 1},  {122, "00100000", 3, 11},
        {180, "00000001", 8, 8},  {187, "00000000", 8, 1},  {188, "10000000", 1, 11}, /* after stage 8, stage 1 */
    };
    double t = 100;
    for (const Seen &s : seen) {
        // t carries on from row to row, so the block gets one pass for each second and the table
        // lists only the moments worth checking.
        for (; t <= s.t; t++)
            rig.Pass(t);
        EXPECT_EQ(Stages(rig), s.stages) << "t=" << s.t;
        EXPECT_EQ(rig.Out("CurrentStage"), s.current) << "t=" << s.t;
        EXPECT_EQ(rig.Out("TimeToNext"), s.toNext) << "t=" << s.t;
        EXPECT_EQ(rig.Flag("Active"), 1);
    }
    Dispose(rig.logic);

    /* A 30 s pause in the middle of stage 1 makes it 30 s longer. */
    rig.Load();
    rig.Run(0, 4);
    rig.Bool("Pause", 1);
    // The pause covers the 30 passes from 5 to 34, so a stage begun at 0 ends at 10 + 30 = 40.
    rig.Run(5, 34);
    rig.Bool("Pause", 0);
    rig.Run(35, 39);
    EXPECT_EQ(Stages(rig), "10000000");
    rig.Pass(40);
    EXPECT_EQ(Stages(rig), "00000000") << "ends 30 s late";
    /* A rising edge of NextStage ends the stage at once; holding it does nothing more. */
    rig.Run(41, 45);
    EXPECT_EQ(Stages(rig), "01000000");
    // Stage 2 began at 41 and would last until 51. The edge ends it at 46, the usual pause follows
    // and stage 3 begins at 47; if the level counted and not the edge, stage 3 would be off by 52.
    rig.Bool("NextStage", 1);
    rig.Pass(46);
    EXPECT_EQ(Stages(rig), "00000000");
    rig.Run(47, 52);
    EXPECT_EQ(Stages(rig), "00100000") << "a held NextStage ends only one stage";
    Dispose(rig.logic);
}

TEST_F(LogicTest, MultiStageSkipsEmptyStagesAndShowsAForcedStage)
{
    const std::string onlyThree = R"({"Stage1Time": 0, "Stage2Time": 0, "Stage4Time": 0, "Stage5Time": 0,
        "Stage6Time": 0, "Stage7Time": 0, "Stage8Time": 0})";
    // Stage 3 keeps its default of 10 s: on at 10, off at 20, on again at 21, with no time spent
    // on the empty stages.
    Rig three{this, {}, 610, onlyThree};
    three.Load();
    three.Pass(10);
    EXPECT_EQ(Stages(three), "00100000") << "stage 3 at once";
    three.Run(11, 21);
    EXPECT_EQ(Stages(three), "00100000") << "and again after its pause";
    Dispose(three.logic);

    const std::string none = R"({"Stage1Time": 0, "Stage2Time": 0, "Stage3Time": 0, "Stage4Time": 0,
        "Stage5Time": 0, "Stage6Time": 0, "Stage7Time": 0, "Stage8Time": 0})";
    Rig empty{this, {{"DEC", "Stage4Time"}}, 610, none};
    empty.Load();
    // With every time at 0 there is no stage to pick; the block must still come to an end of its
    // search and stay Active with CurrentStage 0.
    empty.Dec("Stage4Time", 0);
    empty.Run(10, 12);
    EXPECT_EQ(Stages(empty), "00000000");
    EXPECT_EQ(empty.Out("CurrentStage"), 0);
    EXPECT_EQ(empty.Flag("Active"), 1);
    empty.Dec("Stage4Time", 5);
    empty.Run(13, 14);
    EXPECT_EQ(Stages(empty), "00010000") << "a connected stage time is looked at every second";
    Dispose(empty.logic);

    struct ForceCase {
        double force;
        const char *stages;
        double current;
    };
    // Only a whole number from 1 to 8 switches a stage on. 2.5 lies within the range, so it is
    // shown as CurrentStage but matches no output; 0 and 9 lie outside and leave the normal
    // sequence running.
    const ForceCase cases[] = {{2.0, "01000000", 2}, {2.5, "00000000", 2.5}, {8.0, "00000001", 8},
                               {0, "10000000", 1},   {9, "10000000", 1}};
    for (const ForceCase &c : cases) {
        Rig rig{this, {{"DEC", "ForceStage"}}, 610, "{}"};
        rig.Load();
        rig.Dec("ForceStage", c.force);
        rig.Pass(5);
        EXPECT_EQ(Stages(rig), c.stages) << c.force;
        EXPECT_EQ(rig.Out("CurrentStage"), c.current) << c.force;
        Dispose(rig.logic);
    }
}

TEST_F(LogicTest, MultiStageInhibitAndDisableSwitchEverythingOff)
{
    Rig rig{this, {{"BOOL", "Inhibit"}, {"BOOL", "Enabled"}}, 610, "{}"};
    rig.Load();
    rig.Bool("Enabled", 1);
    rig.Run(10, 14);
    rig.Bool("Inhibit", 1);
    // Stage 1 has run for about 4 s when it is inhibited. If the 26 s that follow counted, it
    // would be long over by 45.
    rig.Run(15, 40);
    EXPECT_EQ(Stages(rig), "00000000");
    EXPECT_EQ(rig.Flag("Active"), 0);
    EXPECT_EQ(rig.Out("CurrentStage"), 0);
    rig.Bool("Inhibit", 0);
    rig.Run(41, 45);
    EXPECT_EQ(Stages(rig), "10000000") << "the inhibited time did not count";
    // Unlike Inhibit, which keeps the place in the sequence, disabling discards it: the stage
    // starts again with its full 11 s.
    rig.Bool("Enabled", 0);
    rig.Pass(46);
    EXPECT_EQ(Stages(rig), "00000000");
    EXPECT_EQ(rig.Flag("Active"), 0);
    rig.Bool("Enabled", 1);
    rig.Pass(47);
    EXPECT_EQ(Stages(rig), "10000000") << "enabling starts again at stage 1";
    EXPECT_EQ(rig.Out("TimeToNext"), 11);
    void *address;
    // The block under test has id 9 in the Rig's program. The lookups try names just outside the
    // range of 1 to 8 and existing names with the wrong kind; each must return 0.
    LogicBlock *block = Logic_GetBlock(rig.logic, 9);
    EXPECT_EQ(LogicBlock_GetOutput(block, "BOOL", "Stage9", &address), 0);
    EXPECT_EQ(LogicBlock_GetOutput(block, "DEC", "Stage1", &address), 0);
    EXPECT_EQ(LogicBlock_GetInput(block, "DEC", "Stage0Time", &address), 0);
    EXPECT_EQ(LogicBlock_GetInput(block, "BOOL", "Stage1Time", &address), 0);
    Dispose(rig.logic);
}

// The actuator has no position feedback, so the block first closes for the whole travel time to
// reach a known 0 and from then on works out the position from the time its contacts are closed.
TEST_F(LogicTest, IncreaseDecreaseCalibratesThenFollowsItsTarget)
{
    Rig rig{this, {{"DEC", "Input"}, {"BOOL", "Disable"}}, 607, "{}"};
    rig.Load();
    rig.Dec("Input", 50);
    rig.Pass(1000);
    EXPECT_EQ(rig.Out("Startup"), 120);
    rig.Run(1001, 1119);
    EXPECT_EQ(rig.Flag("Decrease"), 1) << "the closing run";
    EXPECT_EQ(rig.Out("Position"), 0);
    /* Disabled during the run: the run starts again from the beginning. */
    rig.Bool("Disable", 1);
    // One pass before the 120 s would be over, so a run that went on from where it stopped would
    // show a small Startup at 1121 and not 120.
    rig.Pass(1120);
    EXPECT_EQ(rig.Flag("Decrease"), 0);
    rig.Bool("Disable", 0);
    rig.Pass(1121);
    EXPECT_EQ(rig.Out("Startup"), 120);
    rig.Run(1122, 1241);
    EXPECT_EQ(rig.Out("Startup"), 0);
    EXPECT_EQ(rig.Flag("Increase"), 0) << "the first pass after the run only takes the time";
    int increasing = 0;
    // Full travel takes 120 s, so 50 % needs 60 s with the contact closed. The loop runs well past
    // that to show that the movement stops by itself.
    for (double t = 1242; t <= 1400; t++) {
        rig.Pass(t);
        increasing += rig.Flag("Increase");
    }
    EXPECT_NEAR(increasing, 60, 1) << "50 at 100/120 a second";
    EXPECT_EQ(rig.Out("Position"), 50);
    EXPECT_EQ(rig.Flag("Decrease"), 0);
    // A difference of 0.1 is too small to start a movement.
    rig.Dec("Input", 50.1);
    rig.Run(1401, 1410);
    EXPECT_EQ(rig.Out("Position"), 50) << "within the dead zone";
    rig.Dec("Input", 0.1);
    // The way from 50 to 0.1 takes just under 60 s, so the position is reached long before the
    // end. The contact stays closed all the same, which presses the actuator against its stop.
    rig.Run(1411, 1500);
    EXPECT_DOUBLE_EQ(rig.Out("Position"), 0.1);
    EXPECT_EQ(rig.Flag("Decrease"), 1) << "near the end stop the contact stays closed";
    rig.Dec("Input", 200);
    rig.Run(1501, 1700);
    EXPECT_EQ(rig.Out("Position"), 100) << "the target is clamped";
    EXPECT_EQ(rig.Flag("Increase"), 1);
    Dispose(rig.logic);

    /* A time of 0 or less is read as 120 s: a negative one would run away from the target. */
    for (const char *settings : {R"({"Time": 0})", R"({"Time": -60})"}) {
        Rig odd{this, {{"DEC", "Input"}}, 607, settings};
        odd.Load();
        odd.Dec("Input", 50);
        // Enough for the 120 s closing run and the 60 s up to 50.
        odd.Run(0, 400);
        EXPECT_EQ(odd.Out("Position"), 50) << settings;
        Dispose(odd.logic);
    }
}

TEST_F(LogicTest, AnalogAlarmDelaysRaisesAndReleasesWithTheDifferential)
{
    Rig rig{this, {{"DEC", "Input"}, {"BOOL", "Disable"}}, 1303,
            R"({"Type": 0, "Reference": 50, "ReferenceShift": 5, "Differential": 2, "DelayTime": 10})"};
    rig.Load();
    struct Step {
        double t, x;
        uint8_t status;
        double toAlarm;
    };
    // The alarm level is 50 + 5 = 55 and the release level 55 - 2 = 53, and both count as reached
    // when equal. The delay begins at 2, has 7 s left at 5 and is dropped at 6; it begins afresh
    // at 7 and raises the alarm at 17. At 53.5 the alarm holds, at 53 it goes.
    const Step steps[] = {
        {1, 54, 0, 0},  {2, 55, 0, 10}, {5, 56, 0, 7},  {6, 54, 0, 0},   /* below during the delay: restarts */
        {7, 55, 0, 10}, {16, 55, 0, 1}, {17, 55, 1, 0}, {18, 53.5, 1, 0}, {19, 53, 0, 0},
    };
    for (const Step &s : steps) {
        rig.Dec("Input", s.x);
        rig.Pass(s.t);
        EXPECT_EQ(rig.Flag("Status"), s.status) << "t=" << s.t;
        EXPECT_EQ(rig.Out("TimeToAlarm"), s.toAlarm) << "t=" << s.t;
    }
    // Far above the level and for much longer than the delay, so nothing but Disable can be
    // holding the alarm back.
    rig.Dec("Input", 90);
    rig.Bool("Disable", 1);
    rig.Run(20, 60);
    EXPECT_EQ(rig.Flag("Status"), 0);
    Dispose(rig.logic);

    struct TypeCase {
        const char *settings;
        double x;
        uint8_t status;
    };
    // Type 0 alarms above the reference and type 1 below it. Type 2 is neither and must stay quiet
    // on both sides.
    const TypeCase types[] = {
        {R"({"Type": 1, "Reference": 5})", 4, 1},  {R"({"Type": 1, "Reference": 5})", 6, 0},
        {R"({"Type": 0, "Reference": 5})", 6, 1},  {R"({"Type": 2, "Reference": 5})", 100, 0},
        {R"({"Type": 2, "Reference": 5})", -100, 0},
    };
    for (const TypeCase &c : types) {
        Rig typed{this, {{"DEC", "Input"}}, 1303, c.settings};
        typed.Load();
        typed.Dec("Input", c.x);
        typed.Run(1, 3);
        EXPECT_EQ(typed.Flag("Status"), c.status) << c.settings << " " << c.x;
        Dispose(typed.logic);
    }
}

TEST_F(LogicTest, BinaryAlarmLatchesOnEnoughEdgesInAWindow)
{
    Rig rig{this, {{"BOOL", "Input"}, {"BOOL", "Reset"}}, 305, R"({"LatchTime": 60, "LatchCount": 3})"};
    rig.Load();
    // Takes two seconds: the input is on at t and off again at t + 1, so the next call gives a new
    // rising edge.
    auto edge = [&](double t) {
        rig.Bool("Input", 1);
        rig.Pass(t);
        rig.Bool("Input", 0);
        rig.Pass(t + 1);
    };
    rig.Pass(100);                      /* opens the window */
    edge(110);
    edge(120);
    EXPECT_EQ(rig.Out("LatchCounter"), 2);
    // The window opened at 100 and the last pass was at 121: 60 - 21 = 39.
    EXPECT_EQ(rig.Out("LatchTimer"), 39);
    rig.Pass(160);                      /* the window ends: counting starts again */
    EXPECT_EQ(rig.Out("LatchCounter"), 0);
    // The window that began at 160 runs to 220, so the edges at 170, 180 and 190 all fall into it
    // and the third one latches.
    edge(170);
    edge(180);
    EXPECT_EQ(rig.Flag("Latch"), 0) << "two edges a window never latch";
    edge(190);
    EXPECT_EQ(rig.Flag("Latch"), 1);
    EXPECT_EQ(rig.Flag("Status"), 1);
    rig.Pass(300);
    EXPECT_EQ(rig.Out("LatchTimer"), 60);
    EXPECT_EQ(rig.Out("LatchCounter"), 4);
    rig.Bool("Reset", 1);
    // Reset is held while the input changes on every pass, which gives far more than three edges
    // in a window; none may be counted.
    for (double t = 301; t < 320; t++) {
        rig.Bool("Input", (int)t % 2);
        rig.Pass(t);
        EXPECT_EQ(rig.Flag("Status") | rig.Flag("Latch"), 0);
        EXPECT_EQ(rig.Out("LatchCounter"), 0);
    }
    Dispose(rig.logic);

    Rig plain{this, {{"BOOL", "Input"}}, 305, "{}"};
    plain.Load();
    plain.Pass(1);
    EXPECT_EQ(plain.Flag("Status"), 0);
    plain.Bool("Input", 1);
    plain.Pass(2);
    plain.Bool("Input", 0);
    plain.Run(3, 10);
    EXPECT_EQ(plain.Flag("Status"), 1) << "without a window the first edge latches";
    Dispose(plain.logic);
}

TEST_F(LogicTest, MoldRiskIntegratesGrowthAndFlagsWithHysteresis)
{
    struct RateCase {
        double t, rh;
        double rate;                    /* mould index a day; python over the model's formula */
    };
    // For 25 °C and 95 % the exponent is about 0.53, which gives about 11.9 and a rate near 0.084.
    // At 10 °C and 65 % the rate is only about 0.0002, so the growth depends strongly on both
    // values.
    const RateCase rates[] = {
        {25, 95, 1.0 / (7 * exp(-0.68 * ::log(25.0) - 13.9 * ::log(95.0) + 66.02))},
        {25, 59, 0},                    /* below the critical humidity */
        {-5, 99, 0}, {55, 99, 0},       /* no growth outside 0..50 °C */
        {10, 61.5, 0},                  /* the critical curve is higher when cold: ~62 % at 10 °C */
        {10, 65, 1.0 / (7 * exp(-0.68 * ::log(10.0) - 13.9 * ::log(65.0) + 66.02))},
    };
    for (const RateCase &c : rates)
        EXPECT_DOUBLE_EQ(MoldRisk_GrowthRate(c.t, c.rh, 20, 60), c.rate) << c.t << " °C " << c.rh << " %";

    Rig rig{this, {{"DEC", "Temperature"}, {"DEC", "Humidity"}, {"BOOL", "Reset"}}, 1304,
            R"({"TrigThreshold": 5, "TrigHysteresis": 1, "Speed": 2})"};
    rig.Load();
    rig.Dec("Temperature", 25);
    rig.Dec("Humidity", 95);
    rig.Pass(1000);
    double rate = MoldRisk_GrowthRate(25, 95, 20, 60);
    double t = 1000;
    // The upper bound on t ends the loop if the alarm does not come, so a broken block fails the
    // test and does not hang it.
    while (rig.Flag("Alarm") == 0 && t < 1000 + 1e6)
        rig.Pass(t += 100);
    // The sum grows in steps of 100 s, so it may pass 5 by up to one step; the factor 2 is the
    // Speed setting.
    EXPECT_NEAR(rig.Out("Cumulative"), 5, 0.1 * rate * 2 + 1e-9) << "flags as the sum passes 5";
    EXPECT_DOUBLE_EQ(rig.Out("Risk"), rate);
    EXPECT_EQ(rig.Flag("Anything"), 1) << "every BOOL name is the flag";
    rig.Bool("Reset", 1);
    rig.Pass(t + 1);
    EXPECT_EQ(rig.Flag("Alarm"), 0);
    EXPECT_EQ(rig.Out("Cumulative"), 0);
    Dispose(rig.logic);

    // A threshold of -1 lies below a sum of 0, so a block that ran with Humidity missing would
    // raise the alarm; that it stays off shows that nothing is evaluated.
    Rig unplugged{this, {{"DEC", "Temperature"}}, 1304, R"({"TrigThreshold": -1})"};
    unplugged.Load();
    unplugged.Run(1, 5);
    EXPECT_EQ(unplugged.Flag("Alarm"), 0) << "without Humidity nothing runs";
    Dispose(unplugged.logic);

    Rig negative{this, {{"DEC", "Temperature"}, {"DEC", "Humidity"}}, 1304, R"({"TrigThreshold": -1})"};
    negative.Load();
    negative.Dec("Temperature", 5);
    // At 20 % humidity there is no growth, so the sum stays 0 and the alarm comes from the
    // comparison with -1 alone.
    negative.Dec("Humidity", 20);
    negative.Pass(1);
    EXPECT_EQ(negative.Flag("Alarm"), 0);
    negative.Pass(2);
    EXPECT_EQ(negative.Flag("Alarm"), 1) << "a zero rate over a negative threshold flags on the second pass";
    Dispose(negative.logic);
}
