/* What the I/O-board blocks share: their settings, finding and owning
 * their channel, and answering for their fields. */
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"

#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/Peripheral.h"

#include <string.h>

// Gives the board blocks one way to read settings, own a channel and look up fields, and builds
// the complete digital output on top of it. A block calls Initialize once, Acquire on its runs and
// Dispose at the end, with the same token for the last two. A non-null io->peripheral is the mark
// of ownership that Acquire and Dispose go by. Initialize expects a zeroed record, since it does
// not clear that pointer, and its callers run Dispose even when it fails.
int IOBoardBlock_Initialize(IOBoardBlock *io, LogicBlock *block, uint32_t channelDefault, int channelIsEnum)
{
    // Set before the reader runs, so the default is already in place if no setting replaces it.
    io->channel = channelDefault;
    if (channelIsEnum)
        LogicBlock_GetConstant_ENUM(block, "Channel", &io->channel);
    else
        LogicBlock_GetConstant_UINT(block, "Channel", &io->channel);
    if (wString_Initialize(&io->description, 8) != 0)
        return -1;
    const char *description = "";
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    return wString_Set(&io->description, description) == 0 ? 0 : -1;
}

int IOBoardBlock_Acquire(IOBoardBlock *io, const void *token, uint8_t type, uint8_t direction, const char *name)
{
    // An owned channel is neither searched for nor claimed again, so repeated calls are cheap.
    if (io->peripheral)
        return 1;
    if (!g_Hardware)
        return 0;
    // With a name, type, channel and direction are ignored. Without one, only the low byte of the
    // channel counts: 258 searches for channel 2.
    Peripheral *peripheral = name ? Hardware_SearchPeripheralByName(g_Hardware, name)
                                  : Hardware_SearchPeripheral(g_Hardware, type, (uint8_t)io->channel, direction);
    if (!peripheral)
        return 0;
    // io->peripheral is set only after this succeeds, so a refused channel is never driven or
    // released by this block.
    if (Peripheral_TakeOwnership(peripheral, &io->settings, token) < 0) {
        io->settings = NULL;
        return -1;
    }
    io->peripheral = peripheral;
    return 1;
}

void IOBoardBlock_Dispose(IOBoardBlock *io, const void *token)
{
    // Release needs the token that was used to acquire.
    if (io->peripheral)
        Peripheral_ReleaseOwnership(io->peripheral, &io->settings, token);
    io->peripheral = NULL;
    wString_Dispose(&io->description);
}

// Finds the entry where both name and kind match and returns its field's address. "Feedback" asked
// for as DEC on a digital output matches no entry, so the result is 0 and address is not written.
int IOBoardBlock_Answer(const char *kind, const char *name, const char *const *names, const char *const *kinds,
                        void *const *fields, int count, void **address)
{
    for (int i = 0; i < count; i++) {
        if (strcmp(name, names[i]) == 0 && strcmp(kind, kinds[i]) == 0) {
            *address = fields[i];
            return 1;
        }
    }
    return 0;
}

/* ---- The digital outputs */

#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/WAllocator/WAllocator.h"

int IOBoardDigitalOutput_Initialize(LogicBlock *block, void **instance, uint32_t channelDefault,
                                    LogicBlock_GetPtrFunc outputs, LogicBlock_GetPtrFunc inputs,
                                    LogicBlock_WorkFunc work, LogicBlock_DisposeFunc dispose)
{
    IOBoardDigitalOutput *self = (IOBoardDigitalOutput *)WAllocator_Calloc(sizeof(*self));
    if (!self)
        return -1;
    // The callbacks are set only after the settings are read, so a failed start leaves the block
    // without pointers to a freed record.
    self->block = block;
    if (IOBoardBlock_Initialize(&self->io, block, channelDefault, 0) != 0) {
        IOBoardBlock_Dispose(&self->io, self);
        WAllocator_Free(self);
        return -1;
    }
    block->GetOutputPtr = outputs;
    block->GetInputPtr = inputs;
    block->Work = work;
    block->Dispose = dispose;
    *instance = self;
    return 0;
}

int IOBoardDigitalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    IOBoardDigitalOutput *self = (IOBoardDigitalOutput *)instance;
    static const char *const names[] = {"Feedback", "Overriden", "Error"};
    static const char *const kinds[] = {LOGICBLOCK_KIND_BOOL, LOGICBLOCK_KIND_BOOL, LOGICBLOCK_KIND_BOOL};
    void *const fields[] = {&self->feedback, &self->overriden, &self->error};
    return IOBoardBlock_Answer(kind, name, names, kinds, fields, 3, address);
}

int IOBoardDigitalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Input") != 0)
        return 0;
    *address = &((IOBoardDigitalOutput *)instance)->input;
    return 1;
}

// Expects an owned channel in io.peripheral; both callers return earlier when there is none.
void IOBoardDigitalOutput_Drive(IOBoardDigitalOutput *self)
{
    ComValue value;
    // An unconnected input drives the output to 0.
    PointBlock_SetBool(&value, self->input ? *self->input : 0);
    Peripheral_SetValue(self->io.peripheral, &value);
    ComValue reported;
    self->overriden = 0;
    // Error follows this read, and a failed read clears the feedback so that an old 1 does not
    // remain.
    if (Peripheral_GetValue(self->io.peripheral, BOOL, &reported, 0) == 0) {
        self->feedback = reported.value[0];
        self->error = 0;
    } else {
        self->feedback = 0;
        self->error = 1;
    }
}

void IOBoardDigitalOutput_Dispose(void *instance)
{
    IOBoardDigitalOutput *self = (IOBoardDigitalOutput *)instance;
    IOBoardBlock_Dispose(&self->io, self);
    WAllocator_Free(self);
}
