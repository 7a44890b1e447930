/* Inverter: 1 when "Input" is not 1; unconnected, the output holds. */
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

typedef struct Logics_Inverter {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    uint8_t output;                     /* "Output" */
} Logics_Inverter;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Output", Logics_Inverter, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Input", Logics_Inverter, input),
};

int Logics_Inverter_Initialize(LogicBlock *block, void **instance)
{
    Logics_Inverter *self = (Logics_Inverter *)WAllocator_Calloc(sizeof(Logics_Inverter));
    if (!self)
        return -1;
    self->block = block;
    LOGICS_BLOCK_BIND(block, Inverter);
    *instance = self;
    return 0;
}

int Logics_Inverter_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Inverter_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Inverter_Work(void *instance, double, int32_t)
{
    Logics_Inverter *self = (Logics_Inverter *)instance;
    if (self->input)
        self->output = *self->input != 1;
}

void Logics_Inverter_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
