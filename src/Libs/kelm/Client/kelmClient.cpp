#include "Libs/kelm/Client/kelmClient.h"

#include "Libs/EventHooks/EventHooks.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSession.h"

#include <string.h>

kelmClient *g_KelmClient;

int kelmClient_Initialize(void)
{
    if (g_KelmClient)
        return 0;
    kelmClient *client = (kelmClient *)WAllocator_Calloc(sizeof(kelmClient));
    if (!client)
        return -1;
    ComValue_Parse(kelmClient_NETWORK_ID, &client->networkId);
    LinkedList_Initialize(&client->queue);
    client->task = StateMachineWorker_CreateTask(client, kelmClient_Work, "kelmClient", "");
    g_KelmClient = client;
    kelmClient_Start();
    return 0;
}

int kelmClient_Start(void)
{
    kelmClient *client = g_KelmClient;
    if (!client)
        return -1;
    if (client->session)
        return 1;
    if (!g_CloudClient || CloudClient_NewNetwork(g_CloudClient, &client->networkId, &client->network) != 0)
        return -1;
    ComValue function, channel, remote;
    ComValue_Parse(kelmClient_FUNCTION, &function);
    ComValue_Parse(kelmClient_CHANNEL, &channel);
    ComValue_Parse(kelmClient_SERVER, &remote);
    if (CloudClientNetwork_OpenSession(client->network, &function, &channel, &remote, &client->session) != 0 ||
        !client->session->session) {
        client->session = NULL;
        CloudClient_RemoveNetwork(g_CloudClient, &client->network);
        return -1;
    }
    wComSession *session = client->session->session;
    client->hook = EventHooks_Hook(&session->hooks, client, kelmClient_SessionEvent);
    wComSession_Encrypt(session);
    session->handlers = {client, NULL, kelmClient_MessageReceived, kelmClient_JSONMessageReceived};
    return 0;
}

void kelmClient_Stop(void)
{
    kelmClient *client = g_KelmClient;
    if (!client || !client->session)
        return;
    if (client->hook && client->session->session)
        EventHooks_Unhook(&client->session->session->hooks, client->hook);
    client->hook = NULL;
    CloudClientNetwork_CloseSession(client->network, client->session);
    client->session = NULL;
    if (g_CloudClient)
        CloudClient_RemoveNetwork(g_CloudClient, &client->network);
    client->network = NULL;
}

void kelmClient_Dispose(void)
{
    kelmClient *client = g_KelmClient;
    if (!client)
        return;
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    kelmClient_Stop();
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->queue); node; node = node->next)
        ((kelmClientFile *)node->data)->owner = NULL;
    LinkedList_Dispose(&client->queue);
    WAllocator_Free(client);
    g_KelmClient = NULL;
}

int kelmClient_OpenFile(const char *localPath, FileTransferHandle *handle)
{
    if (kelmClient_Initialize() != 0 || !handle)
        return -1;
    kelmClientFile *transfer = NULL;
    if (localPath && kelmClient_GetFile(localPath, &transfer) == 0)
        return kelmClientFile_Attach(transfer, handle);
    if (kelmClientFile_InitializePtr(g_KelmClient, localPath, &transfer) != 0)
        return -1;
    return kelmClientFile_Attach(transfer, handle);
}

int kelmClient_OpenFileForReceive(const char *localPath, const char *url, FileTransferHandle *handle)
{
    if (kelmClient_Initialize() != 0 || !handle)
        return -1;
    if (!localPath || !localPath[0] || !url || !url[0])
        return -2;
    kelmClientFile *transfer = NULL;
    if (kelmClient_GetFile(localPath, &transfer) == 0)
        return kelmClientFile_Attach(transfer, handle);
    if (kelmClientFile_InitializeReceivePtr(g_KelmClient, localPath, url, &transfer) != 0)
        return -1;
    return kelmClientFile_Attach(transfer, handle);
}

void kelmClient_CloseFile(FileTransferHandle *handle)
{
    if (!handle || !*handle)
        return;
    kelmClientFile_Detach(*handle, handle);
}

int kelmClient_QueueFile(kelmClientFile *transfer)
{
    if (kelmClient_Initialize() != 0 || !transfer)
        return -1;
    LinkedList *queue = &g_KelmClient->queue;
    if (LinkedList_IndexOf(queue, transfer) >= 0)
        return 0;
    if (queue->count > kelmClient_MAX_QUEUED)
        return -2;
    return LinkedList_AddLast(queue, transfer) == 0 ? 0 : -1;
}

void kelmClient_DequeueFile(kelmClientFile *transfer)
{
    if (g_KelmClient && transfer)
        LinkedList_Remove(&g_KelmClient->queue, transfer);
}

int kelmClient_GetFile(const char *localPath, kelmClientFile **out)
{
    if (kelmClient_Initialize() != 0)
        return -1;
    if (out)
        *out = NULL;
    if (!localPath)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_KelmClient->queue); node; node = node->next) {
        kelmClientFile *transfer = (kelmClientFile *)node->data;
        if (transfer->localPath.text && strcmp(transfer->localPath.text, localPath) == 0) {
            if (out)
                *out = transfer;
            return 0;
        }
    }
    return 1;
}

int kelmClient_Work(StateMachineTask *task, uint64_t now)
{
    kelmClient *client = task ? (kelmClient *)task->ctx : g_KelmClient;
    if (!client)
        return 0;
    /* A client made before the cloud client existed would leave its send
     * transfers waiting for a session for good. */
    if (!client->session && g_CloudClient)
        kelmClient_Start();
    LinkedListNode *next = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->queue); node; node = next) {
        next = node->next;
        kelmClientFile *transfer = (kelmClientFile *)node->data;
        kelmClientFile_Work(transfer, now);
        if (transfer->state == kelmClientFile_FREE)
            kelmClientFile_DisposePtr(&transfer);
    }
    return 0;
}

int kelmClient_SessionEvent(EventHooks *hooks, int event, EventHook *hook, void *data)
{
    (void)hooks;
    (void)event;
    (void)hook;
    (void)data;
    return 0;
}

int kelmClient_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    (void)context;
    (void)message;
    (void)now;
    return 0;
}

int kelmClient_JSONMessageReceived(void *context, ComMessage *message, json_t *document, json_t **reply,
                                   uint64_t now)
{
    (void)context;
    (void)message;
    (void)document;
    (void)reply;
    (void)now;
    return 0;
}
