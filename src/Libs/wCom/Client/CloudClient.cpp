/*
 * Runs the controller's connection to the cloud router and its conversation with the central
 * server. Setup wires the layers to each other by pointer, registers the priority task and opens
 * the central network and session. From then on each task pass drives the link, and every 100 ms
 * at most it also works the networks and sends either the central document or a heartbeat that is
 * due. The heartbeat callback feeds back into this loop by noting the reply time and raising
 * sendData. A separate check compares those times with the state of the auth session and forces a
 * reconnect, with growing hold-offs, when the link is up but mute.
 */
#include "Libs/wCom/Client/CloudClient.h"

#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/Checksum/md5.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

static const char *const TAG = "CloudClient";

// Stays NULL until CloudClient_InitializePtr has fully succeeded, because that function writes its
// out pointer last.
CloudClient *g_CloudClient = NULL;

/* The link asks its carrier with the time; the TCP client needs none. */
static int CloudClient_Connect(void *tcp, uint64_t now)
{
    (void)now;
    return TCPClient_Connect(tcp);
}

static Bridge *CloudClient_MainBus(void)
{
    return g_BusHandler ? g_BusHandler->mainBus : NULL;
}

// The layers keep addresses of members inside *client (tcp, link, network), so the struct must not
// be moved or copied once this has run.
static void CloudClient_WireLink(CloudClient *client)
{
    DataLinkCarrier carrier;
    // Zeroing first leaves any carrier member not assigned below at NULL or 0 instead of stack
    // garbage.
    memset(&carrier, 0, sizeof(carrier));
    carrier.ctx = &client->tcp;
    carrier.Connect = CloudClient_Connect;
    carrier.Read = TCPClient_Read;
    carrier.Write = TCPClient_Write;
    carrier.Disconnect = TCPClient_Disconnect;
    DataLink_Setup(&client->link, &carrier);
    client->link.upper = {&client->network, wComNetwork_NextMessage, wComNetwork_MessageReceived, NULL};
    client->network.lower = {&client->link, DataLink_GetMaxSize};
}

// Joins the network layer and the bus interface in both directions: network.upper points at the
// interface, and the interface's lower points back at the network. On failure cloudInterface is
// NULL, which CloudClient_SetNetworkID and CloudClient_Dispose test for.
static int CloudClient_WireBus(CloudClient *client)
{
    Bridge *bus = CloudClient_MainBus();
    if (!bus) {
        NLOG_ERR(TAG, "No bus \"MainBus\": the cloud link carries nothing");
        return -1;
    }
    int result = Bridge_CreateInterface(bus, "Cloud", 0, &client->cloudInterface);
    if (result != 0) {
        NLOG_ERR(TAG, "Bridge_CreateInterface: %i", result);
        client->cloudInterface = NULL;
        return -1;
    }
    client->network.upper = {client->cloudInterface, BridgeInterface_NextMessage, BridgeInterface_MessageReceived,
                             NULL};
    client->cloudInterface->lower = {&client->network, wComNetwork_GetMaxSize};
    return 0;
}

// The central network also goes into client->networks, which owns it; centralNetwork is a second
// pointer to the same object. If the session cannot be opened the network stays, with
// centralSession NULL, and the sending code checks for that.
static int CloudClient_OpenCentral(CloudClient *client)
{
    ComValue networkId, function, channel, remote;
    ComValue_Parse(CloudClient_CENTRAL_NETWORK, &networkId);
    ComValue_Parse(CloudClient_CENTRAL_FUNCTION, &function);
    ComValue_Parse(CloudClient_CENTRAL_CHANNEL, &channel);
    ComValue_Parse(CloudClient_CENTRAL_SERVER, &remote);
    if (CloudClient_NewNetwork(client, &networkId, &client->centralNetwork) != 0)
        return -1;
    return CloudClientNetwork_OpenSession(client->centralNetwork, &function, &channel, &remote,
                                          &client->centralSession);
}

int CloudClient_Initialize(CloudClient *client, const char *host, uint16_t port, ComValue *clientId)
{
    // Zero is meaningful for the time fields: linkUpSince and authDownSince read as "not running",
    // nextHeartbeatAt as "none scheduled yet", and reconnectNotBefore as "no hold-off".
    memset(client, 0, sizeof(*client));
    LinkedList_Initialize(&client->networks);
    ComValue_Clear(&client->clientId);
    if (clientId)
        client->clientId = *clientId;
    client->backoff = CloudClient_BACKOFF_MIN;
    // Must be set before the wiring below: CloudClient_NewNetwork refuses a client without it, and
    // CloudClient_Dispose would skip the cleanup of a partly wired client.
    client->initialized = 1;
    client->centralData = json_object();
    DataLink_Initialize(&client->link);
    wComNetwork_Initialize(&client->network);
    // Leaving here keeps task, cloudInterface and the central pointers NULL, and
    // CloudClient_Dispose copes with each of them being NULL.
    if (TCPClient_Initialize(&client->tcp, host ? host : "", port) != 0) {
        NLOG_ERR(TAG, "TCPClient_Initialize(%s:%u) failed", host ? host : "(null)", (unsigned)port);
        return 0;
    }
    CloudClient_WireLink(client);
    if (CloudClient_WireBus(client) != 0)
        return 0;
    client->task = StateMachineWorker_CreatePrio(client, CloudClient_Work);
    if (CloudClient_OpenCentral(client) != 0)
        NLOG_ERR(TAG, "No session to the central server");
    return 0;
}

int CloudClient_InitializePtr(const char *host, uint16_t port, ComValue *clientId, CloudClient **out)
{
    CloudClient *client = (CloudClient *)WAllocator_Alloc(sizeof(CloudClient));
    if (!client)
        return -1;
    if (CloudClient_Initialize(client, host, port, clientId) != 0) {
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

// When a client already exists the arguments are ignored and the existing connection is kept.
int CloudClient_InitializeGlobal(const char *host, uint16_t port, ComValue *clientId)
{
    if (g_CloudClient)
        return 1;
    return CloudClient_InitializePtr(host, port, clientId, &g_CloudClient) == 0 ? 0 : -1;
}

int CloudClient_NewNetwork(CloudClient *client, ComValue *networkId, CloudClientNetwork **out)
{
    if (out)
        *out = NULL;
    if (!client || !client->initialized)
        return -1;
    CloudClientNetwork *network = NULL;
    if (CloudClientNetwork_InitializePtr(client, networkId, &network) != 0)
        return -2;
    // Until the list has accepted it nobody else owns the network, so a failed insert must dispose
    // it here. Ids are not compared: two networks may share one id, and CloudClient_GetNetwork
    // then finds the older.
    if (LinkedList_AddLast(&client->networks, network) != 0) {
        CloudClientNetwork_DisposePtr(&network);
        return -2;
    }
    if (out)
        *out = network;
    return 0;
}

int CloudClient_GetNetwork(CloudClient *client, ComValue *networkId, CloudClientNetwork **out)
{
    if (out)
        *out = NULL;
    if (!client || !client->initialized)
        return -1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->networks); node; node = node->next) {
        CloudClientNetwork *network = (CloudClientNetwork *)node->data;
        if (ComValue_Compare(&network->networkId, networkId) == 0) {
            if (out)
                *out = network;
            return 0;
        }
    }
    return 1;
}

// Clears only the pointer passed in. Any other copy the caller holds, and pointers to the
// network's sessions, are dead afterwards.
void CloudClient_RemoveNetwork(CloudClient *client, CloudClientNetwork **network)
{
    if (!client || !network || !*network)
        return;
    LinkedList_Remove(&client->networks, *network);
    CloudClientNetwork_DisposePtr(network);
}

void CloudClient_WorkNetworks(CloudClient *client)
{
    // node->next is read after the call, so work done for a network must not unlink that network
    // from the list.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->networks); node; node = node->next)
        CloudClientNetwork_Work((CloudClientNetwork *)node->data);
}

void CloudClient_SetNetworkID(CloudClient *client, ComValue *networkId)
{
    if (client && client->cloudInterface)
        BridgeInterface_SetNetworkID(client->cloudInterface, networkId);
}

/* The document's one-line text (the caller frees it), or NULL. */
static char *CloudClient_DumpCentralData(CloudClient *client)
{
    return client->centralData ? json_dumps(client->centralData, 0) : NULL;
}

// Must follow every change of the document: heartbeats and "Data" messages carry the stored digest
// and do not compute it. The digest covers the same one-line dump that CloudClient_SendData sends,
// so the two match only if this ran after the last change.
int CloudClient_CentralData_Updated(CloudClient *client)
{
    if (!client)
        return -1;
    char *text = CloudClient_DumpCentralData(client);
    if (!text)
        return -1;
    MD5_Context md5;
    int result = MD5_Init(&md5);
    if (result == 0)
        result = MD5_Update(&md5, text, (uint32_t)strlen(text));
    if (result == 0)
        result = MD5_Final(client->centralDataMd5, &md5);
    // Plain free, because jansson allocated the text and not WAllocator.
    free(text);
    return result == 0 ? 0 : -1;
}

/* 0 sent; -1 left for the next period (sendData stays set). */
static int CloudClient_SendData(CloudClient *client)
{
    char *text = CloudClient_DumpCentralData(client);
    if (!text)
        return -1;
    ComMessage *message = NULL;
    int result = CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Ack, "Data", -1, &message);
    // Body layout: one byte 1, the 16 digest bytes, then the text without its terminating zero. An
    // empty document dumps as "{}", which gives 1 + 16 + 2 = 19 bytes.
    if (result == 0 && (Buffer_AddUInt8(&message->body, 1) != 0 ||
                        Buffer_AddBuffer(&message->body, client->centralDataMd5, 16) != 0 ||
                        Buffer_AddBuffer(&message->body, text, (uint32_t)strlen(text)) != 0))
        result = -1;
    free(text);
    if (result == 0)
        result = CloudClientSession_SendMessage(client->centralSession, message, CloudClient_DATA_TIMEOUT, 1, NULL,
                                                NULL);
    // A failed append or send leaves the message with this function. After a successful send it
    // must not be touched again.
    if (result != 0 && message)
        wComSession_DestroyMessage(client->centralSession->session, message);
    return result == 0 ? 0 : -1;
}

static void CloudClient_SendHeartbeat(CloudClient *client)
{
    ComMessage *message = NULL;
    // The body size 17 is the leading byte 1 plus the 16 digest bytes.
    if (CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Request, "Heartbeat", 17, &message) !=
        0)
        return;
    // The conditions run in order, so nothing is sent with a half-filled body, and a failure at
    // any of them destroys the message. The pending request keeps a raw pointer to client as its
    // callback context.
    if (Buffer_AddUInt8(&message->body, 1) != 0 || Buffer_AddBuffer(&message->body, client->centralDataMd5, 16) != 0 ||
        CloudClientSession_SendMessage(client->centralSession, message, CloudClient_HEARTBEAT_TIMEOUT, 1,
                                       VexaCentralHeartbeat_Callback, client) != 0)
        wComSession_DestroyMessage(client->centralSession->session, message);
}

static void CloudClient_Heartbeat(CloudClient *client, uint64_t now)
{
    if (now < client->nextHeartbeatAt)
        return;
    // The first call only schedules. If it comes at 5000, the heartbeat goes out in the first work
    // period at or after 6000, and the next is due 10000 ms after that one was sent.
    if (client->nextHeartbeatAt == 0) {
        client->nextHeartbeatAt = now + CloudClient_FIRST_HEARTBEAT;
        return;
    }
    // Moved on before the attempt, so a missing session or a failed send waits a full period
    // instead of retrying every 100 ms.
    client->nextHeartbeatAt = now + CloudClient_HEARTBEAT_PERIOD;
    if (client->centralSession && client->centralSession->session)
        CloudClient_SendHeartbeat(client);
}

void CloudClient_Step(CloudClient *client, uint64_t now)
{
    // Runs on every pass, ahead of the 100 ms gate, so link traffic is not slowed to the work
    // period. The state is read afterwards to see this pass's result.
    DataLink_Work(&client->link, now);
    int32_t state = client->link.state;
    if (state == DataLink_State_Connected || state == DataLink_State_NothingToDo) {
        // Only the first pass that finds the link up sets the time; later passes keep it, so it
        // marks the start of the unbroken up phase.
        if (client->linkUpSince == 0)
            client->linkUpSince = now;
    } else {
        client->linkUpSince = 0;
    }
    if (now < client->nextWorkAt)
        return;
    client->nextWorkAt = now + CloudClient_WORK_PERIOD;
    CloudClient_WorkNetworks(client);
    // A wanted document takes the place of the heartbeat in this period. nextHeartbeatAt is left
    // alone, so a heartbeat that fell due meanwhile goes out in the first period after the
    // document was sent.
    if (client->sendData) {
        if (client->centralSession && client->centralSession->session && CloudClient_SendData(client) == 0)
            client->sendData = 0;
        return;
    }
    CloudClient_Heartbeat(client, now);
}

int CloudClient_Work(StateMachineTask *task, uint64_t now)
{
    CloudClient *client = (CloudClient *)task->ctx;
    if (client && client->initialized)
        CloudClient_Step(client, now);
    return 0;
}

int VexaCentralHeartbeat_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now)
{
    (void)request;
    CloudClient *client = (CloudClient *)context;
    if (event != ComMessage_Event_RESPONSE || !client || !reply)
        return 0;
    // Counts any response, even one whose body is short or of another version, since its arrival
    // alone proves the path to the server and back.
    client->lastReplyAt = now;
    uint8_t version = 0, ignored = 0, wanted = 0;
    // Needs three bytes. 1,0,1 requests the document; 1,0,0 and 2,0,1 do not, and a two-byte reply
    // fails the third read. The flag is only ever raised here; CloudClient_Step clears it after a
    // successful send.
    if (Buffer_ReadUInt8(&reply->body, &version) == 0 && Buffer_ReadUInt8(&reply->body, &ignored) == 0 &&
        Buffer_ReadUInt8(&reply->body, &wanted) == 0 && version == 1 && wanted == 1)
        client->sendData = 1;
    return 0;
}

uint64_t CloudClient_ServerSilentFor(CloudClient *client, uint64_t now)
{
    if (!client || client->linkUpSince == 0)
        return 0;
    // Taking the later time keeps silence from before a reconnect out of the count. With the last
    // reply at 25000 and the link up since 40000, the silence at 55000 is 15000 ms, not 30000.
    uint64_t since = client->lastReplyAt > client->linkUpSince ? client->lastReplyAt : client->linkUpSince;
    return now > since ? now - since : 0;
}

static uint64_t CloudClient_AuthDownFor(CloudClient *client, uint64_t now)
{
    if (client->authDownSince == 0)
        return 0;
    // Same clamp as for the server's silence: a new link gets the full limit to bring the auth
    // session up, even if auth was down long before.
    uint64_t since = client->authDownSince > client->linkUpSince ? client->authDownSince : client->linkUpSince;
    return now > since ? now - since : 0;
}

void CloudClient_CheckLink(CloudClient *client, int authUp, uint64_t now)
{
    if (!client || !client->initialized)
        return;
    if (authUp)
        client->authDownSince = 0;
    else if (client->authDownSince == 0)
        client->authDownSince = now;
    if (client->linkUpSince == 0)
        return;
    uint64_t silent = CloudClient_ServerSilentFor(client, now);
    uint64_t linkUp = now - client->linkUpSince;
    // Both signs are needed. With the link up at 100000, auth down since 90000 and no reply, both
    // counts reach 30000 at 130000 and the reconnect is forced. If auth is up, server silence
    // alone forces nothing, but it also blocks the backoff reset below.
    if (linkUp >= CloudClient_SILENT_LIMIT && silent >= CloudClient_SILENT_LIMIT) {
        if (CloudClient_AuthDownFor(client, now) >= CloudClient_SILENT_LIMIT)
            CloudClient_Reconnect(client, "no server reply end to end on a live link", now);
        return;
    }
    // backoff exceeds the minimum only after a forced reconnect, so lastReconnectAt is valid here.
    // The reset shortens only the next hold-off; a reconnectNotBefore already set still stands.
    if (authUp && silent < CloudClient_SILENT_LIMIT && client->backoff > CloudClient_BACKOFF_MIN &&
        now - client->lastReconnectAt >= CloudClient_HEALTHY_RESET)
        client->backoff = CloudClient_BACKOFF_MIN;
}

int CloudClient_Reconnect(CloudClient *client, const char *reason, uint64_t now)
{
    if (!client || !client->initialized)
        return -1;
    if (now < client->reconnectNotBefore)
        return 1;
    if (client->backoff < CloudClient_BACKOFF_MIN)
        client->backoff = CloudClient_BACKOFF_MIN;
    client->reconnectCount++;
    NLOG_WRN(TAG, "Forcing router reconnect #%u: %s (next forced reconnect earliest in %u s)",
             (unsigned)client->reconnectCount, reason ? reason : "-", (unsigned)(client->backoff / 1000));
    DataLink_Reconnect(&client->link);
    // Restarts the silence and auth counts, since both begin no earlier than the next time
    // CloudClient_Step sees the link up.
    client->linkUpSince = 0;
    client->lastReconnectAt = now;
    // Uses the current backoff before doubling it. A reconnect at 130000 with 30000 blocks the
    // next until 160000 and leaves 60000 for that one; 240000 would double to 480000 and is cut to
    // 300000.
    client->reconnectNotBefore = now + client->backoff;
    client->backoff *= 2;
    if (client->backoff > CloudClient_BACKOFF_MAX)
        client->backoff = CloudClient_BACKOFF_MAX;
    return 0;
}

void CloudClient_Dispose(CloudClient *client)
{
    if (!client || !client->initialized)
        return;
    if (client->centralNetwork && client->centralSession)
        CloudClientNetwork_CloseSession(client->centralNetwork, client->centralSession);
    client->centralSession = NULL;
    // Unlinking the central network here keeps the loop below from disposing it a second time.
    CloudClient_RemoveNetwork(client, &client->centralNetwork);
    // The task's context is this client, so it has to go before the client's memory does.
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    client->task = NULL;
    CloudClientNetwork *network;
    while ((network = (CloudClientNetwork *)LinkedList_RemoveFirst(&client->networks)) != NULL)
        CloudClientNetwork_DisposePtr(&network);
    wComNetwork_Dispose(&client->network);
    if (client->cloudInterface && client->cloudInterface->bus)
        Bridge_DestroyInterface(client->cloudInterface->bus, &client->cloudInterface);
    client->cloudInterface = NULL;
    // The link goes before the TCP client because its carrier context points at client->tcp.
    DataLink_Dispose(&client->link);
    TCPClient_Dispose(&client->tcp);
    // Comes after the networks and the interface, whose teardown still goes through the bus and
    // its transport.
    BridgeHandler_Dispose();
    // Drops the client's own reference; jansson accepts NULL here.
    json_decref(client->centralData);
    client->centralData = NULL;
    client->initialized = 0;
}

void CloudClient_DisposePtr(CloudClient **client)
{
    if (!client || !*client)
        return;
    CloudClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = NULL;
}

void CloudClient_DisposeGlobal(void)
{
    CloudClient_DisposePtr(&g_CloudClient);
}
