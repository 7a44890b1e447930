/* Constant: one "Value" text offered as a boolean, a number and a text,
 * fixed when the block is built. It has no Work: the engine skips it. */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <stdio.h>

// Converts one configured text into three output forms at build time. The conversions are
// independent, so a text that suits one form still gives the others a defined value.
typedef struct Logics_Constant {
    LogicBlock *block;
    uint8_t boolean;                    /* "Boolean" */
    double decimal;                     /* "Decimal" */
    wString string;                     /* "String" */
} Logics_Constant;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Boolean", Logics_Constant, boolean),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Decimal", Logics_Constant, decimal),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "String", Logics_Constant, string),
};

int Logics_Constant_Initialize(LogicBlock *block, void **instance)
{
    Logics_Constant *self = (Logics_Constant *)WAllocator_Calloc(sizeof(Logics_Constant));
    if (!self)
        return -1;
    const char *text = "";
    LogicBlock_GetConstant_STRING(block, "Value", &text);
    // The text is set only if the string was initialized; a failure of either step releases the
    // string and then the instance.
    if (wString_Initialize(&self->string, 16) != 0 || wString_Set(&self->string, text) != 0) {
        wString_Dispose(&self->string);
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    // Only these exact spellings count as true; "1" gives boolean 0 but decimal 1.
    self->boolean = strcmp(text, "true") == 0 || strcmp(text, "True") == 0 || strcmp(text, "TRUE") == 0;
    // Reads a leading number and ignores what follows, so "12.5 kW" gives 12.5 while "true" gives
    // 0.
    if (sscanf(text, "%lf", &self->decimal) != 1)
        self->decimal = 0;
    // Bound one by one, as there is no Work to go with them.
    block->GetOutputPtr = Logics_Constant_GetOutputPtr;
    block->GetInputPtr = Logics_Constant_GetInputPtr;
    block->Dispose = Logics_Constant_Dispose;
    *instance = self;
    return 0;
}

int Logics_Constant_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Constant_GetInputPtr(void *, const char *, const char *, void **)
{
    // There are no inputs, so each request is turned down and the address left untouched.
    return 0;
}

void Logics_Constant_Dispose(void *instance)
{
    Logics_Constant *self = (Logics_Constant *)instance;
    wString_Dispose(&self->string);
    WAllocator_Free(self);
}
