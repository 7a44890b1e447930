/* The channel kinds' settings: their blocks as the board sends and stores
 * them (including older versions), their JSON form and the arithmetic
 * that turns the board's raw input into a point's value. Blocks are built
 * by hand from their byte layout, not by the writers under test. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/Hardware/SensorCurve.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

/* Big-endian block bytes, appended field by field. */
struct Block {
    // Blocks are chained from temporaries: each writer returns the same object, so the order of
    // the calls is the order of the bytes.
    std::vector<uint8_t> bytes;
    Block &u8(uint8_t v) { bytes.push_back(v); return *this; }
    // The high byte goes first: 3600 is 0x0E10 and becomes 0E 10. The wider writers build on this
    // one, so all of them keep that order.
    Block &u16(uint16_t v) { return u8((uint8_t)(v >> 8)).u8((uint8_t)v); }
    Block &u32(uint32_t v) { return u16((uint16_t)(v >> 16)).u16((uint16_t)v); }
    Block &u64(uint64_t v) { return u32((uint32_t)(v >> 32)).u32((uint32_t)v); }
    // Sends the float's bit pattern, not its rounded value: 1.0f becomes 3F 80 00 00.
    Block &f32(float f) { uint32_t v; memcpy(&v, &f, 4); return u32(v); }
    // The text carries no length; the zero byte added here is what ends it.
    Block &text(const std::string &s) { bytes.insert(bytes.end(), s.begin(), s.end()); return u8(0); }
    // Leaves this block as it is and returns its first n bytes. n must not exceed the length,
    // since resize would then pad with zeros instead of cutting.
    Block cut(size_t n) const { Block b = *this; b.bytes.resize(n); return b; }
};

// A block copied into a Buffer as the readers take it. Reading moves the buffer's position, so
// each read gets a Wrapped of its own unless the case is about what was left unread.
struct Wrapped {
    Buffer buffer;
    explicit Wrapped(const Block &b)
    {
        Buffer_Allocate(&buffer, 64, 1);
        Buffer_AddBuffer(&buffer, b.bytes.data(), (uint32_t)b.bytes.size());
    }
    ~Wrapped() { Buffer_Free(&buffer); }
};

// Hands back the reader's own result. The settings come from the caller, so a test can fill them
// beforehand and see what the reader overwrote or left alone.
int ReadAnalogInput(Block block, Peripheral_AnalogInput *settings)
{
    Wrapped w(block);
    return Peripheral_AnalogInput_Read(settings, &w.buffer);
}

// Takes over the caller's reference to json, so a fresh ToJSON result can be passed straight in.
// Sorted keys make the text comparable whatever order the members were added in.
std::string Dump(json_t *json)
{
    char *text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out = text ? text : "";
    free(text);
    json_decref(json);
    return out;
}

// The caller owns the result. EXPECT is used because gtest's ASSERT macros need a function that
// returns void.
json_t *Json(const char *text)
{
    json_t *value = json_loads(text, 0, nullptr);
    EXPECT_NE(value, nullptr) << text;
    return value;
}

// A temporary working folder and an empty curve registry, so that no curve from another test
// answers for a sensor name. The folder member outlives the destructor's body, so the registry is
// emptied before the folder goes.
struct Curves {
    InTempDir here;
    Curves() { SensorCurve_Dispose(); }
    ~Curves() { SensorCurve_Dispose(); }
};

TEST(PeripheralTypes, AnalogInputBlocksOfEveryVersionRead)
{
    Curves curves;
    /* version 1: measurement and the filter; the linear values keep their defaults */
    Peripheral_AnalogInput v1 = {};
    // After the version and the measurement come the three filter words in the order value,
    // threshold, aggression, so the 9 has to end up in aggression.
    ASSERT_EQ(ReadAnalogInput(Block().u8(1).u8(2).u32(7).u32(8).u32(9), &v1), 0);
    EXPECT_EQ(v1.measurement, 2);
    EXPECT_STREQ(v1.sensor, "None");
    EXPECT_EQ(v1.linear.inMax, 10.0f);
    EXPECT_EQ(v1.linear.outMax, 100.0f);
    EXPECT_EQ(v1.filter.aggression, 9u);

    /* version 2: a sensor code, no unit */
    Peripheral_AnalogInput v2 = {};
    // Set beforehand so that the 0 expected below shows that the reader resets the unit when the
    // block has none.
    v2.unit = 5;
    // Sensor code 3 stands for "PT100". The four floats are inMin, inMax, outMin and outMax, so
    // outMax is the 4.
    ASSERT_EQ(ReadAnalogInput(Block().u8(2).u8(1).u8(3).f32(1).f32(2).f32(3).f32(4).u32(1).u32(2).u32(3), &v2), 0);
    EXPECT_STREQ(v2.sensor, "PT100");
    EXPECT_EQ(v2.unit, 0);
    EXPECT_EQ(v2.linear.outMax, 4.0f);

    /* version 3 adds the unit; an unknown sensor code reads as "None" */
    Peripheral_AnalogInput v3 = {};
    ASSERT_EQ(ReadAnalogInput(Block().u8(3).u8(0).u8(99).u8(12).f32(0).f32(5).f32(0).f32(50).u32(0).u32(0).u32(0), &v3), 0);
    EXPECT_STREQ(v3.sensor, "None");
    EXPECT_EQ(v3.unit, 12);

    /* version 4: the sensor text, cut to 24 characters */
    Peripheral_AnalogInput v4 = {};
    // The 26 letters lose Y and Z. The unit and filter checked below come after the text, so they
    // are right only if the reader skips the whole text with its zero byte and not just the 24
    // characters it keeps.
    ASSERT_EQ(ReadAnalogInput(Block().u8(4).u8(1).text("ABCDEFGHIJKLMNOPQRSTUVWXYZ").u8(3).f32(0).f32(1).f32(2).f32(3)
                                  .u32(4).u32(5).u32(6), &v4), 0);
    EXPECT_STREQ(v4.sensor, "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(v4.unit, 3);
    EXPECT_EQ(v4.filter.value, 4u);
}

TEST(PeripheralTypes, RefusedBlocksChangeNothing)
{
    // A whole version 4 block of 38 bytes: version, measurement, 7 for the text with its zero,
    // unit, 16 for the linear values and 12 for the filter.
    Block full = Block().u8(4).u8(1).text("PT1000").u8(3).f32(0).f32(1).f32(2).f32(3).u32(4).u32(5).u32(6);
    // -1 means the block ends too early, -2 a version the reader doesn't know, which covers 0 as
    // well as 5. The last case lacks only the final byte of the filter, so 37 good bytes are still
    // not enough.
    struct Case { Block block; int expected; } cases[] = {
        {Block(), -1},
        {Block().u8(5).u8(0), -2},
        {Block().u8(0), -2},
        {full.cut(2), -1},                  /* no sensor text */
        {full.cut(full.bytes.size() - 1), -1},
    };
    for (Case &c : cases) {
        // The settings start with values of their own, because a refused block must leave the
        // settings in use untouched, not half replaced.
        Peripheral_AnalogInput settings = {};
        snprintf(settings.sensor, sizeof(settings.sensor), "Linear");
        settings.linear = {1, 2, 3, 4};
        EXPECT_EQ(ReadAnalogInput(c.block, &settings), c.expected) << c.block.bytes.size();
        EXPECT_STREQ(settings.sensor, "Linear");
        EXPECT_EQ(settings.linear.inMin, 1.0f);
    }

    Peripheral_DigitalInput digital = {};
    digital.minOnTime = 77;
    // Version, flags and four 64-bit times, 34 bytes in all. The cut to 10 keeps the first time
    // complete, so a reader that stored each field as it went would already have changed
    // something.
    Block d = Block().u8(1).u8(1).u64(1).u64(2).u64(3).u64(4);
    Block shortD = d.cut(10);
    Wrapped w(shortD);
    EXPECT_EQ(Peripheral_DigitalInput_Read(&digital, &w.buffer), -1);
    EXPECT_EQ(digital.minOnTime, 77u);
    Block v2 = Block().u8(2);
    Wrapped w2(v2);
    EXPECT_EQ(Peripheral_DigitalInput_Read(&digital, &w2.buffer), -2);

    Peripheral_RGB rgb = {};
    Peripheral_RTC rtc = {};
    // The short RTC block holds the version and only half of the 16-bit interval. The good one
    // shows that the same reader accepts three bytes.
    Block rgb2 = Block().u8(2), rtcShort = Block().u8(1).u8(0), rtcGood = Block().u8(1).u16(3600);
    Wrapped a(rgb2), b(rtcShort), c(rtcGood);
    EXPECT_EQ(Peripheral_RGB_Read(&rgb, &a.buffer), -1);
    EXPECT_EQ(Peripheral_RTC_Read(&rtc, &b.buffer), -1);
    EXPECT_EQ(Peripheral_RTC_Read(&rtc, &c.buffer), 0);
    EXPECT_EQ(rtc.interval, 3600);
}

TEST(PeripheralTypes, AnalogOutputVersionOneKeepsTheDefaultConversion)
{
    Peripheral_AnalogOutput settings = {};
    // Not the default, so the 0 expected below must come from the reader. A version 1 block holds
    // just the filter; conversion and linear range fall back to None and 0 to 100 onto 0 to 10.
    settings.conversion = 1;
    Block v1 = Block().u8(1).u32(10).u32(20).u32(30);
    Wrapped w(v1);
    ASSERT_EQ(Peripheral_AnalogOutput_Read(&settings, &w.buffer), 0);
    EXPECT_EQ(settings.conversion, 0);
    EXPECT_EQ(settings.linear.inMax, 100.0f);
    EXPECT_EQ(settings.linear.outMax, 10.0f);
    EXPECT_EQ(settings.filter.threshold, 20u);
}

/* JSON to block, block read back, object to JSON: what a client sets is
 * what the device data then shows. */
TEST(PeripheralTypes, JSONSettingsRoundTripThroughTheirBlocks)
{
    // The analog input cases look their sensor up by name. With an empty folder PT1000 has no
    // curve, which is what its case relies on.
    Curves curves;
    struct Case {
        int kind;  /* 2 digital, 5 analog input, 6 analog output, 10 RTC */
        // Integer fields take whole numbers only: maxOnTime 2.5, minOffTime "9" and threshold 1.5
        // all show as 0. The linear values do accept fractions, such as 20.5. Unit 26 is kept
        // while unit 30 becomes 0, and a missing or empty sensor shows as "None".
        const char *in;
        // The full text expected from Dump, compact and with sorted keys, so fields absent from
        // the input show their defaults here too.
        const char *shown;
    } cases[] = {
        {2, "{\"inverted\": 1, \"minOnTime\": 2000, \"maxOnTime\": 2.5, \"minOffTime\": \"9\", \"maxOffTime\": 60000}",
         "{\"inverted\":true,\"maxOffTime\":60000,\"maxOnTime\":0,\"minOffTime\":0,\"minOnTime\":2000}"},
        {2, "{\"inverted\": \"yes\"}",
         "{\"inverted\":false,\"maxOffTime\":0,\"maxOnTime\":0,\"minOffTime\":0,\"minOnTime\":0}"},
        {5, "{\"measurement\": \"mA\", \"sensor\": \"Linear\", \"unit\": 30, \"linear\": {\"inMin\": 4, \"inMax\": 20.5}}",
         "{\"filter\":{\"aggression\":0,\"threshold\":0,\"value\":0},\"linear\":{\"inMax\":20.5,\"inMin\":4.0,"
         "\"outMax\":100.0,\"outMin\":0.0},\"measurement\":\"mA\",\"sensor\":\"Linear\",\"unit\":0}"},
        {5, "{\"sensor\": \"\", \"measurement\": \"Ohm\", \"unit\": 26, \"filter\": {\"value\": 3, \"threshold\": 1.5}}",
         "{\"filter\":{\"aggression\":0,\"threshold\":0,\"value\":3},\"linear\":{\"inMax\":10.0,\"inMin\":0.0,"
         "\"outMax\":100.0,\"outMin\":0.0},\"measurement\":\"Ohm\",\"sensor\":\"None\",\"unit\":26}"},
        /* a curve that cannot be had is taken for a resistance sensor */
        {5, "{\"sensor\": \"PT1000\", \"measurement\": \"mA\"}",
         "{\"filter\":{\"aggression\":0,\"threshold\":0,\"value\":0},\"linear\":{\"inMax\":10.0,\"inMin\":0.0,"
         "\"outMax\":100.0,\"outMin\":0.0},\"measurement\":\"Ohm\",\"sensor\":\"PT1000\",\"unit\":0}"},
        {6, "{\"conversion\": \"Linear\", \"unit\": 4, \"linear\": {\"outMax\": 5}}",
         "{\"conversion\":\"Linear\",\"filter\":{\"aggression\":0,\"threshold\":0,\"value\":0},\"linear\":{\"inMax\":100.0,"
         "\"inMin\":0.0,\"outMax\":5.0,\"outMin\":0.0},\"unit\":4}"},
        {6, "{\"conversion\": 1}",
         "{\"conversion\":\"None\",\"filter\":{\"aggression\":0,\"threshold\":0,\"value\":0},\"linear\":{\"inMax\":100.0,"
         "\"inMin\":0.0,\"outMax\":10.0,\"outMin\":0.0},\"unit\":0}"},
        {10, "{\"interval\": 600}", "{\"interval\":600}"},
    };
    for (const Case &c : cases) {
        Buffer buffer;
        ASSERT_EQ(Buffer_Allocate(&buffer, 64, 1), 0);
        json_t *in = Json(c.in);
        std::string shown;
        if (c.kind == 2) {
            ASSERT_EQ(Peripheral_DigitalInput_FromJSON(in, &buffer), 0);
            Peripheral_DigitalInput s = {};
            ASSERT_EQ(Peripheral_DigitalInput_Read(&s, &buffer), 0);
            shown = Dump(Peripheral_DigitalInput_ToJSON(&s));
        } else if (c.kind == 5) {
            ASSERT_EQ(Peripheral_AnalogInput_FromJSON(in, &buffer), 0);
            // In the version 4 layout a sensor name of the full 24 characters makes 56 bytes: 2 +
            // 25 + 1 + 16 + 12.
            EXPECT_LE(buffer.length, 64u);
            Peripheral_AnalogInput s = {};
            ASSERT_EQ(Peripheral_AnalogInput_Read(&s, &buffer), 0);
            shown = Dump(Peripheral_AnalogInput_ToJSON(&s));
        } else if (c.kind == 6) {
            ASSERT_EQ(Peripheral_AnalogOutput_FromJSON(in, &buffer), 0);
            // Version, conversion and unit take 3 bytes, the linear values 16 and the filter 12.
            EXPECT_EQ(buffer.length, 31u);
            Peripheral_AnalogOutput s = {};
            ASSERT_EQ(Peripheral_AnalogOutput_Read(&s, &buffer), 0);
            shown = Dump(Peripheral_AnalogOutput_ToJSON(&s));
        } else {
            ASSERT_EQ(Peripheral_RTC_FromJSON(in, &buffer), 0);
            // One byte of version and two of interval.
            EXPECT_EQ(buffer.length, 3u);
            Peripheral_RTC s = {};
            ASSERT_EQ(Peripheral_RTC_Read(&s, &buffer), 0);
            shown = Dump(Peripheral_RTC_ToJSON(&s));
        }
        // Writer and reader have to agree on the layout to the last byte. A field written but not
        // read would leave bytes here even when the JSON looks right.
        EXPECT_EQ(buffer.unread, 0u) << c.in;
        EXPECT_EQ(shown, c.shown) << c.in;
        json_decref(in);
        Buffer_Free(&buffer);
    }
}

TEST(PeripheralTypes, ASensorNameTakesItsCurvesMeasurement)
{
    Curves curves;
    // Reading 4 mA stands for 0 and 20 mA for 1, as the values lie one step apart from start.
    json_t *curve = Json("{\"start\": 0, \"step\": 1, \"values\": [4, 20], \"measurement\": \"mA\"}");
    ASSERT_EQ(SensorCurve_Install("Flow", curve), 0);
    json_decref(curve);
    // The client asks for Voltage, but the curve was recorded in mA and its measurement wins;
    // otherwise the raw input would be looked up in the wrong quantity.
    json_t *in = Json("{\"sensor\": \"Flow\", \"measurement\": \"Voltage\"}");
    Buffer buffer;
    Buffer_Allocate(&buffer, 64, 1);
    ASSERT_EQ(Peripheral_AnalogInput_FromJSON(in, &buffer), 0);
    Peripheral_AnalogInput s = {};
    ASSERT_EQ(Peripheral_AnalogInput_Read(&s, &buffer), 0);
    EXPECT_EQ(s.measurement, Peripheral_Measurement_mA);
    // 12 lies halfway between 4 and 20: (12 - 4) / 16 = 0.5 of a step of 1.
    EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(&s, 12.0), 0.5f);
    json_decref(in);
    Buffer_Free(&buffer);
}

TEST(PeripheralTypes, AnalogConversions)
{
    Curves curves;
    LogCapture log;
    Peripheral_AnalogInput linear = {};
    snprintf(linear.sensor, sizeof(linear.sensor), "Linear");
    linear.linear = {0, 10, 0, 100};
    Peripheral_AnalogInput flat = linear;
    // inMin equals inMax, so the usual formula would divide by zero. The answer is outMin, 7,
    // whatever the input.
    flat.linear = {3, 3, 7, 100};
    Peripheral_AnalogInput missingCurve = {};
    // Names a curve that neither the registry nor the folder has; the raw input is then passed on.
    snprintf(missingCurve.sensor, sizeof(missingCurve.sensor), "PT1000");
    Peripheral_AnalogInput none = {};
    snprintf(none.sensor, sizeof(none.sensor), "None");
    Peripheral_AnalogInput empty = {};
    Peripheral_AnalogOutput out = {};
    out.conversion = 1;
    // Input 10 maps to 0 and input 0 to 5, so 4 gives (4 - 10) / (0 - 10) * 5 = 3. Clamping has to
    // respect the reversal: 20 is held at 10 and gives 0, -3 is held at 0 and gives 5.
    out.linear = {10, 0, 0, 5};     /* reversed input range */
    Peripheral_AnalogOutput outNone = out;
    outNone.conversion = 0;

    struct Case { const char *what; float got; float expected; } cases[] = {
        {"linear 5", Peripheral_AnalogInput_Convert(&linear, 5.0), 50.0f},
        {"linear 12, no clamping", Peripheral_AnalogInput_Convert(&linear, 12.0), 120.0f},
        {"linear -1", Peripheral_AnalogInput_Convert(&linear, -1.0), -10.0f},
        {"empty input range", Peripheral_AnalogInput_Convert(&flat, 9.0), 7.0f},
        {"no curve: raw", Peripheral_AnalogInput_Convert(&missingCurve, 1077.9), 1077.9f},
        {"None: raw", Peripheral_AnalogInput_Convert(&none, 3.25), 3.25f},
        {"empty sensor: raw", Peripheral_AnalogInput_Convert(&empty, 2.0), 2.0f},
        {"no settings: raw", Peripheral_AnalogInput_Convert(nullptr, 4.5), 4.5f},
        {"output clamped high", Peripheral_AnalogOutput_Convert(&out, 20.0), 0.0f},
        {"output clamped low", Peripheral_AnalogOutput_Convert(&out, -3.0), 5.0f},
        {"output mapped", Peripheral_AnalogOutput_Convert(&out, 4.0), 3.0f},
        {"output without conversion", Peripheral_AnalogOutput_Convert(&outNone, 42.0), 42.0f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(c.got, c.expected) << c.what;
}

/* Each case: settings, then (time, raw input, published state) steps. */
TEST(PeripheralTypes, DigitalInputTiming)
{
    // t counts from the start of the case, and the steps must be in rising order.
    struct Step { uint64_t t; uint8_t in; uint8_t out; };
    struct Case {
        const char *what;
        uint8_t flags;
        // Milliseconds; 0 switches a limit off. In the first case the input comes on at 100, so
        // minOn keeps the output on until 2100: still on at 2090, off at 2110. In the second,
        // maxOff forces it on at 60000 and minOn then holds it until 61000.
        uint64_t minOn, maxOn, minOff, maxOff;
        std::vector<Step> steps;
    } cases[] = {
        {"a 500 ms pulse held 2000 ms", 0, 2000, 0, 0, 0,
         {{0, 0, 0}, {100, 1, 1}, {600, 0, 1}, {2090, 0, 1}, {2110, 0, 0}, {2200, 0, 0}}},
        {"forced on after 60 s off, off again after minOnTime", 0, 1000, 0, 0, 60000,
         {{0, 0, 0}, {59990, 0, 0}, {60000, 0, 1}, {60500, 0, 1}, {61000, 0, 0}, {62000, 0, 0}}},
        {"inverted, first call on", PERIPHERAL_DIGITAL_INVERTED, 0, 0, 0, 0, {{0, 1, 0}, {10, 0, 1}}},
        {"maxOnTime forces off while the input stays on", 0, 0, 3000, 0, 0,
         {{0, 1, 1}, {2999, 1, 1}, {3000, 1, 0}, {3010, 1, 1}}},
        {"minOffTime delays the next on", 0, 0, 0, 1000, 0,
         {{0, 1, 1}, {10, 0, 0}, {500, 1, 0}, {1010, 1, 1}}},
        {"no limits follows the input", 0, 0, 0, 0, 0, {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 1}}},
    };
    for (const Case &c : cases) {
        // Fresh for each case but shared by its steps, because the timing carries over from one
        // call to the next.
        Peripheral_DigitalInput s = {};
        s.flags = c.flags;
        s.minOnTime = c.minOn;
        s.maxOnTime = c.maxOn;
        s.minOffTime = c.minOff;
        s.maxOffTime = c.maxOff;
        for (const Step &step : c.steps)
            EXPECT_EQ(Peripheral_DigitalInput_Apply(&s, step.in, 5000 + step.t), step.out) << c.what << " at " << step.t;
    }
    // Without settings the input passes through unchanged.
    EXPECT_EQ(Peripheral_DigitalInput_Apply(nullptr, 1, 0), 1);

    /* the output side inverts the result, not the input */
    Peripheral_DigitalOutput out = {};
    out.flags = PERIPHERAL_DIGITAL_INVERTED;
    out.minOnTime = 1000;
    EXPECT_EQ(Peripheral_DigitalOutput_Apply(&out, 1, 0), 0);
    // This step tells the two sides apart. The state is still on, held by minOnTime, and is
    // published inverted as 0. Had the input been inverted, the state would have been off at time
    // 0 and come on here, giving 1.
    EXPECT_EQ(Peripheral_DigitalOutput_Apply(&out, 0, 500), 0);
    // The hold ends at exactly 1000 ms: the state goes off and its inverse, 1, is published.
    EXPECT_EQ(Peripheral_DigitalOutput_Apply(&out, 0, 1000), 1);
}

} // namespace
