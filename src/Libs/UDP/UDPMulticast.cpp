#include "Libs/UDP/UDPMulticast.h"

#include "Libs/WAllocator/WAllocator.h"

#include <arpa/inet.h>
#include <string.h>

static int UDPMulticast_ParseGroup(const char *group, struct in_addr *address)
{
    return group != nullptr && inet_pton(AF_INET, group, address) == 1 ? 0 : -1;
}

int UDPMulticast_Initialize(UDPMulticast *endpoint, const char *group, uint16_t port)
{
    struct in_addr address;
    if (endpoint == nullptr || UDPMulticast_ParseGroup(group, &address) != 0)
        return -1;
    if (UDPEndpoint_Initialize(endpoint, UDPEndpoint_Kind_Multicast, group, port, UDPMulticast_WorkTask) != 0)
        return -1;
    endpoint->bindAddress.sin_family = AF_INET;
    endpoint->bindAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    endpoint->bindAddress.sin_port = htons(port);
    endpoint->bindAddressLength = sizeof(endpoint->bindAddress);
    endpoint->destination.sin_family = AF_INET;
    endpoint->destination.sin_addr = address;
    endpoint->destination.sin_port = htons(port);
    endpoint->destinationLength = sizeof(endpoint->destination);
    return 0;
}

int UDPMulticast_InitializePtr(const char *group, uint16_t port, UDPMulticast **endpoint)
{
    struct in_addr address;
    if (endpoint == nullptr)
        return -1;
    if (UDPMulticast_ParseGroup(group, &address) != 0)
        return -2;
    UDPMulticast *created = (UDPMulticast *)WAllocator_Alloc(sizeof(UDPMulticast));
    if (created == nullptr)
        return -1;
    if (UDPMulticast_Initialize(created, group, port) != 0) {
        WAllocator_Free(created);
        return -1;
    }
    *endpoint = created;
    return 0;
}

void UDPMulticast_Work(UDPMulticast *endpoint, uint64_t now)
{
    UDPEndpoint_Work(endpoint, now);
}

int UDPMulticast_WorkTask(StateMachineTask *task, uint64_t now)
{
    UDPEndpoint_Work((UDPMulticast *)task->ctx, now);
    return 0;
}

int UDPMulticast_GetMaxSize(void *endpoint, struct ComMessage *message)
{
    return UDPEndpoint_GetMaxSize(endpoint, message);
}

void UDPMulticast_HandlePacket(UDPMulticast *endpoint, uint8_t *body, uint32_t length, uint64_t now)
{
    UDPEndpoint_HandlePacket(endpoint, body, length, now);
}

void UDPMulticast_Dispose(UDPMulticast *endpoint)
{
    UDPEndpoint_Dispose(endpoint);
}

void UDPMulticast_DisposePtr(UDPMulticast **endpoint)
{
    UDPEndpoint_DisposePtr(endpoint);
}
