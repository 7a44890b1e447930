/* A digital input of the board: "Output" is what the board reports. */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// Reads one owned digital channel into "Output" on each run. Initialize reads the channel number,
// Work acquires the channel when it can and then only reads it, and Dispose gives it back. The
// record's address serves as the ownership token throughout, so it has to stay the same from the
// first Acquire to Dispose.
typedef struct Logics_DigitalInput {
    LogicBlock *block;
    uint8_t output;                     /* "Output" */
    uint8_t overriden;                  /* "Overriden" */
    uint8_t error;                      /* "Error" */
    IOBoardBlock io;
} Logics_DigitalInput;

int Logics_DigitalInput_Initialize(LogicBlock *block, void **instance)
{
    Logics_DigitalInput *self = (Logics_DigitalInput *)WAllocator_Calloc(sizeof(*self));
    if (!self)
        return -1;
    self->block = block;
    // The channel is 0 unless the setting gives another, and is read as a plain number rather than
    // an ENUM. On failure Dispose finds no owned peripheral and only frees memory.
    if (IOBoardBlock_Initialize(&self->io, block, 0, 0) != 0) {
        Logics_DigitalInput_Dispose(self);
        return -1;
    }
    block->GetOutputPtr = Logics_DigitalInput_GetOutputPtr;
    block->GetInputPtr = Logics_DigitalInput_GetInputPtr;
    block->Work = Logics_DigitalInput_Work;
    block->Dispose = Logics_DigitalInput_Dispose;
    *instance = self;
    return 0;
}

int Logics_DigitalInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_DigitalInput *self = (Logics_DigitalInput *)instance;
    // Names, kinds and fields share one index, so their order and the count of 3 have to change
    // together.
    static const char *const names[] = {"Output", "Overriden", "Error"};
    static const char *const kinds[] = {LOGICBLOCK_KIND_BOOL, LOGICBLOCK_KIND_BOOL, LOGICBLOCK_KIND_BOOL};
    void *const fields[] = {&self->output, &self->overriden, &self->error};
    return IOBoardBlock_Answer(kind, name, names, kinds, fields, 3, address);
}

// The block has no inputs, so every name is answered with 0 and the address is left alone.
int Logics_DigitalInput_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_DigitalInput_Work(void *instance, double, int32_t)
{
    Logics_DigitalInput *self = (Logics_DigitalInput *)instance;
    ComValue reported;
    self->overriden = 0;
    // The order matters: io.peripheral may be null until Acquire returns 1, and the short circuit
    // then skips GetValue.
    if (IOBoardBlock_Acquire(&self->io, self, Peripheral_Type_DigitalInput, Peripheral_Direction_MRSW, NULL) == 1 &&
        Peripheral_GetValue(self->io.peripheral, BOOL, &reported, 0) == 0) {
        self->output = reported.value[0];
        self->error = 0;
        return;
    }
    // A missing board, a refused ownership and a failed read all end here, so a stale 1 is not
    // kept as the output.
    self->output = 0;
    self->error = 1;
}

void Logics_DigitalInput_Dispose(void *instance)
{
    Logics_DigitalInput *self = (Logics_DigitalInput *)instance;
    IOBoardBlock_Dispose(&self->io, self);
    WAllocator_Free(self);
}
