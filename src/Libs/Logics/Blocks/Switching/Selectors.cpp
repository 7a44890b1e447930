/* DecimalSelector and StringSelector: "Select" picks the second value
 * (any non-zero byte for numbers, exactly 1 for texts), else the first;
 * without "Select" nothing changes. */
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

typedef struct Logics_DecimalSelector {
    LogicBlock *block;
    uint8_t *select;                    /* "Select" */
    double *input1, *input2;
    double held1, held2;
    double output;                      /* "Output" */
} Logics_DecimalSelector;

static const LogicPort s_DecimalOutputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_DecimalSelector, output),
};
static const LogicPort s_DecimalInputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Select", Logics_DecimalSelector, select),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input1", Logics_DecimalSelector, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input2", Logics_DecimalSelector, input2),
};

int Logics_DecimalSelector_Initialize(LogicBlock *block, void **instance)
{
    Logics_DecimalSelector *self = (Logics_DecimalSelector *)WAllocator_Calloc(sizeof(Logics_DecimalSelector));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &self->held1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &self->held2);
    LOGICS_BLOCK_BIND(block, DecimalSelector);
    *instance = self;
    return 0;
}

int Logics_DecimalSelector_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_DecimalOutputs, instance, kind, name, address);
}

int Logics_DecimalSelector_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_DecimalInputs, instance, kind, name, address);
}

void Logics_DecimalSelector_Work(void *instance, double, int32_t)
{
    Logics_DecimalSelector *self = (Logics_DecimalSelector *)instance;
    if (!self->select)
        return;
    LogicPort_Take(&self->held1, self->input1);
    LogicPort_Take(&self->held2, self->input2);
    self->output = *self->select != 0 ? self->held2 : self->held1;
}

void Logics_DecimalSelector_Dispose(void *instance)
{
    WAllocator_Free(instance);
}

typedef struct Logics_StringSelector {
    LogicBlock *block;
    uint8_t *select;                    /* "Select" */
    wString *input1, *input2;
    const char *setting1, *setting2;    /* borrowed from the document */
    wString output;                     /* "Output" */
} Logics_StringSelector;

static const LogicPort s_StringOutputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Output", Logics_StringSelector, output),
};
static const LogicPort s_StringInputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Select", Logics_StringSelector, select),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Input1", Logics_StringSelector, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Input2", Logics_StringSelector, input2),
};

int Logics_StringSelector_Initialize(LogicBlock *block, void **instance)
{
    Logics_StringSelector *self = (Logics_StringSelector *)WAllocator_Calloc(sizeof(Logics_StringSelector));
    if (!self || wString_Initialize(&self->output, 16) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    self->setting1 = self->setting2 = "";
    LogicBlock_GetConstant_STRING(block, "Input1", &self->setting1);
    LogicBlock_GetConstant_STRING(block, "Input2", &self->setting2);
    LOGICS_BLOCK_BIND(block, StringSelector);
    *instance = self;
    return 0;
}

int Logics_StringSelector_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_StringOutputs, instance, kind, name, address);
}

int Logics_StringSelector_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_StringInputs, instance, kind, name, address);
}

void Logics_StringSelector_Work(void *instance, double, int32_t)
{
    Logics_StringSelector *self = (Logics_StringSelector *)instance;
    if (!self->select)
        return;
    const char *text1 = self->input1 ? self->input1->text : self->setting1;
    const char *text2 = self->input2 ? self->input2->text : self->setting2;
    const char *chosen = *self->select == 1 ? text2 : text1;
    if (chosen && strcmp(chosen, self->output.text) != 0)
        wString_Set(&self->output, chosen);
}

void Logics_StringSelector_Dispose(void *instance)
{
    Logics_StringSelector *self = (Logics_StringSelector *)instance;
    wString_Dispose(&self->output);
    WAllocator_Free(self);
}
