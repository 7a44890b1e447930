/* An analog output of the board driven from "Input" (single precision on
 * the wire), its feedback read back from what the board reports. */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// Sends the input to an owned analog channel and reads the channel back in the same run. Work
// acquires the channel through the shared IOBoardBlock, which keeps it until Dispose, so later
// runs go straight to writing and reading. The record's own address is the ownership token, so
// Work and Dispose both have to pass self.
typedef struct Logics_AnalogOutput {
    LogicBlock *block;
    double *input;                      /* "Input" */
    double feedback;                    /* "Feedback" */
    uint8_t overriden;                  /* "Overriden" */
    uint8_t error;                      /* "Error" */
    IOBoardBlock io;
} Logics_AnalogOutput;

int Logics_AnalogOutput_Initialize(LogicBlock *block, void **instance)
{
    Logics_AnalogOutput *self = (Logics_AnalogOutput *)WAllocator_Calloc(sizeof(*self));
    if (!self)
        return -1;
    self->block = block;
    // Dispose also serves a half-built record: the zeroed allocation leaves io.peripheral null, so
    // no ownership is released.
    if (IOBoardBlock_Initialize(&self->io, block, 0, 0) != 0) {
        Logics_AnalogOutput_Dispose(self);
        return -1;
    }
    block->GetOutputPtr = Logics_AnalogOutput_GetOutputPtr;
    block->GetInputPtr = Logics_AnalogOutput_GetInputPtr;
    block->Work = Logics_AnalogOutput_Work;
    block->Dispose = Logics_AnalogOutput_Dispose;
    *instance = self;
    return 0;
}

int Logics_AnalogOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_AnalogOutput *self = (Logics_AnalogOutput *)instance;
    // The three arrays are matched by index, so a new output needs an entry at the same place in
    // each and a higher count in the call.
    static const char *const names[] = {"Feedback", "Overriden", "Error"};
    static const char *const kinds[] = {LOGICBLOCK_KIND_DEC, LOGICBLOCK_KIND_BOOL, LOGICBLOCK_KIND_BOOL};
    void *const fields[] = {&self->feedback, &self->overriden, &self->error};
    return IOBoardBlock_Answer(kind, name, names, kinds, fields, 3, address);
}

// Hands out the address of the pointer field, not of a number; the field stays null until a source
// is stored there.
int Logics_AnalogOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0 || strcmp(name, "Input") != 0)
        return 0;
    *address = &((Logics_AnalogOutput *)instance)->input;
    return 1;
}

void Logics_AnalogOutput_Work(void *instance, double, int32_t)
{
    Logics_AnalogOutput *self = (Logics_AnalogOutput *)instance;
    self->overriden = 0;
    // Error starts at 1 and is cleared only after a successful read, so the early returns report
    // it without further code.
    self->error = 1;
    // This test has to come before Acquire, which returns 1 for a channel already owned without
    // looking at g_Hardware.
    if (!g_Hardware)
        return;                         /* the feedback is kept */
    if (IOBoardBlock_Acquire(&self->io, self, Peripheral_Type_AnalogOutput, Peripheral_Direction_MWSR, NULL) != 1) {
        self->feedback = 0.0;
        return;
    }
    ComValue value;
    ComValue_Clear(&value);
    // An unconnected input drives 0. The double is narrowed to float, so 0.1 goes out as about
    // 0.100000001.
    ComValue_SetFloat(&value, self->input ? (float)*self->input : 0.0f, 1);
    Peripheral_SetValue(self->io.peripheral, &value);
    ComValue reported;
    // The feedback is the value read from the peripheral as FLOAT, not a copy of the input.
    if (Peripheral_GetValue(self->io.peripheral, FLOAT, &reported, 0) == 0) {
        self->feedback = (double)ComValue_ToFloat(&reported);
        self->error = 0;
    } else {
        self->feedback = 0.0;
    }
}

void Logics_AnalogOutput_Dispose(void *instance)
{
    Logics_AnalogOutput *self = (Logics_AnalogOutput *)instance;
    IOBoardBlock_Dispose(&self->io, self);
    WAllocator_Free(self);
}
