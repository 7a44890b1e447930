/*
 * Exercises the wString operations that work in memory: growth, appending, searching, splitting,
 * replacing, JSON and Base64 handling, letter case, encoding and reading values out of script
 * text. Many tests walk a table of cases and build a fresh Text for each row, so one row's changes
 * cannot reach the next. ExpectWellFormed then checks the raw buffer after operations that rewrite
 * it, since a correct text can still have a stale tail. Three tests take their expected bytes from
 * a python3 child process instead of literals, and so need /usr/bin/python3 on the machine.
 */
#include "Libs/wString/wString.h"

#include "Libs/WAllocator/WAllocator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

/* A string that is disposed at the end of the test. */
struct Text {
    // The checks are EXPECT, because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor; a failed setup is recorded and the test runs on. The initial text is
    // a C string, so data with a NUL inside has to be loaded with wString_SetBuffer afterwards.
    explicit Text(uint32_t capacity = 8, const char *initial = nullptr)
    {
        EXPECT_EQ(0, wString_Initialize(&s, capacity));
        if (initial) {
            EXPECT_EQ(0, wString_Put(&s, initial));
        }
    }
    // Also runs after a test has called wString_Dispose itself, so disposing twice has to be
    // harmless. Do not copy a Text: both destructors would dispose the same buffer.
    ~Text() { wString_Dispose(&s); }
    // Built from length, not from the terminator, so NUL bytes inside the text take part in
    // comparisons.
    std::string str() const { return std::string(s.text, s.length); }
    wString s;
};

/* The invariants every operation keeps: terminated at length, zero past it. */
void ExpectWellFormed(const wString &s)
{
    // A failing ASSERT leaves only this helper, not the calling test, which carries on with its
    // next line.
    ASSERT_NE(nullptr, s.text);
    ASSERT_LE(s.length, s.capacity);
    // The end is inclusive because the buffer holds capacity + 1 bytes. With length 3 and capacity
    // 8, bytes 3 to 8 must all be zero.
    for (uint32_t i = s.length; i <= s.capacity; i++)
        ASSERT_EQ(0, s.text[i]) << "byte " << i << " past the text";
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
    // index outside the digits. 0xC3 gives "c3", in lower case to match Python's hex().
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST(wString, InitializeGivesAnEmptyZeroedBufferAndStep)
{
    Text t(8);
    EXPECT_EQ(8u, t.s.capacity);
    EXPECT_EQ(8u, t.s.growthStep);
    EXPECT_EQ(0u, t.s.length);
    EXPECT_EQ(nullptr, t.s.lineFile);
    EXPECT_EQ(0, t.s.encoding);
    ExpectWellFormed(t.s);

    // The explicit call is there to observe the cleared pointer, which is also what the destructor
    // meets when it disposes again.
    wString_Dispose(&t.s);
    EXPECT_EQ(nullptr, t.s.text);
}

TEST(wString, ZeroCapacityStillGrows)
{
    Text t(0);
    // Growth divides by the step, so a step taken straight from a capacity of 0 could not work; it
    // is raised to 1.
    EXPECT_EQ(1u, t.s.growthStep);
    EXPECT_EQ(0, wString_Put(&t.s, "hello world"));
    EXPECT_EQ("hello world", t.str());
    ExpectWellFormed(t.s);
}

TEST(wString, GrowsInWholeStepsLeavingTwoSpareBytes)
{
    Text t(8);
    /* 8 - 0 < 7 + 2: one step. */
    EXPECT_EQ(0, wString_Append(&t.s, "1234567", 7));
    EXPECT_EQ(16u, t.s.capacity);
    /* 16 - 7 < 16 + 2: 8 * (16 / 8 + 1) = 24 more. */
    EXPECT_EQ(0, wString_Append(&t.s, "abcdefghijklmnop", 16));
    EXPECT_EQ(40u, t.s.capacity);
    EXPECT_EQ(23u, t.s.length);
    EXPECT_EQ("1234567abcdefghijklmnop", t.str());
    ExpectWellFormed(t.s);

    /* Enough room: nothing moves. */
    char *before = t.s.text;
    // The boundary of the room check: 40 - 23 leaves 17, and 17 < 15 + 2 is false, so the buffer
    // stays where it is. Asking for one byte more gives 17 < 18, which adds 8 * (16 / 8 + 1) = 24
    // and makes 64.
    EXPECT_EQ(0, wString_ExtendBuffer(&t.s, 15));
    EXPECT_EQ(40u, t.s.capacity);
    EXPECT_EQ(before, t.s.text);
    EXPECT_EQ(0, wString_ExtendBuffer(&t.s, 16));
    EXPECT_EQ(64u, t.s.capacity);
    ExpectWellFormed(t.s);
}

TEST(wString, ImpossibleGrowthFailsAndKeepsTheText)
{
    Text t(8, "abc");
    // Adding the two spare bytes to this request gives 2^32, which wraps to 0 in 32-bit
    // arithmetic. A room check done that way would find enough space and report success.
    EXPECT_EQ(-1, wString_ExtendBuffer(&t.s, UINT32_MAX - 1));
    EXPECT_EQ("abc", t.str());
    EXPECT_EQ(8u, t.s.capacity);
    ExpectWellFormed(t.s);

    /* Capacity plus terminator wraps a 32-bit size_t to 0: refused, never
     * a zero-byte buffer that claims 4 GiB. */
    wString huge;
    // A bare wString, since Text expects initialization to succeed. Nothing needs disposing: the
    // failed call leaves a null text.
    EXPECT_EQ(-1, wString_Initialize(&huge, UINT32_MAX));
    EXPECT_EQ(nullptr, huge.text);
    EXPECT_EQ(0u, huge.capacity);
}

TEST(wString, AppendSetAndConcat)
{
    Text t(4);
    EXPECT_EQ(0, wString_Append(&t.s, "abc", 0));          /* 0: the whole C string */
    EXPECT_EQ(0, wString_Append(&t.s, nullptr, 5));        /* nothing */
    // A count other than 0 limits the copy, so just "de" is taken from "defgh".
    EXPECT_EQ(0, wString_Append(&t.s, "defgh", 2));
    EXPECT_EQ("abcde", t.str());

    Text other(4, "XY");
    EXPECT_EQ(0, wString_Concat(&t.s, &other.s));
    EXPECT_EQ("abcdeXY", t.str());

    // A null source counts as success and leaves the old text, so a return of 0 does not prove
    // that the text was replaced.
    EXPECT_EQ(0, wString_Set(&t.s, nullptr));
    EXPECT_EQ("abcdeXY", t.str());
    EXPECT_EQ(0, wString_Set(&t.s, "q"));
    EXPECT_EQ("q", t.str());
    ExpectWellFormed(t.s);

    /* Bytes of any value, NUL included, when the count is given. */
    EXPECT_EQ(0, wString_SetBuffer(&t.s, "a\0b", 3));
    EXPECT_EQ(std::string("a\0b", 3), t.str());
    // Null with a count is a no-op too: the three bytes set before are still there.
    EXPECT_EQ(0, wString_SetBuffer(&t.s, nullptr, 3));
    EXPECT_EQ(3u, t.s.length);
    EXPECT_EQ(0, wString_SetBuffer(&t.s, "whole", 0));
    EXPECT_EQ("whole", t.str());

    wString_Clear(&t.s);
    EXPECT_EQ(0u, t.s.length);
    ExpectWellFormed(t.s);
}

// The formatted part is 17 + 40 = 57 characters and goes after the text already present. Capacity
// 64 holding "x" has room for it at once; the smaller buffers must grow first and still end up
// with the complete output.
TEST(wString, SprintfGrowsToTheWholeText)
{
    struct Case {
        uint32_t capacity;
        const char *before;
    } cases[] = {{1, ""}, {8, ""}, {8, "abcde"}, {64, "x"}};
    for (const Case &c : cases) {
        Text t(c.capacity, c.before);
        std::string expected = std::string(c.before) + "value=12345 name=" + std::string(40, 'z');
        EXPECT_EQ(0, wString_sprintf(&t.s, "value=%d name=%s", 12345, std::string(40, 'z').c_str()));
        EXPECT_EQ(expected, t.str()) << "capacity " << c.capacity;
        ExpectWellFormed(t.s);
        // Formatting to nothing is a success that adds nothing, not an error.
        EXPECT_EQ(0, wString_sprintf(&t.s, "%s", ""));
        EXPECT_EQ(expected, t.str());
    }

    /* Exactly filling the room left must not cut the last character. */
    for (uint32_t n = 1; n < 20; n++) {
        Text t(8);
        std::string s(n, 'k');
        EXPECT_EQ(0, wString_sprintf(&t.s, "%s", s.c_str()));
        EXPECT_EQ(s, t.str());
        ExpectWellFormed(t.s);
    }
}

// A count past the length empties the text. The length is unsigned, so an unchecked 6 - 100 would
// wrap to a huge value instead of going below zero; 6 and 100 test the exact end and beyond it.
TEST(wString, TrimStartAndEnd)
{
    struct Case {
        bool start;
        uint32_t count;
        const char *expected;
    } cases[] = {
        {true, 0, "abcdef"}, {true, 2, "cdef"}, {true, 6, ""}, {true, 100, ""},
        {false, 0, "abcdef"}, {false, 2, "abcd"}, {false, 6, ""}, {false, 100, ""},
    };
    for (const Case &c : cases) {
        Text t(8, "abcdef");
        if (c.start)
            wString_TrimStart(&t.s, c.count);
        else
            wString_TrimEnd(&t.s, c.count);
        EXPECT_EQ(c.expected, t.str()) << (c.start ? "start " : "end ") << c.count;
        ExpectWellFormed(t.s);
    }
}

TEST(wString, SearchesAndComparisons)
{
    Text t(8, "Hello.World.");
    // The result is a zero-based index of the first match: 5, not the later dot at 11. Index 0 is
    // a hit, so a miss has to be recognised by -1 and not by a false value.
    EXPECT_EQ(5, wString_FindChar(&t.s, '.'));
    EXPECT_EQ(0, wString_FindChar(&t.s, 'H'));
    EXPECT_EQ(-1, wString_FindChar(&t.s, 'x'));

    EXPECT_EQ(1, wString_Contains(&t.s, "o.W"));
    EXPECT_EQ(0, wString_Contains(&t.s, "world"));

    EXPECT_EQ(1, wString_StartsWith(&t.s, "Hello"));
    EXPECT_EQ(1, wString_StartsWith(&t.s, "Hello.World."));
    // The pattern has 13 characters and the text 12. A prefix or suffix longer than the text must
    // simply not match; for the suffix, length minus pattern length would wrap around if it were
    // not checked first.
    EXPECT_EQ(0, wString_StartsWith(&t.s, "Hello.World.!"));
    EXPECT_EQ(0, wString_StartsWith(&t.s, "hello"));
    EXPECT_EQ(1, wString_EndsWith(&t.s, "World."));
    EXPECT_EQ(0, wString_EndsWith(&t.s, "xHello.World."));
    EXPECT_EQ(0, wString_EndsWith(&t.s, "World"));

    EXPECT_EQ(0, wString_Compare(&t.s, "Hello.World."));
    // Just the sign of an unequal result is tested, so callers should not rely on its size.
    EXPECT_LT(wString_Compare(&t.s, "Hello.World.!"), 0);
    EXPECT_GT(wString_Compare(&t.s, "Hello"), 0);
    EXPECT_LT(wString_Compare(&t.s, "Iello"), 0);
}

// Zero means that the whole pattern matched the front of the text, which makes this a prefix test
// and not an equality test. Positions count from 1 to keep 0 free for that: "Hoxt" against "host"
// agrees on two letters and returns 3.
TEST(wString, CaseCompareReportsThePositionOfTheFirstDifference)
{
    struct Case {
        const char *text;
        const char *pattern;
        int expected;
    } cases[] = {
        {"Content-Length: 12", "content-length", 0},  /* the text may be longer */
        {"HOST", "host", 0},
        {"Hoxt", "host", 3},
        {"abc", "xbc", 1},
        {"ab", "abc", 3},                             /* a shorter text differs at its end */
        {"", "a", 1},
        {"anything", "", 0},
    };
    for (const Case &c : cases) {
        Text t(8, c.text);
        EXPECT_EQ(c.expected, wString_CaseCompare(&t.s, c.pattern)) << c.text << " / " << c.pattern;
    }
}

// The result is the number of matches plus one, so even an empty text gives 1. In "aaa", "aa"
// matches at 0 and at 1, which makes 3.
TEST(wString, SplitCountCountsEveryStartingPosition)
{
    struct Case {
        const char *text;
        const char *separator;
        int32_t expected;
    } cases[] = {
        {"a,b,c", ",", 3}, {"abc", ",", 1}, {"", ",", 1}, {",", ",", 2},
        {"aaa", "aa", 3},  /* overlapping occurrences count */
        {"one--two--", "--", 3},
    };
    for (const Case &c : cases) {
        Text t(8, c.text);
        EXPECT_EQ(c.expected, wString_SplitCount(&t.s, c.separator)) << c.text;
    }
}

// Empty pieces are kept at the front, in the middle and at the end, and there is at least one
// piece even for an empty text. An empty separator does not split at all. The source text must
// come through unchanged.
TEST(wString, SplitMakesOnePiecePerSeparator)
{
    struct Case {
        const char *text;
        const char *separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"key=value", "=", {"key", "value"}},
        {"one--two--three", "--", {"one", "two", "three"}},
        {"nothing", ",", {"nothing"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {",a", ",", {"", "a"}},
        {"", ",", {""}},
        {"abc", "", {"abc"}},
    };
    for (const Case &c : cases) {
        Text t(8, c.text);
        wString *pieces = nullptr;
        int32_t n = wString_Split(&t.s, c.separator, &pieces);
        ASSERT_EQ((int32_t)c.pieces.size(), n) << c.text;
        ASSERT_NE(nullptr, pieces);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(c.pieces[i], std::string(pieces[i].text, pieces[i].length)) << c.text << " piece " << i;
            // Pieces get a step of their own and do not inherit the 8 of the source.
            EXPECT_EQ(64u, pieces[i].growthStep);
            ExpectWellFormed(pieces[i]);
            // The caller owns the pieces and the array. Each piece is disposed first, because the
            // wString structs lie inside the array that is freed after the loop.
            wString_Dispose(&pieces[i]);
        }
        WAllocator_Free(pieces);
        EXPECT_EQ(c.text, t.str());
    }
}

// The selector also decides what the result means. With 0 every match is replaced and the count
// returned; a positive number picks that match, counted from 1, and any negative one tested picks
// the last, both returning its index. In "a.b.c" selector 2 changes the dot at index 3 and returns
// 3.
TEST(wString, ReplaceCharBySelection)
{
    struct Case {
        int32_t which;
        int32_t result;
        const char *expected;
    } cases[] = {
        {0, 2, "a-b-c"},
        {1, 1, "a-b.c"},
        {2, 3, "a.b-c"},
        {3, -1, "a.b.c"},
        {-1, 3, "a.b-c"},
        {-5, 3, "a.b-c"},
    };
    for (const Case &c : cases) {
        Text t(8, "a.b.c");
        EXPECT_EQ(c.result, wString_ReplaceChar(&t.s, '.', '-', c.which)) << "which " << c.which;
        EXPECT_EQ(c.expected, t.str()) << "which " << c.which;
    }
    Text none(8, "abc");
    // With no match, replacing all returns a count of 0, while a request for one particular match
    // returns -1.
    EXPECT_EQ(0, wString_ReplaceChar(&none.s, '.', '-', 0));
    EXPECT_EQ(-1, wString_ReplaceChar(&none.s, '.', '-', -1));
    EXPECT_EQ(-1, wString_ReplaceChar(&none.s, '.', '-', 1));
    EXPECT_EQ("abc", none.str());
}

// Inserted text is not searched again, otherwise replacing "-" with "--" would never finish. In
// "aaa" the match at 0 uses up two letters and the single "a" left over stays, giving "ba". An
// empty search string matches nothing and returns 0.
TEST(wString, ReplaceAllScansFromTheFrontWithoutOverlap)
{
    struct Case {
        const char *text;
        const char *search;
        const char *replacement;
        int32_t count;
        const char *expected;
    } cases[] = {
        {"a-b-c", "-", "--", 2, "a--b--c"},
        {"aaaa", "aa", "b", 2, "bb"},
        {"aaa", "aa", "b", 1, "ba"},
        {"abc", "x", "y", 0, "abc"},
        {"<br><br>", "<br>", "", 2, ""},
        {"%NAME% and %NAME%", "%NAME%", "a much longer replacement", 2,
         "a much longer replacement and a much longer replacement"},
        {"abc", "", "y", 0, "abc"},
    };
    for (const Case &c : cases) {
        Text t(4, c.text);
        EXPECT_EQ(c.count, wString_ReplaceAll(&t.s, c.search, c.replacement)) << c.text;
        EXPECT_EQ(c.expected, t.str()) << c.text;
        // The growth step must outlast the replacement even if the text ends up in a different
        // buffer. The append that follows would go wrong if length or capacity no longer fitted
        // the new contents.
        EXPECT_EQ(4u, t.s.growthStep);
        ExpectWellFormed(t.s);
        EXPECT_EQ(0, wString_Put(&t.s, "!"));
        EXPECT_EQ(std::string(c.expected) + "!", t.str());
    }
}

TEST(wString, ToJSONSafeEscapes)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a/b\\c", "a\\/b\\\\c"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001F\\u007F"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\xC3\xA5\xC3\xA4\xC3\xB6", "\xC3\xA5\xC3\xA4\xC3\xB6"},
    };
    for (const Case &c : cases) {
        Text t(4);
        ASSERT_EQ(0, wString_SetBuffer(&t.s, c.in.data(), (uint32_t)c.in.size()));
        EXPECT_EQ(0, wString_ToJSONSafe(&t.s));
        EXPECT_EQ(c.out, t.str()) << Hex(c.in);
        ExpectWellFormed(t.s);
    }
}

TEST(wString, ToJSONSafeOutputIsAValidJSONStringBody)
{
    /* Every ASCII byte and some UTF-8, checked by a strict JSON parser that
     * rejects raw control characters. */
    std::string in;
    for (int c = 0; c < 0x80; c++)
        in += (char)c;
    in += "\xC3\x85 \xC2\xB0";
    Text t(16);
    ASSERT_EQ(0, wString_SetBuffer(&t.s, in.data(), (uint32_t)in.size()));
    ASSERT_EQ(0, wString_ToJSONSafe(&t.s));

    // The body goes through a file because it holds quotes, dollar signs and backslashes that a
    // shell command line would interpret.
    TempDir dir;
    WriteWholeFile(dir.File("body"), t.str());
    // Starts as a failure, so a status that was not filled in cannot pass for success.
    int status = -1;
    std::string decoded = RunCommand(
        "/usr/bin/python3 -c 'import json,sys; b=open(sys.argv[1],\"rb\").read().decode(\"utf-8\");"
        " print(json.loads(\"\\\"\"+b+\"\\\"\").encode(\"utf-8\").hex())' " + dir.File("body"),
        &status);
    ASSERT_EQ(0, status);
    // Python's print ends its output with a newline, hence the one added here.
    EXPECT_EQ(Hex(in) + "\n", decoded);
}

// The bytes of the degree sign and of the six Swedish letters are on the allowed list one by one.
// C3 is kept because it begins those letters, A9 is not listed, so an e with an acute accent
// leaves C3 behind. In the table, the literal is split before "C" because a hex escape would
// otherwise take that letter as another digit.
TEST(wString, RemoveJSONUnsafeKeepsOnlyTheAllowedBytes)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Temp 21\xC2\xB0" "C {x:[1,2]} ~|!?@#$%&*()+-=<>;:'./_", "Temp 21\xC2\xB0" "C {x:[1,2]} ~|!?@#$%&*()+-=<>;:'./_"},
        {"\xC3\x85\xC3\x84\xC3\x96\xC3\xA5\xC3\xA4\xC3\xB6", "\xC3\x85\xC3\x84\xC3\x96\xC3\xA5\xC3\xA4\xC3\xB6"},
        {"a\"b\\c^d`e", "abcde"},
        {"line\r\n\ttab\x01\x7f", "linetab"},
        {"caf\xC3\xA9", "caf\xC3"},   /* the test is per byte */
        {"\"\\^`", ""},
    };
    for (const Case &c : cases) {
        Text t(8);
        ASSERT_EQ(0, wString_SetBuffer(&t.s, c.in.data(), (uint32_t)c.in.size()));
        wString_RemoveJSONUnsafe(&t.s);
        EXPECT_EQ(c.out, t.str()) << Hex(c.in);
        ExpectWellFormed(t.s);
    }
}

// The result counts letters, not bytes: the first row has four bytes but reports 3. Both cases of
// these letters take two bytes beginning with C3, and the second byte differs by 0x20 (84 and A4),
// so the text keeps its length.
TEST(wString, CaseMappingFoldsTheSwedishLetters)
{
    struct Case {
        bool lower;
        const char *in;
        const char *out;
        int32_t changed;
    } cases[] = {
        {true, "\xC3\x84" "BC", "\xC3\xA4" "bc", 3},
        {true, "\xC3\x85re \xC3\x96L", "\xC3\xA5re \xC3\xB6l", 3},
        {true, "already lower \xC3\xA5", "already lower \xC3\xA5", 0},
        {true, "caf\xC3\x89", "caf\xC3\x89", 0},   /* only the three letters */
        {false, "\xC3\xA5\xC3\xA4\xC3\xB6 abc", "\xC3\x85\xC3\x84\xC3\x96 ABC", 6},
        {false, "123", "123", 0},
    };
    for (const Case &c : cases) {
        Text t(8, c.in);
        int32_t changed = c.lower ? wString_toLower(&t.s) : wString_toUpper(&t.s);
        EXPECT_EQ(c.changed, changed) << c.in;
        EXPECT_EQ(c.out, t.str()) << c.in;
    }
}

TEST(wString, ConvertEncodingTurnsLatin1IntoUTF8)
{
    std::string latin1;
    for (int c = 1; c < 256; c++)
        latin1 += (char)c;
    int status = -1;
    std::string expected = RunCommand(
        "/usr/bin/python3 -c 'print(bytes(range(1,256)).decode(\"latin-1\").encode(\"utf-8\").hex())'", &status);
    ASSERT_EQ(0, status);

    // The 255 input bytes become 127 + 2 * 128 = 383. A capacity of 400 holds that from the start,
    // while the other two must grow along the way.
    for (uint32_t capacity : {8u, 255u, 400u}) {
        Text t(capacity);
        ASSERT_EQ(0, wString_SetBuffer(&t.s, latin1.data(), (uint32_t)latin1.size()));
        // The mark is set by hand: 1 stands for Latin-1 and 0 for UTF-8, and loading bytes does
        // not detect which they are.
        t.s.encoding = 1;
        EXPECT_EQ(0, wString_ConvertEncoding(&t.s, 0));
        EXPECT_EQ(expected, Hex(t.str()) + "\n") << "capacity " << capacity;
        ExpectWellFormed(t.s);
        /* Once UTF-8, a second call must not convert the bytes again. */
        std::string once = t.str();
        // A return of 1 means that nothing was converted. The first call must clear the mark, or
        // C3 A9 would be expanded again into four bytes.
        EXPECT_EQ(1, wString_ConvertEncoding(&t.s, 0));
        EXPECT_EQ(once, t.str());
    }
}

// Conversion needs both a text marked 1 and a target of 0; otherwise the bytes stay as they are.
// E9 becomes C3 A9: its top two bits go into the first byte and its low six into the second.
TEST(wString, ConvertEncodingOnlyWhenMarkedAndAsked)
{
    Text plain(8, "caf\xE9");
    EXPECT_EQ(1, wString_ConvertEncoding(&plain.s, 0));
    EXPECT_EQ("caf\xE9", plain.str());

    Text marked(8, "caf\xE9");
    marked.s.encoding = 1;
    EXPECT_EQ(1, wString_ConvertEncoding(&marked.s, 1));
    EXPECT_EQ("caf\xE9", marked.str());
    EXPECT_EQ(0, wString_ConvertEncoding(&marked.s, 0));
    EXPECT_EQ("caf\xC3\xA9", marked.str());
}

// The declaration is 15 characters long and is found with 12 more behind it but not with 11.
// Space, tab and newline all serve as the blank before the keyword, but two spaces before the name
// do not match. The name must match in full, so "idx" is passed over, and the first declaration
// wins.
TEST(wString, ScriptStringValue)
{
    const std::string declaration = " var id = \"42\";";
    struct Case {
        std::string text;
        int result;
        const char *value;
    } cases[] = {
        {declaration + std::string(12, '.'), 0, "42"},
        {declaration + std::string(11, '.'), 1, nullptr},   /* too close to the end */
        {declaration, 1, nullptr},
        {"var id = \"42\";" + std::string(40, '.'), 1, nullptr}, /* no blank before the keyword */
        {"x\tvar id = \"tab\";" + std::string(20, '.'), 0, "tab"},
        {"x\nvar id = \"\";" + std::string(20, '.'), 0, ""},
        {" var idx = \"no\"; var id = \"yes\";" + std::string(20, '.'), 0, "yes"},
        {" var id = \"first\"; var id = \"second\";" + std::string(20, '.'), 0, "first"},
        {" var id = 42;" + std::string(20, '.'), 1, nullptr},  /* a number is not a text */
        {" var  id = \"x\";" + std::string(20, '.'), 1, nullptr},
    };
    for (const Case &c : cases) {
        Text t(8, c.text.c_str());
        Text value(8, "old");
        EXPECT_EQ(c.result, wString_GetJSStringValue(&t.s, "id", &value.s)) << c.text;
        // On failure the output keeps its old text; on success it is replaced, not appended to. A
        // null value in the table means failure, which keeps it apart from the row whose value is
        // an empty text.
        EXPECT_EQ(c.value ? c.value : "old", value.str()) << c.text;
    }
}

// Digits are read up to the first other character, so "12abc" gives 12, and a number too large is
// held at INT32_MAX. Without a closing semicolon there is no match. On failure the output is not
// written, which the preset -1 shows.
TEST(wString, ScriptIntValue)
{
    struct Case {
        std::string text;
        int result;
        int32_t value;
    } cases[] = {
        {" var n = 42;" + std::string(12, '.'), 0, 42},
        {" var n = -7;" + std::string(12, '.'), 0, -7},
        {" var n = 12abc;" + std::string(12, '.'), 0, 12},
        {" var n = 99999999999;" + std::string(12, '.'), 0, INT32_MAX},
        {" var n = 42;" + std::string(10, '.'), 1, -1},
        {" var m = 42;" + std::string(20, '.'), 1, -1},
        {" var n = 42" + std::string(20, '.'), 1, -1},
    };
    for (const Case &c : cases) {
        Text t(8, c.text.c_str());
        int32_t value = -1;
        EXPECT_EQ(c.result, wString_GetJSIntValue(&t.s, "n", &value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

TEST(wString, Base64AppendMatchesTheStandardEncoding)
{
    std::string bytes;
    for (int i = 0; i < 40; i++)
        bytes += (char)(i * 37 + 11);
    // Lengths 0 to 10 cover every remainder of division by 3, so no padding, one "=" and two are
    // all tested, along with empty input.
    for (size_t n = 0; n <= 10; n++) {
        std::string data = bytes.substr(0, n);
        int status = -1;
        // The quotes around the hex argument matter for n = 0: without them the shell would pass
        // no argument at all and the script would fail.
        std::string expected = RunCommand(
            "/usr/bin/python3 -c 'import base64,sys; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())' '" +
            Hex(data) + "'", &status);
        ASSERT_EQ(0, status);
        Text t(4, "pre:");
        EXPECT_EQ(0, wString_AppendAsBase64(&t.s, data.data(), (uint32_t)n));
        // Drops the newline that print added. For n = 0 nothing else is left, so the text must
        // still be "pre:".
        EXPECT_EQ("pre:" + expected.substr(0, expected.size() - 1), t.str()) << n;
        ExpectWellFormed(t.s);

        /* And back, after the text already there. */
        Text back(4, "x");
        std::string encoded = t.str().substr(4);
        EXPECT_EQ(0, wString_AppendBase64(&back.s, encoded.c_str(), (uint32_t)encoded.size()));
        EXPECT_EQ("x" + data, back.str()) << n;
        ExpectWellFormed(back.s);
    }
}

// Stopping early still returns 0, and the bytes completed so far are kept. In "QU JD" the blank
// ends decoding after two characters, which is 12 bits: eight make "A" and the last four are
// dropped. The padding sign ends it in the same way.
TEST(wString, Base64DecodeStopsAtTheFirstForeignCharacter)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"QUJD", "ABC"}, {"QQ==", "A"}, {"QU JD", "A"}, {"QUI=", "AB"}};
    for (const Case &c : cases) {
        Text t(4);
        EXPECT_EQ(0, wString_AppendBase64(&t.s, c.in, (uint32_t)strlen(c.in)));
        EXPECT_EQ(c.out, t.str()) << c.in;
    }
}
