#include "Libs/UDP/UDPBroadcast.h"

#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static void UDPBroadcast_SetAddress(struct sockaddr_in *address, socklen_t *length, uint16_t port)
{
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_BROADCAST);
    address->sin_port = htons(port);
    *length = sizeof(*address);
}

int UDPBroadcast_Initialize(UDPBroadcast *endpoint, const char *address, uint16_t port)
{
    if (endpoint == nullptr)
        return -1;
    if (UDPEndpoint_Initialize(endpoint, UDPEndpoint_Kind_Broadcast, address, port, UDPBroadcast_WorkTask) != 0)
        return -1;
    UDPBroadcast_SetAddress(&endpoint->bindAddress, &endpoint->bindAddressLength, port);
    UDPBroadcast_SetAddress(&endpoint->destination, &endpoint->destinationLength, port);
    return 0;
}

int UDPBroadcast_InitializePtr(const char *address, uint16_t port, UDPBroadcast **endpoint)
{
    if (endpoint == nullptr)
        return -1;
    UDPBroadcast *created = (UDPBroadcast *)WAllocator_Alloc(sizeof(UDPBroadcast));
    if (created == nullptr)
        return -1;
    if (UDPBroadcast_Initialize(created, address, port) != 0) {
        WAllocator_Free(created);
        return -1;
    }
    *endpoint = created;
    return 0;
}

void UDPBroadcast_Work(UDPBroadcast *endpoint, uint64_t now)
{
    UDPEndpoint_Work(endpoint, now);
}

int UDPBroadcast_WorkTask(StateMachineTask *task, uint64_t now)
{
    UDPEndpoint_Work((UDPBroadcast *)task->ctx, now);
    return 0;
}

int UDPBroadcast_GetMaxSize(void *endpoint, struct ComMessage *message)
{
    return UDPEndpoint_GetMaxSize(endpoint, message);
}

void UDPBroadcast_HandlePacket(UDPBroadcast *endpoint, uint8_t *body, uint32_t length, uint64_t now)
{
    UDPEndpoint_HandlePacket(endpoint, body, length, now);
}

void UDPBroadcast_Dispose(UDPBroadcast *endpoint)
{
    UDPEndpoint_Dispose(endpoint);
}

void UDPBroadcast_DisposePtr(UDPBroadcast **endpoint)
{
    UDPEndpoint_DisposePtr(endpoint);
}
