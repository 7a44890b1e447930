#include "Libs/Shelly/ShellyDescriptor.h"
#include "Libs/Shelly/ShellyIdentity.h"
#include "Libs/HTTP/SimpleHTTPClient.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Catalog : ::testing::Test {
    LogCapture log;
    void SetUp() override { ASSERT_EQ(ShellyDescriptor_Load(), 0); }
    void TearDown() override { ShellyDescriptor_Dispose(); }
};

json_t *Devices()
{
    return json_object_get(ShellyDescriptor_Catalog(), "devices");
}

ShellyIdentity Identity(int gen, const char *type, const char *model, const char *profile = "", const char *app = "")
{
    ShellyIdentity id;
    ShellyIdentity_Clear(&id);
    id.gen = gen;
    snprintf(id.type, sizeof(id.type), "%s", type);
    snprintf(id.model, sizeof(id.model), "%s", model);
    snprintf(id.profile, sizeof(id.profile), "%s", profile);
    snprintf(id.app, sizeof(id.app), "%s", app);
    return id;
}

std::string Name(json_t *descriptor)
{
    const char *name = json_string_value(json_object_get(descriptor, "name"));
    return name ? name : "<none>";
}

std::string FirstPoint(json_t *descriptor)
{
    const char *name = json_string_value(json_object_get(json_array_get(json_object_get(descriptor, "points"), 0), "name"));
    return name ? name : "<none>";
}

TEST_F(Catalog, HoldsEveryDescriptorInTheSchemaWithTheCounts)
{
    ASSERT_TRUE(json_is_array(Devices()));
    EXPECT_EQ(json_integer_value(json_object_get(ShellyDescriptor_Catalog(), "version")), 1);
    std::map<int, int> perGen;
    int byType = 0, byModel = 0, covers = 0, points = 0, outs = 0, ins = 0;
    const std::set<int> types = {1, 9, 10, 12};
    const std::set<int> intervals = {2000, 3000, 5000, 10000, 30000, 60000};
    const std::regex laterPoll("/rpc/(Switch|Cover|Light|Input|EM|EM1|PM1|Temperature|Humidity|DevicePower|RGBW|Flood|"
                               "Smoke)\\.GetStatus\\?id=[0-9]+");
    const std::regex firstSet("/(relay/[0-3]|light/0|color/0|thermostats/0)\\?.*");
    const std::regex laterSet("/rpc/(Switch\\.Set|Light\\.Set|RGBW\\.Set|Cover\\.GoToPosition)\\?.*|/rpc/Cover\\.\\{value\\}\\?.*");
    size_t index;
    json_t *d;
    json_array_foreach(Devices(), index, d) {
        SCOPED_TRACE(Name(d) + " #" + std::to_string(index));
        json_t *match = json_object_get(d, "match");
        int gen = (int)json_integer_value(json_object_get(match, "gen"));
        perGen[gen]++;
        bool type = json_is_string(json_object_get(match, "type"));
        bool model = json_is_string(json_object_get(match, "model"));
        EXPECT_NE(type, model) << "a product code of one kind";
        EXPECT_EQ(type, gen == 1);
        byType += type;
        byModel += model;
        if (json_object_get(match, "profile")) {
            EXPECT_STREQ(json_string_value(json_object_get(match, "profile")), "cover");
            covers++;
        }
        EXPECT_TRUE(json_is_string(json_object_get(d, "image")));
        std::set<std::string> names;
        int legs = 0;
        size_t p;
        json_t *point;
        json_array_foreach(json_object_get(d, "points"), p, point) {
            points++;
            std::string name = json_string_value(json_object_get(point, "name"));
            EXPECT_TRUE(names.insert(name).second) << "point names are unique: " << name;
            json_t *out = json_object_get(point, "out");
            json_t *in = json_object_get(point, "in");
            EXPECT_TRUE(out || in) << name;
            if (out) {
                outs++, legs++;
                EXPECT_TRUE(types.count((int)json_integer_value(json_object_get(out, "type")))) << name;
                std::string set = json_string_value(json_object_get(out, "set"));
                EXPECT_TRUE(std::regex_match(set, gen == 1 ? firstSet : laterSet)) << set;
            }
            if (in) {
                ins++, legs++;
                EXPECT_TRUE(types.count((int)json_integer_value(json_object_get(in, "type")))) << name;
                EXPECT_TRUE(intervals.count((int)json_integer_value(json_object_get(in, "interval")))) << name;
                EXPECT_TRUE(json_is_string(json_object_get(in, "path"))) << name;
                std::string poll = json_string_value(json_object_get(in, "poll"));
                if (gen == 1)
                    EXPECT_EQ(poll, "/status");
                else
                    EXPECT_TRUE(std::regex_match(poll, laterPoll)) << poll;
            }
        }
        EXPECT_LE(legs, 32) << "a device holds 32 legs";
    }
    EXPECT_EQ(json_array_size(Devices()), 147u);
    EXPECT_EQ(perGen, (std::map<int, int>{{1, 35}, {2, 68}, {3, 26}, {4, 18}}));
    EXPECT_EQ(byType, 35);
    EXPECT_EQ(byModel, 112);
    EXPECT_EQ(covers, 15);
    EXPECT_EQ(points, 571);
    EXPECT_EQ(outs, 216);
    EXPECT_EQ(ins, 549);
}

TEST_F(Catalog, NamesTheProductsInOrder)
{
    const std::vector<std::pair<const char *, int>> names = {
        {"Shelly 1", 1}, {"Shelly 1L", 1}, {"Shelly 1PM", 1}, {"Shelly 2", 1}, {"Shelly 2.5", 1}, {"Shelly 4Pro", 1},
        {"Shelly Plug S", 1}, {"Shelly Plug", 1}, {"Shelly Plug US", 1}, {"Shelly Uni", 1}, {"Shelly Dimmer", 1},
        {"Shelly Dimmer 2", 1}, {"Shelly GU10 Dimmer", 1}, {"Shelly Vintage", 1}, {"Shelly Duo", 2},
        {"Shelly RGBW2", 1}, {"Shelly Color Bulb", 1}, {"Shelly Bulb", 2}, {"Shelly EM", 1}, {"Shelly 3EM", 1},
        {"Shelly i3", 1}, {"Shelly Button1", 2}, {"Shelly H&T", 1}, {"Shelly Flood", 1}, {"Shelly Door/Window", 1},
        {"Shelly Door/Window 2", 1}, {"Shelly Motion", 1}, {"Shelly Motion 2", 1}, {"Shelly Gas", 1},
        {"Shelly Smoke", 1}, {"Shelly Sense", 1}, {"Shelly TRV", 1}, {"Shelly Plus 1", 2}, {"Shelly Plus 1 Mini", 1},
        {"Shelly Plus 1PM", 2}, {"Shelly Plus 1PM Mini", 1}, {"Shelly Plus 2PM", 3}, {"Shelly Plus 2PM (Cover)", 3},
        {"Shelly Plus Plug S", 2}, {"Shelly Plus Plug IT", 1}, {"Shelly Plus Plug UK", 1}, {"Shelly Plus Plug US", 1},
        {"Shelly Plus PM Mini", 1}, {"Shelly Plus I4", 2}, {"Shelly Plus H&T", 1}, {"Shelly Plus Smoke", 1},
        {"Shelly Plus Uni", 1}, {"Shelly Plus RGBW PM", 1}, {"Shelly Plus Wall Dimmer", 1},
        {"Shelly Plus 0-10V Dimmer", 1}, {"Shelly Plus 10V", 1}, {"Shelly Pro 1", 4}, {"Shelly Pro 1PM", 4},
        {"Shelly Pro 2", 4}, {"Shelly Pro 2 (Cover)", 4}, {"Shelly Pro 2PM", 3}, {"Shelly Pro 2PM (Cover)", 3},
        {"Shelly Pro 3", 1}, {"Shelly Pro 4PM", 3}, {"Shelly Pro Dimmer 1PM", 1}, {"Shelly Pro Dimmer 2PM", 1},
        {"Shelly Pro Dimmer 0/1-10V PM", 1}, {"Shelly Pro Dual Cover PM", 2}, {"Shelly Pro EM", 1},
        {"Shelly Pro 3EM", 4}, {"Shelly Pro RGBWW PM", 1}, {"Shelly Wall Display", 4}, {"Shelly 1 Gen3", 1},
        {"Shelly 1L Gen3", 1}, {"Shelly 1 Mini Gen3", 1}, {"Shelly 1PM Gen3", 1}, {"Shelly 1PM Mini Gen3", 1},
        {"Shelly 2L Gen3", 1}, {"Shelly 2L Gen3 (Cover)", 1}, {"Shelly 2PM Gen3", 1}, {"Shelly 2PM Gen3 (Cover)", 1},
        {"Shelly 3EM-63 Gen3", 1}, {"Shelly EM Gen3", 1}, {"Shelly H&T Gen3", 1}, {"Shelly AZ H&T", 1},
        {"Shelly I4 Gen3", 1}, {"Shelly Dimmer Gen3", 1}, {"Shelly DALI Dimmer Gen3", 1},
        {"Shelly Dimmer 0/1-10V PM Gen3", 1}, {"Shelly Plug S Gen3", 1}, {"Shelly AZ Plug", 1},
        {"Shelly Outdoor Plug S Gen3", 1}, {"Shelly Plug M Gen3", 1}, {"Shelly Plug PM Gen3", 1},
        {"Shelly PM Mini Gen3", 1}, {"Shelly Shutter", 1}, {"Shelly Duo Bulb Gen3", 1},
        {"Shelly Multicolor Bulb Gen3", 1}, {"Shelly 1 Gen4", 1}, {"Shelly 1L Gen4", 1}, {"Shelly 1 Mini Gen4", 1},
        {"Shelly 1PM Gen4", 1}, {"Shelly 1PM Mini Gen4", 1}, {"Shelly 2L Gen4", 1}, {"Shelly 2L Gen4 (Cover)", 1},
        {"Shelly 2PM Gen4", 1}, {"Shelly 2PM Gen4 (Cover)", 1}, {"Shelly EM Mini Gen4", 1}, {"Shelly Dimmer Gen4", 1},
        {"Shelly I4 Gen4", 1}, {"Shelly Plug US Gen4", 1}, {"Shelly Power Strip 4 Gen4", 3}, {"Shelly Flood Gen4", 1},
        {"Shelly Flood S Gen4", 1}};
    std::vector<std::string> expected, got;
    for (const auto &n : names)
        for (int i = 0; i < n.second; i++)
            expected.push_back(n.first);
    size_t index;
    json_t *d;
    json_array_foreach(Devices(), index, d) got.push_back(Name(d));
    EXPECT_EQ(got, expected);
}

/* The rows the catalog's form is fixed by, as they must read. */
TEST_F(Catalog, HoldsTheReferenceRowsVerbatim)
{
    const char *rows[] = {
        R"J({"match":{"gen":1,"type":"SHSW-1"},"name":"Shelly 1","image":"shelly_1","points":[{"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}}]})J",
        R"J({"match":{"gen":1,"type":"SHDM-2"},"name":"Shelly Dimmer 2","image":"shelly_dimmer2","points":[{"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},{"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}]})J",
        R"J({"match":{"gen":1,"type":"SHHT-1"},"name":"Shelly H&T","image":"shelly_ht","points":[{"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},{"name":"humidity","in":{"type":10,"poll":"/status","path":"hum/value","interval":30000}},{"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}]})J",
        R"J({"match":{"gen":2,"model":"SNSW-001X16EU"},"name":"Shelly Plus 1","image":"shelly_plus1","points":[{"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},{"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}]})J",
        R"J({"match":{"gen":2,"model":"SNSW-002P16EU","profile":"cover"},"name":"Shelly Plus 2PM (Cover)","image":"shelly_plus2pm_cover","points":[{"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},{"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},{"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},{"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}]})J"};
    for (const char *row : rows) {
        json_t *want = json_loads(row, 0, nullptr);
        ASSERT_NE(want, nullptr);
        bool found = false;
        size_t index;
        json_t *d;
        json_array_foreach(Devices(), index, d) found = found || json_equal(d, want);
        EXPECT_TRUE(found) << row;
        json_decref(want);
    }
}

TEST_F(Catalog, MatchesAnIdentityToItsProduct)
{
    struct Case {
        ShellyIdentity identity;
        const char *name;
        const char *firstPoint;
    } cases[] = {
        {Identity(1, "SHSW-1", ""), "Shelly 1", "relay0"},
        {Identity(2, "", "SNSW-002P16EU", "cover"), "Shelly Plus 2PM (Cover)", "cover0_cmd"},
        {Identity(2, "", "SNSW-002P16EU", "switch"), "Shelly Plus 2PM", "switch0"},
        {Identity(2, "", "SNSW-002P16EU"), "Shelly Plus 2PM", "switch0"},
        {Identity(2, "", "SNSW-001X16EU", "", "Plus1"), "Shelly Plus 1", "switch0"},
        {Identity(1, "SHXX-9", ""), "Shelly (generic)", "relay0"},
        {Identity(3, "", "S9ZZ-000"), "Shelly (generic)", "switch0"},
        {Identity(3, "", "SNSW-001X16EU"), "Shelly (generic)", "switch0"},      /* another generation */
        {Identity(4, "", "S4SW-001X16EU"), "Shelly 1 Gen4", "switch0"},
    };
    for (const Case &c : cases) {
        json_t *d = ShellyDescriptor_Match(&c.identity);
        EXPECT_EQ(Name(d), c.name) << c.identity.gen << " " << c.identity.type << c.identity.model << "/" << c.identity.profile;
        EXPECT_EQ(FirstPoint(d), c.firstPoint) << c.name;
    }
}

/* Scores on a catalog of the test's own: the highest wins, the earlier
 * on a tie, any present criterion that differs rules out. */
TEST_F(Catalog, ScoresCriteriaAndBreaksTiesByOrder)
{
    ASSERT_EQ(ShellyDescriptor_LoadString(R"J({"version":1,"devices":[
        {"name":"no match object"},
        {"match":{"gen":2},"name":"gen only"},
        {"match":{"gen":"2","app":"Plus1"},"name":"app, gen text absent"},
        {"match":{"gen":2,"app":"Plus1"},"name":"gen and app"},
        {"match":{"gen":2,"app":"Plus1"},"name":"gen and app, later"},
        {"match":{"gen":2,"model":"M","profile":"cover"},"name":"model and cover"},
        {"match":{"gen":2,"model":"M"},"name":"model"},
        {"match":{"type":"T"},"name":"type without gen"}]})J"), 0);
    struct Case {
        ShellyIdentity identity;
        const char *name;
    } cases[] = {
        {Identity(2, "", "X"), "gen only"},
        {Identity(2, "", "X", "", "Plus1"), "gen and app"},
        {Identity(3, "", "X", "", "Plus1"), "app, gen text absent"},
        {Identity(2, "", "M", "", "Plus1"), "model"},
        {Identity(2, "", "M", "cover", "Plus1"), "model and cover"},
        {Identity(5, "T", ""), "type without gen"},
        {Identity(1, "", ""), "Shelly (generic)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Name(ShellyDescriptor_Match(&c.identity)), c.name);
}

TEST_F(Catalog, ABadCatalogIsRefusedAndLeavesTheGenerics)
{
    struct Case {
        const char *text;
        int code;
        const char *message;
    } cases[] = {
        {"{not json", -1, "Failed to parse catalog"},
        {nullptr, -1, "Failed to parse catalog"},
        {R"J({"version":1,"devices":{}})J", -2, "Catalog has no 'devices' array"},
        {R"J({"version":1})J", -2, "Catalog has no 'devices' array"},
    };
    for (const Case &c : cases) {
        log.lines.clear();
        EXPECT_EQ(ShellyDescriptor_LoadString(c.text), c.code);
        EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "ShellyDescriptor", c.message), 1) << c.message;
        EXPECT_EQ(ShellyDescriptor_Catalog(), nullptr);
        ShellyIdentity id = Identity(1, "SHSW-1", "");
        EXPECT_EQ(Name(ShellyDescriptor_Match(&id)), "Shelly (generic)");
        id = Identity(2, "", "SNSW-001X16EU");
        EXPECT_EQ(FirstPoint(ShellyDescriptor_Match(&id)), "switch0");
    }
}

ComValue Value(const char *text)
{
    ComValue v;
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

std::string Format(const char *templ, const char *value, uint32_t size = 256)
{
    ComValue v = Value(value);
    char out[512];
    EXPECT_EQ(ShellyDescriptor_FormatURL(out, size, templ, &v), 0);
    return out;
}

TEST(ShellyURL, FillsPlaceholdersFromTheValue)
{
    struct Case {
        const char *templ;
        const char *value;
        const char *url;
    } cases[] = {
        {"/relay/0?turn={on:off}", "BOOL(True)", "/relay/0?turn=on"},
        {"/relay/0?turn={on:off}", "BOOL(False)", "/relay/0?turn=off"},
        {"/rpc/Switch.Set?id=0&on={true:false}", "UI8(2)", "/rpc/Switch.Set?id=0&on=true"},
        {"/rpc/Switch.Set?id=0&on={true:false}", "I32(-1)", "/rpc/Switch.Set?id=0&on=false"},
        {"/rpc/Switch.Set?id=0&on={true:false}", "STRING(True)", "/rpc/Switch.Set?id=0&on=true"},
        {"/rpc/Cover.GoToPosition?id=0&pos={value}", "UI8(40)", "/rpc/Cover.GoToPosition?id=0&pos=40"},
        {"/thermostats/0?target_t={value}", "FLOAT(21.5)", "/thermostats/0?target_t=21.5"},
        {"/thermostats/0?target_t={value}", "DOUBLE(-0.25)", "/thermostats/0?target_t=-0.25"},
        {"/x?v={value}", "BOOL(True)", "/x?v=true"},
        {"/x?v={value}", "I64(-9000000000)", "/x?v=-9000000000"},
        {"/rpc/Cover.{value}?id=0", "STRING(Open)", "/rpc/Cover.Open?id=0"},
        {"/x?v={other}&w={}", "UI8(1)", "/x?v=&w="},
        {"/x?v={value", "UI8(1)", "/x?v={value"},
        {"/x}{?v=1", "UI8(1)", "/x}{?v=1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Format(c.templ, c.value), c.url) << c.templ << " " << c.value;
    EXPECT_EQ(Format("/relay/0?turn={on:off}", "BOOL(True)", 12), "/relay/0?tu") << "cut to size - 1";
    char out[8];
    EXPECT_EQ(ShellyDescriptor_FormatURL(out, sizeof(out), nullptr, nullptr), -1);
    EXPECT_EQ(ShellyDescriptor_FormatURL(nullptr, 8, "/x", nullptr), -1);
}

/* A text value cannot add a path, a query or a header line: everything
 * but the unreserved characters is escaped, as Python's quote(safe="")
 * escapes it. */
TEST(ShellyURL, PercentEncodesTextValues)
{
    const std::vector<std::string> texts = {"Open", "../../settings?x=1", "a b&c=d#e", "x\r\nHost: evil",
                                            "100%", "~._-AZaz09", "{value}", "ä/ö"};
    std::string script = "import urllib.parse,sys\nfor t in sys.stdin.read().split('\\0')[:-1]:\n"
                         "    print(urllib.parse.quote(t, safe=''))\n";
    TempDir dir;
    std::string input;
    for (const std::string &t : texts)
        input += t + '\0';
    WriteWholeFile(dir.File("in"), input);
    WriteWholeFile(dir.File("q.py"), script);
    std::vector<std::string> expected = SplitLines(RunCommand("/usr/bin/python3 " + dir.File("q.py") + " < " + dir.File("in")));
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetString(&v, texts[i].c_str(), 1);
        char out[512];
        ASSERT_EQ(ShellyDescriptor_FormatURL(out, sizeof(out), "/rpc/Cover.{value}?id=0", &v), 0);
        EXPECT_EQ(out, "/rpc/Cover." + expected[i] + "?id=0") << texts[i];
    }
    char cut[8];
    EXPECT_EQ(SimpleHTTPClient_PercentEncode("ab c", cut, 5), 2u) << "an escape that does not fit is left out whole";
    EXPECT_STREQ(cut, "ab");
}

std::string Extract(const char *reply, const char *path, uint8_t type, int *code)
{
    ComValue v;
    ComValue_Clear(&v);
    *code = ShellyDescriptor_ExtractValue(reply, path, type, &v);
    return *code == 0 ? ComValue_ToString(&v) : "";
}

TEST(ShellyExtract, TakesTheValueAtThePathInTheType)
{
    const char *status = R"J({"relays":[{"ison":true},{"ison":false}],"tmp":{"value":21.5,"is_valid":true},
        "bat":{"value":87},"lights":[{"brightness":40.7}],"state":"open (75%)","n":0.0,"big":300,"neg":-3,"empty":[]})J";
    struct Case {
        const char *reply;
        const char *path;
        uint8_t type;
        int code;
        const char *value;
    } cases[] = {
        {status, "relays/0/ison", BOOL, 0, "BOOL(True)"},
        {status, "relays/1/ison", BOOL, 0, "BOOL(False)"},
        {R"J({"relays":[]})J", "relays/0/ison", BOOL, -2, ""},
        {status, "relays/2/ison", BOOL, -2, ""},
        {status, "relays/x/ison", BOOL, -2, ""},
        {status, "relays/-1/ison", BOOL, -2, ""},
        {status, "tmp/value/deeper", FLOAT, -2, ""},
        {status, "nothing", FLOAT, -2, ""},
        {status, "tmp/value", FLOAT, 0, "FLOAT(21.50)"},
        {status, "bat/value", FLOAT, 0, "FLOAT(87.00)"},
        {status, "tmp/is_valid", DOUBLE, 0, "DOUBLE(1.0000)"},
        {status, "bat/value", UI8, 0, "UI8(87)"},
        {status, "lights/0/brightness", UI8, 0, "UI8(40)"},
        {status, "tmp/is_valid", UI8, 0, "UI8(1)"},
        {status, "state", UI8, 0, "UI8(0)"},
        {status, "neg", I16, 0, "I16(-3)"},
        {status, "n", BOOL, 0, "BOOL(False)"},
        {status, "bat/value", BOOL, 0, "BOOL(True)"},
        {status, "state", STRING, 0, "STRING(open (75%))"},
        {status, "bat/value", STRING, 0, "STRING()"},
        {status, "state", 0, 0, "STRING(open (75%))"},
        {status, "state", 17, 0, "STRING(open (75%))"},
        {"not json", "state", STRING, -2, ""},
    };
    for (const Case &c : cases) {
        int code = 1;
        EXPECT_EQ(Extract(c.reply, c.path, c.type, &code), c.value) << c.path << " as " << (int)c.type;
        EXPECT_EQ(code, c.code) << c.path << " as " << (int)c.type;
    }
    int code = 0;
    Extract(status, "big", UI8, &code);
    EXPECT_LT(code, -2) << "300 does not fit UI8: the parse's own code";
    ComValue v;
    EXPECT_EQ(ShellyDescriptor_ExtractValue(nullptr, "a", BOOL, &v), -1);
    EXPECT_EQ(ShellyDescriptor_ExtractValue("{}", nullptr, BOOL, &v), -1);
}

TEST(ShellyIdentityParse, ReadsTheShellyDocument)
{
    struct Case {
        const char *text;
        int code;
        int gen;
        const char *type, *app, *model, *profile, *mac;
        int auth;
    } cases[] = {
        {R"J({"type":"SHSW-1","mac":"a4cf12f3b2c1","auth":false,"fw":"x"})J", 0, 1, "SHSW-1", "", "", "", "A4CF12F3B2C1", 0},
        {R"J({"gen":2,"app":"Plus1","model":"SNSW-001X16EU","mac":"A4CF12F3B2C2","auth_en":true,"profile":"cover"})J",
         0, 2, "", "Plus1", "SNSW-001X16EU", "cover", "A4CF12F3B2C2", 1},
        {R"J({"gen":3,"auth":false,"auth_en":true})J", 0, 3, "", "", "", "", "", 0},
        {R"J({"gen":"2","type":7,"mac":"a4cf12f3b2c1ff00"})J", 0, 1, "", "", "", "", "A4CF12F3B2C1", 0},
        {R"J({"type":"0123456789012345678901234567890123456789"})J", 0, 1, "0123456789012345678901234567890", "", "", "", "", 0},
        {"[1,2]", 0, 1, "", "", "", "", "", 0},
        {"<html>", -1, 1, "", "", "", "", "", 0},
        {nullptr, -1, 1, "", "", "", "", "", 0},
    };
    for (const Case &c : cases) {
        ShellyIdentity id;
        memset(&id, 0x5a, sizeof(id));
        EXPECT_EQ(ShellyIdentity_Parse(c.text, &id), c.code) << (c.text ? c.text : "null");
        EXPECT_EQ(id.gen, c.gen);
        EXPECT_STREQ(id.type, c.type);
        EXPECT_STREQ(id.app, c.app);
        EXPECT_STREQ(id.model, c.model);
        EXPECT_STREQ(id.profile, c.profile);
        EXPECT_STREQ(id.mac, c.mac);
        EXPECT_EQ(id.auth, c.auth);
    }
}

} // namespace
