#include "Libs/Auth/Auth_Client.h"

#include "Libs/Encryption/ComKey.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSession.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *const TAG = "Auth_ClientKey";
static const char *const CLIENT_TAG = "Auth_Client";

constexpr uint8_t Auth_ClientKey_TYPE_SHARE = 4;
constexpr uint32_t Auth_ClientKey_DER_MAX = 512;

/* Records */

int Auth_ClientKey_Initialize(Auth_ClientKey *key, Auth_Client *client, const char *id, int32_t flag)
{
    (void)flag;
    memset(key, 0, sizeof(*key));
    key->client = client;
    key->refreshPeriod = Auth_ClientKey_REFRESH_PERIOD;
    if (!id || uuid_Parse(&key->keyId, id) != 0 || ComPrivateKey_Initialize(&key->privateKey, id, 0) < 0)
        return -1;
    if (ComPublicKey_Initialize(&key->publicKey, id, 0) < 0) {
        ComPrivateKey_Dispose(&key->privateKey);
        return -2;
    }
    return 0;
}

int Auth_ClientKey_InitializePtr(Auth_Client *client, const char *id, int32_t flag, Auth_ClientKey **out)
{
    Auth_ClientKey *key = (Auth_ClientKey *)WAllocator_Alloc(sizeof(Auth_ClientKey));
    if (!key)
        return -1;
    int result = Auth_ClientKey_Initialize(key, client, id, flag);
    if (result != 0) {
        WAllocator_Free(key);
        return result;
    }
    *out = key;
    return 0;
}

/* A key file read again only while the record lacks that key: the session
 * layer asks for records on every signature and key exchange, and reading
 * would also drop a private key already unlocked in memory. */
static void Auth_ClientKey_Reload(Auth_ClientKey *key)
{
    if (!ComPrivateKey_IsValid(&key->privateKey)) {
        ComPrivateKey_Dispose(&key->privateKey);
        ComPrivateKey_Initialize(&key->privateKey, key->keyId.text, 0);
    }
    if (!ComPublicKey_IsValid(&key->publicKey)) {
        ComPublicKey_Dispose(&key->publicKey);
        ComPublicKey_Initialize(&key->publicKey, key->keyId.text, 0);
    }
}

/* 0 removed or never there, -1 still there. */
static int Auth_ClientKey_RemoveFile(const char *path)
{
    char copy[512];
    snprintf(copy, sizeof(copy), "%s", path);
    if (File_Remove(copy) == 0)
        return 0;
    return access(Folder_GetFullPath(copy), F_OK) == 0 ? -1 : 0;
}

int Auth_ClientKey_Delete(Auth_ClientKey *key)
{
    if (Auth_ClientKey_RemoveFile(ComPublicKey_GetPath(key->keyId.text)) != 0)
        return -1;
    if (Auth_ClientKey_RemoveFile(ComPrivateKey_GetPath(key->keyId.text)) != 0)
        return -2;
    return 0;
}

void Auth_ClientKey_Dispose(Auth_ClientKey *key)
{
    if (!key)
        return;
    Auth_Client *client = key->client;
    if (client && client->session && client->session->session)
        wComSession_RemoveCallbacks(client->session->session, key);
    else if (client && client->encryptedSession)
        wComSession_RemoveCallbacks(client->encryptedSession, key);
    ComPrivateKey_Dispose(&key->privateKey);
    ComPublicKey_Dispose(&key->publicKey);
    uuid_Clear(&key->keyId);
}

void Auth_ClientKey_DisposePtr(Auth_ClientKey **key)
{
    if (!key || !*key)
        return;
    Auth_ClientKey_Dispose(*key);
    WAllocator_Free(*key);
    *key = NULL;
}

/* The client's list */

static Auth_ClientKey *Auth_Client_FindKey(Auth_Client *client, const uuid *id)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->keys); node; node = node->next) {
        Auth_ClientKey *key = (Auth_ClientKey *)node->data;
        if (uuid_Compare(&key->keyId, id) == 0)
            return key;
    }
    return NULL;
}

static void Auth_Client_DropLeastUsed(Auth_Client *client)
{
    Auth_ClientKey *oldest = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&client->keys); node; node = node->next) {
        Auth_ClientKey *key = (Auth_ClientKey *)node->data;
        if (!oldest || key->lastUsedAt < oldest->lastUsedAt)
            oldest = key;
    }
    if (!oldest)
        return;
    LinkedList_Remove(&client->keys, oldest);
    Auth_ClientKey_DisposePtr(&oldest);
}

static Auth_ClientKey *Auth_Client_NewKey(Auth_Client *client, const char *id)
{
    Auth_ClientKey *key = NULL;
    if (Auth_ClientKey_InitializePtr(client, id, 0, &key) != 0)
        return NULL;
    while (client->keys.count >= Auth_Client_MAX_KEYS)
        Auth_Client_DropLeastUsed(client);
    if (LinkedList_AddLast(&client->keys, key) != 0) {
        Auth_ClientKey_DisposePtr(&key);
        return NULL;
    }
    return key;
}

int Auth_Client_AddKey(const char *id, int32_t flag, Auth_ClientKey **out)
{
    (void)flag;
    if (out)
        *out = NULL;
    if (Auth_Client_InitializeGlobal() != 0) {
        NLOG_ERR(CLIENT_TAG, "Auth client unavailable — cannot add key \"%s\"", id ? id : "(null)");
        return -1;
    }
    uuid parsed;
    if (!id || uuid_Parse(&parsed, id) != 0)
        return -2;
    Auth_ClientKey *key = Auth_Client_FindKey(g_AuthClient, &parsed);
    if (key)
        Auth_ClientKey_Reload(key);
    else
        key = Auth_Client_NewKey(g_AuthClient, id);
    if (!key)
        return -2;
    key->lastUsedAt = SystemMonotonicMS(NULL);
    if (out)
        *out = key;
    return 0;
}

ComKey *Auth_Client_AddAndUnlockKey(const char *id, int32_t flag)
{
    Auth_ClientKey *key = NULL;
    if (Auth_Client_AddKey(id, flag, &key) != 0 || !ComPrivateKey_IsValid(&key->privateKey))
        return NULL;
    return ComPrivateKey_SoftUnlock(&key->privateKey);
}

int Auth_Client_GetKey(const char *id, Auth_ClientKey **out)
{
    if (out)
        *out = NULL;
    if (Auth_Client_InitializeGlobal() != 0) {
        NLOG_ERR(CLIENT_TAG, "Auth client unavailable — cannot look up key \"%s\"", id ? id : "(null)");
        return -1;
    }
    uuid parsed;
    if (!id || uuid_Parse(&parsed, id) != 0)
        return 1;
    Auth_ClientKey *key = Auth_Client_FindKey(g_AuthClient, &parsed);
    if (!key)
        return 1;
    key->lastUsedAt = SystemMonotonicMS(NULL);
    if (out)
        *out = key;
    return 0;
}

void Auth_Client_RemoveKey(const char *id)
{
    uuid parsed;
    if (!g_AuthClient || !id || uuid_Parse(&parsed, id) != 0)
        return;
    Auth_ClientKey *key = Auth_Client_FindKey(g_AuthClient, &parsed);
    if (!key)
        return;
    LinkedList_Remove(&g_AuthClient->keys, key);
    Auth_ClientKey_Delete(key);
    Auth_ClientKey_DisposePtr(&key);
}

/* The refresh */

/* What the record holds, as the server is told: 0, -1 the body is full. */
static int Auth_ClientKey_AddHeld(Auth_ClientKey *key, Buffer *out)
{
    uint8_t privateMd5[16], publicMd5[16];
    int havePublic = ComPublicKey_IsValid(&key->publicKey);
    int havePrivate = ComPrivateKey_IsValid(&key->privateKey);
    if (!havePublic)
        return Buffer_AddUInt8(out, 0);
    ComPublicKey_GetHash(&key->publicKey, publicMd5);
    int result = Buffer_AddUInt8(out, havePrivate ? 1 : 2);
    result |= Buffer_AddUInt8(out, key->publicKey.isSigned ? 1 : 0);
    result |= Buffer_AddUInt8(out, key->publicKey.isSelfSigned ? 1 : 0);
    if (havePrivate) {
        ComPrivateKey_GetHash(&key->privateKey, privateMd5);
        result |= Buffer_AddBuffer(out, privateMd5, 16);
    }
    result |= Buffer_AddBuffer(out, publicMd5, 16);
    return result ? -1 : 0;
}

static void Auth_ClientKey_Request(Auth_ClientKey *key, wComSession *session, uint64_t now)
{
    key->lastRequestAt = now;
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(session, NULL, ComMessage_Type_Request, "GetKey", -1, &message) != 0)
        return;
    if (Buffer_AddUInt8(&message->body, 2) != 0 || Buffer_AddBuffer(&message->body, key->keyId.data, 16) != 0 ||
        Auth_ClientKey_AddHeld(key, &message->body) != 0 ||
        wComSession_SendMessage(session, message, Auth_Client_REQUEST_TIMEOUT, 4, Auth_ClientKet_GetKey_Callback,
                                key) != 0) {
        wComSession_DestroyMessage(session, message);
        return;
    }
    key->fetchState = 1;
}

void Auth_ClientKey_Work(Auth_ClientKey *key, uint64_t now)
{
    wComSession *session = key->client ? key->client->encryptedSession : NULL;
    if (key->fetchState == 0) {
        if (session && now >= key->lastRequestAt + key->refreshPeriod)
            Auth_ClientKey_Request(key, session, now);
        return;
    }
    if (!session || now - key->lastRequestAt >= Auth_ClientKey_FETCH_LIMIT)
        key->fetchState = 0;
}

/* The public DER of a record into out: its length, 0 when it has none. */
static uint32_t Auth_ClientKey_Material(const ComPublicKey *record, uint8_t out[Auth_ClientKey_DER_MAX])
{
    uint32_t length = 0;
    if (!ComPublicKey_IsValid(record) ||
        ComKey_ToBytes(ComPublicKey_GetKey(record), 1, out, Auth_ClientKey_DER_MAX, &length) != 0)
        return 0;
    return length;
}

static int Auth_ClientKey_SameMaterial(const ComPublicKey *a, const ComPublicKey *b)
{
    uint8_t left[Auth_ClientKey_DER_MAX], right[Auth_ClientKey_DER_MAX];
    uint32_t leftLength = Auth_ClientKey_Material(a, left);
    uint32_t rightLength = Auth_ClientKey_Material(b, right);
    return leftLength != 0 && leftLength == rightLength && memcmp(left, right, leftLength) == 0;
}

static int Auth_ClientKey_IsDevice(Auth_ClientKey *key, const uuid *id)
{
    Auth_Client *client = key->client;
    ComValue *device = client && client->network && client->network->device ? &client->network->device->deviceId
                       : g_CloudClient                                   ? &g_CloudClient->clientId
                                                                         : NULL;
    return device && device->type == UUID && memcmp(device->value, id->data, UUID_SIZE) == 0;
}

/* Step 6 and 7: a local certificate the controller must keep. 1 refused (logged). */
static int Auth_ClientKey_KeepsLocal(Auth_ClientKey *key, ComPublicKey *received)
{
    ComPublicKey *local = &key->publicKey;
    if (!ComPublicKey_IsValid(local) || local->version < 3)
        return 0;
    if (local->keyType == Auth_ClientKey_TYPE_SHARE && local->isSigned && Auth_ClientKey_IsDevice(key, &local->signerId)) {
        NLOG_WRN(TAG, "GetKey: refusing to overwrite the device-signed Share cert %s with the auth server's copy",
                 key->keyId.text);
        return 1;
    }
    if (local->isSigned && OwnerTrust_Key_IsOwnerType(local->keyType) && !OwnerTrust_IsOwnerUuid(&key->keyId) &&
        !Auth_ClientKey_SameMaterial(local, received) && OwnerTrust_Share_RecipientHasLiveGrant(&key->keyId) &&
        OwnerTrust_VerifyOwnerCert(local) == 0) {
        NLOG_WRN(TAG,
                 "GetKey: refusing to overwrite the root-signed identity cert %s, which authorizes a live share, "
                 "with a copy that carries a DIFFERENT key (PRD12)",
                 key->keyId.text);
        return 1;
    }
    return 0;
}

/* Step 8: this device's own key comes back only master-signed and with the
 * key material on disk. 0 take it, 1 refused (logged). */
static int Auth_ClientKey_CheckOwn(Auth_ClientKey *key, ComPublicKey *received)
{
    const char *id = key->keyId.text;
    if (!received->isSigned || uuid_Compare(&received->signerId, &received->id) == 0) {
        NLOG_WRN(TAG, "GetKey: refusing own key %s — not masterkey-signed", id);
        return 1;
    }
    char masterText[UUID_STRING_SIZE];
    int loaded = 0;
    int result = Auth_Client_VerifyByMaster(received, masterText, &loaded);
    if (result == -1) {
        NLOG_ERR(TAG, "GetKey: master public key (%s) unavailable (%i) — refusing own key", masterText, loaded);
        return 1;
    }
    if (result != 0) {
        NLOG_WRN(TAG, "GetKey: refusing own key %s — signature does not verify against the baked root", id);
        return 1;
    }
    ComPublicKey own = {};
    int ownLoaded = ComPublicKey_Initialize(&own, id, 0);
    int refused = 0;
    if (ownLoaded != 1 || !ComPublicKey_IsValid(&own)) {
        NLOG_WRN(TAG, "GetKey: refusing own key %s — no local key to compare against", id);
        refused = 1;
    } else if (!Auth_ClientKey_SameMaterial(&own, received)) {
        NLOG_WRN(TAG,
                 "GetKey: REFUSING own key %s — the RSA material differs from the key on disk (key substitution, or "
                 "a stale server copy)",
                 id);
        refused = 1;
    }
    ComPublicKey_Dispose(&own);
    return refused;
}

static void Auth_ClientKey_Consider(Auth_ClientKey *key, ComPublicKey *received)
{
    char requested[UUID_STRING_SIZE];
    uuid_ToString(key->keyId.data, requested);
    if (uuid_Compare(&received->id, &key->keyId) != 0) {
        NLOG_WRN(TAG, "GetKey: received public key id %s != requested %s — discarding", received->id.text, requested);
        return;
    }
    uint8_t localMd5[16], receivedMd5[16];
    if (ComPublicKey_IsValid(&key->publicKey) && ComPublicKey_GetHash(&key->publicKey, localMd5) == 0 &&
        ComPublicKey_GetHash(received, receivedMd5) == 0 && memcmp(localMd5, receivedMd5, 16) == 0)
        return;
    if (Auth_ClientKey_KeepsLocal(key, received))
        return;
    if (Auth_ClientKey_IsDevice(key, &received->id) && Auth_ClientKey_CheckOwn(key, received))
        return;
    if (key->client && memcmp(key->client->serverId.value, received->id.data, UUID_SIZE) == 0) {
        NLOG_WRN(TAG, "GetKey: refusing to overwrite the pinned auth-server key %s via GetKey", requested);
        return;
    }
    int saved = ComPublicKey_Save(received);
    if (saved != 0) {
        NLOG_ERR(TAG, "ComPublicKey_Save: %i", saved);
        return;
    }
    ComPublicKey_Dispose(&key->publicKey);
    ComPublicKey_Initialize(&key->publicKey, requested, 0);
}

/* Past the private-key record and to the public one: 1 a public record
 * follows, 0 none (or the reply is short). */
static int Auth_ClientKey_SkipPrivate(Buffer *body, uint8_t version)
{
    uint8_t hasPrivate = 1, hasPublic = 1;
    if (version == 2 && Buffer_ReadUInt8(body, &hasPrivate) != 0)
        return 0;
    if (hasPrivate) {
        /* The controller never takes a private key from the server. */
        ComPrivateKey discarded = {};
        ComPrivateKey_Initialize(&discarded, NULL, 0);
        int parsed = ComPrivateKey_FromBuffer(&discarded, body);
        ComPrivateKey_Dispose(&discarded);
        if (parsed != 0)
            return 0;
    }
    if (version == 2 && (Buffer_ReadUInt8(body, &hasPublic) != 0 || hasPublic == 0))
        return 0;
    return 1;
}

/* 1 read past its code, else 0. */
static int Auth_ClientKey_TakeReply(Auth_ClientKey *key, ComMessage *reply)
{
    uint8_t version = 0;
    int8_t code = -1;
    if (Buffer_ReadUInt8(&reply->body, &version) != 0 || (version != 1 && version != 2)) {
        NLOG_ERR(TAG, "Received unknown response version! > %u", (unsigned)version);
        return 0;
    }
    if (Buffer_ReadInt8(&reply->body, &code) != 0 || code != 0)
        return 0;
    if (!Auth_ClientKey_SkipPrivate(&reply->body, version))
        return 1;
    ComPublicKey received = {};
    ComPublicKey_Initialize(&received, NULL, 0);
    if (ComPublicKey_FromBuffer(&received, &reply->body) == 0)
        Auth_ClientKey_Consider(key, &received);
    ComPublicKey_Dispose(&received);
    return 1;
}

/* A key reply counts only when it comes from the pinned server and was
 * AES-decrypted with the session key: a plain reply, or one from another
 * device on the network, could come from anyone. */
static int Auth_ClientKey_FromServer(Auth_ClientKey *key, ComMessage *reply)
{
    Auth_Client *client = key->client;
    if (client && ComValue_Compare(&reply->src, &client->serverId) == 0 && reply->cryptography.AES_Decrypted)
        return 1;
    NLOG_WRN(TAG, "GetKey: ignoring a reply for %s that is not from the auth server over its encrypted session",
             key->keyId.text);
    return 0;
}

int Auth_ClientKet_GetKey_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now)
{
    (void)request;
    Auth_ClientKey *key = (Auth_ClientKey *)context;
    if (!key)
        return 0;
    if (event == ComMessage_Event_REMOVED) {
        key->lastRequestAt = now;
        key->fetchState = 0;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply || !Auth_ClientKey_FromServer(key, reply))
        return 0;
    return Auth_ClientKey_TakeReply(key, reply);
}
