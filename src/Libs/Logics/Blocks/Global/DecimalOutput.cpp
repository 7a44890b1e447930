/* A number taken out of the program: held from "Input" and published on
 * its point. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// value is a copy, so it outlasts a lost input; input itself is only borrowed. Linked DecimalInput
// blocks read value by its address, which ends with Dispose.
typedef struct Logics_DecimalOutput {
    LogicBlock *block;
    double *input;                      /* "Input" */
    double value;                       /* "Value", the held value */
    uint32_t scope;
    VirtualPoint *point;
} Logics_DecimalOutput;

int Logics_DecimalOutput_Initialize(LogicBlock *block, void **instance)
{
    Logics_DecimalOutput *self = (Logics_DecimalOutput *)WAllocator_Calloc(sizeof(Logics_DecimalOutput));
    if (!self)
        return -1;
    self->block = block;
    self->scope = PointBlock_ReadScope(block);
    json_t *definition = PointBlock_Definition(block, self->scope, VirtualPointDirection_OUTPUT, DOUBLE);
    // NULL comes back for a scope below 3 or a program without a device; there is then no object
    // to add the unit to, and PointBlock_Publish accepts the NULL as it is.
    if (definition) {
        const char *unit = "";
        LogicBlock_GetConstant_STRING(block, "Unit", &unit);
        json_object_set_new(definition, "unit", json_string(unit));
    }
    // From here the definition belongs to PointBlock_Publish and must not be used or released
    // again.
    self->point = PointBlock_Publish(block, definition);
    block->GetOutputPtr = Logics_DecimalOutput_GetOutputPtr;
    block->GetInputPtr = Logics_DecimalOutput_GetInputPtr;
    block->Work = Logics_DecimalOutput_Work;
    block->Dispose = Logics_DecimalOutput_Dispose;
    *instance = self;
    return 0;
}

int Logics_DecimalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0 || strcmp(name, "Value") != 0)
        return 0;
    *address = &((Logics_DecimalOutput *)instance)->value;
    return 1;
}

// The address given is that of the pointer field, so connecting means storing a double pointer in
// it; until then it is NULL from the zeroed allocation.
int Logics_DecimalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0 || strcmp(name, "Input") != 0)
        return 0;
    *address = &((Logics_DecimalOutput *)instance)->input;
    return 1;
}

void Logics_DecimalOutput_Work(void *instance, double, int32_t)
{
    Logics_DecimalOutput *self = (Logics_DecimalOutput *)instance;
    // Without a source neither value nor the point changes: after a last input of 7.5, both are
    // left as that run set them.
    if (!self->input)
        return;
    self->value = *self->input;
    // value is updated before this test, so links and parent pages can read it even when no point
    // was published.
    if (!self->point)
        return;
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetDouble(&value, self->value, 1);
    VirtualPoint_SetValue(self->point, &value);
}

void Logics_DecimalOutput_Dispose(void *instance)
{
    Logics_DecimalOutput *self = (Logics_DecimalOutput *)instance;
    // Clears self->point as well, and has to run while the instance still exists.
    PointBlock_Unpublish(self->block, &self->point);
    WAllocator_Free(self);
}
