/*
 * Checks the conversion between 16-bit registers and typed values in both directions, and the
 * parsing of point definitions and daemon payloads. Reading is compared with Python's struct
 * module, libmodbus and figures worked out by hand; writing is compared with tables of expected
 * words. MakePoint builds a point as if its registers had just been polled and Combined reads it,
 * while Float supplies values to decompose and Configured builds a point from JSON text. No worker
 * or daemon process is needed.
 */
#include "Libs/Modbus/ModbusPoint.h"

#include "ModbusTestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <math.h>
#include <modbus.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

/* A point whose registers (100, 101, ...) hold the words. */
ModbusPoint MakePoint(const char *combine, std::vector<uint16_t> words, float scale = 1.0f, float offset = 0.0f)
{
    std::vector<uint16_t> addresses;
    for (size_t i = 0; i < words.size(); i++)
        addresses.push_back((uint16_t)(100 + i));
    ModbusPoint p = TestPoint(combine, addresses, scale, offset);
    // Each word gets a register of its own, so words must fit into MODBUSPOINT_REGISTERS entries;
    // the callers pass one to four. The valid flag matters as much as the value, since combining
    // fails while any register lacks it.
    for (size_t i = 0; i < words.size(); i++) {
        p.registers[i].value = words[i];
        p.registers[i].valid = 1;
    }
    return p;
}

// Reads the point as the given type and widens the result to double. That is exact for floats and
// 32-bit integers, but 64-bit integers beyond 2^53 lose low bits, so those are checked through
// ComValue directly. EXPECT is used because ASSERT needs a function that returns void.
double Combined(const ModbusPoint &p, uint8_t type)
{
    ComValue v;
    EXPECT_EQ(0, ModbusPoint_CombineToComValue(&p, type, &v));
    return ComValue_ToDouble(&v);
}

struct CombineCase {
    const char *combine;
    // In register order, lowest address first.
    std::vector<uint16_t> words;
    const char *structFormat;   /* python struct: big-endian bytes of the words in value order */
    bool little;                /* words reversed before packing */
};

/* Every combine mode read against Python's struct module: the words are
 * packed big-endian (reversed for "_le") and unpacked with the format. */
TEST(ModbusPoint, CombineModesMatchPythonStruct)
{
    // The "_le" modes swap the order of the words, not the bytes inside a word: {1, 2} is
    // 0x00010002 as uint32_be and 0x00020001 as uint32_le.
    const std::vector<CombineCase> cases = {
        {"raw16", {0xFFFE}, ">H", false},
        {"raw16s", {0xFFFE}, ">h", false},
        {"uint32_be", {0x0001, 0x0002}, ">I", false},
        {"uint32_le", {0x0001, 0x0002}, ">I", true},
        {"int32_be", {0xFFFF, 0xFFFE}, ">i", false},
        {"int32_le", {0xFFFE, 0xFFFF}, ">i", true},
        {"float32_be", {0x41C8, 0x0000}, ">f", false},
        {"float32_le", {0x0000, 0x41C8}, ">f", true},
        {"uint64_be", {0x0001, 0x0002, 0x0003, 0x0004}, ">Q", false},
        {"uint64_le", {0x0001, 0x0002, 0x0003, 0x0004}, ">Q", true},
        {"int64_be", {0xFFFF, 0xFFFF, 0xFFFF, 0xFF00}, ">q", false},
        {"int64_le", {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF}, ">q", true},
        {"float64_be", {0x4059, 0x0CCC, 0xCCCC, 0xCCCD}, ">d", false},
        {"float64_le", {0xCCCD, 0xCCCC, 0x0CCC, 0x4059}, ">d", true},
    };
    // One script covers all cases, so Python starts once and output line i belongs to case i.
    std::ostringstream script;
    script << "import struct\n";
    for (const CombineCase &c : cases) {
        std::vector<uint16_t> w = c.words;
        if (c.little)
            w.assign(c.words.rbegin(), c.words.rend());
        // For uint32_be this gives struct.unpack('>I', struct.pack('>2H', 1, 2)), which is 65538.
        // The script may use single quotes only, because the shell command wraps it in double
        // quotes. repr prints a float with enough digits to read back the same number.
        script << "print(repr(struct.unpack('" << c.structFormat << "', struct.pack('>" << w.size() << "H'";
        for (uint16_t x : w)
            script << ", " << x;
        script << "))[0]))\n";
    }
    int status = -1;
    std::vector<std::string> lines =
        SplitLines(RunCommand("/usr/bin/python3 -c \"" + script.str() + "\"", &status));
    ASSERT_EQ(0, status);
    // Must hold before lines[i] is read below.
    ASSERT_EQ(cases.size(), lines.size());
    for (size_t i = 0; i < cases.size(); i++) {
        ModbusPoint p = MakePoint(cases[i].combine, cases[i].words);
        double expected = atof(lines[i].c_str());
        bool wide = p.combine >= MODBUSCOMBINE_UINT64_BE;
        double got = Combined(p, wide ? DOUBLE : DOUBLE);
        // The tolerance is relative, with fabs keeping it positive for negative values. At 65538
        // it is about 0.007, so an error of one shows; for the 64-bit words 1, 2, 3, 4 it is about
        // 28 million, so their low bits are left to the 64-bit test below.
        EXPECT_NEAR(expected, got, fabs(expected) * 1e-7) << cases[i].combine;
    }
    /* The figures a reader can check by hand. */
    EXPECT_EQ(25.0, Combined(MakePoint("float32_be", {0x41C8, 0x0000}), FLOAT));
    // The second word is the high one: 2 * 65536 + 1 = 131073.
    EXPECT_EQ(131073.0, Combined(MakePoint("uint32_le", {1, 2}), DOUBLE));
    // 0xFFFFFFFE in two's complement is -2.
    EXPECT_EQ(-2.0, Combined(MakePoint("int32_be", {0xFFFF, 0xFFFE}), DOUBLE));
}

/* libmodbus names the same two word orders abcd and cdab. */
TEST(ModbusPoint, Float32ModesMatchLibmodbus)
{
    // 0x3F800001 is the next float above 1.0, so losing even the last bit would show. None of the
    // pairs is a NaN in either order, which would never compare equal.
    const std::vector<std::vector<uint16_t>> words = {{0x41C8, 0x0000}, {0xC2F6, 0xE979}, {0x3F80, 0x0001}};
    for (const std::vector<uint16_t> &w : words) {
        // Exact comparison is right here: a float widens to double without rounding, and scale 1
        // with offset 0 leaves the value as it is.
        EXPECT_EQ(modbus_get_float_abcd(w.data()), Combined(MakePoint("float32_be", w), FLOAT));
        EXPECT_EQ(modbus_get_float_cdab(w.data()), Combined(MakePoint("float32_le", w), FLOAT));
    }
}

TEST(ModbusPoint, SixtyFourBitIntegersKeepEveryBitUnlessScaled)
{
    ComValue v;
    ModbusPoint p = MakePoint("uint64_be", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    // FLOAT is asked for, yet an unscaled 64-bit mode keeps its own integer type. A float has 24
    // significant bits and could not hold UINT64_MAX.
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&p, FLOAT, &v));
    EXPECT_EQ(UI64, v.type);
    EXPECT_EQ(UINT64_MAX, ComValue_ToUInt64(&v));
    // Lowest word first, so this is 0xFFFFFFFFFFFFFFFE, or -2.
    p = MakePoint("int64_le", {0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF});
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&p, FLOAT, &v));
    EXPECT_EQ(I64, v.type);
    EXPECT_EQ(-2, ComValue_ToInt64(&v));
    // With a scale and offset the value is computed: 100 * 2 + 1 = 201.
    p = MakePoint("int64_be", {0, 0, 0, 100}, 2.0f, 1.0f);
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&p, FLOAT, &v));
    EXPECT_EQ(201, ComValue_ToInt64(&v));
}

TEST(ModbusPoint, ScaledValueTakesThePointsType)
{
    ComValue v;
    // 650 * 0.5 - 40 = 285, the same number whether FLOAT or I16 is asked for.
    ModbusPoint p = MakePoint("raw16", {650}, 0.5f, -40.0f);
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&p, FLOAT, &v));
    EXPECT_EQ(FLOAT, v.type);
    EXPECT_EQ(285.0f, ComValue_ToFloat(&v));
    ASSERT_EQ(0, ModbusPoint_CombineToComValue(&p, I16, &v));
    EXPECT_EQ(I16, v.type);
    EXPECT_EQ(285, ComValue_ToInt32(&v));
    // A single register without a value makes the whole point unreadable.
    p.registers[0].valid = 0;
    EXPECT_EQ(-1, ModbusPoint_CombineToComValue(&p, FLOAT, &v)) << "not every register has a value yet";
}

// Takes a double so that 100.2 is not narrowed on its way in: the float64_be case below expects
// all four words of the double.
ComValue Float(double d)
{
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetDouble(&v, d, 1);
    return v;
}

// One write: the value as a user of the point sees it, and the registers it must become, lowest
// address first.
struct DecomposeCase {
    const char *combine;
    float scale, offset;
    double value;
    std::vector<uint16_t> words;
};

/* Writing undoes the scale, rounds to nearest and saturates. */
TEST(ModbusPoint, DecomposeRoundsAndSaturates)
{
    // The raw number is (value - offset) / scale. 284.9 gives 324.9 / 0.5 = 649.8 and rounds to
    // 650; -1.6 rounds to -2, or 0xFFFE. Numbers out of range stop at the limit of the mode: 1e9
    // becomes 65535, -5 becomes 0, -40000 becomes -32768. NaN becomes 0. For float32_le, (55 - 5)
    // / 2 = 25 is 0x41C80000 with the low word first.
    const std::vector<DecomposeCase> cases = {
        {"raw16", 0.5f, -40.0f, 285.0, {650}},
        {"raw16", 0.5f, -40.0f, 284.9, {650}},
        {"raw16", 1.0f, 0.0f, 1e9, {0xFFFF}},
        {"raw16", 1.0f, 0.0f, -5.0, {0}},
        {"raw16", 1.0f, 0.0f, NAN, {0}},
        {"raw16s", 1.0f, 0.0f, -40000.0, {0x8000}},
        {"raw16s", 1.0f, 0.0f, -1.6, {0xFFFE}},
        {"uint32_be", 1.0f, 0.0f, 131073.0, {0x0002, 0x0001}},
        {"uint32_le", 1.0f, 0.0f, 131073.0, {0x0001, 0x0002}},
        {"int32_le", 1.0f, 0.0f, -2.0, {0xFFFE, 0xFFFF}},
        {"int32_be", 1.0f, 0.0f, 3e12, {0x7FFF, 0xFFFF}},
        {"float32_be", 1.0f, 0.0f, 25.0, {0x41C8, 0x0000}},
        {"float32_le", 2.0f, 5.0f, 55.0, {0x0000, 0x41C8}},
        {"uint64_le", 1.0f, 0.0f, 65536.0, {0x0000, 0x0001, 0x0000, 0x0000}},
        {"int64_be", 1.0f, 0.0f, -2.0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}},
        {"float64_be", 1.0f, 0.0f, 100.2, {0x4059, 0x0CCC, 0xCCCC, 0xCCCD}},
    };
    for (const DecomposeCase &c : cases) {
        // The zero words give the point its register count; the expected words have to come from
        // the value.
        ModbusPoint p = MakePoint(c.combine, std::vector<uint16_t>(c.words.size(), 0), c.scale, c.offset);
        ComValue v = Float(c.value);
        uint16_t out[MODBUSPOINT_REGISTERS];
        // The return value is the number of words written, and out is compared only that far.
        ASSERT_EQ((int)c.words.size(), ModbusPoint_DecomposeFromComValue(&p, &v, out)) << c.combine;
        for (size_t i = 0; i < c.words.size(); i++)
            EXPECT_EQ(c.words[i], out[i]) << c.combine << " " << c.value << " word " << i;
    }
}

/* A value read and written back leaves its registers as they were, with a
 * scale that is not exact in binary (0.1) too. */
TEST(ModbusPoint, WritingBackAValueJustReadKeepsTheRegisters)
{
    // 65535 and 0x8001, which is -32767, lie at or next to the limits, where an error of one could
    // also saturate.
    const std::vector<std::pair<const char *, std::vector<uint16_t>>> cases = {
        {"raw16", {1234}}, {"raw16", {65535}}, {"raw16s", {0x8001}}, {"raw16s", {7}},
    };
    for (const auto &c : cases) {
        // Scale 0.1 turns 1234 into about 83.4, and (83.4 + 40) / 0.1 may land slightly below
        // 1234. Rounding to nearest recovers it, while cutting off the fraction could give 1233.
        for (float scale : {1.0f, 0.1f, 0.01f}) {
            ModbusPoint p = MakePoint(c.first, c.second, scale, -40.0f);
            // FLOAT adds a rounding of its own. For 65535 at scale 0.1 the value is about 6513.5,
            // where neighbouring floats lie 0.0005 apart, far less than the 0.05 that would change
            // the register.
            for (uint8_t type : {FLOAT, DOUBLE}) {
                ComValue v;
                ASSERT_EQ(0, ModbusPoint_CombineToComValue(&p, type, &v));
                uint16_t out[MODBUSPOINT_REGISTERS];
                ModbusPoint_DecomposeFromComValue(&p, &v, out);
                EXPECT_EQ(c.second[0], out[0]) << c.first << " scale " << scale;
            }
        }
    }
}

TEST(ModbusPoint, CombineTextsAndRegisterCounts)
{
    LogCapture log;
    EXPECT_EQ(MODBUSCOMBINE_RAW16, ModbusCombine_Parse(NULL));
    EXPECT_EQ(MODBUSCOMBINE_FLOAT64_LE, ModbusCombine_Parse("float64_le"));
    // Names are matched with their case. An unknown one is logged and read as raw16 instead of
    // failing.
    EXPECT_EQ(MODBUSCOMBINE_RAW16, ModbusCombine_Parse("Float32_BE"));
    EXPECT_TRUE(log.Contains("ModbusCombine_Parse: Unknown combine mode 'Float32_BE', defaulting to raw16"));
    EXPECT_EQ(1, ModbusCombine_RegisterCount(MODBUSCOMBINE_RAW16S));
    EXPECT_EQ(2, ModbusCombine_RegisterCount(MODBUSCOMBINE_FLOAT32_LE));
    EXPECT_EQ(4, ModbusCombine_RegisterCount(MODBUSCOMBINE_INT64_BE));
}

// Starts from a zeroed point, so each default that is not zero comes from ModbusPoint_Configure.
// The tests look only at numbers in the result, which do not depend on the definition released
// here.
ModbusPoint Configured(const char *json)
{
    json_error_t error;
    json_t *definition = json_loads(json, 0, &error);
    EXPECT_NE(nullptr, definition) << json;
    ModbusPoint p = {};
    ModbusPoint_Configure(&p, definition);
    json_decref(definition);
    return p;
}

TEST(ModbusPoint, DefinitionDefaultsAndRegisterLists)
{
    // Without any register settings the point still gets one register: function 3, address 0.
    ModbusPoint p = Configured("{\"name\": \"t\"}");
    EXPECT_EQ(MODBUSCOMBINE_RAW16, p.combine);
    EXPECT_EQ(1.0f, p.scale);
    EXPECT_EQ(0.0f, p.offset);
    EXPECT_EQ(1000u, p.pollInterval);
    ASSERT_EQ(1, p.registerCount);
    EXPECT_EQ(3, p.registers[0].function);
    EXPECT_EQ(0, p.registers[0].address);

    // An empty list counts like a missing one, so the single register comes from modbus_function
    // and modbus_address.
    p = Configured("{\"scale\": 0, \"modbus_function\": 4, \"modbus_address\": 7, \"registers\": []}");
    EXPECT_EQ(1.0f, p.scale) << "a scale of 0 counts as 1";
    EXPECT_EQ(4, p.registers[0].function);
    EXPECT_EQ(7, p.registers[0].address);

    // The empty object still takes up a place, with address 0. It is the fourth, so address 50 no
    // longer fits.
    p = Configured("{\"combine\": \"float32_be\", \"poll_interval\": 250, \"registers\": [{\"address\": 100}, "
                   "{\"address\": 101}, {\"function\": 4, \"address\": 9}, {}, {\"address\": 50}]}");
    ASSERT_EQ(4, p.registerCount) << "a fifth register is ignored";
    EXPECT_EQ(250u, p.pollInterval);
    EXPECT_EQ(4, p.registers[2].function);
    EXPECT_EQ(0, p.registers[3].address);
    EXPECT_FALSE(ModbusPoint_IsContiguous(&p));
    // Only registers within the count are compared, and the first two are 100 and 101.
    p.registerCount = 2;
    EXPECT_TRUE(ModbusPoint_IsContiguous(&p));
}

/* Each value goes to the first eligible point that maps its register; a
 * point is reported once, with all of the block's values stored. */
TEST(ModbusPoint, BlockValuesGoToTheFirstPointMappingTheRegister)
{
    ModbusPoint points[3] = {MakePoint("raw16", {0}), MakePoint("uint32_be", {0, 0}), MakePoint("raw16", {0})};
    // MakePoint marks its registers as valid; clearing the flags lets the checks below show which
    // ones StoreBlock filled.
    for (ModbusPoint &p : points)
        for (ModbusRegister &r : p.registers)
            r.valid = 0;
    points[1].registers[0].address = 100;   /* same register as points[0] */
    points[1].registers[1].address = 101;
    points[2].registers[0].address = 101;
    // Slave 1, function 3, start address 100, count 2, then the values 7 and 9.
    const uint8_t payload[] = {1, 3, 0, 100, 0, 2, 0x00, 0x07, 0x00, 0x09};
    ModbusRegisterBlock block;
    ASSERT_EQ(0, ModbusFrame_ParseValue(payload, sizeof(payload), &block));
    // Bit i stands for point i, both in the mask of eligible points and in the result. Register
    // 100 goes to point 0 and 101 to the second register of point 1, so the result is 0x3 and
    // point 2 gets nothing.
    EXPECT_EQ(0x3ULL, ModbusPoint_StoreBlock(points, 3, ~0ULL, &block));
    EXPECT_EQ(7, points[0].registers[0].value);
    EXPECT_FALSE(ModbusPoint_IsComplete(&points[1])) << "register 100 went to the first point";
    EXPECT_EQ(9, points[1].registers[1].value);
    EXPECT_FALSE(points[2].registers[0].valid);
    // 0x6 leaves out point 0, so point 1 now takes both values and is reported with a single bit.
    EXPECT_EQ(0x2ULL, ModbusPoint_StoreBlock(points, 3, 0x6, &block)) << "only eligible points take values";
    EXPECT_TRUE(ModbusPoint_IsComplete(&points[1]));
    // Register 100 is the high word: 7 * 65536 + 9 = 0x70009.
    EXPECT_EQ(0x70009u, (uint32_t)Combined(points[1], DOUBLE));

    // The count agrees with the data, so parsing succeeds. It is StoreBlock that has to cope with
    // a second address of 65536.
    const uint8_t wrapping[] = {1, 3, 0xFF, 0xFF, 0, 2, 0, 1, 0, 2};
    ASSERT_EQ(0, ModbusFrame_ParseValue(wrapping, sizeof(wrapping), &block));
    EXPECT_EQ(0ULL, ModbusPoint_StoreBlock(points, 3, ~0ULL, &block)) << "addresses past 65535 do not wrap to 0";
}

TEST(ModbusFrame, CountMustMatchThePayload)
{
    ModbusRegisterBlock block;
    // Six header bytes, then two bytes for each register counted.
    const uint8_t value[] = {1, 3, 0, 100, 0, 2, 0, 1, 0, 2};
    EXPECT_EQ(0, ModbusFrame_ParseValue(value, sizeof(value), &block));
    EXPECT_EQ(2, block.count);
    EXPECT_EQ(2, ModbusRegisterBlock_Value(&block, 1));
    EXPECT_EQ(-2, ModbusFrame_ParseValue(value, sizeof(value) - 2, &block)) << "promises more than it holds";
    // A count of 65535 calls for 131070 data bytes, and two are present.
    const uint8_t huge[] = {1, 3, 0, 0, 0xFF, 0xFF, 0, 1};
    EXPECT_EQ(-2, ModbusFrame_ParseValue(huge, sizeof(huge), &block));
    // Five bytes do not even hold the header, which gives -1 instead of the -2 for a wrong count.
    EXPECT_EQ(-1, ModbusFrame_ParseValue(value, 5, &block));
    // This payload carries no slave id, so the block reports 0. It holds function 3, start 10,
    // count 1 and 0x04D2 = 1234.
    const uint8_t written[] = {3, 0, 10, 0, 1, 0x04, 0xD2};
    ASSERT_EQ(0, ModbusFrame_ParseRegistersWritten(written, sizeof(written), &block));
    EXPECT_EQ(0, block.slaveId);
    EXPECT_EQ(10, block.start);
    EXPECT_EQ(1234, ModbusRegisterBlock_Value(&block, 0));
    ModbusErrorFrame error;
    // Slave 2, function 3, address 100 and a signed 32-bit code, 0xFFFFFFFE = -2. All eight bytes
    // are required.
    const uint8_t err[] = {2, 3, 0, 100, 0xFF, 0xFF, 0xFF, 0xFE};
    ASSERT_EQ(0, ModbusFrame_ParseError(err, sizeof(err), &error));
    EXPECT_EQ(-2, error.code);
    EXPECT_EQ(-1, ModbusFrame_ParseError(err, 7, &error));
}

}  // namespace
