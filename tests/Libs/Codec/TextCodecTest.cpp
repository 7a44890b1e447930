/*
 * Runs the hex and Base64 codecs over literal inputs and compares both the returned count and the
 * bytes with results written out by hand. The hex tests go from table-driven parsing to
 * length-bounded parsing and then to printing into a shared text buffer. The Base64 tests cover
 * known vectors, output limits, stopping rules and the URL form, and end by comparing against
 * Python's encoder run as a child process. Output areas are often prefilled with a marker, so a
 * missing terminator or a write after a refusal shows up.
 */
#include "Libs/Codec/StringBuffer.h"
#include "Libs/Codec/base64.h"
#include "Libs/Codec/hex.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// One parse and its outcome. A result of -1 means a bad pair and 0 means no whole pair was found,
// so the two must not be confused.
struct HexCase {
    const char *text;
    int limit;
    int result;
    Bytes bytes;
    int used;           /* -1: must stay untouched */
};

TEST(Hex, ParseStringStopsAtTheEndTheLimitOrABadPair)
{
    // In the first row six pairs and five colons make 12 + 5 = 17 characters used, and parsing
    // stops in front of the bracket because the limit of 6 is reached. In "abc" only the pair "ab"
    // counts, so 2 characters are used and the lone "c" stays.
    const HexCase cases[] = {
        {"00:11:22:33:44:55)", 6, 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 17},
        {"0011)", 6, 2, {0x00, 0x11}, 4},
        {"abc", 6, 1, {0xAB}, 2},
        {"0g11", 6, -1, {}, -1},
        {"AbCdEf", 6, 3, {0xAB, 0xCD, 0xEF}, 6},
        {"aabbccdd", 2, 2, {0xAA, 0xBB}, 4},
        {"", 6, 0, {}, 0},
        {"1", 6, 0, {}, 0},
        {" 1", 6, -1, {}, -1},         /* scanf would skip the blank */
        {"+1", 6, -1, {}, -1},
    };
    for (const HexCase &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[8] = {0};
        // Starting at -1 separates "not written" from the 0 that the empty text must store.
        int used = -1;
        ASSERT_EQ(hex_parse_string(c.text, out, c.limit, &used), c.result);
        EXPECT_EQ(used, c.used);
        if (c.result > 0) {
            EXPECT_EQ(Bytes(out, out + c.result), c.bytes);
        }
    }
    uint8_t out[2];
    // The consumed count is optional, so a null pointer must be accepted.
    EXPECT_EQ(hex_parse_string("a1b2", out, 2, nullptr), 2);
}

TEST(Hex, ParseWithLengthNeverReadsPastTheLength)
{
    uint8_t out[8] = {0};
    /* Odd length: the last single character is left. */
    EXPECT_EQ(hex_parse("a1b2c", 5, out, 8), 2);
    /* A length shorter than the text bounds the pairs read. */
    EXPECT_EQ(hex_parse("a1b2c3d4", 4, out, 8), 2);
    // The length counts characters, not digits: 5 covers two pairs and their colon.
    EXPECT_EQ(hex_parse("00:11", 5, out, 8), 2);
    EXPECT_EQ(out[1], 0x11);
    /* A colon that shifts the pairs off the even positions must not let the
     * last pair reach the character after the length. */
    const char unterminated[4] = {':', '1', '2', '3'};
    // With the colon first, the pairs sit at positions 1-2 and 3-4, and position 4 is outside the
    // length. The digit '4' placed there would complete a valid pair, so an overrun returns 2
    // instead of 1.
    char guarded[6];
    memcpy(guarded, unterminated, 4);
    guarded[4] = '4';
    guarded[5] = 0;
    EXPECT_EQ(hex_parse(guarded, 4, out, 8), 1);
    EXPECT_EQ(out[0], 0x12);
    /* Below 2 the length is no bound, the text's end is. */
    EXPECT_EQ(hex_parse("a1b2", 0, out, 8), 2);
    // A non-hex pair fails the whole call rather than returning the pairs read so far.
    EXPECT_EQ(hex_parse("zz", 2, out, 8), -1);

    EXPECT_EQ(hex_parse("01-02:03", 8, out, 8), -1) << "only the _ex form skips dashes";
    EXPECT_EQ(hex_parse_ex("01-02:03", 8, out, 8), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
}

/* Texts handed over with a length and no NUL after it, each in a heap
 * block of exactly that size, so a look at the character at the length is
 * an overrun the address sanitizer reports. */
TEST(Hex, ParseWithLengthNeedsNoTerminatorAfterTheLength)
{
    struct Case {
        const char *text;
        bool skipDash;
        int result;
        Bytes bytes;
    } cases[] = {
        {"a1b2", false, 2, {0xA1, 0xB2}},
        {"a1b2c", false, 2, {0xA1, 0xB2}},
        {"00:11", false, 2, {0x00, 0x11}},
        {"0011:", false, 2, {0x00, 0x11}},
        {"01-02-03", true, 3, {1, 2, 3}},
        {"01-02-", true, 2, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t n = strlen(c.text);
        char *block = new char[n];
        memcpy(block, c.text, n);
        uint8_t out[8] = {0};
        int result = c.skipDash ? hex_parse_ex(block, (int)n, out, 8) : hex_parse(block, (int)n, out, 8);
        // Released before the ASSERT, which leaves the function on failure and would otherwise
        // leak the block.
        delete[] block;
        // This has to be an ASSERT, since a result of -1 would put the end of the range below in
        // front of its start.
        ASSERT_EQ(result, c.result);
        EXPECT_EQ(Bytes(out, out + result), c.bytes);
    }
}

// 2047 bytes become 4094 digits plus a NUL. One byte more is refused with a null pointer instead
// of being cut short.
TEST(Hex, ToStringFillsTheSharedBufferUpTo2047Bytes)
{
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7);
    // The returned pointer is the shared buffer itself, so the next call overwrites the text and a
    // caller that needs it longer must copy it first.
    char *text = hex_toString(data.data(), 2047);
    ASSERT_EQ(text, g_StringBuffer);
    EXPECT_EQ(strlen(text), 4094u);
    EXPECT_EQ(std::string(text, 6), "00070e");
    EXPECT_EQ(hex_toString(data.data(), 2048), nullptr);

    const uint8_t mixed[] = {0xDE, 0xAD, 0x0B, 0xEF};
    EXPECT_STREQ(hex_toString(mixed, 4), "dead0bef");
    EXPECT_STREQ(hex_toString(mixed, 0), "");

    uint8_t back[4];
    EXPECT_EQ(hex_parse_string("DEAD0BEF", back, 4, nullptr), 4);
    EXPECT_EQ(0, memcmp(back, mixed, 4));

    // The printing calls have no checked result; running them only shows that they get through
    // ordinary input.
    hex_printf(mixed, 4);
    hex_printf2("label", mixed, 4);
    hex_printf_ex(mixed, 4);
}

struct Base64Vector {
    const char *plain;
    const char *encoded;
};

/* RFC 4648, section 10. */
static const Base64Vector kRfc4648[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsEncodeAndDecode)
{
    for (const Base64Vector &v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        size_t n = strlen(v.plain);
        char text[16];
        // The marker fill means the string comparison passes only if the encoder writes its own
        // NUL.
        memset(text, 'X', sizeof(text));
        ASSERT_EQ(base64_encode_s(v.plain, (uint32_t)n, text, sizeof(text)), (int)strlen(v.encoded));
        EXPECT_STREQ(text, v.encoded);
        EXPECT_EQ(base64_length((uint32_t)n), strlen(v.encoded));

        uint8_t bytes[16];
        ASSERT_EQ(base64_decode_s(v.encoded, (uint32_t)strlen(v.encoded), bytes, sizeof(bytes)), (int)n);
        // The string is built from the count because decoded bytes are binary data with no
        // promised terminator.
        EXPECT_EQ(std::string((char *)bytes, n), v.plain);
        EXPECT_EQ(base64_decode_w(v.encoded, (uint32_t)strlen(v.encoded), bytes), (int)n);
    }
}

TEST(Base64, EncodingNeedsRoomForTheTerminator)
{
    char text[8];
    memset(text, 'X', sizeof(text));
    // Two bytes encode to four characters, so the output needs five bytes with the NUL, and a size
    // of 4 is refused.
    EXPECT_EQ(base64_encode_s("AB", 2, text, 4), -1);
    EXPECT_EQ(text[0], 'X') << "a refused encoding writes nothing";
    EXPECT_EQ(base64_encode_s("AB", 2, text, 5), 4);
    EXPECT_STREQ(text, "QUI=");
    // This form takes no output size, so the caller must provide room for the text and its NUL.
    EXPECT_EQ(base64_encode_w("AB", 2, text), 4);
    EXPECT_EQ(base64_encode_s("", 0, text, 1), 0);
    EXPECT_STREQ(text, "");

    const uint32_t lengths[] = {0, 1, 2, 3, 4};
    // Each started group of three bytes costs four characters: 4 bytes are two groups, so 8. The
    // NUL is not included.
    const uint32_t expected[] = {0, 4, 4, 4, 8};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(base64_length(lengths[i]), expected[i]);
}

TEST(Base64, DecodingStopsAtPaddingOrAForeignCharacter)
{
    // Characters before the stop still yield their whole bytes. "QU" carries 12 bits, which gives
    // one byte and drops four bits, while a lone "Q" has only 6 bits and gives none. Data after
    // padding is ignored, as in "QUI=QUJD".
    struct Case {
        const char *text;
        int result;
        const char *bytes;
    } cases[] = {
        {"QQ==", 1, "A"},
        {"QUJD", 3, "ABC"},
        {"QU JD", 1, "A"},
        {"QUJD\nQUJD", 3, "ABC"},
        {"QUI=QUJD", 2, "AB"},
        {"Q", 0, ""},
        {"QUJDQ", 3, "ABC"},
        {"QU-_", 1, "A"},               /* the URL form is not Base64 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16];
        ASSERT_EQ(base64_decode_s(c.text, (uint32_t)strlen(c.text), out, sizeof(out)), c.result);
        EXPECT_EQ(std::string((char *)out, c.result), c.bytes);
    }
    uint8_t out[4];
    EXPECT_EQ(base64_decode_s("QUJDQUJD", 4, out, 4), 3) << "the length is a bound";
}

TEST(Base64, DecodingRefusesWhatWouldOverrunTheOutput)
{
    uint8_t out[8];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(base64_decode_s("Zm9vYmFy", 8, out, 5), -1);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE) << "nothing is written when refused";
    EXPECT_EQ(base64_decode_s("Zm9vYmFy", 8, out, 6), 6);
    // The size check takes the padding into account: eight characters with one '=' decode to 5
    // bytes, so an output of 5 is enough.
    EXPECT_EQ(base64_decode_s("Zm9vYmE=", 8, out, 5), 5);
}

TEST(Base64, AlphabetLookupsAndUrlForm)
{
    EXPECT_EQ(base64_findChar('A'), 0);
    EXPECT_EQ(base64_findChar('a'), 26);
    EXPECT_EQ(base64_findChar('0'), 52);
    EXPECT_EQ(base64_findChar('+'), 62);
    EXPECT_EQ(base64_findChar('/'), 63);
    // Characters outside the alphabet return 0, the same as 'A', so a caller must ask
    // base64_is_base64 before relying on a 0.
    EXPECT_EQ(base64_findChar('='), 0);
    EXPECT_EQ(base64_findChar('-'), 0);
    const char yes[] = "AZaz09+/";
    for (const char *p = yes; *p; p++)
        EXPECT_EQ(base64_is_base64(*p), 1) << *p;
    const char no[] = "=-_. \n\t";
    for (const char *p = no; *p; p++)
        EXPECT_EQ(base64_is_base64(*p), 0) << (int)*p;
    // Where char is signed this value is negative, so the check covers a lookup with a high byte.
    EXPECT_EQ(base64_is_base64((char)0xC5), 0);

    char out[32];
    memset(out, 'X', sizeof(out));
    EXPECT_EQ(base64_escape_url(out, "a+b/c=="), out);
    // This mapping turns '/' into '.' and '=' into '_', which differs from the URL alphabet of RFC
    // 4648, so the two forms cannot be mixed.
    EXPECT_STREQ(out, "a-b.c__");
    char back[32];
    memset(back, 'X', sizeof(back));
    EXPECT_STREQ(base64_unescape_url(back, out), "a+b/c==");
    // Each character is replaced by exactly one other, so source and destination may be the same
    // array.
    char inPlace[] = "x/y+z=";
    EXPECT_STREQ(base64_escape_url(inPlace, inPlace), "x.y-z_");
}

/* Every length from 0 to 64 and every byte value, against Python's codec. */
TEST(Base64, MatchesPythonForEveryTailLength)
{
    // The script is passed to the shell inside single quotes, so it must not contain one itself.
    std::string script = "import base64\nfor n in range(65):\n"
                         "    print(base64.b64encode(bytes((i * 37 + n) % 256 for i in range(n))).decode())\n";
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 -c '" + script + "'", &status);
    ASSERT_EQ(status, 0);
    size_t pos = 0;
    for (int n = 0; n <= 64; n++) {
        size_t eol = out.find('\n', pos);
        ASSERT_NE(eol, std::string::npos);
        std::string expected = out.substr(pos, eol - pos);
        pos = eol + 1;
        uint8_t data[64];
        // Must stay the same formula as in the script, or the two sides encode different data.
        for (int i = 0; i < n; i++)
            data[i] = (uint8_t)((i * 37 + n) % 256);
        char text[100];
        ASSERT_EQ(base64_encode_w(data, n, text), (int)expected.size()) << n;
        EXPECT_EQ(std::string(text), expected) << n;
        uint8_t back[64];
        ASSERT_EQ(base64_decode_w(text, (uint32_t)strlen(text), back), n);
        EXPECT_EQ(0, memcmp(back, data, n)) << n;
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; i++)
        all[i] = (uint8_t)i;
    // 256 bytes are 85 full groups and one single byte, so 86 * 4 = 344 characters.
    char text[400];
    ASSERT_EQ(base64_encode_w(all.data(), 256, text), 344);
    uint8_t back[256];
    ASSERT_EQ(base64_decode_w(text, 344, back), 256);
    EXPECT_EQ(0, memcmp(back, all.data(), 256));
}
