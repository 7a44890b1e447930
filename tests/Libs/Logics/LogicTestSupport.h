/* What the engine tests share: the device manager on a controller stack
 * with a client stack (VirtualTestSupport.h), a container whose storage
 * folder is "storage" in the test's own folder, and a "LOGIC"-like model
 * whose create handler builds the program of the device's "data", so that
 * a program has a device and publishes its points there. */
#pragma once

#include "../VirtualDevice/VirtualTestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"

#include <math.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace logictest {

using vmtest::Json;
using vmtest::Text;

/* The block uuid of number n: "00000000-0000-4000-8000-00000000000n". */
inline std::string U(int n)
{
    char text[40];
    snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", n);
    return text;
}

/* One block object; constant and input are JSON texts. */
inline std::string Block(int id, int type, const std::string &constant = "{}", const std::string &input = "[]",
                         const std::string &more = "")
{
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" + U(id) +
           "\", \"constant\": " + constant + ", \"input\": " + input + more + "}";
}

/* One wiring entry. */
inline std::string Wire(const char *kind, const char *name, const char *output, int block)
{
    return std::string("{\"type\": \"") + kind + "\", \"name\": \"" + name + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(block) + "}";
}

/* The wiring entries of DEC inputs, each from the "Output" of a block. */
inline std::string DecWires(const std::vector<std::pair<const char *, int>> &wires)
{
    std::string text = "[";
    for (size_t i = 0; i < wires.size(); i++)
        text += (i ? ", " : "") + Wire("DEC", wires[i].first, "Output", wires[i].second);
    return text + "]";
}

inline std::string Program(const std::vector<std::string> &blocks, const std::string &more = "")
{
    std::string text = "{\"version\": 3, \"name\": \"Heating\"" + more + ", \"block\": [";
    for (size_t i = 0; i < blocks.size(); i++)
        text += (i ? ", " : "") + blocks[i];
    return text + "]}";
}

struct LogicTest : vmtest::ManagerTest {
    Logics owner{};
    VirtualManagerModel *model = nullptr;
    std::vector<Logic *> programs;

    static int Create(VirtualManagerModel *, void *context, json_t *data, VirtualDevice *device)
    {
        LogicTest *self = (LogicTest *)context;
        Logic *logic = nullptr;
        int result = Logic_Initialize(&self->owner, device, data, nullptr, &logic);
        if (result == 0) {
            device->owner = logic;
            self->programs.push_back(logic);
        }
        return result;
    }

    void SetUp() override
    {
        vmtest::ManagerTest::SetUp();
        ASSERT_EQ(wString_Initialize(&owner.folder, 64), 0);
        wString_Set(&owner.folder, LOGICS_STORAGE_FOLDER);
        LinkedList_Initialize(&owner.programs);
        model = VirtualManager_RegisterModel(this, "process", "LOGIC", "Logic application");
        ASSERT_NE(model, nullptr);
        model->selfManaged = 1;
        model->create = Create;
    }
    void TearDown() override
    {
        for (Logic *logic : programs)
            Logic_Dispose(logic);
        programs.clear();
        LinkedList_Dispose(&owner.programs);
        wString_Dispose(&owner.folder);
        vmtest::ManagerTest::TearDown();
    }

    /* A program without a device; NULL when refused. */
    Logic *Load(const std::string &text, Logic *parent = nullptr)
    {
        json_t *document = Json(text);
        Logic *logic = nullptr;
        int result = Logic_Initialize(&owner, nullptr, document, parent, &logic);
        json_decref(document);
        lastResult = result;
        if (result != 0)
            return nullptr;
        programs.push_back(logic);
        return logic;
    }
    /* A program on a device of its own (the device's "data" is the program). */
    Logic *LoadOnDevice(const std::string &text, const char *id = vmtest::DEV_A)
    {
        json_t *definition = Json(std::string("{\"id\": \"") + id + "\", \"name\": \"prog\", \"model\": \"LOGIC\", \"data\": " +
                                  text + "}");
        VirtualDevice *device = nullptr;
        lastResult = VirtualManager_CreateDevice("LOGIC", definition, &device);
        json_decref(definition);
        return lastResult == 0 ? (Logic *)device->owner : nullptr;
    }
    void Dispose(Logic *logic)
    {
        for (size_t i = 0; i < programs.size(); i++)
            if (programs[i] == logic)
                programs.erase(programs.begin() + i);
        Logic_Dispose(logic);
    }

    /* One turn of the program's task at monotonic now (ms). */
    void Turn(Logic *logic, uint64_t now)
    {
        clock.SetMono(now);
        Logic_TaskWork(logic->task, now);
    }

    /* seconds of time in one program turn at its end, with the client's
     * link stepped every second between (its keepalives go every second)
     * and the manager's work after the turn. The wall clock moves along. */
    void LiveTurn(Logic *logic, uint64_t seconds)
    {
        for (uint64_t second = 1; second < seconds; second++) {
            clock.Advance(1000);
            pair.a.Step(clock.mono);
            pair.b.Step(clock.mono);
        }
        if (seconds)
            clock.Advance(1000);
        Turn(logic, clock.mono);
        pair.a.Step(clock.mono);
        pair.b.Step(clock.mono);
        VirtualManager_Work(clock.mono);
    }

    template <typename T> T *Instance(Logic *logic, uint32_t id)
    {
        LogicBlock *block = Logic_GetBlock(logic, id);
        EXPECT_NE(block, nullptr) << "block #" << id;
        return block ? (T *)block->instance : nullptr;
    }
    /* A block's output by kind and name, through the engine. */
    void *Output(Logic *logic, uint32_t id, const char *kind, const char *name)
    {
        void *address = nullptr;
        EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(logic, id), kind, name, &address), 1) << name;
        return address;
    }
    uint8_t Bool(Logic *logic, uint32_t id, const char *name = "Output")
    {
        uint8_t *value = (uint8_t *)Output(logic, id, "BOOL", name);
        return value ? *value : 0xff;
    }
    double Dec(Logic *logic, uint32_t id, const char *name)
    {
        double *value = (double *)Output(logic, id, "DEC", name);
        return value ? *value : NAN;
    }
    /* Sets the "Output" of a DecimalInput block of scope 0, which only
     * holds it: how a test feeds a number into a block's input. */
    void SetDec(Logic *logic, uint32_t id, double value) { *(double *)Output(logic, id, "DEC", "Output") = value; }
    /* Every block of a program without a task once, on the next tick. */
    void Tick(Logic *logic)
    {
        ticks++;
        Logic_Work(logic, (double)ticks, ticks);
    }
    int32_t ticks = 0;

    int lastResult = 0;
};

} // namespace logictest
