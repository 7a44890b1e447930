/* The multicast endpoint: receives on the port from any local address as a
 * member of the group and sends to the group (UDPEndpoint.h). */
#pragma once

#include "Libs/UDP/UDPEndpoint.h"

typedef UDPEndpoint UDPMulticast;

/* 0; -1 the group is not a dotted IPv4 address, or no memory. */
int UDPMulticast_Initialize(UDPMulticast *endpoint, const char *group, uint16_t port);
/* 0; -1 no memory; -2 the group is not a dotted IPv4 address. Nothing stays
 * allocated on failure. */
int UDPMulticast_InitializePtr(const char *group, uint16_t port, UDPMulticast **endpoint);
void UDPMulticast_Work(UDPMulticast *endpoint, uint64_t now);
int UDPMulticast_WorkTask(StateMachineTask *task, uint64_t now);       /* the endpoint's own task */
int UDPMulticast_GetMaxSize(void *endpoint, struct ComMessage *message);
void UDPMulticast_HandlePacket(UDPMulticast *endpoint, uint8_t *body, uint32_t length, uint64_t now);
void UDPMulticast_Dispose(UDPMulticast *endpoint);
void UDPMulticast_DisposePtr(UDPMulticast **endpoint);                 /* nothing for an empty pointer */
