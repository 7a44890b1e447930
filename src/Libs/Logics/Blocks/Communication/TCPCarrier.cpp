/* A TCP client as a carrier: made here, connected by whoever uses the
 * carrier (a data link connects it and reconnects after the peer closed). */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/TCP/TCPClient.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

typedef struct Logics_TCPCarrier {
    LogicBlock *block;
    CarrierLine carrier;                /* "Carrier"; empty when the client could not be made */
    uint8_t error;                      /* "Error" */
    TCPClient *client;
} Logics_TCPCarrier;

// Only a failed allocation fails the block. When the client can't be made, the block still comes
// up and returns 0, with "Error" at 1 and an empty carrier, so its outputs can still be looked up.
int Logics_TCPCarrier_Initialize(LogicBlock *block, void **instance)
{
    Logics_TCPCarrier *self = (Logics_TCPCarrier *)WAllocator_Calloc(sizeof(Logics_TCPCarrier));
    if (!self)
        return -1;
    self->block = block;
    const char *address = "";
    LogicBlock_GetConstant_STRING(block, "Address", &address);
    double port = 80;
    LogicBlock_GetConstant_WLDEC(block, "Port", &port);
    if (TCPClient_InitializePtr(address, (uint16_t)LogicBlock_DoubleToUInt32(port), &self->client) != 0) {
        self->client = nullptr;
        self->error = 1;
    } else {
        // The entries follow the order context, open, flush RX, flush TX, read, write, close, baud
        // rate. The flushes and the baud rate are null here, so a user of the carrier has to test
        // them before calling.
        self->carrier = {self->client, TCPClient_Connect, nullptr, nullptr, TCPClient_Read, TCPClient_Write,
                         TCPClient_Disconnect, nullptr};
    }
    block->GetOutputPtr = Logics_TCPCarrier_GetOutputPtr;
    block->GetInputPtr = Logics_TCPCarrier_GetInputPtr;
    block->Work = Logics_TCPCarrier_Work;
    block->Dispose = Logics_TCPCarrier_Dispose;
    *instance = self;
    return 0;
}

// The address handed out points into the instance, so it is valid only until Dispose. "Carrier" is
// found even after a failure; "Error" tells the two cases apart.
int Logics_TCPCarrier_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_TCPCarrier *self = (Logics_TCPCarrier *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_CARRIER_LINE) == 0 && strcmp(name, "Carrier") == 0)
        *address = &self->carrier;
    else if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0 && strcmp(name, "Error") == 0)
        *address = &self->error;
    else
        return 0;
    return 1;
}

int Logics_TCPCarrier_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

// Nothing to do per turn: the carrier's user drives the client through the record's functions.
void Logics_TCPCarrier_Work(void *, double, int32_t)
{
}

void Logics_TCPCarrier_Dispose(void *instance)
{
    Logics_TCPCarrier *self = (Logics_TCPCarrier *)instance;
    TCPClient_DisposePtr(&self->client);
    WAllocator_Free(self);
}
