/* NOT: 1 when "Input" is connected and not 1; an unconnected input gives
 * 0, not 1. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// Has its own record instead of LogicGate because it offers a single terminal named "Input" and
// reads no inversion settings.
typedef struct Logics_NOT {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    uint8_t output;                     /* "Output" */
} Logics_NOT;

int Logics_NOT_Initialize(LogicBlock *block, void **instance)
{
    Logics_NOT *self = (Logics_NOT *)WAllocator_Calloc(sizeof(Logics_NOT));
    if (!self)
        return -1;
    self->block = block;
    block->GetOutputPtr = Logics_NOT_GetOutputPtr;
    block->GetInputPtr = Logics_NOT_GetInputPtr;
    block->Work = Logics_NOT_Work;
    block->Dispose = Logics_NOT_Dispose;
    *instance = self;
    return 0;
}

int Logics_NOT_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Output") != 0)
        return 0;
    *address = &((Logics_NOT *)instance)->output;
    return 1;
}

// Hands out the slot itself, so that storing a pointer there connects the input; "Input1" is
// declined with 0.
int Logics_NOT_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Input") != 0)
        return 0;
    *address = &((Logics_NOT *)instance)->input;
    return 1;
}

void Logics_NOT_Work(void *instance, double, int32_t)
{
    Logics_NOT *self = (Logics_NOT *)instance;
    // The pointer test comes first, so a NULL input is not read and gives 0. A connected 0 gives
    // 1, 1 gives 0, and 5 gives 1, as only exactly 1 counts as true.
    self->output = self->input && *self->input != 1;
}

void Logics_NOT_Dispose(void *instance)
{
    // input points to memory this block does not own, so only the record is freed.
    WAllocator_Free(instance);
}
