/* The Alarm block on the real alarm engine: a client's writes of the
 * program's points drive the definition's condition, acknowledgement and
 * blocking; the delay counts down in the block's output; the definition
 * file is plain JSON. */
#include "LogicTestSupport.h"

#include "Libs/Alarms/Alarms.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

#include <sys/stat.h>

#include <algorithm>

using namespace logictest;

namespace {

const std::string ALARM_ID = U(4);

struct AlarmBlockTest : LogicTest {
    Logic *logic = nullptr;

    void SetUp() override
    {
        LogicTest::SetUp();
        mkdir("alarms", 0755);
        ASSERT_EQ(Alarms_Initialize(), 0);
    }
    void TearDown() override
    {
        /* The programs first (their blocks remove their definitions), then
         * the engine, before the worker goes with the device model. */
        for (Logic *program : programs)
            Logic_Dispose(program);
        programs.clear();
        Alarms_Dispose();
        LogicTest::TearDown();
    }

    /* Condition, acknowledgement, blocking and a delay from points. */
    Logic *Load(const std::string &alarmConstant, bool delayInput = false)
    {
        std::string wires = "[" + Wire("BOOL", "State", "Output", 1) + ", " + Wire("BOOL", "Sign", "Output", 2) + ", " +
                            Wire("BOOL", "Block", "Output", 3) +
                            (delayInput ? ", " + Wire("DEC", "Delay", "Output", 5) : std::string()) + "]";
        logic = LoadOnDevice(Program({
            Block(1, 2, R"J({"Scope": 3, "Name": "Cond"})J"),
            Block(2, 2, R"J({"Scope": 3, "Name": "Ack"})J"),
            Block(3, 2, R"J({"Scope": 3, "Name": "Lock"})J"),
            Block(4, 502, alarmConstant, wires),
            Block(5, 4, R"J({"Scope": 3, "Name": "D"})J"),
        }));
        return logic;
    }
    void Write(const char *name, const char *text)
    {
        VirtualPoint *point = nullptr;
        ASSERT_EQ(VirtualDevice_GetPoint(logic->device, name, &point), 0) << name;
        ComValue value;
        ASSERT_GT(ComValue_Parse(text, &value), 0) << text;
        ASSERT_GE(VirtualPoint_ReceivedValue(point, &value), 0);
    }
    /* One second: the program's turn, then the alarm engine's. */
    void Second()
    {
        uint64_t now = clock.mono + 1000;
        Turn(logic, now);
        Alarms_TaskFunc(g_Alarms->task, now);
    }
    /* The program and its device go. */
    void Unload()
    {
        Dispose(logic);
        VirtualDevice *device = nullptr;
        ASSERT_EQ(VirtualManager_GetDeviceByID(vmtest::DEV_A, &device), 0);
        ASSERT_EQ(VirtualManager_DestroyDevice(&device, 1), 0);
        logic = nullptr;
    }
    void Seconds(int n)
    {
        for (int i = 0; i < n; i++)
            Second();
    }
    uint8_t Flag(const char *name) { return Bool(logic, 4, name); }
    double Decimal(const char *name)
    {
        double *value = (double *)Output(logic, 4, "DEC", name);
        return value ? *value : -1.0;
    }
    static uint32_t StoredDelay()
    {
        Alarms_SaveDirtyDefinitions();
        std::string out = RunCommand("/usr/bin/python3 -c \"import json,sys; print(json.load(open(sys.argv[1]))['delay'])\" "
                                     "alarms/" + ALARM_ID + ".alarm");
        return (uint32_t)strtoul(out.c_str(), nullptr, 10);
    }
};

} // namespace

TEST_F(AlarmBlockTest, TheDelayCountsDownInTheOutputBeforeTheAlarmStartsAndIsCounted)
{
    ASSERT_NE(Load(R"J({"Title": "Pump", "Description": "Dry run", "Delay": 5000})J"), nullptr);
    AlarmDefinition *definition = Alarms_Find(ALARM_ID.c_str());
    ASSERT_NE(definition, nullptr);
    EXPECT_TRUE(definition->dynamic);
    EXPECT_STREQ(definition->title, "Pump");
    EXPECT_STREQ(definition->description, "Dry run");

    Write("Cond", "BOOL(True)");
    std::vector<double> left;
    int startedAt = -1;
    for (int s = 1; s <= 10 && startedAt < 0; s++) {
        Second();
        left.push_back(Decimal("Delay"));
        if (Flag("Active"))
            startedAt = s;
    }
    ASSERT_GE(startedAt, 5) << "not before the delay";
    ASSERT_LE(startedAt, 8);
    EXPECT_EQ(left.back(), 0.0) << "nothing pending once it runs";
    double peak = *std::max_element(left.begin(), left.end());
    EXPECT_GT(peak, 3000.0);
    EXPECT_LE(peak, 5000.0);
    for (size_t i = 1; i < left.size(); i++)
        if (left[i - 1] > 0.0) {
            EXPECT_LT(left[i], left[i - 1]) << "counts down, second " << i + 1;
        }
    EXPECT_EQ(Decimal("Counter"), 1.0);
}

TEST_F(AlarmBlockTest, AcknowledgingAndBlockingFollowChangesOfTheirInputsOnly)
{
    ASSERT_NE(Load(R"J({"Delay": 0})J"), nullptr);
    Write("Cond", "BOOL(True)");
    Seconds(3);
    ASSERT_EQ(Flag("Active"), 1);

    Write("Ack", "BOOL(True)");
    Second();
    EXPECT_EQ(Flag("Signed"), 1);
    /* The condition clears, which ends the acknowledged alarm; a new one
     * comes while "Sign" is still held at 1 and stays unacknowledged. */
    Write("Cond", "BOOL(False)");
    Seconds(2);
    EXPECT_EQ(Flag("Active"), 0);
    Write("Cond", "BOOL(True)");
    Seconds(3);
    ASSERT_EQ(Flag("Active"), 1);
    EXPECT_EQ(Flag("Signed"), 0);
    Write("Ack", "BOOL(False)");
    Second();
    Write("Ack", "BOOL(True)");
    Second();
    EXPECT_EQ(Flag("Signed"), 1);

    Write("Lock", "BOOL(True)");
    Second();
    EXPECT_EQ(Flag("Blocked"), 1);
    Write("Lock", "BOOL(False)");
    Second();
    EXPECT_EQ(Flag("Blocked"), 0);
}

TEST_F(AlarmBlockTest, DelaysOutOfRangeSaturateInTheDefinitionAndItsFile)
{
    struct Case {
        const char *setting;
        const char *input;      /* the "D" point's value, NULL: "Delay" unconnected */
        uint32_t delay;
    } cases[] = {
        {"-5", nullptr, 0},
        {"1e12", nullptr, 4294967295u},
        {"\"2500.7\"", nullptr, 2500},
        {"0", "DOUBLE(-1)", 0},
        {"0", "DOUBLE(5000000000)", 4294967295u},
        {"0", "DOUBLE(1500.9)", 1500},
    };
    for (const Case &c : cases) {
        ASSERT_NE(Load(std::string("{\"Delay\": ") + c.setting + "}", c.input != nullptr), nullptr) << c.setting;
        if (c.input)
            Write("D", c.input);
        Write("Lock", "BOOL(True)");    /* a change the engine saves */
        Second();
        Second();
        AlarmDefinition *definition = Alarms_Find(ALARM_ID.c_str());
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->delay, c.delay) << c.setting << " " << (c.input ? c.input : "");
        /* The engine saves the created definition; a delay set at run time
         * is not a change it saves. */
        if (!c.input) {
            EXPECT_EQ(StoredDelay(), c.delay) << c.setting;
        }
        /* Its removal keeps the file, which the next case's definition takes up. */
        Unload();
        EXPECT_EQ(Alarms_Find(ALARM_ID.c_str()), nullptr);
        remove(("alarms/" + ALARM_ID + ".alarm").c_str());
    }
}

TEST_F(AlarmBlockTest, EachBlockOwnsTheDefinitionOfItsOwnUuid)
{
    logic = LoadOnDevice(Program({Block(1, 502), Block(2, 502)}));
    ASSERT_NE(logic, nullptr);
    EXPECT_NE(Alarms_Find(U(1).c_str()), nullptr);
    EXPECT_NE(Alarms_Find(U(2).c_str()), nullptr);
    Alarms_SetState(U(1).c_str(), 1);
    Seconds(3);
    EXPECT_EQ(Bool(logic, 1, "Active"), 1);
    EXPECT_EQ(Bool(logic, 2, "Active"), 0);
}
