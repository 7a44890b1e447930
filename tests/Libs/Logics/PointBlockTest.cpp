/* Point I/O blocks: the points they publish on the program's device, the
 * values they take from them, links between input and output blocks. */
#include "LogicTestSupport.h"

#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

#include <string.h>

using namespace logictest;

namespace {

// The block text goes into the program as it stands; the other fields are what the device must
// show for it afterwards. A row with a null point is not looked up by name and only matters
// through the total count of points.
struct PublishCase {
    std::string block;
    const char *point;          /* NULL: no point */
    const char *data;           /* selected fields of the point's data */
    uint64_t logInterval;       /* ms of its series, 0 no log */
};

// Needs a program that has a device, so one from LoadOnDevice; Load gives the program none. A
// failed lookup comes back as null, which lets a test assert on it by name.
VirtualPoint *PointOf(Logic *logic, const char *name)
{
    VirtualPoint *point = nullptr;
    return VirtualDevice_GetPoint(logic->device, name, &point) == 0 ? point : nullptr;
}

// The expected texts list their keys alphabetically, whatever the order they are picked in here. A
// key the point's data lacks is left out of the text, so the comparison fails instead of reading a
// null.
std::string Fields(VirtualPoint *point)
{
    json_t *data = VirtualPoint_GetData(point);
    json_t *picked = json_object();
    for (const char *key : {"direction", "type", "isPulse", "value", "unit", "description", "mcp"})
        json_object_set(picked, key, json_object_get(data, key));
    std::string text = Text(picked);
    // json_object_set took references of its own on the picked values, so both objects are
    // released here, after the text has been built.
    json_decref(picked);
    json_decref(data);
    return text;
}

/* A value of the kind at the address as text, and a new one put there. */
std::string Render(const char *kind, void *address)
{
    // The kind alone decides how the address is read, so it must match the output it was asked for
    // with: one byte for BOOL, a double for DEC, otherwise a wString.
    if (!strcmp(kind, "BOOL"))
        return std::to_string(*(uint8_t *)address);
    // std::to_string writes six decimals, which is why 21.5 is expected as "21.500000".
    if (!strcmp(kind, "DEC"))
        return std::to_string(*(double *)address);
    return ((wString *)address)->text;
}

void Poke(const char *kind, void *address)
{
    // Each value differs from the start value of a block without settings (0, 0.0, empty text), so
    // a block that received it can be told from one that did not.
    if (!strcmp(kind, "BOOL"))
        *(uint8_t *)address = 1;
    else if (!strcmp(kind, "DEC"))
        *(double *)address = 4.5;
    else
        wString_Set((wString *)address, "linked");
}

} // namespace

TEST_F(LogicTest, PointsArePublishedFromTheBlockSettings)
{
    // Scopes 3, 4 and 5 publish a point; 1, 2, 7 and a missing scope do not. "LogInterval" is in
    // seconds and the series in milliseconds, so 60 becomes 60000, while -5 means no log. A block
    // without a name publishes as "NoName", and "ExposeToMCP" takes 1 as well as true.
    const PublishCase cases[] = {
        {Block(1, 2, R"J({"Scope": 3, "Name": "Bell", "Pulse": true, "Value": true})J"), "Bell",
         R"J({"description":"","direction":0,"isPulse":true,"mcp":false,"type":9,"unit":"","value":"BOOL(True)"})J", 0},
        {Block(2, 2, R"J({"Scope": 4, "Name": "Start"})J"), "Start",
         R"J({"description":"","direction":0,"isPulse":false,"mcp":false,"type":9,"unit":"","value":"BOOL(False)"})J", 0},
        {Block(3, 4, R"J({"Scope": 5, "Name": "Room", "Value": 21.5, "Unit": "°C", "Description": "Set point",
                          "ExposeToMCP": true, "LogInterval": 60})J"), "Room",
         R"J({"description":"Set point","direction":0,"isPulse":false,"mcp":true,"type":11,"unit":"°C","value":"DOUBLE(21.5000)"})J",
         60000},
        {Block(4, 5, R"J({"Scope": 3, "Name": "Valve", "Unit": "%", "LogInterval": -5})J"), "Valve",
         R"J({"description":"","direction":1,"isPulse":false,"mcp":false,"type":11,"unit":"%","value":"DOUBLE(0.0000)"})J", 0},
        {Block(5, 6, R"J({"Scope": 3, "Name": "Mode", "Value": "eco"})J"), "Mode",
         R"J({"description":"","direction":0,"isPulse":false,"mcp":false,"type":12,"unit":"","value":"STRING(eco)"})J", 0},
        {Block(6, 7, R"J({"Scope": 3, "Name": "State", "ExposeToMCP": 1})J"), "State",
         R"J({"description":"","direction":1,"isPulse":false,"mcp":true,"type":12,"unit":"","value":"STRING()"})J", 0},
        {Block(7, 3, R"J({"Scope": 3})J"), "NoName",
         R"J({"description":"","direction":1,"isPulse":false,"mcp":false,"type":9,"unit":"","value":"BOOL(False)"})J", 0},
        {Block(8, 2, R"J({"Scope": 7, "Name": "Seven"})J"), nullptr, "", 0},
        {Block(9, 4, R"J({"Scope": 2, "Name": "Two"})J"), nullptr, "", 0},
        {Block(10, 6, R"J({"Scope": 1, "Name": "One"})J"), nullptr, "", 0},
        {Block(11, 3, R"J({"Name": "Zero"})J"), nullptr, "", 0},
    };
    std::vector<std::string> blocks;
    for (const PublishCase &c : cases)
        blocks.push_back(c.block);
    Logic *logic = LoadOnDevice(Program(blocks));
    ASSERT_NE(logic, nullptr) << lastResult;
    int published = 0;
    for (const PublishCase &c : cases) {
        // Seven of the eleven rows name a point. Comparing that sum with the device's count
        // catches a point published by one of the other four, which no lookup by name would
        // notice.
        published += c.point != nullptr;
        if (!c.point)
            continue;
        VirtualPoint *point = PointOf(logic, c.point);
        ASSERT_NE(point, nullptr) << c.point;
        EXPECT_EQ(Fields(point), c.data) << c.point;
        // A point without a series counts as interval 0, the same as no log.
        EXPECT_EQ(point->series ? point->series->interval : 0, c.logInterval) << c.point;
    }
    EXPECT_EQ(logic->device->points.count, published);
    /* Without "Pulse" both texts are "NONE()": a plain point. */
    VirtualPoint *start = PointOf(logic, "Start");
    EXPECT_EQ(start->pulseValue.type, NONE);
    EXPECT_EQ(start->defaultValue.type, NONE);
    EXPECT_EQ(VirtualPoint_ReceivedValue(start, nullptr), -1) << "a plain point does not pulse";
    // Bell starts at true, yet the value it falls back to after a pulse is false: "Value" sets the
    // start and not the default.
    EXPECT_EQ(ComValue_ToBool(&PointOf(logic, "Bell")->defaultValue), 0);
    /* Disposal takes the points off the device. */
    VirtualDevice *device = logic->device;
    // The helper also takes the program out of the programs list, so that TearDown does not
    // dispose it a second time. The device outlives it and was fetched beforehand.
    Dispose(logic);
    EXPECT_EQ(device->points.count, 0);
}

/* Each input type starts at its setting's value on its first run, takes a
 * client's write on the next, and its output block publishes it. */
TEST_F(LogicTest, AnInputBlockTakesItsStartValueThenEveryClientWrite)
{
    // start is JSON put into the settings unquoted, and write is text for ComValue_Parse. before,
    // first and written are the block's output as Render gives it; published is the text of the
    // output block's point.
    struct Case {
        int input, output;
        const char *kind, *start, *write, *before, *first, *written, *published;
    };
    // The third row mixes types on purpose: the setting is the string "21.5" and the write an
    // 8-bit integer. The output must read 21.500000, then 42.000000, and the point must publish
    // DOUBLE(42.0000).
    const Case cases[] = {
        {2, 3, "BOOL", R"J(true)J", "BOOL(False)", "0", "1", "0", "BOOL(False)"},
        {4, 5, "DEC", R"J(21.5)J", "DOUBLE(19.0)", "0.000000", "21.500000", "19.000000", "DOUBLE(19.0000)"},
        {4, 5, "DEC", R"J("21.5")J", "UI8(42)", "0.000000", "21.500000", "42.000000", "DOUBLE(42.0000)"},
        {6, 7, "STRING", R"J("eco")J", "STRING(comfort)", "", "eco", "comfort", "STRING(comfort)"},
    };
    for (const Case &c : cases) {
        Logic *logic = LoadOnDevice(Program({
            Block(1, c.input, std::string(R"J({"Scope": 3, "Name": "In", "Value": )J") + c.start + "}"),
            Block(2, c.output, R"J({"Scope": 3, "Name": "Out"})J", "[" + Wire(c.kind, "Input", "Output", 1) + "]"),
        }));
        ASSERT_NE(logic, nullptr) << c.kind;
        // The address is fetched once and read after every turn, so the block has to keep its
        // output in the same place while it runs.
        void *output = Output(logic, 1, c.kind, "Output");
        EXPECT_EQ(Render(c.kind, output), c.before) << "nothing before the first run";
        // Turn also sets the clock to the time it is given, so each of these calls moves time on
        // by one millisecond.
        Turn(logic, clock.mono + 1);
        EXPECT_EQ(Render(c.kind, output), c.first) << c.kind << " " << c.start;
        ComValue written;
        ASSERT_GT(ComValue_Parse(c.write, &written), 0);
        EXPECT_EQ(VirtualPoint_WriteValue(PointOf(logic, "In"), &written), 0) << c.write;
        Turn(logic, clock.mono + 1);
        EXPECT_EQ(Render(c.kind, output), c.written) << c.write;
        ComValue out;
        // Read after the same single turn that took the write: the new value passes through the
        // input block and the wiring to the output block's point within that turn.
        VirtualPoint_PeekValue(PointOf(logic, "Out"), &out);
        EXPECT_EQ(vmtest::Str(out), c.published) << c.write;
        /* A further turn without a write keeps the value. */
        Turn(logic, clock.mono + 1);
        EXPECT_EQ(Render(c.kind, output), c.written) << c.write;
        // Every case loads its program on the same default device id, so the device must be gone
        // before the next case. Its pointer is read first because the program is disposed before
        // it.
        VirtualDevice *device = logic->device;
        Dispose(logic);
        VirtualManager_DestroyDevice(&device, 1);
    }
}

TEST_F(LogicTest, AStringOutputPublishesAtMost128Characters)
{
    // Block 1 has no scope and so no point; it only holds the text that the test puts in its
    // output.
    Logic *logic = LoadOnDevice(Program({
        Block(1, 6),
        Block(2, 7, R"J({"Scope": 3, "Name": "Text"})J", "[" + Wire("STRING", "Input", "Output", 1) + "]"),
    }));
    ASSERT_NE(logic, nullptr);
    wString *source = (wString *)Output(logic, 1, "STRING", "Output");
    Turn(logic, 10000);
    wString_Set(source, std::string(200, 'x').c_str());
    Logic_Work(logic, 10.5, -1);
    ComValue out;
    VirtualPoint_PeekValue(PointOf(logic, "Text"), &out);
    // 200 characters go in and 128 reach the point. The cut is made on publishing only, as the
    // block's own "Value" keeps all 200.
    EXPECT_EQ(std::string(ComValue_ToString_ex(&out)), std::string(128, 'x'));
    EXPECT_EQ(((wString *)Output(logic, 2, "STRING", "Value"))->length, 200u) << "the held value is whole";
}

TEST_F(LogicTest, APageProgramPublishesNoPointButItsBlocksWork)
{
    Logic *parent = LoadOnDevice(Program({}));
    ASSERT_NE(parent, nullptr);
    // The page is loaded without a device and has only its parent. Its "Scope" 3 block would
    // publish "In" on a device of its own, so the parent's count staying 0 shows that it does not
    // fall back on the parent's device.
    Logic *page = Load(Program({Block(1, 2, R"J({"Scope": 3, "Name": "In"})J"), Block(2, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 1) + "]")}),
                       parent);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(parent->device->points.count, 0);
    Logic_Work(page, 1.0, 1);
    // Block 1 has no start value and hands on 0, from which block 2 must make 1, so the result
    // cannot be a 0 merely passed along.
    EXPECT_EQ(Bool(page, 2), 1);
}

/* An input block with "Scope" 1 hands its consumers the linked output
 * block's held value; a link that fails leaves it disabled at its start
 * value, logged under the block's own tag. */
TEST_F(LogicTest, LinksReachTheHeldValueOfAnOutputBlockOfTheSameProgram)
{
    struct Kind {
        int input, output;
        const char *kind, *tag;
    };
    const Kind kinds[] = {{2, 3, "BOOL", "BooleanInput"}, {4, 5, "DEC", "DecimalInput"}, {6, 7, "STRING", "StringInput"}};
    for (const Kind &k : kinds) {
        // The log is compared as a whole list below, so lines from the previous kind must not
        // remain.
        log.lines.clear();
        // The link stands beside "constant" in the block and not inside it. Block 2 is the
        // matching output block, number 9 belongs to no block, and block 1 exists but is of
        // another type.
        std::string link = ", \"link\": \"" + U(2) + "\"";
        std::string missing = ", \"link\": \"" + U(9) + "\"";
        std::string other = ", \"link\": \"" + U(1) + "\"";
        Logic *logic = Load(Program({
            Block(1, 201),
            Block(2, k.output),
            Block(3, k.input, R"J({"Scope": 1})J", "[]", link),
            Block(4, k.output, "{}", "[" + Wire(k.kind, "Input", "Output", 3) + "]"),
            Block(5, k.input, R"J({"Scope": 1})J", "[]", missing),
            Block(6, k.output, "{}", "[" + Wire(k.kind, "Input", "Output", 5) + "]"),
            Block(7, k.input, R"J({"Scope": 1})J", "[]", other),
            Block(8, k.output, "{}", "[" + Wire(k.kind, "Input", "Output", 7) + "]"),
        }));
        ASSERT_NE(logic, nullptr);
        std::string failed = std::string(k.tag) + ": Logics_" + k.tag + ": Failed to find linked block!";
        // Two links fail here, but only the one to the unknown uuid is logged.
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{failed})) << "once per wiring run; another type is not logged";
        void *held = Output(logic, 2, k.kind, "Value");
        // The addresses are compared, not the values: the linked input hands out the output
        // block's own storage, so a later change there needs no copying.
        EXPECT_EQ(Output(logic, 3, k.kind, "Output"), held) << k.tag;
        Logic_ConnectBlocks(logic);
        EXPECT_EQ(log.Count(failed), 2) << "once more at the second wiring run";
        Poke(k.kind, held);
        Logic_Work(logic, 1.0, 1);
        Logic_Work(logic, 1.5, -1);
        EXPECT_EQ(Render(k.kind, Output(logic, 4, k.kind, "Value")), Render(k.kind, held)) << k.tag;
        // Guards the comparison above: had the poked value been lost, both sides would be at the
        // start value and still agree.
        EXPECT_NE(Render(k.kind, held), Render(k.kind, Output(logic, 6, k.kind, "Value")));
        EXPECT_EQ(Render(k.kind, Output(logic, 6, k.kind, "Value")), Render(k.kind, Output(logic, 8, k.kind, "Value")))
            << "both failed links stay at the start value";
        Dispose(logic);
    }
}

/* A point connected to another device's output keeps the input block
 * equal to that output. */
TEST_F(LogicTest, AConnectedPointKeepsTheInputBlockEqualToItsSource)
{
    Device(vmtest::DEV_B, R"J([{"name": "Out", "direction": 1, "type": 9}])J", "source");
    Logic *logic = LoadOnDevice(Program({Block(1, 2, R"J({"Scope": 3, "Name": "In"})J")}));
    ASSERT_NE(logic, nullptr);
    // A source is addressed as device id, dot, point name.
    ASSERT_EQ(VirtualDevice_ConnectPoint(logic->device, "In", (std::string(vmtest::DEV_B) + ".Out").c_str()), 0);
    VirtualPoint *out = Point(std::string(vmtest::DEV_B) + ".Out");
    // Both changes are covered, up and down, so an input stuck at either value fails.
    for (uint8_t state : {1, 0, 1}) {
        ComValue value;
        PointBlock_SetBool(&value, state);
        VirtualPoint_SetValue(out, &value);
        // The manager has to run first to bring the source's value to "In"; the program's turn
        // after it then takes the value from its point.
        Work(1100, 10);
        Turn(logic, clock.mono);
        EXPECT_EQ(Bool(logic, 1), state);
    }
}
