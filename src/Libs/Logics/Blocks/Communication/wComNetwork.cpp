/* The network layer on a data link block. It joins the link below through
 * that block's "Network" record and offers its own "Network" to a layer
 * above. */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComNetwork.h"

#include <string.h>

typedef struct Logics_wComNetwork {
    LogicBlock *block;
    NetworkLine *below;                 /* "Network" input */
    NetworkLine network;                /* "Network" output */
    uint8_t error;                      /* "Error"; inert for the block's life */
    wComNetwork *layer;
} Logics_wComNetwork;

int Logics_wComNetwork_Initialize(LogicBlock *block, void **instance)
{
    Logics_wComNetwork *self = (Logics_wComNetwork *)WAllocator_Calloc(sizeof(Logics_wComNetwork));
    if (!self)
        return -1;
    if (NetworkLine_Register(&self->network) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    if (wComNetwork_InitializePtr(&self->layer) != 0) {
        self->layer = nullptr;
        self->error = 1;
    }
    block->GetOutputPtr = Logics_wComNetwork_GetOutputPtr;
    block->GetInputPtr = Logics_wComNetwork_GetInputPtr;
    block->Work = Logics_wComNetwork_Work;
    block->Dispose = Logics_wComNetwork_Dispose;
    *instance = self;
    return 0;
}

int Logics_wComNetwork_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_wComNetwork *self = (Logics_wComNetwork *)instance;
    return NetworkLine_GetOutput(&self->network, &self->error, kind, name, address);
}

int Logics_wComNetwork_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_NETWORK_LINE) != 0 || strcmp(name, "Network") != 0)
        return 0;
    *address = &((Logics_wComNetwork *)instance)->below;
    return 1;
}

/* The room the link below offers, asked at the moment of the question:
 * once the link's block is gone its record is no longer live, and the
 * answer is that of an empty lower layer. */
static int wComNetwork_BelowMaxSize(void *instance, ComMessage *message)
{
    NetworkLine *below = ((Logics_wComNetwork *)instance)->below;
    return wComLowerLayer_GetMaxSize(NetworkLine_IsLive(below) ? &below->lower : nullptr, message);
}

void Logics_wComNetwork_Work(void *instance, double, int32_t)
{
    Logics_wComNetwork *self = (Logics_wComNetwork *)instance;
    if (self->error)
        return;
    if (NetworkLine_IsLive(self->below)) {
        self->below->upper = {self->layer, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        self->layer->lower = {self, wComNetwork_BelowMaxSize};
    }
    self->layer->upper = NetworkLine_ForwardUpper(&self->network);
    self->network.lower = {self->layer, wComNetwork_GetMaxSize};
}

void Logics_wComNetwork_Dispose(void *instance)
{
    Logics_wComNetwork *self = (Logics_wComNetwork *)instance;
    if (NetworkLine_IsLive(self->below) && self->below->upper.context == self->layer)
        self->below->upper = {};
    NetworkLine_Unregister(&self->network);
    wComNetwork_DisposePtr(&self->layer);
    WAllocator_Free(self);
}
