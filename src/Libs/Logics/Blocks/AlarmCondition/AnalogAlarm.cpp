/* AnalogAlarm: "Status" rises once "Input" has stayed across the limit
 * (Reference + ReferenceShift; above it for Type 0, below for Type 1) for
 * "DelayTime", and releases only "Differential" back on the safe side. */
#include "Libs/Logics/Blocks/AlarmCondition/AlarmConditionBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Each input has a pointer to the wired value, and the four settings also have a plain copy that
// the calculation uses. delay, crossed and timeToAlarm share the time unit of the now passed to
// the work function.
typedef struct Logics_AnalogAlarm {
    LogicBlock *block;
    double *input;                      /* "Input" */
    double *referenceIn, *shiftIn, *differentialIn, *delayIn;
    uint8_t *disable;                   /* "Disable" */
    uint32_t type;                      /* 0 high limit, 1 low limit */
    double reference, shift, differential, delay;
    double crossed;                     /* when the limit was first crossed, 0 none */
    uint8_t status;                     /* "Status" */
    double timeToAlarm;                 /* "TimeToAlarm" */
} Logics_AnalogAlarm;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Status", Logics_AnalogAlarm, status),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToAlarm", Logics_AnalogAlarm, timeToAlarm),
};
// These entries name pointer fields, while the output entries name the values themselves. The kind
// must agree with the field's C type, because addresses are handed out as untyped pointers.
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_AnalogAlarm, input),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Reference", Logics_AnalogAlarm, referenceIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "ReferenceShift", Logics_AnalogAlarm, shiftIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Differential", Logics_AnalogAlarm, differentialIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "DelayTime", Logics_AnalogAlarm, delayIn),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Disable", Logics_AnalogAlarm, disable),
};

int Logics_AnalogAlarm_Initialize(LogicBlock *block, void **instance)
{
    // status, crossed and timeToAlarm are not set below, so the normal starting state depends on
    // this memory being zeroed.
    Logics_AnalogAlarm *self = (Logics_AnalogAlarm *)WAllocator_Calloc(sizeof(Logics_AnalogAlarm));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_UINT(block, "Type", &self->type);
    LogicBlock_GetConstant_WLDEC(block, "Reference", &self->reference);
    LogicBlock_GetConstant_WLDEC(block, "ReferenceShift", &self->shift);
    LogicBlock_GetConstant_WLDEC(block, "Differential", &self->differential);
    LogicBlock_GetConstant_WLDEC(block, "DelayTime", &self->delay);
    LOGICS_BLOCK_BIND(block, AnalogAlarm);
    *instance = self;
    return 0;
}

int Logics_AnalogAlarm_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_AnalogAlarm_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

static void AnalogAlarm_Clear(Logics_AnalogAlarm *self)
{
    self->status = 0;
    self->timeToAlarm = 0;
    self->crossed = 0;
}

// Runs one step of a three-state cycle: normal, counting while crossed is nonzero, and alarm while
// status is 1. For Type 0 with limit 26, differential 2 and delay 60, an input of 26 at time 1000
// starts the count with 60 left, 1030 shows 30, and 1060 raises the alarm, which holds until the
// input is 24 or less.
void Logics_AnalogAlarm_Work(void *instance, double now, int32_t)
{
    Logics_AnalogAlarm *self = (Logics_AnalogAlarm *)instance;
    if (!self->input)
        return;
    // Disabling also drops a running count, so the full delay applies again once the block is
    // enabled.
    if (LogicPort_IsOne(self->disable)) {
        AnalogAlarm_Clear(self);
        return;
    }
    // Refreshed before limit is computed, so a changed setting acts in this same pass, even on a
    // running count or a standing alarm.
    LogicPort_Take(&self->reference, self->referenceIn);
    LogicPort_Take(&self->shift, self->shiftIn);
    LogicPort_Take(&self->differential, self->differentialIn);
    LogicPort_Take(&self->delay, self->delayIn);
    double x = *self->input, limit = self->reference + self->shift;
    if (self->status) {
        // The differential keeps an input hovering at the limit from switching the alarm on and
        // off. A NaN input fails both comparisons and leaves the alarm standing.
        if ((self->type == 0 && x <= limit - self->differential) || (self->type == 1 && x >= limit + self->differential))
            AnalogAlarm_Clear(self);
        return;
    }
    // The limit itself counts as crossed. A Type other than 0 or 1 matches neither side, so it
    // never raises the alarm.
    int crossed = (self->type == 0 && x >= limit) || (self->type == 1 && x <= limit);
    if (!crossed) {
        // One pass back on the safe side discards the time already counted; the delay must elapse
        // without a break.
        self->timeToAlarm = 0;
        self->crossed = 0;
    } else if (self->crossed == 0) {
        // This pass only notes the time, so even with a delay of 0 the alarm rises on the next
        // pass at the earliest.
        self->crossed = now;
        self->timeToAlarm = (now + self->delay) - now;
    } else if (self->crossed + self->delay <= now) {
        self->status = 1;
        self->timeToAlarm = 0;
    } else {
        self->timeToAlarm = self->crossed + self->delay - now;
    }
}

void Logics_AnalogAlarm_Dispose(void *instance)
{
    // Frees the block's own memory only; the wired values behind the input pointers are left
    // alone.
    WAllocator_Free(instance);
}
