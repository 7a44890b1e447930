/* AnalogFilter: adaptive smoothing after a start-up wait. Changes smaller
 * than "Threshold" count as noise and are smoothed harder. A sample that
 * is not a number or infinite is skipped: folded in once it would make
 * the output NaN for good. */
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Moves the output a fraction of the way towards the input on each pass, the fraction being 1 /
// (strength + 1). Work decides whether a pass counts and keeps the time of the last one;
// AnalogFilter_Step does the arithmetic and so has to run before that time is moved on. The output
// is read back from block storage at start, so smoothing goes on from the last stored value.
typedef struct Logics_AnalogFilter {
    LogicBlock *block;
    double *input;                      /* "Input" */
    uint8_t *bypass;                    /* "Bypass" */
    double *levelIn, *thresholdIn, *aggressionIn;
    double startupTime, level, threshold, aggression;
    double filteringStart;              /* 0: not yet set */
    double lastPass;                    /* 0: none */
    double output;                      /* "Output" */
    double strength;                    /* "Strength" */
} Logics_AnalogFilter;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_AnalogFilter, output),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Strength", Logics_AnalogFilter, strength),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_AnalogFilter, input),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Bypass", Logics_AnalogFilter, bypass),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Level", Logics_AnalogFilter, levelIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Threshold", Logics_AnalogFilter, thresholdIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Aggression", Logics_AnalogFilter, aggressionIn),
};

int Logics_AnalogFilter_Initialize(LogicBlock *block, void **instance)
{
    Logics_AnalogFilter *self = (Logics_AnalogFilter *)WAllocator_Calloc(sizeof(Logics_AnalogFilter));
    if (!self)
        return -1;
    self->block = block;
    // Defaults first, so that configured constants can replace them.
    self->startupTime = self->level = self->threshold = self->aggression = 10.0;
    LogicBlock_GetConstant_WLDEC(block, "StartupTime", &self->startupTime);
    LogicBlock_GetConstant_WLDEC(block, "Level", &self->level);
    LogicBlock_GetConstant_WLDEC(block, "Threshold", &self->threshold);
    LogicBlock_GetConstant_WLDEC(block, "Aggression", &self->aggression);
    // The key has to match the one Work writes, lower case included.
    LogicBlock_GetStorage_WLDEC(block, "output", &self->output);
    LOGICS_BLOCK_BIND(block, AnalogFilter);
    *instance = self;
    return 0;
}

int Logics_AnalogFilter_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_AnalogFilter_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

static void AnalogFilter_Step(Logics_AnalogFilter *self, double now, double x)
{
    LogicPort_Take(&self->level, self->levelIn);
    LogicPort_Take(&self->threshold, self->thresholdIn);
    LogicPort_Take(&self->aggression, self->aggressionIn);
    double dt = (now - self->lastPass) / 1000.0;
    double d = x - self->output;
    // The comparison is strict: a difference equal to the threshold is not noise. With all
    // settings at 10 and no time since the last pass, a difference of 5 gives strength 20 and
    // moves the output by 5/21, about 0.24; a difference of 22 gives strength 10 and moves it by
    // 2.
    double k = self->threshold > fabs(d) ? self->level + self->aggression : self->level;
    self->strength = (dt + 1.0) * k;
    self->output = d / (self->strength + 1.0) + self->output;
}

void Logics_AnalogFilter_Work(void *instance, double now, int32_t tick)
{
    Logics_AnalogFilter *self = (Logics_AnalogFilter *)instance;
    // The first pass only fixes when the wait ends; the input is not looked at.
    if (self->filteringStart == 0) {
        self->filteringStart = now + self->startupTime;
        return;
    }
    // The null test has to precede the read of the input. A skipped pass changes neither the
    // output nor the time of the last pass.
    if (now < self->filteringStart || !self->input || !isfinite(*self->input))
        return;
    double x = *self->input;
    // Makes the elapsed time 0 on the first filtered pass; otherwise it would be counted from 0.
    if (self->lastPass == 0)
        self->lastPass = now;
    // Bypass leaves "Strength" at its last figure, and filtering later resumes from the raw input.
    if (LogicPort_IsOne(self->bypass))
        self->output = x;
    else
        AnalogFilter_Step(self, now, x);
    self->lastPass = now;
    // Passes with a negative tick update the output but do not store it.
    if (tick >= 0)
        LogicBlock_SetStorage_WLDEC(self->block, "output", self->output, 0);
}

void Logics_AnalogFilter_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
