/* BinaryAlarm: follows "Input" and latches once it has risen "LatchCount"
 * times within a "LatchTime" window (without a window, counted for good);
 * only "Reset" clears the latch. */
#include "Libs/Logics/Blocks/AlarmCondition/AlarmConditionBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Turns a boolean input into a status that follows it and a latch that holds it. Work makes its
// checks in a fixed order: reset, missing input, held latch, window restart, and only then edge
// counting; each of the first four ends the pass when it applies. The window start, the counter
// and the previous input value carry the state from one pass to the next. Input pointers are null
// until connected, so they are tested before use.
typedef struct Logics_BinaryAlarm {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    uint8_t *reset;                     /* "Reset" */
    double *latchTimeIn, *latchCountIn;
    double latchTime, latchCount;
    // Input value at the last pass that reached the edge test. Reset leaves it alone, so an input
    // held at 1 through a reset is not counted as a new rise.
    uint8_t previous;
    double windowStart;                 /* 0: no window */
    uint8_t status;                     /* "Status" */
    uint8_t latch;                      /* "Latch" */
    double latchTimer;                  /* "LatchTimer" */
    double latchCounter;                /* "LatchCounter" */
} Logics_BinaryAlarm;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Status", Logics_BinaryAlarm, status),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Latch", Logics_BinaryAlarm, latch),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "LatchTimer", Logics_BinaryAlarm, latchTimer),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "LatchCounter", Logics_BinaryAlarm, latchCounter),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Input", Logics_BinaryAlarm, input),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_BinaryAlarm, reset),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "LatchTime", Logics_BinaryAlarm, latchTimeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "LatchCount", Logics_BinaryAlarm, latchCountIn),
};

int Logics_BinaryAlarm_Initialize(LogicBlock *block, void **instance)
{
    Logics_BinaryAlarm *self = (Logics_BinaryAlarm *)WAllocator_Calloc(sizeof(Logics_BinaryAlarm));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_WLDEC(block, "LatchTime", &self->latchTime);
    LogicBlock_GetConstant_WLDEC(block, "LatchCount", &self->latchCount);
    LOGICS_BLOCK_BIND(block, BinaryAlarm);
    *instance = self;
    return 0;
}

int Logics_BinaryAlarm_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_BinaryAlarm_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_BinaryAlarm_Work(void *instance, double now, int32_t)
{
    Logics_BinaryAlarm *self = (Logics_BinaryAlarm *)instance;
    if (LogicPort_IsOne(self->reset)) {
        self->status = self->latch = 0;
        // A zero windowStart makes the next pass open a fresh window when a latch time is set.
        self->latchTimer = self->latchCounter = self->windowStart = 0;
        return;
    }
    if (!self->input)
        return;
    // A connected input wins over the constant but does not overwrite it.
    double lt = self->latchTimeIn ? *self->latchTimeIn : self->latchTime;
    double lc = self->latchCountIn ? *self->latchCountIn : self->latchCount;
    if (self->latch) {
        self->status = 1;
        // While latched the outputs are fixed: the full window, and one above the count, so a
        // LatchCount of 3 shows 4.
        self->latchTimer = lt;
        self->latchCounter = lc + 1;
        return;
    }
    // With lt 5000 and a start of 1000, a pass at 5999 still counts and one at 6000 restarts. The
    // restarting pass leaves the input unread and previous unchanged, so a rise that lasts is
    // counted on the next pass.
    if (lt > 0 && (self->windowStart == 0 || self->windowStart + lt <= now)) {
        self->windowStart = now;
        self->latchCounter = 0;
        self->latchTimer = floor(lt + self->windowStart - now);
        return;
    }
    uint8_t x = *self->input;
    if (x != self->previous) {
        // The counter moves on rises only; a fall just updates previous. With a LatchCount of 3
        // the third rise latches.
        if (x == 1 && ++self->latchCounter >= lc)
            self->latch = 1;
        self->previous = x;
    }
    // Read after the edge test, so a latch set in this pass already shows.
    self->status = self->latch ? 1 : x;
    self->latchTimer = lt > 0 ? floor(lt + self->windowStart - now) : 0;
}

void Logics_BinaryAlarm_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
