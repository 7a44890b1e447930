#include "Libs/wCom/wComSession.h"

#include "Libs/Encryption/ComKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSessionSecurity.h"

#include <jansson.h>
#include <string.h>

static const char *const TAG = wComSession_TAG;

constexpr uint64_t wComSession_KEEPALIVE_RETRY = 100;
constexpr uint64_t wComSession_KEEPALIVE_YOUNG = 1000;
constexpr uint64_t wComSession_KEEPALIVE_KEYED = 2000;
constexpr uint64_t wComSession_KEEPALIVE_PLAIN = 10000;
constexpr uint64_t wComSession_KEEPALIVE_TIMEOUT = 1000;
constexpr uint64_t wComSession_REPLY_TIMEOUT = 2000;

static void wComSession_CopyValue(ComValue *to, const ComValue *from)
{
    if (from)
        *to = *from;
    else
        ComValue_Clear(to);
}

int wComSession_Initialize(wComSession *session, struct wComDevice *device, const char *utilizer,
                           ComValue *function, ComValue *channel, ComValue *remote)
{
    if (!session)
        return -1;
    memset(session, 0, sizeof(*session));
    session->device = device;
    if (!utilizer || uuid_Parse(&session->utilizer, utilizer) != 0)
        uuid_Clear(&session->utilizer);
    wComSession_CopyValue(&session->function, function);
    wComSession_CopyValue(&session->channel, channel);
    wComSession_CopyValue(&session->remote, remote);
    session->created = SystemMonotonicMS(NULL);
    session->encryptState = wComSessionEncrypt_PLAIN;
    s_read_YRL_ChosenRandomFunc(session->releaseToken, sizeof(session->releaseToken));
    session->releaseTokenKind = wComSessionToken_OWN;
    LinkedList_Initialize(&session->answerSessions);
    LinkedList_Initialize(&session->children);
    EventHooks_Initialize(&session->hooks, (uintptr_t)session);
    return 0;
}

int wComSession_InitializePtr(struct wComDevice *device, const char *utilizer, ComValue *function,
                              ComValue *channel, ComValue *remote, wComSession **out)
{
    if (!out)
        return -2;
    *out = NULL;
    wComSession *session = (wComSession *)WAllocator_Alloc(sizeof(wComSession));
    if (!session)
        return -1;
    if (wComSession_Initialize(session, device, utilizer, function, channel, remote) != 0) {
        WAllocator_Free(session);
        return -2;
    }
    session->heap = 1;
    *out = session;
    return 0;
}

int wComSession_SetRemoteID(wComSession *session, ComValue *remote)
{
    ComValue none;
    ComValue_Clear(&none);
    if (!remote)
        remote = &none;
    if (ComValue_Compare(&session->remote, remote) == 0)
        return 1;
    session->remote = *remote;
    session->keepAliveDue = 0;
    return 0;
}

void wComSession_Set(wComSession *session, ComValue *function, ComValue *channel)
{
    int changed = 0;
    if (function && ComValue_Compare(&session->function, function) != 0) {
        session->function = *function;
        changed = 1;
    }
    if (channel && ComValue_Compare(&session->channel, channel) != 0) {
        session->channel = *channel;
        changed = 1;
    }
    if (!changed)
        return;
    session->keepAliveDue = 0;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_CHANGED, session);
}

int wComSession_Spawn(wComSession *parent, const char *utilizer, ComValue *function, ComValue *channel,
                      ComValue *remote, wComSession **out)
{
    if (out)
        *out = NULL;
    if (!parent || !parent->device)
        return -2;
    if (channel && channel->type == NONE)
        return -3;
    wComSession *child = NULL;
    int result = wComDevice_CreateSession(parent->device, utilizer ? utilizer : parent->utilizer.text,
                                          function ? function : &parent->function, channel,
                                          remote ? remote : &parent->remote, &child);
    if (result != 0)
        return -1;
    if (LinkedList_AddLast(&parent->children, child) != 0) {
        wComDevice_DestroySession(parent->device, child);
        return -1;
    }
    child->parent = parent;
    if (out)
        *out = child;
    return 0;
}

void wComSession_Unspawn(wComSession *parent, wComSession *child)
{
    if (!parent || !child)
        return;
    LinkedList_Remove(&parent->children, child);
    child->parent = NULL;
    if (parent->device)
        wComDevice_DestroySession(parent->device, child);
    else
        wComSession_Dispose(child);
}

static void wComSession_ForgetRelatives(wComSession *session)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->children); node; node = node->next)
        ((wComSession *)node->data)->parent = NULL;
    LinkedList_Clear(&session->children);
    /* A child disposed on its own must not stay listed on its parent. */
    if (session->parent)
        LinkedList_Remove(&session->parent->children, session);
    session->parent = NULL;
}

void wComSession_Dispose(wComSession *session)
{
    if (!session)
        return;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_DISPOSED, session);
    /* Its own requests ("Encrypt", "Sign") must not call back into a freed record. */
    wComDevice_RemoveCallbacks(session->device, session);
    wComSession *child = session->encryptedChild;
    session->encryptedChild = NULL;
    if (child)
        wComSession_SendEncryptRelease(session, child);
    wComSession_DestroyAnswerSessions(session);
    if (child) {
        if (child->device)
            wComDevice_DestroySession(child->device, child);
        else
            wComSession_Dispose(child);
    }
    EventHooks_Dispose(&session->hooks);
    wComSession_ForgetRelatives(session);
    if (session->device)
        wComDevice_RemoveSession(session->device, session);
    session->device = NULL;
    YRL_AESKey_Clear(&session->sessionKey);
    memset(session->keyOffer, 0, sizeof(session->keyOffer));
    if (session->heap)
        WAllocator_Free(session);
}

/* ---- Messages -------------------------------------------------------------- */

int wComSession_CreateMessage(wComSession *session, ComValue *destination, int32_t type, const char *method,
                              int32_t bodySize, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!session || !out)
        return -1;
    if (session->encryptedChild)
        return wComSession_CreateMessage(session->encryptedChild, destination, type, method, bodySize, out);
    if (!session->device)
        return -2;
    ComMessage *message = NULL;
    if (wComDevice_CreateMessage(session->device, type, bodySize, &message) != 0)
        return -1;
    if (destination)
        message->dst = *destination;
    else if (session->remote.type != NONE)
        message->dst = session->remote;
    message->function = session->function;
    message->channel = session->channel;
    if (method && ComMessage_SetMethodString(message, method) != 0) {
        wComDevice_DestroyMessage(session->device, message);
        return -3;
    }
    *out = message;
    return 0;
}

/* The document as the body of a message just made: 0, or -2 (logged, the
 * message destroyed). */
static int wComSession_FillJSON(wComSession *session, ComMessage *message, json_t *document, ComMessage **out)
{
    int result = ComMessage_SetJSON(message, document);
    if (result != 0) {
        NLOG_ERR(TAG, "ComMessage_SetJSON: %i", result);
        wComSession_DestroyMessage(session, message);
        return -2;
    }
    message->content = ComMessage_Content_JSON;
    *out = message;
    return 0;
}

int wComSession_CreateJSONMessage(wComSession *session, ComValue *destination, int32_t type, const char *method,
                                  json_t *document, ComMessage **out)
{
    if (out)
        *out = NULL;
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(session, destination, type, method, -1, &message) != 0)
        return -1;
    return wComSession_FillJSON(session, message, document, out);
}

int wComSession_CreateResponseMessage(wComSession *session, int32_t bodySize, ComMessage *request, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!session)
        return -4;
    wComSession *maker = session->encryptedChild ? session->encryptedChild : session;
    if (!maker->device)
        return -4;
    int result = wComDevice_CreateResponseMessage(maker->device, bodySize, request, out);
    /* Marks the answer to an encrypted request (the flag never travels):
     * it goes encrypted or not at all. */
    if (result == 0 && request->cryptography.AES_Decrypted)
        (*out)->cryptography.AES_Decrypted = 1;
    return result;
}

int wComSession_CreateReponseJSONMessage(wComSession *session, json_t *document, ComMessage *request, ComMessage **out)
{
    if (out)
        *out = NULL;
    ComMessage *message = NULL;
    if (wComSession_CreateResponseMessage(session, -1, request, &message) != 0)
        return -1;
    return wComSession_FillJSON(session, message, document, out);
}

static int wComSession_IsKeepAlive(ComMessage *message)
{
    return message->type == ComMessage_Type_Service && message->method.type == STRING &&
           strcmp((const char *)message->method.value, "CF") == 0;
}

int wComSession_SendMessage(wComSession *session, ComMessage *message, uint64_t timeout, int32_t retries,
                            ComMessageCallbackFunc callback, void *context)
{
    if (!session || !message)
        return -2;
    if (wComSession_IsKeepAlive(message)) {
        if (!session->device)
            return -2;
        return wComDevice_SendMessage(session->device, message, timeout, retries) == 0 ? 0 : -7;
    }
    if (session->encryptedChild) {
        int result = wComSession_SendMessage(session->encryptedChild, message, timeout, retries, callback, context);
        if (result != 0) {
            NLOG_ERR(TAG, "EncryptedSession > wComSession_SendMessage: %i", result);
            return -1;
        }
        return 0;
    }
    if (!session->device)
        return -2;
    if (callback && ComMessage_SetCallback(message, callback, context) != 0)
        return -1;
    int result = wComSession_EncryptForSend(session, message);
    if (result != 0)
        return result;
    result = wComDevice_SendMessage(session->device, message, timeout, retries);
    if (result != 0) {
        NLOG_ERR(TAG, "wComDevice_SendMessage: %i", result);
        return -7;
    }
    return 0;
}

void wComSession_DestroyMessage(wComSession *session, ComMessage *message)
{
    if (!session || !message)
        return;
    /* A message made through the encrypted child sits in the same
     * transport; any device of it can give it back. */
    wComSession *owner = session->device ? session : session->encryptedChild;
    if (owner && owner->device)
        wComDevice_DestroyMessage(owner->device, message);
}

void wComSession_RemoveCallbacks(wComSession *session, void *context)
{
    if (!session)
        return;
    if (session->encryptedChild)
        wComSession_RemoveCallbacks(session->encryptedChild, context);
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->answerSessions); node; node = node->next)
        wComSession_RemoveCallbacks((wComSession *)node->data, context);
    wComDevice_RemoveCallbacks(session->device, context);
}

int wComSession_NestedMessage(void)
{
    return 0;
}

/* ---- Producing ------------------------------------------------------------- */

int wComSession_NextMessage(wComSession *session, ComMessage *out, uint64_t now)
{
    if (!session || !session->handlers.NextMessage)
        return 0;
    int result = session->handlers.NextMessage(session->handlers.context, out, now);
    if (result == 1) {
        out->function = session->function;
        out->channel = session->channel;
        out->dst = session->remote;
    }
    return result;
}

/* ---- Work ------------------------------------------------------------------- */

static uint64_t wComSession_NextKeepAlive(wComSession *session, uint64_t now)
{
    if (now - session->created < wComSession_YOUNG_AGE)
        return now + wComSession_KEEPALIVE_YOUNG;
    if (session->encryptState == wComSessionEncrypt_KEYED)
        return now + wComSession_KEEPALIVE_KEYED;
    return now + wComSession_KEEPALIVE_PLAIN;
}

static void wComSession_SendKeepAlive(wComSession *session, uint64_t now)
{
    session->keepAliveDue = now + wComSession_KEEPALIVE_RETRY;
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(session, NULL, ComMessage_Type_Service, "CF", -1, &message) != 0)
        return;
    if (wComSession_SendMessage(session, message, wComSession_KEEPALIVE_TIMEOUT, 1, NULL, NULL) != 0) {
        wComSession_DestroyMessage(session, message);
        return;
    }
    session->keepAliveDue = wComSession_NextKeepAlive(session, now);
}

void wComSession_Work(wComSession *session, uint64_t now)
{
    if (!session)
        return;
    if (session->closed) {
        wComSession_Dispose(session);
        return;
    }
    if (now >= session->keepAliveDue) {
        wComSession_SendKeepAlive(session, now);
        return;
    }
    wComSession_SecurityWork(session, now);
}

/* ---- Receiving -------------------------------------------------------------- */

int wComSession_IsServiceClass(int32_t type)
{
    return type >= ComMessage_Type_Service && type <= ComMessage_Type_ConfirmServiceResponse;
}

static wComSession *wComSession_ChildFor(wComSession *session, ComMessage *message)
{
    if (message->channel.type == NONE)
        return NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->children); node; node = node->next) {
        wComSession *child = (wComSession *)node->data;
        if (ComValue_Compare(&child->channel, &message->channel) == 0)
            return child;
    }
    return NULL;
}

static void wComSession_SendJSONReply(wComSession *session, ComMessage *request, int32_t code, json_t *data)
{
    json_t *document = json_object();
    if (!document) {
        json_decref(data);
        return;
    }
    json_object_set_new(document, "code", json_integer(code));
    if (data)
        json_object_set_new(document, "data", data);
    ComMessage *reply = NULL;
    int result = wComSession_CreateReponseJSONMessage(session, document, request, &reply);
    json_decref(document);
    if (result != 0) {
        NLOG_ERR(TAG, "Failed to create JSON response message! Errorcode: %i", result);
        return;
    }
    result = wComSession_SendMessage(session, reply, wComSession_REPLY_TIMEOUT, 1, NULL, NULL);
    if (result != 0) {
        NLOG_ERR(TAG, "Failed to send response message! Errorcode: %i", result);
        wComSession_DestroyMessage(session, reply);
    }
}

/* 1 handled, 0 not JSON (or it did not parse): the MessageReceived
 * handler's turn. *result is the session's result when handled. */
static int wComSession_HandleJSON(wComSession *session, ComMessage *message, uint64_t now, int *result)
{
    if (message->content != ComMessage_Content_JSON || !session->handlers.JSONMessageReceived)
        return 0;
    uint32_t readAt = Buffer_GetReadAddress(&message->body);
    json_t *document = ComMessage_ReadJSON(message);
    if (!document) {
        NLOG_ERR(TAG, "Failed to read JSON from message!");
        Buffer_SetReadAddress(&message->body, readAt);
        return 0;
    }
    json_t *data = NULL;
    int code = session->handlers.JSONMessageReceived(session->handlers.context, message, document, &data, now);
    json_decref(document);
    *result = 0;
    if (code == 0 && !data)
        return 1;
    *result = 1;
    if (message->type == ComMessage_Type_Request)
        wComSession_SendJSONReply(session, message, code, data);
    else
        json_decref(data);
    return 1;
}

static int wComSession_Deliver(wComSession *session, ComMessage *message, uint64_t now)
{
    if (wComSession_IsServiceClass(message->type))
        return wComSession_ServiceReceived(session, message, now);
    wComSession *child = wComSession_ChildFor(session, message);
    if (child) {
        wComSession_MessageReceived(child, message, now);
        return 1;
    }
    int result = 0;
    if (wComSession_HandleJSON(session, message, now, &result))
        return result;
    if (!session->handlers.MessageReceived)
        return 0;
    return session->handlers.MessageReceived(session->handlers.context, message, now);
}

int wComSession_MessageReceived(wComSession *session, ComMessage *message, uint64_t now)
{
    if (!session || !message)
        return 0;
    if (session->remote.type != NONE && ComValue_Compare(&session->remote, &message->src) != 0)
        return 0;
    /* A released answer session waits on its device for its work step to
     * dispose it; what still comes in under its key is not taken. */
    if (session->closed) {
        NLOG_WRN(TAG, "Dropped a message from %s to a closed session", ComValue_ToString(&message->src));
        return 0;
    }
    ComMessage *current = message, *copy = NULL;
    int result = 0;
    if (wComSession_SecurityReceive(session, &current, &copy, now) == 0)
        result = wComSession_Deliver(session, current, now);
    wComSession_DropCopy(&copy);
    return result;
}
