/* A boolean brought into the program: from its point (written by clients
 * or kept equal to a connected point), from a linked BooleanOutput, or
 * from the parent page's input. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// block and source must stay the first two fields, in this order: PointBlock_SourceSlot views the
// instance as a PointBlockInput so that a parent page can store its wire in source.
typedef struct Logics_BooleanInput {
    LogicBlock *block;
    uint8_t *source;                    /* the parent page's input or the linked output */
    uint8_t value;                      /* "Output" */
    uint8_t disabled;                   /* the link failed */
    uint32_t scope;
    LogicBlock *linkedBlock;
    uuid link;
    VirtualPoint *point;
} Logics_BooleanInput;

// Reads self->block and self->scope, so Initialize sets both first. The caller owns the new
// definition; NULL means there is nothing to publish.
static json_t *Logics_BooleanInput_PointDefinition(Logics_BooleanInput *self)
{
    json_t *definition = PointBlock_Definition(self->block, self->scope, VirtualPointDirection_INPUT, BOOL);
    if (!definition)
        return nullptr;
    uint8_t start = 0, pulse = 0;
    LogicBlock_GetConstant_BOOL(self->block, "Value", &start);
    LogicBlock_GetConstant_BOOL(self->block, "Pulse", &pulse);
    // Only a setting of exactly 1 counts as true: a byte of 2 gives "BOOL(False)".
    json_object_set_new(definition, "value", json_string(start == 1 ? "BOOL(True)" : "BOOL(False)"));
    /* "NONE()" keeps the point a plain one. */
    json_object_set_new(definition, "pulse", json_string(pulse == 1 ? "BOOL(True)" : "NONE()"));
    json_object_set_new(definition, "default", json_string(pulse == 1 ? "BOOL(False)" : "NONE()"));
    return definition;
}

int Logics_BooleanInput_Initialize(LogicBlock *block, void **instance)
{
    Logics_BooleanInput *self = (Logics_BooleanInput *)WAllocator_Calloc(sizeof(Logics_BooleanInput));
    if (!self)
        return -1;
    self->block = block;
    self->scope = PointBlock_ReadScope(block);
    PointBlock_ReadLink(block, &self->link);
    // A NULL point is no failure: with link scope, no device or a refused point the block still
    // initializes, and Work skips the point part.
    self->point = PointBlock_Publish(block, Logics_BooleanInput_PointDefinition(self));
    block->GetOutputPtr = Logics_BooleanInput_GetOutputPtr;
    block->GetInputPtr = Logics_BooleanInput_GetInputPtr;
    block->Work = Logics_BooleanInput_Work;
    block->Dispose = Logics_BooleanInput_Dispose;
    *instance = self;
    return 0;
}

int Logics_BooleanInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_BooleanInput *self = (Logics_BooleanInput *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Output") != 0)
        return 0;
    void *linked = nullptr;
    // 3 is the type code of BooleanOutput. On success readers get the address of the linked
    // block's own value and bypass this one; on failure they get this block's value, which Work
    // leaves alone once disabled is set.
    if (self->scope == POINTBLOCK_SCOPE_LINK)
        linked = PointBlock_ResolveLink(self->block, &self->link, &self->linkedBlock, 3, kind, "BooleanInput",
                                        (void **)&self->source, &self->disabled);
    *address = linked ? linked : &self->value;
    return 1;
}

int Logics_BooleanInput_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_BooleanInput_Work(void *instance, double, int32_t)
{
    Logics_BooleanInput *self = (Logics_BooleanInput *)instance;
    if (self->disabled)
        return;
    if (self->source)
        self->value = *self->source;
    if (!self->point)
        return;
    ComValue current;
    int received = VirtualPoint_GetValue(self->point, &current) == 0;
    uint8_t state = ComValue_ToBool(&current);
    // Even when the call returned nonzero, a connected point holding a differing BOOL is taken
    // over: with value 0 and a connected 1, value becomes 1. This runs after the source copy, so
    // the point wins over the source.
    if (received || (self->point->hasConnections && current.type == BOOL && state != self->value))
        self->value = state;
}

void Logics_BooleanInput_Dispose(void *instance)
{
    Logics_BooleanInput *self = (Logics_BooleanInput *)instance;
    // Needs self->block and self->point, so it comes before the free.
    PointBlock_Unpublish(self->block, &self->point);
    WAllocator_Free(self);
}
