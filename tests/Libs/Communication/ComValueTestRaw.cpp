#include "Libs/Communication/ComValue.h"

#include "ComValueTestHelpers.h"

#include <gtest/gtest.h>

#include <math.h>
#include <set>
#include <string>

/* ---- Raw form: the value alone, big-endian, in exactly the type's width. */

struct RawCase {
    const char *label;
    ComValue value;
    std::string bytes;   /* hex */
};

static std::vector<RawCase> RawCases()
{
    std::string uuidHex = "0123456789abcdeffedcba9876543210";
    return {
        {"none", OfType(NONE), ""},
        {"ui8", Num<uint8_t>(UI8, 0xAB), "ab"},
        {"ui16", Num<uint16_t>(UI16, 0x1234), "1234"},
        {"ui32", Num<uint32_t>(UI32, 0x01020304), "01020304"},
        {"ui64", Num<uint64_t>(UI64, 0x0102030405060708ULL), "0102030405060708"},
        {"i8", Num<int8_t>(I8, -2), "fe"},
        {"i16", Num<int16_t>(I16, -2), "fffe"},
        {"i32", Num<int32_t>(I32, -2), "fffffffe"},
        {"i64", Num<int64_t>(I64, -2), "fffffffffffffffe"},
        {"bool true", Bool(1), "01"},
        {"bool false", Bool(0), "00"},
        {"float 1.0", Num<float>(FLOAT, 1.0f), "3f800000"},
        {"float -2.5", Num<float>(FLOAT, -2.5f), "c0200000"},
        {"double 1.0", Num<double>(DOUBLE, 1.0), "3ff0000000000000"},
        {"double -2.5", Num<double>(DOUBLE, -2.5), "c004000000000000"},
        {"string", Str("ab"), "6162" + std::string(252, '0')},
        {"string of 128", Str(std::string(128, 'q')), [] {
             std::string s;
             for (int i = 0; i < 128; i++)
                 s += "71";
             return s;
         }()},
        {"buffer", Bytes(BUFFER, Unhex("aabbcc")), "aabbcc" + std::string(28, '0')},
        {"buffer of 20", Bytes(BUFFER, Unhex("000102030405060708090a0b0c0d0e0f10111213")),
         "000102030405060708090a0b0c0d0e0f10"},
        {"uuid", Bytes(UUID, kUuidBytes), uuidHex},
        {"e48id", Bytes(E48ID, Unhex("001122334455")), "001122334455"},
        {"mac", Bytes(MAC, Unhex("a1b2c3d4e5f6")), "a1b2c3d4e5f6"},
        {"ip", Bytes(IP, Unhex("c0a8010a")), "c0a8010a"},
    };
}

TEST(ComValue, RawFormWritesExactlyTheTypesWidth)
{
    for (RawCase &c : RawCases()) {
        SCOPED_TRACE(c.label);
        uint8_t area[200];
        memset(area, 0xEE, sizeof(area));
        size_t n = c.bytes.size() / 2;
        ASSERT_EQ(ComValue_WriteToBuffer(&c.value, area, sizeof(area)), (int)n);
        EXPECT_EQ(Hex(area, n), c.bytes);
        EXPECT_EQ(area[n], 0xEE);
        /* Exactly the room it needs is enough; one byte less is refused
         * without writing anything. */
        memset(area, 0xEE, sizeof(area));
        EXPECT_EQ(ComValue_WriteToBuffer(&c.value, area, (uint32_t)n), (int)n);
        if (n == 0)
            continue;
        memset(area, 0xEE, sizeof(area));
        EXPECT_EQ(ComValue_WriteToBuffer(&c.value, area, (uint32_t)n - 1), -2);
        EXPECT_EQ(area[0], 0xEE);
    }
}

TEST(ComValue, RawFormReadsBackIntoAValueOfTheSameType)
{
    for (RawCase &c : RawCases()) {
        SCOPED_TRACE(c.label);
        std::string raw = Unhex(c.bytes);
        ComValue v = OfType(c.value.type);
        v.length = c.value.length;   /* the reader does not set it */
        ASSERT_EQ(ComValue_ReadFromBuffer(&v, (const uint8_t *)raw.data(), (uint32_t)raw.size()), (int)raw.size());
        if (c.value.type == BUFFER) {
            /* Only 17 data bytes are in the form. */
            EXPECT_EQ(memcmp(v.value, c.value.value, 17), 0);
            continue;
        }
        EXPECT_EQ(ComValue_Compare(&v, &c.value), 0);
        EXPECT_EQ(memcmp(&v, &c.value, sizeof(v)), 0);
        if (raw.size()) {
            ComValue short_ = OfType(c.value.type);
            EXPECT_EQ(ComValue_ReadFromBuffer(&short_, (const uint8_t *)raw.data(), (uint32_t)raw.size() - 1), -2);
            EXPECT_EQ(short_.value[0], 0);
        }
    }
}

TEST(ComValue, RawFormEdges)
{
    uint8_t area[8] = {0};
    ComValue unknown = OfType(18);
    EXPECT_EQ(ComValue_WriteToBuffer(&unknown, area, sizeof(area)), -1);
    EXPECT_EQ(ComValue_ReadFromBuffer(&unknown, area, sizeof(area)), -1);

    /* A BOOL byte other than 1 is written as 0 and read as false. */
    ComValue odd = Bool(2);
    ASSERT_EQ(ComValue_WriteToBuffer(&odd, area, 1), 1);
    EXPECT_EQ(area[0], 0);
    const uint8_t two = 2;
    ComValue b = Bool(1);
    ASSERT_EQ(ComValue_ReadFromBuffer(&b, &two, 1), 1);
    EXPECT_EQ(b.value[0], 0);

    /* A BUFFER's count is not part of the form. */
    const uint8_t data[17] = {1, 2, 3};
    ComValue buffer = OfType(BUFFER);
    buffer.length = 2;
    ASSERT_EQ(ComValue_ReadFromBuffer(&buffer, data, 17), 17);
    EXPECT_EQ(buffer.length, 2);

    /* 128 characters fill the form; read into a cleared value it is whole. */
    std::string full(128, 'w');
    ComValue s = OfType(STRING);
    ASSERT_EQ(ComValue_ReadFromBuffer(&s, (const uint8_t *)full.data(), 128), 128);
    EXPECT_EQ(std::string(ComValue_ToString_ex(&s)), full);
}

/* ---- Random values */

TEST(ComValue, RandomizeTakesTheBytesOfARandomV4Uuid)
{
    struct RandomCase {
        uint8_t type;
        uint32_t taken;   /* bytes that come from the uuid */
    };
    const RandomCase cases[] = {{UI8, 1}, {I8, 1},  {UI16, 2},   {I16, 2},  {UI32, 4}, {I32, 4},
                                {FLOAT, 4}, {IP, 4}, {UI64, 8},  {I64, 8},  {DOUBLE, 8}, {UUID, 16},
                                {E48ID, 6}, {MAC, 6}};
    for (const RandomCase &c : cases) {
        SCOPED_TRACE(ComValue_Type_ToString(c.type));
        ComValue v;
        ComValue_Clear(&v);
        v.length = 77;
        ComValue_Randomize(&v, c.type);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.length, 77);   /* untouched */
        for (uint32_t i = c.taken; i < sizeof(v.value); i++)
            ASSERT_EQ(v.value[i], 0) << i;
        if (c.taken >= 8) {
            EXPECT_EQ(v.value[6] & 0xF0, 0x40);   /* version 4 */
        }
        if (c.taken >= 16) {
            EXPECT_EQ(v.value[8] & 0xC0, 0x80);   /* variant */
        }
    }

    /* Sixteen random bytes twice are not the same. */
    ComValue a, b;
    ComValue_Clear(&a);
    ComValue_Clear(&b);
    ComValue_Randomize(&a, UUID);
    ComValue_Randomize(&b, UUID);
    EXPECT_EQ(ComValue_Compare(&a, &b), 1);

    /* BOOL is 1 or 0, and both occur. */
    std::set<int> seen;
    for (int i = 0; i < 200; i++) {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_Randomize(&v, BOOL);
        ASSERT_TRUE(v.value[0] == 0 || v.value[0] == 1);
        seen.insert(v.value[0]);
    }
    EXPECT_EQ(seen.size(), 2u);

    /* Types that have no random value keep theirs. */
    const uint8_t none[] = {NONE, STRING, BUFFER, 18};
    for (uint8_t type : none) {
        ComValue v = Str("keep");
        ComValue_Randomize(&v, type);
        EXPECT_EQ(v.type, type);
        EXPECT_STREQ((const char *)v.value, "keep");
    }
}

TEST(ComValue, RandomizeToStringGivesParsableText)
{
    const uint8_t parsable[] = {UI8, UI16, UI32, UI64, I8, I16, I32, I64, BOOL, UUID, E48ID, MAC, IP, STRING, NONE};
    for (uint8_t type : parsable) {
        std::string text = ComValue_RandomizeToString(type);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind(std::string(ComValue_Type_ToString(type)) + "(", 0), 0u);
        ComValue v;
        EXPECT_EQ(ComValue_Parse(text.c_str(), &v), (int)text.size());
        EXPECT_EQ(v.type, type);
    }
    EXPECT_STREQ(ComValue_RandomizeToString(BUFFER), "BUFFER()");
    EXPECT_STREQ(ComValue_RandomizeToString(STRING), "STRING()");
    EXPECT_STREQ(ComValue_RandomizeToString(18), "UNKNOWN()");
    EXPECT_EQ(ComValue_RandomizeToString(UI8), g_StringBuffer);
}
