/*
 * Manages the cloud networks and the sessions on them, as thin owners around the transport's
 * wComDevice and wComSession objects. A network creates its device on the main bus transport with
 * the client's id, and sessions are then created on that device and kept in the network's list.
 * Messages pass straight through a session wrapper to its wComSession, with error codes folded to
 * -1. Teardown runs the other way: sessions first, then the device, then the memory.
 */
#include "Libs/wCom/Client/CloudClient.h"

#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComTransport.h"

#include <string.h>

static const char *const NETWORK_TAG = "CloudClientNetwork";
static const char *const SESSION_TAG = "CloudClientSession";

CloudClientNetwork *g_CloudNetwork = NULL;

// Looked up anew for each network and NULL while there is no main bus. Disposal does not use it
// but goes through the device's own transport pointer.
static wComTransport *CloudClientNetwork_Transport(void)
{
    if (!g_BusHandler || !g_BusHandler->mainBus)
        return NULL;
    return g_BusHandler->mainBus->transport;
}

// client must not be NULL, since its clientId is read without a test; CloudClient_NewNetwork and
// CloudClientNetwork_InitializeGlobal check before they get here.
int CloudClientNetwork_Initialize(CloudClientNetwork *network, CloudClient *client, ComValue *networkId)
{
    memset(network, 0, sizeof(*network));
    LinkedList_Initialize(&network->sessions);
    network->client = client;
    ComValue_Clear(&network->networkId);
    if (networkId)
        network->networkId = *networkId;
    wComTransport *transport = CloudClientNetwork_Transport();
    // A missing transport is given the same -1 path as a failed creation, so a network without a
    // device is never reported as made.
    int result = transport ? wComTransport_CreateDevice(transport, &client->clientId, &network->networkId,
                                                        &network->device)
                           : -1;
    if (result != 0) {
        NLOG_ERR(NETWORK_TAG, "wComTransport_CreateDevice: %i", result);
        network->device = NULL;
        return -1;
    }
    network->initialized = 1;
    return 0;
}

// Writes *out only on success, and out itself must not be NULL.
int CloudClientNetwork_InitializePtr(CloudClient *client, ComValue *networkId, CloudClientNetwork **out)
{
    CloudClientNetwork *network = (CloudClientNetwork *)WAllocator_Alloc(sizeof(CloudClientNetwork));
    if (!network)
        return -1;
    int result = CloudClientNetwork_Initialize(network, client, networkId);
    if (result != 0) {
        NLOG_ERR(NETWORK_TAG, "CloudClientNetwork_Initialize: %i", result);
        WAllocator_Free(network);
        return -2;
    }
    *out = network;
    return 0;
}

int CloudClientNetwork_InitializeGlobal(ComValue *networkId)
{
    if (g_CloudNetwork)
        return 1;
    if (!g_CloudClient)
        return -1;
    // On failure g_CloudNetwork stays NULL, so a later call can try again. Once it exists, further
    // calls return 1 and do not apply their network id.
    int result = CloudClientNetwork_InitializePtr(g_CloudClient, networkId, &g_CloudNetwork);
    if (result != 0) {
        NLOG_ERR(NETWORK_TAG, "CloudClientNetwork_InitializePtr: %i", result);
        return -2;
    }
    return 0;
}

void CloudClientNetwork_SetID(CloudClientNetwork *network, ComValue *networkId)
{
    if (!network)
        return;
    // A NULL id leaves the cleared value, and the device is given that too, so the network's copy
    // and the device's id are changed together.
    ComValue_Clear(&network->networkId);
    if (networkId)
        network->networkId = *networkId;
    if (network->device)
        wComDevice_SetNetworkID(network->device, &network->networkId);
}

int CloudClientNetwork_OpenSession(CloudClientNetwork *network, ComValue *function, ComValue *channel,
                                   ComValue *remote, CloudClientSession **out)
{
    if (out)
        *out = NULL;
    CloudClientSession *session = NULL;
    int result = network ? CloudClientSession_InitializePtr(network, function, channel, remote, &session) : -1;
    if (result != 0) {
        NLOG_ERR(NETWORK_TAG, "CloudClientSession_InitializePtr: %i", result);
        return -1;
    }
    // If the list cannot take the session, it is disposed at once, which also destroys the
    // wComSession just created on the device.
    if (LinkedList_AddLast(&network->sessions, session) != 0) {
        CloudClientSession_DisposePtr(&session);
        return -1;
    }
    if (out)
        *out = session;
    return 0;
}

// network must be the one that holds the session, otherwise its real owner keeps a pointer to
// freed memory. The pointer comes by value, so the caller has to clear its own copy, as
// CloudClient_Dispose does with centralSession.
void CloudClientNetwork_CloseSession(CloudClientNetwork *network, CloudClientSession *session)
{
    if (!network || !session)
        return;
    LinkedList_Remove(&network->sessions, session);
    CloudClientSession_DisposePtr(&session);
}

int CloudClientNetwork_GetSession(CloudClientNetwork *network, ComValue *function, CloudClientSession **out)
{
    if (out)
        *out = NULL;
    if (!network)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&network->sessions); node; node = node->next) {
        CloudClientSession *session = (CloudClientSession *)node->data;
        // With a function given, an entry without a wComSession cannot match and is passed over.
        // With NULL the first entry is taken as it is, so its session member may be NULL.
        if (function && (!session->session || ComValue_Compare(&session->session->function, function) != 0))
            continue;
        if (out)
            *out = session;
        return 0;
    }
    return 1;
}

// Ownership passes to the caller, who must then dispose the session while the network's device
// still exists, because CloudClientNetwork_Dispose no longer reaches it.
void CloudClientNetwork_RemoveSession(CloudClientNetwork *network, CloudClientSession *session)
{
    if (network && session)
        LinkedList_Remove(&network->sessions, session);
}

void CloudClientNetwork_Work(CloudClientNetwork *network)
{
    if (!network)
        return;
    // The next node is read after the call, so a session's work must not unlink that session.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&network->sessions); node; node = node->next)
        CloudClientSession_Work((CloudClientSession *)node->data);
}

void CloudClientNetwork_Dispose(CloudClientNetwork *network)
{
    if (!network)
        return;
    CloudClientSession *session;
    // Sessions go before the device because each is destroyed through the device it lives on.
    // Taking the first entry until none is left avoids walking a list that is shrinking.
    while ((session = (CloudClientSession *)LinkedList_RemoveFirst(&network->sessions)) != NULL)
        CloudClientSession_DisposePtr(&session);
    if (network->device && network->device->transport)
        wComTransport_RemoveDevice(network->device->transport, &network->device);
    // With the list empty and the device NULL, a repeated call finds nothing more to release.
    network->device = NULL;
    network->initialized = 0;
}

void CloudClientNetwork_DisposePtr(CloudClientNetwork **network)
{
    if (!network || !*network)
        return;
    CloudClientNetwork_Dispose(*network);
    WAllocator_Free(*network);
    *network = NULL;
}

// Must run before CloudClient_DisposeGlobal, which ends the bus registry and with it the transport
// that this network's device is removed from.
void CloudClientNetwork_DisposeGlobal(void)
{
    CloudClientNetwork_DisposePtr(&g_CloudNetwork);
}

int CloudClientSession_Initialize(CloudClientSession *session, CloudClientNetwork *network, ComValue *function,
                                  ComValue *channel, ComValue *remote)
{
    memset(session, 0, sizeof(*session));
    session->network = network;
    // The NULL argument leaves the session without a utilizer; CloudClientSession_SetUtilizer can
    // fill it in later. Function, channel and remote are handed on unchanged, NULL included.
    if (!network || !network->device ||
        wComDevice_CreateSession(network->device, NULL, function, channel, remote, &session->session) != 0) {
        session->session = NULL;
        return -1;
    }
    session->initialized = 1;
    return 0;
}

int CloudClientSession_InitializePtr(CloudClientNetwork *network, ComValue *function, ComValue *channel,
                                     ComValue *remote, CloudClientSession **out)
{
    CloudClientSession *session = (CloudClientSession *)WAllocator_Alloc(sizeof(CloudClientSession));
    if (!session)
        return -1;
    // A session that failed to initialize holds no wComSession, so freeing the wrapper is enough.
    if (CloudClientSession_Initialize(session, network, function, channel, remote) != 0) {
        WAllocator_Free(session);
        return -2;
    }
    *out = session;
    return 0;
}

int CloudClientSession_SetUtilizer(CloudClientSession *session, const char *utilizer)
{
    if (!session || !session->session)
        return 1;
    uuid parsed;
    // Parsing goes into a local first, so a malformed or NULL text leaves the session's present
    // utilizer as it was.
    int result = utilizer ? uuid_Parse(&parsed, utilizer) : -1;
    if (result != 0) {
        NLOG_ERR(SESSION_TAG, "uuid_Parse(%s) failed: %i", utilizer ? utilizer : "(null)", result);
        return -1;
    }
    uuid_Copy(&session->session->utilizer, &parsed);
    return 0;
}

void CloudClientSession_OnMessage(CloudClientSession *session, void *context,
                                  wComSession_JSONMessageReceivedFunc JSONMessageReceived)
{
    if (!session || !session->session)
        return;
    // Replaces the whole handler set, so handlers installed earlier, with their context, are lost.
    // A NULL function leaves the session with no message handler.
    session->session->handlers.context = context;
    session->session->handlers.NextMessage = NULL;
    session->session->handlers.MessageReceived = NULL;
    session->session->handlers.JSONMessageReceived = JSONMessageReceived;
}

int CloudClientSession_CreateMessage(CloudClientSession *session, int32_t type, const char *method,
                                     int32_t bodySize, ComMessage **out)
{
    if (out)
        *out = NULL;
    // *out is already NULL when this returns, so a caller may test the message pointer after a
    // failure, as CloudClient_SendData does.
    if (!session || !session->session)
        return -1;
    return wComSession_CreateMessage(session->session, NULL, type, method, bodySize, out) == 0 ? 0 : -1;
}

int CloudClientSession_SendMessage(CloudClientSession *session, ComMessage *message, uint64_t timeout,
                                   int32_t tries, ComMessageCallbackFunc callback, void *context)
{
    // Returns before the message is handed on, so as with a failed send the caller still has to
    // destroy it.
    if (!session || !session->session)
        return -1;
    return wComSession_SendMessage(session->session, message, timeout, tries, callback, context) == 0 ? 0 : -1;
}

int CloudClientSession_Work(CloudClientSession *session)
{
    (void)session;
    return 0;
}

void CloudClientSession_Dispose(CloudClientSession *session)
{
    if (!session)
        return;
    if (session->session) {
        // Going through the device lets it drop its own hold on the session; direct disposal is
        // only for a session that has no device.
        if (session->session->device)
            wComDevice_DestroySession(session->session->device, session->session);
        else
            wComSession_Dispose(session->session);
    }
    // Cleared so that a second call skips the teardown above.
    session->session = NULL;
    session->initialized = 0;
}

void CloudClientSession_DisposePtr(CloudClientSession **session)
{
    if (!session || !*session)
        return;
    CloudClientSession_Dispose(*session);
    WAllocator_Free(*session);
    *session = NULL;
}
