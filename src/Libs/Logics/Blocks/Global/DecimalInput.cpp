/* A number brought into the program: from its point (written by clients
 * or kept equal to a connected point), from a linked DecimalOutput, or
 * from the parent page's input. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// The first two fields must match PointBlockInput, through which a parent page reaches source. The
// slot is read as a pointer to double, so only a DEC source may be stored there.
typedef struct Logics_DecimalInput {
    LogicBlock *block;
    double *source;                     /* the parent page's input or the linked output */
    double value;                       /* "Output" */
    uint8_t disabled;                   /* the link failed */
    uint32_t scope;
    LogicBlock *linkedBlock;
    uuid link;
    VirtualPoint *point;
} Logics_DecimalInput;

// Extends the shared definition with the start value and the unit. Initialize must have set
// self->block and self->scope before the call.
static json_t *Logics_DecimalInput_PointDefinition(Logics_DecimalInput *self)
{
    json_t *definition = PointBlock_Definition(self->block, self->scope, VirtualPointDirection_INPUT, DOUBLE);
    if (!definition)
        return nullptr;
    double start = 0.0;
    const char *unit = "";
    LogicBlock_GetConstant_WLDEC(self->block, "Value", &start);
    LogicBlock_GetConstant_STRING(self->block, "Unit", &unit);
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetDouble(&value, start, 1);
    // json_string copies its text, so the local value need not outlive this call. For text that is
    // not valid UTF-8 it gives NULL, and the key is then left out of the definition.
    json_object_set_new(definition, "value", json_string(ComValue_ToString(&value)));
    json_object_set_new(definition, "unit", json_string(unit));
    return definition;
}

int Logics_DecimalInput_Initialize(LogicBlock *block, void **instance)
{
    Logics_DecimalInput *self = (Logics_DecimalInput *)WAllocator_Calloc(sizeof(Logics_DecimalInput));
    if (!self)
        return -1;
    self->block = block;
    self->scope = PointBlock_ReadScope(block);
    PointBlock_ReadLink(block, &self->link);
    // PointBlock_Publish takes the definition over even when the device refuses the point, so
    // nothing is released here.
    self->point = PointBlock_Publish(block, Logics_DecimalInput_PointDefinition(self));
    block->GetOutputPtr = Logics_DecimalInput_GetOutputPtr;
    block->GetInputPtr = Logics_DecimalInput_GetInputPtr;
    block->Work = Logics_DecimalInput_Work;
    block->Dispose = Logics_DecimalInput_Dispose;
    *instance = self;
    return 0;
}

int Logics_DecimalInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_DecimalInput *self = (Logics_DecimalInput *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0 || strcmp(name, "Output") != 0)
        return 0;
    void *linked = nullptr;
    // 5 is the type code of DecimalOutput; a linked block of another type disables this one. After
    // a failed link the answer is still 1, with the block's own value as the address.
    if (self->scope == POINTBLOCK_SCOPE_LINK)
        linked = PointBlock_ResolveLink(self->block, &self->link, &self->linkedBlock, 5, kind, "DecimalInput",
                                        (void **)&self->source, &self->disabled);
    *address = linked ? linked : &self->value;
    return 1;
}

int Logics_DecimalInput_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_DecimalInput_Work(void *instance, double, int32_t)
{
    Logics_DecimalInput *self = (Logics_DecimalInput *)instance;
    // With a failed link, value keeps what it had: 0.0 from the zeroed allocation if Work never
    // set it.
    if (self->disabled)
        return;
    if (self->source)
        self->value = *self->source;
    if (!self->point)
        return;
    ComValue current;
    int received = VirtualPoint_GetValue(self->point, &current) == 0;
    double number = ComValue_ToDouble(&current);
    // The compare is exact, without tolerance: a connected DOUBLE of 20.5 replaces a value of 20.4
    // even if the call returned nonzero. In that nonzero case a connected point of another type is
    // ignored.
    if (received || (self->point->hasConnections && current.type == DOUBLE && number != self->value))
        self->value = number;
}

void Logics_DecimalInput_Dispose(void *instance)
{
    Logics_DecimalInput *self = (Logics_DecimalInput *)instance;
    // The point goes first, because both arguments are read from the instance freed next.
    PointBlock_Unpublish(self->block, &self->point);
    WAllocator_Free(self);
}
