/* What the logic engine and the later subsystems rely on of the core
 * runtime and the device model, pinned where a change would silently move
 * their results: text forms, conversions, readers' codes, task names,
 * files, and the device model's answers. */
#include "LogicTestSupport.h"

#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "VaruRori.h"

#include <string.h>

using namespace logictest;

namespace {

// Pins exact answers of the value, JSON, uuid, task, folder and device functions, return codes
// included, because block code branches on them. Parsed turns a text such as "I32(-5)" into a
// value for the tests to convert or write; it clears the value first and reports a bad text
// without ending the test. The plain tests stand alone, while the device test loads a logic onto a
// device and then walks one point through reads, writes and a connection, each step relying on the
// state the one before it left.
ComValue Parsed(const char *text)
{
    ComValue value;
    ComValue_Clear(&value);
    EXPECT_GT(ComValue_Parse(text, &value), 0) << text;
    return value;
}

} // namespace

TEST(CoreContract, ValueTextFormsAreTheOnesPointsAndBlocksPublish)
{
    struct Case {
        const char *parse;
        const char *text;
        // The form without the type name. It is not just the inner part of the typed text: a BOOL
        // reads "True" there and "true" here.
        const char *bare;
    };
    // A DOUBLE prints four decimals and a FLOAT two, whatever the input had. The UI64 row is 2^64
    // - 1, which would come out wrong through a signed or floating conversion.
    const Case cases[] = {
        {"DOUBLE(21.5)", "DOUBLE(21.5000)", "21.5000"}, {"FLOAT(2.5)", "FLOAT(2.50)", "2.50"},
        {"BOOL(true)", "BOOL(True)", "true"},          {"BOOL(False)", "BOOL(False)", "false"},
        {"STRING(Core)", "STRING(Core)", "Core"},      {"UI8(0)", "UI8(0)", "0"},
        {"I32(-5)", "I32(-5)", "-5"},                  {"UI64(18446744073709551615)", "UI64(18446744073709551615)", "18446744073709551615"},
        {"NONE()", "NONE()", ""},
    };
    for (const Case &c : cases) {
        ComValue value = Parsed(c.parse);
        EXPECT_STREQ(ComValue_ToString(&value), c.text);
        EXPECT_STREQ(ComValue_ToString_ex(&value), c.bare) << c.parse;
    }
    EXPECT_STREQ(ComValue_Type_ToString(18), "UNKNOWN");
    EXPECT_LT(ComValue_Parse("BUFFER(00)", nullptr), 0) << "a BUFFER text is never accepted";
    ComValue text;
    ComValue_Clear(&text);
    ASSERT_EQ(ComValue_SetString(&text, std::string(200, 'y').c_str(), 1), 0);
    // 200 characters went in, so the text form is cut at 128 and cannot be used to read back a
    // long string.
    EXPECT_EQ(strlen(ComValue_ToString_ex(&text)), 128u);
}

TEST(CoreContract, ValueConversionsAreTheOnesBlocksCount)
{
    struct Case {
        const char *value;
        uint8_t toBool;
        // For a FLOAT this must be the widened float: 0.99f is about 0.9900000095, too far from
        // the double 0.99 for EXPECT_DOUBLE_EQ.
        double toDouble;
        float toFloat;
        int32_t toInt32;
    };
    // Numbers turn true from 1 upwards, so 0.99 and -1 are both false. Integers truncate toward
    // zero, -2.7 to -2, and 1e12 stops at INT32_MAX. A STRING is true for "True" or "true" and has
    // no numeric value.
    const Case cases[] = {
        {"BOOL(True)", 1, 1.0, 0.0f, 1},          /* a BOOL's float is 0.0 */
        {"FLOAT(0.99)", 0, 0.99f, 0.99f, 0},     {"DOUBLE(1.0)", 1, 1.0, 1.0f, 1},
        {"DOUBLE(-2.7)", 0, -2.7, -2.7f, -2},    {"I32(-1)", 0, -1.0, -1.0f, -1},
        {"UI8(3)", 1, 3.0, 3.0f, 3},             {"STRING(True)", 1, 0.0, 0.0f, 0},
        {"STRING(true)", 1, 0.0, 0.0f, 0},       {"STRING(yes)", 0, 0.0, 0.0f, 0},
        {"DOUBLE(1e12)", 1, 1e12, 1e12f, INT32_MAX},
    };
    for (const Case &c : cases) {
        ComValue value = Parsed(c.value);
        EXPECT_EQ(ComValue_ToBool(&value), c.toBool) << c.value;
        EXPECT_DOUBLE_EQ(ComValue_ToDouble(&value), c.toDouble) << c.value;
        EXPECT_FLOAT_EQ(ComValue_ToFloat(&value), c.toFloat) << c.value;
        EXPECT_EQ(ComValue_ToInt32(&value), c.toInt32) << c.value;
    }
    ComValue flag = Parsed("BOOL(False)");
    // Setting a float keeps the type the value already has: the BOOL applies the same threshold of
    // 1, so 0.5 leaves it False.
    ComValue_SetFloat(&flag, 0.5f, 0);
    EXPECT_STREQ(ComValue_ToString(&flag), "BOOL(False)");
    ComValue_SetFloat(&flag, 1.0f, 0);
    EXPECT_STREQ(ComValue_ToString(&flag), "BOOL(True)");
    ComValue text = Parsed("STRING(x)");
    // A STRING stays a STRING and takes the float's two-decimal text.
    ComValue_SetFloat(&text, 3.14159f, 0);
    EXPECT_STREQ(ComValue_ToString(&text), "STRING(3.14)");
}

TEST(CoreContract, JsonReadersAnswerWithTheCodesBlocksTest)
{
    json_t *doc = Json(R"J({"d": "2.5", "x": "2.5x", "b": "true", "n": 0.5, "r": 7.9, "v": "3rd", "i": 4294967297})J");
    double d = 0;
    // Starts at 9, neither false nor true, so the 1 expected below must have been written by the
    // reader.
    uint8_t b = 9;
    uint32_t u = 0;
    EXPECT_EQ(jansson_extend_getDblValueByName(doc, "d", &d), 0);
    EXPECT_DOUBLE_EQ(d, 2.5);
    // The whole text has to be a number; the trailing x makes the reader refuse it.
    EXPECT_LT(jansson_extend_getDblValueByName(doc, "x", &d), 0);
    EXPECT_LT(jansson_extend_getBoolValueByName(doc, "b", &b), 0) << "no texts";
    // Here any nonzero number is true, unlike ComValue_ToBool, where 0.5 would be false.
    EXPECT_EQ(jansson_extend_getBoolValueByName(doc, "n", &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(jansson_extend_getUIntValueByName(doc, "r", &u), 0);
    EXPECT_EQ(u, 7u);
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1 and still reports success.
    EXPECT_EQ(jansson_extend_getUIntValueByName(doc, "i", &u), 0);
    EXPECT_EQ(u, 1u) << "an integer's low 32 bits";
    // A missing key has its own code, -2, so a caller can tell it from success without looking at
    // the target.
    EXPECT_EQ(jansson_extend_getDblValueByName(doc, "missing", &d), -2);
    EXPECT_EQ(JSON_getInt(doc, "r", 0, nullptr), 7);
    // This reader is the lenient one: it takes the leading digits of "3rd" where the double reader
    // refuses "2.5x".
    EXPECT_EQ(JSON_getInt(doc, "v", 0, nullptr), 3);
    // An absent key yields an empty text, not null, so the result can be compared directly.
    EXPECT_STREQ(jansson_readString(doc, "none"), "");
    json_decref(doc);
}

TEST(CoreContract, UuidsParseEitherCaseAndKeepLowerCaseText)
{
    uuid id;
    EXPECT_EQ(uuid_Parse(&id, "6A1B2C3D-0000-4000-8000-00000000000F"), 0);
    EXPECT_STREQ(id.text, "6a1b2c3d-0000-4000-8000-00000000000f");
    EXPECT_EQ(uuid_tryParse(&id, "6a1b2c3d-0000-4000-8000"), 0);
    EXPECT_NE(uuid_Parse(&id, ""), 0);
    uuid hashed;
    ASSERT_EQ(uuid_GenerateHash(&hashed, "abc"), 0);
    // The fourth group starts with d, where a standard variant field would give 8 to b: the 16
    // digest bytes are used unchanged.
    EXPECT_STREQ(hashed.text, "90015098-3cd2-4fb0-d696-3f7d28e17f72") << "MD5 of the text, no version bits";
}

TEST(CoreContract, TasksAreNamedByNameAndTextAndFilesLiveInTheWorkingFolder)
{
    InTempDir dir;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    StateMachineTask *named = StateMachineWorker_CreateTask(nullptr, nullptr, "Logic", "abc");
    StateMachineTask *bare = StateMachineWorker_CreateTask(nullptr, nullptr, "Logics", nullptr);
    ASSERT_TRUE(named && bare);
    // The names are read while the worker is still up, before Dispose.
    EXPECT_STREQ(named->name.text, "Logic/abc");
    EXPECT_STREQ(bare->name.text, "Logics");
    StateMachineWorker_Dispose();
    EXPECT_EQ(Folder_Create("storage"), 0);
    // 1 means the folder was already there, which is a different answer from having made it.
    EXPECT_EQ(Folder_Create("storage"), 1);
    json_t *doc = Json(R"J({"a": {"b": 1}})J");
    ASSERT_EQ(jansson_dump_file(doc, "storage/x.json", JSON_INDENT(1)), 0);
    // One space of indent per level and no newline at the end of the file.
    EXPECT_EQ(ReadWholeFile("storage/x.json"), "{\n \"a\": {\n  \"b\": 1\n }\n}");
    json_decref(doc);
    json_error_t error;
    EXPECT_EQ(jansson_load_file("storage/missing.json", 0, &error), nullptr);
    g_VC_PlaceHolder_Value_INT = 5;
    EXPECT_EQ(g_VC_PlaceHolder_Value_INT, 5);
}

TEST_F(LogicTest, TheDeviceModelAnswersAsItsCallersExpect)
{
    json_t *noName = Json(R"J({"model": "LOGIC"})J");
    VirtualDevice *device = nullptr;
    EXPECT_EQ(VirtualManager_CreateDevice("NOPE", noName, &device), -1);
    // The model is known this time, but the document carries no id.
    EXPECT_EQ(VirtualManager_CreateDevice("LOGIC", noName, &device), -2);
    json_decref(noName);
    Logic *logic = LoadOnDevice(Program({Block(1, 2, R"J({"Scope": 3, "Name": "In"})J")}));
    ASSERT_NE(logic, nullptr);
    json_t *again = Json(std::string("{\"id\": \"") + vmtest::DEV_A + "\", \"data\": {}}");
    // An id already in use answers 1 and hands back the existing device instead of building a
    // second one.
    EXPECT_EQ(VirtualManager_CreateDevice("LOGIC", again, &device), 1);
    EXPECT_EQ(device, logic->device);
    json_decref(again);
    VirtualPoint *point = nullptr;
    EXPECT_EQ(VirtualManager_GetPoint((std::string(vmtest::DEV_A) + ".In").c_str(), &point), 0);
    // Three ways to miss: -1 for a text that is no point address, -2 for a known device without
    // that point, -3 for an unknown device.
    EXPECT_EQ(VirtualManager_GetPoint("garbage", &point), -1);
    EXPECT_EQ(VirtualManager_GetPoint((std::string(vmtest::DEV_A) + ".Out").c_str(), &point), -2);
    EXPECT_EQ(VirtualManager_GetPoint((std::string(vmtest::DEV_B) + ".In").c_str(), &point), -3);
    // Asked on the device itself, a missing point is 1, not the manager's -2; the two codes must
    // not be mixed up.
    EXPECT_EQ(VirtualDevice_GetPoint(logic->device, "Out", &point), 1);
    json_t *nameless = Json(R"J({"type": 9})J");
    EXPECT_EQ(VirtualDevice_CreatePoint(logic->device, nameless, &point), -1);
    json_decref(nameless);
    /* The owner's reads and writes. */
    VirtualDevice_GetPoint(logic->device, "In", &point);
    ComValue value;
    EXPECT_EQ(VirtualPoint_GetValue(point, &value), 0) << "the first read counts as new";
    EXPECT_EQ(VirtualPoint_GetValue(point, &value), 1);
    ComValue on = Parsed("BOOL(True)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(point, &on), 0);
    // The received value makes the point new again, so 0 returns after the 1 above.
    EXPECT_EQ(VirtualPoint_GetValue(point, &value), 0);
    EXPECT_STREQ(ComValue_ToString(&value), "BOOL(True)");
    EXPECT_EQ(VirtualPoint_WriteValue(point, &on), 1) << "equal to the current value";
    EXPECT_EQ(VirtualPoint_SetValue(point, nullptr), -1);
    EXPECT_EQ(VirtualPoint_PeekValue(point, nullptr), -1);
    /* An input driven by a connection refuses other values with 2. */
    ASSERT_EQ(VirtualDevice_ConnectPoint(logic->device, "In", (std::string(vmtest::DEV_B) + ".Out").c_str()), 0);
    // DEV_B was unknown to the manager a few steps earlier, yet connecting to its point succeeded:
    // a connection can be made before its source exists.
    ComValue off = Parsed("BOOL(False)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(point, &off), 2);
    EXPECT_EQ(point->hasConnections, 1);
}
