/*
 * Holds an encrypted session to the configured auth server and uses it to exchange public keys and
 * to send notifications and mails. A worker task opens the network and then the session, tries
 * again after each attempt period, logs while encryption is missing and steps the key entries.
 * Session events keep the client's pointers in line with the session's life, so other code can
 * test them before sending. A server key is stored after its id and its signature by the master
 * key have been checked. Mails wait on the scheduler for encryption, whereas notifications are
 * sent at once or fail.
 */
#include "Libs/Auth/Auth_Client.h"

#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wString/wString.h"

#include <stdio.h>
#include <string.h>

static const char *const TAG = "Auth_Client";

// Stays NULL until Auth_Client_InitializeGlobal succeeds. The PubKey callback reads this pointer
// and not its context.
Auth_Client *g_AuthClient = NULL;

/* A mail waiting for the encrypted session. */
typedef struct Auth_ClientMail {
    // Set once the mail has been scheduled and is about to be listed. NULL tells
    // Auth_Client_FreeMail that there is no list to take it from.
    Auth_Client *client;
    wString recipient;
    wString subject;
    wString body;
    uint32_t retries;
} Auth_ClientMail;

/* A bare uuid text as a UUID value: 0, -1. */
static int Auth_Client_ParseId(const char *text, ComValue *out)
{
    uuid id;
    ComValue_Clear(out);
    // The length test turns away text that goes on after a parsed uuid. UUID_STRING_SIZE counts
    // the terminating zero, hence the minus 1. On failure out stays cleared.
    if (!text || uuid_Parse(&id, text) != 0 || strlen(text) != UUID_STRING_SIZE - 1)
        return -1;
    out->type = UUID;
    out->length = UUID_SIZE;
    memcpy(out->value, id.data, UUID_SIZE);
    return 0;
}

int Auth_Client_Initialize(Auth_Client *client)
{
    // Wipes the fields without releasing anything, so a client in use must go through
    // Auth_Client_Dispose before it is initialized again.
    memset(client, 0, sizeof(*client));
    LinkedList_Initialize(&client->keys);
    LinkedList_Initialize(&client->mails);
    if (!Folder_Exists(COMPUBLICKEY_FOLDER) && Folder_CreateRecursive(COMPUBLICKEY_FOLDER, 0700) != 0)
        return -1;
    if (Auth_Client_ParseId(Auth_Client_CONFIG_SERVERID, &client->serverId) != 0) {
        NLOG_ERR(TAG, "Auth_Client: failed to parse CONFIG_SERVERID \"%s\" (must be a bare uuid)",
                 Auth_Client_CONFIG_SERVERID);
        return -2;
    }
    if (Auth_Client_ParseId(Auth_Client_CONFIG_NETWORK, &client->networkId) != 0) {
        NLOG_ERR(TAG, "Auth_Client: failed to parse CONFIG_NETWORK \"%s\" (must be a bare uuid)",
                 Auth_Client_CONFIG_NETWORK);
        return -3;
    }
    // Created last, so that Auth_Client_Work never runs on a client whose ids were not parsed; the
    // failing returns above leave no task behind.
    client->task = StateMachineWorker_CreateTask(client, Auth_Client_Work, "Auth_Client", NULL);
    return 0;
}

int Auth_Client_InitializePtr(Auth_Client **out)
{
    Auth_Client *client = (Auth_Client *)WAllocator_Alloc(sizeof(Auth_Client));
    if (!client)
        return -1;
    int result = Auth_Client_Initialize(client);
    if (result != 0) {
        NLOG_ERR(TAG, "Auth_Client_Initialize failed: %i — the auth client will be unavailable", result);
        // Reading task is valid on a failure too, since Auth_Client_Initialize clears the
        // structure before its first return.
        if (client->task)
            StateMachineWorker_DeleteTask(client->task);
        // out is not written on failure, so g_AuthClient stays NULL and
        // Auth_Client_InitializeGlobal can be called again.
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int Auth_Client_InitializeGlobal(void)
{
    if (g_AuthClient)
        return 0;
    return Auth_Client_InitializePtr(&g_AuthClient);
}

/* Network and session */

static void Auth_Client_OpenSession(Auth_Client *client)
{
    ComValue function, channel;
    ComValue_Clear(&function);
    ComValue_Clear(&channel);
    ComValue_SetString(&function, "Core", 0);
    ComValue_SetString(&channel, "Auth", 0);
    if (CloudClientNetwork_OpenSession(client->network, &function, &channel, &client->serverId, &client->session) !=
        0)
        return;
    wComSession *session = client->session->session;
    // Hooked before encryption is asked for, so that no event of the encryption is missed, not
    // even one raised within the call.
    client->hook = EventHooks_Hook(&session->hooks, client, Auth_Client_SessionEvent);
    wComSession_Encrypt(session);
}

static void Auth_Client_Attempt(Auth_Client *client, uint64_t now)
{
    if (now < client->nextAttemptAt)
        return;
    // Set before trying, so a failed attempt waits for the whole period as well.
    // Auth_Client_PublicKeyWanted writes this field too, to put the next attempt off.
    client->nextAttemptAt = now + Auth_Client_ATTEMPT_PERIOD;
    if (!client->network && g_CloudClient)
        CloudClient_NewNetwork(g_CloudClient, &client->networkId, &client->network);
    // Tested again and not in an else branch: a network opened just above can get its session in
    // the same call.
    if (client->network && !client->session)
        Auth_Client_OpenSession(client);
}

// The tests follow the order in which a connection is built, so the first step that is missing is
// the one reported.
static const char *Auth_Client_MissingReason(const Auth_Client *client)
{
    if (!client->network)
        return "no cloud network could be opened";
    if (!client->session)
        return "no session to the server could be opened";
    if (client->unansweredPubKey)
        return "the server does not answer (its PubKey requests time out)";
    return "the session never became encrypted";
}

static int Auth_Client_IsOnline(const Auth_Client *client)
{
    // The pointer left by the ENCRYPTED event is not enough by itself: the session must still
    // exist and be in the CHILD state at this moment.
    return client->encryptedSession && client->session && client->session->session &&
           client->session->session->encryptState == wComSessionEncrypt_CHILD;
}

static void Auth_Client_Watchdog(Auth_Client *client, uint64_t now)
{
    if (Auth_Client_IsOnline(client)) {
        client->missingSince = 0;
        // Back to 0, so that the next warning counts the timeouts of its own outage and not those
        // of an earlier one.
        client->unansweredPubKey = 0;
        return;
    }
    // 0 stands for "was online". The first call that finds the session missing just starts the
    // clock, which gives a normal connection time to come up before anything is logged.
    if (client->missingSince == 0) {
        client->missingSince = now;
        client->nextWarningAt = now + Auth_Client_FIRST_WARNING;
        return;
    }
    if (now < client->nextWarningAt)
        return;
    // Further warnings are spaced by the period, but the seconds reported run from missingSince:
    // missing since 20000 and logged at 80000 reads as 60 s.
    client->nextWarningAt = now + Auth_Client_WARNING_PERIOD;
    char server[UUID_STRING_SIZE], network[UUID_STRING_SIZE];
    uuid_ToString(client->serverId.value, server);
    uuid_ToString(client->networkId.value, network);
    NLOG_ERR(TAG,
             "No encrypted session to the auth server %s on network %s for %llu s: %s (%u unanswered PubKey "
             "requests). Keys this device does not hold cannot be fetched, so encryption to other services (kelm, "
             "...) will not start. Check Auth_Client_CONFIG_SERVERID and Auth_Client_CONFIG_NETWORK in config and "
             "that the server is reachable.",
             server, network, (unsigned long long)((now - client->missingSince) / 1000),
             Auth_Client_MissingReason(client), (unsigned)client->unansweredPubKey);
}

void Auth_Client_Step(Auth_Client *client, uint64_t now)
{
    // The attempt runs before the watchdog, so a warning gives the reason as it stands after this
    // round's try.
    Auth_Client_Attempt(client, now);
    Auth_Client_Watchdog(client, now);
    // node->next is read after the call, so Auth_ClientKey_Work must leave its own entry in the
    // list.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->keys); node; node = node->next)
        Auth_ClientKey_Work((Auth_ClientKey *)node->data, now);
}

int Auth_Client_Work(StateMachineTask *task, uint64_t now)
{
    if (task && task->ctx)
        Auth_Client_Step((Auth_Client *)task->ctx, now);
    return 0;
}

/* Session events */

/* The device id of the auth network as a bare uuid text: 0, -1. */
static int Auth_Client_DeviceIdText(Auth_Client *client, char out[UUID_STRING_SIZE])
{
    // uuid_ToString reads raw bytes, so the value's type has to be UUID before it is converted.
    if (!client->network || !client->network->device || client->network->device->deviceId.type != UUID)
        return -1;
    uuid_ToString(client->network->device->deviceId.value, out);
    return 0;
}

static int Auth_Client_SendPublicKey(Auth_Client *client, ComPublicKey *record)
{
    ComMessage *message = NULL;
    if (CloudClientSession_CreateMessage(client->session, ComMessage_Type_Ack, "SetPublicKey", -1, &message) != 0)
        return -1;
    // The body is a version byte, 3, followed by the record. When filling or sending fails the
    // message still belongs to this function and is destroyed here; after a successful send it
    // must not be touched.
    if (Buffer_AddUInt8(&message->body, 3) != 0 || ComPublicKey_ToBuffer(record, &message->body, NULL) != 0 ||
        CloudClientSession_SendMessage(client->session, message, Auth_Client_REQUEST_TIMEOUT, 4,
                                       Auth_Client_SetPublicKey_Callback, client) != 0) {
        wComSession_DestroyMessage(client->session->session, message);
        return -1;
    }
    return 0;
}

static void Auth_Client_PublicKeyWanted(Auth_Client *client)
{
    // Starts as an empty text, so the log line below has something to print when the device id is
    // not known.
    char id[UUID_STRING_SIZE] = "";
    int haveId = Auth_Client_DeviceIdText(client, id);
    NLOG_WRN(TAG, "Remote auth server wants this device public key. (%s)", id);
    Auth_ClientKey *own = NULL;
    // The order matters: Auth_Client_AddKey runs once the id and the session are there, and own is
    // followed once that call has returned 0.
    if (haveId != 0 || !client->session || Auth_Client_AddKey(id, 0, &own) != 0 ||
        !ComPublicKey_IsValid(&own->publicKey)) {
        NLOG_WRN(TAG, "Warning! Remote auth server wants this device public key, but we do not have it!");
        return;
    }
    // After a successful send the next attempt to open a network or session is held off for a
    // while; after a failed one the normal rhythm goes on.
    if (Auth_Client_SendPublicKey(client, &own->publicKey) == 0)
        client->nextAttemptAt = SystemMonotonicMS(NULL) + Auth_Client_SETPUBLICKEY_HOLD;
}

/* The session was disposed under us: its holder is forgotten, not closed. */
static void Auth_Client_ForgetSession(Auth_Client *client, EventHooks *hooks, EventHook *hook)
{
    // Uses the hook list handed in by the event, which belongs to the session being disposed, and
    // does not reach it through client->session.
    EventHooks_Unhook(hooks, hook);
    client->hook = NULL;
    client->encryptedSession = NULL;
    if (!client->session)
        return;
    // Cleared before the holder is removed and disposed, so that neither step reaches the dying
    // session through it. Auth_Client_Attempt opens a new session when client->session is NULL.
    client->session->session = NULL;
    if (client->network)
        CloudClientNetwork_RemoveSession(client->network, client->session);
    CloudClientSession_DisposePtr(&client->session);
}

int Auth_Client_SessionEvent(EventHooks *hooks, int event, EventHook *hook, void *data)
{
    Auth_Client *client = hook ? (Auth_Client *)hook->ctx : NULL;
    if (!client)
        return 0;
    switch (event) {
    case wComSessionEvent_ENCRYPTED:
        // data is the encrypted session itself. The holder in client->session is another object
        // and is left as it is.
        client->encryptedSession = (wComSession *)data;
        break;
    case wComSessionEvent_ENCRYPT_FAILED:
    case wComSessionEvent_CHILD_EXPIRED:
        // Just the encrypted state is forgotten: the session and its hook remain, so a later
        // ENCRYPTED event sets the pointer again.
        client->encryptedSession = NULL;
        break;
    case wComSessionEvent_PUBLIC_KEY_WANTED:
        Auth_Client_PublicKeyWanted(client);
        break;
    case wComSessionEvent_DISPOSED:
        Auth_Client_ForgetSession(client, hooks, hook);
        break;
    default:
        break;
    }
    return 0;
}

/* The server's key */

int Auth_Client_RequestServerKey(wComSession *session)
{
    // Also works before the global client exists, by parsing the configured id afresh.
    ComValue serverId;
    if (g_AuthClient)
        serverId = g_AuthClient->serverId;
    else if (Auth_Client_ParseId(Auth_Client_CONFIG_SERVERID, &serverId) != 0)
        return -1;
    // 1 means that the session's remote end is not the auth server: nothing was sent, and it is
    // not an error like the negative results.
    if (!session || ComValue_Compare(&session->remote, &serverId) != 0)
        return 1;
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(session, NULL, ComMessage_Type_ServiceRequest, "PubKey", 1, &message) != 0)
        return -2;
    // g_AuthClient may be NULL here. That does no harm, as the callback ignores its context and
    // reads the global again when the answer arrives.
    if (Buffer_AddUInt8(&message->body, 1) != 0 ||
        wComSession_SendMessage(session, message, Auth_Client_REQUEST_TIMEOUT, 1, Auth_Client_PubKey_Callback,
                                g_AuthClient) != 0) {
        wComSession_DestroyMessage(session, message);
        return -3;
    }
    return 0;
}

/* The master record when it is there and holds a key: 0, else the
 * initialization result (or -100 without a key). */
static int Auth_Client_LoadMaster(ComPublicKey *master, char id[UUID_STRING_SIZE])
{
    uuid masterId;
    ComPublicKey_GetMasterUUID(&masterId);
    // The id text is filled before loading, so a caller can name the master key in its log even
    // when the key is not available.
    uuid_ToString(masterId.data, id);
    int result = ComPublicKey_Initialize(master, id, 0);
    if (result == 1 && ComPublicKey_IsValid(master))
        return 0;
    return result == 1 ? -100 : result;
}

int Auth_Client_VerifyByMaster(ComPublicKey *record, char masterId[UUID_STRING_SIZE], int *loadResult)
{
    ComPublicKey master = {};
    *loadResult = Auth_Client_LoadMaster(&master, masterId);
    if (*loadResult != 0) {
        // The record was initialized by the load, so it is disposed on the failing way as well as
        // after the verification.
        ComPublicKey_Dispose(&master);
        return -1;
    }
    // The record may arrive with this mark already set, so it is cleared first. Success needs both
    // the result 0 and the mark set anew by ComPublicKey_Verify.
    record->isValidated = 0;
    int result = ComPublicKey_Verify(record, ComPublicKey_GetKey(&master));
    ComPublicKey_Dispose(&master);
    // -2 says the signature did not pass, -1 above that there was no master key to test it with;
    // the caller logs the two differently.
    return result == 0 && record->isValidated ? 0 : -2;
}

/* 0 the record carries a foreign signature the master key verifies; else
 * logged and -1. */
static int Auth_Client_CheckServerRecord(ComPublicKey *record)
{
    // A record signed by its own id proves nothing about the master key, so it is refused before
    // any verification is tried.
    if (!record->isSigned || uuid_Compare(&record->signerId, &record->id) == 0) {
        NLOG_WRN(TAG, "Refusing server key %s: not signed by the masterkey", record->id.text);
        return -1;
    }
    char masterText[UUID_STRING_SIZE];
    int loaded = 0;
    int result = Auth_Client_VerifyByMaster(record, masterText, &loaded);
    if (result == -1)
        NLOG_ERR(TAG, "Master public key (%s) unavailable (result=%i) — refusing server key", masterText, loaded);
    else if (result != 0)
        NLOG_WRN(TAG, "Refusing server key %s: failed verification against the masterkey", record->id.text);
    return result;
}

static void Auth_Client_TakeServerKey(Auth_Client *client, ComMessage *reply)
{
    uint8_t version = 0;
    int8_t code = 0;
    // The reply is a version byte, a signed result code and, for code 0, the record. Another
    // version or a reply that ends too early is dropped without a log line.
    if (Buffer_ReadUInt8(&reply->body, &version) != 0 || version != 1 || Buffer_ReadInt8(&reply->body, &code) != 0)
        return;
    if (code != 0) {
        NLOG_WRN(TAG, "Auth server has no public key to offer (code=%i)", code);
        return;
    }
    ComPublicKey record = {};
    ComPublicKey_Initialize(&record, NULL, 0);
    if (ComPublicKey_FromBuffer(&record, &reply->body) != 0) {
        ComPublicKey_Dispose(&record);
        return;
    }
    char expected[UUID_STRING_SIZE];
    uuid_ToString(client->serverId.value, expected);
    // The signature alone would not do: the master key may have signed other devices' records too,
    // and one of those must not be stored as the server's key.
    if (memcmp(record.id.data, client->serverId.value, UUID_SIZE) != 0)
        NLOG_WRN(TAG, "Refusing server key: id is %s, expected %s", record.id.text, expected);
    else if (Auth_Client_CheckServerRecord(&record) == 0) {
        // Reached after both the id and the signature have passed, so a refused record never gets
        // to the store.
        int saved = ComPublicKey_Save(&record);
        if (saved != 0)
            NLOG_ERR(TAG, "ComPublicKey_Save: %i", saved);
    }
    ComPublicKey_Dispose(&record);
}

int Auth_Client_PubKey_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now)
{
    (void)context;
    (void)request;
    (void)now;
    // Taken from the global and not from the context: if the client was disposed while the request
    // was under way, this is NULL and the late answer is ignored.
    Auth_Client *client = g_AuthClient;
    if (!client)
        return 0;
    if (event == ComMessage_Event_TIMEOUT) {
        // Feeds the watchdog's text and its choice of reason; it starts no new request.
        client->unansweredPubKey++;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    /* Only the server answers for itself; its record is then checked
     * against the master key whoever sent it. */
    if (ComValue_Compare(&reply->src, &client->serverId) == 0)
        Auth_Client_TakeServerKey(client, reply);
    return 1;
}

int Auth_Client_SetPublicKey_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply,
                                      uint64_t now)
{
    (void)context, (void)event, (void)request, (void)reply, (void)now;
    return 0;
}

// The outcome is not looked at: the mail has been released by the time an answer can arrive, so it
// could not be sent again from here.
int Auth_Client_SendMail_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now)
{
    (void)context, (void)event, (void)request, (void)reply, (void)now;
    return 0;
}

/* Notifications */

int Auth_Client_SendNotification_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply,
                                          uint64_t now)
{
    (void)context, (void)request, (void)now;
    uint8_t ignored = 0, code = 0;
    if (event == ComMessage_Event_RESPONSE && reply) {
        // The first byte is read just to reach the code behind it. A reply too short for both
        // passes without a log line.
        if (Buffer_ReadUInt8(&reply->body, &ignored) == 0 && Buffer_ReadUInt8(&reply->body, &code) == 0 && code != 0)
            NLOG_ERR(TAG, "SendNotification: server returned error (code=%i)", (int)(int8_t)code);
    } else if (event == ComMessage_Event_TIMEOUT) {
        NLOG_WRN(TAG, "SendNotification: no server response (timeout) — message did not reach/complete at the server");
    } else if (event == ComMessage_Event_ERROR) {
        NLOG_ERR(TAG, "SendNotification: transport error sending to server");
    }
    return 0;
}

// Writes the version, the 16 bytes of the recipient, the subject and the body; any version other
// than 1 adds a count byte and that many texts. NULL texts are written as empty ones, so the
// fields keep their places and the count stays true.
static int Auth_Client_FillNotification(ComMessage *message, uint8_t version, const uint8_t recipient[16],
                                        const char *subject, const char *body, const char *const *texts,
                                        int32_t count)
{
    Buffer *out = &message->body;
    if (Buffer_AddUInt8(out, version) != 0 || Buffer_AddBuffer(out, recipient, 16) != 0 ||
        Buffer_AddString(out, subject ? subject : "") != 0 || Buffer_AddString(out, body ? body : "") != 0)
        return -1;
    if (version == 1)
        return 0;
    // The count must fit one byte: -3 or a NULL array gives 0, and 300 gives 255, so the first 255
    // texts are sent and the rest dropped.
    uint8_t n = (uint8_t)(count < 0 || !texts ? 0 : count > 255 ? 255 : count);
    if (Buffer_AddUInt8(out, n) != 0)
        return -1;
    // i has the same 8 bits as n but cannot wrap: with n = 255 the loop ends when i reaches 255.
    for (uint8_t i = 0; i < n; i++)
        if (Buffer_AddString(out, texts[i] ? texts[i] : "") != 0)
            return -1;
    return 0;
}

// Common to both notification versions. It sends at once or fails: -1 no network, -2 no session or
// no recipient, -3 no message, -4 not filled or not sent. Result 0 means handed to the session;
// what the server says shows up in the callback's log.
static int Auth_Client_Notify(Auth_Client *client, uint8_t version, const uint8_t recipient[16], const char *subject,
                              const char *body, const char *const *texts, int32_t count)
{
    if (!client || !client->network)
        return -1;
    if (!client->session || !client->session->session || !recipient)
        return -2;
    ComMessage *message = NULL;
    if (CloudClientSession_CreateMessage(client->session, ComMessage_Type_Request, "SendNotification", -1,
                                         &message) != 0)
        return -3;
    if (Auth_Client_FillNotification(message, version, recipient, subject, body, texts, count) != 0 ||
        CloudClientSession_SendMessage(client->session, message, Auth_Client_REQUEST_TIMEOUT, 1,
                                       Auth_Client_SendNotification_Callback, client) != 0) {
        wComSession_DestroyMessage(client->session->session, message);
        return -4;
    }
    return 0;
}

int Auth_Client_SendNotification(Auth_Client *client, const uint8_t recipient[16], const char *subject,
                                 const char *body)
{
    return Auth_Client_Notify(client, 1, recipient, subject, body, NULL, 0);
}

int Auth_Client_SendNotificationEx(Auth_Client *client, const uint8_t recipient[16], const char *subject,
                                   const char *body, const char *const *texts, int32_t count)
{
    return Auth_Client_Notify(client, 2, recipient, subject, body, texts, count);
}

/* Mail */

static void Auth_Client_FreeMail(Auth_ClientMail *mail)
{
    // A mail that was never listed, or that Auth_Client_Dispose has already taken off the list,
    // has a NULL client and skips this step.
    if (mail->client)
        LinkedList_Remove(&mail->client->mails, mail);
    // Also runs for a mail whose strings were set up just in part; those not reached are still
    // zero from the allocation.
    wString_Dispose(&mail->recipient);
    wString_Dispose(&mail->subject);
    wString_Dispose(&mail->body);
    WAllocator_Free(mail);
}

// Tries once and reports nothing back: Auth_Client_SendMail_Deferred releases the mail after this
// call whether or not it could be sent.
static void Auth_Client_PostMail(Auth_Client *client, Auth_ClientMail *mail)
{
    ComMessage *message = NULL;
    if (CloudClientSession_CreateMessage(client->session, ComMessage_Type_Request, "SendMail", -1, &message) != 0)
        return;
    if (Buffer_AddUInt8(&message->body, 1) != 0 || Buffer_AddString(&message->body, mail->recipient.text) != 0 ||
        Buffer_AddString(&message->body, mail->subject.text) != 0 ||
        Buffer_AddString(&message->body, mail->body.text) != 0 ||
        CloudClientSession_SendMessage(client->session, message, Auth_Client_REQUEST_TIMEOUT, 1,
                                       Auth_Client_SendMail_Callback, client) != 0)
        wComSession_DestroyMessage(client->session->session, message);
}

static int Auth_Client_SendMail_Deferred(void *context, uint64_t now, uint64_t wall, uint64_t next)
{
    (void)now, (void)wall, (void)next;
    Auth_ClientMail *mail = (Auth_ClientMail *)context;
    Auth_Client *client = mail->client;
    // Asks for the encrypted session as well, so a mail is not posted while the session is open
    // but encryption has yet to start.
    if (client && client->session && client->session->session && client->encryptedSession) {
        Auth_Client_PostMail(client, mail);
        Auth_Client_FreeMail(mail);
        return 0;
    }
    // Each retry schedules this function anew, so a limit of 3 would mean four looks in all. If
    // scheduling fails, the code falls through and the mail is dropped with the log line below.
    if (client && mail->retries < Auth_Client_MAIL_RETRIES) {
        mail->retries++;
        if (Scheduler_New(mail, Auth_Client_SendMail_Deferred, Auth_Client_MAIL_RETRY, 0))
            return 0;
    }
    NLOG_ERR(TAG, "SendMail: auth session not online after 60s, dropping mail to %s", mail->recipient.text);
    Auth_Client_FreeMail(mail);
    return 0;
}

int Auth_Client_SendMail(Auth_Client *client, const char *recipient, const char *subject, const char *body)
{
    if (!client || !client->network)
        return -1;
    // A session is enough to accept the mail; whether it is encrypted is tested later, when the
    // scheduled call runs.
    if (!client->session)
        return -2;
    Auth_ClientMail *mail = (Auth_ClientMail *)WAllocator_Calloc(sizeof(Auth_ClientMail));
    if (!mail)
        return -3;
    if (wString_Initialize(&mail->recipient, 64) != 0 || wString_Initialize(&mail->subject, 64) != 0 ||
        wString_Initialize(&mail->body, 64) != 0 || wString_Set(&mail->recipient, recipient ? recipient : "") != 0 ||
        wString_Set(&mail->subject, subject ? subject : "") != 0 || wString_Set(&mail->body, body ? body : "") != 0) {
        Auth_Client_FreeMail(mail);
        return -4;
    }
    if (!Scheduler_New(mail, Auth_Client_SendMail_Deferred, Auth_Client_MAIL_RETRY, 0)) {
        Auth_Client_FreeMail(mail);
        return -5;
    }
    // Set after the last step that can fail, since Auth_Client_FreeMail would otherwise search the
    // list for a mail not yet in it. It has to be there before the scheduled call runs, which
    // drops a mail without a client.
    mail->client = client;
    LinkedList_AddLast(&client->mails, mail);
    return 0;
}

/* Dispose */

void Auth_Client_Dispose(Auth_Client *client)
{
    if (!client)
        return;
    Auth_ClientKey *key;
    while ((key = (Auth_ClientKey *)LinkedList_RemoveFirst(&client->keys)) != NULL)
        Auth_ClientKey_DisposePtr(&key);
    Auth_ClientMail *mail;
    while ((mail = (Auth_ClientMail *)LinkedList_RemoveFirst(&client->mails)) != NULL) {
        // The scheduler still holds this mail as its context, so the pending call is removed
        // before the mail is released.
        Scheduler_Remove(mail);
        // The loop has already taken the mail off the list; NULL keeps Auth_Client_FreeMail from
        // removing it a second time.
        mail->client = NULL;
        Auth_Client_FreeMail(mail);
    }
    // Unhooked before the session is closed; otherwise its DISPOSED event would come back to
    // Auth_Client_ForgetSession, which disposes the same holder in the middle of the closing.
    if (client->session && client->session->session && client->hook)
        EventHooks_Unhook(&client->session->session->hooks, client->hook);
    client->hook = NULL;
    if (client->network && client->session)
        CloudClientNetwork_CloseSession(client->network, client->session);
    client->session = NULL;
    client->encryptedSession = NULL;
    // The network goes after its session, because closing the session needs the network.
    if (g_CloudClient && client->network)
        CloudClient_RemoveNetwork(g_CloudClient, &client->network);
    client->network = NULL;
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    client->task = NULL;
}

void Auth_Client_DisposePtr(Auth_Client **client)
{
    if (!client || !*client)
        return;
    // Disposing leaves the structure itself alone; the memory taken by Auth_Client_InitializePtr
    // is returned here, so a client placed elsewhere must use Auth_Client_Dispose instead.
    Auth_Client_Dispose(*client);
    WAllocator_Free(*client);
    *client = NULL;
}

void Auth_Client_DisposeGlobal(void)
{
    Auth_Client_DisposePtr(&g_AuthClient);
}
