/*
 * Keeps the device's owner list, the shares and rights regions and the module state in RAM and
 * mirrors them to a store. Slot 0 holds a key and, once verified, a separate certificate; the
 * other slots hold one blob. Changes to the list, other than a downgrade or a reset, run as Begin,
 * an edit that notes blobs with Made and Drop, then Commit, which saves and releases the old blobs
 * or puts them back. A downgrade and the module state stay in RAM when saving fails, and Work
 * repeats the save.
 */
#include "Libs/OwnerTrust/OwnerTrust.h"

#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

// Owns the key, cert, shares and rights blobs. Its slot0 part only borrows pointers from
// owners[0].
OwnerTrust g_OwnerTrust;

static const char *const TAG = "OwnerTrust";

/* What a change may have to put back: the owner table, the region
 * references and the save-retry state. Blobs are never changed once made,
 * so sharing them with the snapshot is enough. */
typedef struct OwnerTrustChange {
    uint8_t ownerCount;
    OwnerTrustOwnerRecord owners[OWNERTRUST_MAX_OWNERS];
    uint8_t *shares;
    uint16_t sharesLength;
    uint8_t *rights;
    uint16_t rightsLength;
    int32_t saveError;
    uint64_t nextRetry;
    // The changes here make at most two blobs: the new key or certificate, and the copy made by
    // Normalise.
    uint8_t *made[4];               /* freed when the change is rolled back */
    // Room for two blobs per owner plus the two regions.
    uint8_t *dropped[2 * OWNERTRUST_MAX_OWNERS + 2];   /* freed when it holds */
    uint32_t madeCount;
    uint32_t droppedCount;
} OwnerTrustChange;

// Must run before the first edit. It copies pointers, not blobs, so it allocates nothing and
// cannot fail.
static void OwnerTrust_Change_Begin(OwnerTrustChange *change)
{
    memset(change, 0, sizeof(*change));
    change->ownerCount = g_OwnerTrust.ownerCount;
    memcpy(change->owners, g_OwnerTrust.owners, sizeof(change->owners));
    change->shares = g_OwnerTrust.shares;
    change->sharesLength = g_OwnerTrust.sharesLength;
    change->rights = g_OwnerTrust.rights;
    change->rightsLength = g_OwnerTrust.rightsLength;
    change->saveError = g_OwnerTrust.saveError;
    change->nextRetry = g_OwnerTrust.nextRetry;
}

// Hands a new blob to the change, so that a rollback frees it. A null blob is ignored.
static void OwnerTrust_Change_Made(OwnerTrustChange *change, uint8_t *blob)
{
    if (blob && change->madeCount < sizeof(change->made) / sizeof(change->made[0]))
        change->made[change->madeCount++] = blob;
}

// Marks a blob as no longer used without freeing it: the snapshot still points to it, and a
// rollback must be able to put it back.
static void OwnerTrust_Change_Drop(OwnerTrustChange *change, uint8_t *blob)
{
    if (blob && change->droppedCount < sizeof(change->dropped) / sizeof(change->dropped[0]))
        change->dropped[change->droppedCount++] = blob;
}

// Dropped blobs are not freed here, since the restored table owns them again. The caller must run
// RefreshSlot0 afterwards, as slot0 may still point to a blob freed here.
static void OwnerTrust_Change_Rollback(OwnerTrustChange *change)
{
    g_OwnerTrust.ownerCount = change->ownerCount;
    memcpy(g_OwnerTrust.owners, change->owners, sizeof(change->owners));
    g_OwnerTrust.shares = change->shares;
    g_OwnerTrust.sharesLength = change->sharesLength;
    g_OwnerTrust.rights = change->rights;
    g_OwnerTrust.rightsLength = change->rightsLength;
    g_OwnerTrust.saveError = change->saveError;
    g_OwnerTrust.nextRetry = change->nextRetry;
    for (uint32_t i = 0; i < change->madeCount; i++)
        WAllocator_Free(change->made[i]);
}

// Runs only once the store has taken the change. The made blobs are not touched, because the table
// owns them now.
static void OwnerTrust_Change_Release(OwnerTrustChange *change)
{
    for (uint32_t i = 0; i < change->droppedCount; i++)
        WAllocator_Free(change->dropped[i]);
}

static uint8_t *OwnerTrust_CopyBlob(const uint8_t *bytes, uint32_t length)
{
    // At least one byte is asked for, so that a null result means out of memory even for an empty
    // blob.
    uint8_t *copy = (uint8_t *)WAllocator_Alloc(length ? length : 1);
    if (copy && length)
        memcpy(copy, bytes, length);
    return copy;
}

// Points slot0 at the first owner's fields, or at nothing when there is no owner. It has to follow
// every change of owners[0], or slot0 would keep pointers to freed blobs.
static void OwnerTrust_RefreshSlot0(void)
{
    OwnerTrustOwnerRecord *first = &g_OwnerTrust.owners[0];
    int any = g_OwnerTrust.ownerCount > 0;
    g_OwnerTrust.slot0.state = any ? first->state : 0;
    g_OwnerTrust.slot0.id = any ? &first->id : nullptr;
    g_OwnerTrust.slot0.key = any ? first->key : nullptr;
    g_OwnerTrust.slot0.cert = any ? first->cert : nullptr;
}

/* A verified slot 0 carries its certificate, a pending one none, and the
 * other slots never do. 0, or -5 when the copy cannot be made. */
static int OwnerTrust_Normalise(OwnerTrustChange *change)
{
    OwnerTrustOwnerRecord *first = &g_OwnerTrust.owners[0];
    for (uint32_t i = 1; i < OWNERTRUST_MAX_OWNERS; i++) {
        OwnerTrust_Change_Drop(change, g_OwnerTrust.owners[i].cert);
        g_OwnerTrust.owners[i].cert = nullptr;
        g_OwnerTrust.owners[i].certLength = 0;
    }
    if (g_OwnerTrust.ownerCount == 0)
        return 0;
    // Reached when a signed key becomes the first owner, or when RemoveOwner moves a verified
    // owner from slot 1 to slot 0. The signed blob then sits in key only, while GetOwnerCert and
    // the stored record take slot 0's certificate from cert. A real copy is made so that key and
    // cert can be freed separately.
    if (first->state == 2 && !first->cert && first->key) {
        first->cert = OwnerTrust_CopyBlob(first->key, first->keyLength);
        if (!first->cert)
            return -5;
        first->certLength = first->keyLength;
        // Registered as made, so a failed save frees the copy while the restored slot loses its
        // pointer to it.
        OwnerTrust_Change_Made(change, first->cert);
    } else if (first->state != 2 && first->cert) {
        OwnerTrust_Change_Drop(change, first->cert);
        first->cert = nullptr;
        first->certLength = 0;
    }
    return 0;
}

// Picks the blob that currently speaks for the owner: the certificate of a verified slot 0,
// otherwise key, which in the other slots holds the signed form too. The pointer is borrowed and
// ends with the next change of the owner; without a blob it is null with length 0.
void OwnerTrust_Owner_AuthorizingBlob(const OwnerTrustOwnerRecord *owner, const uint8_t **blob, uint16_t *length)
{
    if (owner->state == 2 && owner->cert) {
        *blob = owner->cert;
        *length = owner->certLength;
    } else {
        *blob = owner->key;
        *length = owner->key ? owner->keyLength : 0;
    }
}

// The record borrows the blobs instead of copying them, so it must be saved before any of them is
// freed or replaced.
static void OwnerTrust_BuildRecord(OwnerTrustStoreRecord *record)
{
    OwnerTrust_Store_RecordDefault(record);
    record->state = OwnerTrust_GetState();
    record->sequence = g_OwnerTrust.sequence;
    memcpy(record->moduleState, g_OwnerTrust.moduleState, sizeof(record->moduleState));
    record->shares = {g_OwnerTrust.shares, g_OwnerTrust.shares ? g_OwnerTrust.sharesLength : (uint16_t)0};
    record->rights = {g_OwnerTrust.rights, g_OwnerTrust.rights ? g_OwnerTrust.rightsLength : (uint16_t)0};
    record->ownerCount = g_OwnerTrust.ownerCount;
    if (g_OwnerTrust.ownerCount == 0)
        return;
    const OwnerTrustOwnerRecord *first = &g_OwnerTrust.owners[0];
    uuid_Copy(&record->owner, &first->id);
    record->slot0State = first->state;
    record->pendingKey = {first->key, first->key ? first->keyLength : (uint16_t)0};
    record->cert = {first->cert, first->cert ? first->certLength : (uint16_t)0};
    // Starts at 1 because slot 0 went into the record's own fields above. AdoptOwners reads the
    // record by the same split, so the two must be changed together.
    for (uint32_t i = 1; i < g_OwnerTrust.ownerCount; i++) {
        record->owners[i].state = g_OwnerTrust.owners[i].state;
        record->owners[i].key = {g_OwnerTrust.owners[i].key, g_OwnerTrust.owners[i].keyLength};
    }
}

/* Writes RAM to the store; a failure is kept for the save retry. */
static int OwnerTrust_Persist(void)
{
    OwnerTrustStoreRecord record;
    OwnerTrust_BuildRecord(&record);
    int result = OwnerTrust_Store_Save(&record);
    if (result != 0) {
        g_OwnerTrust.saveError = result;
        // 0 means no waiting time: the next call of Work tries at once.
        g_OwnerTrust.nextRetry = 0;
    }
    return result;
}

/* Normalises, persists and either keeps the change or puts RAM back.
 * 0; -5 normalisation failed; 1 not persisted, the store's code in
 * *saveResult (whose own codes may be -5 too). */
static int OwnerTrust_Change_Commit(OwnerTrustChange *change, int *saveResult)
{
    *saveResult = 0;
    if (OwnerTrust_Normalise(change) != 0) {
        // Nothing has been written yet, so restoring RAM is enough.
        OwnerTrust_Change_Rollback(change);
        OwnerTrust_RefreshSlot0();
        return -5;
    }
    OwnerTrust_RefreshSlot0();
    *saveResult = OwnerTrust_Persist();
    if (*saveResult != 0) {
        // Also takes back the saveError that Persist has just set. The refused change is gone from
        // RAM, so there is nothing new for Work to save; a retry that was already due stays due.
        OwnerTrust_Change_Rollback(change);
        OwnerTrust_RefreshSlot0();
        return 1;
    }
    // The old blobs may go only now, after the save. The holders of derived state are told only
    // here, since a rollback leaves the owners as they were.
    OwnerTrust_Change_Release(change);
    OwnerTrust_Invalidate();
    return 0;
}

/* ---- queries ---- */

int32_t OwnerTrust_GetState(void)
{
    // One verified owner in any slot is enough: states 1 and 2 give OWNED, 1 and 1 give PENDING,
    // and an empty list UNOWNED.
    for (uint32_t i = 0; i < g_OwnerTrust.ownerCount; i++)
        if (g_OwnerTrust.owners[i].state == 2)
            return OWNERTRUST_STATE_OWNED;
    return g_OwnerTrust.ownerCount ? OWNERTRUST_STATE_PENDING : OWNERTRUST_STATE_UNOWNED;
}

// True for a pending owner too, so it is not the same as GetState returning
// OWNERTRUST_STATE_OWNED.
int OwnerTrust_IsOwned(void)
{
    return g_OwnerTrust.ownerCount > 0;
}

int32_t OwnerTrust_OwnerCount(void)
{
    return g_OwnerTrust.ownerCount;
}

int OwnerTrust_FindOwner(const uuid *id)
{
    // An empty id is refused because a loaded slot whose blob could not be read keeps an all-zero
    // id, and would otherwise match.
    if (!id || uuid_IsEmpty(id->data))
        return -1;
    for (uint32_t i = 0; i < g_OwnerTrust.ownerCount; i++)
        if (uuid_Compare(&g_OwnerTrust.owners[i].id, id) == 0)
            return (int)i;
    return -1;
}

int OwnerTrust_IsOwnerUuid(const uuid *id)
{
    return OwnerTrust_FindOwner(id) >= 0;
}

int OwnerTrust_GetOwnerId(uuid *out)
{
    // Answers for slot 0 only, whether it is pending or verified; out is untouched on failure.
    if (!out || g_OwnerTrust.ownerCount == 0)
        return -1;
    uuid_Copy(out, &g_OwnerTrust.owners[0].id);
    return 0;
}

/* A new record parsed from a blob: 0; -2 null output; -1 no blob; -3 out of
 * memory; -4 does not parse. */
static int OwnerTrust_ParseBlob(const uint8_t *blob, uint16_t length, ComPublicKey **out)
{
    if (!out)
        return -2;
    *out = nullptr;
    if (!blob || !length)
        return -1;
    ComPublicKey *record = nullptr;
    // On success the record made here belongs to the caller, who releases it with
    // ComPublicKey_DisposePtr.
    if (ComPublicKey_InitializePtr(nullptr, 0, &record) != 0)
        return -3;
    int result = OwnerTrust_Key_FromBlob(record, blob, length);
    if (result < 0) {
        NLOG_ERR(TAG, "ComPublicKey_FromBytes: %i", result);
        ComPublicKey_DisposePtr(&record);
        return -4;
    }
    *out = record;
    return 0;
}

// Parses the blob anew on each call and hands out a record of its own, so it outlives later
// changes to the owner list.
int OwnerTrust_GetOwnerKey(int32_t index, ComPublicKey **out)
{
    if (!out)
        return -2;
    if (index < 0 || index >= g_OwnerTrust.ownerCount)
        return -1;
    const uint8_t *blob;
    uint16_t length;
    OwnerTrust_Owner_AuthorizingBlob(&g_OwnerTrust.owners[index], &blob, &length);
    return OwnerTrust_ParseBlob(blob, length, out);
}

/* Into a record the caller holds: moves the parsed record's fields over. */
static int OwnerTrust_ParseInto(const uint8_t *blob, uint16_t length, ComPublicKey *out)
{
    if (!out)
        return -2;
    ComPublicKey *parsed = nullptr;
    int result = OwnerTrust_ParseBlob(blob, length, &parsed);
    if (result != 0)
        return result;
    // The flag must stay that of the caller's record. The value copied from parsed describes the
    // temporary one.
    uint8_t heap = out->heap;
    *out = *parsed;
    out->heap = heap;
    // The key now belongs to out. Without this, disposing the temporary record would free it under
    // the caller.
    parsed->key = nullptr;
    ComPublicKey_DisposePtr(&parsed);
    return 0;
}

int OwnerTrust_GetOwnerCert(ComPublicKey *out)
{
    // A null out gives -2 even with no owners, the same code as ParseInto returns.
    if (g_OwnerTrust.ownerCount == 0)
        return out ? -1 : -2;
    // A pending slot 0 has no cert blob, which ParseBlob turns into -1.
    return OwnerTrust_ParseInto(g_OwnerTrust.owners[0].cert, g_OwnerTrust.owners[0].certLength, out);
}

// Works for a verified owner as well: SetVerifiedOwner puts the certificate beside slot 0's key,
// so the key stored at admission remains readable.
int OwnerTrust_GetPendingKey(ComPublicKey *out)
{
    if (g_OwnerTrust.ownerCount == 0)
        return out ? -1 : -2;
    return OwnerTrust_ParseInto(g_OwnerTrust.owners[0].key, g_OwnerTrust.owners[0].keyLength, out);
}

int OwnerTrust_GetOwner(int32_t index, OwnerTrustOwnerInfo *out)
{
    if (!out || index < 0 || index >= g_OwnerTrust.ownerCount)
        return -1;
    const OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[index];
    memset(out, 0, sizeof(*out));
    uuid_Copy(&out->uuid, &owner->id);
    out->state = owner->state;
    out->keyType = owner->keyType;
    const uint8_t *blob;
    uint16_t length;
    OwnerTrust_Owner_AuthorizingBlob(owner, &blob, &length);
    OwnerTrustKeySummary summary;
    // An unreadable blob leaves mail empty, and the call still returns 0 with the id, state and
    // key type.
    if (blob && OwnerTrust_Key_Peek(blob, length, &summary) == 0)
        snprintf(out->mail, sizeof(out->mail), "%s", summary.mail);
    return 0;
}

// The pointer is borrowed and ends when the region is replaced or freed. CopyBlob adds no
// terminating zero, so readers must go by the length.
const char *OwnerTrust_GetRights(const char **text, uint32_t *length)
{
    const char *rights = g_OwnerTrust.rightsLength ? (const char *)g_OwnerTrust.rights : nullptr;
    if (text)
        *text = rights;
    if (length)
        *length = rights ? g_OwnerTrust.rightsLength : 0;
    return rights;
}

int OwnerTrust_GetModuleState(uint8_t *out)
{
    if (!out)
        return -1;
    // The bytes are copied in both cases; the result tells whether a state has been loaded or set
    // (1) or not (0).
    memcpy(out, g_OwnerTrust.moduleState, OWNERTRUST_MODULE_STATE_SIZE);
    return g_OwnerTrust.moduleStateSet ? 1 : 0;
}

/* ---- changes ---- */

/* The key's byte form in a new blob: 0, or -5 (logged). */
static int OwnerTrust_SerialiseKey(ComPublicKey *key, uint8_t **blob, uint16_t *length)
{
    *blob = (uint8_t *)WAllocator_Alloc(OWNERTRUST_BLOB_MAX);
    uint32_t size = OWNERTRUST_BLOB_MAX;
    // The buffer has the largest allowed size, and a result of 0 or more is the number of bytes
    // used. A failed allocation is given the code -4 here so that both failures share one path.
    int result = *blob ? OwnerTrust_Key_ToBlob(key, *blob, &size) : -4;
    if (result < 0) {
        NLOG_ERR(TAG, "ComPublicKey_ToBuffer(%i): %i", (int)OWNERTRUST_BLOB_MAX, result);
        WAllocator_Free(*blob);
        *blob = nullptr;
        return -5;
    }
    *length = (uint16_t)result;
    return 0;
}

/* A new slot for an admitted key: 0, or -5 when it cannot be serialised. */
static int OwnerTrust_MakeSlot(ComPublicKey *key, int state, OwnerTrustOwnerRecord *slot)
{
    // Clears cert as well. If the slot becomes a verified slot 0, Normalise adds the certificate
    // during the commit.
    memset(slot, 0, sizeof(*slot));
    if (OwnerTrust_SerialiseKey(key, &slot->key, &slot->keyLength) != 0)
        return -5;
    uuid_Copy(&slot->id, &key->id);
    slot->state = state;
    slot->keyType = key->keyType;
    return 0;
}

/* The shape every admitted key has: -1 unusable, -4 the key type. */
static int OwnerTrust_AdmitShape(ComPublicKey *key, int allowUnsetType)
{
    if (!ComPublicKey_IsValid(key) || uuid_IsEmpty(key->id.data))
        return -1;
    // An unset type passes only for SetPendingOwner, the one caller that allows it.
    if (key->keyType == 0)
        return allowUnsetType ? 0 : -4;
    if (!OwnerTrust_Key_IsOwnerType(key->keyType)) {
        NLOG_WRN(TAG, "Owner key refused: keyType %u is not owner-class (Owner/Account/Team)", key->keyType);
        return -4;
    }
    return 0;
}

/* The state the key lands in: 1 unsigned, 2 chaining to the master key;
 * -6 a signature that does not chain, unless it may land pending. */
static int OwnerTrust_Classify(ComPublicKey *key, int landPending)
{
    // The number returned is used directly as the slot's state, so callers treat only negative
    // values as refusals.
    if (!key->isSigned)
        return 1;
    int result = OwnerTrust_VerifyOwnerCert(key);
    if (result == 0)
        return 2;
    if (!landPending) {
        NLOG_WRN(TAG, "Owner key refused: it carries a signature that does not chain to the masterkey (%i)", result);
        return -6;
    }
    NLOG_WRN(TAG, "Owner key carries a signature that does not verify now (%i) — landing Pending", result);
    return 1;
}

/* Appends the key as a new owner. 0; -1, -4, -7, -3, -6, -5 as AddOwner;
 * -8 not persisted, the store's code in *saveResult. */
static int OwnerTrust_AppendOwner(ComPublicKey *key, int allowUnsetType, int *saveResult)
{
    *saveResult = 0;
    int result = OwnerTrust_AdmitShape(key, allowUnsetType);
    if (result != 0)
        return result;
    // Tested before the duplicate check, so an existing owner offered to a full list gets -7, not
    // -3. All refusals come before the slot is made and thus have no blob to free.
    if (g_OwnerTrust.ownerCount >= OWNERTRUST_MAX_OWNERS) {
        NLOG_WRN(TAG, "AddOwner refused: the owner list is full (%i)", (int)OWNERTRUST_MAX_OWNERS);
        return -7;
    }
    if (OwnerTrust_FindOwner(&key->id) >= 0) {
        NLOG_WRN(TAG, "AddOwner refused: %s is already an owner", key->id.text);
        return -3;
    }
    int state = OwnerTrust_Classify(key, 0);
    if (state < 0)
        return state;
    OwnerTrustOwnerRecord slot;
    if (OwnerTrust_MakeSlot(key, state, &slot) != 0)
        return -5;
    OwnerTrustChange change;
    OwnerTrust_Change_Begin(&change);
    OwnerTrust_Change_Made(&change, slot.key);
    // The table takes over the blob with the plain struct copy. A rollback restores both the old
    // count and the old contents of this slot.
    g_OwnerTrust.owners[g_OwnerTrust.ownerCount++] = slot;
    result = OwnerTrust_Change_Commit(&change, saveResult);
    // Commit's 1 becomes -8, because the store's own codes could be mistaken for those listed
    // above.
    return result == 0 || result == -5 ? result : -8;
}

int OwnerTrust_AddOwner(ComPublicKey *key)
{
    int saveResult;
    int result = OwnerTrust_AppendOwner(key, 0, &saveResult);
    if (result == -8)
        NLOG_ERR(TAG, "AddOwner could not be persisted: %i — rolled back", saveResult);
    // Announced only when the owner is both in RAM and saved.
    if (result == 0)
        OwnerTrust_Share_NotifyChange();
    return result;
}

int OwnerTrust_SetPendingOwner(ComPublicKey *key)
{
    // Repeats part of AdmitShape so that an unusable key gets -1 even when the device is already
    // owned.
    if (!ComPublicKey_IsValid(key) || uuid_IsEmpty(key->id.data))
        return -1;
    if (g_OwnerTrust.ownerCount > 0) {
        NLOG_WRN(TAG, "SetPendingOwner refused: the device is already owned (state %i)", (int)OwnerTrust_GetState());
        return -2;
    }
    // Without a signature Classify can only answer 1, so a key claimed this way always lands
    // pending.
    if (key->isSigned) {
        NLOG_WRN(TAG, "SetPendingOwner refused: the claimed key carries a signature");
        return -4;
    }
    int saveResult;
    int result = OwnerTrust_AppendOwner(key, 1, &saveResult);
    if (result == -8) {
        NLOG_ERR(TAG, "SetPendingOwner could not be persisted — rolled back");
        return -6;
    }
    // Remaining refusals, such as a key type that is not owner-class, are folded into -4. The list
    // is empty at this point, so -3 and -7 cannot occur.
    return result == 0 || result == -5 || result == -1 ? result : -4;
}

// Returns the slot to upgrade (0 or more) or a refusal code. The certificate must carry the id of
// an owner that is still pending; an owner in state 2 gives -2.
static int OwnerTrust_CheckVerifiedOwner(ComPublicKey *cert)
{
    if (!ComPublicKey_IsValid(cert))
        return -1;
    if (g_OwnerTrust.ownerCount == 0) {
        NLOG_WRN(TAG, "SetVerifiedOwner refused: not pending (state %i)", 0);
        return -2;
    }
    if (!cert->isSigned) {
        NLOG_WRN(TAG, "SetVerifiedOwner refused: the cert carries no signature");
        return -4;
    }
    int slot = OwnerTrust_FindOwner(&cert->id);
    if (slot < 0) {
        NLOG_WRN(TAG, "SetVerifiedOwner refused: the cert is for another identity");
        return -3;
    }
    if (g_OwnerTrust.owners[slot].state != 1) {
        NLOG_WRN(TAG, "SetVerifiedOwner refused: not pending (state %i)", (int)g_OwnerTrust.owners[slot].state);
        return -2;
    }
    return slot;
}

int OwnerTrust_SetVerifiedOwner(ComPublicKey *cert)
{
    int slot = OwnerTrust_CheckVerifiedOwner(cert);
    if (slot < 0)
        return slot;
    uint8_t *blob;
    uint16_t length;
    if (OwnerTrust_SerialiseKey(cert, &blob, &length) != 0)
        return -5;
    OwnerTrustChange change;
    OwnerTrust_Change_Begin(&change);
    OwnerTrust_Change_Made(&change, blob);
    OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[slot];
    // Slot 0 keeps its key and gets the certificate beside it. The other slots have a single blob,
    // so there the certificate takes the place of the key and the old key blob is dropped.
    uint8_t **target = slot == 0 ? &owner->cert : &owner->key;
    uint16_t *targetLength = slot == 0 ? &owner->certLength : &owner->keyLength;
    OwnerTrust_Change_Drop(&change, *target);
    *target = blob;
    *targetLength = length;
    owner->state = 2;
    // A certificate without a key type keeps the type already known.
    if (cert->keyType)
        owner->keyType = cert->keyType;
    int saveResult;
    int result = OwnerTrust_Change_Commit(&change, &saveResult);
    if (result == -5)
        return -5;
    if (result != 0) {
        NLOG_ERR(TAG, "SetVerifiedOwner could not be persisted: %i — rolled back", saveResult);
        return -6;
    }
    return 0;
}

int OwnerTrust_DowngradeOwner(const uuid *id)
{
    int slot = OwnerTrust_FindOwner(id);
    if (slot < 0 || g_OwnerTrust.owners[slot].state != 2)
        return -1;
    OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[slot];
    // Edits the table directly, without an OwnerTrustChange, as nothing is ever put back here.
    owner->state = 1;
    // In the other slots the signed blob stays in key, and only the state tells that it no longer
    // counts as verified.
    if (slot == 0) {
        WAllocator_Free(owner->cert);
        owner->cert = nullptr;
        owner->certLength = 0;
    }
    // Must follow the free above at once, since slot0 still points to the old certificate.
    OwnerTrust_RefreshSlot0();
    OwnerTrust_Invalidate();
    /* Not rolled back: a certificate that no longer holds must not keep
     * owner rights because the flash refused a write; the retry catches up. */
    int result = OwnerTrust_Persist();
    if (result != 0)
        NLOG_ERR(TAG, "Could not persist the downgrade of %s (%i) — running Pending from RAM", owner->id.text, result);
    return result;
}

static void OwnerTrust_RemoveCachedCert(const uuid *id)
{
    const char *path = ComPublicKey_GetPath(id->text);
    FILE *file = nullptr;
    // Opening the file only tests whether it exists; having no cached certificate is normal and
    // not reported.
    if (File_Open(&file, path, "rb") != 0)
        return;
    File_Close(file);
    File_Remove(ComPublicKey_GetPath(id->text));
}

// Detaches the regions but leaves the freeing to the change, so a failed save brings them back.
// FreeRegions is the form for paths without a rollback.
static void OwnerTrust_DropRegions(OwnerTrustChange *change)
{
    OwnerTrust_Change_Drop(change, g_OwnerTrust.shares);
    OwnerTrust_Change_Drop(change, g_OwnerTrust.rights);
    g_OwnerTrust.shares = nullptr;
    g_OwnerTrust.sharesLength = 0;
    g_OwnerTrust.rights = nullptr;
    g_OwnerTrust.rightsLength = 0;
}

static int OwnerTrust_CheckReplacement(int slot, ComPublicKey *key, int flags)
{
    if (slot < 0)
        return -1;
    int result = OwnerTrust_AdmitShape(key, 0);
    if (result != 0)
        return result;
    int other = OwnerTrust_FindOwner(&key->id);
    // The new key may have the same id as the owner it replaces; only a match in another slot is a
    // duplicate.
    if (other >= 0 && other != slot) {
        NLOG_WRN(TAG, "ReplaceOwnerKey refused: %s is already another owner", key->id.text);
        return -3;
    }
    // Flag 2 lets a key whose signature does not chain land pending instead of being refused with
    // -6.
    return OwnerTrust_Classify(key, flags & 2);
}

// Puts a new key into the old owner's slot, so the order of the list stays. Flag 1 also clears
// shares and rights, and flag 2 is passed to the checks. Refusals carry the codes of
// CheckReplacement: -1 for an unknown owner, -3 for another owner's id, -4 for the type and -6 for
// the signature.
int OwnerTrust_ReplaceOwnerKeyEx(const uuid *oldId, ComPublicKey *key, uint32_t flags)
{
    int slot = OwnerTrust_FindOwner(oldId);
    int state = OwnerTrust_CheckReplacement(slot, key, (int)flags);
    if (state < 0)
        return state;
    OwnerTrustOwnerRecord fresh;
    if (OwnerTrust_MakeSlot(key, state, &fresh) != 0)
        return -5;
    OwnerTrustChange change;
    OwnerTrust_Change_Begin(&change);
    OwnerTrust_Change_Made(&change, fresh.key);
    uuid replaced;
    // Copied because the slot is overwritten below, and oldId may itself point into the table, as
    // slot0.id does.
    uuid_Copy(&replaced, &g_OwnerTrust.owners[slot].id);
    OwnerTrust_Change_Drop(&change, g_OwnerTrust.owners[slot].key);
    OwnerTrust_Change_Drop(&change, g_OwnerTrust.owners[slot].cert);
    g_OwnerTrust.owners[slot] = fresh;
    if (flags & 1)
        OwnerTrust_DropRegions(&change);
    int saveResult;
    int result = OwnerTrust_Change_Commit(&change, &saveResult);
    if (result == -5)
        return -5;
    if (result != 0) {
        NLOG_ERR(TAG, "ReplaceOwnerKey could not be persisted: %i — rolled back", saveResult);
        return -8;
    }
    // Files are touched only after the commit, since a deleted file could not be rolled back.
    OwnerTrust_RemoveCachedCert(&replaced);
    OwnerTrust_Share_NotifyChange();
    return 0;
}

int OwnerTrust_ReplaceOwnerKey(const uuid *oldId, ComPublicKey *key)
{
    return OwnerTrust_ReplaceOwnerKeyEx(oldId, key, 0);
}

int OwnerTrust_RemoveOwner(const uuid *id)
{
    int slot = OwnerTrust_FindOwner(id);
    if (slot < 0)
        return -1;
    OwnerTrustChange change;
    OwnerTrust_Change_Begin(&change);
    uuid removed;
    uuid_Copy(&removed, &g_OwnerTrust.owners[slot].id);
    OwnerTrust_Change_Drop(&change, g_OwnerTrust.owners[slot].key);
    OwnerTrust_Change_Drop(&change, g_OwnerTrust.owners[slot].cert);
    // Closes the gap and keeps the order: with three owners, removing slot 0 moves 1 to 0 and 2 to
    // 1. The next owner thereby becomes slot 0, and Normalise adapts its certificate.
    for (uint32_t i = (uint32_t)slot; i + 1 < g_OwnerTrust.ownerCount; i++)
        g_OwnerTrust.owners[i] = g_OwnerTrust.owners[i + 1];
    g_OwnerTrust.ownerCount--;
    // After the shift the last slot still holds the same pointers as the one before it. FreeOwners
    // walks the whole table and would free those blobs twice.
    memset(&g_OwnerTrust.owners[g_OwnerTrust.ownerCount], 0, sizeof(OwnerTrustOwnerRecord));
    int last = g_OwnerTrust.ownerCount == 0;
    // Shares and rights do not outlive the last owner.
    if (last)
        OwnerTrust_DropRegions(&change);
    int saveResult;
    int result = OwnerTrust_Change_Commit(&change, &saveResult);
    if (result == -5)
        return -5;
    if (result != 0) {
        NLOG_ERR(TAG, "RemoveOwner could not be persisted: %i — rolled back", saveResult);
        return -8;
    }
    // With no owner left the whole certificate folder is cleared, apart from the files PurgeKeeps
    // spares; otherwise only the removed owner's file goes.
    if (last)
        OwnerTrust_PurgeForeignCerts();
    else
        OwnerTrust_RemoveCachedCert(&removed);
    OwnerTrust_Share_NotifyChange();
    return 0;
}

static void OwnerTrust_FreeOwners(void)
{
    // Walks all slots, not just ownerCount, so it also clears a table that AdoptOwners filled only
    // in part. Callers must refresh slot0 afterwards.
    for (uint32_t i = 0; i < OWNERTRUST_MAX_OWNERS; i++) {
        WAllocator_Free(g_OwnerTrust.owners[i].key);
        WAllocator_Free(g_OwnerTrust.owners[i].cert);
    }
    memset(g_OwnerTrust.owners, 0, sizeof(g_OwnerTrust.owners));
    g_OwnerTrust.ownerCount = 0;
}

static void OwnerTrust_FreeRegions(void)
{
    WAllocator_Free(g_OwnerTrust.shares);
    WAllocator_Free(g_OwnerTrust.rights);
    g_OwnerTrust.shares = nullptr;
    g_OwnerTrust.sharesLength = 0;
    g_OwnerTrust.rights = nullptr;
    g_OwnerTrust.rightsLength = 0;
}

int OwnerTrust_Reset(void)
{
    // The store goes first: if it refuses, RAM is still untouched and the owners stay in force.
    int result = OwnerTrust_Store_Reset();
    if (result != 0)
        return result;
    OwnerTrust_FreeOwners();
    OwnerTrust_FreeRegions();
    memset(g_OwnerTrust.moduleState, 0, sizeof(g_OwnerTrust.moduleState));
    g_OwnerTrust.moduleStateSet = 0;
    // Cancels a pending save retry, which would otherwise write a record again after the reset.
    g_OwnerTrust.saveError = 0;
    g_OwnerTrust.nextRetry = 0;
    OwnerTrust_RefreshSlot0();
    OwnerTrust_Invalidate();
    return 0;
}

/* Swaps a region for a copy of the bytes: 0, -5 out of memory, -6 not
 * persisted (the old region stays). */
static int OwnerTrust_SetRegion(uint8_t **region, uint16_t *regionLength, const uint8_t *bytes, uint32_t length,
                                const char *name)
{
    uint8_t *fresh = nullptr;
    // Length 0 clears the region: fresh stays null, and the store gets an empty blob.
    if (length) {
        fresh = OwnerTrust_CopyBlob(bytes, length);
        if (!fresh)
            return -5;
    }
    uint8_t *old = *region;
    uint16_t oldLength = *regionLength;
    int32_t saveError = g_OwnerTrust.saveError;
    uint64_t nextRetry = g_OwnerTrust.nextRetry;
    *region = fresh;
    *regionLength = (uint16_t)length;
    // Persist reads the regions from g_OwnerTrust, so the new pointer has to be in place before
    // the call, and region must point into that state.
    int result = OwnerTrust_Persist();
    if (result != 0) {
        *region = old;
        *regionLength = oldLength;
        // Persist has just noted this failure, but the refused region is gone again. Restoring
        // both values keeps an earlier retry exactly as it was.
        g_OwnerTrust.saveError = saveError;
        g_OwnerTrust.nextRetry = nextRetry;
        WAllocator_Free(fresh);
        NLOG_ERR(TAG, "%s could not be persisted: %i — rolled back", name, result);
        return -6;
    }
    // The old bytes are kept until the store has accepted the new ones.
    WAllocator_Free(old);
    return 0;
}

int OwnerTrust_SetSharesRegion(const uint8_t *bytes, uint32_t length)
{
    if (!bytes && length)
        return -1;
    // The length is kept in 16 bits: 65536 would be stored as 0.
    if (length > 0xFFFF)
        return -5;
    return OwnerTrust_SetRegion(&g_OwnerTrust.shares, &g_OwnerTrust.sharesLength, bytes, length, "SetSharesRegion");
}

int OwnerTrust_SetRightsRegion(const uint8_t *bytes, uint32_t length)
{
    if (!bytes && length)
        return -1;
    if (length > OWNERTRUST_RIGHTS_MAX)
        return -2;
    return OwnerTrust_SetRegion(&g_OwnerTrust.rights, &g_OwnerTrust.rightsLength, bytes, length, "SetRightsRegion");
}

int OwnerTrust_SetModuleState(const uint8_t *state)
{
    if (!state)
        return -1;
    memcpy(g_OwnerTrust.moduleState, state, OWNERTRUST_MODULE_STATE_SIZE);
    g_OwnerTrust.moduleStateSet = 1;
    // A failed save is not rolled back: the new state stays in RAM, and Work writes it later.
    return OwnerTrust_Persist();
}

/* ---- the certificate purge ---- */

static constexpr int PURGE_LIMIT = 256;
// Compared without its terminating zero and regardless of case, so it matches any name that begins
// with these 14 characters.
static const char COMMISSIONING_PREFIX[] = "commissioning.";

/* The device's own files and the commissioning files stay. */
static int OwnerTrust_PurgeKeeps(const char *name, const char *deviceId)
{
    size_t idLength = strlen(deviceId);
    // The id must be the whole name or end at a dot: for the id "abc" the file "ABC.key" stays,
    // but "abcd" does not.
    if (strncasecmp(name, deviceId, idLength) == 0 && (name[idLength] == 0 || name[idLength] == '.'))
        return 1;
    return strncasecmp(name, COMMISSIONING_PREFIX, sizeof(COMMISSIONING_PREFIX) - 1) == 0;
}

/* The first file to remove into name: 1 found, 0 none, -1 the folder does
 * not open. */
static int OwnerTrust_PurgeNext(const char *folder, const char *deviceId, char *name)
{
    DIR *listing = opendir(folder);
    if (!listing)
        return -1;
    int found = 0;
    struct dirent *entry;
    while (!found && (entry = readdir(listing)) != nullptr) {
        // Longer names would not fit the caller's 256-byte buffer and would be cut to the name of
        // some other file.
        if (strlen(entry->d_name) >= 256 || OwnerTrust_PurgeKeeps(entry->d_name, deviceId))
            continue;
        char path[FOLDER_PATH_SIZE];
        snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
        struct stat status;
        // Skips "." and ".." along with real folders. lstat does not follow links, so a link to a
        // folder counts as a file.
        if (lstat(path, &status) != 0 || S_ISDIR(status.st_mode))
            continue;
        snprintf(name, 256, "%s", entry->d_name);
        found = 1;
    }
    closedir(listing);
    return found;
}

int OwnerTrust_PurgeForeignCerts(void)
{
    char deviceId[80];
    snprintf(deviceId, sizeof(deviceId), "%s", ComID_ToString(&g_VaruRori.deviceId));
    // Without an id PurgeKeeps could not recognise the device's own files, and they would be
    // removed with the rest.
    if (!deviceId[0])
        return -1;
    char folder[FOLDER_BUFFER_SIZE];
    snprintf(folder, sizeof(folder), "%s", Folder_GetFullPath(COMPUBLICKEY_FOLDER));
    int removed = 0;
    char name[256];
    // The folder is listed afresh for every file, as readdir gives no firm promise about entries
    // removed during a listing. Once something has been removed, a later error returns the count
    // instead of a negative code.
    for (;;) {
        int found = OwnerTrust_PurgeNext(folder, deviceId, name);
        if (found < 0)
            return removed ? removed : -2;
        if (found == 0)
            return removed;
        char path[FOLDER_PATH_SIZE];
        snprintf(path, sizeof(path), "%s/%s", COMPUBLICKEY_FOLDER, name);
        // A file that cannot be removed has to end the loop, because the next listing would find
        // it again.
        if (File_Remove(path) != 0) {
            NLOG_WRN(TAG, "Reset: could not remove \"%s\"", path);
            return removed ? removed : -3;
        }
        // Bounds the work of one call: after 256 removals it returns even if files remain.
        if (++removed >= PURGE_LIMIT) {
            NLOG_WRN(TAG, "Reset: stopped after %i certs — more may remain in %s", removed, COMPUBLICKEY_FOLDER);
            return PURGE_LIMIT;
        }
    }
}

/* ---- life cycle ---- */

void OwnerTrust_Invalidate(void)
{
    // Both the authorization pin and the share state must go whenever the owners change.
    OwnerTrust_Authorize_InvalidatePin();
    OwnerTrust_Share_Invalidate();
}

/* Copies the loaded record into the slots: 0, or -1 out of memory. */
static int OwnerTrust_AdoptOwners(const OwnerTrustStoreRecord *record)
{
    g_OwnerTrust.ownerCount = record->ownerCount;
    for (uint32_t i = 0; i < record->ownerCount; i++) {
        OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[i];
        const OwnerTrustBlob *key = i == 0 ? &record->pendingKey : &record->owners[i].key;
        owner->state = i == 0 ? record->slot0State : record->owners[i].state;
        // Leaves at once with the table partly filled; Adopt then frees what was copied.
        if (key->length && !(owner->key = OwnerTrust_CopyBlob(key->data, key->length)))
            return -1;
        owner->keyLength = key->length;
        if (i == 0 && record->cert.length && !(owner->cert = OwnerTrust_CopyBlob(record->cert.data, record->cert.length)))
            return -1;
        owner->certLength = i == 0 ? record->cert.length : 0;
        if (i == 0)
            uuid_Copy(&owner->id, &record->owner);
        const uint8_t *blob;
        uint16_t length;
        // Runs after state, key and cert are set, since the choice of blob depends on all three.
        OwnerTrust_Owner_AuthorizingBlob(owner, &blob, &length);
        OwnerTrustKeySummary summary;
        int peeked = blob && OwnerTrust_Key_Peek(blob, length, &summary) == 0;
        owner->keyType = peeked ? summary.keyType : 0;
        // The record stores an id for slot 0 only; the other owners take theirs from the key blob.
        // If that cannot be read, the id stays empty and FindOwner does not find the slot.
        if (peeked && i > 0)
            uuid_Copy(&owner->id, &summary.id);
    }
    return 0;
}

static int OwnerTrust_AdoptRegion(const OwnerTrustBlob *blob, uint8_t **region, uint16_t *length)
{
    // An empty blob leaves the region null, which is how an absent region looks everywhere here.
    if (!blob->length)
        return 0;
    *region = OwnerTrust_CopyBlob(blob->data, blob->length);
    *length = blob->length;
    return *region ? 0 : -1;
}

static int OwnerTrust_Adopt(const OwnerTrustStoreRecord *record)
{
    g_OwnerTrust.sequence = record->sequence;
    memcpy(g_OwnerTrust.moduleState, record->moduleState, sizeof(g_OwnerTrust.moduleState));
    // Everything is copied, because the record points into a buffer that Initialize disposes right
    // afterwards.
    if (OwnerTrust_AdoptOwners(record) != 0 ||
        OwnerTrust_AdoptRegion(&record->shares, &g_OwnerTrust.shares, &g_OwnerTrust.sharesLength) != 0 ||
        OwnerTrust_AdoptRegion(&record->rights, &g_OwnerTrust.rights, &g_OwnerTrust.rightsLength) != 0) {
        NLOG_ERR(TAG, "Could not adopt the loaded record — failing closed to Unowned");
        // A partly adopted list is not kept: the device then runs with no owners, regions or
        // module state at all.
        OwnerTrust_FreeOwners();
        OwnerTrust_FreeRegions();
        memset(g_OwnerTrust.moduleState, 0, sizeof(g_OwnerTrust.moduleState));
        return -1;
    }
    g_OwnerTrust.loaded = 1;
    g_OwnerTrust.moduleStateSet = 1;
    return 0;
}

int OwnerTrust_Initialize(void)
{
    // Frees what an earlier Initialize left, so the call can be repeated; Adopt expects empty
    // slots.
    OwnerTrust_Dispose();
    g_OwnerTrust.initialized = 1;
    OwnerTrustStoreRecord record;
    uint8_t *buffer = nullptr;
    int result = OwnerTrust_Store_Load(&record, &buffer);
    if (result == 0) {
        // A failed adoption returns without saving, so the record in the store is not overwritten
        // here by the empty state.
        result = OwnerTrust_Adopt(&record);
        OwnerTrust_Store_DisposeBuffer(&buffer);
        OwnerTrust_RefreshSlot0();
        return result;
    }
    if (result < 0)
        NLOG_ERR(TAG, "OwnerTrust_Store_Load: %i", result);
    g_OwnerTrust.sequence = 0;
    g_OwnerTrust.loaded = 0;
    g_OwnerTrust.moduleStateSet = 0;
    // Any other load result ends in a fresh, ownerless record. If that cannot be written, Persist
    // has set saveError, and Work keeps trying.
    result = OwnerTrust_Persist();
    if (result != 0) {
        NLOG_ERR(TAG, "Could not persist the fresh record: %i — running Unowned from RAM", result);
        return -2;
    }
    return 0;
}

uint64_t OwnerTrust_Work(uint64_t now)
{
    // 0 means that nothing is waiting to be saved; otherwise the result is the time at which the
    // next try is due.
    if (!g_OwnerTrust.initialized || g_OwnerTrust.saveError == 0)
        return 0;
    if (g_OwnerTrust.nextRetry != 0 && now < g_OwnerTrust.nextRetry)
        return g_OwnerTrust.nextRetry;
    OwnerTrustStoreRecord record;
    // Built anew for each try, so the store gets the present state and not the one that failed
    // earlier.
    OwnerTrust_BuildRecord(&record);
    /* The failure that armed the retry was logged; the retries are not. */
    OwnerTrust_Store_SetRetrying(1);
    int result = OwnerTrust_Store_Save(&record);
    OwnerTrust_Store_SetRetrying(0);
    if (result == 0) {
        NLOG_WRN(TAG, "The owner store is written again");
        g_OwnerTrust.saveError = 0;
        g_OwnerTrust.nextRetry = 0;
        return 0;
    }
    g_OwnerTrust.saveError = result;
    // Counted from this try, so failed saves are at least OWNERTRUST_SAVE_RETRY_MS apart.
    g_OwnerTrust.nextRetry = now + OWNERTRUST_SAVE_RETRY_MS;
    return g_OwnerTrust.nextRetry;
}

// Releases RAM only and writes nothing, so a save still waiting for its retry is given up. The
// blobs must be freed before the state is zeroed, as their pointers are lost then. Zeroing also
// clears initialized, which stops Work.
void OwnerTrust_Dispose(void)
{
    OwnerTrust_FreeOwners();
    OwnerTrust_FreeRegions();
    OwnerTrust_Authorize_InvalidatePin();
    memset(&g_OwnerTrust, 0, sizeof(g_OwnerTrust));
    OwnerTrust_RefreshSlot0();
}
