/* What the block tests share: programs loaded into a container without the
 * device manager (their blocks need no device), turned on the test clock,
 * with the worker that runs the blocks' own tasks and requests. */
#pragma once

#include "LogCapture.h"
#include "TestSupport.h"

#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <stdio.h>
#include <string>
#include <vector>

namespace blocktest {

/* The block uuid of number n: "00000000-0000-4000-8000-00000000000n". */
inline std::string U(int n)
{
    char text[40];
    snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", n);
    return text;
}

/* One block object; constant and input are JSON texts. */
inline std::string Block(int id, int type, const std::string &constant = "{}", const std::string &input = "[]")
{
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" + U(id) +
           "\", \"constant\": " + constant + ", \"input\": " + input + "}";
}

inline std::string Wire(const char *kind, const char *name, const char *output, int block)
{
    return std::string("{\"type\": \"") + kind + "\", \"name\": \"" + name + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(block) + "}";
}

inline std::string Program(const std::vector<std::string> &blocks)
{
    std::string text = "{\"version\": 3, \"name\": \"Blocks\", \"block\": [";
    for (size_t i = 0; i < blocks.size(); i++)
        text += (i ? ", " : "") + blocks[i];
    return text + "]}";
}

struct BlockTest : ::testing::Test {
    TestClock clock{1700000000000ULL, 1000000ULL};
    InTempDir dir;
    LogCapture log;
    Logics owner{};
    std::vector<Logic *> programs;

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(wString_Initialize(&owner.folder, 64), 0);
        wString_Set(&owner.folder, LOGICS_STORAGE_FOLDER);
        LinkedList_Initialize(&owner.programs);
    }
    void TearDown() override
    {
        for (Logic *logic : programs)
            Logic_Dispose(logic);
        programs.clear();
        LinkedList_Dispose(&owner.programs);
        wString_Dispose(&owner.folder);
        StateMachineWorker_Dispose();
    }

    Logic *Load(const std::string &text)
    {
        json_error_t error;
        json_t *document = json_loads(text.c_str(), 0, &error);
        EXPECT_NE(document, nullptr) << error.text << ": " << text;
        Logic *logic = nullptr;
        int result = Logic_Initialize(&owner, nullptr, document, nullptr, &logic);
        json_decref(document);
        EXPECT_EQ(result, 0);
        if (result == 0)
            programs.push_back(logic);
        return logic;
    }
    void Unload(Logic *logic)
    {
        for (size_t i = 0; i < programs.size(); i++)
            if (programs[i] == logic)
                programs.erase(programs.begin() + (long)i);
        Logic_Dispose(logic);
    }
    /* One turn of the program's task at monotonic now (ms); the wall clock
     * moves along. */
    void Turn(Logic *logic, uint64_t now)
    {
        clock.wall += now - clock.mono;
        clock.SetMono(now);
        Logic_TaskWork(logic->task, now);
    }
    /* One worker step at the clock's monotonic time. */
    void Step()
    {
        uint64_t now = clock.mono;
        StateMachineWorker_Work(&now);
    }
    template <typename T> T *Output(Logic *logic, uint32_t id, const char *kind, const char *name)
    {
        void *address = nullptr;
        EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(logic, id), kind, name, &address), 1) << name;
        return (T *)address;
    }
    /* Points a block's input slot at a record of the test's own, as wiring
     * points it at another block's output. */
    void Connect(Logic *logic, uint32_t id, const char *kind, const char *name, void *record)
    {
        void *slot = nullptr;
        ASSERT_EQ(LogicBlock_GetInput(Logic_GetBlock(logic, id), kind, name, &slot), 1) << name;
        *(void **)slot = record;
    }
    int PrioTasks() const { return g_StateMachineWorker.prioTasks.count; }
};

} // namespace blocktest
