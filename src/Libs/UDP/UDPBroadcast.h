/* The broadcast endpoint: receives on and sends to 255.255.255.255 on the
 * port (UDPEndpoint.h). The address given at creation is kept but not used. */
#pragma once

#include "Libs/UDP/UDPEndpoint.h"

typedef UDPEndpoint UDPBroadcast;

int UDPBroadcast_Initialize(UDPBroadcast *endpoint, const char *address, uint16_t port);   /* 0; -1 no memory */
int UDPBroadcast_InitializePtr(const char *address, uint16_t port, UDPBroadcast **endpoint); /* 0; -1 no memory */
void UDPBroadcast_Work(UDPBroadcast *endpoint, uint64_t now);
int UDPBroadcast_WorkTask(StateMachineTask *task, uint64_t now);       /* the endpoint's own task */
int UDPBroadcast_GetMaxSize(void *endpoint, struct ComMessage *message);
void UDPBroadcast_HandlePacket(UDPBroadcast *endpoint, uint8_t *body, uint32_t length, uint64_t now);
void UDPBroadcast_Dispose(UDPBroadcast *endpoint);
void UDPBroadcast_DisposePtr(UDPBroadcast **endpoint);                 /* nothing for an empty pointer */
