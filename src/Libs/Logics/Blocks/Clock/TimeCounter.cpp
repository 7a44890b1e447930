/* TimeCounter: adds up the seconds "Active" reads 1 and keeps the sum in
 * storage as "time", written at most once a minute, so a restart loses at
 * most the last minute counted. The first active pass only starts the
 * count. */
#include "Libs/Logics/Blocks/Clock/ClockBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Work adds the time between successive active passes to a running total, which "Reset" clears.
// Initialize restores the stored total when the block is persistent, so counting goes on from
// there. lastCounted carries the time of the previous active pass from one run to the next, and 0
// marks that no stretch is being counted.
typedef struct Logics_TimeCounter {
    LogicBlock *block;
    uint8_t *active;                    /* "Active" */
    uint8_t *reset;                     /* "Reset" */
    uint8_t persistent;
    double lastCounted;                 /* 0: none */
    double time;                        /* "Time" */
} Logics_TimeCounter;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_TimeCounter, time),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Active", Logics_TimeCounter, active),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_TimeCounter, reset),
};

int Logics_TimeCounter_Initialize(LogicBlock *block, void **instance)
{
    Logics_TimeCounter *self = (Logics_TimeCounter *)WAllocator_Calloc(sizeof(Logics_TimeCounter));
    if (!self)
        return -1;
    self->block = block;
    self->persistent = 1;
    LogicBlock_GetConstant_BOOL(block, "Persistent", &self->persistent);
    if (self->persistent)
        LogicBlock_GetStorage_WLDEC(block, "time", &self->time);
    LOGICS_BLOCK_BIND(block, TimeCounter);
    *instance = self;
    return 0;
}

int Logics_TimeCounter_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_TimeCounter_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_TimeCounter_Work(void *instance, double now, int32_t tick)
{
    Logics_TimeCounter *self = (Logics_TimeCounter *)instance;
    if (self->active) {
        if (*self->active == 1) {
            // Active passes at 10, 11 and 12.5 add 0, 1 and 1.5, giving 2.5.
            if (self->lastCounted > 0)
                self->time += now - self->lastCounted;
            self->lastCounted = now;
        } else {
            // Forgetting the last pass keeps the idle stretch from being added when "Active"
            // returns to 1.
            self->lastCounted = 0;
        }
    }
    // Reset comes after the counting so that it wins when both inputs are 1; the total stays 0
    // while it is held, and the next active pass without it starts a new stretch.
    if (LogicPort_IsOne(self->reset)) {
        self->time = 0;
        self->lastCounted = 0;
    }
    // Runs with a negative tick count time but do not hand it to storage; the next run with a tick
    // of 0 or more passes on the whole total.
    if (tick >= 0 && self->persistent)
        LogicBlock_SetStorage_WLDEC(self->block, "time", self->time, 0);
}

void Logics_TimeCounter_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
