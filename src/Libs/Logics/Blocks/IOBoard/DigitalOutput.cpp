/* A digital output of the board driven from "Input", its feedback read
 * back from what the board reports. */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"

// Plugs a digital channel found by type and number into the record and helpers shared by the
// digital outputs. Only Work adds anything: it secures the channel before Drive, which uses
// io.peripheral without checking it. The default channel is 0.
int Logics_DigitalOutput_Initialize(LogicBlock *block, void **instance)
{
    return IOBoardDigitalOutput_Initialize(block, instance, 0, Logics_DigitalOutput_GetOutputPtr,
                                           Logics_DigitalOutput_GetInputPtr, Logics_DigitalOutput_Work,
                                           Logics_DigitalOutput_Dispose);
}

int Logics_DigitalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return IOBoardDigitalOutput_GetOutputPtr(instance, kind, name, address);
}

int Logics_DigitalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return IOBoardDigitalOutput_GetInputPtr(instance, kind, name, address);
}

void Logics_DigitalOutput_Work(void *instance, double, int32_t)
{
    IOBoardDigitalOutput *self = (IOBoardDigitalOutput *)instance;
    self->overriden = 0;
    // Tested apart from Acquire because the results differ: without a board the last feedback
    // stays, while a failed Acquire below sets it to 0.
    if (!g_Hardware) {
        self->error = 1;                /* the feedback is kept */
        return;
    }
    // Both 0 (not found) and -1 (refused) are handled alike here.
    if (IOBoardBlock_Acquire(&self->io, self, Peripheral_Type_DigitalOutput, Peripheral_Direction_MWSR, NULL) != 1) {
        self->feedback = 0;
        self->error = 1;
        return;
    }
    IOBoardDigitalOutput_Drive(self);
}

void Logics_DigitalOutput_Dispose(void *instance)
{
    IOBoardDigitalOutput_Dispose(instance);
}
