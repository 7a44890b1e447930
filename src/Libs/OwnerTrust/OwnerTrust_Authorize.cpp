/*
 * Decides whether a signer may act at a given scope and caches the parsed keys that owners'
 * signatures are checked with. OwnerTrust_AuthorizeMessage takes the signer id from a message only
 * if its signature was validated, asks OwnerTrust_Authorize, and logs refusals at a limited rate.
 * OwnerTrust_Authorize weighs the ownership state together with the owner list, shares and rights.
 * Pins are filled on demand, compared with the stored blob at each lookup, and dropped as a whole
 * through OwnerTrust_Authorize_InvalidatePin.
 */
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *const TAG = "OwnerTrust";
static constexpr uint64_t DENY_LOG_INTERVAL_MS = 1000;

/* Pin i belongs to owner slot i: the parsed key and a copy of the blob it
 * came from, so a changed blob is noticed by one comparison. */
typedef struct OwnerTrustPin {
    ComPublicKey *key;
    uint8_t *blob;
    uint16_t length;
} OwnerTrustPin;

static OwnerTrustPin s_Pins[OWNERTRUST_MAX_OWNERS];
// Monotonic time of the last denial let through to the log; 0 means there was none yet, so the
// first denial is not held back.
static uint64_t s_LastDenyLog;
static uint32_t s_DenySuppressed;

static void OwnerTrust_Pin_Drop(OwnerTrustPin *pin)
{
    ComPublicKey_DisposePtr(&pin->key);
    WAllocator_Free(pin->blob);
    pin->blob = nullptr;
    pin->length = 0;
}

// Keys handed out by OwnerTrust_GetPinnedSignerKey belong to the pins, so a caller must not hold
// one across this call.
void OwnerTrust_Authorize_InvalidatePin(void)
{
    for (uint32_t i = 0; i < OWNERTRUST_MAX_OWNERS; i++)
        OwnerTrust_Pin_Drop(&s_Pins[i]);
}

// The old pin goes first and the new fields are set only after parsing, the key check and the copy
// have all succeeded. A failure therefore leaves the slot empty, and the next lookup tries again
// instead of using a stale key.
static ComKey *OwnerTrust_Pin_Fill(OwnerTrustPin *pin, int slot, const uint8_t *material, uint16_t length)
{
    OwnerTrust_Pin_Drop(pin);
    ComPublicKey *key = nullptr;
    int result = OwnerTrust_GetOwnerKey(slot, &key);
    if (result != 0) {
        NLOG_ERR(TAG, "Could not parse the stored owner key for pinning: %i", result);
        return nullptr;
    }
    if (!ComPublicKey_IsValid(key)) {
        NLOG_ERR(TAG, "The stored owner key carries no RSA key");
        ComPublicKey_DisposePtr(&key);
        return nullptr;
    }
    uint8_t *copy = (uint8_t *)WAllocator_Alloc(length);
    if (!copy) {
        ComPublicKey_DisposePtr(&key);
        return nullptr;
    }
    memcpy(copy, material, length);
    pin->key = key;
    pin->blob = copy;
    pin->length = length;
    return ComPublicKey_GetKey(key);
}

ComKey *OwnerTrust_GetPinnedSignerKey(const uuid *id)
{
    int slot = OwnerTrust_FindOwner(id);
    if (slot < 0)
        return nullptr;
    const uint8_t *material;
    uint16_t length;
    OwnerTrust_Owner_AuthorizingBlob(&g_OwnerTrust.owners[slot], &material, &length);
    if (!material || !length) {
        NLOG_ERR(TAG, "The owner has no pinned key material — signatures cannot be verified");
        return nullptr;
    }
    OwnerTrustPin *pin = &s_Pins[slot];
    // Comparing the lengths first keeps memcmp inside both blobs.
    if (pin->key && pin->length == length && memcmp(pin->blob, material, length) == 0)
        return ComPublicKey_GetKey(pin->key);
    return OwnerTrust_Pin_Fill(pin, slot, material, length);
}

/* Scope 0 grounds, tried in this order: owner, live share, rights. */
static int OwnerTrust_Authorize_Access(const uuid *signer)
{
    if (OwnerTrust_FindOwner(signer) >= 0)
        return 1;
    if (OwnerTrust_Share_ResolveForAuthorize(signer, 0) == 1)
        return 1;
    return OwnerTrust_Rights_Authorizes(signer, 0) == 1;
}

// Scope 0 is open to everyone while the device is unowned, and afterwards needs one of the grounds
// above. Scopes 1 and 2 need an owned device and an owner record in state 2, so an owner still in
// state 1 passes scope 0 but not scope 1. Other scopes and unknown states are denied.
int OwnerTrust_Authorize(const uuid *signer, int32_t scope)
{
    int32_t state = OwnerTrust_GetState();
    if (state != OWNERTRUST_STATE_UNOWNED && state != OWNERTRUST_STATE_PENDING && state != OWNERTRUST_STATE_OWNED) {
        NLOG_ERR(TAG, "Authorize: unknown ownership state %i — denying", (int)state);
        return 0;
    }
    if (scope == 0) {
        if (state == OWNERTRUST_STATE_UNOWNED)
            return 1;
        return signer && OwnerTrust_Authorize_Access(signer);
    }
    if ((scope != 1 && scope != 2) || state != OWNERTRUST_STATE_OWNED)
        return 0;
    int slot = OwnerTrust_FindOwner(signer);
    return slot >= 0 && g_OwnerTrust.owners[slot].state == 2;
}

static const char *OwnerTrust_MethodText(ComMessage *message)
{
    if (message->method.type == STRING) {
        // The terminator bounds the text before it is printed with %s.
        message->method.value[COMVALUE_STRING_MAX] = 0;
        return (const char *)message->method.value;
    }
    return ComValue_Type_ToString(message->method.type);
}

static void OwnerTrust_LogDenial(ComMessage *message, const uuid *signer, int32_t scope)
{
    char suffix[48] = "";
    if (s_DenySuppressed)
        snprintf(suffix, sizeof(suffix), " (+%u denials suppressed)", (unsigned)s_DenySuppressed);
    if (!NLog_ShouldLog(NLOG_LEVEL_WRN, TAG))
        return;
    int unsigned_ = uuid_IsEmpty(signer->data);
    char method[COMVALUE_STRING_MAX + 1];
    snprintf(method, sizeof(method), "%s", OwnerTrust_MethodText(message));
    NLOG_WRN(TAG, "Denied: signer %s, scope %i, ownership state %i, method %s, src %s%s%s",
             unsigned_ ? "(unsigned)" : signer->text, (int)scope, (int)OwnerTrust_GetState(), method,
             ComValue_ToString(&message->src), unsigned_ ? " — the request carried no validated signature" : "",
             suffix);
}

// At most one denial per second reaches the log. With denials at 5000, 5200, 5900 and 6000 ms, the
// first is logged, the next two are counted, and the last is logged with "+2 denials suppressed".
int OwnerTrust_AuthorizeMessage(ComMessage *message, int32_t scope)
{
    if (!message)
        return 0;
    uuid signer;
    // The signer stays empty without a validated signature, so an id that a message merely claims
    // earns no rights.
    uuid_Clear(&signer);
    if (message->cryptography.RSA_Validated == 1)
        uuid_Set(&signer, message->signerId);
    if (OwnerTrust_Authorize(&signer, scope) == 1)
        return 1;
    uint64_t now = SystemMonotonicMS(nullptr);
    if (s_LastDenyLog != 0 && now < s_LastDenyLog + DENY_LOG_INTERVAL_MS) {
        s_DenySuppressed++;
        return 0;
    }
    OwnerTrust_LogDenial(message, &signer, scope);
    s_LastDenyLog = now;
    s_DenySuppressed = 0;
    return 0;
}

// A share can grant scope 0 alone; for other scopes it is not even looked up.
int OwnerTrust_Share_Authorizes(const uuid *signer, int32_t scope)
{
    return scope == 0 && OwnerTrust_Share_ResolveForAuthorize(signer, 0) == 1;
}
