/* A boolean taken out of the program: held from "Input" and published on
 * its point. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// input is borrowed: Work reads through it and Dispose does not free it. value lives inside the
// instance, so an address given out by GetOutputPtr holds only until Dispose.
typedef struct Logics_BooleanOutput {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    uint8_t value;                      /* "Value", the held value */
    uint32_t scope;
    VirtualPoint *point;
} Logics_BooleanOutput;

int Logics_BooleanOutput_Initialize(LogicBlock *block, void **instance)
{
    Logics_BooleanOutput *self = (Logics_BooleanOutput *)WAllocator_Calloc(sizeof(Logics_BooleanOutput));
    if (!self)
        return -1;
    self->block = block;
    self->scope = PointBlock_ReadScope(block);
    // The definition may be NULL, which PointBlock_Publish turns into a NULL point; the block then
    // still holds its value for readers of "Value".
    self->point = PointBlock_Publish(block, PointBlock_Definition(block, self->scope, VirtualPointDirection_OUTPUT, BOOL));
    block->GetOutputPtr = Logics_BooleanOutput_GetOutputPtr;
    block->GetInputPtr = Logics_BooleanOutput_GetInputPtr;
    block->Work = Logics_BooleanOutput_Work;
    block->Dispose = Logics_BooleanOutput_Dispose;
    *instance = self;
    return 0;
}

int Logics_BooleanOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Value") != 0)
        return 0;
    *address = &((Logics_BooleanOutput *)instance)->value;
    return 1;
}

// Gives the address of the input slot, not of a value, so that a pointer to the source byte can be
// stored there for Work to read through.
int Logics_BooleanOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Input") != 0)
        return 0;
    *address = &((Logics_BooleanOutput *)instance)->input;
    return 1;
}

void Logics_BooleanOutput_Work(void *instance, double, int32_t)
{
    Logics_BooleanOutput *self = (Logics_BooleanOutput *)instance;
    // While unconnected, the block keeps its last value and sends nothing to the point.
    if (!self->input)
        return;
    self->value = *self->input;
    if (!self->point)
        return;
    ComValue value;
    // The held byte stays as read, but the point gets 0 or 1: an input of 5 leaves value at 5 and
    // publishes 1.
    PointBlock_SetBool(&value, self->value);
    VirtualPoint_SetValue(self->point, &value);
}

void Logics_BooleanOutput_Dispose(void *instance)
{
    Logics_BooleanOutput *self = (Logics_BooleanOutput *)instance;
    PointBlock_Unpublish(self->block, &self->point);
    WAllocator_Free(self);
}
