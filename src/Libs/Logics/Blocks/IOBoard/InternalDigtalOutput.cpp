/* The board's internal 5 V output enable, driven from "Input" (channel 1;
 * any other channel has no such output). */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"

// Runs the shared digital output on one peripheral that is found by name instead of by type and
// number. The channel defaults to 1 and serves only as a gate: Work tries to acquire the output
// for that channel alone, then leaves writing and reading back to Drive.
int Logics_InternalDigtalOutput_Initialize(LogicBlock *block, void **instance)
{
    return IOBoardDigitalOutput_Initialize(block, instance, 1, Logics_InternalDigtalOutput_GetOutputPtr,
                                           Logics_InternalDigtalOutput_GetInputPtr, Logics_InternalDigtalOutput_Work,
                                           Logics_InternalDigtalOutput_Dispose);
}

int Logics_InternalDigtalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return IOBoardDigitalOutput_GetOutputPtr(instance, kind, name, address);
}

int Logics_InternalDigtalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return IOBoardDigitalOutput_GetInputPtr(instance, kind, name, address);
}

void Logics_InternalDigtalOutput_Work(void *instance, double, int32_t)
{
    IOBoardDigitalOutput *self = (IOBoardDigitalOutput *)instance;
    // Starting at 0 sends any other channel down the same path as a peripheral that was not found.
    int owned = 0;
    // Only the low byte is compared, so 1 and 257 both pass while 2 does not. Type and direction
    // are 0 because a search by name does not use them.
    if ((self->io.channel & 0xFF) == 1)
        owned = IOBoardBlock_Acquire(&self->io, self, 0, 0, "INT/A5V_OUT_ENABLE");
    if (owned == -1)
        return;                         /* another block's: outputs untouched */
    if (owned != 1) {
        self->feedback = 0;
        self->overriden = 0;
        self->error = 1;
        return;
    }
    IOBoardDigitalOutput_Drive(self);
}

void Logics_InternalDigtalOutput_Dispose(void *instance)
{
    IOBoardDigitalOutput_Dispose(instance);
}
