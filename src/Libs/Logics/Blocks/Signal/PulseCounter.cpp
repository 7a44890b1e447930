/* PulseCounter: counts rising edges of "Input", "Factor" per edge, and can
 * wrap to 0 at "AutoResetAt". Every change of the count is stored. */
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Work compares Input with the value kept from the pass before, adds Factor to the count on a
// change to 1 and writes the new count to storage, where Initialize picks it up again. Other code
// finds the ports by name through the two lookup functions, which resolve them inside the
// instance. Reset takes priority over counting.
typedef struct Logics_PulseCounter {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    uint8_t *reset;                     /* "Reset" */
    double factor, autoResetAt;
    uint8_t previous;
    double output;                      /* "Output" */
} Logics_PulseCounter;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_PulseCounter, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Input", Logics_PulseCounter, input),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_PulseCounter, reset),
};

int Logics_PulseCounter_Initialize(LogicBlock *block, void **instance)
{
    Logics_PulseCounter *self = (Logics_PulseCounter *)WAllocator_Calloc(sizeof(Logics_PulseCounter));
    if (!self)
        return -1;
    self->block = block;
    self->factor = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Factor", &self->factor);
    LogicBlock_GetConstant_WLDEC(block, "AutoResetAt", &self->autoResetAt);
    LogicBlock_GetStorage_WLDEC(block, "output", &self->output);
    LOGICS_BLOCK_BIND(block, PulseCounter);
    *instance = self;
    return 0;
}

int Logics_PulseCounter_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_PulseCounter_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_PulseCounter_Work(void *instance, double, int32_t)
{
    Logics_PulseCounter *self = (Logics_PulseCounter *)instance;
    // The return comes before the edge test, so previous is not updated while Reset is held: an
    // Input that went from 0 to 1 meanwhile and is still 1 counts as an edge after the release.
    if (LogicPort_IsOne(self->reset)) {
        if (self->output != 0) {
            self->output = 0;
            LogicBlock_SetStorage_WLDEC(self->block, "output", self->output, 0);
        }
        return;
    }
    if (!self->input || *self->input == self->previous)
        return;
    self->previous = *self->input;
    if (self->previous != 1)
        return;
    self->output += self->factor;
    // A limit of 0 or less turns wrapping off. The excess is dropped, not carried over: with
    // factor 3 and limit 10 the count runs 3, 6, 9, and then 12 becomes 0 before it is stored.
    if (self->autoResetAt > 0 && self->output >= self->autoResetAt)
        self->output = 0;
    LogicBlock_SetStorage_WLDEC(self->block, "output", self->output, 0);
}

void Logics_PulseCounter_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
