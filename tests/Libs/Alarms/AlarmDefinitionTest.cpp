/* One definition's state machine, its documents, and its conditions over
 * real points of the device model. */
#include "VirtualTestSupport.h"

#include "Libs/Alarms/AlarmDefinition.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

using namespace vmtest;

namespace {

// Owns one AlarmDefinition for the length of a scope. The destructor disposes it, so hand on the
// pointer def.d and never copy the struct: a copy would dispose the same definition twice.
struct Definition {
    AlarmDefinition *d = nullptr;
    explicit Definition(const std::string &json)
    {
        json_t *document = Json(json);
        // A fatal assertion cannot be used in a constructor, so a failed Create is only recorded
        // and the test runs on with d as Create left it.
        EXPECT_EQ(AlarmDefinition_Create(document, &d), 0) << json;
        // The document is released before the definition is first used, so nothing in the
        // definition may depend on the caller's reference.
        json_decref(document);
    }
    ~Definition() { AlarmDefinition_Dispose(d); }
    // The compact text also pins the order of the keys, because jansson writes them in insertion
    // order unless told to sort. The dumped text belongs to the caller and is freed here; a failed
    // dump reads "none" instead of making a std::string from null.
    std::string Doc() const
    {
        json_t *document = AlarmDefinition_ToJSON(d);
        char *text = json_dumps(document, JSON_COMPACT);
        std::string out = text ? text : "none";
        free(text);
        json_decref(document);
        return out;
    }
};

/* A dynamic definition driven through a timeline: at each step the state
 * set from outside, an optional operator action, then an evaluation. */
struct Step {
    // The evaluation time handed to the definition, in the unit of its delay. No real clock is
    // involved, so a timeline of seconds runs at once.
    uint64_t at;
    int state;          /* -1 unchanged */
    const char *action; /* "sign", "unsign", "block", "unblock" or "" */
    // Expected after the step's evaluation, not between the action and the evaluation.
    int alarming, isSigned, counter, delayRunning;
};

// State and action come before the evaluation, so a step shows their combined effect: in {4000,
// -1, "sign", 0, 0, 0, 0} the signature and the end of the alarm fall into one step.
void Drive(AlarmDefinition *d, const char *name, const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        if (s.state >= 0)
            AlarmDefinition_SetState(d, (uint8_t)s.state);
        std::string action = s.action;
        if (action == "sign")
            AlarmDefinition_Sign(d);
        else if (action == "unsign")
            AlarmDefinition_Unsign(d);
        else if (action == "block")
            AlarmDefinition_Block(d);
        else if (action == "unblock")
            AlarmDefinition_Unblock(d);
        AlarmDefinition_Evaluate(d, s.at);
        std::string where = std::string(name) + " at " + std::to_string(s.at);
        EXPECT_EQ(s.alarming, d->alarming) << where;
        EXPECT_EQ(s.isSigned, d->isSigned) << where;
        EXPECT_EQ(s.counter, (int)d->counter) << where;
        EXPECT_EQ(s.delayRunning, d->delayRunning) << where;
        // The next evaluation is planned from the time passed in, whatever the outcome, so this
        // holds for blocked and idle steps too.
        EXPECT_EQ(s.at + d->evalInterval, d->nextEval) << where;
    }
}

}  // namespace

TEST(AlarmDefinitionTest, DelaySigningBlockingAndCountingFollowTheCondition)
{
    {
        Definition def(R"({"id": "a", "dynamic": true, "delay": 5000})");
        // The delay counts from the evaluation that first saw the condition: begun at 0, it has
        // 1000 left at 4000 and is over at exactly 5000, so the limit itself already raises the
        // alarm.
        Drive(def.d, "starts when the delay has run out, not before",
            {{0, 1, "", 0, 0, 0, 1}, {1000, -1, "", 0, 0, 0, 1}, {4000, -1, "", 0, 0, 0, 1},
             {5000, -1, "", 1, 0, 1, 0}});
        EXPECT_EQ(AlarmDefinition_GetRemainingDelay(def.d, 5000), 0u);
    }
    {
        Definition def(R"({"id": "a", "dynamic": true, "delay": 5000})");
        // The second delay begins at 4000. At 8000 only 4000 of the 5000 have passed; had the
        // start at 0 survived the gap, the alarm would already be on there.
        Drive(def.d, "a condition that clears restarts the delay",
            {{0, 1, "", 0, 0, 0, 1}, {3000, 0, "", 0, 0, 0, 0}, {4000, 1, "", 0, 0, 0, 1},
             {8000, -1, "", 0, 0, 0, 1}, {9000, -1, "", 1, 0, 1, 0}});
    }
    {
        // Without a delay the alarm still takes two evaluations: the first starts a delay of zero,
        // the next finds it over.
        Definition def(R"({"id": "a", "dynamic": true})");
        Drive(def.d, "unsigned stays on; signing ends it once clear, counter 0",
            {{0, 1, "", 0, 0, 0, 1}, {1000, -1, "", 1, 0, 1, 0}, {2000, 0, "", 1, 0, 1, 0},
             {3000, -1, "", 1, 0, 1, 0}, {4000, -1, "sign", 0, 0, 0, 0}});
        EXPECT_EQ(AlarmDefinition_Sign(def.d), -2) << "nothing to sign any more";
    }
    {
        Definition def(R"({"id": "a", "dynamic": true})");
        // The counter follows starts of the alarm, not of the condition. Signing at 2000 sets it
        // to 0, the new start at 6000 makes it 1, and the condition returning at 8000 leaves it at
        // 1 because the unsigned alarm never went off. The "unsign" at 9000 finds no signature and
        // changes nothing.
        Drive(def.d, "signed while still true stays on until clear; starts counted until signed",
            {{0, 1, "", 0, 0, 0, 1}, {1000, -1, "", 1, 0, 1, 0}, {2000, -1, "sign", 1, 1, 0, 0},
             {3000, -1, "", 1, 1, 0, 0}, {4000, 0, "", 0, 0, 0, 0}, {5000, 1, "", 0, 0, 0, 1},
             {6000, -1, "", 1, 0, 1, 0}, {7000, 0, "", 1, 0, 1, 0}, {8000, 1, "", 1, 0, 1, 0},
             {9000, 0, "unsign", 1, 0, 1, 0}});
    }
    {
        Definition def(R"({"id": "a", "dynamic": true, "delay": 1500})");
        // The time spent blocked does not count: the delay begins at 2000, although the condition
        // has been true since 0. It is due at 3500, between two evaluations, so the alarm comes
        // with the one at 4000.
        Drive(def.d, "blocked starts no delay; unblocking lets the next evaluation start it",
            {{0, 1, "block", 0, 0, 0, 0}, {1000, -1, "", 0, 0, 0, 0}, {2000, -1, "unblock", 0, 0, 0, 1},
             {3000, -1, "", 0, 0, 0, 1}, {4000, -1, "", 1, 0, 1, 0},
             {5000, -1, "block", 1, 0, 1, 0}});   /* blocking does not end an alarm that is on */
    }
}

TEST(AlarmDefinitionTest, RemainingDelayFollowsAChangedDelay)
{
    Definition def(R"({"id": "a", "dynamic": true, "delay": 5000, "eval_interval": 250})");
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(def.d, 0), 0u) << "no delay running";
    AlarmDefinition_SetState(def.d, 1);
    AlarmDefinition_Evaluate(def.d, 10000);
    EXPECT_EQ(def.d->nextEval, 10250u);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(def.d, 12000), 3000u);
    // A running delay keeps its start, not its end, so a new length applies at once: begun at
    // 10000, it now ends at 11000 instead of 15000.
    AlarmDefinition_SetDelay(def.d, 1000);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(def.d, 10500), 500u);
    // 11000 - 12000 would wrap around in unsigned arithmetic; a moment already past has to give 0.
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(def.d, 12000), 0u) << "the moment lies behind";
    AlarmDefinition_Evaluate(def.d, 11000);
    EXPECT_EQ(def.d->alarming, 1);
}

TEST(AlarmDefinitionTest, DocumentsKeepTheirOrderKindsAndDefaults)
{
    Definition plain(R"({})");
    // 32 hex digits and 4 hyphens. An empty document is enough to make a definition.
    EXPECT_EQ(strlen(plain.d->id), 36u) << "a fresh uuid text";
    Definition other(R"({})");
    EXPECT_STRNE(plain.d->id, other.d->id);

    // Values of the wrong kind do not fail the load but fall back to defaults: the text "5000"
    // gives delay 0, and "yes" gives signed false. The aid is kept in 8 bits, so 300 becomes 300 -
    // 256 = 44.
    Definition def(R"({"id": "pump", "priority": 3, "aid": 300, "title": "Pump \"P1\" ä", "delay": "5000",
                       "eval_interval": 2000, "state": 1, "alarming": true, "signed": "yes", "counter": 7,
                       "conditions": {"logic": "or", "conditions": []}})");
    EXPECT_EQ(def.Doc(),
              R"({"id":"pump","dynamic":false,"priority":3,"aid":44,"title":"Pump \"P1\" ä","description":"",)"
              R"("delay":0,"eval_interval":2000,"state":false,"alarming":true,"signed":false,"blocked":false,)"
              R"("counter":7,"conditions":{"logic":"OR","conditions":[]}})");
    // The list form carries only what a row shows; the description, the timing, the state and the
    // conditions are left out.
    json_t *list = AlarmDefinition_ToListJSON(def.d);
    char *text = json_dumps(list, JSON_COMPACT);
    EXPECT_STREQ(text, R"({"id":"pump","priority":3,"aid":44,"title":"Pump \"P1\" ä","alarming":true,)"
                       R"("signed":false,"blocked":false,"counter":7})");
    free(text);
    json_decref(list);

    AlarmDefinition *none = nullptr;
    EXPECT_EQ(AlarmDefinition_Create(nullptr, &none), -1);
    EXPECT_EQ(AlarmDefinition_ToJSON(nullptr), nullptr);
    EXPECT_EQ(AlarmDefinition_Sign(nullptr), -1);
    EXPECT_EQ(AlarmDefinition_Block(nullptr), -1);
}

TEST(AlarmDefinitionTest, UpdatesChangeOnlyWhatTheyMayAndNothingOnABadGroup)
{
    // The delimiter J is needed because the text holds UI8(1)", whose )" would end a plain raw
    // string.
    Definition def(R"J({"id": "pump", "title": "Pump", "delay": 100,
                       "conditions": {"logic": "AND", "conditions": [{"point": "x.y", "operator": ">", "value": "UI8(1)"}]}})J");
    // The rows run in order on the same definition, so each starts from what the one before left:
    // the last expects the title "New" and the delay 7 set by the third. Moving a row changes what
    // the later ones must expect.
    struct {
        const char *name;
        const char *update;
        int code;
        const char *title;
        uint32_t delay;
        int leaves;
    } cases[] = {
        {"kinds that do not fit keep the field", R"({"title": 5, "delay": "9", "blocked": 1})", 0, "Pump", 100, 1},
        {"a group that cannot be made changes nothing",
         R"({"title": "New", "delay": 7, "conditions": {"logic": "AND"}})", -3, "Pump", 100, 1},
        {"the id and the kind stay", R"({"id": "../x", "dynamic": true, "title": "New", "delay": 7})", 0, "New", 7, 1},
        {"an object group replaces the whole tree", R"({"conditions": {"logic": "OR", "conditions": []}})", 0, "New",
         7, 0},
    };
    for (auto &c : cases) {
        // Cleared for each row, so that the check below sees this update alone. An accepted update
        // marks the definition dirty even if no field took a new value, as in the first row; a
        // refused one must leave the mark at 0.
        def.d->dirty = 0;
        json_t *update = Json(c.update);
        // In the second row title and delay are valid, yet neither may change: the group has to be
        // known good before any field is written.
        EXPECT_EQ(AlarmDefinition_UpdateFromJSON(def.d, update), c.code) << c.name;
        json_decref(update);
        EXPECT_STREQ(def.d->title, c.title) << c.name;
        EXPECT_EQ(def.d->delay, c.delay) << c.name;
        EXPECT_EQ(def.d->blocked, 0) << c.name;
        EXPECT_STREQ(def.d->id, "pump") << c.name;
        EXPECT_EQ(def.d->dynamic, 0) << c.name;
        // Fatal, since the next line reads through the pointer.
        ASSERT_NE(def.d->conditions, nullptr) << c.name;
        EXPECT_EQ((int)def.d->conditions->entries.count, c.leaves) << c.name;
        EXPECT_EQ(def.d->dirty, c.code == 0) << c.name;
    }
    // A dynamic definition takes no updates through this call, however harmless the field.
    Definition dynamic(R"({"id": "b", "dynamic": true})");
    json_t *update = Json(R"({"title": "x"})");
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(dynamic.d, update), -2);
    json_decref(update);
}

namespace {

// Conditions find their points by the name "<device>.<point>", so the fixture sets up a device
// whose points the tests can fill before a group is evaluated.
struct ConditionTest : ManagerTest {
    VirtualPoint *temp = nullptr, *mode = nullptr, *on = nullptr, *count = nullptr;

    void SetUp() override
    {
        ManagerTest::SetUp();
        Device(DEV_A, R"([{"name": "Temp", "type": 10}, {"name": "Mode", "type": 12}, {"name": "On", "type": 9},
                           {"name": "Count", "type": 7}])");
        temp = Point(std::string(DEV_A) + ".Temp");
        mode = Point(std::string(DEV_A) + ".Mode");
        on = Point(std::string(DEV_A) + ".On");
        count = Point(std::string(DEV_A) + ".Count");
    }
    static void Set(VirtualPoint *point, const char *text)
    {
        ComValue value;
        // A fatal assertion leaves only this helper, not the test that called it: after a bad text
        // the point keeps its earlier value and the test goes on.
        ASSERT_GT(ComValue_Parse(text, &value), 0) << text;
        VirtualPoint_SetValue(point, &value);
    }
    static int Evaluate(const std::string &groupJson)
    {
        json_t *document = Json(groupJson);
        AlarmConditionGroup *group = nullptr;
        EXPECT_EQ(AlarmConditionGroup_Create(document, &group), 0) << groupJson;
        json_decref(document);
        // The group is evaluated on its own, without a definition, so no delay, signature or block
        // plays into the result.
        int result = AlarmConditionGroup_Evaluate(group);
        AlarmConditionGroup_Dispose(group);
        return result;
    }
    // The parts are joined without escaping, so none of them may contain a quote or a backslash.
    static std::string Leaf(const char *point, const char *op, const char *value)
    {
        return std::string(R"({"point": ")") + DEV_A + "." + point + R"(", "operator": ")" + op +
               R"(", "value": ")" + value + "\"}";
    }
    // Takes entries already joined by commas, or an empty text for a group without any; a Group
    // may itself be an entry.
    static std::string Group(const char *logic, const std::string &entries)
    {
        return std::string(R"({"logic": ")") + logic + R"(", "conditions": [)" + entries + "]}";
    }
};

}  // namespace

TEST_F(ConditionTest, LeavesCompareByTheKindsOfBothValues)
{
    // Chosen to lie just off 21.5: the rows below expect both "==" and ">" to hold, so equality
    // allows a small tolerance while the ordering compares the plain numbers.
    Set(temp, "FLOAT(21.50004)");
    Set(mode, "STRING(heat)");
    Set(on, "BOOL(True)");
    Set(count, "I32(-3)");
    struct {
        const char *point, *op, *value;
        int result;
    } cases[] = {
        {"Temp", "==", "DOUBLE(21.5)", 1},
        {"Temp", "!=", "DOUBLE(21.5)", 0},
        {"Temp", "=>", "DOUBLE(21.5)", 1},          /* unknown operators compare for equality */
        {"Temp", ">", "DOUBLE(21.5)", 1},
        {"Temp", ">=", "UI8(22)", 0},
        {"Temp", "<", "UI8(22)", 1},
        {"Count", "<=", "I32(-3)", 1},
        {"Count", "<", "DOUBLE(-3.0)", 0},
        {"Count", ">", "BOOL(False)", 0},           /* mixed with a bool: as numbers, 0.0 */
        {"On", "==", "UI8(1)", 1},
        {"Mode", "==", "STRING(heat)", 1},
        {"Mode", "!=", "STRING(heat)", 0},
        {"Mode", "==", "STRING(hea)", 0},
        {"Mode", ">", "STRING(a)", 0},              /* texts know only == and != */
        {"On", "==", "BOOL(true)", 1},
        {"On", "!=", "BOOL(False)", 1},
        {"On", ">=", "BOOL(True)", 0},
        {"Missing", "==", "UI8(0)", 0},             /* no such point */
    };
    // A group of one leaf has the result of that leaf.
    for (auto &c : cases)
        EXPECT_EQ(Evaluate(Group("AND", Leaf(c.point, c.op, c.value))), c.result)
            << c.point << " " << c.op << " " << c.value;
    // The detour is needed: 21.5002 differs from the stored 21.50004 by only 0.00016 and would not
    // be taken, leaving the old value, which still equals 21.5. Coming from 30 it is stored, and
    // its distance of 0.0002 is outside the tolerance.
    Set(temp, "FLOAT(30)");                              /* points take changes of 0.01 or more */
    Set(temp, "FLOAT(21.5002)");
    EXPECT_EQ(Evaluate(Group("AND", Leaf("Temp", "==", "DOUBLE(21.5)"))), 0);
}

TEST_F(ConditionTest, GroupsNestSkipMalformedEntriesAndReadLogicLeniently)
{
    Set(count, "I32(5)");
    std::string yes = Leaf("Count", "==", "I32(5)"), no = Leaf("Count", "==", "I32(6)");
    // The malformed row proves that bad entries are dropped and not counted as false: one false
    // among them would turn the AND to 0, but the single good leaf decides. An empty AND is false,
    // so a group without usable entries raises no alarm.
    struct {
        const char *name;
        std::string group;
        int result;
    } cases[] = {
        {"empty AND is false", Group("AND", ""), 0},
        {"empty OR is false", Group("OR", ""), 0},
        {"and in lower case is AND", Group("and", yes + "," + no), 0},
        {"XOR is OR", Group("XOR", yes + "," + no), 1},
        {"AND of trues", Group("AND", yes + "," + yes), 1},
        {"nested", Group("AND", yes + "," + Group("OR", no + "," + yes)), 1},
        {"nested false", Group("OR", no + "," + Group("AND", no + "," + yes)), 0},
        {"malformed entries are dropped",
         Group("AND", std::string("null, 3, {\"point\": \"a.b\"},") +
                          R"J({"point": "a.b", "operator": "==", "value": "BUFFER(00)"},)J" +
                          R"({"logic": "AND"},)" + yes),
         1},
    };
    for (auto &c : cases)
        EXPECT_EQ(Evaluate(c.group), c.result) << c.name;

    AlarmConditionGroup *group = nullptr;
    // The same defects that drop a nested group fail the outermost one with a code. Logic must be
    // a text, though any text will do; conditions must be an array, though it may be empty.
    struct {
        const char *json;
        int code;
    } errors[] = {
        {R"({"conditions": []})", -2},
        {R"({"logic": 1, "conditions": []})", -2},
        {R"({"logic": "AND"})", -3},
        {R"({"logic": "AND", "conditions": {}})", -3},
    };
    for (auto &e : errors) {
        json_t *document = Json(e.json);
        EXPECT_EQ(AlarmConditionGroup_Create(document, &group), e.code) << e.json;
        json_decref(document);
    }
    EXPECT_EQ(AlarmConditionGroup_Create(nullptr, &group), -1);
}

TEST_F(ConditionTest, GroupsWriteBackTheirLeavesInTextForm)
{
    // Writing back normalizes and does not echo the input: "or" becomes "OR", the unknown operator
    // "=>" becomes the "==" it acts as, and 21.5 is written with two decimals.
    std::string text = Group("or", Leaf("Temp", "=>", "FLOAT(21.5)") + "," +
                                       Group("AND", Leaf("Mode", "!=", "STRING(off)")));
    json_t *document = Json(text);
    AlarmConditionGroup *group = nullptr;
    ASSERT_EQ(AlarmConditionGroup_Create(document, &group), 0);
    json_decref(document);
    json_t *written = AlarmConditionGroup_ToJSON(group);
    char *dumped = json_dumps(written, JSON_COMPACT);
    EXPECT_EQ(std::string(dumped), std::string(R"({"logic":"OR","conditions":[{"point":")") + DEV_A +
                                       R"J(.Temp","operator":"==","value":"FLOAT(21.50)"},{"logic":"AND",)J" +
                                       R"("conditions":[{"point":")" + DEV_A +
                                       R"J(.Mode","operator":"!=","value":"STRING(off)"}]}]})J");
    free(dumped);
    json_decref(written);
    AlarmConditionGroup_Dispose(group);
}

TEST_F(ConditionTest, ConditionsPeekWithoutTakingTheOwnersNewValue)
{
    Set(count, "I32(1)");
    ComValue value, nine;
    ComValue_Parse("I32(9)", &nine);
    // The delivered 9 waits beside the current 1 until the owner fetches it.
    ASSERT_EQ(VirtualPoint_ReceivedValue(count, &nine), 0);   /* a client delivers */

    Definition def(std::string(R"({"id": "c", "conditions": )") + Group("AND", Leaf("Count", "==", "I32(1)")) + "}");
    AlarmDefinition_Evaluate(def.d, 1000);
    EXPECT_EQ(def.d->state, 1) << "the current value, the owner's";
    // Fetching takes the delivery and makes 9 the current value. Had the evaluation above fetched
    // it, the owner would have missed the change; without this call the next evaluation would
    // still compare 1.
    EXPECT_EQ(VirtualPoint_GetValue(count, &value), 0) << "the owner still sees the delivery as new";
    EXPECT_EQ(ComValue_ToDouble(&value), 9.0);
    AlarmDefinition_Evaluate(def.d, 2000);
    EXPECT_EQ(def.d->state, 0);
    // The condition turned false before the alarm came on, so no delay may be left running from
    // the evaluation at 1000.
    EXPECT_EQ(def.d->delayRunning, 0);
}
