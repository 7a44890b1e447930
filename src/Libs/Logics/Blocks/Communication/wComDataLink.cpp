/* Link framing over a carrier block's stream. The link is made once a
 * carrier is wired and runs in a priority task of its own, so frames move
 * on every worker pass, not only at the program's turns. */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComLink.h"

#include <string.h>

// The three input fields are pointers to another block's values and stay null while unwired.
typedef struct Logics_wComDataLink {
    LogicBlock *block;
    CarrierLine *carrier;               /* "Carrier" */
    uint8_t *disableRX;                 /* "DisableRX" */
    uint8_t *disableTX;                 /* "DisableTX" */
    NetworkLine network;                /* "Network" */
    uint8_t error;                      /* "Error"; inert for the block's life */
    uint8_t initialized;
    StateMachineTask *task;
    wComLink link;
} Logics_wComDataLink;

// No link is made here, since the carrier input is still null after the zeroed allocation. The
// first Work with a wired carrier makes it.
int Logics_wComDataLink_Initialize(LogicBlock *block, void **instance)
{
    Logics_wComDataLink *self = (Logics_wComDataLink *)WAllocator_Calloc(sizeof(Logics_wComDataLink));
    if (!self)
        return -1;
    if (NetworkLine_Register(&self->network) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    block->GetOutputPtr = Logics_wComDataLink_GetOutputPtr;
    block->GetInputPtr = Logics_wComDataLink_GetInputPtr;
    block->Work = Logics_wComDataLink_Work;
    block->Dispose = Logics_wComDataLink_Dispose;
    *instance = self;
    return 0;
}

int Logics_wComDataLink_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_wComDataLink *self = (Logics_wComDataLink *)instance;
    return NetworkLine_GetOutput(&self->network, &self->error, kind, name, address);
}

// Hands out the address of the pointer field, not of a value: the wiring stores the source's
// address there, which is why Work tests each input for null.
int Logics_wComDataLink_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_wComDataLink *self = (Logics_wComDataLink *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_CARRIER_LINE) == 0 && strcmp(name, "Carrier") == 0)
        *address = &self->carrier;
    else if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0 && strcmp(name, "DisableRX") == 0)
        *address = &self->disableRX;
    else if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0 && strcmp(name, "DisableTX") == 0)
        *address = &self->disableTX;
    else
        return 0;
    return 1;
}

// Steps the link from the worker. The context is the instance given to
// StateMachineWorker_CreatePrio, so the task must be deleted before the instance is freed.
int Logics_wComDataLink_TaskWork(StateMachineTask *task, uint64_t now)
{
    wComLink_Work(&((Logics_wComDataLink *)task->ctx)->link, now);
    return 0;
}

// The link comes before the task, because the task steps it from its first run. The initialized
// flag is set in between, so Dispose releases the link even when the task could not be created.
static void wComDataLink_Start(Logics_wComDataLink *self)
{
    const CarrierLine *carrier = self->carrier;
    if (wComLink_Initialize(&self->link, carrier->context, carrier->Open, carrier->Read, carrier->Write,
                            carrier->Close) != 0) {
        self->error = 1;
        return;
    }
    self->initialized = 1;
    /* Without its task the link would never move a frame: as inert as a
     * link that could not be made. */
    self->task = StateMachineWorker_CreatePrio(self, Logics_wComDataLink_TaskWork);
    if (!self->task)
        self->error = 1;
}

void Logics_wComDataLink_Work(void *instance, double, int32_t)
{
    Logics_wComDataLink *self = (Logics_wComDataLink *)instance;
    if (self->error)
        return;
    // Without a carrier the block just waits and tries again next turn. A failed start is not
    // repeated, as the error flag ends each later turn at the top.
    if (!self->initialized) {
        if (!self->carrier)
            return;
        wComDataLink_Start(self);
        if (self->error)
            return;
    }
    // Joins the link to the network record in both directions: received messages go up through the
    // forwarders, and the layer above asks the link for its room through lower.
    self->link.upper = NetworkLine_ForwardUpper(&self->network);
    self->network.lower = {&self->link, wComLink_GetMaxSize};
    // The inputs are inverted: 0 enables the direction and any other value disables it. An unwired
    // input leaves the link's own setting alone.
    if (self->disableRX)
        self->link.rx.enabled = *self->disableRX == 0 ? 1 : 0;
    if (self->disableTX)
        self->link.tx.enabled = *self->disableTX == 0 ? 1 : 0;
}

// The order matters: the record leaves the live list, then the task goes, then the link it steps,
// and last the memory holding them all.
void Logics_wComDataLink_Dispose(void *instance)
{
    Logics_wComDataLink *self = (Logics_wComDataLink *)instance;
    NetworkLine_Unregister(&self->network);
    if (self->task)
        StateMachineWorker_DeleteTask(self->task);
    if (self->initialized)
        wComLink_Dispose(&self->link);
    WAllocator_Free(self);
}
