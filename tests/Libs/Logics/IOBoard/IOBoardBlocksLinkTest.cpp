/* A DigitalOutput block end to end: the block drives a channel of the
 * stand-in board over the pty, and the board's report of the output comes
 * back as the block's "Feedback". */
#include "../../Hardware/Link/LinkRig.h"

#include "Libs/Logics/LogicBlock.h"

namespace {

TEST(IOBoardBlocksLink, ADigitalOutputBlockDrivesABoardChannelAndReadsItsFeedback)
{
    BoardRig rig;
    ASSERT_TRUE(rig.Start(R"([{"type": 3, "id": 0, "direction": 2, "name": "DO1"},
                              {"type": 3, "id": 1, "direction": 2, "name": "DO2"}])",
                          1600000000000ULL));
    ASSERT_TRUE(rig.Run(15000, [&] { return rig.AllSynced() && rig.hardware->peerOnline; }));
    g_Hardware = rig.hardware;
    json_t *document = json_loads(R"({"id": 1, "type": 103, "uuid": "00000000-0000-4000-8000-000000000001",
                                      "constant": {"Channel": 1}})",
                                  0, nullptr);
    LogicBlock *block = nullptr;
    ASSERT_EQ(LogicBlock_Initialize(nullptr, document, &block), 0);
    uint8_t input = 1;
    void *slot = nullptr;
    ASSERT_EQ(LogicBlock_GetInput(block, "BOOL", "Input", &slot), 1);
    *(uint8_t **)slot = &input;
    void *feedback = nullptr, *error = nullptr;
    LogicBlock_GetOutput(block, "BOOL", "Feedback", &feedback);
    LogicBlock_GetOutput(block, "BOOL", "Error", &error);
    /* The program's one-second tick, on the link's 10 ms steps. */
    uint64_t nextTick = rig.clock.mono;
    auto tick = [&] {
        if (rig.clock.mono >= nextTick) {
            block->Work(block->instance, 1.0, 1);
            nextTick = rig.clock.mono + 1000;
        }
    };
    auto boardHas = [&](const char *text) {
        json_t *channel = rig.Ask("channel 1");
        std::string values = JsonText(json_object_get(channel, "values"));
        json_decref(channel);
        return values.find(text) != std::string::npos;
    };
    ASSERT_TRUE(rig.Run(5000, [&] { return boardHas("true"); }, tick));
    EXPECT_EQ(*(uint8_t *)error, 1) << "no report from the board yet";
    /* The board reports its output on. */
    rig.Command("input 1 bool 1");
    ASSERT_TRUE(rig.Run(3000, [&] { return *(uint8_t *)feedback == 1; }, tick));
    EXPECT_EQ(*(uint8_t *)error, 0);
    input = 0;
    ASSERT_TRUE(rig.Run(5000, [&] { return boardHas("false"); }, tick));
    rig.Command("input 1 bool 0");
    ASSERT_TRUE(rig.Run(3000, [&] { return *(uint8_t *)feedback == 0 && *(uint8_t *)error == 0; }, tick));
    /* The other channel was never touched by the block. */
    json_t *other = rig.Ask("channel 0");
    EXPECT_EQ(JsonText(json_object_get(other, "values")).find("true"), std::string::npos);
    json_decref(other);
    LogicBlock_Dispose(block);
    json_decref(document);
    EXPECT_EQ(Hardware_GetPeripheral(rig.hardware, 1)->owner, nullptr);
    g_Hardware = nullptr;
}

} // namespace
