/* A text brought into the program: from its point (written by clients or
 * kept equal to a connected point), from a linked StringOutput, or from
 * the parent page's input. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <string.h>

// Holds one text that others read through the address GetOutputPtr hands out, so value is
// rewritten in place and has to last until Dispose. Initialize publishes the point and sets the
// block's callbacks; a link is looked up later, when the output's address is asked for. Work
// copies source first and the point's text second, so the point wins when both apply in one run.
// Once disabled is set, Work leaves value as it stands.
typedef struct Logics_StringInput {
    LogicBlock *block;
    wString *source;                    /* the parent page's input or the linked output */
    wString value;                      /* "Output" */
    uint8_t disabled;                   /* the link failed */
    uint32_t scope;
    LogicBlock *linkedBlock;
    uuid link;
    VirtualPoint *point;
} Logics_StringInput;

static json_t *Logics_StringInput_PointDefinition(Logics_StringInput *self)
{
    json_t *definition = PointBlock_Definition(self->block, self->scope, VirtualPointDirection_INPUT, STRING);
    if (!definition)
        return nullptr;
    const char *start = "";
    LogicBlock_GetConstant_STRING(self->block, "Value", &start);
    ComValue value;
    ComValue_Clear(&value);
    // The start text passes through a ComValue so that the definition carries it as a point value
    // renders it. json_object_set_new takes over the new string's reference, so nothing is
    // released here.
    ComValue_SetString(&value, start, 1);
    json_object_set_new(definition, "value", json_string(ComValue_ToString(&value)));
    return definition;
}

int Logics_StringInput_Initialize(LogicBlock *block, void **instance)
{
    Logics_StringInput *self = (Logics_StringInput *)WAllocator_Calloc(sizeof(Logics_StringInput));
    if (!self)
        return -1;
    if (wString_Initialize(&self->value, 8) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    // Block and scope are set before the definition is built, because PointDefinition reads both.
    self->block = block;
    self->scope = PointBlock_ReadScope(block);
    PointBlock_ReadLink(block, &self->link);
    self->point = PointBlock_Publish(block, Logics_StringInput_PointDefinition(self));
    block->GetOutputPtr = Logics_StringInput_GetOutputPtr;
    block->GetInputPtr = Logics_StringInput_GetInputPtr;
    block->Work = Logics_StringInput_Work;
    block->Dispose = Logics_StringInput_Dispose;
    *instance = self;
    return 0;
}

int Logics_StringInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_StringInput *self = (Logics_StringInput *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_STRING) != 0 || strcmp(name, "Output") != 0)
        return 0;
    void *linked = nullptr;
    // Only link scope looks for another block. A found address is handed out directly; any other
    // scope, or a null result, gives this block's own value.
    if (self->scope == POINTBLOCK_SCOPE_LINK)
        linked = PointBlock_ResolveLink(self->block, &self->link, &self->linkedBlock, 7, kind, "StringInput",
                                        (void **)&self->source, &self->disabled);
    *address = linked ? linked : &self->value;
    return 1;
}

int Logics_StringInput_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_StringInput_Work(void *instance, double, int32_t)
{
    Logics_StringInput *self = (Logics_StringInput *)instance;
    if (self->disabled)
        return;
    // The last test keeps value from being copied onto itself.
    if (self->source && self->source->text && self->source != &self->value)
        wString_Set(&self->value, self->source->text);
    if (!self->point)
        return;
    ComValue current;
    int received = VirtualPoint_GetValue(self->point, &current) == 0;
    const char *text = ComValue_ToString_ex(&current);
    // When GetValue returns 0 the text is taken whatever its type. Otherwise only a connected
    // point with a differing STRING is followed: with "a" held and "b" on the point, value becomes
    // "b".
    if (received || (self->point->hasConnections && current.type == STRING && strcmp(text, self->value.text) != 0))
        wString_Set(&self->value, text);
}

void Logics_StringInput_Dispose(void *instance)
{
    Logics_StringInput *self = (Logics_StringInput *)instance;
    PointBlock_Unpublish(self->block, &self->point);
    wString_Dispose(&self->value);
    WAllocator_Free(self);
}
