/* PWM: a duty cycle in percent as on and off phases of one period. No
 * phase is ever shorter than "MinWidth" (at least 1 ms), also when the
 * period is 0 or less or below twice "MinWidth": a relay must not switch
 * on every pass. */
#include "Libs/Logics/Blocks/Timer/TimerBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Turns a percentage into alternating on and off phases timed from the last switch. Work first
// settles duties that need no switching, then computes both phase lengths, and finally checks
// whether the running phase is over. lastSwitch and output carry the phase from pass to pass; the
// lengths are worked out afresh each time, so a new duty or interval also changes the phase in
// progress.
typedef struct Logics_PWM {
    LogicBlock *block;
    double *duty;                       /* "Duty" */
    double *intervalIn;                 /* "Interval" */
    double interval, minWidth;
    uint8_t startMode;
    double lastSwitch;                  /* -1: not modulating */
    uint8_t output;                     /* "Output" */
    double timeToNext;                  /* "TimeToNext" */
} Logics_PWM;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Output", Logics_PWM, output),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToNext", Logics_PWM, timeToNext),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Duty", Logics_PWM, duty),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Interval", Logics_PWM, intervalIn),
};

int Logics_PWM_Initialize(LogicBlock *block, void **instance)
{
    Logics_PWM *self = (Logics_PWM *)WAllocator_Calloc(sizeof(Logics_PWM));
    if (!self)
        return -1;
    self->block = block;
    self->interval = 240.0;
    self->minWidth = 1.0;
    self->lastSwitch = -1.0;
    LogicBlock_GetConstant_WLDEC(block, "Interval", &self->interval);
    LogicBlock_GetConstant_WLDEC(block, "MinWidth", &self->minWidth);
    LogicBlock_GetConstant_BOOL(block, "StartMode", &self->startMode);
    // Written as a negation so that NaN is replaced too.
    if (!(self->minWidth >= 0.001))
        self->minWidth = 0.001;
    LOGICS_BLOCK_BIND(block, PWM);
    *instance = self;
    return 0;
}

int Logics_PWM_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_PWM_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_PWM_Work(void *instance, double now, int32_t)
{
    Logics_PWM *self = (Logics_PWM *)instance;
    if (!self->duty)
        return;
    LogicPort_Take(&self->interval, self->intervalIn);
    double d = *self->duty, I = self->interval, width = self->minWidth;
    // 0 or less is steadily off and 100 or more steadily on. NaN also lands here and gives off.
    if (!(d > 0 && d < 100)) {
        self->output = d > 0;
        self->timeToNext = 0;
        // Forgets the phase, so modulation later restarts with "StartMode".
        self->lastSwitch = -1.0;
        return;
    }
    double on = d / 100 * I, off;
    // With interval 240 and width 1, duty 25 gives 60 on and 180 off. Duty 0.1 would give 0.24 on,
    // so it becomes 1 on and 239 off.
    if (width > on) {
        on = width;
        off = I - width;
    } else {
        off = I - on;
        if (width > off) {
            off = width;
            on = I - width;
        }
    }
    // Needed when the interval cannot hold two widths: interval 1, width 1 and duty 50 leave off
    // at 0, which is raised to 1, making the real period 2.
    if (on < width)
        on = width;
    if (off < width)
        off = width;
    if (self->lastSwitch < 0) {
        self->lastSwitch = now;
        self->output = self->startMode;
    }
    // An on phase begun at 100 with 60 on ends at 160; if on grows to 120 meanwhile, it ends at
    // 220.
    double end = (self->output == 1 ? on : off) + self->lastSwitch;
    self->timeToNext = end - now;
    if (end <= now) {
        // Counts from this pass, not from end, so a late pass does not shorten the next phase.
        self->lastSwitch = now;
        self->output = !self->output;
    }
    if (self->timeToNext < 0)
        self->timeToNext = 0;
}

void Logics_PWM_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
