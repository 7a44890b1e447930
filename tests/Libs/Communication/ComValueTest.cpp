/*
 * Checks the ComValue record byte by byte, then its type and unit tables, its text form in both
 * directions, and the scratch, JSON and UUID entry points. One table of values with their texts
 * drives both the writer test and the read-back test, so a row added there has to hold for both.
 * Parse error codes are compared as exact numbers, so renumbering one breaks these tests even if
 * the call still fails. ComValue_ToString and ComValue_QuickParse hand back shared memory, so a
 * result has to be checked or copied before the next call overwrites it.
 */
#include "Libs/Communication/ComValue.h"

#include "ComValueTestHelpers.h"
#include "Libs/NLog/NLog.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <limits.h>
#include <math.h>
#include <string>
#include <vector>

// Pins the layout to 1 + 1 + 136 = 138 bytes without padding, which lets later tests compare whole
// records with memcmp. A new or wider field shifts the offsets and fails here. The 0xA5 fill
// before ComValue_Clear exposes a byte that Clear leaves out, since that byte would then differ
// from the zeroed record.
TEST(ComValue, RecordIsTypeLengthAndA136ByteArea)
{
    EXPECT_EQ(sizeof(ComValue), 138u);
    EXPECT_EQ(offsetof(ComValue, type), 0u);
    EXPECT_EQ(offsetof(ComValue, length), 1u);
    EXPECT_EQ(offsetof(ComValue, value), 2u);
    // The null pointer is not followed here: sizeof takes the type of the expression without
    // evaluating it.
    EXPECT_EQ(sizeof(((ComValue *)0)->value), 136u);

    ComValue v;
    memset(&v, 0xA5, sizeof(v));
    ComValue_Clear(&v);
    ComValue zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&v, &zero, sizeof(v)), 0);
}

// Rows must stand in the order of the type codes, because the loop uses its index both to pick the
// row and as the code handed to the functions under test.
TEST(ComValue, TypeTableNamesBitSizesAndNumbers)
{
    struct Row {
        uint8_t code;
        const char *name;
        uint32_t bits;
        int number;
    };
    const Row rows[] = {
        {NONE, "NONE", 0, 0},      {UI8, "UI8", 8, 1},         {UI16, "UI16", 16, 1},
        {UI32, "UI32", 32, 1},     {UI64, "UI64", 64, 1},      {I8, "I8", 8, 1},
        {I16, "I16", 16, 1},       {I32, "I32", 32, 1},        {I64, "I64", 64, 1},
        {BOOL, "BOOL", 1, 0},      {FLOAT, "FLOAT", 32, 1},    {DOUBLE, "DOUBLE", 64, 1},
        {STRING, "STRING", 1024, 0}, {BUFFER, "BUFFER", 136, 0}, {UUID, "UUID", 128, 0},
        {E48ID, "E48ID", 48, 0},   {MAC, "MAC", 48, 0},        {IP, "IP", 32, 0},
    };
    // Ends the test before the loop could read past the rows: raising COMVALUE_TYPE_COUNT without
    // adding a row fails here.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), (size_t)COMVALUE_TYPE_COUNT);
    for (uint8_t i = 0; i < COMVALUE_TYPE_COUNT; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.code, i);
        EXPECT_STREQ(ComValue_Type_PRI[i], r.name);
        EXPECT_STREQ(ComValue_Type_ToString(i), r.name);
        EXPECT_EQ(ComValue_Type_BitSize[i], r.bits);
        EXPECT_EQ(ComValue_GetBitSize(i), r.bits);
        EXPECT_EQ(ComValue_Type_Parse(r.name), i);
        // The value is all zero apart from its type, so the number flag has to come from the type
        // code alone. BOOL does not count as a number, although it can be converted to one.
        ComValue v = OfType(i);
        EXPECT_EQ(ComValue_IsNumber(&v), r.number);
    }
    // The 18 rows use codes 0 to 17, so 18 is the first code past the table and 255 the largest
    // the one-byte type field can hold.
    EXPECT_STREQ(ComValue_Type_ToString(18), "UNKNOWN");
    EXPECT_STREQ(ComValue_Type_ToString(255), "UNKNOWN");
    /* Exact names only. */
    EXPECT_EQ(ComValue_Type_Parse("ui8"), NONE);
    // NONE is a real type and also the answer for a name that is not found, so this result alone
    // cannot tell the two apart. "UNKNOWN" is what ToString gives for a code outside the table and
    // must not become a type when read back.
    EXPECT_EQ(ComValue_Type_Parse("UI8 "), NONE);
    EXPECT_EQ(ComValue_Type_Parse("UNKNOWN"), NONE);
    EXPECT_EQ(ComValue_Type_Parse(""), NONE);
    EXPECT_EQ(ComValue_Type_Parse(nullptr), NONE);
    ComValue unknown = OfType(18);
    EXPECT_EQ(ComValue_IsNumber(&unknown), 0);
}

TEST(ComValue, UnitTableTexts)
{
    // The position in this list is the unit's number, so the order matters as much as the texts.
    // The degree sign and its C are two adjacent literals because a hex escape takes in as many
    // hex digits as follow, and C is one: "\xb0C" would be read as a single oversized escape.
    const char *expected[] = {"",   "V",   "\xce\xa9", "mA", "A",  "\xc2\xb0" "C", "F",   "%",  "lux",
                              "W",  "kW",  "MW",       "Wh", "kWh", "MWh",         "Hz",  "ppm", "Pa",
                              "kPa", "ms", "s",        "m",  "h",  "d",            "w",   "M",  "y"};
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), (size_t)COMUNIT_COUNT);
    for (uint32_t i = 0; i < COMUNIT_COUNT; i++) {
        EXPECT_STREQ(ComUnit_PRI[i], expected[i]) << i;
        EXPECT_STREQ(ComUnit_ToString(i), expected[i]) << i;
    }
    // Cross-checks the hand-written UTF-8 bytes above against the code points: U+03A9 is ce a9 and
    // U+00B0 is c2 b0.
    EXPECT_STREQ(ComUnit_PRI[2], u8"\u03a9");
    EXPECT_STREQ(ComUnit_PRI[5], u8"\u00b0C");
    EXPECT_STREQ(ComUnit_ToString(27), "");
    EXPECT_STREQ(ComUnit_ToString(UINT32_MAX), "");
}

/* ---- Text form, written */

struct TextCase {
    const char *label;
    ComValue value;
    const char *text;     /* ComValue_ToString */
    // More than the wrapper differs between the two forms: BOOL is written True or False inside
    // the parentheses, but true or false when bare.
    const char *bare;     /* ComValue_ToString_ex */
};

// Shared by the writer test and the read-back test. The reals are picked to be exact at the
// printed precision, two decimals for FLOAT and four for DOUBLE, because the read-back test
// compares bytes; a value such as 0.333 would print as 0.33 and come back different. A BOOL byte
// other than 1 counts as false, as the row with byte 2 shows.
static std::vector<TextCase> TextCases()
{
    return {
        {"none", OfType(NONE), "NONE()", ""},
        {"ui8 0", Num<uint8_t>(UI8, 0), "UI8(0)", "0"},
        {"ui8 max", Num<uint8_t>(UI8, 255), "UI8(255)", "255"},
        {"ui16 max", Num<uint16_t>(UI16, 65535), "UI16(65535)", "65535"},
        {"ui32 max", Num<uint32_t>(UI32, 4294967295u), "UI32(4294967295)", "4294967295"},
        {"ui64 max", Num<uint64_t>(UI64, UINT64_MAX), "UI64(18446744073709551615)", "18446744073709551615"},
        {"i8 min", Num<int8_t>(I8, -128), "I8(-128)", "-128"},
        {"i16 min", Num<int16_t>(I16, -32768), "I16(-32768)", "-32768"},
        {"i32 min", Num<int32_t>(I32, INT32_MIN), "I32(-2147483648)", "-2147483648"},
        {"i64 min", Num<int64_t>(I64, INT64_MIN), "I64(-9223372036854775808)", "-9223372036854775808"},
        {"i64 max", Num<int64_t>(I64, INT64_MAX), "I64(9223372036854775807)", "9223372036854775807"},
        {"bool true", Bool(1), "BOOL(True)", "true"},
        {"bool false", Bool(0), "BOOL(False)", "false"},
        {"bool other byte", Bool(2), "BOOL(False)", "false"},
        {"float", Num<float>(FLOAT, 21.5f), "FLOAT(21.50)", "21.50"},
        {"float small", Num<float>(FLOAT, 0.5f), "FLOAT(0.50)", "0.50"},
        {"float negative", Num<float>(FLOAT, -3.25f), "FLOAT(-3.25)", "-3.25"},
        {"double", Num<double>(DOUBLE, 21.5), "DOUBLE(21.5000)", "21.5000"},
        {"double negative", Num<double>(DOUBLE, -0.125), "DOUBLE(-0.1250)", "-0.1250"},
        {"string", Str("Core"), "STRING(Core)", "Core"},
        {"string empty", Str(""), "STRING()", ""},
        {"string with parentheses", Str("Pump (P1)"), "STRING(Pump (P1))", "Pump (P1)"},
        {"string of closing parentheses", Str("))"), "STRING()))", "))"},
        {"buffer", Bytes(BUFFER, Unhex("00abff")), "BUFFER(00abff)", "00abff"},
        {"buffer empty", Bytes(BUFFER, ""), "BUFFER()", ""},
        {"uuid", Bytes(UUID, kUuidBytes), "UUID(01234567-89ab-cdef-fedc-ba9876543210)", kUuidText},
        {"e48id", Bytes(E48ID, Unhex("001122aabbcc")), "E48ID(001122aabbcc)", "001122aabbcc"},
        {"mac", Bytes(MAC, Unhex("a1b2c3d4e5f6")), "MAC(a1b2c3d4e5f6)", "a1b2c3d4e5f6"},
        {"ip", Bytes(IP, Unhex("c0a8010a")), "IP(192.168.1.10)", "192.168.1.10"},
        {"unknown", OfType(18), "UNKNOWN()", ""},
    };
}

TEST(ComValue, ToStringGivesTheTextFormOfEveryType)
{
    for (TextCase &c : TextCases()) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(ComValue_ToString(&c.value), c.text);
        EXPECT_STREQ(ComValue_ToString_ex(&c.value), c.bare);
        // Compares addresses, not text: the result lives in the shared buffer, so a second call
        // replaces the text of the first.
        EXPECT_EQ(ComValue_ToString(&c.value), g_StringBuffer);
    }
    // A null pointer has a text of its own, which keeps it apart from a value of type NONE,
    // printed as "NONE()".
    EXPECT_STREQ(ComValue_ToString(nullptr), "NULL()");
    EXPECT_STREQ(ComValue_ToString_ex(nullptr), "");
}

TEST(ComValue, ToStringOfLongStringAndBufferStaysInsideTheArea)
{
    /* A STRING area filled without a NUL prints its first 128 characters,
     * and the 129th byte becomes the terminator. */
    ComValue s = OfType(STRING);
    memset(s.value, 'x', sizeof(s.value));
    std::string text = ComValue_ToString(&s);
    EXPECT_EQ(text, "STRING(" + std::string(128, 'x') + ")");
    // Printing changes the value it is given: the terminator is written into the record itself, so
    // the caller's byte 128 is lost.
    EXPECT_EQ(s.value[128], 0);

    /* A count beyond what the area can hold prints at most 129 bytes. */
    ComValue b = OfType(BUFFER);
    memset(b.value, 0x5a, sizeof(b.value));
    // The count of 200 exceeds even the 136-byte area. The output stops at 129 bytes, two hex
    // digits each, which gives 258 characters.
    b.length = 200;
    std::string hex = ComValue_ToString_ex(&b);
    EXPECT_EQ(hex.size(), 2u * 129);

    // 129 is the largest count printed whole, so it yields the same 258 characters as the capped
    // 200 above.
    b.length = 129;
    EXPECT_EQ(std::string(ComValue_ToString_ex(&b)).size(), 258u);
}

/* ---- Text form, parsed */

TEST(ComValue, ParseReadsBackEveryWrittenTextForm)
{
    // Writes a value, parses the text and expects the same record back. Type 18 is left out
    // because its text, "UNKNOWN()", names no type the parser accepts.
    for (TextCase &c : TextCases()) {
        if (c.value.type >= COMVALUE_TYPE_COUNT)
            continue;
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        if (c.value.type == BUFFER) {
            // BUFFER can be written but not read back: the parser refuses it with its own code,
            // even for the empty form.
            EXPECT_EQ(ComValue_Parse(text.c_str(), nullptr), -29);
            continue;
        }
        ComValue parsed;
        // The fill makes bytes that Parse fails to set visible in the memcmp at the end of the
        // loop.
        memset(&parsed, 0xEE, sizeof(parsed));
        ASSERT_EQ(ComValue_Parse(text.c_str(), &parsed), (int)text.size());
        EXPECT_EQ(parsed.type, c.value.type);
        // The parser stores the type's width in whole bytes, whatever the text holds: 64 / 8 = 8
        // for I64, 1024 / 8 = 128 for STRING, and 1 / 8 = 0 for BOOL.
        EXPECT_EQ(parsed.length, ComValue_GetBitSize(parsed.type) / 8);
        ComValue expected = c.value;
        // The helpers fill in length by other rules, for example 5 for Str("Core") against 128
        // from the parser, so it is evened out before the records are compared.
        expected.length = parsed.length;
        // A BOOL byte of 2 is printed as False and so comes back as 0. The expected value has to
        // go through the same change.
        if (c.value.type == BOOL)
            expected.value[0] = c.value.value[0] == 1 ? 1 : 0;
        EXPECT_EQ(ComValue_Compare(&parsed, &expected), 0);
        EXPECT_EQ(ComValue_ToString(&parsed), text);
        /* The printed reals were exact, so the whole record matches. */
        EXPECT_EQ(memcmp(&parsed, &expected, sizeof(parsed)), 0);
    }
}

struct ParseCase {
    const char *text;
    // On success this is the number of characters consumed up to and including the closing
    // parenthesis, so "UI8(5)tail" gives 6. A negative number tells which step refused the text.
    int result;
    const char *printed;   /* ToString of the parsed value, on success */
};

// Framing comes first: no "(" gives -2, a name that is empty or has 16 characters -3, an unlisted
// name -4, and no ")" -5. The value runs to the last ")" in the text, so "STRING(a)b)" holds
// "a)b", while text after that parenthesis is ignored. A 15-character name still reaches the
// lookup and fails there with -4.
TEST(ComValue, ParseCodesAndValues)
{
    // Most types have two codes, the first for text that does not convert or fit, the second for
    // leftovers after a good value: UI8(256) is -6 and UI8(1 ) is -7. Unsigned types read decimal
    // only, so UI8(0x10) takes the 0 and stops at x. Signed types follow prefixes: 010 is 8, while
    // 08 reads as octal 0 with the 8 left over, giving -19. UUID reads its first 36 characters and
    // ignores the rest, hence 5 + 36 + 2 + 1 = 44 with "+x" appended.
    const ParseCase cases[] = {
        /* framing */
        {"Foo(1)", -4, nullptr},
        {"ui8(1)", -4, nullptr},
        {"UNKNOWN()", -4, nullptr},
        {"(1)", -3, nullptr},
        {"ABCDEFGHIJKLMNOP(1)", -3, nullptr},
        {"ABCDEFGHIJKLMNO(1)", -4, nullptr},
        {"UI8 5", -2, nullptr},
        {"", -2, nullptr},
        {"UI8(5", -5, nullptr},
        {"UI8(5)", 6, "UI8(5)"},
        {"UI8(5)tail", 6, "UI8(5)"},
        {"NONE()", 6, "NONE()"},
        {"NONE(anything)", 14, "NONE()"},
        /* unsigned: does not convert or fit / does not fill */
        {"UI8(255)", 8, "UI8(255)"},
        {"UI8(256)", -6, nullptr},
        {"UI8(300)", -6, nullptr},
        {"UI8(-1)", -6, nullptr},
        {"UI8()", -6, nullptr},
        {"UI8(x)", -6, nullptr},
        {"UI8(1 )", -7, nullptr},
        {"UI8(0x10)", -7, nullptr},
        {"UI8(+7)", 7, "UI8(7)"},
        {"UI8( 5)", 7, "UI8(5)"},      /* leading blanks are part of the number, as scanf reads it */
        {"UI16(65535)", 11, "UI16(65535)"},
        {"UI16(65536)", -8, nullptr},
        {"UI16(1a)", -9, nullptr},
        {"UI32(4294967295)", 16, "UI32(4294967295)"},
        {"UI32(-1)", -10, nullptr},
        {"UI32(4294967296)", -10, nullptr},
        {"UI32(7.5)", -11, nullptr},
        {"UI64(18446744073709551615)", 26, "UI64(18446744073709551615)"},
        {"UI64(18446744073709551616)", -12, nullptr},
        {"UI64(-5)", -12, nullptr},
        {"UI64(1x)", -13, nullptr},
        /* signed, "%i" style: hex and octal prefixes */
        {"I8(-128)", 8, "I8(-128)"},
        {"I8(-0x80)", 9, "I8(-128)"},
        {"I32( -5)", 8, "I32(-5)"},
        {"I8(127)", 7, "I8(127)"},
        {"I8(200)", -14, nullptr},
        {"I8(-129)", -14, nullptr},
        {"I8(0x80)", -14, nullptr},
        {"I8(1,)", -15, nullptr},
        {"I16(-32768)", 11, "I16(-32768)"},
        {"I16(40000)", -16, nullptr},
        {"I16(5 5)", -17, nullptr},
        {"I32(0x10)", 9, "I32(16)"},
        {"I32(010)", 8, "I32(8)"},
        {"I32(-0x10)", 10, "I32(-16)"},
        {"I32(2147483648)", -18, nullptr},
        {"I32(q)", -18, nullptr},
        {"I32(1e3)", -19, nullptr},
        {"I32(08)", -19, nullptr},
        {"I64(-9223372036854775808)", 25, "I64(-9223372036854775808)"},
        {"I64(9223372036854775808)", -20, nullptr},
        {"I64(12abc)", -21, nullptr},
        /* BOOL by length */
        {"BOOL(True)", 10, "BOOL(True)"},
        {"BOOL(true)", 10, "BOOL(True)"},
        {"BOOL(False)", 11, "BOOL(False)"},
        {"BOOL(false)", 11, "BOOL(False)"},
        {"BOOL(TRUE)", -22, nullptr},
        {"BOOL(yes!)", -22, nullptr},
        {"BOOL(FALSE)", -23, nullptr},
        {"BOOL(1)", -24, nullptr},
        {"BOOL()", -24, nullptr},
        /* reals */
        {"FLOAT(21.5)", 11, "FLOAT(21.50)"},
        {"FLOAT(-1e2)", 11, "FLOAT(-100.00)"},
        {"FLOAT(abc)", -25, nullptr},
        {"FLOAT()", -25, nullptr},
        {"FLOAT(1e50)", -25, nullptr},
        {"FLOAT(1.5x)", -26, nullptr},
        {"DOUBLE(21.5)", 12, "DOUBLE(21.5000)"},
        {"DOUBLE(x)", -27, nullptr},
        {"DOUBLE(1e400)", -27, nullptr},
        {"DOUBLE(2.5.)", -28, nullptr},
        /* text types */
        {"STRING(Core)", 12, "STRING(Core)"},
        {"STRING(a)b)", 11, "STRING(a)b)"},
        {"STRING(Pump (P1))", 17, "STRING(Pump (P1))"},
        {"STRING(:))", 10, "STRING(:))"},
        {"STRING())", 9, "STRING())"},
        {"STRING()", 8, "STRING()"},
        {"STRING(with space, comma)", 25, "STRING(with space, comma)"},
        {"BUFFER(00)", -29, nullptr},
        {"BUFFER()", -29, nullptr},
        {"UUID(01234567-89ab-cdef-fedc-ba9876543210)", 42, "UUID(01234567-89ab-cdef-fedc-ba9876543210)"},
        {"UUID(01234567-89AB-CDEF-FEDC-BA9876543210)", 42, "UUID(01234567-89ab-cdef-fedc-ba9876543210)"},
        {"UUID(01234567-89ab-cdef-fedc-ba9876543210+x)", 44, "UUID(01234567-89ab-cdef-fedc-ba9876543210)"},
        {"UUID(0123)", -30, nullptr},
        {"UUID()", -30, nullptr},
        {"UUID(0123456789abcdeffedcba98765432100000)", -30, nullptr},
        {"UUID(g1234567-89ab-cdef-fedc-ba9876543210)", -30, nullptr},
        {"E48ID(001122aabbcc)", 19, "E48ID(001122aabbcc)"},
        {"E48ID(00:11:22:AA:BB:CC)", 24, "E48ID(001122aabbcc)"},
        {"E48ID(0011)", -31, nullptr},
        {"E48ID(zz1122aabbcc)", -31, nullptr},
        {"E48ID()", -31, nullptr},
        {"E48ID(001122aabbccdd)", -32, nullptr},
        {"E48ID(001122aabbcc:)", -32, nullptr},
        {"MAC(a1b2c3d4e5f6)", 17, "MAC(a1b2c3d4e5f6)"},
        {"MAC(a1:b2:c3:d4:e5:f6)", 22, "MAC(a1b2c3d4e5f6)"},
        {"MAC(a1b2c3)", -33, nullptr},
        {"MAC(a1b2c3d4e5f60)", -34, nullptr},
        {"IP(192.168.1.10)", 16, "IP(192.168.1.10)"},
        {"IP(0.0.0.0)", 11, "IP(0.0.0.0)"},
        {"IP(255.255.255.255)", 19, "IP(255.255.255.255)"},
        {"IP(1.2.3)", -35, nullptr},
        {"IP(a.b.c.d)", -35, nullptr},
        {"IP(256.1.1.1)", -35, nullptr},
        {"IP(1.2.3.-4)", -35, nullptr},
        {"IP(1.2.3.4.5)", -36, nullptr},
        {"IP(1.2.3.4 )", -36, nullptr},
        {"IP( 1. 2. 3. 4)", 15, "IP(1.2.3.4)"},
        {"IP(1 .2.3.4)", -35, nullptr},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        ComValue out;
        // Starting from a known value lets the failing rows prove that the output is written only
        // after the whole text has been accepted.
        ComValue_SetUInt8(&out, 77);
        ComValue before = out;
        int result = ComValue_Parse(c.text, &out);
        EXPECT_EQ(result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(memcmp(&out, &before, sizeof(out)), 0) << "output written on failure";
            continue;
        }
        // A null output is allowed and gives the same count, so Parse can be used just to check a
        // text.
        EXPECT_EQ(ComValue_Parse(c.text, nullptr), c.result);
        EXPECT_STREQ(ComValue_ToString(&out), c.printed);
    }
    EXPECT_EQ(ComValue_Parse(nullptr, nullptr), -1);
}

TEST(ComValue, ParseSetsWidthAsByteLengthWhileSetStringCountsCharacters)
{
    ComValue parsed;
    ASSERT_EQ(ComValue_Parse("STRING(a)", &parsed), 9);
    EXPECT_STREQ((const char *)parsed.value, "a");
    // The same text gets length 128 from Parse and 2 from SetString, one character plus its NUL.
    // The two values still compare equal, so Compare must not look at length for STRING.
    EXPECT_EQ(parsed.length, 128);
    ComValue set;
    ASSERT_EQ(ComValue_SetString(&set, "a", 0), 0);
    EXPECT_EQ(set.length, 2);
    EXPECT_EQ(ComValue_Compare(&parsed, &set), 0);

    ASSERT_EQ(ComValue_Parse("BOOL(True)", &parsed), 10);
    // One bit is no whole byte, so a parsed BOOL has length 0 while its value sits in byte 0. Code
    // that copies by length would lose it.
    EXPECT_EQ(parsed.length, 0);
    EXPECT_EQ(parsed.value[0], 1);
    ASSERT_EQ(ComValue_Parse("NONE(x)", &parsed), 7);
    EXPECT_EQ(parsed.length, 0);
    ASSERT_EQ(ComValue_Parse("I64(1)", &parsed), 6);
    EXPECT_EQ(parsed.length, 8);
    ASSERT_EQ(ComValue_Parse("I32(0x10)", &parsed), 9);
    EXPECT_EQ(Get<int32_t>(parsed), 16);
    ASSERT_EQ(ComValue_Parse("IP(10.0.0.1)", &parsed), 12);
    EXPECT_EQ(parsed.length, 4);
}

// An overlong text is not an error here, unlike in SetString without its cut flag. The return
// value counts the whole input, 7 + 200 + 1 = 208, so it says nothing about how much was kept.
// GetSize gives 129 because it includes the terminator.
TEST(ComValue, ParseCutsLongStringAt128Characters)
{
    std::string text = "STRING(" + std::string(200, 'y') + ")";
    ComValue v;
    ASSERT_EQ(ComValue_Parse(text.c_str(), &v), (int)text.size());
    EXPECT_EQ(strlen((const char *)v.value), 128u);
    EXPECT_EQ(v.value[128], 0);
    EXPECT_EQ(ComValue_GetSize(&v), 129u);
}

// The last argument of SetString chooses between refusing and cutting. With 0, a text of 129
// characters returns -1 and leaves the old value alone; with 1, it is cut to 128. The stored
// length includes the NUL, so the maximum is 129.
TEST(ComValue, SetStringLimitAndTruncation)
{
    ComValue v;
    std::string max(128, 'm');
    ASSERT_EQ(ComValue_SetString(&v, max.c_str(), 0), 0);
    EXPECT_EQ(v.type, STRING);
    EXPECT_EQ(v.length, 129);
    EXPECT_EQ(std::string((const char *)v.value), max);

    ComValue before = v;
    std::string over(129, 'o');
    EXPECT_EQ(ComValue_SetString(&v, over.c_str(), 0), -1);
    EXPECT_EQ(memcmp(&v, &before, sizeof(v)), 0);
    // Null text is refused even when cutting is allowed.
    EXPECT_EQ(ComValue_SetString(&v, nullptr, 1), -1);
    EXPECT_EQ(memcmp(&v, &before, sizeof(v)), 0);

    ASSERT_EQ(ComValue_SetString(&v, over.c_str(), 1), 0);
    EXPECT_EQ(std::string((const char *)v.value), std::string(128, 'o'));
    EXPECT_EQ(v.length, 129);
    EXPECT_EQ(v.value[128], 0);

    /* Setting clears what a longer earlier text left. */
    ASSERT_EQ(ComValue_SetString(&v, "ab", 0), 0);
    EXPECT_EQ(v.length, 3);
    for (size_t i = 2; i < sizeof(v.value); i++)
        ASSERT_EQ(v.value[i], 0) << i;

    ComValue_SetUInt8(&v, 9);
    EXPECT_EQ(v.type, UI8);
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(v.value[0], 9);
    // Byte 1 held the 'b' of the earlier "ab", so the zero shows that a numeric setter clears the
    // rest of the area too.
    EXPECT_EQ(v.value[1], 0);
}

/* ---- Shared scratch value */

TEST(ComValue, QuickParseFillsTheScratchValueAndNeverHandsOnAStaleOne)
{
    PipedLog log;

    ComValue *v = ComValue_QuickParse("STRING(Replay)");
    // The result is the shared global, not a new value, so it must not be freed and lasts until
    // the next QuickParse.
    ASSERT_EQ(v, &g_ComValue);
    EXPECT_STREQ(ComValue_ToString(v), "STRING(Replay)");
    EXPECT_TRUE(log.lines.empty());

    // Parse leaves its output untouched on failure, which would leave the earlier "Replay" text in
    // the scratch value. QuickParse has to reset it to NONE, because the caller gets no error
    // code, just the value and one log line.
    v = ComValue_QuickParse("Foo(1)");
    EXPECT_EQ(v, &g_ComValue);
    EXPECT_EQ(v->type, NONE);
    EXPECT_STREQ(ComValue_ToString(v), "NONE()");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.Piped()[0], "ComValue|4|ComValue_QuickParse: Failed to parse string: \"Foo(1)\" error: -4");

    EXPECT_EQ(ComValue_QuickParse(nullptr)->type, NONE);
}

TEST(ComValue, ParseJSONReadsAStringMember)
{
    json_t *doc = json_pack("{s:s, s:i, s:s}", "network", "UUID(01234567-89ab-cdef-fedc-ba9876543210)", "count", 5,
                            "bad", "UI8(300)");
    ComValue v;
    // Seeded with a UI8 so that the later NONE can only come from ParseJSON itself.
    ComValue_SetUInt8(&v, 1);
    EXPECT_EQ(ComValue_ParseJSON(doc, "network", &v), 42);
    EXPECT_EQ(v.type, UUID);
    EXPECT_EQ(std::string((const char *)v.value, 16), kUuidBytes);

    ComValue_SetUInt8(&v, 1);
    EXPECT_EQ(ComValue_ParseJSON(doc, "absent", &v), -1);
    EXPECT_EQ(v.type, NONE);   /* cleared first */
    ComValue_SetUInt8(&v, 1);
    // A member that exists but is not a string gives the same -1 as an absent one.
    EXPECT_EQ(ComValue_ParseJSON(doc, "count", &v), -1);
    EXPECT_EQ(v.type, NONE);
    // Once the member is a string, the parser's own code is passed on, here -6 for a UI8 out of
    // range. The output ends up as NONE, whereas a plain Parse would have kept its old content.
    EXPECT_EQ(ComValue_ParseJSON(doc, "bad", &v), -6);
    EXPECT_EQ(v.type, NONE);
    EXPECT_EQ(ComValue_ParseJSON(nullptr, "network", &v), -1);
    json_decref(doc);
}

TEST(ComValue, ToUUIDCodes)
{
    uuid u;
    memset(&u, 0, sizeof(u));
    ComValue id = Bytes(UUID, kUuidBytes);
    EXPECT_EQ(ComValue_ToUUID(&id, nullptr), -1);
    ComValue other = Num<uint32_t>(UI32, 1);
    // A value of another type is refused before the output is touched, which is why the zeroed
    // bytes are checked next.
    EXPECT_EQ(ComValue_ToUUID(&other, &u), -2);
    EXPECT_EQ(u.data[0], 0);
    // Success fills both parts of the uuid: the 16 raw bytes and the dashed lower-case text.
    ASSERT_EQ(ComValue_ToUUID(&id, &u), 0);
    EXPECT_EQ(std::string((const char *)u.data, 16), kUuidBytes);
    EXPECT_STREQ(u.text, kUuidText);
}
