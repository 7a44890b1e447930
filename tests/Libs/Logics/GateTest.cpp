/* The boolean gates over every input state, inversions and unconnected
 * inputs, fed by input blocks whose outputs the test sets. */
#include "LogicTestSupport.h"

using namespace logictest;

namespace {

// Each row becomes a small program of two source blocks and one gate, whose output is compared
// after a single run. A state of -1 leaves out the wire, so the gate runs with that input
// unconnected. A second test asks the gates for inputs and outputs by kind and name and checks
// which requests are answered.
struct GateCase {
    int type;
    const char *settings;
    int a, b;               /* -1 unconnected */
    uint8_t output;
};

} // namespace

TEST_F(LogicTest, GatesCombineTheirInputsAsTheirTruthTables)
{
    const char *none = "{}";
    const char *invertBoth = R"J({"InvertInput1": true, "InvertInput2": true})J";
    const char *invertOut = R"J({"InvertOutput": true})J";
    // Written as the number 1 where the settings above use true. The type 202 row with a=1 and b=0
    // shows that it counts as set: the inverted 1 is 0, and 0 or 0 gives 0.
    const char *invert1 = R"J({"InvertInput1": 1})J";
    // For types 201 to 203 an unconnected input counts as 0 and is still inverted: 201 with
    // invertBoth and no wires sees 1 and 1, and gives 1.
    const GateCase cases[] = {
        {201, none, 0, 0, 0}, {201, none, 0, 1, 0}, {201, none, 1, 0, 0}, {201, none, 1, 1, 1},
        {201, invertBoth, -1, -1, 1}, {201, invertOut, 1, 1, 0}, {201, none, -1, 1, 0},
        {202, none, 0, 0, 0}, {202, none, 0, 1, 1}, {202, none, 1, 0, 1}, {202, none, 1, 1, 1},
        {202, invertOut, -1, -1, 1}, {202, invert1, 1, 0, 0},
        {203, none, 0, 0, 0}, {203, none, 0, 1, 1}, {203, none, 1, 0, 1}, {203, none, 1, 1, 0},
        {203, invert1, 1, 0, 0}, {203, invertOut, 1, 0, 0}, {203, none, -1, 1, 1},
        /* NOT: an unconnected input gives 0, not 1. */
        {204, none, 0, -1, 1}, {204, none, 1, -1, 0}, {204, none, -1, -1, 0},
    };
    for (const GateCase &c : cases) {
        std::string wires;
        // Type 204 has a single input called "Input"; its rows keep b at -1, so the second name is
        // not used for it.
        const char *names[2] = {c.type == 204 ? "Input" : "Input1", "Input2"};
        int states[2] = {c.a, c.b};
        for (int i = 0; i < 2; i++)
            if (states[i] >= 0)
                wires += (wires.empty() ? "" : ", ") + Wire("BOOL", names[i], "Output", i + 1);
        Logic *logic = Load(Program({Block(1, 2), Block(2, 2), Block(3, c.type, c.settings, "[" + wires + "]")}));
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(Bool(logic, 3), 0) << "\"Output\" starts at 0";
        // The sources are set after loading and before the run. A state of -1 becomes 0 here, in a
        // block that nothing is wired to.
        for (int i = 0; i < 2; i++)
            *(uint8_t *)Output(logic, i + 1, "BOOL", "Output") = states[i] > 0;
        Logic_Work(logic, 1.0, 1);
        EXPECT_EQ(Bool(logic, 3), c.output) << c.type << " " << c.settings << " a=" << c.a << " b=" << c.b;
        Dispose(logic);
    }
}

TEST_F(LogicTest, GatesAnswerOnlyTheirOwnNamesAndKinds)
{
    Logic *logic = Load(Program({Block(1, 201), Block(2, 204)}));
    ASSERT_NE(logic, nullptr);
    struct Ask {
        int block;
        bool input;
        const char *kind, *name;
        int given;
    };
    // The kind and the exact spelling must both match: "input1" is refused where "Input1" is
    // given.
    const Ask asks[] = {
        {1, true, "BOOL", "Input1", 1}, {1, true, "BOOL", "Input2", 1}, {1, true, "BOOL", "Input", 0},
        {1, true, "DEC", "Input1", 0},  {1, true, "BOOL", "input1", 0}, {1, false, "BOOL", "Output", 1},
        {1, false, "DEC", "Output", 0}, {2, true, "BOOL", "Input", 1},  {2, true, "BOOL", "Input1", 0},
        {2, false, "BOOL", "Output", 1}, {2, false, "STRING", "Output", 0},
    };
    for (const Ask &a : asks) {
        void *address = nullptr;
        LogicBlock *block = Logic_GetBlock(logic, a.block);
        int given = a.input ? LogicBlock_GetInput(block, a.kind, a.name, &address)
                            : LogicBlock_GetOutput(block, a.kind, a.name, &address);
        EXPECT_EQ(given, a.given) << a.block << " " << a.kind << " " << a.name;
    }
}
