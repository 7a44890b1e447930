/* Pulser: on for "OnPeriod", off for "OffPeriod", starting on. Each
 * switching time advances from the previous one rather than from the pass
 * that saw it, so late passes do not shift the phase. */
#include "Libs/Logics/Blocks/Timer/TimerBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

typedef struct Logics_Pulser {
    LogicBlock *block;
    uint8_t *enabled, *reset;
    double *onIn, *offIn;
    double onPeriod, offPeriod;
    uint8_t started, resetMemory;
    double next;                        /* 0: none */
    uint8_t state;                      /* "State" */
    double timeToOn;                    /* "TimeToOn" */
    double timeToOff;                   /* "TimeToOff" */
} Logics_Pulser;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "State", Logics_Pulser, state),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToOn", Logics_Pulser, timeToOn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToOff", Logics_Pulser, timeToOff),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enabled", Logics_Pulser, enabled),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_Pulser, reset),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "OnPeriod", Logics_Pulser, onIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "OffPeriod", Logics_Pulser, offIn),
};

static double Pulser_Floor(double period)
{
    return period < 0.001 ? 0.001 : period;
}

int Logics_Pulser_Initialize(LogicBlock *block, void **instance)
{
    Logics_Pulser *self = (Logics_Pulser *)WAllocator_Calloc(sizeof(Logics_Pulser));
    if (!self)
        return -1;
    self->block = block;
    self->onPeriod = self->offPeriod = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "OnPeriod", &self->onPeriod);
    LogicBlock_GetConstant_WLDEC(block, "OffPeriod", &self->offPeriod);
    self->onPeriod = Pulser_Floor(self->onPeriod);
    self->offPeriod = Pulser_Floor(self->offPeriod);
    LOGICS_BLOCK_BIND(block, Pulser);
    *instance = self;
    return 0;
}

int Logics_Pulser_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Pulser_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* One pass of the phase the pulser is in, of length period, followed by
 * one of nextPeriod. toThis is the time-to output of the present state (0
 * while it lasts), toNext that of the other one. When due the state flips:
 * the old state is then a whole nextPeriod away. A period cut while its
 * phase runs shortens that phase. */
static void Pulser_Phase(Logics_Pulser *self, double now, double period, double nextPeriod, double *toThis,
                         double *toNext)
{
    if (!self->started || now >= self->next) {
        *toNext = 0;
        *toThis = nextPeriod;
        self->next = nextPeriod + (self->next != 0 ? self->next : now);
        self->state = !self->state;
        self->started = 1;
        return;
    }
    *toThis = 0;
    *toNext = self->next - now;
    if (*toNext > period) {
        *toNext = period;
        self->next = now + period;
    }
}

void Logics_Pulser_Work(void *instance, double now, int32_t)
{
    Logics_Pulser *self = (Logics_Pulser *)instance;
    if (self->enabled && *self->enabled != 1) {
        self->state = self->started = self->resetMemory = 0;
        self->timeToOn = self->timeToOff = self->next = 0;
        return;
    }
    if (self->reset) {
        if (*self->reset == 1 && !self->resetMemory) {
            self->state = self->started = 0;
            self->next = 0;
            self->resetMemory = 1;
        } else if (*self->reset != 1) {
            self->resetMemory = 0;
        }
    }
    if (self->offIn)
        self->offPeriod = Pulser_Floor(*self->offIn);
    if (self->onIn)
        self->onPeriod = Pulser_Floor(*self->onIn);
    if (self->state)
        Pulser_Phase(self, now, self->onPeriod, self->offPeriod, &self->timeToOn, &self->timeToOff);
    else
        Pulser_Phase(self, now, self->offPeriod, self->onPeriod, &self->timeToOff, &self->timeToOn);
}

void Logics_Pulser_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
