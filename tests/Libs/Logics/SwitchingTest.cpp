/* Switching, selection, dimming and text blocks over simulated time. */
#include "BlockRig.h"

#include <stdio.h>

using namespace logictest;

// A press counts only once Input has been held for MinTime, and it counts once however long it
// lasts. The press times must rise from call to call, since the block measures the hold against
// the time given to each pass.
TEST_F(LogicTest, ToggleSwitchTogglesOncePerLongEnoughPressAndResumes)
{
    Rig rig{this, {{"BOOL", "Input"}}, 301, R"({"MinTime": 0.5})"};
    rig.Load();
    // Runs passes every 0.1 s with Input at 1, then one released pass 0.1 s later, so the next
    // press starts with a new edge. press(2, 0.3) gives passes at 2.0 to 2.3 and a release at 2.4.
    // The 1e-9 keeps the last pass from being lost to the rounding that adds up in t.
    auto press = [&](double from, double length) {
        rig.Bool("Input", 1);
        for (double t = from; t <= from + length + 1e-9; t += 0.1)
            rig.Pass(t);
        rig.Bool("Input", 0);
        rig.Pass(from + length + 0.1);
    };
    rig.Pass(1);
    EXPECT_EQ(rig.Flag("Output"), 0);
    press(2, 0.3);
    EXPECT_EQ(rig.Flag("Output"), 0) << "0.3 s is too short";
    press(5, 0.6);
    EXPECT_EQ(rig.Flag("Output"), 1) << "0.6 s toggles";
    press(10, 60);
    EXPECT_EQ(rig.Flag("Output"), 0) << "held a minute: one toggle";
    press(80, 1);
    EXPECT_EQ(rig.Flag("Output"), 1);
    rig.Run(82, 83);                    /* writes the stored state */
    rig.Reload();
    EXPECT_EQ(rig.Flag("Output"), 1) << "the state comes back from storage";
    Dispose(rig.logic);

    // Without a pass the output already reads 1, the inverse of an off state. The press then turns
    // the state on, which reads as 0.
    Rig inverted{this, {{"BOOL", "Input"}}, 301, R"({"InvertOutput": true, "InvertInput": true})"};
    inverted.Load();
    EXPECT_EQ(inverted.Flag("Output"), 1) << "an inverted output starts at 1";
    inverted.Bool("Input", 0);          /* inverted: a press */
    inverted.Run(1, 2, 0.1);
    EXPECT_EQ(inverted.Flag("Output"), 0);
    Dispose(inverted.logic);
}

TEST_F(LogicTest, SelectorsAndTheInverterPickTheirValues)
{
    // Select is left unconnected here, and then neither the setting 3 nor the wired 7 reaches the
    // output.
    Rig unselected{this, {{"DEC", "Input1"}, {"DEC", "Input2"}}, 302, R"({"Input1": 3})"};
    unselected.Load();
    unselected.Dec("Input1", 7);
    unselected.Pass(1);
    EXPECT_EQ(unselected.Out(), 0) << "without Select nothing changes";
    Dispose(unselected.logic);

    // Input1 is unconnected, so its setting 3 is used. Input2 is connected, so the wired 9
    // replaces its setting 4.
    Rig decimal{this, {{"BOOL", "Select"}, {"DEC", "Input2"}}, 302, R"({"Input1": 3, "Input2": 4})"};
    decimal.Load();
    // Select 2 picks Input2 just as 1 does, unlike the text selector below. The last pair checks
    // the way back to Input1.
    const std::pair<uint8_t, double> picks[] = {{0, 3}, {1, 9}, {2, 9}, {0, 3}};
    decimal.Dec("Input2", 9);
    for (auto [select, expected] : picks) {
        decimal.Bool("Select", select);
        decimal.Pass(1);
        EXPECT_EQ(decimal.Out(), expected) << (int)select;
    }
    Dispose(decimal.logic);

    // Here the wiring is the other way round: Input1 takes the wired "in" instead of "a", and
    // Input2 falls back to its setting "b".
    Rig text{this, {{"BOOL", "Select"}, {"STRING", "Input1"}}, 303, R"({"Input1": "a", "Input2": "b"})"};
    text.Load();
    text.Str("Input1", "in");
    const std::pair<uint8_t, const char *> texts[] = {{0, "in"}, {1, "b"}, {2, "in"}};
    for (auto [select, expected] : texts) {
        text.Bool("Select", select);
        text.Pass(1);
        EXPECT_EQ(text.Text(), expected) << (int)select << ": only exactly 1 selects the second text";
    }
    Dispose(text.logic);

    Rig inverter{this, {{"BOOL", "Input"}}, 304, "{}"};
    inverter.Load();
    // An input of 2 is not taken as on, so it gives 1 just as 0 does.
    const std::pair<uint8_t, uint8_t> bits[] = {{0, 1}, {1, 0}, {2, 1}};
    for (auto [in, out] : bits) {
        inverter.Bool("Input", in);
        inverter.Pass(1);
        EXPECT_EQ(inverter.Flag("Output"), out) << (int)in;
    }
    Dispose(inverter.logic);
}

// Each stage weighs twice the one before, and all the stages in use add up to 100. With two stages
// the unit is 100 / 3, with four it is 100 / 15.
TEST_F(LogicTest, BinarySequencerWeighsItsStages)
{
    struct SequencerCase {
        const char *settings;
        double x;
        const char *stages;             /* Stage1..Stage4 */
        // Type 0 expects Remaining as input minus Effective, Type 1 as Effective minus input.
        double effective, remaining;
    };
    // Input 60 with two stages is 1.8 units, rounded to 2: Stage2 alone, Effective 66.67 and
    // Remaining -6.67 for Type 0. Input 50 with four stages is 7.5 units, taken as 8, so only
    // Stage4 is on. A StageNumber of 9 acts as 4. With 1 nothing switches and even Remaining stays
    // 0, although the input is 50.
    const SequencerCase cases[] = {
        {R"({"StageNumber": 2, "Type": 0})", 60, "0100", 100.0 / 3 * 2, 60 - 100.0 / 3 * 2},
        {R"({"StageNumber": 2, "Type": 1})", 60, "0100", 100.0 / 3 * 2, 100.0 / 3 * 2 - 60},
        {R"({"StageNumber": 2, "Type": 0})", -5, "0010", 100.0 / 3 * 4, -5 - 100.0 / 3 * 4},
        {R"({"StageNumber": 3, "Type": 0})", 100, "1110", 100, 0},
        {R"({"StageNumber": 9, "Type": 0})", 100, "1111", 100, 0},
        {R"({"StageNumber": 1, "Type": 0})", 50, "0000", 0, 0},
        {R"({"StageNumber": 4, "Type": 1})", 50, "0001", 100.0 / 15 * 8, 100.0 / 15 * 8 - 50},
    };
    for (const SequencerCase &c : cases) {
        Rig rig{this, {{"DEC", "Input"}, {"BOOL", "Disable"}}, 306, c.settings};
        rig.Load();
        rig.Dec("Input", c.x);
        rig.Pass(1);
        // Stage1 comes first in the string, so the lightest stage is the leftmost digit: "0100" is
        // Stage2 alone.
        std::string stages;
        for (const char *name : {"Stage1", "Stage2", "Stage3", "Stage4"})
            stages += rig.Flag(name) ? '1' : '0';
        EXPECT_EQ(stages, c.stages) << c.settings << " x=" << c.x;
        EXPECT_NEAR(rig.Out("Effective"), c.effective, 1e-9) << c.settings << " x=" << c.x;
        EXPECT_NEAR(rig.Out("Remaining"), c.remaining, 1e-9) << c.settings << " x=" << c.x;
        rig.Bool("Disable", 1);
        rig.Pass(2);
        EXPECT_EQ(rig.Flag("Stage2") + rig.Flag("Stage3") + rig.Out("Effective"), 0);
        Dispose(rig.logic);
    }
}

TEST_F(LogicTest, OnOffStoresWhatOnAndOffSetButNotATrigger)
{
    Rig rig{this, {{"BOOL", "On"}, {"BOOL", "Off"}, {"BOOL", "Trigger"}}, 308, "{}"};
    rig.Load();
    rig.Bool("On", 1);
    rig.Bool("Off", 1);
    rig.Pass(1);
    EXPECT_EQ(rig.Flag("Output"), 1) << "On wins";
    // Off has been 1 all along and takes effect as soon as On no longer overrides it.
    rig.Bool("On", 0);
    rig.Pass(2);
    EXPECT_EQ(rig.Flag("Output"), 0);
    rig.Bool("Off", 0);
    rig.Pass(3);                        /* writes "output" false */
    // Trigger is 1 at t = 4 and 6 and 0 at t = 5 and 7, so the output goes on at 4 and off at 6.
    // It ends at 0, which makes the pass at 8 another rising edge.
    for (double t = 4; t < 8; t++) {
        rig.Bool("Trigger", (int)t % 2 == 0);
        rig.Pass(t);
    }
    EXPECT_EQ(rig.Flag("Output"), 0) << "two rising edges toggle twice";
    rig.Bool("Trigger", 1);
    rig.Pass(8);
    EXPECT_EQ(rig.Flag("Output"), 1);
    // One more pass before the reload gives a pending write its chance. If the trigger's 1 were
    // stored, it would show up after Reload.
    rig.Pass(9);
    rig.Reload();
    EXPECT_EQ(rig.Flag("Output"), 0) << "a restart returns to what Off stored";
    Dispose(rig.logic);

    /* "On" held for an hour writes its file once, not at every interval. */
    Rig held{this, {{"BOOL", "On"}}, 308, "{}"};
    held.Load();
    held.Bool("On", 1);
    std::string file = "storage/" + U(9) + ".json";
    // These first passes must have written the file, or there is no modification time to compare
    // with.
    held.Run(1, 5);
    struct stat first;
    ASSERT_EQ(stat(file.c_str(), &first), 0);
    held.Run(6, 3600, 10);
    struct stat later;
    ASSERT_EQ(stat(file.c_str(), &later), 0);
    EXPECT_EQ(first.st_mtim.tv_nsec, later.st_mtim.tv_nsec) << "no rewrite of the same state";
    // A matching file time alone could also mean a write still waiting. A clear dirty flag shows
    // that nothing is pending.
    EXPECT_FALSE(Logic_GetBlock(held.logic, 9)->dirty);
    Dispose(held.logic);
}

TEST_F(LogicTest, SixteenBitstateShowsItsBitsAsDigits)
{
    Rig rig{this, {{"BOOL", "Bit1"}, {"BOOL", "Bit16"}, {"BOOL", "Bit3"}}, 309, "{}"};
    rig.Load();
    // The text is complete right after loading, before any pass has run.
    EXPECT_EQ(rig.Text(), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    rig.Bool("Bit1", 1);
    rig.Bool("Bit16", 1);
    rig.Bool("Bit3", 2);                /* only exactly 1 counts */
    rig.Pass(1);
    EXPECT_EQ(rig.Text(), "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    void *address;
    LogicBlock *block = Logic_GetBlock(rig.logic, 9);
    // Names just outside 1 to 16, a name in the wrong case and names without a number must all be
    // refused. GetInput returns 0 for them.
    for (const char *name : {"Bit0", "Bit17", "Bits", "bit1", "Bit"})
        EXPECT_EQ(LogicBlock_GetInput(block, "BOOL", name, &address), 0) << name;
    // The name is valid, but the type asked for has to match as well.
    EXPECT_EQ(LogicBlock_GetInput(block, "DEC", "Bit2", &address), 0);
    Dispose(rig.logic);
}

TEST_F(LogicTest, DimmerFollowsPushToggleAndHeldButtons)
{
    Rig rig{this, {{"BOOL", "Push"}}, 307, "{}"};
    rig.Load();
    double t = 10;
    // Sets Push and runs passes every 0.1 s up to, but not including, until. The variable t is
    // shared by all calls, so each one carries on where the last stopped. The 1e-9 prevents an
    // extra pass when t lands a hair below until.
    auto at = [&](double until, uint8_t push) {
        rig.Bool("Push", push);
        for (; t < until - 1e-9; t += 0.1)
            rig.Pass(t);
    };
    at(11, 0);
    at(11.3, 1);                        /* a short press */
    // The button is first seen released at 11.3, and half of the 1 s delay ends at 11.8. The last
    // pass here is at 11.7, so the level must still be 0; the next call runs 11.8 and 11.9 and
    // finds it on.
    at(11.75, 0);
    EXPECT_EQ(rig.Out(), 0) << "not before half a delay";
    at(12, 0);
    EXPECT_EQ(rig.Out(), 10) << "on at the last level (at least the minimum)";
    at(12.3, 1);
    at(13.5, 0);
    EXPECT_EQ(rig.Out(), 0) << "a second short press turns it off";

    /* Held from 50: Delay counts down, then the level falls 18 a second to 10,
     * waits a second and rises. */
    Rig held{this, {{"BOOL", "Push"}, {"DEC", "Input"}, {"BOOL", "SetInput"}}, 307, "{}"};
    held.Load();
    held.Dec("Input", 50);
    // SetInput stays at 1 from here on, yet the level fades away from 50 below, so a held SetInput
    // does not keep forcing the level.
    held.Bool("SetInput", 1);
    held.Pass(1);
    ASSERT_EQ(held.Out(), 50);
    held.Bool("Push", 1);
    held.Pass(2.0);
    held.Pass(2.5);
    EXPECT_NEAR(held.Out("Delay"), 0.5, 1e-9);
    held.Pass(3.0);                     /* held: the fade's clock starts */
    // One second at 18 a second takes 50 to 32, the next to 14. The third would give -4 and is
    // stopped at the minimum, 10.
    held.Pass(4.0);
    EXPECT_NEAR(held.Out(), 32, 1e-9);
    held.Pass(5.0);
    EXPECT_NEAR(held.Out(), 14, 1e-9);
    held.Pass(6.0);
    EXPECT_EQ(held.Out(), 10);
    EXPECT_EQ(held.Flag("AtMin"), 1);
    held.Pass(6.5);
    held.Pass(7.0);
    held.Pass(7.5);
    held.Pass(8.5);
    EXPECT_EQ(held.Out(), 10) << "a second's wait at the end";
    held.Pass(9.5);
    EXPECT_GT(held.Out(), 10) << "then up again";
    Dispose(held.logic);
    Dispose(rig.logic);
}

TEST_F(LogicTest, DimmerRangesUpDownAndTemporaryLevels)
{
    Rig up{this, {{"BOOL", "Up"}, {"BOOL", "SetMin"}}, 307, "{}"};
    up.Load();
    // A one-pass pulse puts the level at the minimum, the known start for the fade.
    up.Bool("SetMin", 1);
    up.Pass(1);
    up.Bool("SetMin", 0);
    // Up has no delay as Push does: the pass at 2.0 starts the fade's clock, and the 2 s to 4.0
    // add 36, giving 46. The tolerance covers the rounding of twenty small steps.
    up.Bool("Up", 1);
    for (double t = 2; t <= 4.0 + 1e-9; t += 0.1)
        up.Pass(t);
    EXPECT_NEAR(up.Out(), 10 + 18 * 2, 1e-6) << "2 s up from 10";
    Dispose(up.logic);

    struct RangeCase {
        const char *settings;
        double maxInput;                /* NAN: unconnected */
        double set;
        double level;
    };
    const RangeCase ranges[] = {
        {R"({"OffValue": 20, "MinValue": 10})", NAN, 15, 20},   /* the minimum becomes the off value */
        {"{}", 5, 50, 10},              /* a max below the min becomes the min */
        {"{}", NAN, NAN, 0},            /* NaN is 0 */
        {"{}", NAN, 5, 10},             /* on but below the minimum */
        {"{}", NAN, 120, 100},
    };
    for (const RangeCase &c : ranges) {
        std::vector<Wiring> sources = {{"DEC", "Input"}, {"BOOL", "HoldInput"}};
        // MaxValue is wired only for cases that give one, because a connected input replaces the
        // default maximum of 100 that the other cases rely on.
        if (!isnan(c.maxInput))
            sources.push_back({"DEC", "MaxValue"});
        Rig rig{this, sources, 307, c.settings};
        rig.Load();
        if (!isnan(c.maxInput))
            rig.Dec("MaxValue", c.maxInput);
        rig.Dec("Input", c.set);
        rig.Bool("HoldInput", 1);
        rig.Pass(1);
        EXPECT_EQ(rig.Out(), c.level) << c.settings << " set " << c.set;
        Dispose(rig.logic);
    }

    Rig temp{this, {{"DEC", "Input"}, {"BOOL", "TempInput"}, {"BOOL", "SetInput"}}, 307, "{}"};
    temp.Load();
    temp.Dec("Input", 30);
    temp.Bool("SetInput", 1);
    temp.Pass(1);
    temp.Dec("Input", 80);
    temp.Bool("TempInput", 1);
    temp.Pass(2);
    EXPECT_EQ(temp.Out(), 80);
    temp.Bool("TempInput", 0);
    // Input is still 80 and SetInput still 1 at this pass. The level returns to 30 all the same,
    // because SetInput acts on its rising edge and not while it is held.
    temp.Pass(3);
    EXPECT_EQ(temp.Out(), 30) << "back to the level before";
    Dispose(temp.logic);

    /* A speed of 0 or less jumps to the end of travel instead of fading by infinity. */
    for (const char *settings : {R"({"Speed": 0})", R"({"Speed": -5})"}) {
        Rig fast{this, {{"BOOL", "Up"}, {"BOOL", "SetMin"}}, 307, settings};
        fast.Load();
        fast.Bool("SetMin", 1);
        fast.Pass(1);
        fast.Bool("SetMin", 0);
        fast.Bool("Up", 1);
        // At the 18 a second seen above, one second from 10 would only reach 28, so 100 shows the
        // jump.
        fast.Run(2, 3);
        EXPECT_EQ(fast.Out(), 100) << settings;
        Dispose(fast.logic);
    }
}

TEST_F(LogicTest, TextBlocksFormatConvertAndJoin)
{
    struct SecondsCase {
        double seconds;
        const char *text;
    };
    // Units above the largest one in use are left out, but the lower ones stay even at zero: 3600
    // is "1h 0m 0s". Fractions are cut off, not rounded. Negative values and NaN count as 0, and
    // 1e12 is limited to 4294967295 s, the largest unsigned 32-bit number, which is 49710d 6h 28m
    // 15s.
    const SecondsCase durations[] = {{90061, "1d 1h 1m 1s"}, {59.9, "59s"}, {3600, "1h 0m 0s"}, {61, "1m 1s"},
                                     {-5, "0s"}, {NAN, "0s"}, {1e12, "49710d 6h 28m 15s"}};
    Rig seconds{this, {{"DEC", "Input"}}, 501, "{}"};
    seconds.Load();
    int32_t tick = 0;
    for (const SecondsCase &c : durations) {
        seconds.Dec("Input", c.seconds);
        Logic_Work(seconds.logic, 1.0 + tick, tick);
        tick++;
        EXPECT_EQ(seconds.Text(), c.text) << c.seconds;
    }
    Dispose(seconds.logic);

    Rig decimal{this, {{"DEC", "Decimal"}}, 503, "{}"};
    decimal.Load();
    const std::pair<double, const char *> numbers[] = {{0.5, "0.5000"}, {12.25, "12.2500"}, {1, "1.0000"}};
    for (auto [d, text] : numbers) {
        decimal.Dec("Decimal", d);
        decimal.Pass(1);
        // The shell's printf serves as an independent reference. The values have few decimals, so
        // the six digits of std::to_string pass them on exactly.
        char oracle[32];
        snprintf(oracle, sizeof(oracle), "%s", RunCommand("printf '%2.4f' " + std::to_string(d)).c_str());
        EXPECT_EQ(decimal.Text("String"), oracle) << d;
        EXPECT_EQ(decimal.Text("String"), text);
        EXPECT_EQ(decimal.Flag("Boolean"), d >= 1.0);
    }
    Dispose(decimal.logic);

    struct StringCase {
        const char *text;
        uint8_t boolean;
        double decimal;
    };
    // A text becomes a Boolean only if it reads "true" in either case shown; its number does not
    // matter. "2.5kW" gives the leading 2.5 as Decimal but Boolean 0, while a wired Decimal of 1
    // or more gives Boolean 1.
    const StringCase strings[] = {{"yes", 0, 0}, {"TRUE", 1, 1}, {"true", 1, 1}, {"2.5kW", 0, 2.5}, {"False", 0, 0}};
    Rig text{this, {{"STRING", "String"}, {"DEC", "Decimal"}}, 503, "{}"};
    text.Load();
    text.Dec("Decimal", 77);            /* connected, but "String" comes first in rank? no: Decimal before String */
    Dispose(text.logic);
    Rig onlyText{this, {{"STRING", "String"}}, 503, "{}"};
    onlyText.Load();
    for (const StringCase &c : strings) {
        onlyText.Str("String", c.text);
        onlyText.Pass(1);
        EXPECT_EQ(onlyText.Flag("Boolean"), c.boolean) << c.text;
        EXPECT_EQ(onlyText.Out("Decimal"), c.decimal) << c.text;
        // The text itself goes through unchanged: "TRUE" stays in capitals.
        EXPECT_EQ(onlyText.Text("String"), c.text);
    }
    Dispose(onlyText.logic);

    // With both connected, 0.25 is ignored everywhere: Decimal shows the Boolean as 1.0, and
    // String is "true" rather than a number.
    Rig ranked{this, {{"BOOL", "Boolean"}, {"DEC", "Decimal"}}, 503, "{}"};
    ranked.Load();
    ranked.Bool("Boolean", 1);
    ranked.Dec("Decimal", 0.25);
    ranked.Pass(1);
    EXPECT_EQ(ranked.Out("Decimal"), 1.0) << "a connected Boolean wins over Decimal";
    EXPECT_EQ(ranked.Text("String"), "true");
    Dispose(ranked.logic);

    // One half comes from the setting and the other from the wire; they are joined with nothing in
    // between.
    Rig concat{this, {{"STRING", "Input2"}}, 506, R"({"Input1": "T="})"};
    concat.Load();
    concat.Str("Input2", "21.5");
    Logic_Work(concat.logic, 1.0, 0);
    EXPECT_EQ(concat.Text(), "T=21.5");
    Dispose(concat.logic);
}

TEST_F(LogicTest, TimeToStringFormatsLikeStrftime)
{
    struct TimeCase {
        double when;
        const char *format;
        int utc;
        const char *zone;               /* TZ for the oracle */
    };
    // The two Stockholm times fall in November and July, so both winter and summer time are
    // covered. 4102444800 is the start of 2100 in UTC, beyond a signed 32-bit time; in New York
    // that case is still 31 December 2099.
    const TimeCase cases[] = {
        {1700000000, "%H:%M", 1, "UTC"},
        {45296, "%H:%M", 1, "UTC"},                             /* 12:34:56 UTC */
        {1700000000, "%Y-%m-%d %H:%M:%S %a %j", 0, "Europe/Stockholm"},
        {1719900000, "%d %B %Y %H:%M %Z", 0, "Europe/Stockholm"},
        {4102444800.0 + 3723, "%Y-%m-%d %H:%M:%S", 1, "UTC"},   /* past 2038 */
        {4102444800.0 + 3723, "%Y-%m-%d %H:%M", 0, "America/New_York"},
    };
    for (const TimeCase &c : cases) {
        // The block formats local time inside this process, so the zone must be in force before
        // the pass runs. The reference command gets the same zone through its own TZ.
        setenv("TZ", c.zone, 1);
        tzset();
        // The format is pasted unescaped into JSON here and into quoted Python inside a shell
        // command below, so a new case must not contain quotes or backslashes.
        Rig rig{this, {{"DEC", "Time"}}, 504, std::string("{\"Format\": \"") + c.format + "\", \"UTC\": " + (c.utc ? "true" : "false") + "}"};
        rig.Load();
        rig.Dec("Time", c.when);
        Logic_Work(rig.logic, 1.0, 0);
        std::string oracle = RunCommand(std::string("TZ=") + c.zone + " /usr/bin/python3 -c 'import time, sys; sys.stdout.write(time.strftime(\"" +
                                        c.format + "\", time." + (c.utc ? "gmtime" : "localtime") + "(" +
                                        std::to_string((long long)c.when) + ")))'");
        EXPECT_EQ(rig.Text("String"), oracle) << c.when << " " << c.format << " " << c.zone;
        Dispose(rig.logic);
    }
    // The zone belongs to the whole process; left set, it would carry over into later tests.
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(RunCommand("date -u -d @1700000000 +%H:%M"), "22:13\n");
    Rig rig{this, {{"DEC", "Time"}, {"STRING", "Format"}}, 504, R"({"UTC": true})"};
    rig.Load();
    rig.Dec("Time", 1700000000);
    rig.Str("Format", "%H:%M");
    Logic_Work(rig.logic, 1.0, 0);
    EXPECT_EQ(rig.Text("String"), "22:13") << "the Format input replaces the setting";
    Dispose(rig.logic);
}

TEST_F(LogicTest, MemoryFollowsWhileStoringAndResumes)
{
    Rig rig{this, {{"DEC", "Value"}, {"BOOL", "Store"}}, 505, "{}"};
    rig.Load();
    rig.Bool("Store", 1);
    rig.Dec("Value", 42);
    rig.Pass(1);
    EXPECT_EQ(rig.Out("Value"), 42);
    rig.Bool("Store", 0);
    rig.Dec("Value", 7);
    // Value stays at 7 for all these passes with Store at 0, so 42 has to survive both the passes
    // and whatever they write before the reload.
    rig.Run(2, 70);
    EXPECT_EQ(rig.Out("Value"), 42) << "Store 0 holds";
    rig.Reload();
    EXPECT_EQ(rig.Out("Value"), 42) << "the held value comes back";
    Dispose(rig.logic);
}
