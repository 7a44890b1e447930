/* InstantaneousCounter: integrates a rate into a running total; with the
 * default "Timeframe" of 3600 s a power in W becomes an energy in Wh. A
 * "Timeframe" of 0 or less is read as 3600 (a division by it would make
 * the total infinite or NaN), and a rate that is not finite skips the
 * pass rather than poisoning the total for good. */
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

typedef struct Logics_InstantaneousCounter {
    LogicBlock *block;
    double *value;                      /* "Value" */
    uint8_t *enable;                    /* "Enable" */
    double *factorIn;                   /* "Factor" */
    uint8_t *reset;                     /* "Reset" */
    double timeframe, factor;
    double lastPass;                    /* 0: not started */
    double output;                      /* "Output" */
} Logics_InstantaneousCounter;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_InstantaneousCounter, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Value", Logics_InstantaneousCounter, value),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enable", Logics_InstantaneousCounter, enable),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Factor", Logics_InstantaneousCounter, factorIn),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_InstantaneousCounter, reset),
};

int Logics_InstantaneousCounter_Initialize(LogicBlock *block, void **instance)
{
    Logics_InstantaneousCounter *self =
        (Logics_InstantaneousCounter *)WAllocator_Calloc(sizeof(Logics_InstantaneousCounter));
    if (!self)
        return -1;
    self->block = block;
    self->timeframe = 3600.0;
    self->factor = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Timeframe", &self->timeframe);
    LogicBlock_GetConstant_WLDEC(block, "Factor", &self->factor);
    if (!(self->timeframe > 0))
        self->timeframe = 3600.0;
    LogicBlock_GetStorage_WLDEC(block, "output", &self->output);
    LOGICS_BLOCK_BIND(block, InstantaneousCounter);
    *instance = self;
    return 0;
}

int Logics_InstantaneousCounter_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_InstantaneousCounter_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_InstantaneousCounter_Work(void *instance, double now, int32_t tick)
{
    Logics_InstantaneousCounter *self = (Logics_InstantaneousCounter *)instance;
    if (!self->value || !isfinite(*self->value))
        return;
    if (self->lastPass <= 0) {
        self->lastPass = now;
        return;
    }
    LogicPort_Take(&self->factor, self->factorIn);
    if (!self->enable || *self->enable == 1)
        self->output += (now - self->lastPass) / self->timeframe * *self->value * self->factor;
    self->lastPass = now;
    if (LogicPort_IsOne(self->reset))
        self->output = 0;
    if (tick >= 0)
        LogicBlock_SetStorage_WLDEC(self->block, "output", self->output, 0);
}

void Logics_InstantaneousCounter_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
