/* The preheat planner: its plan file under "PH", its terminals, outputs
 * that stay 0, and a plan file that cannot be opened leaving the block out
 * of the program. */
#include "../BlockTestSupport.h"

#include <sys/stat.h>

namespace {

using namespace blocktest;

struct PreheatPlanner : BlockTest {};

TEST_F(PreheatPlanner, OpensItsPlanFileAndKeepsItsOutputsAtZero)
{
    /* One fresh plan file, one that holds a plan already. */
    ASSERT_EQ(mkdir("PH", 0755), 0);
    WriteWholeFile("PH/" + U(2) + ".ph", std::string("\x01\x02\x03", 3));
    Logic *logic = Load(Program({Block(1, 615), Block(2, 615, "{\"LeadTime\": 7200, \"UseWeatherForecast\": true}")}));
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(Logic_GetBlock(logic, 1), nullptr);
    ASSERT_NE(Logic_GetBlock(logic, 2), nullptr);
    struct stat st;
    EXPECT_EQ(stat(("PH/" + U(1) + ".ph").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    double inputs[4] = {18, 21, -5, 600};
    const char *names[4] = {"IndoorTemp", "Setpoint", "OutdoorTemp", "LeadTime"};
    for (int i = 0; i < 4; i++)
        Connect(logic, 1, "DEC", names[i], &inputs[i]);
    for (int i = 0; i < 5; i++)
        Turn(logic, clock.mono + 1000);
    for (uint32_t id : {1u, 2u}) {
        EXPECT_EQ(*Output<uint8_t>(logic, id, "BOOL", "Active"), 0);
        EXPECT_EQ(*Output<double>(logic, id, "DEC", "TimeToOn"), 0);
    }
    EXPECT_EQ(ReadWholeFile("PH/" + U(2) + ".ph"), std::string("\x01\x02\x03", 3)) << "a kept plan is not touched";
    void *address = nullptr;
    LogicBlock *block = Logic_GetBlock(logic, 1);
    EXPECT_EQ(LogicBlock_GetOutput(block, "DEC", "Active", &address), 0);
    EXPECT_EQ(LogicBlock_GetOutput(block, "BOOL", "TimeToOn", &address), 0);
    EXPECT_EQ(LogicBlock_GetInput(block, "BOOL", "IndoorTemp", &address), 0);
    EXPECT_EQ(LogicBlock_GetInput(block, "DEC", "Indoortemp", &address), 0);
}

TEST_F(PreheatPlanner, APlanFileThatCannotBeOpenedLeavesTheBlockOut)
{
    /* "PH" is a file, so no plan file can be made beneath it. */
    WriteWholeFile("PH", "not a folder");
    Logic *logic = Load(Program({Block(1, 615), Block(2, 204)}));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(Logic_GetBlock(logic, 1), nullptr);
    EXPECT_NE(Logic_GetBlock(logic, 2), nullptr) << "the rest of the program loads";
}

} // namespace
