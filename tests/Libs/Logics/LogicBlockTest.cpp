/* Blocks: the setting readers, and when block storage reaches the card. */
#include "LogicTestSupport.h"

#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace logictest;

namespace {

// The two texts are JSON objects for the block's constant and persistent settings. A result of 1
// means the constant was used, 2 the persistent value, and 0 that no usable value was found.
struct ReaderCase {
    const char *constant;
    const char *persistent;
    int result;
    double value;           /* what the reader gave; the default 7 when untouched */
};

/* One AND block whose settings are the case's. */
std::string Settings(const char *constant, const char *persistent)
{
    return Program({Block(1, 201, constant, "[]", std::string(", \"persistent\": ") + persistent)});
}

// The file is named after the block's uuid, not its id, and the path is relative to the working
// directory.
const std::string FILE1 = "storage/" + U(1) + ".json";

/* What python's json makes of a storage file: the key's value, or the error. */
std::string PythonRead(const std::string &path, const char *key)
{
    // repr keeps the JSON type visible, so 1.0 and 1 or True and "True" come out differently.
    // Python's error output is joined in, so an unreadable file shows its cause in the failed
    // comparison. The result ends with a newline, which the expected texts include.
    std::string cmd = "/usr/bin/python3 -c 'import json,sys; print(repr(json.load(open(sys.argv[1]))[sys.argv[2]]))' " +
                      path + " " + key + " 2>&1";
    return RunCommand(cmd);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

// A persistent value hides the constant even when it is unusable: constant 1 with persistent [4]
// gives 0 and leaves the value alone, with no fall back to 1. A text must be a number to its last
// character, so "2.5" is taken and "2.5x" or an empty text is not.
TEST_F(LogicTest, TheWldecReaderTakesNumbersAndWholeNumberTexts)
{
    const ReaderCase cases[] = {
        {R"J({"K": 2.5})J", "{}", 1, 2.5},
        {R"J({"K": 3})J", "{}", 1, 3.0},
        {R"J({"K": "2.5"})J", "{}", 1, 2.5},
        {R"J({"K": "2.5x"})J", "{}", 0, 7.0},
        {R"J({"K": ""})J", "{}", 0, 7.0},
        {R"J({"K": true})J", "{}", 0, 7.0},
        {R"J({"K": 1})J", R"J({"K": 4})J", 2, 4.0},
        {R"J({"K": 1})J", R"J({"K": [4]})J", 0, 7.0},
        {"{}", "{}", 0, 7.0},
    };
    for (const ReaderCase &c : cases) {
        Logic *logic = Load(Settings(c.constant, c.persistent));
        ASSERT_NE(logic, nullptr);
        // No case yields 7, so a reader that writes its output on failure is caught.
        double value = 7.0;
        EXPECT_EQ(LogicBlock_GetConstant_WLDEC(Logic_GetBlock(logic, 1), "K", &value), c.result) << c.constant << c.persistent;
        EXPECT_DOUBLE_EQ(value, c.value) << c.constant << c.persistent;
        Dispose(logic);
    }
}

// A number is true only above zero: 0.5 gives 1, while 0 and -1 give 0. The persistent text "no"
// hides a constant true and yields nothing.
TEST_F(LogicTest, TheBoolReaderTakesBooleansAndNumbersButNoTexts)
{
    const ReaderCase cases[] = {
        {R"J({"K": true})J", "{}", 1, 1}, {R"J({"K": false})J", "{}", 1, 0}, {R"J({"K": 1})J", "{}", 1, 1},
        {R"J({"K": 0.5})J", "{}", 1, 1},  {R"J({"K": 0})J", "{}", 1, 0},     {R"J({"K": -1})J", "{}", 1, 0},
        {R"J({"K": "true"})J", "{}", 0, 7}, {R"J({"K": true})J", R"J({"K": "no"})J", 0, 7},
        {R"J({"K": true})J", R"J({"K": false})J", 2, 0},
    };
    for (const ReaderCase &c : cases) {
        Logic *logic = Load(Settings(c.constant, c.persistent));
        ASSERT_NE(logic, nullptr);
        uint8_t value = 7;
        EXPECT_EQ(LogicBlock_GetConstant_BOOL(Logic_GetBlock(logic, 1), "K", &value), c.result) << c.constant << c.persistent;
        EXPECT_EQ(value, (uint8_t)c.value) << c.constant << c.persistent;
        Dispose(logic);
    }
}

/* The unsigned and ENUM readers saturate a real instead of casting it. */
TEST_F(LogicTest, TheUnsignedReadersSaturateRealsAndTakeTheLowBitsOfIntegers)
{
    // A real is cut to its whole part and held within the 32-bit range, so 5.9 gives 5, -3.5 gives
    // 0 and 1e30 gives 4294967295. An integer keeps its low 32 bits instead: 4294967297 is 2^32 +
    // 1 and gives 1.
    const ReaderCase cases[] = {
        {R"J({"K": 5})J", "{}", 1, 5},
        {R"J({"K": 5.9})J", "{}", 1, 5},
        {R"J({"K": -3.5})J", "{}", 1, 0},
        {R"J({"K": 1e30})J", "{}", 1, 4294967295.0},
        {R"J({"K": 4294967297})J", "{}", 1, 1},
        {R"J({"K": "5"})J", "{}", 0, 7},
    };
    for (const ReaderCase &c : cases) {
        Logic *logic = Load(Settings(c.constant, c.persistent));
        ASSERT_NE(logic, nullptr);
        // Both readers run on the same setting and must agree, also in leaving the 7 in place for
        // a text.
        uint32_t value = 7, other = 7;
        EXPECT_EQ(LogicBlock_GetConstant_UINT(Logic_GetBlock(logic, 1), "K", &value), c.result) << c.constant;
        EXPECT_EQ(LogicBlock_GetConstant_ENUM(Logic_GetBlock(logic, 1), "K", &other), c.result) << c.constant;
        EXPECT_EQ(value, (uint32_t)c.value) << c.constant;
        EXPECT_EQ(other, value);
        Dispose(logic);
    }
    const char *text = "";
    Logic *logic = Load(Settings(R"J({"Name": "Boiler"})J", R"J({"Name": "Pump"})J"));
    // Both objects hold the name; the 2 and "Pump" show that the persistent one is used.
    EXPECT_EQ(LogicBlock_GetConstant_STRING(Logic_GetBlock(logic, 1), "Name", &text), 2);
    EXPECT_STREQ(text, "Pump");
}

// In C++ a plain cast of NaN or of a value outside the target's range is undefined, so these
// helpers settle such input first. In range, the fraction is dropped towards zero: 42.9 gives 42
// and -2.7 gives -2.
TEST(LogicBlockConversion, DoublesBecomeIntegersSaturatedAndNaNIsZero)
{
    EXPECT_EQ(LogicBlock_DoubleToUInt32(NAN), 0u);
    EXPECT_EQ(LogicBlock_DoubleToUInt32(-1.0), 0u);
    EXPECT_EQ(LogicBlock_DoubleToUInt32(1e12), UINT32_MAX);
    EXPECT_EQ(LogicBlock_DoubleToUInt32(42.9), 42u);
    EXPECT_EQ(LogicBlock_DoubleToInt32(-1e12), INT32_MIN);
    EXPECT_EQ(LogicBlock_DoubleToInt32(INFINITY), INT32_MAX);
    EXPECT_EQ(LogicBlock_DoubleToInt32(-2.7), -2);
    EXPECT_EQ(LogicBlock_DoubleToUInt64(1e300), UINT64_MAX);
    EXPECT_EQ(LogicBlock_DoubleToUInt64(60000.0), 60000u);
}

/* A value set on every run reaches the card at the first run, then once a
 * storage interval; write-now goes out at the next run, and the interval
 * counts from that write. */
TEST_F(LogicTest, StorageIsWrittenAtOnceThenOnceAnIntervalAndAtOnceOnWriteNow)
{
    Logic *logic = Load(Program({Block(1, 201)}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *block = Logic_GetBlock(logic, 1);
    double value = 0;
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(block, "Count", &value), -1) << "no file yet";
    struct Step {
        double now;
        uint8_t writeNow;
        const char *onCard;     /* what python reads after the run */
    };
    // The count rises by one a step, so the number on the card tells which step wrote it. The
    // first write is at 100 and the next at 160, 60 s later, with 4. Write-now sends 5 at 161 and
    // restarts the interval, so 220 is 59 s on and still shows 5, and 221 writes 8.
    const Step steps[] = {
        {100.0, 0, "1.0"}, {101.0, 0, "1.0"}, {159.0, 0, "1.0"}, {160.0, 0, "4.0"},
        {161.0, 1, "5.0"}, {162.0, 0, "5.0"}, {220.0, 0, "5.0"}, {221.0, 0, "8.0"},
    };
    int count = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(LogicBlock_SetStorage_WLDEC(block, "Count", ++count, s.writeNow), 0);
        // The tick is -1, meaning no tick fell on this run; storage is written all the same.
        LogicBlock_Work(block, s.now, -1);
        EXPECT_EQ(PythonRead(FILE1, "Count"), std::string(s.onCard) + "\n") << s.now;
    }
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(Exists(FILE1 + ".tmp"));
    // Since nothing changed, the write-now request is dropped too, as the flag checked next shows.
    // Setting the same value over and over therefore costs no card writes.
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(block, "Count", count, 1), 1) << "an equal number changes nothing";
    EXPECT_EQ(block->writeNow, 0);
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(block, "Count", &value), 0);
    EXPECT_DOUBLE_EQ(value, 8.0);
}

// JSON has no way to write NaN or infinity, so one such number would make the whole file
// unreadable. The refused sets leave the earlier 21.5 in place.
TEST_F(LogicTest, NonFiniteNumbersAreNeverStored)
{
    Logic *logic = Load(Program({Block(1, 201)}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *block = Logic_GetBlock(logic, 1);
    ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "T", 21.5, 0), 0);
    for (double bad : {(double)NAN, (double)INFINITY, -(double)INFINITY})
        EXPECT_EQ(LogicBlock_SetStorage_WLDEC(block, "T", bad, 1), -1);
    LogicBlock_Work(block, 1.0, 1);
    EXPECT_EQ(PythonRead(FILE1, "T"), "21.5\n");
    // A null JSON value is refused with the same code as a non-finite number.
    EXPECT_EQ(LogicBlock_SetStorageValue(block, "T", nullptr, 1), -1);
}

TEST_F(LogicTest, ADisposedBlockWritesWhatItStoredSinceItsLastWrite)
{
    Logic *logic = Load(Program({Block(1, 201), Block(2, 204)}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *first = Logic_GetBlock(logic, 1);
    LogicBlock_SetStorage_WLDEC(first, "Count", 1, 0);
    Logic_Work(logic, 10.0, 1);
    // The first write was at 10.0 and no run follows this change, so only the disposal can bring
    // the 2 to the card.
    LogicBlock_SetStorage_WLDEC(first, "Count", 2, 0);
    // Block #2 is set after the only run, so its file too comes from the disposal.
    LogicBlock_SetStorageValue(Logic_GetBlock(logic, 2), "On", json_true(), 0);
    Dispose(logic);
    EXPECT_EQ(PythonRead(FILE1, "Count"), "2.0\n");
    EXPECT_EQ(PythonRead("storage/" + U(2) + ".json", "On"), "True\n");
    /* The next load of the program reads what was stored. */
    logic = Load(Program({Block(1, 201)}));
    double value = 0;
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(Logic_GetBlock(logic, 1), "Count", &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.0);
}

TEST_F(LogicTest, AnUnreadableStorageFileIsReplacedByTheNextWrite)
{
    ASSERT_EQ(mkdir("storage", 0755), 0);
    // The closing brace is missing, so this does not parse. The second file is valid JSON but an
    // array, and storage has to be an object; both are put aside as ".corrupt".
    WriteWholeFile(FILE1, "{\"Count\": 3");
    WriteWholeFile("storage/" + U(2) + ".json", "[1, 2]");
    Logic *logic = Load(Program({Block(1, 201), Block(2, 201)}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *block = Logic_GetBlock(logic, 1);
    double value = 0;
    uint8_t flag = 0;
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(block, "Count", &value), -1);
    EXPECT_EQ(LogicBlock_GetStorage_Bool(Logic_GetBlock(logic, 2), "On", &flag), -1) << "an array is no storage";
    EXPECT_EQ(ReadWholeFile(FILE1 + ".corrupt"), "{\"Count\": 3") << "what was stored is kept";
    EXPECT_EQ(ReadWholeFile("storage/" + U(2) + ".json.corrupt"), "[1, 2]");
    ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "Count", 4, 0), 0);
    ASSERT_EQ(LogicBlock_SetStorageValue(block, "Name", json_string("x"), 0), 0);
    LogicBlock_Work(block, 1.0, 1);
    EXPECT_EQ(PythonRead(FILE1, "Count"), "4.0\n");
    // The codes differ: -1 says there is no such value, -2 that there is one which cannot be
    // converted.
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(block, "Name", &value), -2) << "a text that is no number";
    // Storage is read across types here: the number 4 reads as true.
    EXPECT_EQ(LogicBlock_GetStorage_Bool(block, "Count", &flag), 0);
    EXPECT_EQ(flag, 1);
}

/* A failed write keeps the flags: write-now is tried again once the card's
 * back-off (1 s) is over, not at every run, and the first good write
 * carries every change. The folder is missing at first and is made by the
 * write. */
TEST_F(LogicTest, AFailedWriteIsTriedAgainAndAMissingFolderIsMade)
{
    Logic *logic = Load(Program({Block(1, 201)}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *block = Logic_GetBlock(logic, 1);
    // With divider 1 the block's own work runs only on ticks, and all runs below pass -1. A write
    // that happens anyway shows that storage does not wait for the divider.
    block->divider = 1;
    // A plain file takes the folder's name, so the folder cannot be made and the write fails.
    WriteWholeFile("storage", "in the way");
    LogicBlock_SetStorage_WLDEC(block, "Count", 1, 1);
    LogicBlock_Work(block, 1.0, -1);
    EXPECT_EQ(block->dirty, 1);
    EXPECT_EQ(block->writeNow, 1);
    ASSERT_EQ(unlink("storage"), 0);
    // The failure was at 1.0, so 1.5 lies inside the 1 s back-off although the obstacle is already
    // gone; 2.0 is the first run allowed to try again.
    LogicBlock_Work(block, 1.5, -1);
    EXPECT_EQ(block->writeNow, 1) << "not tried again before the back-off is over";
    LogicBlock_Work(block, 2.0, -1);
    EXPECT_EQ(block->dirty, 0) << "written between ticks, although the divider holds Work back";
    EXPECT_EQ(PythonRead(FILE1, "Count"), "1.0\n");
}
