/* stands in until the auth-server client is built */
/* Until then there is no session to the auth server: key records hold only
 * what the certs folder has, nothing is fetched, refreshed or sent, and the
 * server's key is never requested. */
#include "Libs/Auth/Auth_Client.h"

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static LinkedList s_keys;
static uint8_t s_keysReady;

static LinkedList *Auth_Client_Keys(void)
{
    if (!s_keysReady) {
        LinkedList_Initialize(&s_keys);
        s_keysReady = 1;
    }
    return &s_keys;
}

static void Auth_ClientKey_Free(Auth_ClientKey *key)
{
    ComPrivateKey_Dispose(&key->privateKey);
    ComPublicKey_Dispose(&key->publicKey);
    WAllocator_Free(key);
}

/* The key files are read when the record is made and again while a record
 * still lacks a key, so a file written later is picked up. */
static void Auth_ClientKey_Load(Auth_ClientKey *key)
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

static Auth_ClientKey *Auth_Client_Find(const uuid *id)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(Auth_Client_Keys()); node; node = node->next) {
        Auth_ClientKey *key = (Auth_ClientKey *)node->data;
        if (memcmp(key->keyId.data, id->data, UUID_SIZE) == 0)
            return key;
    }
    return NULL;
}

static void Auth_Client_DropLeastUsed(void)
{
    Auth_ClientKey *oldest = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(Auth_Client_Keys()); node; node = node->next) {
        Auth_ClientKey *key = (Auth_ClientKey *)node->data;
        if (!oldest || key->lastUsedAt < oldest->lastUsedAt)
            oldest = key;
    }
    if (!oldest)
        return;
    LinkedList_Remove(Auth_Client_Keys(), oldest);
    Auth_ClientKey_Free(oldest);
}

static Auth_ClientKey *Auth_Client_NewKey(const uuid *id)
{
    Auth_ClientKey *key = (Auth_ClientKey *)WAllocator_Alloc(sizeof(Auth_ClientKey));
    if (!key)
        return NULL;
    memset(key, 0, sizeof(*key));
    uuid_Copy(&key->keyId, id);
    key->refreshPeriod = 60000;
    ComPrivateKey_Initialize(&key->privateKey, NULL, 0);
    ComPublicKey_Initialize(&key->publicKey, NULL, 0);
    Auth_ClientKey_Load(key);
    while (Auth_Client_Keys()->count >= Auth_Client_MAX_KEYS)
        Auth_Client_DropLeastUsed();
    if (LinkedList_AddLast(Auth_Client_Keys(), key) != 0) {
        Auth_ClientKey_Free(key);
        return NULL;
    }
    return key;
}

int Auth_Client_AddKey(const char *id, int32_t flag, Auth_ClientKey **out)
{
    (void)flag;
    if (out)
        *out = NULL;
    uuid parsed;
    if (!id || uuid_Parse(&parsed, id) != 0)
        return -2;
    Auth_ClientKey *key = Auth_Client_Find(&parsed);
    if (key)
        Auth_ClientKey_Load(key);
    else
        key = Auth_Client_NewKey(&parsed);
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
    uuid parsed;
    if (!id || uuid_Parse(&parsed, id) != 0)
        return 1;
    Auth_ClientKey *key = Auth_Client_Find(&parsed);
    if (!key)
        return 1;
    if (out)
        *out = key;
    return 0;
}

int Auth_Client_RequestServerKey(struct wComSession *session)
{
    (void)session;
    return 1;
}

void Auth_Client_DisposeGlobal(void)
{
    Auth_ClientKey *key;
    while ((key = (Auth_ClientKey *)LinkedList_RemoveFirst(Auth_Client_Keys())) != NULL)
        Auth_ClientKey_Free(key);
}
