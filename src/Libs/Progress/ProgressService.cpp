#include "Libs/Progress/ProgressService.h"

#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Progress/Progress.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <jansson.h>
#include <string.h>

static const char *TAG = "ProgressService";

wComSession *g_Progress_Session;
StateMachineTask *g_Progress_Task;
uint8_t g_Progress_Streaming;
ComValue g_Progress_StreamDst;
uint64_t g_Progress_ClientSeen;
uint64_t g_Progress_NextPump;
uint64_t g_Progress_LastPush;
uint32_t g_Progress_SentGeneration;

static void ProgressService_ClearStream(void)
{
    g_Progress_Streaming = 0;
    ComValue_Clear(&g_Progress_StreamDst);
    g_Progress_ClientSeen = 0;
    g_Progress_NextPump = 0;
    g_Progress_LastPush = 0;
    g_Progress_SentGeneration = 0;
}

int ProgressService_Start(void)
{
    if (g_Progress_Session)
        return 1;
    Progress_InitializeGlobal();
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "Progress", 0);
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, PROGRESS_SERVICE_UTILIZER, &session);
    if (result != 0 || !session) {
        NLOG_ERR(TAG, "ProgressService_Start: VaruRori_SpawnSession failed: %i", result);
        return -1;
    }
    session->handlers.context = NULL;
    session->handlers.NextMessage = NULL;
    session->handlers.MessageReceived = NULL;
    session->handlers.JSONMessageReceived = ProgressService_JSONMessageReceived;
    g_Progress_Task = StateMachineWorker_CreateTask(NULL, ProgressService_TaskFunc, "Progress", NULL);
    if (!g_Progress_Task) {
        NLOG_ERR(TAG, "ProgressService_Start: no memory for the task");
        VaruRori_UnSpawnSession(session);
        return -1;
    }
    g_Progress_Session = session;
    ProgressService_ClearStream();
    return 0;
}

void ProgressService_Dispose(void)
{
    if (g_Progress_Task)
        StateMachineWorker_DeleteTask(g_Progress_Task);
    g_Progress_Task = NULL;
    if (g_Progress_Session)
        VaruRori_UnSpawnSession(g_Progress_Session);
    g_Progress_Session = NULL;
    ProgressService_ClearStream();
}

json_t *ProgressService_StatusJSON(void)
{
    json_t *doc = Progress_ToJSON();
    if (!doc)
        return NULL;
    json_object_set_new(doc, "streaming", json_boolean(g_Progress_Streaming));
    json_object_set_new(doc, "count", json_integer(Progress_Count()));
    return doc;
}

int ProgressService_Request(const char *method, const ComValue *source, json_t **reply, uint64_t now)
{
    if (strcmp(method, "read") == 0 || strcmp(method, "load") == 0) {
        if (source)
            g_Progress_StreamDst = *source;
        else
            ComValue_Clear(&g_Progress_StreamDst);
        g_Progress_Streaming = 1;
        /* one behind, so that the next turn pushes at once */
        g_Progress_SentGeneration = Progress_Generation() - 1;
        g_Progress_NextPump = now;
    } else if (strcmp(method, "stop") == 0) {
        g_Progress_Streaming = 0;
    } else if (strcmp(method, "status") != 0) {
        *reply = json_string("Unknown method");
        return -1;
    }
    *reply = ProgressService_StatusJSON();
    return 0;
}

int ProgressService_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply,
                                        uint64_t now)
{
    (void)context;
    (void)request;
    *reply = NULL;
    if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted)
        return -1;
    if (message->type != ComMessage_Type_Request)
        return 0;
    if (message->method.type != STRING)
        return -1;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    g_Progress_ClientSeen = now;
    return ProgressService_Request((const char *)message->method.value, &message->src, reply, now);
}

/* One push of the table to the stream's destination. */
static void ProgressService_Push(uint32_t generation, uint64_t now)
{
    json_t *doc = Progress_ToJSON();
    if (!doc)
        return;
    ComMessage *message = NULL;
    if (wComSession_CreateJSONMessage(g_Progress_Session, &g_Progress_StreamDst, ComMessage_Type_UnAck, "update", doc,
                                      &message) != 0) {
        json_decref(doc);
        return;
    }
    int sent = wComSession_SendMessage(g_Progress_Session, message, 1000, 1, NULL, NULL);
    json_decref(doc);
    if (sent != 0) {
        wComSession_DestroyMessage(g_Progress_Session, message);
        return;
    }
    g_Progress_SentGeneration = generation;
    g_Progress_LastPush = now;
}

int ProgressService_TaskFunc(StateMachineTask *task, uint64_t now)
{
    (void)task;
    Progress_Work(now);
    if (!g_Progress_Session || !g_Progress_Streaming)
        return 0;
    if (now > g_Progress_ClientSeen + PROGRESS_STREAM_KEEPALIVE_MS) {
        g_Progress_Streaming = 0;
        return 0;
    }
    if (now < g_Progress_NextPump)
        return 0;
    g_Progress_NextPump = now + PROGRESS_PUMP_MS;
    uint32_t generation = Progress_Generation();
    if (generation == g_Progress_SentGeneration && now < g_Progress_LastPush + PROGRESS_REPEAT_MS)
        return 0;
    ProgressService_Push(generation, now);
    return 0;
}
