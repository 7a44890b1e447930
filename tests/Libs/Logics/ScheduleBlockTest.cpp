/* The AdvancedSchedule block on the real schedule registry: the schedule it
 * opens and names, what it shows of the current item, the hold from
 * "Disabled", and the uuids it refuses. Schedule documents are plain JSON. */
#include "LogicTestSupport.h"

#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/wScheduleV2/wSchedulesV2.h"

#include <ctype.h>
#include <dirent.h>
#include <stdlib.h>
#include <time.h>

using namespace logictest;

namespace {

const char *const SCHEDULE = "5c4ed111-7d0e-4a2b-9c3d-2e1f0a9b8c7d";

/* Monday 2 June 2025, 08:30 UTC, inside the item's 08:00 to 09:00 window. */
constexpr int64_t MONDAY_0830 = 1748853000;
// The edges of the window lie 1800 seconds either side of MONDAY_0830: 1748853000 - 1800 =
// 1748851200 and 1748853000 + 1800 = 1748854800. They are what NextStart and NextEnd must show
// while the item runs.
constexpr int64_t MONDAY_0800 = 1748851200;
constexpr int64_t MONDAY_0900 = 1748854800;

// Fixes the time zone for the whole test, because the schedule documents give "08:00:00" without a
// zone while the constants above are UTC seconds. Ticks turns the program, Evaluate works the
// registry, and a test alternates the two to move an item from the registry to the block's
// outputs.
struct ScheduleBlockTest : LogicTest {
    std::string previousZone;
    bool hadZone = false;

    void SetUp() override
    {
        const char *zone = getenv("TZ");
        // An unset TZ and an empty one mean different things, so the flag is kept beside the text
        // and TearDown can restore either.
        hadZone = zone != nullptr;
        // The text is copied because the setenv below may invalidate the pointer getenv returned.
        previousZone = zone ? zone : "";
        setenv("TZ", "UTC0", 1);
        tzset();
        LogicTest::SetUp();
    }
    void TearDown() override
    {
        /* The blocks give their schedules back before the registry goes
         * with the worker. */
        for (Logic *program : programs)
            Logic_Dispose(program);
        // The pointers in the list are dead after the loop; it is emptied before the base class
        // tears down.
        programs.clear();
        wSchedulesV2_DisposeGlobal();
        LogicTest::TearDown();
        if (hadZone)
            setenv("TZ", previousZone.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it last read, so a change of TZ counts for certain only
        // after tzset.
        tzset();
    }

    /* Ticks of the program one second apart (the first makes the
     * registry, the next opens the schedule). */
    void Ticks(Logic *logic, int n)
    {
        // Counts on from clock.mono, which Evaluate moves too, so calls of the two can be mixed
        // without time running backwards.
        for (int i = 0; i < n; i++)
            Turn(logic, clock.mono + 1000);
    }
    static wScheduleV2 *Registered(const char *id)
    {
        wScheduleV2 *schedule = nullptr;
        // Null stands both for a registry not made yet and for an id it does not hold. A test that
        // needs to tell them apart looks at g_wSchedulesV2 itself.
        return g_wSchedulesV2 && wSchedulesV2_GetSchedule(g_wSchedulesV2, id, &schedule) == 0 ? schedule : nullptr;
    }
    static int ScheduleFiles()
    {
        int n = 0;
        DIR *dir = opendir("Schedules");
        // Testing dir first makes a missing folder count as zero files. Names with a leading dot
        // are left out, which drops "." and "..".
        for (struct dirent *entry; dir && (entry = readdir(dir)) != nullptr;)
            n += entry->d_name[0] != '.';
        if (dir)
            closedir(dir);
        return n;
    }
    /* The registry's evaluation at wall-clock seconds. */
    void Evaluate(int64_t wall)
    {
        // The registry must exist by now. Only its own task is worked here and the block is not
        // turned, so a test calls Ticks afterwards before it reads the outputs.
        clock.SetWall((uint64_t)wall * 1000);
        for (int i = 0; i < 2; i++) {
            clock.SetMono(clock.mono + 1000);
            wSchedulesV2_Work(g_wSchedulesV2->task, clock.mono);
        }
    }
    double Decimal(Logic *logic, const char *name)
    {
        double *value = (double *)Output(logic, 1, "DEC", name);
        // No expected value in these tests is -99, so a missing output fails the comparison
        // instead of passing for the -1 of "no item".
        return value ? *value : -99.0;
    }
};

std::string ScheduleBlock(const std::string &constant, const std::string &input = "[]", int id = 1)
{
    // 801 is the type number of the block under test. The id matters only where one program holds
    // two such blocks; Output, Bool and Decimal are asked for block 1.
    return Block(id, 801, constant, input);
}

} // namespace

TEST_F(ScheduleBlockTest, TheScheduleIsOpenedUnderItsCanonicalUuidAndNamedAfterTheProgram)
{
    /* Each case its own schedule: a stored document keeps its own name. */
    struct Case {
        const char *name;       /* the "Name" member, NULL none */
        const char *expected;
        const char *id;
    } cases[] = {{"", "Heating", "5c4ed111-7d0e-4a2b-9c3d-2e1f0a9b8c71"},
                 {"Pump", "Heating/Pump", "5c4ed111-7d0e-4a2b-9c3d-2e1f0a9b8c72"},
                 {nullptr, "Heating/NoName", "5c4ed111-7d0e-4a2b-9c3d-2e1f0a9b8c73"}};
    for (const Case &c : cases) {
        // The program gets the uuid in upper case, while the registry lookup and the file name
        // below use the lower-case c.id. Both succeed only if the block converts it.
        std::string upper = c.id;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        // A null name leaves the member out, which is a different case from an empty one: "" gives
        // "Heating" and no member gives "Heating/NoName". The second output name has 40 characters
        // to go past the 32 that are kept.
        std::string constant = "{\"UUID\": \"" + upper + "\"" +
                               (c.name ? std::string(", \"Name\": \"") + c.name + "\"" : "") +
                               ", \"Output1\": \"heat\", \"Output2\": \"" + std::string(40, 'x') + "\"}";
        Logic *logic = Load(Program({ScheduleBlock(constant)}));
        ASSERT_NE(logic, nullptr);
        // The registry outlives the program disposed at the end of each round, so the one-tick
        // delay can be seen only in the first round.
        bool first = g_wSchedulesV2 == nullptr;
        Ticks(logic, 1);
        ASSERT_NE(g_wSchedulesV2, nullptr) << "the first tick makes the registry";
        if (first) {
            EXPECT_EQ(Registered(c.id), nullptr) << "opened on the tick after";
        }
        Ticks(logic, 1);
        wScheduleV2 *schedule = Registered(c.id);
        ASSERT_NE(schedule, nullptr) << c.expected;
        EXPECT_STREQ(schedule->name, c.expected);
        EXPECT_STREQ(schedule->outputs[0].name, "heat");
        EXPECT_EQ(std::string(schedule->outputs[1].name), std::string(32, 'x'));
        // The stored file is read by a separate JSON parser, so the check does not depend on the
        // registry's own loading. Python's print adds the newline expected below.
        std::string stored = RunCommand(std::string("/usr/bin/python3 -c \"import json,sys; "
                                                    "print(json.load(open(sys.argv[1]))['name'])\" Schedules/") +
                                        c.id + ".json");
        EXPECT_EQ(stored, std::string(c.expected) + "\n");
        Dispose(logic);
        EXPECT_EQ(Registered(c.id), nullptr) << "its block's hold was the last";
    }
}

TEST_F(ScheduleBlockTest, AUuidThatDoesNotParseLeavesTheBlockInertAndMakesNoSchedule)
{
    // In order: no uuid, an empty one, one that is not hexadecimal, one with 11 instead of 12
    // digits in the last group, and a number where a string belongs.
    const char *constants[] = {"{}", R"J({"UUID": ""})J", R"J({"UUID": "zz"})J",
                               R"J({"UUID": "5c4ed111-7d0e-4a2b-9c3d-2e1f0a9b8c7"})J", R"J({"UUID": 7})J"};
    for (const char *constant : constants) {
        // Cleared for each constant, so the count of 1 after four ticks shows that the block
        // reports once and does not repeat itself every tick.
        log.lines.clear();
        Logic *logic = Load(Program({ScheduleBlock(constant)}));
        ASSERT_NE(logic, nullptr);
        Ticks(logic, 4);
        EXPECT_EQ(log.CountTag("AdvancedSchedule"), 1) << constant;
        // Either outcome is accepted: no registry at all, or one without schedules.
        EXPECT_TRUE(g_wSchedulesV2 == nullptr || g_wSchedulesV2->schedules.count == 0) << constant;
        EXPECT_EQ(ScheduleFiles(), 0) << constant;
        EXPECT_EQ(Bool(logic, 1, "Active"), 0);
        Dispose(logic);
    }
}

TEST_F(ScheduleBlockTest, ASecondBlockOnARegisteredScheduleStaysInertAndTakesNoHold)
{
    std::string constant = std::string("{\"UUID\": \"") + SCHEDULE + "\"}";
    Logic *logic = Load(Program({ScheduleBlock(constant, "[]", 1), ScheduleBlock(constant, "[]", 2)}));
    ASSERT_NE(logic, nullptr);
    Ticks(logic, 4);
    // Four ticks give a single error, so one block was refused and did not try again with a new
    // line each tick.
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "AdvancedSchedule", "Failed to initialize new wSchedulesV2! Errorcode: 1"), 1);
    wScheduleV2 *schedule = Registered(SCHEDULE);
    ASSERT_NE(schedule, nullptr);
    // A hold taken by the refused block would make this 2.
    EXPECT_EQ(schedule->holders, 1);
    Dispose(logic);
    EXPECT_EQ(Registered(SCHEDULE), nullptr) << "freed with the one hold given back";

    /* A schedule a client opened is not taken from the client either. */
    wScheduleV2 *opened = nullptr;
    // Opened directly on the registry, with no block involved, so holders stays 0 to the end of
    // the test.
    ASSERT_EQ(wSchedulesV2_Open(g_wSchedulesV2, SCHEDULE, "Client's", nullptr, &opened), 0);
    logic = Load(Program({ScheduleBlock(constant)}));
    Ticks(logic, 2);
    Dispose(logic);
    // The same pointer is expected, not just some schedule under that uuid: the block neither
    // freed nor replaced it.
    EXPECT_EQ(Registered(SCHEDULE), opened);
    EXPECT_EQ(opened->holders, 0);
}

TEST_F(ScheduleBlockTest, TheBlockShowsTheCurrentItemAndHoldsTheScheduleWhileDisabled)
{
    // Loaded on a device because the test drives "Disabled" from outside: the point "Off" feeds
    // block 2, whose Output is wired to the schedule block.
    Logic *logic = LoadOnDevice(Program({
        ScheduleBlock(std::string("{\"UUID\": \"") + SCHEDULE + "\", \"Output1\": \"heat\", \"Output2\": \"fan\"}",
                      "[" + Wire("BOOL", "Disabled", "Output", 2) + "]"),
        Block(2, 2, R"J({"Scope": 3, "Name": "Off"})J"),
    }));
    ASSERT_NE(logic, nullptr);
    Ticks(logic, 3);
    wScheduleV2 *schedule = Registered(SCHEDULE);
    ASSERT_NE(schedule, nullptr);
    for (const char *name : {"TimeToNext", "TimeToEnd", "NextStart", "NextEnd"})
        EXPECT_EQ(Decimal(logic, name), -1.0) << name << " without an item";
    // NextOutput counts from 1, so 0 means no output.
    EXPECT_EQ(Decimal(logic, "NextOutput"), 0.0);

    // The item lists "other", which the schedule does not name, before "fan", which is its
    // Output2. A match by position in the item's list would therefore give the wrong output.
    json_t *write = Json(std::string("{\"uuid\": \"") + SCHEDULE +
                         "\", \"version\": 2, \"items\": [{\"uuid\": \"a0000000-0000-4000-8000-000000000001\", "
                         "\"title\": \"Morning\", \"startDate\": \"2025-01-01\", \"outputs\": [\"other\", \"fan\"], "
                         "\"value\": {\"enabled\": true, \"value\": 21.5}, \"repeat\": {\"type\": \"week\", "
                         "\"days\": [\"mon\"], \"time\": [{\"start\": \"08:00:00\", \"end\": \"09:00:00\"}], "
                         "\"range\": []}}]}");
    json_t *reply = nullptr;
    ASSERT_EQ(wSchedulesV2_Request(g_wSchedulesV2, "write", write, &reply), 0);
    json_decref(write);
    json_decref(reply);
    // The registry must settle the current item first; the tick after it lets the block copy the
    // item to its outputs.
    Evaluate(MONDAY_0830);
    Ticks(logic, 1);
    EXPECT_EQ(Bool(logic, 1, "Active"), 1);
    EXPECT_EQ(Decimal(logic, "Value"), 21.5);
    // While the item runs, the time to its start is 0 and the time to its end is 09:00 - 08:30 =
    // 1800 seconds. NextStart and NextEnd stay on this running window and do not move to the
    // following Monday.
    EXPECT_EQ(Decimal(logic, "TimeToNext"), 0.0);
    EXPECT_EQ(Decimal(logic, "TimeToEnd"), 1800.0);
    EXPECT_EQ(Decimal(logic, "NextStart"), (double)MONDAY_0800);
    EXPECT_EQ(Decimal(logic, "NextEnd"), (double)MONDAY_0900);
    EXPECT_EQ(Decimal(logic, "NextOutput"), 2.0) << "the item's first output the schedule names";
    EXPECT_STREQ(((wString *)Output(logic, 1, "STRING", "NextTitle"))->text, "Morning");
    EXPECT_EQ(Bool(logic, 1, "Output1"), 0);
    EXPECT_EQ(Bool(logic, 1, "Output2"), 1);

    VirtualPoint *off = nullptr;
    ASSERT_EQ(VirtualDevice_GetPoint(logic->device, "Off", &off), 0);
    ComValue on;
    // ComValue_Parse reports success with a positive number, unlike the calls around it that
    // return 0.
    ASSERT_GT(ComValue_Parse("BOOL(True)", &on), 0);
    VirtualPoint_ReceivedValue(off, &on);
    Ticks(logic, 2);
    EXPECT_EQ(schedule->hold, 1);

    /* A client deletes the held schedule: the block reads no current item. */
    wSchedulesV2_DeleteSchedule(g_wSchedulesV2, schedule);
    // The local schedule pointer is not used after the deletion. The outputs must fall back to
    // their values without an item, not keep those of "Morning".
    Ticks(logic, 1);
    EXPECT_EQ(Bool(logic, 1, "Active"), 0);
    EXPECT_EQ(Decimal(logic, "NextStart"), -1.0);
    EXPECT_STREQ(((wString *)Output(logic, 1, "STRING", "NextTitle"))->text, "");
}
