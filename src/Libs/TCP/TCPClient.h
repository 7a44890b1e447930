/* A TCP client for one host name (or dotted IPv4 text) and port: the name
 * is resolved through Vexa_DNSClient and the connect never blocks. The four
 * ClientTransport operations take the client as their context, so they
 * fill a ClientTransport or a wComLinkCarrier as they are.
 *
 * Connect returns 0 as soon as the connect is under way; its completion
 * shows later: writes give 0 until it is established, and a refused or
 * failed connect makes the next read or write fail. A closed peer gives
 * ClientTransport_END_OF_STREAM from Read.
 *
 * The client owns its socket; the creator owns the client. Single thread. */
#pragma once

#include <stdint.h>

#include "Libs/TCP/ClientTransport.h"
#include "Libs/TCP/Socket.h"
#include "Libs/wString/wString.h"

enum TCPClient_State : int32_t {
    TCPClient_State_New = 0,
    TCPClient_State_Connected = 2,      /* connected or connecting: a socket exists */
    TCPClient_State_Disconnected = 3
};

typedef struct TCPClient {
    wString host;                       /* host name or dotted IPv4 text */
    uint16_t port;
    int32_t state;                      /* TCPClient_State */
    Socket *socket;                     /* owned; NULL none */
} TCPClient;

/* Unconnected. 0, -1 the host text cannot be set up. */
int TCPClient_Initialize(TCPClient *client, const char *host, uint16_t port);
/* 0 (stored in *out), -1 no memory, -2 set-up failed (nothing left allocated). */
int TCPClient_InitializePtr(const char *host, uint16_t port, TCPClient **out);

/* ClientTransport. Connect: 0 a socket exists or was just made (a second
 * call looks no further), 2 the name is being resolved, 3 failed. Read and
 * Write: -1 without a socket, else Socket_Read / Socket_Write. Disconnect:
 * frees the socket, state 3, 1; a later Connect starts over. */
int TCPClient_Connect(void *client);
int TCPClient_Read(void *client, uint8_t *buffer, int capacity);
int TCPClient_Write(void *client, const uint8_t *data, int length);
int TCPClient_Disconnect(void *client);

void TCPClient_Dispose(TCPClient *client);      /* disconnects, frees the host text */
void TCPClient_DisposePtr(TCPClient **client);  /* disposes, frees, clears; nothing for NULL or an empty pointer */
