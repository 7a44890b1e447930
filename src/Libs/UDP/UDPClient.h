/* A UDP client for one host name (or dotted IPv4 text) and port: the name
 * is resolved through Vexa_DNSClient and the socket is connected to the
 * address, so it sends only there and reads only datagrams from there.
 * Each Read and Write moves one datagram. The four ClientTransport
 * operations take the client as their context.
 *
 * The client owns its socket; the creator owns the client. Single thread. */
#pragma once

#include <stdint.h>

#include "Libs/TCP/ClientTransport.h"
#include "Libs/TCP/Socket.h"
#include "Libs/wString/wString.h"

enum UDPClient_State : int32_t {
    UDPClient_State_New = 0,
    UDPClient_State_Connected = 2,      /* a socket exists */
    UDPClient_State_Disconnected = 3
};

typedef struct UDPClient {
    wString host;                       /* host name or dotted IPv4 text */
    uint16_t port;
    int32_t state;                      /* UDPClient_State */
    Socket *socket;                     /* owned; NULL none */
} UDPClient;

/* Unconnected. 0, -1 the host text cannot be set up. */
int UDPClient_Initialize(UDPClient *client, const char *host, uint16_t port);
/* 0 (stored in *out), -1 no memory, -2 set-up failed (nothing left allocated). */
int UDPClient_InitializePtr(const char *host, uint16_t port, UDPClient **out);

/* ClientTransport. Connect: 0 a socket exists or was just made and
 * connected, 2 the name is being resolved, 3 failed. Read and Write: -1
 * without a socket, else Socket_Read / Socket_Write (an empty datagram
 * reads as 0). Disconnect: frees the socket, state 3, 1. */
int UDPClient_Connect(void *client);
int UDPClient_Read(void *client, uint8_t *buffer, int capacity);
int UDPClient_Write(void *client, const uint8_t *data, int length);
int UDPClient_Disconnect(void *client);

void UDPClient_Dispose(UDPClient *client);      /* disconnects, frees the host text */
void UDPClient_DisposePtr(UDPClient **client);  /* disposes, frees, clears; nothing for NULL or an empty pointer */
