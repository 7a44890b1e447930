/* A ".logic" file on a device: a client writes its BooleanInput points
 * through the device session as an app would, and the gates' results are
 * on its BooleanOutput points after the program's next turn. */
#include "LogicTestSupport.h"

#include "Libs/JSON/JSON.h"

using namespace logictest;

namespace {

// A device is built from one program: blocks 1 and 2 take the points A and B, blocks 3 to 6
// combine them and blocks 7 to 10 publish the results. The test writes both inputs as a client,
// gives the program one turn and reads the four output points back through the same request path.
const std::string PROGRAM = Program({
    Block(1, 2, R"J({"Scope": 3, "Name": "A"})J"),
    Block(2, 2, R"J({"Scope": 3, "Name": "B"})J"),
    Block(3, 201, "{}", "[" + Wire("BOOL", "Input1", "Output", 1) + ", " + Wire("BOOL", "Input2", "Output", 2) + "]"),
    Block(4, 202, "{}", "[" + Wire("BOOL", "Input1", "Output", 1) + ", " + Wire("BOOL", "Input2", "Output", 2) + "]"),
    Block(5, 203, "{}", "[" + Wire("BOOL", "Input1", "Output", 1) + ", " + Wire("BOOL", "Input2", "Output", 2) + "]"),
    Block(6, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 1) + "]"),
    Block(7, 3, R"J({"Scope": 3, "Name": "Both"})J", "[" + Wire("BOOL", "Input", "Output", 3) + "]"),
    Block(8, 3, R"J({"Scope": 3, "Name": "Either"})J", "[" + Wire("BOOL", "Input", "Output", 4) + "]"),
    Block(9, 3, R"J({"Scope": 3, "Name": "One"})J", "[" + Wire("BOOL", "Input", "Output", 5) + "]"),
    Block(10, 3, R"J({"Scope": 3, "Name": "NotA"})J", "[" + Wire("BOOL", "Input", "Output", 6) + "]"),
}, ", \"id\": \"" + std::string(vmtest::DEV_B) + "\"");

const char *Word(int state) { return state ? "BOOL(True)" : "BOOL(False)"; }

} // namespace

TEST_F(LogicTest, AClientsWritesReachTheGatesAndTheirResultsItsOutputsAtTheNextTurn)
{
    WriteWholeFile("Heating.logic", PROGRAM);
    json_error_t error;
    json_t *document = jansson_load_file("Heating.logic", 0, &error);
    ASSERT_NE(document, nullptr) << error.text;
    // The "o" format hands the reference to document over to the new object, so releasing
    // definition later frees both. The file carries the id DEV_B while this object says DEV_A; the
    // points are addressed under DEV_A below.
    json_t *definition = json_pack("{s:s, s:s, s:s, s:o}", "id", vmtest::DEV_A, "name", "Heating", "model", "LOGIC",
                                   "data", document);
    VirtualDevice *device = nullptr;
    ASSERT_EQ(VirtualManager_CreateDevice("LOGIC", definition, &device), 0);
    json_decref(definition);
    Logic *logic = (Logic *)device->owner;
    ASSERT_NE(logic, nullptr);
    // Two inputs and four outputs make six points; the gates between them add none.
    EXPECT_EQ(device->points.count, 6);
    auto id = [](const char *name) { return std::string(vmtest::DEV_A) + "." + name; };
    // The value comes back as JSON text with its quotes, which is why the expectation below puts
    // quotes around the word.
    auto Get = [&](const char *name) {
        json_t *reply = Json(Ask("point", "{\"cmd\": \"get\", \"id\": \"" + id(name) + "\"}"));
        std::string value = Text(json_object_get(json_object_get(reply, "data"), "value"));
        json_decref(reply);
        return value;
    };
    struct Case {
        int a, b;
        int both, either, one, notA;
    };
    // From row to row just one input changes. With a=1 and b=0 the row expects both 0, either 1,
    // one 1 and notA 0.
    const Case cases[] = {{1, 0, 0, 1, 1, 0}, {1, 1, 1, 1, 0, 0}, {0, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 1}};
    Turn(logic, clock.mono + 1);
    for (const Case &c : cases) {
        for (auto [name, state] : {std::pair<const char *, int>{"A", c.a}, {"B", c.b}}) {
            std::string answer = Ask("point", "{\"cmd\": \"write\", \"id\": \"" + id(name) + "\", \"value\": \"" +
                                                  Word(state) + "\"}");
            EXPECT_TRUE(answer.rfind("{\"code\":0,", 0) == 0 || answer.rfind("{\"code\":1,", 0) == 0) << answer;
        }
        // Both inputs are written before this single turn, so it has to carry them through the
        // input, gate and output blocks at once.
        Turn(logic, clock.mono + 1);
        const std::pair<const char *, int> outputs[] = {{"Both", c.both}, {"Either", c.either}, {"One", c.one},
                                                        {"NotA", c.notA}};
        for (auto [name, state] : outputs)
            EXPECT_EQ(Get(name), std::string("\"") + Word(state) + "\"") << name << " a=" << c.a << " b=" << c.b;
    }
}
