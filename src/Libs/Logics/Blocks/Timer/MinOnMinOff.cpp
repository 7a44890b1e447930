/* MinOnMinOff: follows "Input" but holds every change for "MinOn" or
 * "MinOff" seconds. The hold end is a wall-clock time kept in storage
 * with the output, so a hold begun before a restart still holds after it. */
#include "Libs/Logics/Blocks/Timer/TimerBlocks.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

typedef struct Logics_MinOnMinOff {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    double *minOnIn, *minOffIn;
    double minOn, minOff;
    uint8_t started;
    double holdEnd;                     /* wall-clock seconds, 0 none */
    uint8_t output;                     /* "Output" */
    uint8_t blocked;                    /* "Blocked" */
    double time;                        /* "Time" */
} Logics_MinOnMinOff;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Output", Logics_MinOnMinOff, output),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Blocked", Logics_MinOnMinOff, blocked),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_MinOnMinOff, time),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Input", Logics_MinOnMinOff, input),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "MinOn", Logics_MinOnMinOff, minOnIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "MinOff", Logics_MinOnMinOff, minOffIn),
};

int Logics_MinOnMinOff_Initialize(LogicBlock *block, void **instance)
{
    Logics_MinOnMinOff *self = (Logics_MinOnMinOff *)WAllocator_Calloc(sizeof(Logics_MinOnMinOff));
    if (!self)
        return -1;
    self->block = block;
    self->minOn = self->minOff = 60.0;
    LogicBlock_GetConstant_WLDEC(block, "MinOn", &self->minOn);
    LogicBlock_GetConstant_WLDEC(block, "MinOff", &self->minOff);
    LogicBlock_GetStorage_Bool(block, "currentOutput", &self->output);
    LogicBlock_GetStorage_WLDEC(block, "nextTime", &self->holdEnd);
    LOGICS_BLOCK_BIND(block, MinOnMinOff);
    *instance = self;
    return 0;
}

int Logics_MinOnMinOff_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_MinOnMinOff_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* The output first without write-now, then the hold end with it, so the
 * file is written at the next run whenever the hold end changed. */
static void MinOnMinOff_Store(Logics_MinOnMinOff *self)
{
    LogicBlock_SetStorageValue(self->block, "currentOutput", json_boolean(self->output), 0);
    LogicBlock_SetStorage_WLDEC(self->block, "nextTime", self->holdEnd, 1);
}

void Logics_MinOnMinOff_Work(void *instance, double, int32_t)
{
    Logics_MinOnMinOff *self = (Logics_MinOnMinOff *)instance;
    double t = (double)SystemTimeMS(nullptr) / 1000.0;
    if (!self->input) {
        self->output = 0;
        self->time = 0;
        return;
    }
    if (!self->started) {
        self->started = 1;
        return;
    }
    uint8_t x = *self->input == 1;
    LogicPort_Take(&self->minOn, self->minOnIn);
    LogicPort_Take(&self->minOff, self->minOffIn);
    if (self->holdEnd != 0) {
        if (self->holdEnd <= t) {
            self->holdEnd = 0;
            MinOnMinOff_Store(self);
        }
    } else if (self->output != x) {
        self->holdEnd = t + (x ? self->minOn : self->minOff);
        self->output = x;
        MinOnMinOff_Store(self);
    }
    self->blocked = self->holdEnd > t;
    self->time = self->blocked ? self->holdEnd - t : 0;
}

void Logics_MinOnMinOff_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
