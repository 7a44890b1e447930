/* A text taken out of the program: held from "Input" and published on its
 * point, cut to what a point value holds. */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <string.h>

// Copies the connected text into a held value on each run and sends that value to the block's
// point. The input field is a pointer that the wiring fills through the address from GetInputPtr,
// while GetOutputPtr exposes the held copy itself. Without a connected input Work does nothing, so
// neither the held value nor the point changes.
typedef struct Logics_StringOutput {
    LogicBlock *block;
    wString *input;                     /* "Input" */
    wString value;                      /* "Value", the held value */
    uint32_t scope;
    VirtualPoint *point;
} Logics_StringOutput;

int Logics_StringOutput_Initialize(LogicBlock *block, void **instance)
{
    Logics_StringOutput *self = (Logics_StringOutput *)WAllocator_Calloc(sizeof(Logics_StringOutput));
    if (!self)
        return -1;
    // The text buffer is the one part that can fail after the record exists, so the record is
    // freed here and the block's callbacks stay unset.
    if (wString_Initialize(&self->value, 8) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    self->scope = PointBlock_ReadScope(block);
    self->point =
        PointBlock_Publish(block, PointBlock_Definition(block, self->scope, VirtualPointDirection_OUTPUT, STRING));
    block->GetOutputPtr = Logics_StringOutput_GetOutputPtr;
    block->GetInputPtr = Logics_StringOutput_GetInputPtr;
    block->Work = Logics_StringOutput_Work;
    block->Dispose = Logics_StringOutput_Dispose;
    *instance = self;
    return 0;
}

int Logics_StringOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_STRING) != 0 || strcmp(name, "Value") != 0)
        return 0;
    *address = &((Logics_StringOutput *)instance)->value;
    return 1;
}

int Logics_StringOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_STRING) != 0 || strcmp(name, "Input") != 0)
        return 0;
    *address = &((Logics_StringOutput *)instance)->input;
    return 1;
}

void Logics_StringOutput_Work(void *instance, double, int32_t)
{
    Logics_StringOutput *self = (Logics_StringOutput *)instance;
    if (!self->input)
        return;
    // An input wired to this block's own "Value" is not copied onto itself. An input whose text is
    // null leaves the earlier text held, and that text is still published below.
    if (self->input != &self->value && self->input->text)
        wString_Set(&self->value, self->input->text);
    if (!self->point)
        return;
    // The point is set on every run that gets here, even if the text is unchanged. Cutting affects
    // this ComValue only; the held value is not shortened by it.
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetString(&value, self->value.text ? self->value.text : "", 1);
    VirtualPoint_SetValue(self->point, &value);
}

void Logics_StringOutput_Dispose(void *instance)
{
    Logics_StringOutput *self = (Logics_StringOutput *)instance;
    // The point is withdrawn while the record that holds its pointer still exists; the record
    // itself goes last.
    PointBlock_Unpublish(self->block, &self->point);
    wString_Dispose(&self->value);
    WAllocator_Free(self);
}
