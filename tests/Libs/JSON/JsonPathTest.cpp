/* The path getters: status codes per kind, the lookup rule, and paths that
 * live in the shared scratch text. */
#include "Libs/Codec/StringBuffer.h"
#include "Libs/JSON/JSON.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Owns one parsed tree for the length of a test. Text that does not parse leaves root NULL, which
// json_decref accepts, so the destructor needs no check of its own. Nodes taken out of the tree
// without a reference of their own must not be used after this object is gone.
struct Document {
    explicit Document(const char *text) : root(json_loads(text, 0, NULL)) {}
    ~Document() { json_decref(root); }
    json_t *root;
};

// One member for each kind and edge case. The value of wide is 2^32 + 257, or 0x100000101, so a
// cut to 32 bits gives 0x101 and a cut to 8 bits gives 0x01. The names "missing" and "nope" must
// stay out of this text, because the tests use them for absent members.
const char *KINDS = R"({
    "s": "text", "i": 42, "neg": -1, "wide": 4294967553, "r": 2.75, "nr": -2.75,
    "t": true, "f": false, "n": null, "arr": [1, 2], "obj": {"x": 1},
    "num": "42x", "word": "abc", "dnum": "3.5e1kg", "huge": 1e300, "tiny": -1e300
})";

// One expected outcome. Status 0 means found and converted, -2 found but of a kind the getter
// refuses, and -1 not found. With -1 and -2 the value has to be the caller's default.
template <typename T> struct Row {
    const char *path;
    T value;
    int status;
};

// Runs one getter over a table, with a fresh document per call. T is named by the caller because
// it cannot be deduced from the braced rows, while Get is a lambda that already carries the
// default value.
template <typename T, typename Get>
void CheckRows(const char *getter, const std::vector<Row<T>> &rows, Get get)
{
    Document doc(KINDS);
    ASSERT_NE(doc.root, nullptr);
    for (const Row<T> &row : rows) {
        // No row expects 99, so a getter that returns without writing its status fails the
        // comparison. It is set anew for each row so that one result cannot hide behind the one
        // before.
        int status = 99;
        T got = get(doc.root, row.path, &status);
        EXPECT_EQ(got, row.value) << getter << " " << row.path;
        EXPECT_EQ(status, row.status) << getter << " " << row.path;
    }
}

} // namespace

// The default 7 is not the expected value of any successful row, so a refused member cannot be
// mistaken for a converted one. Number texts such as "42x" are refused here, although JSON_getInt
// reads them.
TEST(JsonPath, IntegerGettersAcceptOnlyIntegersAndCutToWidth)
{
    CheckRows<uint8_t>("UInt8", {{"i", 42, 0}, {"wide", 0x01, 0}, {"neg", 0xFF, 0}, {"r", 7, -2},
                                 {"num", 7, -2}, {"t", 7, -2}, {"missing", 7, -1}},
                       [](json_t *r, const char *p, int *st) { return JSON_getUInt8(r, p, 7, st); });
    CheckRows<uint32_t>("UInt32", {{"i", 42, 0}, {"wide", 0x101, 0}, {"neg", 0xFFFFFFFFu, 0},
                                   {"r", 7, -2}, {"num", 7, -2}, {"n", 7, -2}, {"missing", 7, -1}},
                        [](json_t *r, const char *p, int *st) { return JSON_getUInt32(r, p, 7, st); });
    // At 64 bits nothing is cut from wide, and -1 becomes UINT64_MAX by the usual unsigned
    // conversion.
    CheckRows<uint64_t>("UInt64", {{"wide", 4294967553ULL, 0}, {"neg", UINT64_MAX, 0}, {"r", 7, -2},
                                   {"s", 7, -2}, {"missing", 7, -1}},
                        [](json_t *r, const char *p, int *st) { return JSON_getUInt64(r, p, 7, st); });
}

// Unlike the unsigned getters, this one converts reals and strings as well. A text without digits
// still counts as found: "abc" gives 0 with status 0, so the status alone does not tell a caller
// that the text was a number.
TEST(JsonPath, IntAlsoTakesRealsAndNumberTexts)
{
    CheckRows<int32_t>("Int", {{"i", 42, 0},
                               {"wide", 257, 0},        /* an integer keeps its low 32 bits */
                               {"r", 2, 0},
                               {"nr", -2, 0},           /* toward zero */
                               {"num", 42, 0},          /* decimal prefix, as atoi */
                               {"word", 0, 0},
                               {"huge", INT32_MAX, 0},  /* saturated, not undefined */
                               {"tiny", INT32_MIN, 0},
                               {"t", -7, -2},
                               {"obj", -7, -2},
                               {"arr", -7, -2},
                               {"n", -7, -2},
                               {"missing", -7, -1}},
                       [](json_t *r, const char *p, int *st) { return JSON_getInt(r, p, -7, st); });
}

// Texts are read up to the first character that cannot belong to a number: "3.5e1kg" yields 3.5e1,
// which is 35. The expected values have exact binary forms, so plain equality is enough in
// CheckRows.
TEST(JsonPath, DoubleTakesRealsIntegersAndTexts)
{
    CheckRows<double>("Double", {{"r", 2.75, 0}, {"i", 42.0, 0}, {"dnum", 35.0, 0}, {"word", 0.0, 0},
                                 {"t", -1.5, -2}, {"n", -1.5, -2}, {"missing", -1.5, -1}},
                      [](json_t *r, const char *p, int *st) { return JSON_getDouble(r, p, -1.5, st); });
}

// The default 5 is neither 0 nor 1, which keeps a returned default distinct from a converted
// boolean.
TEST(JsonPath, BoolTakesOnlyTrueAndFalse)
{
    /* an integer 1 is not a boolean here, unlike the member getters */
    CheckRows<int>("Bool", {{"t", 1, 0}, {"f", 0, 0}, {"i", 5, -2}, {"s", 5, -2}, {"n", 5, -2}, {"missing", 5, -1}},
                   [](json_t *r, const char *p, int *st) { return JSON_getBool(r, p, 5, st); });
}

TEST(JsonPath, StringArrayAndObjectGetters)
{
    Document doc(KINDS);
    // A real array serves as the default, so the pointer comparisons below can tell whether the
    // getter handed back this very object. The test holds its own reference and drops it at the
    // end.
    json_t *fallback = json_array();
    int status = 99;
    EXPECT_STREQ(JSON_getString(doc.root, "s", "dflt", &status), "text");
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(JSON_getString(doc.root, "i", "dflt", &status), "dflt");
    EXPECT_EQ(status, -2);
    EXPECT_STREQ(JSON_getString(doc.root, "nope", "dflt", &status), "dflt");
    EXPECT_EQ(status, -1);

    // Comparing with json_object_get asks for the node inside the tree itself; an equal copy would
    // fail.
    EXPECT_EQ(JSON_getArray(doc.root, "arr", fallback, &status), json_object_get(doc.root, "arr"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(JSON_getArray(doc.root, "obj", fallback, &status), fallback);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(JSON_getArray(doc.root, "nope", fallback, &status), fallback);
    EXPECT_EQ(status, -1);

    // This getter has neither status nor default, so NULL is its only sign of a missing member. A
    // JSON null is still a node with a non-NULL pointer, which keeps "present but null" apart from
    // "absent".
    EXPECT_EQ(JSON_getObject(doc.root, "n"), json_object_get(doc.root, "n"));   /* any kind */
    EXPECT_EQ(JSON_getObject(doc.root, "obj/x"), json_object_get(json_object_get(doc.root, "obj"), "x"));
    EXPECT_EQ(JSON_getObject(doc.root, "nope"), nullptr);
    json_decref(fallback);
}

// A NULL root or a NULL path counts as not found (-1), not as a wrong kind (-2), and the default
// comes back as it was given.
TEST(JsonPath, NullRootGivesDefaultAndMissingAndStatusMayBeNull)
{
    Document doc(KINDS);
    int status = 99;
    EXPECT_EQ(JSON_getInt(NULL, "i", 3, &status), 3);
    EXPECT_EQ(status, -1);
    EXPECT_STREQ(JSON_getString(NULL, "s", "d", &status), "d");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(JSON_getObject(NULL, "s"), nullptr);
    EXPECT_EQ(JSON_getObject(doc.root, NULL), nullptr);
    EXPECT_EQ(JSON_getInt(doc.root, NULL, 3, &status), 3);
    EXPECT_EQ(status, -1);
    /* no status address: found, wrong kind and missing all return normally */
    EXPECT_EQ(JSON_getInt(doc.root, "i", 3, NULL), 42);
    EXPECT_EQ(JSON_getInt(doc.root, "t", 3, NULL), 3);
    EXPECT_EQ(JSON_getUInt32(doc.root, "missing", 3, NULL), 3u);
}

// The same member is read by two getters: JSON_getInt takes the prefix 42 out of "42x", while
// JSON_getUInt32 refuses any string and returns its default 9.
TEST(JsonPath, NumberTextEdgeCase)
{
    Document doc(R"({"m": "42x"})");
    int status = 99;
    EXPECT_EQ(JSON_getInt(doc.root, "m", -1, &status), 42);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(JSON_getUInt32(doc.root, "m", 9, &status), 9u);
    EXPECT_EQ(status, -2);
}

// At each object the whole rest of the path is tried as a member name first, and only then is it
// split at a solidus. For "x/y/z" the root has no such name, so the lookup steps into x, where the
// rest "y/z" matches as a whole.
TEST(JsonPath, LookupRuleTriesTheWholeRemainderAtEveryLevel)
{
    // The names are chosen to collide: "a/b" exists both as one name and as a nested path, and
    // "/e" and "/lead" begin with the separator itself.
    Document doc(R"({
        "a/b": "whole",
        "a": {"b": "nested", "c": {"d": "deep"}, "/e": "slash-named"},
        "x": {"y/z": "inner-slash"},
        "/lead": "lead-named",
        "s": "scalar"
    })");
    struct {
        const char *path;
        const char *expected;   /* NULL: not found */
    } rows[] = {
        {"a/b", "whole"},          /* the three-character name wins over a -> b */
        {"a/c/d", "deep"},
        {"/a/c/d", "deep"},        /* a leading solidus is optional */
        {"x/y/z", "inner-slash"},  /* a nested name that contains "/" */
        {"/lead", "lead-named"},   /* tried whole before the solidus is skipped */
        {"a//b", NULL},            /* an empty segment finds nothing */
        {"a///b", NULL},
        {"a//e", "slash-named"},   /* ...unless the remainder is itself a name */
        {"a/", NULL},
        {"a/zz", NULL},
        {"zz/b", NULL},
        {"s/t", NULL},             /* a string has no members */
        {"", NULL},
        {"/", NULL},
    };
    // The default is NULL here, so a NULL result together with status -1 shows that nothing was
    // found, and no default text can be confused with a member's value.
    for (const auto &row : rows) {
        int status = 99;
        const char *got = JSON_getString(doc.root, row.path, NULL, &status);
        if (row.expected) {
            EXPECT_STREQ(got, row.expected) << row.path;
            EXPECT_EQ(status, 0) << row.path;
        } else {
            EXPECT_EQ(got, nullptr) << row.path;
            EXPECT_EQ(status, -1) << row.path;
        }
    }
}

// A segment that has to be stepped through may have at most 4095 characters. One more and the
// lookup reports the member as missing; it does not shorten the name and try that.
TEST(JsonPath, SegmentLengthLimit)
{
    std::string longest(4095, 'k');
    std::string tooLong(4096, 'k');
    json_t *root = json_object();
    json_t *inner = json_object();
    // The first call hands the test's reference to inner over to root. The second,
    // json_object_set, adds a reference of its own, so both names share one object and the single
    // json_decref of root releases everything.
    json_object_set_new(inner, "b", json_integer(1));
    json_object_set_new(root, longest.c_str(), inner);
    json_object_set(root, tooLong.c_str(), inner);

    int status = 99;
    EXPECT_EQ(JSON_getInt(root, (longest + "/b").c_str(), -1, &status), 1);
    EXPECT_EQ(status, 0);
    // The 4096-character name does exist in root, so the -1 can only come from the length limit.
    EXPECT_EQ(JSON_getInt(root, (tooLong + "/b").c_str(), -1, &status), -1);
    EXPECT_EQ(status, -1);
    /* a last segment is not copied, so its length is not limited */
    EXPECT_NE(JSON_getObject(root, tooLong.c_str()), nullptr);
    json_decref(root);
}

TEST(JsonPath, PathHeldInTheSharedScratchTextStillWorks)
{
    Document doc(R"({"timezone": {"TZ": "CET"}, "al": {"bravocharlie": {"deltaechofoxtrot": 5}}})");
    /* later segments longer than the earlier ones: copying them to the start
     * of the same area would overlap the path still being read */
    const char *path = "al/bravocharlie/deltaechofoxtrot";
    // The getter receives the shared area itself as its path. In this text "bravocharlie" occupies
    // bytes 3 to 14, so writing it to byte 0 with its terminator would destroy bytes 0 to 12, part
    // of the very segment being read.
    strcpy(g_StringBuffer, path);
    int status = 99;
    EXPECT_EQ(JSON_getInt(doc.root, g_StringBuffer, -1, &status), 5);
    EXPECT_EQ(status, 0);
    // The path must also come back unchanged, since a caller may use it again after the call.
    EXPECT_STREQ(g_StringBuffer, path);

    // Same check with a leading solidus, which has to be skipped without altering the text.
    strcpy(g_StringBuffer, "/timezone/TZ");
    EXPECT_STREQ(JSON_getString(doc.root, g_StringBuffer, NULL, &status), "CET");
    EXPECT_STREQ(g_StringBuffer, "/timezone/TZ");

    /* the caller's own text in the scratch area survives a lookup */
    strcpy(g_StringBuffer, "keep me");
    EXPECT_STREQ(JSON_getString(doc.root, "timezone/TZ", NULL, &status), "CET");
    EXPECT_STREQ(g_StringBuffer, "keep me");
}

// These forms return only the value, so a caller can notice a missing or refused member only by
// choosing a default that cannot occur in the data.
TEST(JsonPath, StatuslessForms)
{
    Document doc(KINDS);
    json_t *fallback = json_object();
    EXPECT_STREQ(jansson_loadString(doc.root, "s", "d"), "text");
    EXPECT_STREQ(jansson_loadString(doc.root, "i", "d"), "d");
    EXPECT_EQ(jansson_loadInt(doc.root, "r", 9), 2);
    EXPECT_EQ(jansson_loadInt(doc.root, "missing", 9), 9);
    EXPECT_EQ(jansson_loadUInt(doc.root, "num", 9), 42u);          /* read as JSON_getInt */
    EXPECT_EQ(jansson_loadUInt(doc.root, "neg", 9), 0xFFFFFFFFu);
    // The default is above INT32_MAX. Although the member is read as JSON_getInt reads it, all 32
    // bits of the default must survive the way through a signed type.
    EXPECT_EQ(jansson_loadUInt(doc.root, "t", 0xFFFFFFF0u), 0xFFFFFFF0u);
    EXPECT_EQ(jansson_loadArray(doc.root, "arr", fallback), json_object_get(doc.root, "arr"));
    EXPECT_EQ(jansson_loadArray(doc.root, "s", fallback), fallback);
    EXPECT_EQ(jansson_loadBool(doc.root, "t", 0), 1);
    EXPECT_EQ(jansson_loadBool(doc.root, "i", 0), 0);
    // A string comes back from the object form because it accepts any kind of node. The fallback
    // is used only when the member is absent, so callers must check the kind themselves.
    EXPECT_EQ(jansson_loadObject(doc.root, "s", fallback), json_object_get(doc.root, "s"));
    EXPECT_EQ(jansson_loadObject(doc.root, "missing", fallback), fallback);
    EXPECT_FLOAT_EQ(jansson_loadFloat(doc.root, "r", 1.5f), 2.75f);
    EXPECT_FLOAT_EQ(jansson_loadFloat(doc.root, "t", 1.5f), 1.5f);
    json_decref(fallback);
}
