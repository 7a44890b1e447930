/* The "OwnerTrust" session, which carries the owners' signed share
 * instructions, the recipients' enrolments and the owners' listing, and the
 * share resolution that authorization asks for a signer that is no owner. */
#include "Libs/OwnerTrust/OwnerTrust_Share.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Codec/base64.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <jansson.h>
#include <string.h>
#include <strings.h>

// Takes remote requests on a channel session, turns their base64 arguments into bytes, hands these
// to the share operations and answers with a JSON result code. Requests enter through the JSON
// handler that the initializer installs on s_Session and pass from there to the command methods. A
// second path serves authorization: it loads the signer's certificate, checks its chain and key,
// looks for a matching grant and remembers the last success in a one-entry cache. A cached answer
// is compared with the certificate file and the share table at each use, so it saves the chain
// check but not the liveness check.
static const char *const TAG = "OwnerTrust";
// These limits count decoded bytes, not characters of text. DecodeKey allocates the full limit and
// DecodeArgument derives the longest accepted text from it.
constexpr uint32_t ARG_INSTRUCTION_MAX = 1413;
constexpr uint32_t ARG_PUBKEY_MAX = 1024;
constexpr uint32_t ARG_SELFSIG_MAX = 256;

// The session can outlive the core session it was spawned under, so Initialize asks SessionLive
// before it keeps the pointer.
static wComSession *s_Session;

// The cache holds one signer. The other three values mean something only while s_CacheValid is 1,
// which Resolve sets after it has filled them.
static uint8_t s_CacheValid;
static uuid s_CacheSigner;
static uuid s_CacheGrantId;
static uint8_t s_CacheFileHash[16];

// Ordered by result code: the text for code -n stands at index n - 1. A new text belongs at the
// end, together with a new lower bound in OwnerTrust_Share_ResultText.
static const char *const RESULT_TEXT[] = {
    "bad format", "wrong device", "unknown scope", "bad signature", "not verified", "revoked", "stale epoch",
    "expired", "clock unknown", "table full", "tombstones full", "no owner key", "bad owner key", "same owner",
    "persist failed", "cloud required", "no invite", "invite expired", "already enrolled",
    "transfer unsupported", "is owner", "same network",
};

const char *OwnerTrust_Share_ResultText(int code)
{
    // Code -1 reads index 0 and code -22 reads index 21, the last entry; -15, for example, gives
    // "persist failed". Any other nonzero code falls through to "refused", so the table is not
    // read out of range.
    if (code <= -1 && code >= -22)
        return RESULT_TEXT[-code - 1];
    return code == 0 ? "" : "refused";
}

json_t *OwnerTrust_Share_ResultJSON(int code)
{
    // A success carries no "error" member, so a client can tell the two cases apart by "result"
    // alone.
    if (code == 0)
        return json_pack("{ s:i }", "result", 0);
    return json_pack("{ s:i s:s }", "result", code, "error", OwnerTrust_Share_ResultText(code));
}

/* Arguments */

int OwnerTrust_Share_DecodeArgument(const char *text, uint8_t *out, uint32_t capacity)
{
    if (!text || !out)
        return -1;
    size_t length = strlen(text);
    // The longest text that can hold capacity bytes, with padding and 8 characters of slack. For
    // 256 bytes this is 341 + 3 + 8 = 352 characters; for 1413, which divides by 3, it is 1884 + 0
    // + 8 = 1892. Longer text is refused before anything is allocated.
    uint32_t limit = capacity * 4 / 3 + (capacity % 3 ? 4 - capacity % 3 : 0) + 8;
    if (length == 0 || length > limit)
        return -1;
    char *standard = (char *)WAllocator_Alloc(length + 1);
    if (!standard)
        return -2;
    // Both the URL alphabet and the standard one are accepted, since '-' and '_' are mapped to '+'
    // and '/' in a copy. The loop runs to length inclusive so that the terminating zero is copied
    // too.
    for (size_t i = 0; i <= length; i++)
        standard[i] = text[i] == '-' ? '+' : text[i] == '_' ? '/' : text[i];
    int n = base64_decode_s(standard, (uint32_t)length, out, (int)capacity);
    WAllocator_Free(standard);
    // Text that decodes to no bytes counts as malformed, so a positive result means there is data
    // in out.
    return n > 0 ? n : -1;
}

/* A decoded argument into a new block: its length, -1 missing or
 * malformed, -15 no memory. */
static int DecodeKey(json_t *request, const char *key, uint32_t capacity, uint8_t **out)
{
    *out = NULL;
    const char *text = json_string_value(json_object_get(request, key));
    if (!text)
        return OT_SHARE_BAD_FORMAT;
    *out = (uint8_t *)WAllocator_Alloc(capacity);
    if (!*out)
        return OT_SHARE_PERSIST_FAILED;
    int n = OwnerTrust_Share_DecodeArgument(text, *out, capacity);
    if (n > 0)
        return n;
    // On failure the block is freed here and *out goes back to NULL, so callers own a block only
    // when the result is positive.
    WAllocator_Free(*out);
    *out = NULL;
    // -2 from the decoder means its working copy could not be allocated, which is reported as -15
    // like the failed allocation above, not as a fault in the client's text.
    return n == -2 ? OT_SHARE_PERSIST_FAILED : OT_SHARE_BAD_FORMAT;
}

// Shared by install, revoke and transfer, which each take one signed blob. The operation runs only
// on decoded bytes; otherwise the decoding error becomes the result. The bytes are freed after the
// call, so an operation must copy what it wants to keep.
static int Signed(json_t *request, const char *key, int (*operation)(const uint8_t *, uint32_t))
{
    uint8_t *bytes = NULL;
    int n = DecodeKey(request, key, ARG_INSTRUCTION_MAX, &bytes);
    int result = n > 0 ? operation(bytes, (uint32_t)n) : n;
    WAllocator_Free(bytes);
    return result;
}

/* The signer the session layer validated, or all zero. */
static void ValidatedSigner(ComMessage *message, uuid *out)
{
    // Clearing first means that a missing message or an unvalidated signature leaves a defined
    // value, not stack contents, for the caller's memcmp.
    uuid_Clear(out);
    if (message && message->cryptography.RSA_Validated == 1)
        uuid_Set(out, message->signerId);
}

static int Enroll(ComMessage *message, json_t *request)
{
    const char *text = json_string_value(json_object_get(request, "uuid"));
    uuid recipient;
    // The shape of the whole request is checked before any decoding, so a missing "selfSig" is
    // refused without allocating a block for "pubkey".
    if (!text || uuid_Parse(&recipient, text) != 0 || !json_is_string(json_object_get(request, "pubkey")) ||
        !json_is_string(json_object_get(request, "selfSig")))
        return OT_SHARE_BAD_FORMAT;
    uint8_t *key = NULL, *signature = NULL;
    int keyLength = DecodeKey(request, "pubkey", ARG_PUBKEY_MAX, &key);
    // Each step runs only if the one before gave a positive length; otherwise its error code is
    // passed along. A bad "pubkey" thus arrives in result as -1 and "selfSig" is not decoded.
    int signatureLength = keyLength > 0 ? DecodeKey(request, "selfSig", ARG_SELFSIG_MAX, &signature) : keyLength;
    int result = signatureLength;
    if (signatureLength > 0) {
        /* Knowing an invited user's uuid is not enough: the request must be
         * signed by that very user. */
        uuid signer;
        ValidatedSigner(message, &signer);
        result = memcmp(signer.data, recipient.data, 16) != 0
                     ? OT_SHARE_BAD_SIGNATURE
                     : OwnerTrust_Share_Enroll(&recipient, key, (uint32_t)keyLength, signature,
                                               (uint32_t)signatureLength);
    }
    WAllocator_Free(key);
    WAllocator_Free(signature);
    return result;
}

// Decodes grant, key and signature in the same chained way as Enroll: the first failing argument
// decides the result and the later ones stay NULL. Here the recipient is not named separately in
// the request, so there is no uuid to compare with the message's signer.
static int RegisterShare(json_t *request)
{
    if (!json_is_string(json_object_get(request, "grant")) || !json_is_string(json_object_get(request, "pubkey")) ||
        !json_is_string(json_object_get(request, "selfSig")))
        return OT_SHARE_BAD_FORMAT;
    uint8_t *grant = NULL, *key = NULL, *signature = NULL;
    int grantLength = DecodeKey(request, "grant", OWNERTRUST_SHARE_GRANT_SIZE, &grant);
    int keyLength = grantLength > 0 ? DecodeKey(request, "pubkey", ARG_PUBKEY_MAX, &key) : grantLength;
    int signatureLength = keyLength > 0 ? DecodeKey(request, "selfSig", ARG_SELFSIG_MAX, &signature) : keyLength;
    int result = signatureLength > 0
                     ? OwnerTrust_Share_RegisterShare(grant, (uint32_t)grantLength, key, (uint32_t)keyLength,
                                                      signature, (uint32_t)signatureLength)
                     : signatureLength;
    WAllocator_Free(grant);
    WAllocator_Free(key);
    WAllocator_Free(signature);
    return result;
}

static json_t *ListGrants(void)
{
    // If the array cannot be created the loop is skipped and the reply at the end tries once more
    // with an empty one.
    json_t *grants = json_array();
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    for (uint32_t i = 0; grants && i < table->count; i++) {
        const OwnerTrustShareGrant *g = &table->grants[i];
        // The buffer only receives the verified address so that the call can answer yes or no. The
        // "mail" listed is the one in the grant.
        char mail[COMPUBLICKEY_MAIL_MAX + 1];
        // The new object's reference passes to the array, and "s:o" below passes the array to the
        // reply, so nothing is released here. The casts to json_int_t matter because json_pack
        // reads variable arguments, and "I" expects exactly that type.
        json_array_append_new(grants, json_pack("{ s:s s:s s:s s:i s:I s:I s:b s:b }", "grantId", g->grantId.text,
                                                "recipient", g->recipient.text, "mail", g->mail, "scope",
                                                (int)g->scope, "issuedAt", (json_int_t)g->issuedAt, "expiresAt",
                                                (json_int_t)g->expiresAt, "enrolled",
                                                OwnerTrust_Share_IsEnrolled(g) == 1, "mailVerified",
                                                OwnerTrust_Share_GetVerifiedMail(g, mail, sizeof mail) == 1));
    }
    return json_pack("{ s:i s:i s:o }", "result", 0, "epoch", (int)table->epoch, "grants",
                     grants ? grants : json_array());
}

/* The "share" commands: 0 with a reply, -1 unknown, -403 refused. */
static int Share(ComMessage *message, json_t *request, json_t **reply)
{
    // A missing or non-string "cmd" gives NULL here and is answered as an unknown command.
    const char *cmd = json_string_value(json_object_get(request, "cmd"));
    if (!cmd)
        return -1;
    if (strcmp(cmd, "install") == 0)
        *reply = OwnerTrust_Share_ResultJSON(Signed(request, "grant", OwnerTrust_Share_Install));
    else if (strcmp(cmd, "revoke") == 0)
        *reply = OwnerTrust_Share_ResultJSON(Signed(request, "instruction", OwnerTrust_Share_Revoke));
    else if (strcmp(cmd, "enroll") == 0)
        *reply = OwnerTrust_Share_ResultJSON(Enroll(message, request));
    else if (strcmp(cmd, "registershare") == 0)
        *reply = OwnerTrust_Share_ResultJSON(RegisterShare(request));
    else if (strcmp(cmd, "setnetwork") == 0) {
        // SetNetwork checks the sender itself. Its -403 must leave as a refusal without a reply,
        // while its other codes are wrapped in JSON like those of the remaining commands.
        int result = OwnerTrust_Share_SetNetwork(message, json_string_value(json_object_get(request, "network")));
        if (result == -403)
            return -403;
        *reply = OwnerTrust_Share_ResultJSON(result);
    } else if (strcmp(cmd, "list") == 0) {
        // The listing exposes recipients and mail addresses, so it asks for the owner scope first.
        if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1)
            return -403;
        *reply = ListGrants();
    } else {
        return -1;
    }
    return 0;
}

int OwnerTrust_Share_JSON_Received(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    // The method value is used as a C string below, so any other value type has to be turned away
    // before the cast.
    if (!message || !request || !reply || message->method.type != STRING)
        return -1;
    *reply = NULL;
    const char *method = (const char *)message->method.value;
    // "transfer" is a method of its own, not a "cmd" of "share", and its signed bytes also travel
    // under the key "grant".
    if (strcmp(method, "transfer") == 0) {
        *reply = OwnerTrust_Share_ResultJSON(Signed(request, "grant", OwnerTrust_Share_Transfer));
        return 0;
    }
    if (strcmp(method, "share") == 0)
        return Share(message, request, reply);
    return -1;
}

/* Network change */

int OwnerTrust_Share_SetNetwork(ComMessage *message, const char *network)
{
    /* Moving the controller to another network restarts it: owner level,
     * not the ordinary access a share holder or rights grantee has. */
    if (!message || message->cryptography.AES_Decrypted != 1 ||
        OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1)
        return -403;
    uuid id;
    ComValue value;
    // Two spellings are accepted: a bare uuid, or ComValue text whose parsed type is UUID. The
    // second is tried only when the first fails.
    int parsed = network && uuid_Parse(&id, network) == 0;
    if (!parsed && network && ComValue_Parse(network, &value) > 0 && value.type == UUID) {
        uuid_Set(&id, value.value);
        parsed = 1;
    }
    if (!parsed || uuid_IsEmpty(id.data)) {
        NLOG_WRN(TAG, "setnetwork refused — missing, unparseable or all-zero network id");
        return OT_SHARE_BAD_FORMAT;
    }
    // Asking for the current network is answered with -22 before anything is stored, so a repeated
    // request does not cause another restart.
    if (g_VaruRori.networkId.type == UUID && memcmp(g_VaruRori.networkId.value, id.data, 16) == 0)
        return OT_SHARE_SAME_NETWORK;
    if (VaruRori_SetNetworkId(&id) != 0)
        return OT_SHARE_PERSIST_FAILED;
    // Reached only after the new id was stored; a failed save returns above and leaves the device
    // running on its old network.
    VaruRori_Reboot(3000, VARURORI_REBOOT_NETWORK);
    return 0;
}

/* Session */

/* 1 while the session is a child of the current core session. A core
 * disposed and started again in the same process leaves the earlier
 * session behind (its owner is this module: neither the core session nor
 * the device frees it); it is disposed and a new one spawned. */
static int SessionLive(void)
{
    wComSession *core = VaruRori_GetCoreSession();
    if (!s_Session || !core)
        return 0;
    // Only addresses are compared. s_Session itself is not dereferenced, so the test also works
    // for a pointer whose session no longer belongs to this core.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&core->children); node; node = node->next)
        if (node->data == s_Session)
            return 1;
    return 0;
}

int OwnerTrust_Share_Initialize(void)
{
    // Runs on every call, even when the session is kept, so a repeated initialization also starts
    // from fresh share state.
    OwnerTrust_Share_Invalidate();
    // Returns 1 when the session is kept: either it is still a child of the core, or there is no
    // core under which a new one could be spawned.
    if (s_Session && (SessionLive() || !VaruRori_GetCoreSession()))
        return 1;
    VaruRori_UnSpawnSession(s_Session);
    s_Session = NULL;
    ComValue channel;
    ComValue_Clear(&channel);
    int parsed = ComValue_Parse("STRING(OwnerTrust)", &channel);
    if (parsed <= 0)
        NLOG_ERR("ComValue", "ComValue_QuickParse: Failed to parse string: \"%s\" error: %i", "STRING(OwnerTrust)",
                 parsed);
    int result = VaruRori_SpawnSession(&channel, "OwnerTrust", &s_Session);
    // A spawn that reports 0 but delivers no session is turned into -1, so 0 from this method
    // means that s_Session is usable.
    if (result != 0 || !s_Session) {
        NLOG_WRN(TAG, "VaruRori_SpawnSession(OwnerTrust): %i — no remote share channel", result);
        s_Session = NULL;
        return result != 0 ? result : -1;
    }
    s_Session->handlers.context = NULL;
    s_Session->handlers.NextMessage = NULL;
    s_Session->handlers.MessageReceived = NULL;
    // With the other handlers set to NULL, JSON requests are the one kind of message this module
    // takes from the session.
    s_Session->handlers.JSONMessageReceived = OwnerTrust_Share_JSON_Received;
    return 0;
}

void OwnerTrust_Share_Dispose(void)
{
    if (s_Session)
        VaruRori_UnSpawnSession(s_Session);
    // The pointer is cleared after the unspawn so that a later Initialize spawns a new session.
    // The change callback goes too, so its context may be released afterwards.
    s_Session = NULL;
    OwnerTrust_Share_Invalidate();
    OwnerTrust_Share_SetChangeCallback(NULL, NULL);
}

/* Resolution */

void OwnerTrust_Share_DropCache(void)
{
    s_CacheValid = 0;
    uuid_Clear(&s_CacheSigner);
    uuid_Clear(&s_CacheGrantId);
    memset(s_CacheFileHash, 0, sizeof s_CacheFileHash);
}

// A miss returns 0, which is no denial: the caller goes on to the full check.
static int CacheHit(const uuid *signer)
{
    if (!s_CacheValid || memcmp(s_CacheSigner.data, signer->data, 16) != 0)
        return 0;
    uint8_t hash[16];
    // A certificate file that was replaced or can no longer be read ends the hit, since the
    // remembered success was for the old content.
    if (ComPublicKey_GetHashFromFile(signer->text, hash) != 0 || memcmp(hash, s_CacheFileHash, 16) != 0)
        return 0;
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    // The grant is looked up by id, not kept as a pointer, because the table may have changed
    // since. A grant that was removed is not found, and one that has run out fails IsLive, so
    // either ends the cached access at once.
    for (uint32_t i = 0; i < table->count; i++)
        if (memcmp(table->grants[i].grantId.data, s_CacheGrantId.data, 16) == 0)
            return OwnerTrust_Share_IsLive(&table->grants[i]);
    return 0;
}

/* The key that validated the signer's request (the auth client's record
 * of it) must be the certificate's own, so a pin binds the signing key. */
static int SignerKeyIsTheCertificates(const uuid *signer, ComPublicKey *certificate)
{
    Auth_ClientKey *record = NULL;
    // Without an auth client or a key record for this signer the answer is 0, and Resolve then
    // denies.
    return g_AuthClient && Auth_Client_GetKey(signer->text, &record) == 0 && record &&
           OwnerTrust_Key_SameKey(ComPublicKey_GetKey(&record->publicKey), ComPublicKey_GetKey(certificate));
}

static int GrantMatches(const OwnerTrustShareGrant *g, const uuid *signer, const ComPublicKey *certificate)
{
    // A grant that names a recipient uuid is decided by that alone; its mail address is not used
    // as a second way in.
    if (!uuid_IsEmpty(g->recipient.data))
        return memcmp(g->recipient.data, signer->data, 16) == 0;
    // The test for an empty address keeps a grant with neither uuid nor mail from matching a
    // certificate that has no mail. Letter case is ignored.
    return g->mail[0] && strcasecmp(g->mail, certificate->mail) == 0;
}

/* The grant that the certificate answers to, or NULL. */
static const OwnerTrustShareGrant *TakeGrant(const uuid *signer, ComPublicKey *certificate)
{
    uint8_t hash[16];
    if (ComPublicKey_GetHash(certificate, hash) != 0)
        return NULL;
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    static const uint8_t none[16] = {0};
    for (uint32_t i = 0; i < table->count; i++) {
        const OwnerTrustShareGrant *g = &table->grants[i];
        if (!GrantMatches(g, signer, certificate))
            continue;
        // A grant whose pin equals none accepts the certificate whatever its hash; otherwise the
        // hashes must be equal. A mismatch is logged and the search goes on, as a later grant may
        // also match this signer.
        if (memcmp(g->keyPin, none, 16) == 0 || memcmp(g->keyPin, hash, 16) == 0)
            return g;
        NLOG_WRN(TAG, "Share grant %s matched %s but its key pin does not — refusing", g->grantId.text, signer->text);
    }
    return NULL;
}

static int Resolve(const uuid *signer, ComPublicKey *certificate)
{
    int owner = OwnerTrust_VerifyOwnerCert(certificate);
    // The share chain is tried only when the owner chain fails. Either one is enough, and both
    // codes go to the log when neither holds.
    int share = owner == 0 ? 0 : OwnerTrust_VerifyShareCert(certificate);
    if (owner != 0 && share != 0) {
        NLOG_WRN(TAG, "Share resolve: %s chains to neither the masterkey (%i) nor this device (%i) — denying",
                 signer->text, owner, share);
        return 0;
    }
    if (!SignerKeyIsTheCertificates(signer, certificate))
        return 0;
    const OwnerTrustShareGrant *grant = TakeGrant(signer, certificate);
    if (!grant || !OwnerTrust_Share_IsLive(grant))
        return 0;
    uint8_t fileHash[16];
    // The cache is filled only on success, so denials are worked out anew each time. If the file
    // cannot be hashed the access is still granted, just not remembered.
    if (ComPublicKey_GetHashFromFile(signer->text, fileHash) == 0) {
        uuid_Copy(&s_CacheSigner, signer);
        uuid_Copy(&s_CacheGrantId, &grant->grantId);
        memcpy(s_CacheFileHash, fileHash, 16);
        s_CacheValid = 1;
    }
    return 1;
}

int OwnerTrust_Share_ResolveForAuthorize(const uuid *signer, int32_t scope)
{
    // Shares answer for scope 0 alone and only on an owned device. Owners are excluded because
    // their access does not come from a grant.
    if (scope != 0 || !signer || uuid_IsEmpty(signer->data) || OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED ||
        OwnerTrust_IsOwnerUuid(signer) == 1)
        return 0;
    // With no grants there is nothing to match, so the certificate file is not loaded.
    if (OwnerTrust_Share_GetTable()->count == 0)
        return 0;
    if (CacheHit(signer))
        return 1;
    ComPublicKey *certificate = NULL;
    if (ComPublicKey_InitializePtr(signer->text, 0, &certificate) != 1 || !ComPublicKey_IsValid(certificate)) {
        // The certificate is disposed on this path as well, because loading may have succeeded
        // while the validity test failed.
        ComPublicKey_DisposePtr(&certificate);
        return 0;
    }
    int result = Resolve(signer, certificate);
    ComPublicKey_DisposePtr(&certificate);
    return result;
}
