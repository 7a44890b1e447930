/* The member getters over json-parser values. This source sees only the
 * json-parser header, never jansson's. */
#include "Libs/JSON/JsonParser.h"

#include <gtest/gtest.h>
#include <json-parser/json.h>
#include <string.h>
#include <vector>

namespace {

struct Parsed {
    explicit Parsed(const char *text) : root(JsonParser_Parse(text, strlen(text), error)) {}
    ~Parsed() { JsonParser_Free(root); }
    char error[json_error_max];
    json_value *root;
};

const char *KINDS = R"({
    "i": 42, "neg": -3, "d": 2.75, "nd": -2.75, "big": 4294967553, "z": 0,
    "s": "17", "sneg": "-5", "shuge": "99999999999", "sx": "17x", "se": "", "sd": "2.5", "sdu": "2.5 kW",
    "t": true, "f": false, "n": null, "o": {"k": 1}, "a": [1, 2],
    "yes": "yes", "True": "True", "true": "true", "False": "False", "false": "false", "TRUE": "TRUE",
    "dup": 1, "dup": 2
})";

template <typename T> struct Row {
    const char *name;
    int code;
    T value;   /* what out holds afterwards: the sentinel when not written */
};

template <typename T>
void CheckRows(const char *getter, int (*get)(json_value *, const char *, T *), T sentinel,
               const std::vector<Row<T>> &rows)
{
    Parsed doc(KINDS);
    ASSERT_NE(doc.root, nullptr) << doc.error;
    for (const Row<T> &row : rows) {
        T out = sentinel;
        EXPECT_EQ(get(doc.root, row.name, &out), row.code) << getter << " " << row.name;
        EXPECT_EQ(out, row.value) << getter << " " << row.name;
    }
}

} // namespace

TEST(JsonParserExtend, SignedIntegersFromNumbersAndWholeTexts)
{
    for (auto get : {json_extend_getIntValueByName, json_extend_getLngValueByName})
        CheckRows<int32_t>("Int", get, -77,
                           {{"i", 0, 42},
                            {"big", 0, 257},           /* low 32 bits */
                            {"d", 0, 2},
                            {"nd", 0, -2},
                            {"s", 0, 17},
                            {"sneg", 0, -5},
                            {"shuge", 0, INT32_MAX},   /* 32-bit limits on every host */
                            {"sx", -4, -77},
                            {"sd", -4, -77},
                            {"se", 0, 0},
                            {"t", -3, -77},
                            {"n", -3, -77},
                            {"o", -3, -77},
                            {"a", -3, -77},
                            {"nope", -2, -77}});
}

TEST(JsonParserExtend, UnsignedIntegersReadTextsWithinThirtyTwoBits)
{
    for (auto get : {json_extend_getUIntValueByName, json_extend_getULngValueByName})
        CheckRows<uint32_t>("UInt", get, 77,
                            {{"i", 0, 42}, {"big", 0, 257}, {"neg", 0, 0xFFFFFFFDu}, {"d", 0, 2},
                             {"nd", 0, 0} /* a negative double saturates at 0 */, {"s", 0, 17},
                             {"sneg", 0, 0xFFFFFFFBu} /* as strtoul */, {"shuge", 0, UINT32_MAX}, {"sx", -4, 77},
                             {"f", -3, 77}, {"nope", -2, 77}});
    CheckRows<uint64_t>("UInt64", json_extend_getUInt64ValueByName, 77,
                        {{"big", 0, 4294967553ULL},
                         {"d", 0, 2},
                         {"s", 0, 17},
                         {"shuge", 0, 0xFFFFFFFFULL},   /* a text gives at most 32 bits */
                         {"sx", -4, 77},
                         {"o", -3, 77},
                         {"nope", -2, 77}});
}

TEST(JsonParserExtend, DoubleAndFloat)
{
    CheckRows<double>("Dbl", json_extend_getDblValueByName, -9.0,
                      {{"i", 0, 42.0}, {"d", 0, 2.75}, {"sd", 0, 2.5}, {"s", 0, 17.0}, {"sdu", -4, -9.0},
                       {"yes", -4, -9.0}, {"t", -3, -9.0}, {"n", -3, -9.0}, {"nope", -2, -9.0}});
    CheckRows<float>("Float", json_extend_getFloatValueByName, -9.0f,
                     {{"i", 0, 42.0f}, {"d", 0, 2.75f}, {"sd", 0, 2.5f}, {"sdu", -4, -9.0f}, {"t", -3, -9.0f},
                      {"nope", -2, -9.0f}});
}

TEST(JsonParserExtend, BoolFromBooleansNumbersAndWords)
{
    CheckRows<uint8_t>("Bool", json_extend_getBoolValueByName, 9,
                       {{"t", 0, 1}, {"f", 0, 0}, {"i", 0, 1}, {"z", 0, 0}, {"neg", 0, 0}, {"d", 0, 1},
                        {"nd", 0, 0}, {"True", 0, 1}, {"true", 0, 1}, {"False", 0, 0}, {"false", 0, 0},
                        {"yes", -4, 9}, {"TRUE", -4, 9}, {"s", -4, 9}, {"n", -3, 9}, {"o", -3, 9}, {"nope", -2, 9}});
}

TEST(JsonParserExtend, NodeStringAndArray)
{
    Parsed doc(KINDS);
    ASSERT_NE(doc.root, nullptr);
    json_value *node = doc.root;
    EXPECT_EQ(json_extend_getNodeByName(doc.root, "n", &node), 0);   /* any kind */
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, json_null);
    EXPECT_EQ(json_extend_getNodeByName(doc.root, "nope", &node), -2);
    EXPECT_EQ(node, nullptr);   /* cleared before the lookup */

    const char *text = "unset";
    EXPECT_EQ(json_extend_getStringValueByName(doc.root, "s", &text), 0);
    EXPECT_STREQ(text, "17");
    text = "unset";
    EXPECT_EQ(json_extend_getStringValueByName(doc.root, "i", &text), -3);
    EXPECT_EQ(text, nullptr);

    json_value *array = NULL;
    EXPECT_EQ(json_extend_getArrayByName(doc.root, "a", &array), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->u.array.length, 2u);
    json_value *before = array;
    EXPECT_EQ(json_extend_getArrayByName(doc.root, "o", &array), -3);
    EXPECT_EQ(array, before);

    int32_t first = 0;
    EXPECT_EQ(json_extend_getIntValueByName(doc.root, "dup", &first), 0);
    EXPECT_EQ(first, 1);   /* the first entry of a name wins */
}

TEST(JsonParserExtend, NullValueAndNonObjectCodes)
{
    Parsed list("[1, 2]");
    ASSERT_NE(list.root, nullptr);
    int32_t number = 5;
    EXPECT_EQ(json_extend_getIntValueByName(NULL, "i", &number), -3);
    EXPECT_EQ(json_extend_getIntValueByName(list.root, "i", &number), -1);
    EXPECT_EQ(number, 5);

    /* node and string clear the result only once the value is known */
    const char *text = "unset";
    EXPECT_EQ(json_extend_getStringValueByName(NULL, "s", &text), -3);
    EXPECT_STREQ(text, "unset");
    EXPECT_EQ(json_extend_getStringValueByName(list.root, "s", &text), -1);
    EXPECT_EQ(text, nullptr);
    json_value *node = list.root;
    EXPECT_EQ(json_extend_getNodeByName(NULL, "s", &node), -3);
    EXPECT_EQ(node, list.root);
    EXPECT_EQ(json_extend_getNodeByName(list.root, "s", &node), -1);
    EXPECT_EQ(node, nullptr);

    Parsed empty("{}");
    EXPECT_EQ(json_extend_getIntValueByName(empty.root, NULL, &number), -2);
}

TEST(JsonParserExtend, NumberTextMustFillTheWholeString)
{
    /* "12\u0000x": the C text ends at the NUL, the JSON string does not */
    const char text[] = R"({"v": "12\u0000x", "w": "12"})";
    Parsed doc(text);
    ASSERT_NE(doc.root, nullptr) << doc.error;
    int32_t number = -1;
    EXPECT_EQ(json_extend_getIntValueByName(doc.root, "v", &number), -4);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(json_extend_getIntValueByName(doc.root, "w", &number), 0);
    EXPECT_EQ(number, 12);
}

TEST(JsonParserExtend, FirstDocumentThatHasTheMemberWins)
{
    Parsed without(R"({"other": 1})");
    Parsed with(R"({"n": 7, "t": "seven", "o": {}, "a": [1], "b": true, "x": "8"})");
    Parsed also(R"({"n": 9})");
    Parsed wrongKind(R"({"n": "text", "t": 3})");
    json_value *secondOnly[] = {without.root, with.root};
    json_value *withNulls[] = {NULL, also.root, with.root};
    json_value *onlyNulls[] = {NULL};

    int32_t i = -1;
    EXPECT_EQ(json_extend_getIntValueByName_(secondOnly, 2, "n", &i), 0);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(json_extend_getIntValueByName_(withNulls, 3, "n", &i), 0);
    EXPECT_EQ(i, 9);
    i = -1;
    EXPECT_EQ(json_extend_getIntValueByName_(secondOnly, 0, "n", &i), -1);
    EXPECT_EQ(json_extend_getIntValueByName_(onlyNulls, 1, "n", &i), -1);
    EXPECT_EQ(json_extend_getIntValueByName_(NULL, 2, "n", &i), -1);
    json_value *wrongThenAbsent[] = {wrongKind.root, without.root};
    json_value *absentThenWrong[] = {without.root, wrongKind.root};
    EXPECT_EQ(json_extend_getIntValueByName_(wrongThenAbsent, 2, "n", &i), -2);
    EXPECT_EQ(json_extend_getIntValueByName_(absentThenWrong, 2, "n", &i), -4);
    EXPECT_EQ(i, -1);

    /* every form reaches its own getter */
    json_value *node = NULL;
    EXPECT_EQ(json_extend_getNodeByName_(secondOnly, 2, "o", &node), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, json_object);
    int32_t l = 0;
    EXPECT_EQ(json_extend_getLngValueByName_(secondOnly, 2, "n", &l), 0);
    EXPECT_EQ(l, 7);
    uint32_t u = 0, ul = 0;
    EXPECT_EQ(json_extend_getUIntValueByName_(secondOnly, 2, "x", &u), 0);
    EXPECT_EQ(json_extend_getULngValueByName_(secondOnly, 2, "n", &ul), 0);
    EXPECT_EQ(u + ul, 15u);
    uint64_t u64 = 0;
    EXPECT_EQ(json_extend_getUInt64ValueByName_(secondOnly, 2, "n", &u64), 0);
    EXPECT_EQ(u64, 7u);
    double d = 0;
    EXPECT_EQ(json_extend_getDblValueByName_(secondOnly, 2, "x", &d), 0);
    EXPECT_EQ(d, 8.0);
    float f = 0;
    EXPECT_EQ(json_extend_getFloatValueByName_(secondOnly, 2, "n", &f), 0);
    EXPECT_EQ(f, 7.0f);
    uint8_t b = 0;
    EXPECT_EQ(json_extend_getBoolValueByName_(secondOnly, 2, "b", &b), 0);
    EXPECT_EQ(b, 1);
    const char *t = NULL;
    EXPECT_EQ(json_extend_getStringValueByName_(secondOnly, 2, "t", &t), 0);
    EXPECT_STREQ(t, "seven");
    json_value *a = NULL;
    EXPECT_EQ(json_extend_getArrayByName_(secondOnly, 2, "a", &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, json_array);
}

TEST(JsonParserParse, ParsesThroughTheProgramAllocatorAndReportsErrors)
{
    Parsed doc(R"({"a": [1, {"b": "c"}], "d": 1.5})");
    ASSERT_NE(doc.root, nullptr) << doc.error;
    EXPECT_EQ(doc.root->type, json_object);
    EXPECT_EQ(doc.root->u.object.length, 2u);

    Parsed broken(R"({"a": )");
    EXPECT_EQ(broken.root, nullptr);
    EXPECT_NE(broken.error[0], '\0');

    char error[json_error_max] = "";
    EXPECT_EQ(JsonParser_Parse(NULL, 0, error), nullptr);
    EXPECT_NE(error[0], '\0');
    EXPECT_EQ(JsonParser_Parse("[", 1, NULL), nullptr);
    JsonParser_Free(NULL);
}
