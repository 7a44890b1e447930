/* Programs: reading and refusing documents, building and leaving out
 * blocks, wiring with its log texts, the tick, lookups and names. */
#include "LogicTestSupport.h"

#include "Libs/StateMachineWorker/StateMachineWorker.h"

using namespace logictest;

namespace {

// Two codes are in play: Logic_Initialize gives -3 for each refused document here, while the log
// line carries the reader's own code, -2 for the version and -4 for the "block" member.
struct ReadCase {
    const char *document;
    int result;             /* Logic_Initialize */
    int readCode;           /* in the log line; 0 none */
};

// The logged text is only the part after the common start of the message, which the test puts in
// front.
struct WireCase {
    const char *what;
    std::vector<std::string> blocks;
    const char *logged;     /* "" nothing */
};

} // namespace

// The version is reduced to a whole number first, so 3.9 and "3rd" both pass as 3, and a missing
// version is refused like version 2. A missing "block" array is an error only in an enabled
// program; with "enabled": false the document loads without blocks.
TEST_F(LogicTest, DocumentsAreReadOrRefusedWithTheirCodes)
{
    const ReadCase cases[] = {
        {R"J({"version": 3, "block": []})J", 0, 0},
        {R"J({"version": 3.9, "block": []})J", 0, 0},
        {R"J({"version": "3rd", "block": []})J", 0, 0},
        {R"J({"version": 2, "block": []})J", -3, -2},
        {R"J({"block": []})J", -3, -2},
        {R"J({"version": 3})J", -3, -4},
        {R"J({"version": 3, "enabled": true, "block": {}})J", -3, -4},
        {R"J({"version": 3, "enabled": false})J", 0, 0},
    };
    for (const ReadCase &c : cases) {
        log.lines.clear();
        Logic *logic = Load(c.document);
        EXPECT_EQ(lastResult, c.result) << c.document;
        std::string line = "Logics: Failed to read Logics application! Errorcode: " + std::to_string(c.readCode);
        EXPECT_EQ(log.Count(line), c.readCode ? 1 : 0) << c.document;
        // A refused document gives no program to look at, and the accepted ones hold no blocks.
        if (logic) {
            EXPECT_EQ(logic->blocks.count, 0);
        }
    }
    json_t *document = Json(R"J({"version": 3, "block": []})J");
    Logic *none = nullptr;
    // On failure the out pointer stays null, and the test still holds its own reference to the
    // document, which it drops below.
    EXPECT_EQ(Logic_Initialize(nullptr, nullptr, document, nullptr, &none), -1) << "no owner";
    EXPECT_EQ(none, nullptr);
    json_decref(document);
}

TEST_F(LogicTest, NameEnabledUuidAndTaskComeFromTheDocument)
{
    Logic *named = Load(R"J({"version": 3, "id": "6A1B2C3D-0000-4000-8000-000000000001", "name": "Pump",
                             "enabled": false})J");
    ASSERT_NE(named, nullptr);
    // The id is kept in lower case whatever the document uses, and the task name is made from that
    // form.
    EXPECT_STREQ(named->uuid.text, "6a1b2c3d-0000-4000-8000-000000000001");
    EXPECT_STREQ(named->name.text, "Pump");
    EXPECT_EQ(named->enabled, 0);
    EXPECT_EQ(wString_Compare(&named->task->name, "Logic/6a1b2c3d-0000-4000-8000-000000000001"), 0);
    /* No id, or one that does not parse: a random uuid, new at every load. */
    Logic *a = Load(R"J({"version": 3, "block": []})J");
    Logic *b = Load(R"J({"version": 3, "id": "not-a-uuid", "block": []})J");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(uuid_IsEmpty(a->uuid.data));
    EXPECT_NE(std::string(a->uuid.text), std::string(b->uuid.text));
    // These are the defaults for a document without "name" and "enabled".
    EXPECT_STREQ(a->name.text, "NoName!");
    EXPECT_EQ(a->enabled, 1);
    // The generated uuid names the task as well, so this name changes with each load.
    EXPECT_EQ(wString_Compare(&a->task->name, (std::string("Logic/") + a->uuid.text).c_str()), 0);
}

// An entry needs a numeric id, a type that can be built and a uuid that parses. #5 fails because
// its id is a text, and #6, #7 and #8 because of their types. #12 stays although its source #6 is
// gone: a missing source costs the connection, not the block.
TEST_F(LogicTest, BlocksThatCannotBeBuiltAreLeftOutAndTheRestLoads)
{
    Logic *logic = Load(Program({
        Block(1, 201),
        R"J({"type": 201, "uuid": "00000000-0000-4000-8000-000000000002"})J",
        R"J({"id": 3, "uuid": "00000000-0000-4000-8000-000000000003"})J",
        R"J({"id": 4, "type": 201})J",
        R"J({"id": "5", "type": 201, "uuid": "00000000-0000-4000-8000-000000000005"})J",
        Block(6, 605),
        Block(7, 1),
        Block(8, 1002),
        Block(9, 0),
        R"J({"id": 10, "type": 204, "uuid": "zz"})J",
        R"J({"id": 11, "type": 204, "uuid": "00000000-0000-0000-0000-000000000000"})J",
        Block(12, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 6) + "]"),
    }));
    ASSERT_NE(logic, nullptr);
    std::vector<uint32_t> ids;
    // Walking the list checks the order as well: the blocks that remain keep their document order.
    for (LinkedListNode *node = logic->blocks.head; node; node = node->next)
        ids.push_back(((LogicBlock *)node->data)->id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 9, 11, 12}));
    /* The all-zero uuid parses; only a uuid that does not parse is logged. */
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "Logics", "LogicBlock_Initialize: Block #10 has no valid uuid \"zz\""), 1);
    EXPECT_EQ(log.CountTag("Logics"), 1) << "the wiring to the missing block #6 is skipped silently";
}

TEST_F(LogicTest, WiringFailuresAreLoggedOrSkippedAsTheirCause)
{
    const std::string out = "Logics: Failed to connect output ";
    // An entry that is incomplete, names no existing block or gives the block as text is skipped
    // without a line. Only a terminal refused by a block that was found is logged. The last case
    // shows that the input is asked first: a DEC request to BOOL terminals is reported as the
    // input's refusal.
    const WireCase cases[] = {
        {"a good entry", {Block(1, 201), Block(2, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 1) + "]")}, ""},
        {"no such source", {Block(2, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 9) + "]")}, ""},
        {"incomplete", {Block(1, 201), Block(2, 204, "{}", R"J([{"type": "BOOL", "name": "Input", "block": 1}])J")}, ""},
        {"block as text", {Block(1, 201), Block(2, 204, "{}", R"J([{"type": "BOOL", "name": "Input", "output": "Output", "block": "1"}])J")}, ""},
        {"unknown input",
         {Block(1, 201), Block(2, 204, "{}", "[" + Wire("BOOL", "Inputx", "Output", 1) + "]")},
         "\"Output\" from block #1 to input \"Inputx\" of block #2 (GetInput returned False)"},
        {"unknown output",
         {Block(1, 201), Block(2, 204, "{}", "[" + Wire("BOOL", "Input", "Out", 1) + "]")},
         "\"Out\" from block #1 to input \"Input\" of block #2 (GetOutput returned False)"},
        {"other kind",
         {Block(1, 201), Block(2, 204, "{}", "[" + Wire("DEC", "Input", "Output", 1) + "]")},
         "\"Output\" from block #1 to input \"Input\" of block #2 (GetInput returned False)"},
    };
    for (const WireCase &c : cases) {
        log.lines.clear();
        Logic *logic = Load(Program(c.blocks));
        ASSERT_NE(logic, nullptr) << c.what;
        if (*c.logged)
            EXPECT_EQ(log.Texts(), (std::vector<std::string>{out + c.logged})) << c.what;
        else
            EXPECT_TRUE(log.lines.empty()) << c.what;
        Dispose(logic);
    }
}

/* A declined output leaves the slot empty even when an earlier wiring run
 * had filled it, so the input falls back to its default. */
TEST_F(LogicTest, AnOutputDeclinedOnARewiringClearsTheSlot)
{
    Logic *logic = Load(Program({Block(1, 204), Block(2, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 1) + "]")}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *not2 = Logic_GetBlock(logic, 2);
    // One run is enough for both blocks: #1 gives 0 and #2, run after it, turns that into 1.
    Logic_Work(logic, 1.0, 1);
    EXPECT_EQ(Bool(logic, 1), 0) << "an unconnected NOT gives 0";
    EXPECT_EQ(Bool(logic, 2), 1);
    // The block's wiring document is edited in place. json_array_get lends the entry, and
    // json_object_set_new takes over the new string, so there is nothing to release here.
    json_object_set_new(json_array_get(not2->input, 0), "output", json_string("Nope"));
    Logic_ConnectBlock(logic, not2);
    Logic_Work(logic, 2.0, 2);
    // With the old address still in the slot, #2 would go on reading the 0 of #1 and give 1. The 0
    // shows that it now behaves like an unconnected NOT.
    EXPECT_EQ(Bool(logic, 2), 0);
}

TEST_F(LogicTest, TicksAdvanceOnceASecondAndNeverCatchUp)
{
    Logic *logic = Load(Program({}));
    ASSERT_NE(logic, nullptr);
    struct Step {
        uint64_t now;
        int32_t tick;
        double nextTick;
    };
    // Times are in milliseconds and nextTick in seconds; -1 marks a turn without a tick. The next
    // tick is counted from the turn that ticked, not from when it was due: the tick due at 11.0
    // comes at 11.05 and sets 12.05, so 12.0 is too early. The stall until 17.05 yields tick 3
    // alone.
    const Step steps[] = {
        {10000, 1, 11.0}, {10400, -1, 11.0}, {11050, 2, 12.05}, {12000, -1, 12.05},
        {17050, 3, 18.05}, {17100, -1, 18.05}, {18050, 4, 19.05},
    };
    /* Probes: one runs on every turn, one with divider 1 only on ticks. */
    struct Probe {
        // The instance pointer carries the vector, so each call adds the tick it was given.
        static void Work(void *instance, double, int32_t tick) { ((std::vector<int32_t> *)instance)->push_back(tick); }
    };
    std::vector<int32_t> every, divided;
    // The probes are zeroed, so the fields not set below, such as the storage flags, start out as
    // 0.
    LogicBlock probes[2]{};
    std::vector<int32_t> *seen[2] = {&every, &divided};
    for (int i = 0; i < 2; i++) {
        probes[i].logic = logic;
        probes[i].instance = seen[i];
        probes[i].Work = Probe::Work;
        // Divider 0 lets the first probe run on each turn, also with -1, and divider 1 holds the
        // second back to ticks.
        probes[i].divider = i;
        LinkedList_AddLast(&logic->blocks, &probes[i]);
    }
    for (const Step &s : steps) {
        Turn(logic, s.now);
        EXPECT_DOUBLE_EQ(logic->nextTick, s.nextTick) << s.now;
    }
    std::vector<int32_t> expected;
    for (const Step &s : steps)
        expected.push_back(s.tick);
    EXPECT_EQ(every, expected);
    EXPECT_EQ(divided, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(logic->tick, 4) << "five seconds of stall made one tick";
    // The list holds addresses of objects on this function's stack, so both must be taken out
    // before the function returns and they cease to exist.
    LinkedList_Remove(&logic->blocks, &probes[0]);
    LinkedList_Remove(&logic->blocks, &probes[1]);
}

TEST_F(LogicTest, TheProgramTaskRunsItsBlocksThroughTheWorker)
{
    // Both inputs are unconnected and read 0; inverted they are 1, so the AND gives 1 as soon as
    // it has run once. Its output before that is 0.
    Logic *logic = Load(Program({Block(1, 201, R"J({"InvertInput1": true, "InvertInput2": true})J")}));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(Bool(logic, 1), 0);
    for (int i = 0; i < 4; i++) {
        clock.Advance(10);
        StateMachineWorker_Work(&clock.mono);
    }
    EXPECT_EQ(Bool(logic, 1), 1);
    // Four rounds of 10 ms stay well inside one second, so just the first tick has been made.
    EXPECT_EQ(logic->tick, 1);
}

/* "enabled": false loads the program with its blocks and wiring, and its
 * task runs none of them; a nested program's own "enabled" counts too. */
TEST_F(LogicTest, ADisabledProgramLoadsAndDoesNotRun)
{
    struct Case {
        const char *enabled;
        int output;     /* of the inverted AND after the worker's turns */
    } cases[] = {{"", 1}, {", \"enabled\": true", 1}, {", \"enabled\": false", 0}};
    for (const Case &c : cases) {
        // The block gives 1 once it runs, so an output of 0 means that it did not.
        Logic *logic = Load(Program({Block(1, 201, R"J({"InvertInput1": true, "InvertInput2": true})J")}, c.enabled));
        ASSERT_NE(logic, nullptr) << c.enabled;
        EXPECT_EQ(logic->blocks.count, 1) << c.enabled;
        for (int i = 0; i < 4; i++) {
            clock.Advance(10);
            StateMachineWorker_Work(&clock.mono);
        }
        EXPECT_EQ(Bool(logic, 1), c.output) << c.enabled;
        // A direct call goes past the task, so the output staying 0 shows that Logic_Work itself
        // heeds the flag.
        Logic_Work(logic, 100.0, 5);
        EXPECT_EQ(Bool(logic, 1), c.output) << c.enabled;
        Dispose(logic);
    }
}

// Two blocks share id 1 and the name "Start" but differ in type, so a lookup by id and one by type
// and name lead to different blocks.
TEST_F(LogicTest, LookupsFindTheFirstMatchInDocumentOrder)
{
    Logic *logic = Load(Program({
        Block(1, 2, R"J({"Name": "Start"})J"),
        Block(1, 3, R"J({"Name": "Start"})J"),
        Block(3, 2, R"J({"Name": "Stop"})J", "[]", R"J(, "persistent": {"Name": "Run"})J"),
        Block(4, 2, R"J({"Name": 5})J"),
    }));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(Logic_GetBlock(logic, 1)->type, 2u);
    EXPECT_EQ(Logic_GetBlock(logic, 9), nullptr);
    EXPECT_EQ(Logic_GetBlockByUUID(logic, U(3).c_str())->id, 3u);
    EXPECT_EQ(Logic_GetBlockByUUID(logic, "00000000-0000-4000-8000-000000000009"), nullptr);
    // The lookup by id stops at the first block with id 1, so the second is taken from the list
    // itself.
    LogicBlock *second = (LogicBlock *)logic->blocks.head->next->data;
    // This lookup returns the block's instance, not the LogicBlock as the other two do.
    EXPECT_EQ(Logic_GetBlockByTypeAndName(logic, 3, "Start"), second->instance);
    // Block #3 is called "Stop" in its constants and "Run" in its persistent settings, and it is
    // found by the persistent name only.
    EXPECT_EQ(Logic_GetBlockByTypeAndName(logic, 2, "Run"), Logic_GetBlock(logic, 3)->instance);
    EXPECT_EQ(Logic_GetBlockByTypeAndName(logic, 2, "Stop"), nullptr) << "\"persistent\" wins";
    EXPECT_EQ(Logic_GetBlockByTypeAndName(logic, 2, "5"), nullptr) << "a number is no name";
}

TEST_F(LogicTest, ANestedProgramTakesItsParentsTimingAndJoinsItsName)
{
    Logic *parent = Load(Program({}));
    ASSERT_NE(parent, nullptr);
    // The interval is changed before the page is loaded, so the 30 found in the page must come
    // from the parent and cannot be a default.
    parent->storageInterval = 30.0;
    Logic *page = Load(R"J({"version": 3, "id": "6a1b2c3d-0000-4000-8000-000000000001", "name": "Pump", "block": []})J",
                       parent);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(Logic_GetFullName(page), "Heating/Pump");
    EXPECT_STREQ(Logic_GetFullName(parent), "Heating");
    EXPECT_TRUE(uuid_IsEmpty(page->uuid.data)) << "a nested program reads no id";
    // No task is made for a nested program, so nothing runs it but its owner.
    EXPECT_EQ(page->task, nullptr);
    EXPECT_DOUBLE_EQ(page->storageInterval, 30.0);
    /* Built once and kept. */
    wString_Set(&page->name, "Fan");
    EXPECT_STREQ(Logic_GetFullName(page), "Heating/Pump");
}

/* Wiring looks sources up by id; among blocks sharing an id the first in
 * document order is the source, also in a program large enough to be
 * looked up through the sorted index. */
TEST_F(LogicTest, WiringReachesTheFirstOfTheBlocksSharingAnId)
{
    std::vector<std::string> blocks;
    for (int i = 0; i < 40; i++)
        blocks.push_back(Block(100 + i, 204));
    // The first block with id 7 gives 1, while the two unconnected NOTs after it give 0, so the
    // value that arrives tells which block was taken.
    blocks.push_back(Block(7, 201, R"J({"InvertInput1": true, "InvertInput2": true})J"));
    blocks.push_back(Block(7, 204));
    blocks.push_back(Block(7, 204));
    // This block comes after its source in the document, so it sees the AND's result within the
    // same run.
    blocks.push_back(Block(1, 3, "{}", "[" + Wire("BOOL", "Input", "Output", 7) + "]"));
    // A block may be its own source. It then reads the output of its previous run: 0 at first,
    // which gives 1, and that 1 gives 0 on the second run.
    blocks.push_back(Block(2, 204, "{}", "[" + Wire("BOOL", "Input", "Output", 2) + "]"));
    Logic *logic = Load(Program(blocks));
    ASSERT_NE(logic, nullptr);
    Logic_Work(logic, 1.0, 1);
    EXPECT_EQ(Bool(logic, 1, "Value"), 1) << "the AND, not the NOTs after it";
    Logic_Work(logic, 2.0, 2);
    EXPECT_EQ(Bool(logic, 2), 0) << "a NOT fed by itself: its own 1 of the first run gives 0";
}
