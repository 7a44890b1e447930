/* The JSON-RPC side: requests as an agent sends them, answered from the
 * points of real devices of the device manager. */
#include "McpTestSupport.h"

#include <math.h>

using namespace mcptest;

namespace {

// Sends JSON-RPC requests straight to McpTools_Dispatch with a grant made by hand, so no token,
// envelope or service is involved. Dispatch() returns the whole response, Call() narrows it to the
// tool result or the error, and CallText() to the text an agent would read. The devices come from
// Points() or are made in the test, and the tools answer from their live points. The tests cover
// the protocol errors, the tool list and its schemas, the naming of devices and points, reading,
// writing and pulsing. Where a write must not go through, the point's received value is compared
// as well as the answer.
const char *const PUMP_1 = "0a1b2c3d-0000-4000-8000-0000000000a1";
// Shares the label "Pump" with the device above but not the first four digits of the uuid, which
// become its suffix in "Pump#5b1b".
const char *const PUMP_2 = "5b1b2c3d-0000-4000-8000-0000000000a2";
// Has no exposed point at all, so the tools must behave as if it did not exist.
const char *const HIDDEN = "0a1b2c3d-0000-4000-8000-0000000000a3";
const char *const PANEL = "0a1b2c3d-0000-4000-8000-0000000000a4";

// Scope 0 stands for no grant: a null pointer is passed, not a grant with scope 0. The return code
// goes to result, if given, because a refusal for lack of scope shows there and leaves no
// response.
std::string Dispatch(uint32_t scope, const std::string &request, int *result = nullptr)
{
    McpGrant grant = Grant(scope);
    json_t *document = Json(request);
    json_t *response = nullptr;
    int code = McpTools_Dispatch(scope ? &grant : nullptr, document, &response);
    json_decref(document);
    if (result)
        *result = code;
    // Text is taken before the release; "none" stands for a response that was never set.
    std::string text = response ? Text(response) : "none";
    json_decref(response);
    return text;
}

/* The tool result of a call, or the JSON-RPC error. */
std::string Call(uint32_t scope, const char *tool, const std::string &arguments)
{
    // arguments goes in as raw JSON, so a caller can pass a value of the wrong type. The tool name
    // is placed between quotes as it stands.
    std::string answer = Dispatch(scope, std::string("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"tools/call\", "
                                                     "\"params\": {\"name\": \"") + tool +
                                             "\", \"arguments\": " + arguments + "}}");
    // "none" is not JSON, so it has to be returned before the parse below.
    if (answer == "none")
        return answer;
    json_t *response = Json(answer);
    // json_object_get lends its reference, so part lives only as long as response and is turned
    // into text before the release. A response holds either "result" or "error".
    json_t *part = json_object_get(response, "result");
    std::string text = Text(part ? part : json_object_get(response, "error"));
    json_decref(response);
    return text;
}

/* Only the text of a tool result. */
std::string CallText(uint32_t scope, const char *tool, const std::string &arguments)
{
    json_t *result = Json(Call(scope, tool, arguments));
    json_t *content = json_array_get(json_object_get(result, "content"), 0);
    // A JSON-RPC error has no content, so json_string_value gives null and the whole object is
    // returned as text. The string is copied here because the release of result below frees the
    // original.
    std::string text = json_string_value(json_object_get(content, "text")) ?: Text(result);
    // Marks a tool error, which arrives as an ordinary result with isError set, so that the
    // expected texts can tell it from a success that has the same words.
    if (json_is_true(json_object_get(result, "isError")))
        text = "error: " + text;
    json_decref(result);
    return text;
}

struct McpToolsTest : McpTest {
    // Gives four devices with 2, 1, 0 and 13 exposed points. A point is exposed by "mcp": true,
    // which Secret and X lack. Counts and labels in several tests depend on this set, so a new
    // exposed point changes the expected lists and the total of 16.
    void Points()
    {
        Device(PUMP_1, "Pump",
               R"J([{"name": "Speed", "type": 7, "mcp": true, "unit": "%", "description": "Set speed", "value": "I32(40)"},
                    {"name": "Flow", "type": 10, "direction": 1, "mcp": true, "unit": "l/h", "value": "FLOAT(12.5)"},
                    {"name": "Secret", "type": 7, "value": "I32(1)"}])J");
        // Made after the first "Pump", which therefore keeps the plain label while this one gets
        // the suffix.
        Device(PUMP_2, "Pump", R"J([{"name": "On", "type": 9, "mcp": true, "value": "BOOL(False)"}])J");
        Device(HIDDEN, "Hidden", R"J([{"name": "X", "type": 7}])J");
        // One point for each type that the write test goes through, plus Go, whose pulse and
        // default values make it a pulse point. Points without a "value" start from their type's
        // zero.
        Device(PANEL, "Panel",
               R"J([{"name": "U8", "type": 1, "mcp": true, "value": "UI8(0)"},
                    {"name": "I8", "type": 5, "mcp": true, "value": "I8(0)"},
                    {"name": "U16", "type": 2, "mcp": true}, {"name": "I16", "type": 6, "mcp": true},
                    {"name": "U32", "type": 3, "mcp": true}, {"name": "U64", "type": 4, "mcp": true},
                    {"name": "I64", "type": 8, "mcp": true},
                    {"name": "F", "type": 10, "mcp": true}, {"name": "D", "type": 11, "mcp": true},
                    {"name": "B", "type": 9, "mcp": true}, {"name": "S", "type": 12, "mcp": true},
                    {"name": "Id", "type": 14, "mcp": true},
                    {"name": "Go", "type": 9, "mcp": true, "pulse": "BOOL(True)", "default": "BOOL(False)", "value": "BOOL(False)"}])J");
    }
};

} // namespace

TEST_F(McpToolsTest, JsonRpcRequestsGetTheirResponsesOrNone)
{
    // result is the return code of the dispatch. A JSON-RPC error is still an answer and gives 0;
    // -1 with no response is kept for a missing scope. The scope is checked before the arguments:
    // write_point with empty arguments and scope 1 gives -1, not "Invalid params". A request
    // without id mostly gets no response, but a call without a tool name is answered with a null
    // id. A method that starts with "notifications/" stays silent even with an id.
    const struct {
        const char *name;
        uint32_t scope;
        std::string request;
        std::string response;
        int result;
    } cases[] = {
        {"not an object", 1, "[1]",
         R"J({"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC object"},"id":null,"jsonrpc":"2.0"})J", 0},
        {"jsonrpc 1.0", 1, R"J({"jsonrpc": "1.0", "id": 4, "method": "ping"})J",
         R"J({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":4,"jsonrpc":"2.0"})J", 0},
        {"no method, no id", 1, R"J({"jsonrpc": "2.0"})J",
         R"J({"error":{"code":-32600,"message":"Invalid Request: no method"},"id":null,"jsonrpc":"2.0"})J", 0},
        {"ping", 1, R"J({"jsonrpc": "2.0", "id": "a", "method": "ping"})J", R"J({"id":"a","jsonrpc":"2.0","result":{}})J", 0},
        {"a known protocol version", 1,
         R"J({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2024-11-05"}})J",
         R"J({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"Vexa Device","version":"2.5.37"}}})J", 0},
        {"an unknown protocol version", 1,
         R"J({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "1999-01-01"}})J",
         R"J({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"Vexa Device","version":"2.5.37"}}})J", 0},
        {"a notification", 1, R"J({"jsonrpc": "2.0", "method": "notifications/initialized"})J", "none", 0},
        {"a notification with an id", 1, R"J({"jsonrpc": "2.0", "id": 3, "method": "notifications/x"})J", "none", 0},
        {"tools/list without id", 3, R"J({"jsonrpc": "2.0", "method": "tools/list"})J", "none", 0},
        {"an unknown method", 1, R"J({"jsonrpc": "2.0", "id": 2, "method": "resources/list"})J",
         R"J({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})J", 0},
        {"an unknown method without id", 1, R"J({"jsonrpc": "2.0", "method": "resources/list"})J", "none", 0},
        {"a call without name", 1, R"J({"jsonrpc": "2.0", "method": "tools/call", "params": {}})J",
         R"J({"error":{"code":-32602,"message":"Invalid params: no tool name"},"id":null,"jsonrpc":"2.0"})J", 0},
        {"a call with params not an object", 1, R"J({"jsonrpc": "2.0", "id": 9, "method": "tools/call", "params": [1]})J",
         R"J({"error":{"code":-32602,"message":"Invalid params: no tool name"},"id":9,"jsonrpc":"2.0"})J", 0},
        {"an unknown tool", 1, R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "format_disk"}})J",
         R"J({"error":{"code":-32602,"message":"Invalid params: unknown tool \"format_disk\""},"id":1,"jsonrpc":"2.0"})J", 0},
        {"arguments not an object", 1,
         R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "list_devices", "arguments": 3}})J",
         R"J({"error":{"code":-32602,"message":"Invalid params for \"list_devices\""},"id":1,"jsonrpc":"2.0"})J", 0},
        {"read_point without point", 1,
         R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "read_point", "arguments": {}}})J",
         R"J({"error":{"code":-32602,"message":"Invalid params for \"read_point\""},"id":1,"jsonrpc":"2.0"})J", 0},
        {"a write with a read token", 1,
         R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "write_point", "arguments": {}}})J",
         "none", -1},
        {"a read with a write-only token", 2,
         R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "list_devices"}})J", "none", -1},
    };
    for (const auto &c : cases) {
        int result = 99;
        EXPECT_EQ(Dispatch(c.scope, c.request, &result), c.response) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
    // The name in the configuration replaces the default "Vexa Device". json_object_set_new takes
    // over the new string, so the release of the config below frees both. The request has no
    // params, which initialize accepts.
    json_object_set_new(g_VaruRori.config = json_object(), "name", json_string("Boiler room"));
    EXPECT_NE(Dispatch(1, R"J({"jsonrpc": "2.0", "id": 1, "method": "initialize"})J").find("\"name\":\"Boiler room\""),
              std::string::npos);
    json_decref(g_VaruRori.config);
    // The global outlives this test, so it must not keep pointing at the freed object.
    g_VaruRori.config = nullptr;
}

TEST_F(McpToolsTest, TheToolListFollowsTheScopeAndItsSchemasHoldForJsonSchema)
{
    // Scope works as two bits: 1 opens the three reading tools, 2 the two writing tools, and 3
    // both groups. With 2 alone nothing can be read. Each name is followed by a space, so the
    // order of the list is compared too.
    const struct {
        uint32_t scope;
        const char *names;
    } cases[] = {
        {0, ""},
        {1, "list_devices list_points read_point "},
        {2, "write_point pulse_point "},
        {3, "list_devices list_points read_point write_point pulse_point "},
    };
    for (const auto &c : cases) {
        McpGrant grant = Grant(c.scope);
        json_t *tools = nullptr;
        // Without a grant the call still succeeds and gives an empty array, which the caller
        // releases like any other.
        ASSERT_EQ(McpTools_List(c.scope ? &grant : nullptr, &tools), 0);
        std::string names;
        size_t i;
        json_t *tool;
        json_array_foreach(tools, i, tool) names += std::string(json_string_value(json_object_get(tool, "name"))) + " ";
        EXPECT_EQ(names, c.names) << c.scope;
        json_decref(tools);
    }

    /* Every schema is a valid draft 2020-12 schema, and arguments validate
     * as the tools treat them. */
    McpGrant grant = Grant(3);
    // Scope 3, so that the file holds all five tools and the script finds every name it looks up.
    json_t *tools = nullptr;
    ASSERT_EQ(McpTools_List(&grant, &tools), 0);
    TempDir dir;
    ASSERT_EQ(json_dump_file(tools, dir.File("tools.json").c_str(), 0), 0);
    json_decref(tools);
    // Judges the schemas with an independent validator and prints one line per case, "ok" when the
    // verdict is the expected one. A schema that is itself invalid raises an exception in the
    // first loop, before any line is printed.
    const char *script = R"PY(
import json, sys
from jsonschema import Draft202012Validator
tools = {t["name"]: t for t in json.load(open(sys.argv[1]))}
cases = [
    ("list_devices", {}, True), ("list_devices", {"x": 1}, False),
    ("list_points", {"device": "Pump"}, True), ("list_points", {}, False), ("list_points", {"device": 5}, False),
    ("read_point", {"point": "Pump/Speed"}, True), ("read_point", {"point": "a", "more": 1}, False),
    ("write_point", {"point": "Pump/Speed", "value": 3}, True), ("write_point", {"point": "a", "value": 1.5}, True),
    ("write_point", {"point": "a", "value": True}, True), ("write_point", {"point": "a", "value": "on"}, True),
    ("write_point", {"point": "a", "value": None}, False), ("write_point", {"point": "a", "value": [1]}, False),
    ("write_point", {"point": "a"}, False), ("pulse_point", {"point": "Panel/Go"}, True),
]
for name, tool in tools.items():
    Draft202012Validator.check_schema(tool["inputSchema"])
for name, arguments, valid in cases:
    ok = Draft202012Validator(tools[name]["inputSchema"]).is_valid(arguments)
    print("%s %s %s" % (name, json.dumps(arguments, sort_keys=True), "ok" if ok == valid else "WRONG"))
)PY";
    WriteWholeFile(dir.File("check.py"), script);
    std::string out = ::Oracle("/usr/bin/python3 " + dir.File("check.py") + " " + dir.File("tools.json"));
    EXPECT_EQ(out.find("WRONG"), std::string::npos) << out;
    // An empty output contains no "WRONG" either, so the count is what proves that the script ran
    // to its end: 2 cases for list_devices, 3 for list_points, 2 for read_point, 7 for write_point
    // and 1 for pulse_point make 15.
    EXPECT_EQ(SplitLines(out).size(), 15u) << out;
}

TEST_F(McpToolsTest, DevicesAreListedByLabelAndTwinsGetTheirUuidPrefix)
{
    Points();
    // The list follows the order in which the devices were made, not their uuids: Panel's uuid
    // sorts before that of the second pump, yet it comes last. Hidden is left out instead of being
    // shown with 0 points.
    EXPECT_EQ(CallText(1, "list_devices", "{}"), "Pump  2 points\nPump#5b1b  1 points\nPanel  13 points\n");
    json_t *result = Json(Call(1, "list_devices", "{}"));
    EXPECT_EQ(Text(json_object_get(result, "structuredContent")),
              R"J({"count":3,"devices":[{"device":"Pump","points":2},{"device":"Pump#5b1b","points":1},{"device":"Panel","points":13}]})J");
    json_decref(result);
    // Name, direction, type with unit, value and description stand two spaces apart, and an empty
    // description adds no column. The text rounds to two decimals, 12.50, while the structured
    // content below keeps the number 12.5.
    EXPECT_EQ(CallText(1, "list_points", R"J({"device": "Pump"})J"),
              "Pump: 2 points\nSpeed  in  I32 %  40  Set speed\nFlow  out  FLOAT l/h  12.50\n");
    EXPECT_EQ(CallText(1, "list_points", R"J({"device": "Pump#5b1b"})J"), "Pump#5b1b: 1 points\nOn  in  BOOL  false\n");
    // The same answer as for a device that does not exist, so the agent does not learn that there
    // is one without exposed points.
    EXPECT_EQ(CallText(1, "list_points", R"J({"device": "Hidden"})J"),
              "error: Unknown device \"Hidden\". Call list_devices for the devices that expose points.");
    json_t *points = Json(Call(1, "list_points", R"J({"device": "Pump"})J"));
    // Index 1 is Flow, the second exposed point of the pump.
    EXPECT_EQ(Text(json_array_get(json_object_get(json_object_get(points, "structuredContent"), "points"), 1)),
              R"J({"description":"","direction":"out","point":"Flow","pulse":false,"type":"FLOAT","unit":"l/h","value":12.5})J");
    json_decref(points);
    // 2 + 1 + 13 exposed points; Secret and X are not counted.
    EXPECT_EQ(McpTools_ExposedPoints(), 16);
}

TEST_F(McpToolsTest, AListOfPointsEndsAt128AndSaysSo)
{
    std::string points = "[";
    // P0 to P129, two more than a list may hold.
    for (int i = 0; i < 130; i++)
        points += std::string(i ? "," : "") + "{\"name\": \"P" + std::to_string(i) + "\", \"type\": 7, \"mcp\": true}";
    Device(PUMP_1, "Big", points + "]");
    json_t *result = Json(Call(1, "list_points", R"J({"device": "Big"})J"));
    json_t *structured = json_object_get(result, "structuredContent");
    // The count is that of the points returned, 128, and not the 130 the device has; "truncated"
    // is what tells the agent that some are missing.
    EXPECT_EQ(json_integer_value(json_object_get(structured, "count")), 128);
    EXPECT_EQ(json_array_size(json_object_get(structured, "points")), 128u);
    EXPECT_TRUE(json_is_true(json_object_get(structured, "truncated")));
    json_decref(result);
    Device(PUMP_2, "Small", R"J([{"name": "A", "type": 7, "mcp": true}])J");
    result = Json(Call(1, "list_points", R"J({"device": "Small"})J"));
    // A complete list leaves the key out instead of setting it to false.
    EXPECT_EQ(json_object_get(json_object_get(result, "structuredContent"), "truncated"), nullptr);
    json_decref(result);

    /* A label that leaves no room for a point id. */
    const std::string longName(189, 'n');
    // A point id is the label, a slash and the point name. With a label of 189 bytes, "A" makes
    // 189 + 1 + 1 = 191 and fits, while "Ab" makes 192 and is left out. The order matters too: the
    // point that does not fit comes first, and the list must go on to the next one.
    Device(HIDDEN, longName.c_str(), R"J([{"name": "Ab", "type": 7, "mcp": true}, {"name": "A", "type": 7, "mcp": true}])J");
    EXPECT_EQ(CallText(1, "list_points", "{\"device\": \"" + longName + "\"}"),
              longName + ": 1 points\nA  in  I32  0\n");
    EXPECT_TRUE(log.Has("McpTools: list_points: the id for \"Ab\" is longer than 192 bytes, the point is not exposed"));

    /* A label over 191 characters hides the whole device. */
    Device(PANEL, std::string(192, 'm').c_str(), R"J([{"name": "A", "type": 7, "mcp": true}])J");
    // list_devices counts exposed points without building their ids or stopping at 128, so it says
    // 130 for Big and 2 for the long label, where list_points returns 128 and 1.
    EXPECT_EQ(CallText(1, "list_devices", "{}"), "Big  130 points\nSmall  1 points\n" + longName + "  2 points\n");
    EXPECT_TRUE(log.Has("McpTools: list_devices: a device label is longer than 192 bytes, the device is not exposed"));
    // The system id does not get round the label limit: a device that cannot be named is not
    // reachable by its uuid either.
    EXPECT_EQ(CallText(1, "read_point", std::string("{\"point\": \"") + PANEL + ".A\"}"),
              std::string("error: Unknown point \"") + PANEL + ".A\". Call list_points for the exposed points.");
}

TEST_F(McpToolsTest, PointsAreReadByLabelOrSystemIdAndNotFiniteReadsAsNull)
{
    Points();
    // A point is named either by label and slash or by device uuid and dot, and the uuid may be in
    // upper case. Points that are not exposed answer just like Pump/Nope, which does not exist, in
    // both forms.
    const struct {
        std::string point;
        std::string text;
    } cases[] = {
        {"Pump/Speed", "40 %"},
        {"Pump/Flow", "12.50 l/h"},
        {"Pump#5b1b/On", "false"},
        {std::string(PUMP_1) + ".Speed", "40 %"},
        {"0A1B2C3D-0000-4000-8000-0000000000A1.Flow", "12.50 l/h"},
        {"Pump/Secret", "error: Unknown point \"Pump/Secret\". Call list_points for the exposed points."},
        {std::string(PUMP_1) + ".Secret",
         std::string("error: Unknown point \"") + PUMP_1 + ".Secret\". Call list_points for the exposed points."},
        {std::string(HIDDEN) + ".X",
         std::string("error: Unknown point \"") + HIDDEN + ".X\". Call list_points for the exposed points."},
        {"Pump/Nope", "error: Unknown point \"Pump/Nope\". Call list_points for the exposed points."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CallText(1, "read_point", "{\"point\": \"" + c.point + "\"}"), c.text) << c.point;
    json_t *result = Json(Call(1, "read_point", std::string("{\"point\": \"") + PUMP_1 + ".Speed\"}"));
    // Asked for by uuid, the answer still gives the label form as "id", so the agent ends up with
    // one name for the point.
    EXPECT_EQ(Text(json_object_get(result, "structuredContent")),
              R"J({"description":"Set speed","device":"Pump","direction":"in","id":"Pump/Speed","point":"Speed","pulse":false,"type":"I32","unit":"%","value":40})J");
    json_decref(result);

    VirtualPoint *flow = Point(std::string(PUMP_1) + ".Flow");
    VirtualPoint *d = Point(std::string(PANEL) + ".D");
    // JSON has no NaN or infinity, and jansson refuses to make a real from them. Both the float
    // and the double point have to turn these values into null; otherwise "value" would be missing
    // or the result could not be built.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        ComValue value;
        ComValue_SetFloat(&value, (float)bad, 1);
        ASSERT_EQ(VirtualPoint_SetValue(flow, &value), 0);
        ComValue_SetDouble(&value, bad, 1);
        VirtualPoint_SetValue(d, &value);
        for (const char *point : {"Pump/Flow", "Panel/D"}) {
            result = Json(Call(1, "read_point", std::string("{\"point\": \"") + point + "\"}"));
            // Checked apart from the value, so that a result lost as a whole is told from one with
            // a wrong value.
            ASSERT_NE(json_object_get(result, "structuredContent"), nullptr) << point << " " << bad;
            EXPECT_TRUE(json_is_null(json_object_get(json_object_get(result, "structuredContent"), "value")))
                << point << " " << bad;
            json_decref(result);
        }
        // The list has to keep the point and its place, with null as its value; Flow is still at
        // index 1.
        result = Json(Call(1, "list_points", R"J({"device": "Pump"})J"));
        EXPECT_TRUE(json_is_null(json_object_get(
            json_array_get(json_object_get(json_object_get(result, "structuredContent"), "points"), 1), "value")));
        json_decref(result);
    }
}

TEST_F(McpToolsTest, WritesAreCheckedAgainstThePointsTypeAndNeverWrapped)
{
    Points();
    // Integer rows sit on the edge of a type or one past it. UI8 takes 255 and refuses 256 and -1,
    // which would wrap to 0 and 255. UI64 is tried up to 9223372036854775807, the largest integer
    // jansson can hold. Nothing is converted between kinds: 1.5 and "7" are no integers and true
    // is no number, though the integer 3 is fine for a FLOAT. A ')' is refused in a string because
    // it would close the STRING(...) form early.
    const struct {
        const char *point;
        const char *value;
        std::string text;
        const char *received;   /* the point's received value afterwards, "" unchanged */
    } cases[] = {
        {"Panel/U8", "255", "Wrote 255 to Panel/U8.", "UI8(255)"},
        {"Panel/U8", "256", "error: \"Panel/U8\" takes an integer value (UI8).", ""},
        {"Panel/U8", "-1", "error: \"Panel/U8\" takes an integer value (UI8).", ""},
        {"Panel/I8", "-128", "Wrote -128 to Panel/I8.", "I8(-128)"},
        {"Panel/I8", "128", "error: \"Panel/I8\" takes an integer value (I8).", ""},
        {"Panel/U16", "65536", "error: \"Panel/U16\" takes an integer value (UI16).", ""},
        {"Panel/I16", "-32769", "error: \"Panel/I16\" takes an integer value (I16).", ""},
        {"Panel/U32", "4294967295", "Wrote 4294967295 to Panel/U32.", "UI32(4294967295)"},
        {"Panel/U32", "4294967296", "error: \"Panel/U32\" takes an integer value (UI32).", ""},
        {"Panel/U64", "-1", "error: \"Panel/U64\" takes an integer value (UI64).", ""},
        {"Panel/U64", "9223372036854775807", "Wrote 9223372036854775807 to Panel/U64.", "UI64(9223372036854775807)"},
        {"Panel/I64", "-9223372036854775808", "Wrote -9223372036854775808 to Panel/I64.", "I64(-9223372036854775808)"},
        {"Pump/Speed", "1.5", "error: \"Pump/Speed\" takes an integer value (I32).", ""},
        {"Pump/Speed", "\"7\"", "error: \"Pump/Speed\" takes an integer value (I32).", ""},
        {"Pump/Speed", "2147483648", "error: \"Pump/Speed\" takes an integer value (I32).", ""},
        {"Pump/Speed", "55", "Wrote 55 % to Pump/Speed.", "I32(55)"},
        {"Panel/F", "21.5", "Wrote 21.50 to Panel/F.", "FLOAT(21.50)"},
        {"Panel/F", "3", "Wrote 3.00 to Panel/F.", "FLOAT(3.00)"},
        {"Panel/F", "true", "error: \"Panel/F\" takes a number value (FLOAT).", ""},
        {"Panel/D", "0.1", "Wrote 0.1000 to Panel/D.", "DOUBLE(0.1000)"},
        {"Panel/B", "true", "Wrote true to Panel/B.", "BOOL(True)"},
        {"Panel/B", "1", "error: \"Panel/B\" takes a boolean value (BOOL).", ""},
        {"Panel/S", "\"hello there\"", "Wrote hello there to Panel/S.", "STRING(hello there)"},
        {"Panel/S", "\"a)b\"", "error: A string value for \"Panel/S\" cannot contain ')'.", ""},
        {"Panel/S", "5", "error: \"Panel/S\" takes a string value (STRING).", ""},
        {"Panel/Id", "\"x\"", "error: \"Panel/Id\" holds a UUID, which MCP cannot write.", ""},
        {"Pump/Flow", "1.0", "error: \"Pump/Flow\" is an output and cannot be written. Use read_point to read it.", ""},
        {"Panel/Go", "true", "error: \"Panel/Go\" is a pulse point and takes no value. Use pulse_point to trigger it.", ""},
    };
    for (const auto &c : cases) {
        std::string id = c.point;
        size_t slash = id.find('/');
        // Looks the point up by its system id, "Panel/U8" becoming PANEL's uuid and ".U8", so that
        // the check does not rely on the label lookup of the tool.
        VirtualPoint *point = Point(std::string(id.substr(0, slash) == "Pump" ? PUMP_1 : PANEL) + "." + id.substr(slash + 1));
        ASSERT_NE(point, nullptr) << id;
        // Rows share their points, so "unchanged" means the value before this row and not the
        // starting one: after the refused 256, U8 still holds UI8(255) from the first row.
        std::string before = vmtest::Str(point->receivedValue);
        EXPECT_EQ(CallText(2, "write_point", std::string("{\"point\": \"") + c.point + "\", \"value\": " + c.value + "}"),
                  c.text) << c.point << " " << c.value;
        // A write goes into receivedValue, from where the owner of the point takes it; the point's
        // own value is not what is compared here.
        EXPECT_EQ(vmtest::Str(point->receivedValue), c.received[0] ? c.received : before) << c.point << " " << c.value;
    }
    // One byte over the limit of 128.
    const std::string long129(129, 's');
    EXPECT_EQ(CallText(2, "write_point", "{\"point\": \"Panel/S\", \"value\": \"" + long129 + "\"}"),
              "error: A string value for \"Panel/S\" is at most 128 bytes.");
    // A null or missing value is a fault of the request and gives a JSON-RPC error, unlike a value
    // of the wrong type, which gives a tool error with an explanation. Call is used because such
    // an error has no content text.
    EXPECT_EQ(Call(2, "write_point", R"J({"point": "Panel/S", "value": null})J"),
              R"J({"code":-32602,"message":"Invalid params for \"write_point\""})J");
    EXPECT_EQ(Call(2, "write_point", R"J({"point": "Panel/S"})J"),
              R"J({"code":-32602,"message":"Invalid params for \"write_point\""})J");

    // 55 is already the received value from the table above, so the repeated write succeeds and is
    // reported as "unchanged". "written" is what was sent and "value" what the point holds now,
    // which is still the 40 it was made with.
    json_t *result = Json(Call(2, "write_point", R"J({"point": "Pump/Speed", "value": 55})J"));
    json_t *structured = json_object_get(result, "structuredContent");
    EXPECT_TRUE(json_is_true(json_object_get(structured, "unchanged")));
    EXPECT_EQ(json_integer_value(json_object_get(structured, "written")), 55);
    EXPECT_EQ(json_integer_value(json_object_get(structured, "value")), 40) << "the owner has not taken it yet";
    json_decref(result);

    VirtualPoint *speed = Point(std::string(PUMP_1) + ".Speed");
    ASSERT_EQ(VirtualPoint_Connect(speed, (std::string(PANEL) + ".U8").c_str()), 0);
    // Marks the point as driven. The value 1 is valid for an I32, so the refusal can come only
    // from the connection.
    speed->hasConnections = 1;
    EXPECT_EQ(CallText(2, "write_point", R"J({"point": "Pump/Speed", "value": 1})J"),
              "error: \"Pump/Speed\" is driven by a connection and cannot be written.");
}

TEST_F(McpToolsTest, PulsePointsFireAndOthersAreRefused)
{
    Points();
    VirtualPoint *go = Point(std::string(PANEL) + ".Go");
    EXPECT_EQ(CallText(2, "pulse_point", R"J({"point": "Panel/Go"})J"), "Pulsed Panel/Go.");
    // The pulse value comes from the "pulse" entry of the point, since the caller sends none.
    EXPECT_EQ(vmtest::Str(go->receivedValue), "BOOL(True)");
    // The received value is still True from the first pulse, and a second one is accepted and
    // reported as pulsed all the same; there is no "unchanged" check here as for a write.
    json_t *result = Json(Call(2, "pulse_point", R"J({"point": "Panel/Go"})J"));
    EXPECT_TRUE(json_is_true(json_object_get(json_object_get(result, "structuredContent"), "pulsed")));
    json_decref(result);
    // Panel/B is a boolean like Go but has no pulse value. Each of the two tools refuses the
    // other's points and names the one to use.
    EXPECT_EQ(CallText(2, "pulse_point", R"J({"point": "Panel/B"})J"),
              "error: \"Panel/B\" is not a pulse point. Use write_point to set its value.");
    // With scope 1 the dispatch gives no response, so the refusal shows as "none" and not as a
    // tool error.
    EXPECT_EQ(Call(1, "pulse_point", R"J({"point": "Panel/Go"})J"), "none") << "a read token";
}
