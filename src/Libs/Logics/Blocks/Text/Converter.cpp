/* Converter: the first connected of "Boolean", "Decimal" and "String" is
 * the source; all three outputs follow it, recomputed only when it
 * changes. */
#include "Libs/Logics/Blocks/Text/TextBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <stdio.h>

// Keeps one value in three forms, as a boolean, a number and a text. Work picks the source by
// which input pointer is set, not by what it points to, and compares it with the output of the
// same kind to see whether anything changed. Text sources go through Converter_FromText; the other
// two are converted in Work itself.
typedef struct Logics_Converter {
    LogicBlock *block;
    uint8_t *booleanIn;                 /* "Boolean" */
    double *decimalIn;                  /* "Decimal" */
    wString *stringIn;                  /* "String" */
    // 0 until the first conversion. Without it a first input of false would match the zeroed
    // boolean and the text would not become "false".
    uint8_t valid;
    uint8_t boolean;                    /* "Boolean" */
    double decimal;                     /* "Decimal" */
    wString string;                     /* "String" */
} Logics_Converter;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Boolean", Logics_Converter, boolean),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Decimal", Logics_Converter, decimal),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "String", Logics_Converter, string),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Boolean", Logics_Converter, booleanIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Decimal", Logics_Converter, decimalIn),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "String", Logics_Converter, stringIn),
};

int Logics_Converter_Initialize(LogicBlock *block, void **instance)
{
    Logics_Converter *self = (Logics_Converter *)WAllocator_Calloc(sizeof(Logics_Converter));
    if (!self || wString_Initialize(&self->string, 16) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    LOGICS_BLOCK_BIND(block, Converter);
    *instance = self;
    return 0;
}

int Logics_Converter_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Converter_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

// Exact match on three spellings: "tRUE", " true" and "1" are not true.
static int Converter_IsTrueText(const char *text)
{
    return strcmp(text, "True") == 0 || strcmp(text, "true") == 0 || strcmp(text, "TRUE") == 0;
}

static void Converter_FromText(Logics_Converter *self, const char *text)
{
    if (self->valid && strcmp(text, self->string.text) == 0)
        return;
    self->valid = 1;
    self->boolean = Converter_IsTrueText(text);
    // A leading number is enough: "12.5 kg" gives 12.5. Text without one, for which sscanf returns
    // 0 or EOF, falls back to the boolean, so "true" gives 1.
    if (sscanf(text, "%lf", &self->decimal) != 1)
        self->decimal = self->boolean ? 1.0 : 0.0;
    wString_Set(&self->string, text);
}

void Logics_Converter_Work(void *instance, double, int32_t)
{
    Logics_Converter *self = (Logics_Converter *)instance;
    if (self->booleanIn) {
        uint8_t b = *self->booleanIn;
        if (self->valid && b == self->boolean)
            return;
        self->valid = 1;
        self->boolean = b;
        // Only 1 is true here, though the boolean output passes the input byte on unchanged.
        self->decimal = b == 1 ? 1.0 : 0.0;
        wString_Set(&self->string, b == 1 ? "true" : "false");
    } else if (self->decimalIn) {
        double d = *self->decimalIn;
        // Compares the full number, not its four-decimal text. NaN equals nothing, so it is
        // converted again on every pass.
        if (self->valid && d == self->decimal)
            return;
        self->valid = 1;
        // The limit is 1, not non-zero: 0.5 gives false with the text "0.5000".
        self->boolean = d >= 1.0;
        self->decimal = d;
        wString_Clear(&self->string);
        wString_sprintf(&self->string, "%2.4lf", d);
    } else if (self->stringIn && self->stringIn->text) {
        Converter_FromText(self, self->stringIn->text);
    }
}

void Logics_Converter_Dispose(void *instance)
{
    Logics_Converter *self = (Logics_Converter *)instance;
    // The text buffer is released first, while the instance that holds it still exists.
    wString_Dispose(&self->string);
    WAllocator_Free(self);
}
