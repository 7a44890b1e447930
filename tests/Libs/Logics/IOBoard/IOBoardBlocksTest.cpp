/* The I/O-board blocks against a board link object made in the test, its
 * channels set up by hand and the board's reports put in as the link would
 * put them: what each block drives, reads and reports, the ownership
 * between blocks, the failures, the sensor types and the RGB message
 * (checked against Python's struct). */
#include "../../Hardware/Link/LinkRig.h"

#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"
#include "Libs/Logics/LogicBlock.h"

#include <math.h>
#include <sys/stat.h>

#include <limits>

namespace {

// The fixture makes a board object without a link and publishes it in g_Hardware, where the blocks
// find it when they run. A test adds channels, creates blocks, points their input slots at its own
// variables, and then alternates between putting in a board report and running a block. What the
// block drives is read from the channel's value, and what it tells the program from its outputs.
// Blocks still in the list at the end are disposed before the board is.
struct BlocksTest : ::testing::Test {
    TestClock clock;
    InTempDir here;
    LogCapture log;
    ManagerRig manager;
    StoreRig store;
    Hardware *hardware = nullptr;
    std::vector<LogicBlock *> blocks;
    std::vector<json_t *> documents;

    void SetUp() override
    {
        manager.Start();
        ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, nullptr, &store.fs, &hardware), 0);
        g_Hardware = hardware;
    }
    void TearDown() override
    {
        // Disposing a block releases its channel, so this comes before the board object goes away.
        // A test that disposes a block itself must also take it out of the list, or it would be
        // disposed twice.
        for (LogicBlock *b : blocks)
            LogicBlock_Dispose(b);
        // The documents are released after the blocks, so no block outlives the JSON it was made
        // from.
        for (json_t *d : documents)
            json_decref(d);
        g_Hardware = nullptr;
        Hardware_DisposePtr(&hardware);
    }
    // The index is the channel's place on the board, while id is the number a block's "Channel"
    // setting is matched with, among channels of the block's type.
    Peripheral *Channel(uint16_t index, uint8_t type, uint8_t id, uint8_t direction, const char *name)
    {
        Peripheral *p = nullptr;
        EXPECT_GE(Peripheral_InitializePtr(hardware, index, &p), 0);
        EXPECT_EQ(Peripheral_Setup(p, id, type, direction, name), 0);
        return p;
    }
    // The list's size gives the id and the end of the uuid, so blocks alive together differ as
    // long as none is removed before another is added. The whole document has to fit in 512 bytes,
    // or it is cut and does not parse.
    LogicBlock *Block(int type, const std::string &constant = "{}")
    {
        char text[512];
        snprintf(text, sizeof(text), R"({"id": %d, "type": %d, "uuid": "00000000-0000-4000-8000-%012d", "constant": %s})",
                 (int)blocks.size() + 1, type, (int)blocks.size() + 1, constant.c_str());
        json_t *document = json_loads(text, 0, nullptr);
        // Kept before the block is created, so the document is released even if that fails.
        documents.push_back(document);
        LogicBlock *block = nullptr;
        EXPECT_EQ(LogicBlock_Initialize(nullptr, document, &block), 0) << text;
        if (block)
            blocks.push_back(block);
        return block;
    }
    static void Run(LogicBlock *block) { block->Work(block->instance, 1.0, 1); }
    // T has to fit the kind, uint8_t for BOOL and double for DEC, because the address is cast
    // unchecked. An output that is not given fails the test and reads as zero.
    template <typename T> static T Out(LogicBlock *block, const char *kind, const char *name)
    {
        void *address = nullptr;
        EXPECT_EQ(LogicBlock_GetOutput(block, kind, name, &address), 1) << name;
        return address ? *(T *)address : T();
    }
    static uint8_t Bool(LogicBlock *block, const char *name) { return Out<uint8_t>(block, "BOOL", name); }
    static double Dec(LogicBlock *block, const char *name) { return Out<double>(block, "DEC", name); }
    // The slot receives the address of the source, not its value: a test changes the variable and
    // the next run sees it, so the variable must live as long as the block runs. A null source
    // disconnects the input.
    template <typename T> static void Connect(LogicBlock *block, const char *kind, const char *name, T *source)
    {
        void *slot = nullptr;
        ASSERT_EQ(LogicBlock_GetInput(block, kind, name, &slot), 1) << name;
        *(T **)slot = source;
    }
    // Sets what the board says about the channel, which is held apart from the value a block
    // drives.
    static void Report(Peripheral *p, const ComValue &value) { Peripheral_SetRemote(p, &value); }
    static ComValue Bool(uint8_t b)
    {
        ComValue v;
        ComValue_Clear(&v);
        v.type = BOOL;
        v.length = 1;
        v.value[0] = b;
        return v;
    }
    static ComValue Float(float f)
    {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, f, 1);
        return v;
    }
};

TEST_F(BlocksTest, ADigitalOutputDrivesItsChannelAndReadsTheBoardsFeedback)
{
    // This channel shares the id 2 with the output below and comes first, so the block has to go
    // by type as well as by number.
    Channel(0, Peripheral_Type_DigitalInput, 2, Peripheral_Direction_MRSW, "DI3");
    Peripheral *out = Channel(1, Peripheral_Type_DigitalOutput, 2, Peripheral_Direction_MWSR, "DO3");
    LogicBlock *block = Block(103, R"({"Channel": 2, "Description": "pump"})");
    uint8_t input = 1;
    Connect(block, "BOOL", "Input", &input);
    Run(block);
    // The owner is the instance inside the block, not the LogicBlock itself.
    EXPECT_EQ(out->owner, block->instance);
    EXPECT_EQ(out->value.type, BOOL);
    EXPECT_EQ(out->value.value[0], 1);
    EXPECT_EQ(Bool(block, "Error"), 1) << "the board has not reported yet";
    Report(out, Bool(1));
    Run(block);
    EXPECT_EQ(Bool(block, "Feedback"), 1);
    EXPECT_EQ(Bool(block, "Error"), 0);
    EXPECT_EQ(Bool(block, "Overriden"), 0);
    // The new input and the wrong report arrive in the same run: the channel still gets its 0
    // although the feedback cannot be used.
    input = 0;
    Report(out, Float(1.0f));
    Run(block);
    EXPECT_EQ(out->value.value[0], 0);
    EXPECT_EQ(Bool(block, "Feedback"), 0);
    EXPECT_EQ(Bool(block, "Error"), 1) << "a value of the wrong kind";
    /* Unconnected it drives 0; disposed it lets the channel go. */
    Connect<uint8_t>(block, "BOOL", "Input", nullptr);
    // The variable goes back to 1 after the input is disconnected, so a driven 0 proves that the
    // old source is no longer read.
    input = 1;
    Run(block);
    EXPECT_EQ(out->value.value[0], 0);
    LogicBlock_Dispose(block);
    blocks.clear();
    EXPECT_EQ(out->owner, nullptr);
}

TEST_F(BlocksTest, TheFirstOfTwoBlocksOnAChannelOwnsItAndTheOtherFailsUntilItIsFree)
{
    Peripheral *out = Channel(0, Peripheral_Type_DigitalOutput, 0, Peripheral_Direction_MWSR, "DO1");
    LogicBlock *first = Block(103);
    LogicBlock *second = Block(103);
    // Opposite inputs make the channel's value show which block drives it.
    uint8_t one = 1, zero = 0;
    Connect(first, "BOOL", "Input", &one);
    Connect(second, "BOOL", "Input", &zero);
    Report(out, Bool(1));
    // Several rounds show that the channel does not pass to the second block while the first one
    // lives, even though both run each time.
    for (int i = 0; i < 3; i++) {
        Run(first);
        Run(second);
        EXPECT_EQ(Bool(first, "Error"), 0);
        EXPECT_EQ(Bool(second, "Error"), 1);
        EXPECT_EQ(Bool(second, "Feedback"), 0);
        EXPECT_EQ(out->value.value[0], 1);
    }
    LogicBlock_Dispose(first);
    blocks.erase(blocks.begin());
    // The board's last report is still 1 while this block now drives 0, yet Error is 0: a
    // difference between the two is not an error in itself.
    Run(second);
    EXPECT_EQ(out->owner, second->instance);
    EXPECT_EQ(out->value.value[0], 0);
    EXPECT_EQ(Bool(second, "Error"), 0);
}

TEST_F(BlocksTest, RunsWithoutABoardOrAChannelFailAsEachTypeSays)
{
    Channel(0, Peripheral_Type_DigitalOutput, 0, Peripheral_Direction_MWSR, "DO1");
    Channel(1, Peripheral_Type_AnalogOutput, 0, Peripheral_Direction_MWSR, "AO1");
    /* Outputs that were set before; a run that fails says which stay. */
    struct Case {
        int type;
        const char *constant;
        const char *output;             /* DEC or BOOL output set to 1 before the run */
        bool dec;
        bool keptWithoutBoard;
    };
    // No channel has the id 7, and type 106 refuses channel 0. Type 102 has two rows because each
    // row watches one output. Only the feedback of 103 and 104 survives a run without a board.
    const Case cases[] = {
        {101, R"({"Channel": 7})", "Output", false, false},
        {102, R"({"Channel": 7})", "Output", true, false},
        {102, R"({"Channel": 7})", "Raw", true, false},
        {103, R"({"Channel": 7})", "Feedback", false, true},
        {104, R"({"Channel": 7})", "Feedback", true, true},
        {106, R"({"Channel": 0})", "Feedback", false, false},
    };
    for (bool board : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.type) + " " + c.output + (board ? " no channel" : " no board"));
            LogicBlock *block = Block(c.type, c.constant);
            void *address = nullptr;
            ASSERT_EQ(LogicBlock_GetOutput(block, c.dec ? "DEC" : "BOOL", c.output, &address), 1);
            if (c.dec)
                *(double *)address = 1.0;
            else
                *(uint8_t *)address = 1;
            void *overriden = nullptr;
            // Set by hand so that the run has something to clear; an untouched 0 would prove
            // nothing.
            ASSERT_EQ(LogicBlock_GetOutput(block, "BOOL", "Overriden", &overriden), 1);
            *(uint8_t *)overriden = 1;
            g_Hardware = board ? hardware : nullptr;
            Run(block);
            double now = c.dec ? *(double *)address : *(uint8_t *)address;
            // For type 103 the feedback stays 1.0 without a board, but drops to 0.0 when the board
            // is there and the channel is not.
            EXPECT_EQ(now, (!board && c.keptWithoutBoard) ? 1.0 : 0.0);
            EXPECT_EQ(Bool(block, "Error"), 1);
            EXPECT_EQ(Bool(block, "Overriden"), 0);
        }
    }
    // Put back so that TearDown disposes the blocks with the board reachable again.
    g_Hardware = hardware;
}

TEST_F(BlocksTest, AnAnalogInputConvertsForItsSensorTypeAndSetsTheMeasurement)
{
    RunCommand("mkdir -p sensors");
    /* A PT1000-like curve: 1000 ohm at 0, 1100 ohm at 25 degrees. */
    WriteWholeFile("sensors/PT1000.json", R"({"start": 0, "step": 25, "values": [1000, 1100, 1200]})");
    struct Case {
        const char *constant;
        float reported;
        double output;
        uint8_t measurement;            /* what the channel is set to measure */
    };
    // Type 6 multiplies the reading by 10 and type 5 by 5: 4.2 gives 42 and 21. Type 3 goes
    // through the curve: 1050 is halfway from 1000 to 1100, so it gives half of the 25 degree
    // step, 12.5. Type 7 has no curve file and passes 1234 on unchanged.
    const Case cases[] = {
        {R"({"Channel": 1, "SensorType": 6})", 4.2f, 42.0, Peripheral_Measurement_Voltage},
        {R"({"Channel": 1, "SensorType": 5})", 4.2f, 21.0, Peripheral_Measurement_Voltage},
        {R"({"Channel": 1, "SensorType": 25})", 4.2f, (double)4.2f, Peripheral_Measurement_Voltage},
        {R"({"Channel": 1, "SensorType": 2})", 12.5f, 12.5, Peripheral_Measurement_mA},
        {R"({"Channel": 1, "SensorType": 3})", 1050.0f, 12.5, Peripheral_Measurement_Ohm},
        {R"({"Channel": 1, "SensorType": 7})", 1234.0f, 1234.0, Peripheral_Measurement_Ohm},   /* no curve */
        {R"({"Channel": 1, "SensorType": 21})", 3.0f, 3.0, Peripheral_Measurement_Voltage},
    };
    // A fixed wall clock lets the save time be compared exactly below.
    clock.SetWall(1750000000000ULL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.constant);
        Peripheral *in = Channel(0, Peripheral_Type_AnalogInput, 1, Peripheral_Direction_MRSW, "AI2");
        Peripheral_AnalogInput *settings = (Peripheral_AnalogInput *)in->settings;
        settings->measurement = Peripheral_Measurement_Voltage;
        // Marked as synchronised first, so that a request for a new sync can be told from the
        // channel's starting state.
        in->syncState = Peripheral_Sync_Done;
        uint64_t saved = in->saveTime;
        LogicBlock *block = Block(102, c.constant);
        Report(in, Float(c.reported));
        Run(block);
        // The tolerance is needed because 4.2f is slightly below 4.2, and so is its multiple below
        // 42. Raw is compared exactly, since a float widens to double without loss.
        EXPECT_NEAR(Dec(block, "Output"), c.output, 1e-4);
        EXPECT_EQ(Dec(block, "Raw"), (double)c.reported);
        EXPECT_EQ(Bool(block, "Error"), 0);
        EXPECT_EQ(settings->measurement, c.measurement);
        if (c.measurement != Peripheral_Measurement_Voltage) {
            EXPECT_EQ(in->saveTime, 1750000000000ULL);
            EXPECT_EQ(in->syncState, (uint32_t)Peripheral_Sync_Needed) << "the board gets the new setting";
            // A wrong value in memory makes the load prove itself: the right one can only come
            // back from what was stored.
            settings->measurement = 9;
            ASSERT_EQ(Peripheral_Load(in), 0);
            // Fetched again after the load instead of relying on the earlier pointer.
            settings = (Peripheral_AnalogInput *)in->settings;
            EXPECT_EQ(settings->measurement, c.measurement) << "saved";
        } else {
            // A channel that already measures voltage is neither saved nor sent again when the
            // sensor type wants voltage.
            EXPECT_EQ(in->saveTime, saved);
            EXPECT_EQ(in->syncState, (uint32_t)Peripheral_Sync_Done);
        }
        /* A report that is not a number. */
        ComValue text;
        ComValue_SetString(&text, "x", 0);
        Report(in, text);
        Run(block);
        EXPECT_EQ(Dec(block, "Output"), 0.0);
        EXPECT_EQ(Dec(block, "Raw"), 0.0);
        EXPECT_EQ(Bool(block, "Error"), 1);
        // The block goes first, while the channel it owns still exists. The channel is then
        // unregistered and freed, because the next case sets up index 0 anew.
        LogicBlock_Dispose(block);
        blocks.pop_back();
        Hardware_UnregisterPeripheral(hardware, in);
        Peripheral_DisposePtr(&in);
    }
}

TEST_F(BlocksTest, AnAnalogInputWhoseChannelTheBoardRetypedTouchesNoStaleSettings)
{
    Peripheral *in = Channel(0, Peripheral_Type_AnalogInput, 0, Peripheral_Direction_MRSW, "AI1");
    LogicBlock *block = Block(102, R"({"SensorType": 3})");
    Report(in, Float(1.0f));
    Run(block);
    // The block must hold the channel before the type changes, otherwise the next run would not
    // meet settings it had already been handed.
    ASSERT_EQ(in->owner, block->instance);
    /* The board's record makes it a digital input: the settings object
     * the block was handed is freed with the old type. */
    ASSERT_EQ(Peripheral_Setup(in, 0, Peripheral_Type_DigitalInput, Peripheral_Direction_MRSW, "DI1"), 0);
    Report(in, Bool(1));
    Run(block);
    EXPECT_EQ(Bool(block, "Error"), 1) << "a BOOL is not a number";
    EXPECT_EQ(Dec(block, "Raw"), 0.0);
}

TEST_F(BlocksTest, AnAnalogOutputSendsSinglePrecisionAndReadsItsFeedback)
{
    Peripheral *out = Channel(0, Peripheral_Type_AnalogOutput, 3, Peripheral_Direction_MWSR, "AO4");
    LogicBlock *block = Block(104, R"({"Channel": 259})");    /* the low 8 bits: 3 */
    // As a double 3.3 differs from 3.3f, so the exact comparison below holds only for a value
    // narrowed to single precision. The reported 7.25 has an exact binary form and survives
    // widening unchanged.
    double input = 3.3;
    Connect(block, "DEC", "Input", &input);
    Report(out, Float(7.25f));
    Run(block);
    EXPECT_EQ(out->value.type, FLOAT);
    EXPECT_EQ(ComValue_ToFloat(&out->value), 3.3f);
    EXPECT_EQ(Dec(block, "Feedback"), 7.25);
    EXPECT_EQ(Bool(block, "Error"), 0);
    Report(out, Bool(1));
    Run(block);
    EXPECT_EQ(Dec(block, "Feedback"), 0.0);
    EXPECT_EQ(Bool(block, "Error"), 1);
}

TEST_F(BlocksTest, TheInternalOutputIsOnlyChannelOne)
{
    // The channel's id is 0, yet the blocks reach it as channel 1: for this type the setting
    // counts from one.
    Peripheral *enable = Channel(0, Peripheral_Type_DigitalInternal, 0, Peripheral_Direction_MWSR,
                                 "INT/A5V_OUT_ENABLE");
    LogicBlock *none = Block(106, R"({"Channel": 0})");
    LogicBlock *block = Block(106);     /* channel 1 by default */
    uint8_t on = 1;
    Connect(block, "BOOL", "Input", &on);
    Connect(none, "BOOL", "Input", &on);
    Report(enable, Bool(1));
    // Run while the output is still free, so the error comes from the channel number and not from
    // another owner.
    Run(none);
    EXPECT_EQ(Bool(none, "Error"), 1);
    EXPECT_EQ(Bool(none, "Feedback"), 0);
    Run(block);
    EXPECT_EQ(enable->owner, block->instance);
    EXPECT_EQ(enable->value.value[0], 1);
    EXPECT_EQ(Bool(block, "Feedback"), 1);
    EXPECT_EQ(Bool(block, "Error"), 0);
    /* A second one on the same output: refused, its outputs untouched. */
    LogicBlock *other = Block(106);
    void *feedback = nullptr;
    LogicBlock_GetOutput(other, "BOOL", "Feedback", &feedback);
    *(uint8_t *)feedback = 1;
    // Unlike type 103, where the second block on a channel reports an error, this type returns
    // with its outputs as they were: the 1 set by hand stays and Error remains 0.
    Run(other);
    EXPECT_EQ(Bool(other, "Feedback"), 1);
    EXPECT_EQ(Bool(other, "Error"), 0);
}

/* The RGB message as Python's struct packs it from the same numbers. */
static std::string PythonRgb(int effect, int ms, int brightness, const std::string &colors)
{
    char cmd[512];
    // The format ">BHB" is big-endian without padding, so 1, 2500 and 127 become 01 09c4 7f. These
    // four bytes and four colours of three bytes make the sixteen of the message.
    snprintf(cmd, sizeof(cmd),
             "/usr/bin/python3 -c 'import struct,sys; sys.stdout.write(struct.pack(\">BHB\", %d, %d, %d).hex() + "
             "\"%s\")'",
             effect, ms, brightness, colors.c_str());
    return RunCommand(cmd);
}

// Two lower-case digits for each byte, the same form as Python's hex(), so the two texts can be
// compared directly.
static std::string Hex(const ComValue &v)
{
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < v.length; i++) {
        snprintf(two, sizeof(two), "%02x", v.value[i]);
        out += two;
    }
    return out;
}

TEST_F(BlocksTest, TheRgbMessageHoldsBoundedNumbersAndParsedColours)
{
    Peripheral *logo = Channel(0, Peripheral_Type_RGB, 0, Peripheral_Direction_MWSR, "INT/Logo");
    Peripheral *knob = Channel(1, Peripheral_Type_RGB, 1, Peripheral_Direction_MWSR, "INT/Knob");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        double effect, speed, brightness;
        int wantEffect, wantMs, wantBrightness;
    };
    // Speed is in seconds and sent in milliseconds, with 60000 as the limit; brightness is a
    // percentage scaled to 255. So 50 gives 127.5 and is cut to 127, 99.9 gives 254.7 and is cut
    // to 254, and 0.0019 s becomes 1 ms. Finite numbers above the range are held at the limit, but
    // an infinity gives 0.
    const Case cases[] = {
        {"the documented example", 1, 2.5, 50, 1, 2500, 127},
        {"NaN", nan, nan, nan, 0, 0, 0},
        {"infinities", inf, -inf, inf, 0, 0, 0},
        {"negatives", -3, -1, -50, 0, 0, 0},
        {"above range", 300, 100, 150, 255, 60000, 255},
        {"at the limits", 255, 60, 100, 255, 60000, 255},
        {"fractions truncate", 2.9, 0.0019, 99.9, 2, 1, 254},
    };
    LogicBlock *block = Block(105, R"({"Channel": 1, "Color_LED2": "#00ff7f", "Color_LED3": "FF8000",
                                       "Color_LED4": "#12345"})");
    // Left unset here because each case fills all three before its run.
    double effect, speed, brightness;
    wString led1;
    wString_Initialize(&led1, 16);
    wString_Set(&led1, "#FF8000");
    Connect(block, "DEC", "Effect", &effect);
    Connect(block, "DEC", "Speed", &speed);
    Connect(block, "DEC", "Brightness", &brightness);
    Connect(block, "STRING", "Color_LED1", &led1);
    /* LED 1 from its input, 2 from its setting, 3 without "#" and 4 too
     * short give nothing. */
    const std::string colors = "ff8000" "00ff7f" "000000" "000000";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        effect = c.effect;
        speed = c.speed;
        brightness = c.brightness;
        Run(block);
        EXPECT_EQ(knob->owner, block->instance);
        ASSERT_EQ(knob->value.type, BUFFER);
        EXPECT_EQ(Hex(knob->value), PythonRgb(c.wantEffect, c.wantMs, c.wantBrightness, colors));
    }
    // The block was set to channel 1, so the first RGB channel must still be without an owner.
    EXPECT_EQ(logo->owner, nullptr);
    /* Switched off: sixteen zero bytes. */
    uint8_t active = 0;
    // The other inputs stay connected with the last case's numbers, so the zeros come from
    // "Activate" alone.
    Connect(block, "BOOL", "Activate", &active);
    Run(block);
    EXPECT_EQ(Hex(knob->value), std::string(32, '0'));
    /* Settings alone, on the logo; a third channel finds nothing. */
    LogicBlock *settings = Block(105, R"({"Effect": 3, "Speed": "0.5", "Brightness": 20})");
    Run(settings);
    EXPECT_EQ(Hex(logo->value), PythonRgb(3, 500, 51, std::string(24, '0')));
    LogicBlock *third = Block(105, R"({"Channel": 2})");
    Run(third);
    // The block without a channel of its own must not have taken over the logo.
    EXPECT_EQ(logo->owner, settings->instance);
    // Freed only after the last run of the block whose "Color_LED1" slot points at it.
    wString_Dispose(&led1);
}

} // namespace
