/* wCom frames as UDP datagrams: a multicast endpoint on "GroupIP", or the
 * broadcast endpoint when no group is set. The endpoint has a task of its
 * own and is also stepped at the program's turns. */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/NLog/NLog.h"
#include "Libs/UDP/UDPBroadcast.h"
#include "Libs/UDP/UDPMulticast.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *TAG = "UDPDataLink";

// The block above and the endpoint both reach the embedded network record by address, so the
// instance must stay in place while either uses it.
typedef struct Logics_UDPDataLink {
    LogicBlock *block;
    NetworkLine network;                /* "Network" */
    uint8_t error;                      /* "Error"; inert for the block's life */
    UDPMulticast *multicast;            /* one of the two, or neither after a failure */
    UDPBroadcast *broadcast;
} Logics_UDPDataLink;

// An empty "GroupIP" selects broadcast, so a block without settings broadcasts on port 47241. On
// failure both pointers are set to null and the error flag stops Work from touching them.
static void UDPDataLink_Open(Logics_UDPDataLink *self)
{
    const char *group = "";
    LogicBlock_GetConstant_STRING(self->block, "GroupIP", &group);
    double portSetting = 47241;
    LogicBlock_GetConstant_WLDEC(self->block, "Port", &portSetting);
    uint16_t port = (uint16_t)LogicBlock_DoubleToUInt32(portSetting);
    int result = group[0] ? UDPMulticast_InitializePtr(group, port, &self->multicast)
                          : UDPBroadcast_InitializePtr("", port, &self->broadcast);
    if (result == 0)
        return;
    self->multicast = nullptr;
    self->broadcast = nullptr;
    NLOG_ERR(TAG, "LogicsUDPDataLink: Failed to initialize %s client! Errorcode: %i",
             group[0] ? "UDPMulticast" : "UDPBroadcast", result);
    self->error = 1;
}

// Failure to allocate or to register fails the block, and the memory is given back. A failed
// endpoint does not: the block stays, with "Error" at 1.
int Logics_UDPDataLink_Initialize(LogicBlock *block, void **instance)
{
    Logics_UDPDataLink *self = (Logics_UDPDataLink *)WAllocator_Calloc(sizeof(Logics_UDPDataLink));
    if (!self)
        return -1;
    if (NetworkLine_Register(&self->network) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    UDPDataLink_Open(self);
    block->GetOutputPtr = Logics_UDPDataLink_GetOutputPtr;
    block->GetInputPtr = Logics_UDPDataLink_GetInputPtr;
    block->Work = Logics_UDPDataLink_Work;
    block->Dispose = Logics_UDPDataLink_Dispose;
    *instance = self;
    return 0;
}

int Logics_UDPDataLink_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_UDPDataLink *self = (Logics_UDPDataLink *)instance;
    return NetworkLine_GetOutput(&self->network, &self->error, kind, name, address);
}

int Logics_UDPDataLink_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_UDPDataLink_Work(void *instance, double now, int32_t)
{
    Logics_UDPDataLink *self = (Logics_UDPDataLink *)instance;
    // This test also guards the pointers below: after a failure both are null, and the endpoint
    // would be written through null.
    if (self->error)
        return;
    // The program's time is in seconds and the endpoint's in milliseconds: 2.5 becomes 2500.
    uint64_t ms = LogicBlock_DoubleToUInt64(now * 1000.0);
    UDPEndpoint *endpoint = self->multicast ? self->multicast : self->broadcast;
    // Both directions are joined before the endpoint is stepped, so a message received in this
    // step already finds its way up through the network record.
    endpoint->upper = NetworkLine_ForwardUpper(&self->network);
    if (self->multicast) {
        self->network.lower = {endpoint, UDPMulticast_GetMaxSize};
        UDPMulticast_Work(endpoint, ms);
    } else {
        self->network.lower = {endpoint, UDPBroadcast_GetMaxSize};
        UDPBroadcast_Work(endpoint, ms);
    }
}

// The record leaves the live list first, so that a layer above that asks NetworkLine_IsLive no
// longer reaches for the endpoint about to be disposed.
void Logics_UDPDataLink_Dispose(void *instance)
{
    Logics_UDPDataLink *self = (Logics_UDPDataLink *)instance;
    NetworkLine_Unregister(&self->network);
    UDPMulticast_DisposePtr(&self->multicast);
    UDPBroadcast_DisposePtr(&self->broadcast);
    WAllocator_Free(self);
}
