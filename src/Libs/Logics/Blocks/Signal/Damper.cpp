/* Damper: a rate limiter; the output follows "Input" by at most "Span"
 * every "Time" seconds. */
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Moves the output towards the input by at most elapsed time times rate, where the rate is span
// divided by time. Work uses its first pass only to note the time, and later passes go through
// Damper_Follow, which stops at the target instead of overshooting. The output starts at 0 and is
// not kept in block storage.
typedef struct Logics_Damper {
    LogicBlock *block;
    double *input;                      /* "Input" */
    uint8_t *set;                       /* "Set" */
    uint8_t *pause;                     /* "Pause" */
    double *spanIn, *timeIn;            /* "Span" "Time" */
    double span, time, rate;
    double lastPass;                    /* 0: not started */
    double output;                      /* "Output" */
} Logics_Damper;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_Damper, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_Damper, input),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Set", Logics_Damper, set),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Pause", Logics_Damper, pause),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Span", Logics_Damper, spanIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_Damper, timeIn),
};

int Logics_Damper_Initialize(LogicBlock *block, void **instance)
{
    Logics_Damper *self = (Logics_Damper *)WAllocator_Calloc(sizeof(Logics_Damper));
    if (!self)
        return -1;
    self->block = block;
    self->span = self->time = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Span", &self->span);
    LogicBlock_GetConstant_WLDEC(block, "Time", &self->time);
    // A time of 0 gives no usable rate here, but Damper_Follow returns before using it.
    self->rate = self->span / self->time;
    LOGICS_BLOCK_BIND(block, Damper);
    *instance = self;
    return 0;
}

int Logics_Damper_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Damper_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* 1 when a connected input changed the held value. */
static int Damper_TakeChanged(double *held, const double *slot)
{
    if (!slot || *slot == *held)
        return 0;
    *held = *slot;
    return 1;
}

/* One step towards x; 0 done, 1 stopped early (set, pause, no rate). */
static int Damper_Follow(Logics_Damper *self, double now, double x)
{
    // Tested before pause, so "Set" wins when both are on.
    if (LogicPort_IsOne(self->set)) {
        self->output = x;
        return 1;
    }
    if (LogicPort_IsOne(self->pause)) {
        // Paused time must not count: at a rate of 2 per second, a 60 s pause would otherwise
        // allow a jump of 120 on resuming.
        self->lastPass = now;
        return 1;
    }
    int changed = Damper_TakeChanged(&self->span, self->spanIn);
    // Both calls have to run, hence |= and not a short-circuiting ||, which would miss a new time
    // whenever the span changed too.
    changed |= Damper_TakeChanged(&self->time, self->timeIn);
    // No limit applies, so the output follows at once. The rate can stay stale here: leaving zero
    // takes a changed input, which recomputes it.
    if (self->span == 0 || self->time == 0) {
        self->output = x;
        return 1;
    }
    if (changed)
        self->rate = self->span / self->time;
    // Span 10 and time 5 give rate 2; after 3 s the step is 6, so from 0 a target of 20 yields 6
    // and a target of 4 yields 4.
    double step = (now - self->lastPass) * self->rate;
    if (self->output < x) {
        double up = self->output + step;
        self->output = up < x ? up : x;
    } else {
        double down = self->output - step;
        self->output = down > x ? down : x;
    }
    self->lastPass = now;
    return 0;
}

void Logics_Damper_Work(void *instance, double now, int32_t)
{
    Logics_Damper *self = (Logics_Damper *)instance;
    // Without this the first step would span all the time since 0.
    if (self->lastPass == 0) {
        self->lastPass = now;
        return;
    }
    if (self->input && Damper_Follow(self, now, *self->input))
        return;
    // A NaN input fails both comparisons in Damper_Follow and lands in the output; it becomes 0
    // here.
    if (isnan(self->output))
        self->output = 0;
}

void Logics_Damper_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
