/* BinarySequencer: drives up to four binary-weighted stages (1, 2, 4, 8
 * parts of a whole) so that their sum follows "Input" in percent. "Type"
 * 1 rounds the demand up to the next step, any other type down. */
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

typedef struct Logics_BinarySequencer {
    LogicBlock *block;
    double *input;                      /* "Input" */
    uint8_t *disable;                   /* "Disable" */
    double *stageNumberIn;              /* "StageNumber" */
    double stageNumber;
    uint32_t type;
    uint8_t stage[4];                   /* "Stage1" to "Stage4" */
    double effective;                   /* "Effective" */
    double remaining;                   /* "Remaining" */
} Logics_BinarySequencer;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Stage1", Logics_BinarySequencer, stage[0]),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Stage2", Logics_BinarySequencer, stage[1]),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Stage3", Logics_BinarySequencer, stage[2]),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Stage4", Logics_BinarySequencer, stage[3]),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Effective", Logics_BinarySequencer, effective),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Remaining", Logics_BinarySequencer, remaining),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_BinarySequencer, input),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Disable", Logics_BinarySequencer, disable),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "StageNumber", Logics_BinarySequencer, stageNumberIn),
};

int Logics_BinarySequencer_Initialize(LogicBlock *block, void **instance)
{
    Logics_BinarySequencer *self = (Logics_BinarySequencer *)WAllocator_Calloc(sizeof(Logics_BinarySequencer));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_WLDEC(block, "StageNumber", &self->stageNumber);
    LogicBlock_GetConstant_UINT(block, "Type", &self->type);
    LOGICS_BLOCK_BIND(block, BinarySequencer);
    *instance = self;
    return 0;
}

int Logics_BinarySequencer_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_BinarySequencer_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

static void BinarySequencer_Off(Logics_BinarySequencer *self)
{
    memset(self->stage, 0, sizeof(self->stage));
    self->effective = self->remaining = 0;
}

/* The step count of x over L steps of width step; the rounding-down type
 * does not count the first step. */
static uint8_t BinarySequencer_Count(double x, double L, double step, int roundUp)
{
    uint8_t c = 0;
    for (double i = 0; i < L; i++) {
        if (roundUp || i != 0)
            c++;
        if (x >= i * step && x < (i + 1) * step)
            break;
    }
    return c;
}

void Logics_BinarySequencer_Work(void *instance, double, int32_t)
{
    Logics_BinarySequencer *self = (Logics_BinarySequencer *)instance;
    if (LogicPort_IsOne(self->disable)) {
        BinarySequencer_Off(self);
        return;
    }
    if (!self->input)
        return;
    double n = self->stageNumberIn ? *self->stageNumberIn : self->stageNumber, x = *self->input;
    if (!(n > 1.0)) {
        BinarySequencer_Off(self);
        return;
    }
    if (n > 4.0)
        n = 4.0;
    if (x >= 100.0) {
        self->stage[0] = self->stage[1] = 1;
        if (n > 2)
            self->stage[2] = 1;
        if (n > 3)
            self->stage[3] = 1;
        self->effective = 100.0;
        self->remaining = 0;
        return;
    }
    int roundUp = self->type == 1;
    double L = pow(2.0, n);
    if (roundUp)
        L -= 1;
    double step = 100.0 / L;
    if (!roundUp)
        L += 1;
    uint8_t c = BinarySequencer_Count(x, L, step, roundUp);
    for (int bit = 0; bit < 4; bit++)
        self->stage[bit] = (c >> bit) & 1;
    if (roundUp) {
        self->effective = c * step;
        self->remaining = self->effective - x;
    } else {
        self->effective = 100.0 / (L - 2) * c;
        self->remaining = x - self->effective;
    }
}

void Logics_BinarySequencer_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
