/* Share recipients: the binding of an invited user's key (its own identity
 * certificate, or a bare key the device signs into a Share certificate),
 * the confirmation of its mail by a master-signed mail certificate, and
 * the mail addresses that follow from it. */
#include "Libs/OwnerTrust/OwnerTrust_Share.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/File/File.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Attest.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Platform/Platform.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *const TAG = "OwnerTrust";
constexpr uint32_t POSSESSION_KEY_MAX = 512;

/* A record loaded from a key file; the file's absence leaves it without key. */
static ComPublicKey *LoadRecord(const char *path)
{
    ComPublicKey *record = NULL;
    if (ComPublicKey_InitializePtr(NULL, 0, &record) < 0 || !record)
        return NULL;
    if (ComPublicKey_LoadFromFile(record, path) != 0)
        ComPublicKey_Dispose(record), record = NULL;
    return record;
}

static ComPublicKey *LoadBound(const uuid *id)
{
    char path[160];
    snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(id->text));
    return LoadRecord(path);
}

static void MailPath(const char *idText, char *out, size_t size)
{
    snprintf(out, size, "%s/%s.mail", COMPUBLICKEY_FOLDER, idText);
}

static void DeviceUuid(uuid *out)
{
    uuid_Clear(out);
    ComID_ToUUID(&g_VaruRori.deviceId, out);
}

static int SameRsaKey(ComPublicKey *a, ComPublicKey *b)
{
    return OwnerTrust_Key_SameKey(ComPublicKey_GetKey(a), ComPublicKey_GetKey(b));
}

static int IsIdentityFor(ComPublicKey *record, const uuid *recipient)
{
    return ComPublicKey_IsValid(record) && memcmp(record->id.data, recipient->data, 16) == 0 &&
           OwnerTrust_VerifyOwnerCert(record) == 0;
}

static int IsDeviceSignedShape(const ComPublicKey *record)
{
    uuid device;
    DeviceUuid(&device);
    return record->isSigned && record->version >= 3 && record->keyType == OWNERTRUST_KEY_SHARE &&
           memcmp(record->signerId.data, device.data, 16) == 0;
}

/* 1 identity, 0 bare key, or -1, -4, -8, -9. */
static int ClassifySubmittedKey(ComPublicKey *key, const uuid *recipient)
{
    int ownerSigned = ComPublicKey_IsValid(key) && OwnerTrust_Key_IsOwnerType(key->keyType) && key->isSigned;
    if (ownerSigned && !uuid_IsEmpty(recipient->data) && memcmp(key->id.data, recipient->data, 16) == 0) {
        int result = OwnerTrust_VerifyOwnerCert(key);
        if (result == 0 || result == -9)
            return result == 0 ? 1 : -9;
        if (result == -8) {
            NLOG_WRN(TAG, "Share bind refused: identity cert %s has expired", key->id.text);
            return -8;
        }
        NLOG_WRN(TAG, "Share bind refused: identity cert %s does not chain to the root (%i)", key->id.text, result);
        return OT_SHARE_BAD_SIGNATURE;
    }
    if (ownerSigned) {
        NLOG_WRN(TAG, "Share bind refused: a signed owner-class key for %s was submitted under %s", key->id.text,
                 uuid_IsEmpty(recipient->data) ? "(none)" : recipient->text);
        return OT_SHARE_BAD_FORMAT;
    }
    return 0;
}

/* 1 when the recipient's existing file already binds it. */
static int ExistingCertIsBound(ComPublicKey *existing, ComPublicKey *deviceKey, const uuid *recipient,
                               int newIsIdentity, int *existingIsIdentity)
{
    *existingIsIdentity = 0;
    if (!existing || !ComPublicKey_IsValid(existing))
        return 0;
    if (IsDeviceSignedShape(existing)) {
        int result = OwnerTrust_VerifyShareCertWith(existing, deviceKey);
        if (result == 0)
            return 1;
        if (result == -4 || result == -9) {
            NLOG_WRN(TAG, "Share bind: certs/%s.public looks device-signed but cannot be verified now (%i) — "
                          "treating it as bound (fail closed)", recipient->text, result);
            return 1;
        }
        return 0;
    }
    if (IsIdentityFor(existing, recipient)) {
        *existingIsIdentity = 1;
        return newIsIdentity ? 0 : 1;
    }
    return 0;
}

/* The possession proof: a signature by the submitted key over the uuid and
 * the key's public bytes. */
static int PossessionHolds(ComPublicKey *key, const uuid *recipient, const uint8_t *signature, uint32_t length)
{
    uint8_t data[16 + POSSESSION_KEY_MAX];
    uint32_t keyLength = 0;
    memcpy(data, recipient->data, 16);
    if (ComKey_ToBytes(ComPublicKey_GetKey(key), ComKey_Export_PUBLIC, data + 16, POSSESSION_KEY_MAX, &keyLength) != 0)
        return 0;
    return ComKey_VerifySignature(ComPublicKey_GetKey(key), data, 16 + keyLength, signature, length) == 0;
}

/* What a bind needs besides the submitted key: the recipient's existing
 * file and the device's own record, read before any check runs. */
typedef struct ShareBind {
    uuid recipient;
    ComPublicKey *key;              /* the submitted record */
    ComPublicKey *existing;         /* the recipient's file, or NULL */
    ComPublicKey *device;           /* the device's own record, or NULL */
    int identity;                   /* the submission is an identity certificate */
    int existingIsIdentity;
    const char *who;                /* "Share enroll" or "RegisterShare" */
} ShareBind;

static void Bind_Read(ShareBind *b)
{
    b->existing = LoadBound(&b->recipient);
    uuid device;
    if (b->existing && OwnerTrust_Attest_GetDeviceSigner(NULL, &device) == 0)
        b->device = LoadBound(&device);
}

static void Bind_Dispose(ShareBind *b)
{
    ComPublicKey_DisposePtr(&b->key);
    ComPublicKey_DisposePtr(&b->existing);
    ComPublicKey_DisposePtr(&b->device);
}

static int Bind_ParseKey(ShareBind *b, const uint8_t *bytes, uint32_t length)
{
    if (ComPublicKey_InitializePtr(NULL, 0, &b->key) < 0 || !b->key)
        return OT_SHARE_PERSIST_FAILED;
    uint32_t used = length;
    if (ComPublicKey_FromBytes(b->key, bytes, &used) <= 0 || !ComPublicKey_IsValid(b->key)) {
        NLOG_WRN(TAG, "%s refused: the recipient public key does not parse", b->who);
        return OT_SHARE_BAD_FORMAT;
    }
    int kind = ClassifySubmittedKey(b->key, &b->recipient);
    if (kind < 0)
        return kind;
    b->identity = kind;
    if (!kind) {
        uuid_Copy(&b->key->id, &b->recipient);
        ComPublicKey_SetVersion(b->key, 3);
        b->key->keyType = OWNERTRUST_KEY_SHARE;
    }
    return 0;
}

/* Existing binding, possession and the device's signature. */
static int Bind_Finish(ShareBind *b, uint64_t expiresAt, const uint8_t *signature, uint32_t signatureLength)
{
    if (ExistingCertIsBound(b->existing, b->device, &b->recipient, b->identity, &b->existingIsIdentity))
        return OT_SHARE_ALREADY_ENROLLED;
    if (!PossessionHolds(b->key, &b->recipient, signature, signatureLength)) {
        NLOG_WRN(TAG, "%s refused: not self-signed by the submitted key (possession)", b->who);
        return OT_SHARE_BAD_SIGNATURE;
    }
    if (!b->identity) {
        ComKey *signer = NULL;
        uuid device;
        if (OwnerTrust_Attest_GetDeviceSigner(&signer, &device) != 0 || !signer) {
            NLOG_ERR(TAG, "%s: no device signer — cannot bind (fail closed)", b->who);
            return OT_SHARE_PERSIST_FAILED;
        }
        if (ComPublicKey_Sign(b->key, expiresAt, &device, signer) != 0) {
            NLOG_ERR(TAG, "%s: device signature over the recipient key failed", b->who);
            return OT_SHARE_PERSIST_FAILED;
        }
    }
    return 0;
}

static int Bind_Save(ShareBind *b)
{
    if (ComPublicKey_Save(b->key) != 0) {
        NLOG_ERR(TAG, "%s: could not persist the bound cert", b->who);
        return OT_SHARE_PERSIST_FAILED;
    }
    return 0;
}

static void Bind_Done(const ShareBind *b)
{
    OwnerTrust_Share_DropCache();
    OwnerTrust_Share_NotifyChange();
    if (!b->identity)
        OwnerTrust_CloudSync_KickShareSync();
}

static const OwnerTrustShareGrant *FindInvitation(const uuid *recipient)
{
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    for (uint32_t i = 0; i < table->count; i++) {
        const OwnerTrustShareGrant *g = &table->grants[i];
        if (!uuid_IsEmpty(g->recipient.data) && memcmp(g->recipient.data, recipient->data, 16) == 0 &&
            OwnerTrust_Share_IsLive(g))
            return g;
    }
    return NULL;
}

static int Enroll_Run(ShareBind *b, const uint8_t *key, uint32_t keyLength, const uint8_t *signature,
                      uint32_t signatureLength)
{
    int result = Bind_ParseKey(b, key, keyLength);
    if (result != 0)
        return result;
    const OwnerTrustShareGrant *invite = FindInvitation(&b->recipient);
    if (!invite)
        return OT_SHARE_NO_INVITE;
    if (OwnerTrust_IsOwnerUuid(&b->recipient) == 1) {
        NLOG_WRN(TAG, "Share enroll refused: %s is an owner of this device (a self-share)", b->recipient.text);
        return OT_SHARE_IS_OWNER;
    }
    if (!b->identity)
        ComPublicKey_SetMail(b->key, invite->mail);
    if (!g_SystemTimeMS_IsSet || SystemTimeMS(NULL) / 1000 >= invite->issuedAt + OWNERTRUST_SHARE_INVITE_WINDOW_S)
        return OT_SHARE_INVITE_EXPIRED;
    return Bind_Finish(b, invite->expiresAt, signature, signatureLength);
}

int OwnerTrust_Share_Enroll(const uuid *recipient, const uint8_t *key, uint32_t keyLength, const uint8_t *signature,
                            uint32_t signatureLength)
{
    if (!recipient || uuid_IsEmpty(recipient->data) || !key || !keyLength || !signature || !signatureLength)
        return OT_SHARE_BAD_FORMAT;
    ShareBind b;
    memset(&b, 0, sizeof b);
    uuid_Copy(&b.recipient, recipient);
    b.who = "Share enroll";
    Bind_Read(&b);
    g_WStackRun_HostDepth++;
    int result = Enroll_Run(&b, key, keyLength, signature, signatureLength);
    g_WStackRun_HostDepth--;
    if (result == 0)
        result = Bind_Save(&b);
    if (result == 0)
        Bind_Done(&b);
    Bind_Dispose(&b);
    return result;
}

/* RegisterShare */

static int Register_Table(const OwnerTrustShareGrant *grant, int *installed)
{
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    for (uint32_t i = 0; i < table->tombstoneCount; i++)
        if (memcmp(table->tombstones[i], grant->grantId.data, 16) == 0)
            return OT_SHARE_REVOKED;
    if (grant->epoch != table->epoch)
        return OT_SHARE_STALE_EPOCH;
    *installed = 0;
    for (uint32_t i = 0; i < table->count; i++)
        if (memcmp(table->grants[i].grantId.data, grant->grantId.data, 16) == 0)
            *installed = 1;
    if (!*installed && table->count >= OWNERTRUST_SHARE_MAX_GRANTS) {
        NLOG_WRN(TAG, "RegisterShare: table is full (%i grants) — refusing (never evicting)", (int)table->count);
        return OT_SHARE_TABLE_FULL;
    }
    return 0;
}

static int Register_Commit(ShareBind *b, const OwnerTrustShareGrant *grant)
{
    OwnerTrustShareTable *next = (OwnerTrustShareTable *)WAllocator_Alloc(sizeof(OwnerTrustShareTable));
    int result = OT_SHARE_PERSIST_FAILED;
    if (next) {
        *next = *OwnerTrust_Share_GetTable();
        next->grants[next->count++] = *grant;
        result = OwnerTrust_Share_Commit(next);
        WAllocator_Free(next);
    }
    if (result == 0)
        return 0;
    if (!b->existingIsIdentity) {
        File_Remove(ComPublicKey_GetPath(b->recipient.text));
        NLOG_ERR(TAG, "RegisterShare: grant commit failed (%i) — rolled back the bound cert", result);
    } else {
        NLOG_ERR(TAG, "RegisterShare: grant commit failed (%i) — the identity cert for %s stays on file (it may "
                      "back another grant)", result, b->recipient.text);
    }
    return result;
}

static int Register_Run(ShareBind *b, const OwnerTrustShareGrant *grant, const uint8_t *key, uint32_t keyLength,
                        const uint8_t *signature, uint32_t signatureLength, int *installed)
{
    int result = OwnerTrust_Share_ValidateGrant(grant);
    if (result != 0)
        return result;
    if (uuid_IsEmpty(grant->recipient.data))
        return OT_SHARE_BAD_FORMAT;
    if (OwnerTrust_IsOwnerUuid(&grant->recipient) == 1) {
        NLOG_WRN(TAG, "RegisterShare refused: recipient %s is an owner of this device (a self-share)",
                 grant->recipient.text);
        return OT_SHARE_IS_OWNER;
    }
    result = Register_Table(grant, installed);
    if (result == 0)
        result = Bind_ParseKey(b, key, keyLength);
    if (result != 0)
        return result;
    if (!b->identity)
        ComPublicKey_SetMail(b->key, grant->mail);
    return Bind_Finish(b, grant->expiresAt, signature, signatureLength);
}

int OwnerTrust_Share_RegisterShare(const uint8_t *grantBytes, uint32_t grantLength, const uint8_t *key,
                                   uint32_t keyLength, const uint8_t *signature, uint32_t signatureLength)
{
    OwnerTrustShareGrant grant;
    if (grantLength != OWNERTRUST_SHARE_GRANT_SIZE || !key || !keyLength || !signature || !signatureLength ||
        OwnerTrust_Share_ParseGrant(grantBytes, grantLength, &grant) != 0)
        return OT_SHARE_BAD_FORMAT;
    ShareBind b;
    memset(&b, 0, sizeof b);
    uuid_Copy(&b.recipient, &grant.recipient);
    b.who = "RegisterShare";
    if (!uuid_IsEmpty(grant.recipient.data))
        Bind_Read(&b);
    g_WStackRun_HostDepth++;
    int installed = 0;
    int result = Register_Run(&b, &grant, key, keyLength, signature, signatureLength, &installed);
    g_WStackRun_HostDepth--;
    if (result == 0)
        result = Bind_Save(&b);
    if (result == 0 && !installed)
        result = Register_Commit(&b, &grant);
    if (result == 0)
        Bind_Done(&b);
    Bind_Dispose(&b);
    return result;
}

/* Enrolled and confirmed */

/* The recipient's bound certificate when it is valid: 1 identity, 2
 * device-signed, 0 none (record disposed). */
static int LoadEnrolled(const OwnerTrustShareGrant *grant, ComPublicKey **out)
{
    *out = NULL;
    if (!grant || uuid_IsEmpty(grant->recipient.data))
        return 0;
    ComPublicKey *record = LoadBound(&grant->recipient);
    if (!record)
        return 0;
    if (!ComPublicKey_IsValid(record) || memcmp(record->id.data, grant->recipient.data, 16) != 0) {
        ComPublicKey_DisposePtr(&record);
        return 0;
    }
    int kind = IsDeviceSignedShape(record) ? (OwnerTrust_VerifyShareCert(record) == 0 ? 2 : 0)
                                           : (OwnerTrust_VerifyOwnerCert(record) == 0 ? 1 : 0);
    if (!kind)
        ComPublicKey_DisposePtr(&record);
    *out = record;
    return kind;
}

int OwnerTrust_Share_IsEnrolled(const OwnerTrustShareGrant *grant)
{
    ComPublicKey *record = NULL;
    int kind = LoadEnrolled(grant, &record);
    ComPublicKey_DisposePtr(&record);
    return kind ? 1 : 0;
}

/* The confirmed mail of a device-signed binding: 1 and the mail cert, else 0. */
static int LoadMailCert(ComPublicKey *bound, ComPublicKey **out)
{
    char path[160];
    MailPath(bound->id.text, path, sizeof path);
    *out = LoadRecord(path);
    if (*out && ComPublicKey_IsValid(*out) && OwnerTrust_VerifyShareMailCert(*out) == 0 &&
        memcmp((*out)->id.data, bound->id.data, 16) == 0 && SameRsaKey(*out, bound) && (*out)->mail[0])
        return 1;
    ComPublicKey_DisposePtr(out);
    return 0;
}

int OwnerTrust_Share_GetVerifiedMail(const OwnerTrustShareGrant *grant, char *buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return -1;
    buffer[0] = 0;
    ComPublicKey *bound = NULL, *mail = NULL;
    int kind = LoadEnrolled(grant, &bound);
    const char *text = NULL;
    if (kind == 1)
        text = bound->mail;
    else if (kind == 2 && LoadMailCert(bound, &mail))
        text = mail->mail;
    int result = 0;
    if (text && text[0])
        result = strlen(text) < capacity ? (snprintf(buffer, capacity, "%s", text), 1) : -2;
    ComPublicKey_DisposePtr(&bound);
    ComPublicKey_DisposePtr(&mail);
    return result;
}

static int Unexpired(const OwnerTrustShareGrant *g)
{
    return OwnerTrust_Share_CheckExpiry(g->expiresAt) == 0;
}

int OwnerTrust_Share_GetVerifiedMailList(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = 0;
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    size_t used = 0;
    for (uint32_t i = 0; i < table->count; i++) {
        char mail[COMPUBLICKEY_MAIL_MAX + 1];
        if (!Unexpired(&table->grants[i]) || OwnerTrust_Share_GetVerifiedMail(&table->grants[i], mail, sizeof mail) != 1)
            continue;
        size_t need = strlen(mail) + (used ? 1 : 0);
        if (used + need + 1 > size) {
            buffer[0] = 0;
            return -2;
        }
        used += (size_t)snprintf(buffer + used, size - used, "%s%s", used ? ";" : "", mail);
    }
    return 0;
}

int OwnerTrust_Share_HasMailCert(const uuid *id)
{
    if (!id)
        return 0;
    char path[160];
    MailPath(id->text, path, sizeof path);
    if (access(Platform_Path(path), F_OK) == 0)
        return 1;
    ComPublicKey *bound = LoadBound(id);
    int result = bound && ComPublicKey_IsValid(bound) && bound->isSigned && bound->version >= 3 &&
                 OwnerTrust_Key_IsOwnerType(bound->keyType) && memcmp(bound->id.data, id->data, 16) == 0;
    ComPublicKey_DisposePtr(&bound);
    return result;
}

int OwnerTrust_Share_NextUnverifiedMail(int32_t *cursor, uuid *out)
{
    if (!cursor || !out || *cursor < 0)
        return -1;
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    for (; *cursor < table->count; (*cursor)++) {
        const OwnerTrustShareGrant *g = &table->grants[*cursor];
        if (uuid_IsEmpty(g->recipient.data) || !Unexpired(g))
            continue;
        if (access(Platform_Path(ComPublicKey_GetPath(g->recipient.text)), F_OK) != 0 ||
            OwnerTrust_Share_HasMailCert(&g->recipient))
            continue;
        uuid_Copy(out, &g->recipient);
        (*cursor)++;
        return 1;
    }
    *cursor = table->count;
    return 0;
}

static void NotifyOwnerMailVerified(const OwnerTrustShareGrant *grant)
{
    if (!g_AuthClient || OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED)
        return;
    ComPublicKey owner;
    memset(&owner, 0, sizeof owner);
    if (OwnerTrust_GetOwnerCert(&owner) != 0 || !owner.mail[0]) {
        ComPublicKey_Dispose(&owner);
        return;
    }
    const char *who = grant->mail[0] ? grant->mail : "A shared user";
    const char *name = JSON_getString(g_VaruRori.config, "name", "", NULL);
    char text[512];
    if (name && name[0])
        snprintf(text, sizeof text,
                 "\"%s\" has confirmed their email address and will now also receive alarm notifications from your "
                 "device \"%s\".", who, name);
    else
        snprintf(text, sizeof text,
                 "\"%s\" has confirmed their email address and will now also receive alarm notifications from your "
                 "device.", who);
    int result = Auth_Client_SendMail(g_AuthClient, owner.mail, "A shared user now receives alarms", text);
    if (result != 0)
        NLOG_WRN(TAG, "Share %s: could not mail the owner about the confirmed recipient (%i) — continuing",
                 grant->recipient.text, result);
    ComPublicKey_Dispose(&owner);
}

static const OwnerTrustShareGrant *FirstGrantOf(const uuid *id)
{
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    for (uint32_t i = 0; i < table->count; i++)
        if (memcmp(table->grants[i].recipient.data, id->data, 16) == 0 && !uuid_IsEmpty(id->data))
            return &table->grants[i];
    return NULL;
}

int OwnerTrust_Share_StoreMailCert(ComPublicKey *certificate)
{
    if (!certificate || !ComPublicKey_IsValid(certificate))
        return -1;
    const OwnerTrustShareGrant *found = FirstGrantOf(&certificate->id);
    if (!found)
        return OT_SHARE_NO_INVITE;
    OwnerTrustShareGrant grant = *found;
    ComPublicKey *bound = NULL;
    int kind = LoadEnrolled(&grant, &bound);
    int result = 0;
    if (!kind) {
        result = OT_SHARE_NO_INVITE;
    } else if (kind == 2) {
        int check = OwnerTrust_VerifyShareMailCert(certificate);
        char path[160];
        MailPath(certificate->id.text, path, sizeof path);
        if (check != 0) {
            NLOG_WRN(TAG, "Share mail cert %s rejected by the masterkey chain check: %i", certificate->id.text, check);
            result = OT_SHARE_BAD_SIGNATURE;
        } else if (!SameRsaKey(certificate, bound)) {
            NLOG_WRN(TAG, "Share mail cert %s carries a DIFFERENT key than the one enrolled — refused",
                     certificate->id.text);
            result = OT_SHARE_BAD_SIGNATURE;
        } else if (ComPublicKey_SaveToFile(certificate, path) != 0) {
            result = OT_SHARE_PERSIST_FAILED;
        } else {
            OwnerTrust_Share_NotifyChange();
            NotifyOwnerMailVerified(&grant);
        }
    }
    ComPublicKey_DisposePtr(&bound);
    return result;
}
