/* 16Bitstate: sixteen inputs shown as a text of digits, "1,0,0,...",
 * rebuilt only when a bit changes. */
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <stdio.h>

typedef struct Logics_16Bitstate {
    LogicBlock *block;
    uint8_t *bit[16];                   /* "Bit1" to "Bit16" */
    uint16_t word;
    wString output;                     /* "Output" */
} Logics_16Bitstate;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Output", Logics_16Bitstate, output),
};

static void SixteenBitstate_Show(Logics_16Bitstate *self)
{
    char text[32];
    for (int i = 0; i < 16; i++) {
        text[2 * i] = (self->word >> i) & 1 ? '1' : '0';
        text[2 * i + 1] = i < 15 ? ',' : '\0';
    }
    wString_Set(&self->output, text);
}

int Logics_16Bitstate_Initialize(LogicBlock *block, void **instance)
{
    Logics_16Bitstate *self = (Logics_16Bitstate *)WAllocator_Calloc(sizeof(Logics_16Bitstate));
    if (!self || wString_Initialize(&self->output, 32) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    SixteenBitstate_Show(self);
    LOGICS_BLOCK_BIND(block, 16Bitstate);
    *instance = self;
    return 0;
}

int Logics_16Bitstate_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_16Bitstate_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    unsigned number = 0;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strncmp(name, "Bit", 3) != 0 ||
        sscanf(name, "Bit%u", &number) != 1 || number < 1 || number > 16)
        return 0;
    *address = &((Logics_16Bitstate *)instance)->bit[number - 1];
    return 1;
}

void Logics_16Bitstate_Work(void *instance, double, int32_t)
{
    Logics_16Bitstate *self = (Logics_16Bitstate *)instance;
    uint16_t word = 0;
    for (int i = 0; i < 16; i++)
        if (LogicPort_IsOne(self->bit[i]))
            word |= (uint16_t)(1u << i);
    if (word == self->word)
        return;
    self->word = word;
    SixteenBitstate_Show(self);
}

void Logics_16Bitstate_Dispose(void *instance)
{
    Logics_16Bitstate *self = (Logics_16Bitstate *)instance;
    wString_Dispose(&self->output);
    WAllocator_Free(self);
}
