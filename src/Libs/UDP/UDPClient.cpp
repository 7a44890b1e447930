#include "Libs/UDP/UDPClient.h"

#include <netinet/in.h>
#include <string.h>

#include "Libs/WAllocator/WAllocator.h"

static const uint32_t UDPCLIENT_HOST_CAPACITY = 64;

int UDPClient_Initialize(UDPClient *client, const char *host, uint16_t port)
{
    if (client == NULL || host == NULL)
        return -1;
    memset(client, 0, sizeof(*client));
    if (wString_Initialize(&client->host, UDPCLIENT_HOST_CAPACITY) != 0 || wString_Set(&client->host, host) != 0) {
        wString_Dispose(&client->host);
        return -1;
    }
    client->port = port;
    client->state = UDPClient_State_New;
    return 0;
}

int UDPClient_InitializePtr(const char *host, uint16_t port, UDPClient **out)
{
    if (out == NULL)
        return -1;
    UDPClient *client = (UDPClient *)WAllocator_Alloc(sizeof(UDPClient));
    if (client == NULL)
        return -1;
    if (UDPClient_Initialize(client, host, port) != 0) {
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int UDPClient_Connect(void *ctx)
{
    UDPClient *client = (UDPClient *)ctx;
    if (client == NULL)
        return ClientTransport_FAILED;
    if (client->state == UDPClient_State_Connected)
        return ClientTransport_CONNECTED;
    int created = Socket_ConnectHost(&client->socket, client->host.text, client->port, SOCK_DGRAM, IPPROTO_UDP, NULL);
    if (created == 1)
        return ClientTransport_NOT_YET;
    if (created != 0)
        return ClientTransport_FAILED;
    client->state = UDPClient_State_Connected;
    return ClientTransport_CONNECTED;
}

int UDPClient_Read(void *ctx, uint8_t *buffer, int capacity)
{
    UDPClient *client = (UDPClient *)ctx;
    if (client == NULL || client->socket == NULL)
        return -1;
    return Socket_Read(client->socket, buffer, capacity);
}

int UDPClient_Write(void *ctx, const uint8_t *data, int length)
{
    UDPClient *client = (UDPClient *)ctx;
    if (client == NULL || client->socket == NULL)
        return -1;
    return Socket_Write(client->socket, data, length);
}

int UDPClient_Disconnect(void *ctx)
{
    UDPClient *client = (UDPClient *)ctx;
    if (client == NULL)
        return 1;
    Socket_DisposePtr(&client->socket);
    client->state = UDPClient_State_Disconnected;
    return 1;
}

void UDPClient_Dispose(UDPClient *client)
{
    if (client == NULL)
        return;
    UDPClient_Disconnect(client);
    wString_Dispose(&client->host);
}

void UDPClient_DisposePtr(UDPClient **client)
{
    if (client == NULL || *client == NULL)
        return;
    UDPClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = NULL;
}
