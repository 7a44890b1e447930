/* Sequencer: up to six stages switched as "Input" crosses their
 * thresholds, each held for a minimum time once switched, with one shared
 * delay between switch-ons and one between switch-offs, so stages change
 * one at a time. */
#include "Libs/Logics/Blocks/Control/ControlBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>

// Switches up to six stages on and off from one input value, using an on and an off threshold for
// each stage. Initialize derives from each pair of thresholds which way the stage works, or that
// it is unused. Work then steps the stages in ascending order, and they compete for the shared
// times nextOn and nextOff, so the lowest stage that wants to switch goes first in both
// directions. Losing the input or the enable clears the stages at once, without regard to their
// hold times.
constexpr int SEQUENCER_STAGES = 6;

typedef struct Logics_Sequencer {
    LogicBlock *block;
    uint8_t *enable;                    /* "Enable" */
    double *input;                      /* "Input" */
    double minOn, minOff, delayOn, delayOff;
    double on[SEQUENCER_STAGES], off[SEQUENCER_STAGES];
    int mode[SEQUENCER_STAGES];
    double hold[SEQUENCER_STAGES];      /* 0: none */
    double nextOn, nextOff;             /* earliest next switch-on and switch-off */
    uint8_t enabled;                    /* "Enabled" */
    uint8_t stage[SEQUENCER_STAGES];    /* "Stage1" to "Stage6" */
    double stageCount;                  /* "StageCount" */
} Logics_Sequencer;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enabled", Logics_Sequencer, enabled),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "StageCount", Logics_Sequencer, stageCount),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enable", Logics_Sequencer, enable),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_Sequencer, input),
};

// Mode 1 switches on at rising values and mode 2 at falling ones. Equal thresholds give 0, which
// leaves the stage out; a stage with neither threshold set has 0 for both and ends up there.
int Logics_Sequencer_GetMode(double on, double off)
{
    return on > off ? 1 : on < off ? 2 : 0;
}

int Logics_Sequencer_Initialize(LogicBlock *block, void **instance)
{
    Logics_Sequencer *self = (Logics_Sequencer *)WAllocator_Calloc(sizeof(Logics_Sequencer));
    if (!self)
        return -1;
    self->block = block;
    self->minOn = self->minOff = self->delayOff = 1.0;
    self->delayOn = 2.0;
    LogicBlock_GetConstant_WLDEC(block, "MinOn", &self->minOn);
    LogicBlock_GetConstant_WLDEC(block, "MinOff", &self->minOff);
    LogicBlock_GetConstant_WLDEC(block, "StageDelayOn", &self->delayOn);
    LogicBlock_GetConstant_WLDEC(block, "StageDelayOff", &self->delayOff);
    for (int i = 0; i < SEQUENCER_STAGES; i++) {
        char key[16];
        snprintf(key, sizeof(key), "Stage%i_ON", i + 1);
        LogicBlock_GetConstant_WLDEC(block, key, &self->on[i]);
        snprintf(key, sizeof(key), "Stage%i_OFF", i + 1);
        LogicBlock_GetConstant_WLDEC(block, key, &self->off[i]);
        self->mode[i] = Logics_Sequencer_GetMode(self->on[i], self->off[i]);
    }
    LOGICS_BLOCK_BIND(block, Sequencer);
    *instance = self;
    return 0;
}

int Logics_Sequencer_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (LogicPort_Find(s_Outputs, instance, kind, name, address))
        return 1;
    // The stages are not in the port table; their number is read from the name and checked before
    // it is used as an index, so "Stage1" gives stage[0] and "Stage6" gives stage[5].
    int number = 0;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || sscanf(name, "Stage%i", &number) != 1 || number < 1 ||
        number > SEQUENCER_STAGES)
        return 0;
    *address = &((Logics_Sequencer *)instance)->stage[number - 1];
    return 1;
}

int Logics_Sequencer_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* One stage's step; its state afterwards. */
static uint8_t Logics_Sequencer_SetState(Logics_Sequencer *self, double x, int i, double now)
{
    // A held stage ignores the input. The pass that finds the hold expired only clears it, so the
    // stage can switch in the next pass at the earliest, even with a minimum time of 0.
    if (self->hold[i] > 0) {
        if (self->hold[i] <= now)
            self->hold[i] = 0;
        return self->stage[i];
    }
    int wantOn, wantOff;
    // With on 22 and off 20 the stage comes on at 22 and goes off below 20. With on 18 and off 20
    // it comes on below 18 and goes off at 20. Between the thresholds it keeps its state.
    if (self->mode[i] == 1) {
        wantOn = !self->stage[i] && x >= self->on[i];
        wantOff = self->stage[i] && x < self->off[i];
    } else {
        wantOn = !self->stage[i] && x < self->on[i];
        wantOff = self->stage[i] && x >= self->off[i];
    }
    // Switching on at 10 with the default times holds this stage until 11 and keeps every other
    // stage from coming on before 12. Switch-offs have their own clock and are not delayed by
    // this.
    if (wantOn && self->nextOn <= now) {
        self->stage[i] = 1;
        self->hold[i] = now + self->minOn;
        self->nextOn = now + self->delayOn;
    } else if (wantOff && self->nextOff <= now) {
        self->stage[i] = 0;
        self->hold[i] = now + self->minOff;
        self->nextOff = now + self->delayOff;
    }
    return self->stage[i];
}

void Logics_Sequencer_Work(void *instance, double now, int32_t)
{
    Logics_Sequencer *self = (Logics_Sequencer *)instance;
    // An unconnected "Enable" counts as enabled, but without "Input" there is nothing to compare,
    // so the block counts as disabled.
    int enabled = self->input && (!self->enable || *self->enable != 0);
    if (enabled) {
        self->enabled = 1;
        self->stageCount = 0;
        for (int i = 0; i < SEQUENCER_STAGES; i++)
            if (self->mode[i] != 0 && Logics_Sequencer_SetState(self, *self->input, i, now))
                self->stageCount += 1.0;
    } else if (self->enabled) {
        // This runs once, on the change to disabled. The holds are dropped with the stages, while
        // nextOn and nextOff stay, so a quick re-enable still waits out the shared delay.
        memset(self->stage, 0, sizeof(self->stage));
        memset(self->hold, 0, sizeof(self->hold));
        self->enabled = 0;
        self->stageCount = 0;
    }
}

void Logics_Sequencer_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
