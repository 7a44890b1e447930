/* The member getters over jansson values: codes per kind, the value-itself
 * form, the out value left alone on failure, and the "_" forms. */
#include "Libs/JSON/JSON.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Document {
    explicit Document(const char *text) : root(json_loads(text, 0, NULL)) {}
    ~Document() { json_decref(root); }
    json_t *root;
};

const char *KINDS = R"({
    "i": 42, "neg": -3, "r": -2.75, "pr": 2.75, "big": 4294967553, "huge": 1e300,
    "s": "2.5", "su": "2.5 kW", "se": "", "sw": "abc", "sl": " 4",
    "t": true, "f": false, "z": 0, "n": null, "o": {"k": 1}, "arr": [1], "txt": "hello"
})";

template <typename T> struct Row {
    const char *name;
    int code;
    T value;   /* what out holds afterwards: the sentinel when not written */
};

template <typename T>
void CheckRows(const char *getter, int (*get)(json_t *, const char *, T *), T sentinel,
               const std::vector<Row<T>> &rows)
{
    Document doc(KINDS);
    ASSERT_NE(doc.root, nullptr);
    for (const Row<T> &row : rows) {
        T out = sentinel;
        EXPECT_EQ(get(doc.root, row.name, &out), row.code) << getter << " " << row.name;
        EXPECT_EQ(out, row.value) << getter << " " << row.name;
    }
}

} // namespace

TEST(JanssonExtend, SignedAndUnsignedIntegers)
{
    for (auto get : {jansson_extend_getIntValueByName, jansson_extend_getLngValueByName})
        CheckRows<int32_t>("Int", get, -77,
                           {{"i", 0, 42}, {"r", 0, -2}, {"pr", 0, 2}, {"big", 0, 257}, {"huge", 0, INT32_MAX},
                            {"s", -3, -77}, {"t", -3, -77}, {"n", -3, -77}, {"o", -3, -77}, {"nope", -2, -77}});
    for (auto get : {jansson_extend_getUIntValueByName, jansson_extend_getULngValueByName})
        CheckRows<uint32_t>("UInt", get, 77,
                            {{"i", 0, 42}, {"neg", 0, 0xFFFFFFFDu}, {"pr", 0, 2}, {"big", 0, 257},
                             {"r", 0, 0} /* a negative real saturates at 0 */, {"huge", 0, UINT32_MAX},
                             {"s", -3, 77}, {"f", -3, 77}, {"nope", -2, 77}});
    CheckRows<uint64_t>("UInt64", jansson_extend_getUInt64ValueByName, 77,
                        {{"big", 0, 4294967553ULL}, {"neg", 0, (uint64_t)-3}, {"pr", 0, 2}, {"huge", 0, UINT64_MAX},
                         {"s", -3, 77}, {"arr", -3, 77}, {"nope", -2, 77}});
}

TEST(JanssonExtend, DoubleParsesWholeNumberTexts)
{
    CheckRows<double>("Dbl", jansson_extend_getDblValueByName, -9.0,
                      {{"i", 0, 42.0},
                       {"pr", 0, 2.75},
                       {"s", 0, 2.5},
                       {"su", -4, -9.0},   /* a unit after the number */
                       {"sw", -4, -9.0},
                       {"se", 0, 0.0},     /* the empty text reads as 0 */
                       {"sl", 0, 4.0},     /* leading blanks are skipped by strtod */
                       {"t", -3, -9.0},
                       {"n", -3, -9.0},
                       {"nope", -2, -9.0}});
    CheckRows<float>("Float", jansson_extend_getFloatValueByName, -9.0f,
                     {{"i", 0, 42.0f}, {"pr", 0, 2.75f}, {"s", -3, -9.0f}, {"t", -3, -9.0f}, {"nope", -2, -9.0f}});
}

TEST(JanssonExtend, DoubleRejectsTextWithAnEmbeddedNul)
{
    json_t *doc = json_object();
    json_object_set_new(doc, "v", json_stringn("2.5\0junk", 8));
    double out = -1;
    EXPECT_EQ(jansson_extend_getDblValueByName(doc, "v", &out), -4);
    EXPECT_EQ(out, -1);
    json_decref(doc);
}

TEST(JanssonExtend, BoolTakesNumbersGreaterThanZero)
{
    CheckRows<uint8_t>("Bool", jansson_extend_getBoolValueByName, 9,
                       {{"t", 0, 1}, {"f", 0, 0}, {"i", 0, 1}, {"z", 0, 0}, {"neg", 0, 0}, {"pr", 0, 1},
                        {"r", 0, 0}, {"s", -3, 9}, {"n", -3, 9}, {"o", -3, 9}, {"nope", -2, 9}});

    /* the same integer 1 that the path getter refuses */
    Document one(R"({"on": 1})");
    int status = 99;
    EXPECT_EQ(JSON_getBool(one.root, "on", 0, &status), 0);
    EXPECT_EQ(status, -2);
    uint8_t flag = 7;
    EXPECT_EQ(jansson_extend_getBoolValueByName(one.root, "on", &flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST(JanssonExtend, StringNodeAndArrayHaveTheirOwnCodes)
{
    Document doc(KINDS);
    const char *text = "unset";
    EXPECT_EQ(jansson_extend_getStringValueByName(doc.root, "txt", &text), 0);
    EXPECT_STREQ(text, "hello");
    text = "unset";
    EXPECT_EQ(jansson_extend_getStringValueByName(doc.root, "i", &text), -1);   /* -1, not -3 */
    EXPECT_EQ(jansson_extend_getStringValueByName(doc.root, "n", &text), -1);
    EXPECT_EQ(jansson_extend_getStringValueByName(doc.root, "nope", &text), -2);
    EXPECT_STREQ(text, "unset");
    int32_t number = 5;
    EXPECT_EQ(jansson_extend_getIntValueByName(doc.root, "txt", &number), -3);
    EXPECT_EQ(number, 5);

    json_t *node = NULL;
    EXPECT_EQ(jansson_extend_getNodeByName(doc.root, "o", &node), 0);
    EXPECT_EQ(node, json_object_get(doc.root, "o"));
    node = NULL;
    EXPECT_EQ(jansson_extend_getNodeByName(doc.root, "arr", &node), -3);
    EXPECT_EQ(jansson_extend_getNodeByName(doc.root, "nope", &node), -2);
    EXPECT_EQ(node, nullptr);

    json_t *sentinel = json_null();
    json_t *array = sentinel;
    EXPECT_EQ(jansson_extend_getArrayByName(doc.root, "arr", &array), 0);
    EXPECT_EQ(array, json_object_get(doc.root, "arr"));
    array = sentinel;
    EXPECT_EQ(jansson_extend_getArrayByName(doc.root, "o", &array), 0);   /* 0, but nothing written */
    EXPECT_EQ(array, sentinel);
    EXPECT_EQ(jansson_extend_getArrayByName(doc.root, "nope", &array), -2);
    EXPECT_EQ(jansson_extend_getArrayByName(NULL, NULL, &array), 0);
    EXPECT_EQ(array, sentinel);
}

TEST(JanssonExtend, NullNameExaminesTheValueItselfAndNonObjectsHaveNoMembers)
{
    json_t *integer = json_integer(12);
    json_t *text = json_string("t");
    json_t *object = json_object();
    json_t *array = json_array();

    int32_t number = 0;
    EXPECT_EQ(jansson_extend_getIntValueByName(integer, NULL, &number), 0);
    EXPECT_EQ(number, 12);
    const char *s = NULL;
    EXPECT_EQ(jansson_extend_getStringValueByName(text, NULL, &s), 0);
    EXPECT_STREQ(s, "t");
    json_t *node = NULL;
    EXPECT_EQ(jansson_extend_getNodeByName(object, NULL, &node), 0);
    EXPECT_EQ(node, object);
    EXPECT_EQ(jansson_extend_getNodeByName(array, NULL, &node), -3);
    json_t *list = NULL;
    EXPECT_EQ(jansson_extend_getArrayByName(array, NULL, &list), 0);
    EXPECT_EQ(list, array);

    /* a NULL value: absent with a name, the value's own code without one */
    EXPECT_EQ(jansson_extend_getIntValueByName(NULL, "x", &number), -2);
    EXPECT_EQ(jansson_extend_getIntValueByName(NULL, NULL, &number), -3);
    EXPECT_EQ(jansson_extend_getNodeByName(NULL, NULL, &node), -3);
    EXPECT_EQ(jansson_extend_getStringValueByName(NULL, NULL, &s), -1);
    double d = 0;
    EXPECT_EQ(jansson_extend_getDblValueByName(NULL, NULL, &d), -3);
    /* a value that is not an object has no member of any name */
    EXPECT_EQ(jansson_extend_getIntValueByName(array, "x", &number), -2);
    EXPECT_EQ(jansson_extend_getIntValueByName(integer, "x", &number), -2);

    json_decref(integer);
    json_decref(text);
    json_decref(object);
    json_decref(array);
}

TEST(JanssonExtend, FirstDocumentThatHasTheMemberWins)
{
    Document without(R"({"other": 1})");
    Document with(R"({"k": 7, "t": "seven", "d": 7.5, "o": {}, "a": [], "b": true})");
    Document also(R"({"k": 9, "t": "nine"})");
    Document wrongKind(R"({"k": "text", "t": 3, "a": {}})");

    json_t *secondOnly[] = {without.root, with.root};
    json_t *bothHave[] = {with.root, also.root};
    json_t *withNulls[] = {NULL, without.root, NULL, also.root};
    json_t *onlyNulls[] = {NULL, NULL};

    int32_t number = -1;
    EXPECT_EQ(jansson_extend_getIntValueByName_(secondOnly, 2, "k", &number), 0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(jansson_extend_getIntValueByName_(bothHave, 2, "k", &number), 0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(jansson_extend_getIntValueByName_(withNulls, 4, "k", &number), 0);
    EXPECT_EQ(number, 9);
    number = -1;
    EXPECT_EQ(jansson_extend_getIntValueByName_(secondOnly, 0, "k", &number), -1);   /* nothing tried */
    EXPECT_EQ(jansson_extend_getIntValueByName_(onlyNulls, 2, "k", &number), -1);
    EXPECT_EQ(jansson_extend_getIntValueByName_(NULL, 3, "k", &number), -1);
    EXPECT_EQ(number, -1);

    /* the result is the last attempt's code */
    json_t *wrongThenAbsent[] = {wrongKind.root, without.root};
    json_t *absentThenWrong[] = {without.root, wrongKind.root};
    EXPECT_EQ(jansson_extend_getIntValueByName_(wrongThenAbsent, 2, "k", &number), -2);
    EXPECT_EQ(jansson_extend_getIntValueByName_(absentThenWrong, 2, "k", &number), -3);
    const char *text = NULL;
    EXPECT_EQ(jansson_extend_getStringValueByName_(absentThenWrong, 2, "t", &text), -1);
    EXPECT_EQ(number, -1);

    /* an array getter stops at the first document holding the name at all */
    json_t *objectFirst[] = {wrongKind.root, with.root};
    json_t *sentinel = json_null();
    json_t *array = sentinel;
    EXPECT_EQ(jansson_extend_getArrayByName_(objectFirst, 2, "a", &array), 0);
    EXPECT_EQ(array, sentinel);
}

TEST(JanssonExtend, EveryFirstOfFormReachesItsGetter)
{
    Document without(R"({"other": 1})");
    Document with(R"({"n": 7, "t": "seven", "o": {"x": 1}, "a": [1], "b": true})");
    json_t *docs[] = {without.root, with.root};

    json_t *node = NULL;
    EXPECT_EQ(jansson_extend_getNodeByName_(docs, 2, "o", &node), 0);
    EXPECT_EQ(node, json_object_get(with.root, "o"));
    int32_t i = 0, l = 0;
    EXPECT_EQ(jansson_extend_getIntValueByName_(docs, 2, "n", &i), 0);
    EXPECT_EQ(jansson_extend_getLngValueByName_(docs, 2, "n", &l), 0);
    EXPECT_EQ(i + l, 14);
    uint32_t u = 0, ul = 0;
    EXPECT_EQ(jansson_extend_getUIntValueByName_(docs, 2, "n", &u), 0);
    EXPECT_EQ(jansson_extend_getULngValueByName_(docs, 2, "n", &ul), 0);
    EXPECT_EQ(u + ul, 14u);
    uint64_t u64 = 0;
    EXPECT_EQ(jansson_extend_getUInt64ValueByName_(docs, 2, "n", &u64), 0);
    EXPECT_EQ(u64, 7u);
    double d = 0;
    EXPECT_EQ(jansson_extend_getDblValueByName_(docs, 2, "n", &d), 0);
    EXPECT_EQ(d, 7.0);
    float f = 0;
    EXPECT_EQ(jansson_extend_getFloatValueByName_(docs, 2, "n", &f), 0);
    EXPECT_EQ(f, 7.0f);
    uint8_t b = 0;
    EXPECT_EQ(jansson_extend_getBoolValueByName_(docs, 2, "b", &b), 0);
    EXPECT_EQ(b, 1);
    const char *t = NULL;
    EXPECT_EQ(jansson_extend_getStringValueByName_(docs, 2, "t", &t), 0);
    EXPECT_STREQ(t, "seven");
    json_t *a = NULL;
    EXPECT_EQ(jansson_extend_getArrayByName_(docs, 2, "a", &a), 0);
    EXPECT_EQ(a, json_object_get(with.root, "a"));
}

TEST(JanssonExtend, CheckReportsPresenceAndKind)
{
    Document doc(R"({"i": 1, "s": "x", "o": {}})");
    EXPECT_EQ(jansson_extend_check(doc.root, "i", JSON_INTEGER), 0);
    EXPECT_EQ(jansson_extend_check(doc.root, "o", JSON_OBJECT), 0);
    EXPECT_EQ(jansson_extend_check(doc.root, "s", JSON_INTEGER), -2);
    EXPECT_EQ(jansson_extend_check(doc.root, "nope", JSON_STRING), -1);
    EXPECT_EQ(jansson_extend_check(NULL, "i", JSON_INTEGER), -1);
}
