/*
 * Checks how ComValue compares, subtracts, converts, stores and scales numbers, and how it reports
 * its size. Each test runs a table of labelled cases through the functions and then covers null
 * pointers, refused types or untouched output apart. The same number rules return throughout:
 * reals are cut towards zero and clamped at the 32- or 64-bit limits, while integers keep their
 * low bits. Many of the functions change the value they are given, so the loops work on copies and
 * hold type and length against the original row.
 */
#include "Libs/Communication/ComValue.h"

#include "ComValueTestHelpers.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <string>

/* ---- Comparison */

struct CompareCase {
    const char *label;
    ComValue a;
    ComValue b;
    // 0 means equal and 1 different. The result gives no order: 1.0 against 1.02 and 1.02 against
    // 1.0 both yield 1, so it cannot be used for sorting.
    int result;
};

// Two FLOATs are equal when they differ by less than 0.01, two DOUBLEs by less than 0.0001. A
// FLOAT against a DOUBLE uses the left operand's tolerance and also accepts a difference of
// exactly that size. Swapping operands can therefore change the answer: 1.0f against 1.005 is
// equal, 1.005 against 1.0f is not.
TEST(ComValue, CompareTolerancesAndTypes)
{
    const float nanf_ = NAN;
    const double nan_ = NAN;
    std::string bufferA = Unhex("0102030405");
    // Five bytes are stored but the count says three, so the trailing 99 99 must not affect the
    // comparison with 01 02 03.
    ComValue bufferTail = Bytes(BUFFER, Unhex("0102039999"), 3);
    // The infinity rows matter because inf - inf is NaN, so a plain difference test would call two
    // equal infinities different. Apart from the FLOAT and DOUBLE mix, unequal types differ even
    // with the same bits, such as I32 5 and UI32 5. MAC looks at six bytes, so a seventh is
    // ignored. Two values of the unknown type 18 are equal whatever they hold, since there is no
    // rule for reading their bytes.
    const CompareCase cases[] = {
        {"float 1.0 ~ 1.01 (just under 0.01)", Num<float>(FLOAT, 1.0f), Num<float>(FLOAT, 1.01f), 0},
        {"float 10.0 ~ 10.01 (just over 0.01)", Num<float>(FLOAT, 10.0f), Num<float>(FLOAT, 10.01f), 1},
        {"float 1.0 ~ 1.02", Num<float>(FLOAT, 1.0f), Num<float>(FLOAT, 1.02f), 1},
        {"float symmetric", Num<float>(FLOAT, 1.02f), Num<float>(FLOAT, 1.0f), 1},
        {"double within 0.0001", Num<double>(DOUBLE, 1.0), Num<double>(DOUBLE, 1.00009), 0},
        {"double at 0.0001 is different", Num<double>(DOUBLE, 0.0), Num<double>(DOUBLE, 0.0001), 1},
        {"double 1.0 ~ 1.0002", Num<double>(DOUBLE, 1.0), Num<double>(DOUBLE, 1.0002), 1},
        {"float 1.0 ~ double 1.0", Num<float>(FLOAT, 1.0f), Num<double>(DOUBLE, 1.0), 0},
        {"double 1.0 ~ float 1.0", Num<double>(DOUBLE, 1.0), Num<float>(FLOAT, 1.0f), 0},
        /* the left operand's tolerance decides */
        {"float 1.0 ~ double 1.005", Num<float>(FLOAT, 1.0f), Num<double>(DOUBLE, 1.005), 0},
        {"double 1.005 ~ float 1.0", Num<double>(DOUBLE, 1.005), Num<float>(FLOAT, 1.0f), 1},
        {"float 1.0 ~ double 1.02", Num<float>(FLOAT, 1.0f), Num<double>(DOUBLE, 1.02), 1},
        /* exactly the tolerance: different for equal types, equal for mixed */
        {"double 0.0001 ~ float 0", Num<double>(DOUBLE, 0.0001), Num<float>(FLOAT, 0.0f), 0},
        /* NaN equals only NaN */
        {"float nan ~ nan", Num<float>(FLOAT, nanf_), Num<float>(FLOAT, nanf_), 0},
        {"float nan ~ 1", Num<float>(FLOAT, nanf_), Num<float>(FLOAT, 1.0f), 1},
        {"float 1 ~ nan", Num<float>(FLOAT, 1.0f), Num<float>(FLOAT, nanf_), 1},
        {"double nan ~ nan", Num<double>(DOUBLE, nan_), Num<double>(DOUBLE, nan_), 0},
        {"double nan ~ 0", Num<double>(DOUBLE, nan_), Num<double>(DOUBLE, 0.0), 1},
        {"double 0 ~ nan", Num<double>(DOUBLE, 0.0), Num<double>(DOUBLE, nan_), 1},
        {"float nan ~ double nan", Num<float>(FLOAT, nanf_), Num<double>(DOUBLE, nan_), 0},
        {"float nan ~ double 0", Num<float>(FLOAT, nanf_), Num<double>(DOUBLE, 0.0), 1},
        {"double 0 ~ float nan", Num<double>(DOUBLE, 0.0), Num<float>(FLOAT, nanf_), 1},
        {"float inf ~ inf", Num<float>(FLOAT, INFINITY), Num<float>(FLOAT, INFINITY), 0},
        {"float inf ~ -inf", Num<float>(FLOAT, INFINITY), Num<float>(FLOAT, -INFINITY), 1},
        /* integers: bits, no tolerance, no mixing */
        {"ui8 1 ~ ui16 1", Num<uint8_t>(UI8, 1), Num<uint16_t>(UI16, 1), 1},
        {"ui8 1 ~ ui8 1", Num<uint8_t>(UI8, 1), Num<uint8_t>(UI8, 1), 0},
        {"ui8 1 ~ ui8 2", Num<uint8_t>(UI8, 1), Num<uint8_t>(UI8, 2), 1},
        {"i16 -1 ~ -1", Num<int16_t>(I16, -1), Num<int16_t>(I16, -1), 0},
        {"ui32 differ in top byte", Num<uint32_t>(UI32, 0x01000000), Num<uint32_t>(UI32, 0), 1},
        {"i64 differ in top byte", Num<int64_t>(I64, INT64_MIN), Num<int64_t>(I64, 0), 1},
        {"ui64 equal", Num<uint64_t>(UI64, UINT64_MAX), Num<uint64_t>(UI64, UINT64_MAX), 0},
        {"i32 ~ ui32 same bits", Num<int32_t>(I32, 5), Num<uint32_t>(UI32, 5), 1},
        {"float ~ i32", Num<float>(FLOAT, 5.0f), Num<int32_t>(I32, 5), 1},
        {"bool equal", Bool(1), Bool(1), 0},
        {"bool differ", Bool(1), Bool(0), 1},
        {"none ~ none", OfType(NONE), OfType(NONE), 0},
        {"none ~ ui8 0", OfType(NONE), Num<uint8_t>(UI8, 0), 1},
        {"unknown ~ unknown", Bytes(18, "a"), Bytes(18, "b"), 0},
        {"string equal", Str("Core"), Str("Core"), 0},
        {"string differ", Str("Core"), Str("Cora"), 1},
        {"string prefix", Str("Core"), Str("Cor"), 1},
        {"buffer equal", Bytes(BUFFER, bufferA), Bytes(BUFFER, bufferA), 0},
        {"buffer length", Bytes(BUFFER, bufferA), Bytes(BUFFER, bufferA, 4), 1},
        {"buffer bytes", Bytes(BUFFER, bufferA), Bytes(BUFFER, Unhex("0102030406")), 1},
        {"buffer beyond count ignored", Bytes(BUFFER, bufferA, 3), bufferTail, 0},
        {"uuid equal", Bytes(UUID, kUuidBytes), Bytes(UUID, kUuidBytes), 0},
        {"uuid last byte", Bytes(UUID, kUuidBytes), Bytes(UUID, kUuidBytes.substr(0, 15) + "x"), 1},
        {"e48id", Bytes(E48ID, Unhex("001122334455")), Bytes(E48ID, Unhex("001122334456")), 1},
        {"mac ~ e48id", Bytes(MAC, Unhex("001122334455")), Bytes(E48ID, Unhex("001122334455")), 1},
        {"mac equal, bytes after 6 ignored", Bytes(MAC, Unhex("00112233445566")), Bytes(MAC, Unhex("00112233445577")), 0},
        {"ip", Bytes(IP, Unhex("c0a80101")), Bytes(IP, Unhex("c0a80102")), 1},
        {"ip equal", Bytes(IP, Unhex("c0a80101")), Bytes(IP, Unhex("c0a80101")), 0},
    };
    for (const CompareCase &c : cases)
        EXPECT_EQ(ComValue_Compare(&c.a, &c.b), c.result) << c.label;
    ComValue one = Num<uint8_t>(UI8, 1);
    // A null operand differs from a real value on either side, but two nulls count as equal.
    EXPECT_EQ(ComValue_Compare(&one, nullptr), 1);
    EXPECT_EQ(ComValue_Compare(nullptr, &one), 1);
    EXPECT_EQ(ComValue_Compare(nullptr, nullptr), 0);
}

// Neither area contains a NUL, so it is the 128-character limit that ends the comparison. Index
// 130 lies beyond it and is ignored; index 127 is the last character that counts.
TEST(ComValue, CompareStringsStopsAt128Characters)
{
    ComValue a = OfType(STRING);
    ComValue b = OfType(STRING);
    memset(a.value, 'x', sizeof(a.value));
    memset(b.value, 'x', sizeof(b.value));
    b.value[130] = 'y';
    EXPECT_EQ(ComValue_Compare(&a, &b), 0);
    b.value[127] = 'y';
    EXPECT_EQ(ComValue_Compare(&a, &b), 1);
}

// The difference is a minus b, cut to the operand type's own width: UI8 3 - 5 is -2, stored as
// 254, and I8 -128 - 1 comes out as 127. For BOOL the result is 1 if the two differ and 0 if not.
TEST(ComValue, GetDeltaWrapsInTheTypesWidth)
{
    struct DeltaCase {
        const char *label;
        ComValue a;
        ComValue b;
        std::string area;   /* hex of the first bytes of the output area (host order) */
    };
    // Expected bytes are taken from a number in host memory, so the table holds on little-endian
    // and big-endian machines alike.
    auto hostHex = [](auto number) { return Hex((const uint8_t *)&number, sizeof(number)); };
    const DeltaCase cases[] = {
        {"ui8 3-5", Num<uint8_t>(UI8, 3), Num<uint8_t>(UI8, 5), hostHex((uint8_t)254)},
        {"i8 -128-1", Num<int8_t>(I8, -128), Num<int8_t>(I8, 1), hostHex((int8_t)127)},
        {"ui16 0-1", Num<uint16_t>(UI16, 0), Num<uint16_t>(UI16, 1), hostHex((uint16_t)0xFFFF)},
        {"i16 -1-1", Num<int16_t>(I16, -1), Num<int16_t>(I16, 1), hostHex((int16_t)-2)},
        {"ui32 0-1", Num<uint32_t>(UI32, 0), Num<uint32_t>(UI32, 1), hostHex((uint32_t)0xFFFFFFFF)},
        {"i32 min-1", Num<int32_t>(I32, INT32_MIN), Num<int32_t>(I32, 1), hostHex((int32_t)INT32_MAX)},
        {"ui64 1-2", Num<uint64_t>(UI64, 1), Num<uint64_t>(UI64, 2), hostHex((uint64_t)UINT64_MAX)},
        {"i64 min-1", Num<int64_t>(I64, INT64_MIN), Num<int64_t>(I64, 1), hostHex((int64_t)INT64_MAX)},
        {"bool differ", Bool(1), Bool(0), "01"},
        {"bool same", Bool(1), Bool(1), "00"},
        {"float", Num<float>(FLOAT, 2.5f), Num<float>(FLOAT, 1.0f), hostHex(1.5f)},
        {"double", Num<double>(DOUBLE, 1.0), Num<double>(DOUBLE, 3.5), hostHex(-2.5)},
    };
    for (const DeltaCase &c : cases) {
        SCOPED_TRACE(c.label);
        ComValue out;
        // The fill shows what GetDelta writes and what it leaves alone.
        memset(&out, 0xEE, sizeof(out));
        ASSERT_EQ(ComValue_GetDelta(&c.a, &c.b, &out), 0);
        EXPECT_EQ(Hex(out.value, c.area.size() / 2), c.area);
        // The caller has to set type and length itself; GetDelta writes the bare number into the
        // area.
        EXPECT_EQ(out.type, 0xEE);     /* type and length not set */
        EXPECT_EQ(out.length, 0xEE);
        // This is the first byte past the result. It must keep the fill, which proves the write
        // was no wider than the type: for UI16 bytes 0 and 1 change and byte 2 does not.
        EXPECT_EQ(out.value[c.area.size() / 2], 0xEE);
    }

    ComValue out;
    memset(&out, 0xEE, sizeof(out));
    ComValue ui8 = Num<uint8_t>(UI8, 1);
    ComValue ui16 = Num<uint16_t>(UI16, 1);
    // Operands of different types are refused with 1, even when both are unsigned and hold the
    // same number.
    EXPECT_EQ(ComValue_GetDelta(&ui8, &ui16, &out), 1);
    ComValue s1 = Str("a");
    ComValue s2 = Str("b");
    // A return of 0 does not promise a result: two STRING or two NONE values are accepted, yet
    // nothing is written. Callers must know the type before they use the output.
    EXPECT_EQ(ComValue_GetDelta(&s1, &s2, &out), 0);
    ComValue n = OfType(NONE);
    EXPECT_EQ(ComValue_GetDelta(&n, &n, &out), 0);
    // One scan covers the three calls above, since they share the same output and none of them may
    // write to it.
    for (size_t i = 0; i < sizeof(out); i++)
        ASSERT_EQ(((uint8_t *)&out)[i], 0xEE) << "written at " << i;
}

/* ---- Conversions */

TEST(ComValue, ConversionTable)
{
    // One row lists what a value becomes in each of the seven target types, so the differences
    // between the conversions can be read across.
    struct ConversionCase {
        const char *label;
        ComValue value;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        uint8_t b;
    };
    // NaN is kept out of the table because the loop tests with ==, and NaN is not equal even to
    // itself.
    const float nanf_ = NAN;
    // Integers are cut to their low bits: UI64 0x100000005 becomes 5 as a 32-bit number. Reals
    // lose their fraction towards zero and are clamped, so 5e9 becomes INT32_MAX and -2.9 becomes
    // 0 when unsigned. ToBool asks whether a number is at least 1, so -5 and 0.99 are false. For a
    // BOOL it hands back the raw byte, 2 staying 2, while the number conversions take that byte as
    // 0. A true BOOL is 1.0 as a double but 0.0 as a float.
    const ConversionCase cases[] = {
        {"ui8", Num<uint8_t>(UI8, 200), 200, 200, 200, 200, 200.0f, 200.0, 1},
        {"ui8 0", Num<uint8_t>(UI8, 0), 0, 0, 0, 0, 0, 0, 0},
        {"ui16", Num<uint16_t>(UI16, 65535), 65535, 65535, 65535, 65535, 65535.0f, 65535.0, 1},
        {"ui32 max", Num<uint32_t>(UI32, UINT32_MAX), -1, UINT32_MAX, 4294967295LL, 4294967295ULL, 4294967295.0f,
         4294967295.0, 1},
        {"ui64 low bits", Num<uint64_t>(UI64, 0x100000005ULL), 5, 5, 0x100000005LL, 0x100000005ULL, 4294967301.0f,
         4294967301.0, 1},
        {"ui64 max", Num<uint64_t>(UI64, UINT64_MAX), -1, UINT32_MAX, -1, UINT64_MAX, 18446744073709551616.0f,
         18446744073709551616.0, 1},
        {"i8 -5", Num<int8_t>(I8, -5), -5, 0xFFFFFFFBu, -5, 0xFFFFFFFFFFFFFFFBULL, -5.0f, -5.0, 0},
        {"i16 7", Num<int16_t>(I16, 7), 7, 7, 7, 7, 7.0f, 7.0, 1},
        {"i32 min", Num<int32_t>(I32, INT32_MIN), INT32_MIN, 0x80000000u, INT32_MIN, 0xFFFFFFFF80000000ULL,
         -2147483648.0f, -2147483648.0, 0},
        {"i64 -1", Num<int64_t>(I64, -1), -1, UINT32_MAX, -1, UINT64_MAX, -1.0f, -1.0, 0},
        {"i64 low bits", Num<int64_t>(I64, 0x700000003LL), 3, 3, 0x700000003LL, 0x700000003ULL, 30064771075.0f,
         30064771075.0, 1},
        {"bool true", Bool(1), 1, 1, 1, 1, 0.0f, 1.0, 1},
        {"bool false", Bool(0), 0, 0, 0, 0, 0.0f, 0.0, 0},
        {"bool byte 2", Bool(2), 0, 0, 0, 0, 0.0f, 0.0, 2},
        {"float 2.9", Num<float>(FLOAT, 2.9f), 2, 2, 2, 2, 2.9f, (double)2.9f, 1},
        {"float -2.9", Num<float>(FLOAT, -2.9f), -2, 0, -2, 0, -2.9f, (double)-2.9f, 0},
        {"float 0.99", Num<float>(FLOAT, 0.99f), 0, 0, 0, 0, 0.99f, (double)0.99f, 0},
        {"float 1e20", Num<float>(FLOAT, 1e20f), INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 1e20f, (double)1e20f,
         1},
        {"float -inf", Num<float>(FLOAT, -INFINITY), INT32_MIN, 0, INT64_MIN, 0, -INFINITY, -INFINITY, 0},
        {"double 3.99", Num<double>(DOUBLE, 3.99), 3, 3, 3, 3, 3.99f, 3.99, 1},
        {"double 5e9", Num<double>(DOUBLE, 5e9), INT32_MAX, UINT32_MAX, 5000000000LL, 5000000000ULL, 5e9f, 5e9, 1},
        {"double -5e9", Num<double>(DOUBLE, -5e9), INT32_MIN, 0, -5000000000LL, 0, -5e9f, -5e9, 0},
        {"double 1e300", Num<double>(DOUBLE, 1e300), INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, INFINITY, 1e300, 1},
        {"double 1.0", Num<double>(DOUBLE, 1.0), 1, 1, 1, 1, 1.0f, 1.0, 1},
        {"string True", Str("True"), 0, 0, 0, 0, 0, 0, 1},
        {"string true", Str("true"), 0, 0, 0, 0, 0, 0, 1},
        {"string TRUE", Str("TRUE"), 0, 0, 0, 0, 0, 0, 0},
        {"string 1", Str("1"), 0, 0, 0, 0, 0, 0, 0},
        {"string yes", Str("yes"), 0, 0, 0, 0, 0, 0, 0},
        {"string trueish", Str("trueish"), 0, 0, 0, 0, 0, 0, 0},
        {"none", OfType(NONE), 0, 0, 0, 0, 0, 0, 0},
        {"uuid", Bytes(UUID, kUuidBytes), 0, 0, 0, 0, 0, 0, 0},
        {"ip", Bytes(IP, Unhex("01020304")), 0, 0, 0, 0, 0, 0, 0},
        {"buffer", Bytes(BUFFER, Unhex("01")), 0, 0, 0, 0, 0, 0, 0},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ComValue_ToInt32(&c.value), c.i32);
        EXPECT_EQ(ComValue_ToUInt32(&c.value), c.u32);
        EXPECT_EQ(ComValue_ToInt64(&c.value), c.i64);
        EXPECT_EQ(ComValue_ToUInt64(&c.value), c.u64);
        // Compared without tolerance. That works because the expected doubles for FLOAT rows are
        // widened from the same float: (double)2.9f is not the same number as 2.9.
        EXPECT_EQ(ComValue_ToFloat(&c.value), c.f);
        EXPECT_EQ(ComValue_ToDouble(&c.value), c.d);
        EXPECT_EQ(ComValue_ToBool(&c.value), c.b);
    }

    /* NaN has no integer value. */
    ComValue nan = Num<float>(FLOAT, nanf_);
    EXPECT_EQ(ComValue_ToInt32(&nan), 0);
    EXPECT_EQ(ComValue_ToUInt32(&nan), 0u);
    EXPECT_EQ(ComValue_ToInt64(&nan), 0);
    EXPECT_EQ(ComValue_ToUInt64(&nan), 0u);
    EXPECT_EQ(ComValue_ToBool(&nan), 0);
    // Real targets pass NaN through, while the integer and BOOL targets above turn it into 0.
    EXPECT_TRUE(isnan(ComValue_ToFloat(&nan)));
    ComValue dnan = Num<double>(DOUBLE, (double)NAN);
    EXPECT_EQ(ComValue_ToInt64(&dnan), 0);
    EXPECT_EQ(ComValue_ToUInt32(&dnan), 0u);
    // A null pointer reads as zero and is not an error, so the result alone cannot tell a missing
    // value from a stored 0.
    EXPECT_EQ(ComValue_ToInt32(nullptr), 0);
    EXPECT_EQ(ComValue_ToDouble(nullptr), 0.0);
}

/* ---- Storing numbers into the current type */

TEST(ComValue, SetFloatAndSetDoubleConvertIntoTheCurrentType)
{
    // With 0 as the last argument, both setters keep the value's type and convert the number to
    // fit it.
    struct SetCase {
        const char *label;
        ComValue value;
        double number;
        const char *viaFloat;    /* ToString after ComValue_SetFloat */
        const char *viaDouble;   /* after ComValue_SetDouble */
    };
    // Types of 8 and 16 bits end up with the low bits of the number once it is cut to an integer:
    // 300.7 becomes 300, and 300 - 256 = 44; 40000 - 65536 = -25536. A negative number is first
    // clamped to 0 for an unsigned type, so UI8 gets 0 and not 255. The 32- and 64-bit types clamp
    // at their limits. STRING is the one row where the setters differ, writing two decimals from a
    // float and four from a double. UUID and NONE have no number form and stay as they were.
    const SetCase cases[] = {
        {"ui8 low byte of 300", Num<uint8_t>(UI8, 1), 300.7, "UI8(44)", "UI8(44)"},
        {"ui8 negative saturates", Num<uint8_t>(UI8, 1), -1.0, "UI8(0)", "UI8(0)"},
        {"i8 truncates", Num<int8_t>(I8, 0), -1.5, "I8(-1)", "I8(-1)"},
        {"i16 low bytes", Num<int16_t>(I16, 0), 40000.0, "I16(-25536)", "I16(-25536)"},
        {"ui32 saturates", Num<uint32_t>(UI32, 0), 5e9, "UI32(4294967295)", "UI32(4294967295)"},
        {"i32 saturates", Num<int32_t>(I32, 0), -3e9, "I32(-2147483648)", "I32(-2147483648)"},
        {"ui64 saturates", Num<uint64_t>(UI64, 0), 1e30, "UI64(18446744073709551615)", "UI64(18446744073709551615)"},
        {"i64 saturates", Num<int64_t>(I64, 0), -1e30, "I64(-9223372036854775808)", "I64(-9223372036854775808)"},
        {"ui32 nan", Num<uint32_t>(UI32, 7), NAN, "UI32(0)", "UI32(0)"},
        {"bool 1.0", Bool(0), 1.0, "BOOL(True)", "BOOL(True)"},
        {"bool 0.99", Bool(1), 0.99, "BOOL(False)", "BOOL(False)"},
        {"float", Num<float>(FLOAT, 0), 2.5, "FLOAT(2.50)", "FLOAT(2.50)"},
        {"double", Num<double>(DOUBLE, 0), 2.5, "DOUBLE(2.5000)", "DOUBLE(2.5000)"},
        {"string", Str("old text"), 2.5, "STRING(2.50)", "STRING(2.5000)"},
        {"uuid unchanged", Bytes(UUID, kUuidBytes), 2.5, "UUID(01234567-89ab-cdef-fedc-ba9876543210)",
         "UUID(01234567-89ab-cdef-fedc-ba9876543210)"},
        {"none unchanged", OfType(NONE), 2.5, "NONE()", "NONE()"},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Each setter gets its own fresh copy, so the second does not start from what the first
        // stored.
        ComValue f = c.value;
        ComValue_SetFloat(&f, (float)c.number, 0);
        EXPECT_STREQ(ComValue_ToString(&f), c.viaFloat);
        EXPECT_EQ(f.type, c.value.type);
        // This holds for STRING too: "old text" has length 9 and keeps it, although "2.50" with
        // its NUL takes 5 bytes. Use ComValue_GetSize for the real size, since it measures the
        // text.
        EXPECT_EQ(f.length, c.value.length);
        ComValue d = c.value;
        ComValue_SetDouble(&d, c.number, 0);
        EXPECT_STREQ(ComValue_ToString(&d), c.viaDouble);
        EXPECT_EQ(d.type, c.value.type);
    }

    /* Forced: the type changes, the length does not. */
    ComValue v;
    // The starting value is a UI8 with length 1, and that 1 is still there after the change to
    // FLOAT and then DOUBLE. ComValue_GetSize stores the proper width, 4 or 8, so call it before
    // relying on length.
    ComValue_SetUInt8(&v, 3);
    ComValue_SetFloat(&v, 3.5f, 1);
    EXPECT_EQ(v.type, FLOAT);
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(Get<float>(v), 3.5f);
    ComValue_SetDouble(&v, -0.25, 1);
    EXPECT_EQ(v.type, DOUBLE);
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(Get<double>(v), -0.25);
}

// The destination's type decides the conversion, and the source is read through the same rules as
// in the conversion table.
TEST(ComValue, SetSmartConvertsTheSourceIntoTheDestinationsType)
{
    struct SmartCase {
        const char *label;
        ComValue destination;
        ComValue source;
        const char *text;
    };
    std::string long128(128, 'L');
    const SmartCase cases[] = {
        {"ui8 low byte", Num<uint8_t>(UI8, 0), Num<uint16_t>(UI16, 0x1234), "UI8(52)"},
        {"ui16 from float", Num<uint16_t>(UI16, 0), Num<float>(FLOAT, 70000.9f), "UI16(4464)"},
        {"ui32 from i8", Num<uint32_t>(UI32, 0), Num<int8_t>(I8, -1), "UI32(4294967295)"},
        {"ui64 from i64", Num<uint64_t>(UI64, 0), Num<int64_t>(I64, -1), "UI64(18446744073709551615)"},
        {"i8 low byte", Num<int8_t>(I8, 0), Num<int32_t>(I32, 0x17F), "I8(127)"},
        {"i16 low bytes", Num<int16_t>(I16, 0), Num<int32_t>(I32, -70000), "I16(-4464)"},
        {"i32 from double", Num<int32_t>(I32, 0), Num<double>(DOUBLE, -7.9), "I32(-7)"},
        {"i64 from ui32", Num<int64_t>(I64, 0), Num<uint32_t>(UI32, UINT32_MAX), "I64(4294967295)"},
        {"bool from string", Bool(0), Str("True"), "BOOL(True)"},
        {"bool from i16 -1", Bool(1), Num<int16_t>(I16, -1), "BOOL(False)"},
        {"float from bool", Num<float>(FLOAT, 9.0f), Bool(1), "FLOAT(0.00)"},
        {"double from bool", Num<double>(DOUBLE, 9.0), Bool(1), "DOUBLE(1.0000)"},
        {"double from ui8", Num<double>(DOUBLE, 0), Num<uint8_t>(UI8, 200), "DOUBLE(200.0000)"},
        {"string from ui32", Str("a long old text"), Num<uint32_t>(UI32, 42), "STRING(42)"},
        {"string from bool", Str("x"), Bool(1), "STRING(true)"},
        {"string from uuid", Str("x"), Bytes(UUID, kUuidBytes), "STRING(01234567-89ab-cdef-fedc-ba9876543210)"},
        {"string from long string", Str("x"), Str(long128), nullptr},
    };
    for (const SmartCase &c : cases) {
        SCOPED_TRACE(c.label);
        ComValue destination = c.destination;
        ComValue source = c.source;
        ASSERT_EQ(ComValue_SetSmart(&destination, &source), 0);
        EXPECT_EQ(destination.type, c.destination.type);
        // The old length stays even when a STRING gets a shorter text: "a long old text" has
        // length 16 and keeps it after being replaced by "42".
        EXPECT_EQ(destination.length, c.destination.length);
        // The row without a text is the 128-character string, the longest that fits. It is checked
        // through the bare form, which must show it uncut.
        if (c.text)
            EXPECT_STREQ(ComValue_ToString(&destination), c.text);
        else
            EXPECT_EQ(std::string(ComValue_ToString_ex(&destination)), long128);
    }

    // These types take no value from another one, and neither does the unknown code 18. The source
    // is a plain UI8, so the refusal has to come from the destination's type.
    const uint8_t refused[] = {NONE, BUFFER, UUID, E48ID, MAC, IP, 18};
    for (uint8_t type : refused) {
        ComValue destination = Bytes(type, Unhex("0102030405060708"));
        ComValue before = destination;
        ComValue source = Num<uint8_t>(UI8, 5);
        EXPECT_EQ(ComValue_SetSmart(&destination, &source), -1) << (int)type;
        // The whole record is compared, so a refused call may not clear the destination first or
        // alter its length.
        EXPECT_EQ(memcmp(&destination, &before, sizeof(before)), 0) << (int)type;
    }
}

/* ---- Arithmetic */

TEST(ComValue, IncrementDecrementAndMultiplyInTheOwnType)
{
    struct ArithmeticCase {
        const char *label;
        ComValue value;
        char operation;   /* '+' Increment, '-' Decrement, '*' Multiply */
        // Increment and Multiply take this as a double. For Decrement it is cast to int32_t, so
        // rows with '-' need a whole number within that range.
        double operand;
        const char *text;
    };
    // Results wrap in the value's own width: UI8 100 * 3 = 300 becomes 44, and UI32 10 * -1
    // becomes 2^32 - 10 = 4294967286 where a plain conversion of -10.0 would clamp to 0. Multiply
    // applies the fraction before cutting, so -2 * 3.5 is -7 and not -6. Amounts far outside the
    // 64-bit range clamp, and NaN as a factor gives 0. 0 - INT32_MIN is 2147483648, one more than
    // I32 can hold, and wraps back to INT32_MIN. BOOL, STRING, NONE and IP are left alone.
    const ArithmeticCase cases[] = {
        {"ui8 255 + 1 wraps", Num<uint8_t>(UI8, 255), '+', 1.0, "UI8(0)"},
        {"ui8 0 - 1 wraps", Num<uint8_t>(UI8, 0), '-', 1, "UI8(255)"},
        {"ui8 truncates", Num<uint8_t>(UI8, 10), '+', 0.9, "UI8(10)"},
        {"ui16 65535 + 1", Num<uint16_t>(UI16, 65535), '+', 1.0, "UI16(0)"},
        {"ui32 max + 1", Num<uint32_t>(UI32, UINT32_MAX), '+', 1.0, "UI32(0)"},
        {"ui32 0 - 1", Num<uint32_t>(UI32, 0), '-', 1, "UI32(4294967295)"},
        {"ui64 + 1", Num<uint64_t>(UI64, 41), '+', 1.0, "UI64(42)"},
        {"ui64 0 - 1", Num<uint64_t>(UI64, 0), '-', 1, "UI64(18446744073709551615)"},
        {"ui64 huge saturates", Num<uint64_t>(UI64, 0), '+', 1e30, "UI64(18446744073709551615)"},
        {"i8 127 + 1 wraps", Num<int8_t>(I8, 127), '+', 1.0, "I8(-128)"},
        {"i16 -2 - 3", Num<int16_t>(I16, -2), '-', 3, "I16(-5)"},
        {"i32 max + 1 wraps", Num<int32_t>(I32, INT32_MAX), '+', 1.0, "I32(-2147483648)"},
        {"i32 0 - INT32_MIN", Num<int32_t>(I32, 0), '-', (double)INT32_MIN, "I32(-2147483648)"},
        {"i64 -1 + 1", Num<int64_t>(I64, -1), '+', 1.0, "I64(0)"},
        {"i64 huge negative saturates", Num<int64_t>(I64, 0), '+', -1e30, "I64(-9223372036854775808)"},
        {"float", Num<float>(FLOAT, 1.5f), '+', 1.0, "FLOAT(2.50)"},
        {"double 0.5 + 1", Num<double>(DOUBLE, 0.5), '+', 1.0, "DOUBLE(1.5000)"},
        {"double - 2", Num<double>(DOUBLE, 0.5), '-', 2, "DOUBLE(-1.5000)"},
        {"bool unchanged", Bool(1), '+', 1.0, "BOOL(True)"},
        {"string unchanged", Str("7"), '+', 1.0, "STRING(7)"},
        {"none unchanged", OfType(NONE), '+', 1.0, "NONE()"},
        {"ip unchanged", Bytes(IP, Unhex("01020304")), '+', 1.0, "IP(1.2.3.4)"},
        {"ui8 100 * 3 wraps", Num<uint8_t>(UI8, 100), '*', 3.0, "UI8(44)"},
        {"ui32 10 * -1 wraps", Num<uint32_t>(UI32, 10), '*', -1.0, "UI32(4294967286)"},
        {"i16 -2 * 3.5", Num<int16_t>(I16, -2), '*', 3.5, "I16(-7)"},
        {"i64 * nan gives 0", Num<int64_t>(I64, 5), '*', NAN, "I64(0)"},
        {"float * 2", Num<float>(FLOAT, 1.25f), '*', 2.0, "FLOAT(2.50)"},
        {"double * 2", Num<double>(DOUBLE, 2.5), '*', 2.0, "DOUBLE(5.0000)"},
        {"bool * unchanged", Bool(1), '*', 0.0, "BOOL(True)"},
    };
    for (const ArithmeticCase &c : cases) {
        SCOPED_TRACE(c.label);
        ComValue v = c.value;
        if (c.operation == '+')
            ComValue_Increment(&v, c.operand);
        else if (c.operation == '-')
            ComValue_Decrement(&v, (int32_t)c.operand);
        else
            ComValue_Multiply(&v, c.operand);
        EXPECT_STREQ(ComValue_ToString(&v), c.text);
        EXPECT_EQ(v.type, c.value.type);
        EXPECT_EQ(v.length, c.value.length);
    }

    /* A counter advanced a step at a time, as sequences are. */
    ComValue counter = Num<uint64_t>(UI64, 0);
    // A thousand single steps must add up to exactly 1000, so no step may be lost or rounded on
    // the way through the double operand.
    for (int i = 0; i < 1000; i++)
        ComValue_Increment(&counter, 1.0);
    EXPECT_EQ(Get<uint64_t>(counter), 1000u);
}

// GetSize does more than report: for types of fixed width it also writes that width into length,
// which repairs a length left wrong by a forced type change.
TEST(ComValue, GetSizeAndTheLengthItStores)
{
    struct SizeCase {
        const char *label;
        ComValue value;
        uint32_t size;
        uint8_t lengthAfter;
    };
    // BOOL takes one byte but keeps length 0, and STRING reports its text plus the NUL while a
    // parsed length of 128 stays. BUFFER works the other way round, as its size is read from
    // length. UI32 shows the correction, with 77 replaced by 4. An unknown type reports 0 and
    // keeps its length of 9. A 0 passed to Bytes means "use the byte count", which is also 0 for
    // these empty areas.
    const SizeCase cases[] = {
        {"none", OfType(NONE), 0, 0},
        {"unknown", Bytes(18, "", 9), 0, 9},
        {"bool", Bool(1), 1, 0},
        {"ui8", Bytes(UI8, "", 0), 1, 1},
        {"ui16", Bytes(UI16, "", 0), 2, 2},
        {"ui32", Bytes(UI32, "", 77), 4, 4},
        {"i64", Bytes(I64, "", 0), 8, 8},
        {"float", Bytes(FLOAT, "", 0), 4, 4},
        {"double", Bytes(DOUBLE, "", 0), 8, 8},
        {"string", Str("abc"), 4, 4},
        {"string parsed length stays", Bytes(STRING, "abc", 128), 4, 128},
        {"buffer", Bytes(BUFFER, Unhex("0102030405")), 5, 5},
        {"buffer empty", Bytes(BUFFER, ""), 0, 0},
        {"uuid", Bytes(UUID, "", 0), 16, 16},
        {"e48id", Bytes(E48ID, "", 0), 6, 6},
        {"mac", Bytes(MAC, "", 0), 6, 6},
        {"ip", Bytes(IP, "", 0), 4, 4},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Works on a copy because GetSize writes to the value it measures.
        ComValue v = c.value;
        EXPECT_EQ(ComValue_GetSize(&v), c.size);
        EXPECT_EQ(v.length, c.lengthAfter);
    }

    /* A STRING area without a NUL is cut at 128 characters. */
    ComValue s = OfType(STRING);
    memset(s.value, 'z', sizeof(s.value));
    EXPECT_EQ(ComValue_GetSize(&s), 129u);
    // Measuring writes the terminator into the record, just as printing does, so byte 128 is
    // overwritten and the size is 128 + 1 = 129.
    EXPECT_EQ(s.value[128], 0);
    /* A BUFFER count beyond the area never reports more than it holds. */
    ComValue b = Bytes(BUFFER, "", 250);
    // A count of 250 is capped at 129, the same limit that ToString applies, so a caller copying
    // that many bytes stays inside the 136-byte area.
    EXPECT_EQ(ComValue_GetSize(&b), 129u);
    EXPECT_EQ(ComValue_GetSize(nullptr), 0u);
}
