/*
 * Keeps a host name and port and drives one Socket for them through the operations of
 * ClientTransport. Connect is repeated until the name has an address and a socket exists; Read and
 * Write then pass straight to that socket. A read or write error leaves the client's state as it
 * is, so the owner must call Disconnect before Connect makes a new socket.
 */
#include "Libs/TCP/TCPClient.h"

#include <netinet/in.h>
#include <string.h>

#include "Libs/WAllocator/WAllocator.h"

static const uint32_t TCPCLIENT_HOST_CAPACITY = 64;

int TCPClient_Initialize(TCPClient *client, const char *host, uint16_t port)
{
    if (client == NULL || host == NULL)
        return -1;
    // Zeroes the host string too, so the dispose below works on a defined record, and leaves
    // socket NULL for the first Connect.
    memset(client, 0, sizeof(*client));
    if (wString_Initialize(&client->host, TCPCLIENT_HOST_CAPACITY) != 0 || wString_Set(&client->host, host) != 0) {
        wString_Dispose(&client->host);
        return -1;
    }
    client->port = port;
    client->state = TCPClient_State_New;
    return 0;
}

int TCPClient_InitializePtr(const char *host, uint16_t port, TCPClient **out)
{
    if (out == NULL)
        return -1;
    TCPClient *client = (TCPClient *)WAllocator_Alloc(sizeof(TCPClient));
    if (client == NULL)
        return -1;
    if (TCPClient_Initialize(client, host, port) != 0) {
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int TCPClient_Connect(void *ctx)
{
    TCPClient *client = (TCPClient *)ctx;
    if (client == NULL)
        return ClientTransport_FAILED;
    if (client->state == TCPClient_State_Connected)
        return ClientTransport_CONNECTED;
    int created = Socket_ConnectHost(&client->socket, client->host.text, client->port, SOCK_STREAM, IPPROTO_TCP, NULL);
    if (created == 1)
        return ClientTransport_NOT_YET;
    // The state is left alone on failure, so the next call resolves the name again.
    if (created != 0)
        return ClientTransport_FAILED;
    client->state = TCPClient_State_Connected;
    return ClientTransport_CONNECTED;
}

int TCPClient_Read(void *ctx, uint8_t *buffer, int capacity)
{
    TCPClient *client = (TCPClient *)ctx;
    if (client == NULL || client->socket == NULL)
        return -1;
    return Socket_Read(client->socket, buffer, capacity);
}

int TCPClient_Write(void *ctx, const uint8_t *data, int length)
{
    TCPClient *client = (TCPClient *)ctx;
    if (client == NULL || client->socket == NULL)
        return -1;
    return Socket_Write(client->socket, data, length);
}

int TCPClient_Disconnect(void *ctx)
{
    TCPClient *client = (TCPClient *)ctx;
    if (client == NULL)
        return 1;
    // Leaves socket NULL, so Read and Write give -1 until the next Connect.
    Socket_DisposePtr(&client->socket);
    client->state = TCPClient_State_Disconnected;
    return 1;
}

void TCPClient_Dispose(TCPClient *client)
{
    if (client == NULL)
        return;
    TCPClient_Disconnect(client);
    wString_Dispose(&client->host);
}

void TCPClient_DisposePtr(TCPClient **client)
{
    if (client == NULL || *client == NULL)
        return;
    TCPClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = NULL;
}
