/* IncreaseDecrease: a floating actuator has no position feedback, so the
 * block runs it fully closed for "Time" seconds at start and then counts
 * its position from the time each contact is closed. Near an end stop
 * the contact towards that end stays closed to hold the actuator there.
 * A "Time" of 0 or less is read as 120 s (a negative one would drive the
 * actuator away from its target) and a negative "DeadZone" as 0.2. */
#include "Libs/Logics/Blocks/Stage/StageBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

typedef struct Logics_IncreaseDecrease {
    LogicBlock *block;
    double *input;                      /* "Input": the target */
    uint8_t *disable;                   /* "Disable" */
    double time, max, min, edges, deadZone;
    double lastPass;
    uint8_t moving;
    double startupEnd;                  /* 0 not begun, a time while running, -1 done */
    double position;                    /* "Position" */
    uint8_t increase;                   /* "Increase" */
    uint8_t decrease;                   /* "Decrease" */
    double startup;                     /* "Startup" */
} Logics_IncreaseDecrease;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Position", Logics_IncreaseDecrease, position),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Increase", Logics_IncreaseDecrease, increase),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Decrease", Logics_IncreaseDecrease, decrease),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Startup", Logics_IncreaseDecrease, startup),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_IncreaseDecrease, input),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Disable", Logics_IncreaseDecrease, disable),
};

int Logics_IncreaseDecrease_Initialize(LogicBlock *block, void **instance)
{
    Logics_IncreaseDecrease *self = (Logics_IncreaseDecrease *)WAllocator_Calloc(sizeof(Logics_IncreaseDecrease));
    if (!self)
        return -1;
    self->block = block;
    self->time = 120.0;
    self->max = 100.0;
    self->edges = self->deadZone = 0.2;
    LogicBlock_GetConstant_WLDEC(block, "Time", &self->time);
    LogicBlock_GetConstant_WLDEC(block, "Max", &self->max);
    LogicBlock_GetConstant_WLDEC(block, "Min", &self->min);
    LogicBlock_GetConstant_WLDEC(block, "Edges", &self->edges);
    LogicBlock_GetConstant_WLDEC(block, "DeadZone", &self->deadZone);
    if (!(self->time > 0))
        self->time = 120.0;
    if (self->deadZone < 0)
        self->deadZone = 0.2;
    self->position = self->min;
    LOGICS_BLOCK_BIND(block, IncreaseDecrease);
    *instance = self;
    return 0;
}

int Logics_IncreaseDecrease_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_IncreaseDecrease_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* The closing run at start; 1 while it lasts. */
static int IncreaseDecrease_Startup(Logics_IncreaseDecrease *self, double now)
{
    if (self->startupEnd == 0) {
        self->position = self->min;
        self->lastPass = 0;
        self->startupEnd = now + self->time;
        self->startup = self->time;
        return 1;
    }
    if (self->startupEnd > 0) {
        if (now < self->startupEnd) {
            self->position = self->min;
            self->lastPass = 0;
            self->decrease = 1;
            self->startup = self->startupEnd - now;
            return 1;
        }
        self->startup = 0;
        self->startupEnd = -1.0;
    }
    return 0;
}

static void IncreaseDecrease_Move(Logics_IncreaseDecrease *self, double now)
{
    double target = fmin(fmax(*self->input, self->min), self->max);
    if (!self->moving)
        self->moving = fabs(self->position - target) > self->deadZone;
    if (self->moving) {
        double step = (self->max - self->min) / self->time * (now - self->lastPass);
        int reached;
        if (self->position < target) {
            self->increase = 1;
            self->position += step;
            reached = self->position >= target;
        } else {
            self->decrease = 1;
            self->position -= step;
            reached = self->position <= target;
        }
        if (reached) {
            self->position = target;
            self->moving = 0;
        }
    }
    if (self->min + self->edges > target && !self->increase)
        self->decrease = 1;
    else if (self->max - self->edges < target && !self->decrease)
        self->increase = 1;
}

void Logics_IncreaseDecrease_Work(void *instance, double now, int32_t)
{
    Logics_IncreaseDecrease *self = (Logics_IncreaseDecrease *)instance;
    self->increase = self->decrease = 0;
    if (LogicPort_IsOne(self->disable)) {
        self->lastPass = now;
        if (self->startupEnd > 0)
            self->startupEnd = 0;
        return;
    }
    if (IncreaseDecrease_Startup(self, now) || !self->input)
        return;
    if (self->lastPass != 0)
        IncreaseDecrease_Move(self, now);
    self->lastPass = now;
}

void Logics_IncreaseDecrease_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
