/* Memory: holds a number across restarts; with "Store" connected it
 * follows its input only while "Store" is not 0. */
#include "Libs/Logics/Blocks/Text/TextBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Copies a number from input to output and saves it whenever it changes. Initialize loads the
// saved number into the output field, so the remembered value is there before the first Work pass
// and stays until an accepted input differs from it.
typedef struct Logics_Memory {
    LogicBlock *block;
    double *valueIn;                    /* "Value" */
    // Null when not connected, which Work treats as permission to store.
    uint8_t *store;                     /* "Store" */
    double value;                       /* "Value" */
} Logics_Memory;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Value", Logics_Memory, value),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Value", Logics_Memory, valueIn),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Store", Logics_Memory, store),
};

int Logics_Memory_Initialize(LogicBlock *block, void **instance)
{
    Logics_Memory *self = (Logics_Memory *)WAllocator_Calloc(sizeof(Logics_Memory));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetStorage_WLDEC(block, "value", &self->value);
    LOGICS_BLOCK_BIND(block, Memory);
    *instance = self;
    return 0;
}

int Logics_Memory_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Memory_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Memory_Work(void *instance, double, int32_t)
{
    Logics_Memory *self = (Logics_Memory *)instance;
    // With 5 held and 7 on the input, "Store" at 0 keeps 5 and any other value takes 7. The
    // equality test keeps an unchanged number from being saved on every pass; NaN never compares
    // equal, so it is saved each time.
    if (!self->valueIn || (self->store && *self->store == 0) || *self->valueIn == self->value)
        return;
    self->value = *self->valueIn;
    LogicBlock_SetStorage_WLDEC(self->block, "value", self->value, 0);
}

void Logics_Memory_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
