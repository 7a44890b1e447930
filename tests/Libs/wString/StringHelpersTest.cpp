/*
 * Runs the text helpers over tables of inputs and expected results, and gives those that work in
 * place a writable copy of each input. Two levels of case folding are kept apart: strcmpi and
 * strToLower change only ASCII letters, while strncmpi and the case mapping functions also know
 * the Swedish letters as two-byte UTF-8. The remaining tests cover splitting, trimming, suffixes
 * and copying, including empty and null input where the helpers accept it.
 */
#include "Libs/wString/StringHelpers.h"

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/WAllocator/WAllocator.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

// The result is the difference of the first unequal bytes after folding to lower case, and the
// terminator counts as 0: "abc" against "ab" gives 'c'. Bytes count as unsigned, so 0x85 against
// 0xA5 gives -32.
TEST(StringHelpers, StrcmpiIgnoresAsciiCase)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0},
        {"Hello World", "hELLO wORLD", 0},
        {"", "", 0},
        {"a", "C", 'a' - 'c'},
        {"abc", "ab", 'c'},        /* b ends first */
        {"ab", "abc", -'c'},       /* a ends first */
        {"[", "{", '[' - '{'},      /* not letters: not folded */
        {"\xC3\x85", "\xC3\xA5", 0x85 - 0xA5},   /* only ASCII */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, strcmpi(c.a, c.b)) << c.a << " / " << c.b;
}

// n counts bytes, not characters, and zero or less compares nothing. A second byte is folded only
// after the lead byte 0xC3: there 0x85 becomes 0xA5, so the last row gives 0xA5 - 0xA4 = 1.
TEST(StringHelpers, StrncmpiAlsoFoldsTheSwedishLetters)
{
    struct Case {
        const char *a;
        const char *b;
        int32_t n;
        int expected;
    } cases[] = {
        {"\xC3\x85re", "\xC3\xA5re", 4, 0},
        {"\xC3\x84\xC3\x96", "\xC3\xA4\xC3\xB6", 4, 0},
        {"\xC3\xA4", "\xC3\x84", 2, 0},
        {"GR\xC3\x96N", "gr\xC3\xB6n", 10, 0},      /* n past both ends */
        {"abc", "abd", 2, 0},
        {"abc", "ABD", 3, 'c' - 'd'},
        {"abc", "xyz", 0, 0},
        {"abc", "xyz", -1, 0},
        {"ab", "abc", 3, -'c'},
        {"\x84", "\xA4", 1, 0x84 - 0xA4},              /* no lead byte before it */
        {"\xC3\x85", "\xC3\xA4", 2, 0xA5 - 0xA4},       /* Å is not ä */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, strncmpi(c.a, c.b, c.n)) << c.a << " / " << c.b << " n=" << c.n;
}

// The Swedish letter must come through unchanged here, unlike in toLowerCase.
TEST(StringHelpers, StrToLowerIsAsciiOnly)
{
    char text[] = "MiXeD 123 \xC3\x85";
    strToLower(text);
    EXPECT_STREQ("mixed 123 \xC3\x85", text);
}

// There is one piece more than there are separators: two line ends give three pieces with the last
// one empty, and an empty text gives one empty piece.
TEST(StringHelpers, StrsplCutsInPlaceAndListsThePieces)
{
    struct Case {
        const char *text;
        const char *separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"GET /index HTTP/1.1", " ", {"GET", "/index", "HTTP/1.1"}},
        {"k1\r\nk2\r\n", "\r\n", {"k1", "k2", ""}},
        {"single", ",", {"single"}},
        {"", ",", {""}},
    };
    for (const Case &c : cases) {
        std::string storage(c.text);
        // Splitting writes into the text, so it gets a writable buffer with its own terminator.
        std::vector<char> text(storage.begin(), storage.end());
        text.push_back(0);
        LinkedList list;
        LinkedList_Initialize(&list);
        int32_t n = strspl(text.data(), c.separator, &list);
        ASSERT_EQ((int32_t)c.pieces.size(), n) << c.text;
        ASSERT_EQ(n, list.count);
        for (int32_t i = 0; i < n; i++) {
            char *piece = (char *)LinkedList_Get(&list, i);
            // The pieces point into the buffer and are not copies, so the text has to live as long
            // as the list is read.
            EXPECT_GE(piece, text.data());
            EXPECT_LT(piece, text.data() + text.size());
            EXPECT_EQ(c.pieces[i], piece) << c.text << " piece " << i;
        }
        LinkedList_Dispose(&list);
    }
}

// Text that closes up after a removal is not searched again together with what came before: "xxx"
// without "xx" leaves "x". An empty pattern removes nothing, and the return value is the new
// length.
TEST(StringHelpers, StrtrimAllRemovesEveryOccurrenceAndTerminates)
{
    struct Case {
        const char *text;
        const char *pattern;
        const char *expected;
    } cases[] = {
        {"a-b--c", "-", "abc"},
        {"axyxyb", "xy", "ab"},
        {"xxx", "xx", "x"},
        {"----", "-", ""},
        {"none", "-", "none"},
        {"keep", "", "keep"},
    };
    for (const Case &c : cases) {
        char text[32];
        // The filler makes a missing terminator visible, where zeros in the buffer would hide it.
        memset(text, '#', sizeof(text));
        strcpy(text, c.text);
        EXPECT_EQ((int32_t)strlen(c.expected), strtrim_all(text, c.pattern)) << c.text;
        EXPECT_STREQ(c.expected, text) << c.text;
    }
}

// Only whole patterns go, and only at the ends: "aaa" without "aa" leaves "a", and the dash inside
// "a-b" stays.
TEST(StringHelpers, StrtrimRemovesRepeatsAtBothEnds)
{
    struct Case {
        const char *text;
        const char *pattern;
        const char *expected;
    } cases[] = {
        {"--a--", "-", "a"},
        {"-a-b-", "-", "a-b"},
        {"----", "-", ""},
        {"", "-", ""},
        {"ababXab", "ab", "X"},
        {"aaa", "aa", "a"},
        {"  padded  ", " ", "padded"},
        {"a", "", "a"},
    };
    for (const Case &c : cases) {
        char text[32];
        memset(text, '#', sizeof(text));
        strcpy(text, c.text);
        EXPECT_EQ((int32_t)strlen(c.expected), strtrim(text, c.pattern)) << c.text;
        EXPECT_STREQ(c.expected, text) << c.text;
    }
}

// A null on either side gives 0, while an empty suffix matches.
TEST(StringHelpers, StrEndsWith)
{
    struct Case {
        const char *text;
        const char *suffix;
        int expected;
    } cases[] = {
        {"key.public", ".public", 1},
        {"key.public", "public.", 0},
        {".public", ".public", 1},
        {"public", ".public", 0},
        {"anything", "", 1},
        {nullptr, "x", 0},
        {"x", nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, strEndsWith(c.text, c.suffix));
}

TEST(StringHelpers, StrdupAndStrset)
{
    char *copy = strdup_("copy me");
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("copy me", copy);
    EXPECT_EQ(nullptr, strdup_(nullptr));

    /* The old text is freed (the leak checker sees it otherwise). */
    char *name = nullptr;
    // strset frees the old text, so the pointer has to start as null or as an allocated text.
    strset(&name, "first");
    EXPECT_STREQ("first", name);
    strset(&name, "second");
    EXPECT_STREQ("second", name);
    // A null text leaves the old one in place, and a null target is ignored.
    strset(&name, nullptr);
    EXPECT_STREQ("second", name);
    strset(nullptr, "ignored");

    /* Setting from its own text is safe: the copy is made first. */
    strset(&name, name);
    EXPECT_STREQ("second", name);

    // Both texts belong to the caller and go back to the allocator they came from.
    WAllocator_Free(name);
    WAllocator_Free(copy);
}

// The count is of characters changed, not bytes: the first row has four bytes and gives 3. Its
// literals are split because B and b are hexadecimal digits and would run into the escape.
TEST(StringHelpers, CaseMappingCountsCharacters)
{
    struct Case {
        bool lower;
        const char *in;
        const char *out;
        int32_t changed;
    } cases[] = {
        {true, "\xC3\x84" "BC", "\xC3\xA4" "bc", 3},
        {true, "\xC3\x85\xC3\x84\xC3\x96", "\xC3\xA5\xC3\xA4\xC3\xB6", 3},
        {true, "abc", "abc", 0},
        {true, "", "", 0},
        {false, "\xC3\xA5\xC3\xA4\xC3\xB6", "\xC3\x85\xC3\x84\xC3\x96", 3},
        {false, "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", 1},    /* é has no mapping here */
    };
    for (const Case &c : cases) {
        char text[32];
        strcpy(text, c.in);
        EXPECT_EQ(c.changed, c.lower ? toLowerCase(text) : toUpperCase(text)) << c.in;
        EXPECT_STREQ(c.out, text) << c.in;
    }
}

// The return value is the number of bytes to step on, 2 for a Swedish letter and 1 for ASCII. The
// counter is added to, never reset, and may be null.
TEST(StringHelpers, LookupCharStepsOverOneCharacter)
{
    char text[] = "\xC3\x96x";
    int32_t changed = 0;
    EXPECT_EQ(2, caseLowerLookupChar(text, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(1, caseLowerLookupChar(text + 2, &changed));   /* already lower */
    EXPECT_EQ(1, changed);
    EXPECT_EQ(1, caseUpperLookupChar(text + 2, nullptr));
    EXPECT_STREQ("\xC3\xB6X", text);
    EXPECT_EQ(2, caseUpperLookupChar(text, nullptr));
    EXPECT_STREQ("\xC3\x96X", text);
    /* A lead byte at the very end is one plain byte. */
    char lone[] = "\xC3";
    // Stepping by 2 here would pass the terminator and let a loop run off the end of the text.
    EXPECT_EQ(1, caseLowerLookupChar(lone, &changed));
    EXPECT_EQ(1, changed);
}
