/* MultiStage: stage 1 for its time, all stages off for "Delay", stage 2,
 * ... back to stage 1 after stage 8; a stage with time 0 is skipped.
 * "Pause" and "Inhibit" freeze the timing by moving the end times later;
 * "NextStage" ends a stage early; "ForceStage" shows one stage directly. */
#include "Libs/Logics/Blocks/Stage/StageBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>

typedef struct Logics_MultiStage {
    LogicBlock *block;
    uint8_t *enabled, *pause, *nextStage, *inhibit;
    double *forceStage;
    double *stageTimeIn[MULTISTAGE_STAGES];
    double delay;
    double stageTime[MULTISTAGE_STAGES];
    int index;                          /* 0 to 7, -1 none */
    double stageEnd, delayEnd, lastPass;
    uint8_t nextMemory;
    uint8_t active;                     /* "Active" */
    double currentStage;                /* "CurrentStage" */
    double timeToNext;                  /* "TimeToNext" */
    uint8_t stage[MULTISTAGE_STAGES];   /* "Stage1" to "Stage8" */
} Logics_MultiStage;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Active", Logics_MultiStage, active),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "CurrentStage", Logics_MultiStage, currentStage),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToNext", Logics_MultiStage, timeToNext),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enabled", Logics_MultiStage, enabled),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Pause", Logics_MultiStage, pause),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "NextStage", Logics_MultiStage, nextStage),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Inhibit", Logics_MultiStage, inhibit),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "ForceStage", Logics_MultiStage, forceStage),
};

/* The stage number a name reads with the format (1 to 8), else 0. */
static int MultiStage_Number(const char *format, const char *name)
{
    int number = 0;
    if (sscanf(name, format, &number) != 1 || number < 1 || number > MULTISTAGE_STAGES)
        return 0;
    return number;
}

int Logics_MultiStage_Initialize(LogicBlock *block, void **instance)
{
    Logics_MultiStage *self = (Logics_MultiStage *)WAllocator_Calloc(sizeof(Logics_MultiStage));
    if (!self)
        return -1;
    self->block = block;
    self->delay = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Delay", &self->delay);
    for (int i = 0; i < MULTISTAGE_STAGES; i++) {
        char key[16];
        snprintf(key, sizeof(key), "Stage%iTime", i + 1);
        self->stageTime[i] = 10.0;
        LogicBlock_GetConstant_WLDEC(block, key, &self->stageTime[i]);
    }
    LOGICS_BLOCK_BIND(block, MultiStage);
    *instance = self;
    return 0;
}

int Logics_MultiStage_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_MultiStage *self = (Logics_MultiStage *)instance;
    if (LogicPort_Find(s_Outputs, instance, kind, name, address))
        return 1;
    int number = MultiStage_Number("Stage%i", name);
    if (number == 0 || strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0)
        return 0;
    *address = &self->stage[number - 1];
    return 1;
}

int Logics_MultiStage_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_MultiStage *self = (Logics_MultiStage *)instance;
    if (LogicPort_Find(s_Inputs, instance, kind, name, address))
        return 1;
    int number = MultiStage_Number("Stage%iTime", name);
    if (number == 0 || strcmp(kind, LOGICBLOCK_KIND_DEC) != 0)
        return 0;
    *address = &self->stageTimeIn[number - 1];
    return 1;
}

static void MultiStage_ShowStage(Logics_MultiStage *self, int index)
{
    for (int i = 0; i < MULTISTAGE_STAGES; i++)
        self->stage[i] = i == index;
}

/* The next stage with a time, searched from after the current one; the
 * ring starts at stage 1 after start or reset. */
static void MultiStage_Advance(Logics_MultiStage *self, double now)
{
    int first = self->stageEnd == 0 || self->index < 0 ? 0 : (self->index + 1) % MULTISTAGE_STAGES;
    double time = 1.0;                  /* nothing to run: look again in a second */
    self->delayEnd = 0;
    self->index = -1;
    for (int n = 0; n < MULTISTAGE_STAGES; n++) {
        int i = (first + n) % MULTISTAGE_STAGES;
        if (self->stageTime[i] != 0) {
            self->index = i;
            time = self->stageTime[i];
            break;
        }
    }
    self->stageEnd = now + time;
}

static void MultiStage_Step(Logics_MultiStage *self, double now)
{
    if (now < self->stageEnd)
        return;
    if (self->stageEnd > 0 && self->delay > 0 && self->delayEnd == 0) {
        self->delayEnd = now + self->delay;
        MultiStage_ShowStage(self, -1);
        return;
    }
    if (self->delayEnd != 0 && self->delay != 0 && now < self->delayEnd)
        return;
    MultiStage_Advance(self, now);
}

static void MultiStage_Off(Logics_MultiStage *self, double now)
{
    self->active = 0;
    self->currentStage = self->timeToNext = 0;
    MultiStage_ShowStage(self, -1);
    self->stageEnd = self->delayEnd = 0;
    self->index = 0;
    self->lastPass = now;
}

/* Pause and Inhibit push the end times later by the held time. */
static int MultiStage_Hold(Logics_MultiStage *self, double now)
{
    int held = LogicPort_IsOne(self->pause) || LogicPort_IsOne(self->inhibit);
    if (held && self->lastPass > 0) {
        double dt = now - self->lastPass;
        if (self->stageEnd > 0)
            self->stageEnd += dt;
        if (self->delayEnd > 0)
            self->delayEnd += dt;
    }
    self->lastPass = now;
    return held;
}

void Logics_MultiStage_Work(void *instance, double now, int32_t)
{
    Logics_MultiStage *self = (Logics_MultiStage *)instance;
    if (self->enabled && *self->enabled == 0) {
        MultiStage_Off(self, now);
        return;
    }
    int held = MultiStage_Hold(self, now);
    for (int i = 0; i < MULTISTAGE_STAGES; i++)
        LogicPort_Take(&self->stageTime[i], self->stageTimeIn[i]);
    if (self->forceStage && *self->forceStage >= 1.0 && *self->forceStage <= 8.0) {
        double f = *self->forceStage;
        for (int i = 0; i < MULTISTAGE_STAGES; i++)
            self->stage[i] = f - 1.0 == (double)i;
        self->currentStage = f;
        self->timeToNext = 0;
        return;
    }
    if (self->nextStage) {
        if (*self->nextStage == 1 && !self->nextMemory) {
            self->stageEnd = now;
            self->nextMemory = 1;
        } else if (*self->nextStage != 1) {
            self->nextMemory = 0;
        }
    }
    if (!held)
        MultiStage_Step(self, now);
    self->currentStage = self->index < 0 ? 0 : self->index + 1;
    self->timeToNext = self->index < 0 ? 0 : (self->stageEnd - now) + self->delay;
    if (LogicPort_IsOne(self->inhibit)) {
        self->active = 0;
        self->currentStage = 0;
        MultiStage_ShowStage(self, -1);
        return;
    }
    if (self->delayEnd == 0)
        MultiStage_ShowStage(self, self->index);
    self->active = 1;
}

void Logics_MultiStage_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
