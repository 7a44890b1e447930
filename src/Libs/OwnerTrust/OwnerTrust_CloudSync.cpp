/* Owner-certificate sync: pending owners are promoted once the auth server
 * hands out a master-signed certificate carrying exactly their key, shared
 * users' mail certificates are fetched the same way, and the stored
 * certificates of verified owners are checked again at start.
 *
 * The request's callback only stages what came back; owner records change
 * in the work step alone. */
#include "Libs/OwnerTrust/OwnerTrust_Share.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSession.h"

#include <string.h>

static const char *const TAG = "OwnerTrust";
constexpr uint32_t SYNC_CERT_MAX = 1024;

// For both poll timers 0 means not armed: the next work step then sets a first delay instead of
// polling at once.
static uint64_t s_NextPoll;
static uint32_t s_OwnerCursor;
static uint64_t s_ShareNextPoll;
static int32_t s_ShareCursor;
// The user the last share poll asked for; a share reply must carry this id to be stored.
static uuid s_SharePolled;
// Owner and share polls share this flag, so one request at a time is outstanding and one staging
// buffer is enough.
static uint8_t s_PollInFlight;
static uint8_t *s_StagedCert;
static uint32_t s_StagedCertSize;
static uint8_t s_StagedIsShare;
static uint8_t s_BootVerifyDeferred;
static uint64_t s_BootVerifyRetryAt;        /* a deferral for an internal fault waits this long */
// Counts certificates that passed the master key check but were still refused, because they name
// no owner here or do not carry the pending key.
static uint32_t s_DeniedCerts;

/* Two distinct addresses mark the kind of poll in the callback's context. */
static uint8_t s_OwnerMark, s_ShareMark;

int32_t OwnerTrust_CloudSync_GetDeniedCerts(void)
{
    return (int32_t)s_DeniedCerts;
}

// Wipes the bytes before freeing them and clears the pointer, so a repeated call does nothing.
static void DropStaged(void)
{
    if (s_StagedCert) {
        memset(s_StagedCert, 0, s_StagedCertSize);
        WAllocator_Free(s_StagedCert);
    }
    s_StagedCert = NULL;
    s_StagedCertSize = 0;
    s_StagedIsShare = 0;
}

void OwnerTrust_CloudSync_Dispose(void)
{
    DropStaged();
    s_NextPoll = s_ShareNextPoll = 0;
    s_OwnerCursor = 0;
    s_ShareCursor = 0;
    uuid_Clear(&s_SharePolled);
    s_PollInFlight = 0;
    s_BootVerifyDeferred = 0;
    s_BootVerifyRetryAt = 0;
    s_DeniedCerts = 0;
}

// Restarts the share round from its first entry. The zero timer makes the next SharePoll arm the
// first delay, so the request follows shortly after rather than immediately.
void OwnerTrust_CloudSync_KickShareSync(void)
{
    s_ShareNextPoll = 0;
    s_ShareCursor = 0;
}

/* Request and reply */

int OwnerTrust_CloudSync_SendGetPublicKey(const uuid *id, int share)
{
    if (!id || !g_AuthClient || !g_AuthClient->session)
        return -1;
    ComMessage *message = NULL;
    if (CloudClientSession_CreateMessage(g_AuthClient->session, ComMessage_Type_Request, "GetPublicKey", -1,
                                         &message) != 0 || !message)
        return -1;
    // The body is 17 bytes: the format version 1 and the 16 raw bytes of the id. The mark passed
    // as context is how the callback later tells a share reply from an owner reply.
    if (Buffer_AddUInt8(&message->body, 1) != 0 || Buffer_AddBuffer(&message->body, id->data, 16) != 0 ||
        CloudClientSession_SendMessage(g_AuthClient->session, message, OWNERTRUST_SYNC_TIMEOUT_MS,
                                       OWNERTRUST_SYNC_RETRIES, OwnerTrust_CloudSync_GetPublicKey_Callback,
                                       share ? &s_ShareMark : &s_OwnerMark) != 0) {
        // A message that was not sent is still owned here and has to be destroyed; after a
        // successful send it is left to the session.
        wComSession_DestroyMessage(g_AuthClient->session->session, message);
        return -2;
    }
    s_PollInFlight = 1;
    return 0;
}

// Copies the bytes, since they lie in the reply's own buffer. A newer reply replaces one not yet
// applied, and if memory runs out nothing is staged and a later poll asks again.
static void Stage(const uint8_t *bytes, uint32_t length, int share)
{
    DropStaged();
    s_StagedCert = (uint8_t *)WAllocator_Alloc(length);
    if (!s_StagedCert)
        return;
    memcpy(s_StagedCert, bytes, length);
    s_StagedCertSize = length;
    s_StagedIsShare = (uint8_t)share;
}

int OwnerTrust_CloudSync_GetPublicKey_Callback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                               uint64_t now)
{
    (void)message;
    (void)now;
    // A request that ends without a usable reply must also release the flag, or no further poll
    // would start.
    if (event == ComMessage_Event_REMOVED) {
        s_PollInFlight = 0;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    s_PollInFlight = 0;
    Buffer *body = &reply->body;
    const uint8_t *at = Buffer_GetReadPtr(body);
    uint32_t length = body->unread;
    if (length < 1 || at[0] != 1) {
        NLOG_WRN(TAG, "GetPublicKey: unknown response version %u", length ? (unsigned)at[0] : 0u);
        return 1;
    }
    // The second byte is a signed status, and anything but 0 means that no certificate follows.
    if (length < 2 || (int8_t)at[1] != 0)
        return 1;
    // What remains after version and status is the certificate: a 2 byte reply leaves 0 and is
    // refused, while 1026 bytes leave 1024, the largest size accepted.
    uint32_t size = length - 2;
    if (size < 1 || size > SYNC_CERT_MAX) {
        NLOG_WRN(TAG, "GetPublicKey: refusing a %u byte payload", (unsigned)size);
        return 1;
    }
    Stage(at + 2, size, context == &s_ShareMark);
    return 1;
}

/* Promotion */

static int Promote_Check(ComPublicKey *certificate, int slot)
{
    const OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[slot];
    // Only a pending owner (state 1) can be promoted, so a certificate for an already verified
    // owner changes nothing.
    if (owner->state != 1)
        return -1;
    // The key blob of the pending record is parsed into a temporary record just for the
    // comparison. A pending key that cannot be read refuses the promotion, because there is
    // nothing to match the certificate against.
    ComPublicKey *pending = NULL;
    int result = ComPublicKey_InitializePtr(NULL, 0, &pending) >= 0 && pending
                     ? OwnerTrust_Key_FromBlob(pending, owner->key, owner->keyLength)
                     : -3;
    if (result < 0 || !ComPublicKey_IsValid(pending)) {
        NLOG_ERR(TAG, "Pending owner %s has no readable pending key (%i) — refusing to promote", owner->id.text,
                 result);
        ComPublicKey_DisposePtr(&pending);
        return -3;
    }
    int matches = OwnerTrust_CertMatchesPending(certificate, pending);
    ComPublicKey_DisposePtr(&pending);
    if (!matches) {
        s_DeniedCerts++;
        NLOG_WRN(TAG, "Refused a masterkey-signed cert for %s: it does not match the pending key of that owner "
                      "(deniedCerts=%u)", certificate->id.text, (unsigned)s_DeniedCerts);
        return -3;
    }
    return 0;
}

// 0 promoted; -1 device unowned or owner not pending; -2 null or failing the master chain; -3 no
// such owner, unreadable pending key or another key; -4 could not be saved. The chain check comes
// first, so the id and key are judged only on a certificate the master key has signed.
int OwnerTrust_PromotePendingWithCert(ComPublicKey *certificate)
{
    if (!certificate)
        return -2;
    if (OwnerTrust_GetState() == OWNERTRUST_STATE_UNOWNED)
        return -1;
    int result = OwnerTrust_VerifyOwnerCert(certificate);
    if (result != 0) {
        if (result != -9)
            NLOG_WRN(TAG, "Owner cert rejected by the masterkey chain check: %i", result);
        return -2;
    }
    // A master signature alone does not make an owner: the id must already be in this device's
    // list.
    int slot = OwnerTrust_FindOwner(&certificate->id);
    if (slot < 0) {
        s_DeniedCerts++;
        NLOG_WRN(TAG, "Refused a masterkey-signed cert for %s: this device is owned by other identities "
                      "(deniedCerts=%u)", certificate->id.text, (unsigned)s_DeniedCerts);
        return -3;
    }
    result = Promote_Check(certificate, slot);
    if (result != 0)
        return result;
    result = OwnerTrust_SetVerifiedOwner(certificate);
    // The record stays pending when saving fails, so the regular owner poll fetches the
    // certificate again.
    if (result != 0) {
        NLOG_ERR(TAG, "Could not persist the verified owner (%i) — staying Pending, will retry", result);
        return -4;
    }
    // Runs only after the new record is stored, so that the next lookup parses the key from the
    // verified record.
    OwnerTrust_Authorize_InvalidatePin();
    OwnerTrust_Share_NotifyChange();
    return 0;
}

/* Boot verification */

/* Codes of the certificate check that reject the certificate itself; the
 * others (master key unavailable, the clock unset) say nothing about it. */
static int IsDefiniteRejection(int code)
{
    return code == -2 || code == -3 || code == -5 || code == -6 || code == -7 || code == -8 || code == -10 ||
           code == -11;
}

/* 1 keep, 0 downgrade, 2 deferred. */
static int BootVerify_Owner(int slot)
{
    const OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[slot];
    ComPublicKey *cert = NULL;
    int result = OwnerTrust_GetOwnerKey(slot, &cert);
    // This code is treated as a fault on the device's side and not as a bad certificate, so the
    // owner is kept and checked again later.
    if (result == -3)
        return 2;
    if (result != 0) {
        NLOG_ERR(TAG, "Verified owner %s with no readable owner cert (%i) — downgrading to Pending", owner->id.text,
                 result);
        return 0;
    }
    result = OwnerTrust_VerifyOwnerCert(cert);
    ComPublicKey_DisposePtr(&cert);
    if (result == 0)
        return 1;
    // A code such as -9 is not in the list of definite rejections: the owner stays verified for
    // now and the check is repeated.
    if (!IsDefiniteRejection(result))
        return 2;
    NLOG_WRN(TAG, "STORED OWNER CERT FOR %s FAILED RE-VERIFICATION AGAINST THE MASTERKEY (%i) — downgrading that "
                  "owner to Pending", owner->id.text, result);
    return 0;
}

// 0 if the device is not in the owned state, 1 if every verified owner passed, -1 if at least one
// was downgraded, -2 if none was but a check was put off. A downgrade hides a deferral in the
// result, so the work step looks at s_BootVerifyDeferred instead.
int OwnerTrust_CloudSync_BootVerify(void)
{
    if (OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED)
        return 0;
    int downgraded = 0, deferred = 0;
    for (uint32_t i = 0; i < g_OwnerTrust.ownerCount; i++) {
        if (g_OwnerTrust.owners[i].state != 2)
            continue;
        int verdict = BootVerify_Owner((int)i);
        if (verdict == 2) {
            deferred = 1;
        } else if (verdict == 0) {
            // The id is copied so that the downgrade does not read its argument from the record it
            // is changing.
            uuid id = g_OwnerTrust.owners[i].id;
            OwnerTrust_DowngradeOwner(&id);
            downgraded = 1;
        }
    }
    OwnerTrust_Authorize_InvalidatePin();
    /* An owner whose check could not end stays due, whatever happened to
     * the others in this pass: clearing it here would keep that owner
     * verified unchecked for the rest of the run. */
    s_BootVerifyDeferred = (uint8_t)deferred;
    if (downgraded) {
        if (g_OwnerTrust.ownerCount > 0 && (!g_OwnerTrust.owners[0].key || !g_OwnerTrust.owners[0].keyLength))
            NLOG_ERR(TAG, "Downgraded but no pending key remains — the device is unusable remotely until a factory "
                          "reset (PP §13)");
        return -1;
    }
    return deferred ? -2 : 1;
}

/* Work */

static void ApplyStaged(void)
{
    if (!s_StagedCert)
        return;
    uint8_t *bytes = s_StagedCert;
    uint32_t size = s_StagedCertSize;
    int share = s_StagedIsShare;
    // The statics let go of the buffer before it is used, so it has a single owner and DropStaged
    // cannot free it a second time.
    s_StagedCert = NULL;
    s_StagedCertSize = 0;
    ComPublicKey *cert = NULL;
    int result = ComPublicKey_InitializePtr(NULL, 0, &cert) >= 0 && cert ? OwnerTrust_Key_FromBlob(cert, bytes, (int32_t)size)
                                                                          : -1;
    memset(bytes, 0, size);
    WAllocator_Free(bytes);
    // A share reply is matched against the id asked for, as it is stored without passing through
    // promotion. An owner reply needs no such test here, because promotion looks its id up in the
    // owner list and compares the key.
    if (result < 0 || !ComPublicKey_IsValid(cert)) {
        NLOG_WRN(TAG, "GetPublicKey: could not parse the returned key (%i)", result);
    } else if (share && memcmp(cert->id.data, s_SharePolled.data, 16) != 0) {
        NLOG_WRN(TAG, "GetPublicKey: share reply names %s, asked for %s — dropped", cert->id.text, s_SharePolled.text);
    } else if (share) {
        OwnerTrust_Share_StoreMailCert(cert);
    } else {
        OwnerTrust_PromotePendingWithCert(cert);
    }
    ComPublicKey_DisposePtr(&cert);
}

static int NextPending(uint32_t from)
{
    for (uint32_t i = from; i < g_OwnerTrust.ownerCount; i++)
        if (g_OwnerTrust.owners[i].state == 1)
            return (int)i;
    return -1;
}

// Asks for one pending owner per step, in slot order. With owner states 2, 1, 1 it polls slot 1,
// waits the short interval, polls slot 2, then returns the cursor to 0 and waits the idle
// interval. Without pending owners the timer is disarmed.
static void OwnerPoll(uint64_t now)
{
    if (NextPending(0) < 0) {
        s_NextPoll = 0;
        s_OwnerCursor = 0;
        return;
    }
    if (s_NextPoll == 0) {
        s_NextPoll = now + OWNERTRUST_SYNC_FIRST_MS;
        return;
    }
    if (now < s_NextPoll)
        return;
    int slot = NextPending(s_OwnerCursor);
    // Pending owners exist, but all of them lie before the cursor, so the round starts again after
    // the idle interval.
    if (slot < 0) {
        s_OwnerCursor = 0;
        s_NextPoll = now + OWNERTRUST_SYNC_IDLE_MS;
        return;
    }
    // Moved on before sending, so a failed request does not hold up the owners behind this one.
    s_OwnerCursor = (uint32_t)slot + 1;
    if (OwnerTrust_CloudSync_SendGetPublicKey(&g_OwnerTrust.owners[slot].id, 0) != 0) {
        s_NextPoll = now + OWNERTRUST_SYNC_IDLE_MS;
        return;
    }
    if (NextPending(s_OwnerCursor) >= 0) {
        s_NextPoll = now + OWNERTRUST_SYNC_NEXT_MS;
    } else {
        s_OwnerCursor = 0;
        s_NextPoll = now + OWNERTRUST_SYNC_IDLE_MS;
    }
}

static void SharePoll(uint64_t now)
{
    if (OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED) {
        s_ShareNextPoll = 0;
        return;
    }
    if (s_ShareNextPoll == 0) {
        s_ShareNextPoll = now + OWNERTRUST_SYNC_FIRST_MS;
        return;
    }
    // OwnerPoll runs first in the same step and may just have sent a request; the share poll then
    // keeps its due time and waits for that one to end.
    if (now < s_ShareNextPoll || s_PollInFlight)
        return;
    uuid next;
    if (OwnerTrust_Share_NextUnverifiedMail(&s_ShareCursor, &next) != 1) {
        s_ShareCursor = 0;
        s_ShareNextPoll = now + OWNERTRUST_SYNC_IDLE_MS;
        return;
    }
    // Noted before sending, since the reply is checked against it.
    uuid_Copy(&s_SharePolled, &next);
    s_ShareNextPoll = now + (OwnerTrust_CloudSync_SendGetPublicKey(&next, 1) == 0 ? OWNERTRUST_SYNC_NEXT_MS
                                                                                  : OWNERTRUST_SYNC_IDLE_MS);
}

// Returns the time the next poll is due, or 0 when no time is known, which includes waiting for a
// reply.
uint64_t OwnerTrust_CloudSync_Work(uint64_t now)
{
    // Deferred checks wait until the clock is set. The retry time starts at 0, so the first
    // attempt comes as soon as that holds, and later ones are spaced apart.
    if (s_BootVerifyDeferred && OwnerTrust_GetState() == OWNERTRUST_STATE_OWNED && g_SystemTimeMS_IsSet &&
        now >= s_BootVerifyRetryAt) {
        OwnerTrust_CloudSync_BootVerify();
        if (s_BootVerifyDeferred)
            s_BootVerifyRetryAt = now + OWNERTRUST_SYNC_NEXT_MS;
    }
    // Must come before the polls: a new share poll overwrites s_SharePolled, against which the
    // staged reply is still to be checked.
    ApplyStaged();
    if (OwnerTrust_GetState() == OWNERTRUST_STATE_UNOWNED) {
        s_NextPoll = s_ShareNextPoll = 0;
        s_OwnerCursor = 0;
        return 0;
    }
    if (!g_AuthClient || !g_AuthClient->encryptedSession) {
        s_NextPoll = s_ShareNextPoll = 0;
        // Without the encrypted session no reply is awaited any more; leaving the flag set would
        // block polling after a reconnect.
        s_PollInFlight = 0;
        return 0;
    }
    if (s_PollInFlight)
        return 0;
    OwnerPoll(now);
    SharePoll(now);
    if (s_NextPoll && s_ShareNextPoll)
        return s_NextPoll < s_ShareNextPoll ? s_NextPoll : s_ShareNextPoll;
    return s_NextPoll ? s_NextPoll : s_ShareNextPoll;
}
