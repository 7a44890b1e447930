/* A block under test as block 9 of a program whose other blocks are
 * input blocks the test sets; each pass is one Logic_Work at the time the
 * test chooses, and Reload rebuilds the program over the same storage. */
#pragma once

#include "LogicTestSupport.h"

#include <filesystem>
#include <math.h>

namespace logictest {

/* A source wired to an input of block 9: DecimalInput, BooleanInput or StringInput. */
struct Wiring {
    const char *kind;
    const char *input;
};

struct Rig {
    LogicTest *test;
    std::vector<Wiring> sources;
    int type;
    std::string settings;
    Logic *logic = nullptr;

    /* A fresh block: what an earlier rig stored under block 9's uuid goes. */
    void Load()
    {
        std::filesystem::remove_all("storage");
        Build();
    }
    void Build()
    {
        std::vector<std::string> blocks;
        std::string wires;
        for (size_t i = 0; i < sources.size(); i++) {
            int id = (int)i + 1;
            int type = strcmp(sources[i].kind, "DEC") == 0 ? 4 : strcmp(sources[i].kind, "STRING") == 0 ? 6 : 2;
            blocks.push_back(Block(id, type));
            wires += (i ? ", " : "") + Wire(sources[i].kind, sources[i].input, "Output", id);
        }
        blocks.push_back(Block(9, type, settings, "[" + wires + "]"));
        logic = test->Load(Program(blocks));
        ASSERT_NE(logic, nullptr);
    }
    void Reload()
    {
        test->Dispose(logic);
        Build();
    }
    void *SourceOutput(const char *input)
    {
        for (size_t i = 0; i < sources.size(); i++)
            if (strcmp(sources[i].input, input) == 0)
                return test->Output(logic, (uint32_t)i + 1, sources[i].kind, "Output");
        ADD_FAILURE() << "no source " << input;
        return nullptr;
    }
    void Dec(const char *input, double value) { *(double *)SourceOutput(input) = value; }
    void Bool(const char *input, uint8_t value) { *(uint8_t *)SourceOutput(input) = value; }
    void Str(const char *input, const char *text) { wString_Set((wString *)SourceOutput(input), text); }
    std::string Text(const char *name = "Output")
    {
        wString *text = (wString *)test->Output(logic, 9, "STRING", name);
        return text && text->text ? text->text : "";
    }
    double Out(const char *name = "Output") { return *(double *)test->Output(logic, 9, "DEC", name); }
    uint8_t Flag(const char *name) { return test->Bool(logic, 9, name); }
    /* One pass at t seconds; a tick on whole seconds. */
    void Pass(double t) { Logic_Work(logic, t, t == floor(t) ? (int32_t)t : -1); }
    /* Passes every step seconds from t0 up to and including t1. */
    void Run(double t0, double t1, double step = 1.0)
    {
        for (double t = t0; t <= t1 + 1e-9; t += step)
            Pass(t);
    }
};


} // namespace logictest
