/* Share grants, revocations and the owner key rotation: their record forms,
 * the table parsed from the shares region, and the three signed
 * operations. */
#include "Libs/OwnerTrust/OwnerTrust_Share.h"

#include "Libs/Codec/Memory.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <string.h>
#include <strings.h>

static const char *const TAG = "OwnerTrust";
// Each signed body starts with its own domain text, so a signature made for one kind of record
// does not verify as another kind, even if the record bytes were alike.
static const char GRANT_DOMAIN[] = "VexaOwnerShare1";
static const char REVOKE_DOMAIN[] = "VexaOwnerRevoke1";
static const char TRANSFER_DOMAIN[] = "VexaOwnerXfer1";
// These must follow the serializers' layout. Grant: 1 + 16 + 4 + 16 + 16 + 65 + 16 + 4 + 8 + 8 =
// 154. Revoke: 1 + 16 + 16 + 4 + 8 = 45. Transfer without its key: 1 + 16 + 16 + 16 + 65 + 2 + 8 +
// 8 = 132. A field added before the signature code changes the sum and what existing signatures
// cover.
constexpr uint32_t GRANT_SIGNED = 154;      /* bytes before the signature code */
constexpr uint32_t REVOKE_SIGNED = 45;
constexpr uint32_t TRANSFER_SIGNED = 132;   /* plus the key */

// The parsed copy of g_OwnerTrust.shares. It is replaced only by LoadTable and cleared by
// Invalidate; operations that change grants build a separate table and commit that.
static OwnerTrustShareTable s_Table;
static uint32_t s_TableLength;              /* of the region the table was parsed from */
static void (*s_ChangeCallback)(void *context);
static void *s_ChangeContext;

/* Byte writing and reading over a fixed area; the layouts are fixed, so
 * the offsets are checked once by the callers' sizes. */
typedef struct ShareCursor {
    uint8_t *at;
} ShareCursor;

static void Put(ShareCursor *c, const void *data, uint32_t n)
{
    memcpy(c->at, data, n);
    c->at += n;
}

static void PutU8(ShareCursor *c, uint8_t v) { *c->at++ = v; }
static void PutU16(ShareCursor *c, uint16_t v) { c->at += Memory_UInt16ToBufferLE(&v, c->at); }
static void PutU32(ShareCursor *c, uint32_t v) { c->at += Memory_UInt32ToBufferLE(&v, c->at); }
static void PutU64(ShareCursor *c, uint64_t v) { c->at += Memory_UInt64ToBufferLE(&v, c->at); }

static void PutMail(ShareCursor *c, const char *mail)
{
    // The field is zeroed first and at most 64 characters are copied, so byte 65 is a terminator
    // GetMail will find. The zero fill also matters for signatures: the same mail must give the
    // same 65 bytes each time.
    memset(c->at, 0, 65);
    memcpy(c->at, mail, strnlen(mail, 64));
    c->at += 65;
}

typedef struct ShareReader {
    const uint8_t *at;
} ShareReader;

static void GetUuid(ShareReader *r, uuid *out)
{
    uuid_Set(out, r->at);
    r->at += 16;
}

static uint8_t GetU8(ShareReader *r) { return *r->at++; }

static uint16_t GetU16(ShareReader *r)
{
    uint16_t v = 0;
    Memory_ParseUInt16LE(r->at, &v);
    r->at += 2;
    return v;
}

static uint32_t GetU32(ShareReader *r)
{
    uint32_t v = 0;
    Memory_ParseUInt32LE(r->at, &v);
    r->at += 4;
    return v;
}

static uint64_t GetU64(ShareReader *r)
{
    uint64_t v = 0;
    Memory_ParseUInt64LE(r->at, &v);
    r->at += 8;
    return v;
}

/* A 65-byte NUL-padded mail field: 0, -1 without a terminator. */
static int GetMail(ShareReader *r, char out[65])
{
    const uint8_t *field = r->at;
    // The reader moves on before the check, so it stands after the field on both outcomes.
    r->at += 65;
    if (!memchr(field, 0, 65))
        return -1;
    memcpy(out, field, 65);
    return 0;
}

// Gives the number of bytes of the fixed signature field that are handed to verification: 128 for
// code 1, 256 for code 2. Any other code gives 0, which the validators use as the test for an
// unknown code.
static uint32_t SignatureLength(uint8_t code)
{
    return code == 1 ? 128 : code == 2 ? 256 : 0;
}

static void DeviceUuid(uuid *out)
{
    uuid_Clear(out);
    ComID_ToUUID(&g_VaruRori.deviceId, out);
}

static int IsThisDevice(const uuid *device)
{
    uuid self;
    DeviceUuid(&self);
    // A unit whose own id comes out empty matches nothing; without that test a record with an
    // all-zero device field would count as addressed to it.
    return !uuid_IsEmpty(self.data) && memcmp(self.data, device->data, 16) == 0;
}

/* Record forms */

int OwnerTrust_Share_SerializeGrant(const OwnerTrustShareGrant *g, uint8_t *out, uint32_t capacity)
{
    // This is the only bounds check: the Put helpers write without one, so a changed layout needs
    // OWNERTRUST_SHARE_GRANT_SIZE changed with it. The length test at the end reports a mismatch,
    // but only after the bytes are written.
    if (!g || !out || capacity < OWNERTRUST_SHARE_GRANT_SIZE)
        return -1;
    ShareCursor c = {out};
    PutU8(&c, g->version);
    Put(&c, g->grantId.data, 16);
    PutU32(&c, g->epoch);
    Put(&c, g->device.data, 16);
    Put(&c, g->recipient.data, 16);
    PutMail(&c, g->mail);
    Put(&c, g->keyPin, 16);
    PutU32(&c, g->scope);
    PutU64(&c, g->issuedAt);
    PutU64(&c, g->expiresAt);
    PutU8(&c, g->signatureCode);
    Put(&c, g->signature, OWNERTRUST_SHARE_SIGNATURE_FIELD);
    // Five zero bytes fill the record up to its fixed size. ParseGrant does not read them and they
    // lie outside the signed part.
    memset(c.at, 0, 5);
    c.at += 5;
    int length = (int)(c.at - out);
    if (length != (int)OWNERTRUST_SHARE_GRANT_SIZE) {
        NLOG_ERR(TAG, "Grant serialize length mismatch: %i", length);
        return -2;
    }
    return length;
}

int OwnerTrust_Share_ParseGrant(const uint8_t *bytes, uint32_t length, OwnerTrustShareGrant *g)
{
    // The exact length is required here, so the unchecked readers below cannot run past the
    // record.
    if (!bytes || !g || length != OWNERTRUST_SHARE_GRANT_SIZE)
        return -1;
    memset(g, 0, sizeof *g);
    ShareReader r = {bytes};
    g->version = GetU8(&r);
    GetUuid(&r, &g->grantId);
    g->epoch = GetU32(&r);
    GetUuid(&r, &g->device);
    GetUuid(&r, &g->recipient);
    if (GetMail(&r, g->mail) != 0)
        return -1;
    // keyPin is raw bytes, not a uuid, so it is copied directly and the reader is advanced by
    // hand.
    memcpy(g->keyPin, r.at, 16);
    r.at += 16;
    g->scope = GetU32(&r);
    g->issuedAt = GetU64(&r);
    g->expiresAt = GetU64(&r);
    g->signatureCode = GetU8(&r);
    memcpy(g->signature, r.at, OWNERTRUST_SHARE_SIGNATURE_FIELD);
    return 0;
}

int OwnerTrust_Share_SerializeRevoke(const OwnerTrustShareRevoke *v, uint8_t *out, uint32_t capacity)
{
    if (!v || !out || capacity < OWNERTRUST_SHARE_REVOKE_SIZE)
        return -1;
    ShareCursor c = {out};
    PutU8(&c, v->version);
    Put(&c, v->device.data, 16);
    Put(&c, v->grantId.data, 16);
    PutU32(&c, v->epoch);
    PutU64(&c, v->timeValue);
    PutU8(&c, v->signatureCode);
    Put(&c, v->signature, OWNERTRUST_SHARE_SIGNATURE_FIELD);
    return (int)(c.at - out);
}

int OwnerTrust_Share_ParseRevoke(const uint8_t *bytes, uint32_t length, OwnerTrustShareRevoke *v)
{
    if (!bytes || !v || length != OWNERTRUST_SHARE_REVOKE_SIZE)
        return -1;
    memset(v, 0, sizeof *v);
    ShareReader r = {bytes};
    v->version = GetU8(&r);
    GetUuid(&r, &v->device);
    GetUuid(&r, &v->grantId);
    v->epoch = GetU32(&r);
    v->timeValue = GetU64(&r);
    v->signatureCode = GetU8(&r);
    memcpy(v->signature, r.at, OWNERTRUST_SHARE_SIGNATURE_FIELD);
    return 0;
}

int OwnerTrust_Share_SerializeTransfer(const OwnerTrustShareTransfer *t, uint8_t *out, uint32_t capacity)
{
    if (!t || !out)
        return -1;
    // The key bounds are tested before the size is computed from them; a record without a key is
    // not serialisable, and TransferSignBody relies on that refusal.
    if (t->keyLength > OWNERTRUST_SHARE_TRANSFER_KEY_MAX)
        return -2;
    if (t->keyLength == 0)
        return -3;
    uint32_t size = OWNERTRUST_SHARE_TRANSFER_FIXED + t->keyLength;
    if (capacity < size)
        return -4;
    ShareCursor c = {out};
    PutU8(&c, t->version);
    Put(&c, t->identifier, 16);
    Put(&c, t->device.data, 16);
    Put(&c, t->newOwnerId.data, 16);
    PutMail(&c, t->newOwnerMail);
    PutU16(&c, t->keyLength);
    Put(&c, t->key, t->keyLength);
    PutU64(&c, t->issuedAt);
    PutU64(&c, t->expiresAt);
    PutU8(&c, t->signatureCode);
    Put(&c, t->signature, OWNERTRUST_SHARE_SIGNATURE_FIELD);
    return (uint32_t)(c.at - out) == size ? (int)size : -5;
}

int OwnerTrust_Share_ParseTransfer(const uint8_t *bytes, uint32_t length, OwnerTrustShareTransfer *t)
{
    // The fixed size is enough to read everything up to and including keyLength. Only then can the
    // full length be known, so the check comes in two steps: a record with a 300-byte key must be
    // exactly OWNERTRUST_SHARE_TRANSFER_FIXED + 300 bytes long.
    if (!bytes || !t || length < OWNERTRUST_SHARE_TRANSFER_FIXED)
        return -1;
    memset(t, 0, sizeof *t);
    ShareReader r = {bytes};
    t->version = GetU8(&r);
    memcpy(t->identifier, r.at, 16);
    r.at += 16;
    GetUuid(&r, &t->device);
    GetUuid(&r, &t->newOwnerId);
    if (GetMail(&r, t->newOwnerMail) != 0)
        return -1;
    t->keyLength = GetU16(&r);
    // This must precede the copy: t->key has a fixed capacity and keyLength comes from the input.
    if (t->keyLength > OWNERTRUST_SHARE_TRANSFER_KEY_MAX)
        return -2;
    if (length != OWNERTRUST_SHARE_TRANSFER_FIXED + t->keyLength)
        return -3;
    memcpy(t->key, r.at, t->keyLength);
    r.at += t->keyLength;
    t->issuedAt = GetU64(&r);
    t->expiresAt = GetU64(&r);
    t->signatureCode = GetU8(&r);
    memcpy(t->signature, r.at, OWNERTRUST_SHARE_SIGNATURE_FIELD);
    return (uint32_t)(r.at + OWNERTRUST_SHARE_SIGNATURE_FIELD - bytes) == length ? 0 : -5;
}

/* The domain text, then the record's first `covered` bytes. */
static int SignBody(const char *domain, const uint8_t *record, uint32_t covered, uint8_t *out, uint32_t capacity)
{
    // The domain goes in without its terminator. For a grant that is 15 + 154 = 169 bytes, for a
    // revocation 16 + 45 = 61, and for a transfer 14 + 132 plus the key.
    uint32_t domainLength = (uint32_t)strlen(domain);
    if (capacity < domainLength + covered)
        return -2;
    memcpy(out, domain, domainLength);
    memcpy(out + domainLength, record, covered);
    return (int)(domainLength + covered);
}

int OwnerTrust_Share_GrantSignBody(const OwnerTrustShareGrant *grant, uint8_t *out, uint32_t capacity)
{
    uint8_t record[OWNERTRUST_SHARE_GRANT_SIZE];
    if (!grant || !out)
        return -1;
    if (capacity < sizeof GRANT_DOMAIN - 1 + GRANT_SIGNED)
        return -2;
    // The body is taken from the serialised record rather than from the bytes received, so signer
    // and verifier agree only if both use exactly this layout.
    if (OwnerTrust_Share_SerializeGrant(grant, record, sizeof record) != (int)sizeof record)
        return -3;
    return SignBody(GRANT_DOMAIN, record, GRANT_SIGNED, out, capacity);
}

int OwnerTrust_Share_RevokeSignBody(const OwnerTrustShareRevoke *revoke, uint8_t *out, uint32_t capacity)
{
    uint8_t record[OWNERTRUST_SHARE_REVOKE_SIZE];
    if (!revoke || !out)
        return -1;
    if (capacity < sizeof REVOKE_DOMAIN - 1 + REVOKE_SIGNED)
        return -2;
    if (OwnerTrust_Share_SerializeRevoke(revoke, record, sizeof record) != (int)sizeof record)
        return -3;
    return SignBody(REVOKE_DOMAIN, record, REVOKE_SIGNED, out, capacity);
}

int OwnerTrust_Share_TransferSignBody(const OwnerTrustShareTransfer *transfer, uint8_t *out, uint32_t capacity)
{
    if (!transfer || !out)
        return -1;
    // The key sits in the middle of the record, before the two times, so the covered part grows
    // with it: a 300-byte key gives 132 + 300 = 432 bytes.
    uint32_t covered = TRANSFER_SIGNED + transfer->keyLength;
    if (capacity < sizeof TRANSFER_DOMAIN - 1 + covered)
        return -2;
    uint8_t *record = (uint8_t *)WAllocator_Alloc(OWNERTRUST_SHARE_TRANSFER_FIXED + OWNERTRUST_SHARE_TRANSFER_KEY_MAX);
    if (!record)
        return -4;
    int size = OwnerTrust_Share_SerializeTransfer(transfer, record,
                                                  OWNERTRUST_SHARE_TRANSFER_FIXED + OWNERTRUST_SHARE_TRANSFER_KEY_MAX);
    // A key length of zero or over the maximum makes the serializer return a negative code, which
    // ends here as -3 without touching the output.
    int result = size > 0 ? SignBody(TRANSFER_DOMAIN, record, covered, out, capacity) : -3;
    WAllocator_Free(record);
    return result;
}

/* Expiry and liveness */

int OwnerTrust_Share_CheckExpiry(uint64_t expiresAt)
{
    // Zero means the record does not expire, and needs no clock.
    if (expiresAt == 0)
        return 0;
    // With a date but no set clock the answer is neither valid nor expired. Callers treat any
    // nonzero result as a refusal, so dated grants are not live until the time is known.
    if (!g_SystemTimeMS_IsSet)
        return OT_SHARE_CLOCK_UNKNOWN;
    // Milliseconds are cut down to whole seconds and the end is exclusive: with expiresAt 1000, a
    // clock at 999999 ms gives 999 and passes, while 1000000 ms gives 1000 and is expired.
    return SystemTimeMS(NULL) / 1000 < expiresAt ? 0 : OT_SHARE_EXPIRED;
}

static int IsTombstone(const OwnerTrustShareTable *table, const uuid *id)
{
    for (uint32_t i = 0; i < table->tombstoneCount; i++)
        if (memcmp(table->tombstones[i], id->data, 16) == 0)
            return 1;
    return 0;
}

static int FindGrant(const OwnerTrustShareTable *table, const uuid *id)
{
    for (uint32_t i = 0; i < table->count; i++)
        if (memcmp(table->grants[i].grantId.data, id->data, 16) == 0)
            return (int)i;
    return -1;
}

// Liveness is worked out afresh on each call, since expiry and the table's epoch can change after
// a grant was installed. ValidateGrant lets scopes 1 to 3 in, but only 1 and 3 count as live here.
int OwnerTrust_Share_IsLive(const OwnerTrustShareGrant *grant)
{
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    return grant && grant->epoch == table->epoch && !IsTombstone(table, &grant->grantId) &&
           OwnerTrust_Share_CheckExpiry(grant->expiresAt) == 0 && (grant->scope == 1 || grant->scope == 3);
}

int OwnerTrust_Share_RecipientHasLiveGrant(const uuid *id)
{
    // An empty id is refused up front so that it cannot match a grant whose recipient field is all
    // zero.
    if (!id || uuid_IsEmpty(id->data))
        return 0;
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    for (uint32_t i = 0; i < table->count; i++)
        if (memcmp(table->grants[i].recipient.data, id->data, 16) == 0 && OwnerTrust_Share_IsLive(&table->grants[i]))
            return 1;
    return 0;
}

/* The table */

static int ParseRegion(const uint8_t *region, uint32_t length, OwnerTrustShareTable *table)
{
    // Checks run from the outside in: total length, version, counts, then the length those counts
    // imply. Each makes the next read possible. On failure the output may be partly filled, which
    // is why LoadTable passes a scratch table.
    if (length < OWNERTRUST_SHARE_REGION_HEADER || length > OWNERTRUST_SHARE_REGION_MAX) {
        NLOG_WRN(TAG, "Shares region has an impossible length (%i) — loading empty", (int)length);
        return -1;
    }
    if (region[0] != 1) {
        NLOG_WRN(TAG, "Shares region version %u is not %u — loading empty", (unsigned)region[0], 1u);
        return -1;
    }
    ShareReader r = {region + 1};
    uint32_t epoch = GetU32(&r);
    // The two declarators are evaluated left to right, so the grant count is read before the
    // tombstone count, as PackRegion writes them.
    uint32_t grants = GetU8(&r), tombstones = GetU8(&r);
    if (grants > OWNERTRUST_SHARE_MAX_GRANTS || tombstones > OWNERTRUST_SHARE_MAX_TOMBSTONES) {
        NLOG_WRN(TAG, "Shares region declares %u grants / %u tombstones — over the bound, loading empty",
                 (unsigned)grants, (unsigned)tombstones);
        return -1;
    }
    // The counts are already bounded, so this sum cannot overflow. Two grants and three
    // tombstones, for example, must give the header, two grant records and 48 bytes, with nothing
    // left over.
    uint32_t expected = OWNERTRUST_SHARE_REGION_HEADER + OWNERTRUST_SHARE_GRANT_SIZE * grants + 16 * tombstones;
    if (length != expected) {
        NLOG_WRN(TAG, "Shares region length %i does not match its counts (%i) — loading empty", (int)length,
                 (int)expected);
        return -1;
    }
    // Reading restarts at the header size instead of at the reader, which skips the nine filler
    // bytes after the counts.
    const uint8_t *at = region + OWNERTRUST_SHARE_REGION_HEADER;
    for (uint32_t i = 0; i < grants; i++, at += OWNERTRUST_SHARE_GRANT_SIZE)
        if (OwnerTrust_Share_ParseGrant(at, OWNERTRUST_SHARE_GRANT_SIZE, &table->grants[i]) != 0) {
            NLOG_WRN(TAG, "Shares region grant %i is unparseable — loading empty", (int)i);
            return -1;
        }
    memcpy(table->tombstones, at, 16 * tombstones);
    table->epoch = epoch;
    table->count = (uint8_t)grants;
    table->tombstoneCount = (uint8_t)tombstones;
    return 0;
}

void OwnerTrust_Share_LoadTable(void)
{
    // The region's length is the only sign of change looked at. Code that replaces the region with
    // one of equal length must call Invalidate, or the old table stays in use.
    if (s_Table.loaded && s_TableLength == g_OwnerTrust.sharesLength)
        return;
    memset(&s_Table, 0, sizeof s_Table);
    // The table is marked loaded before parsing, so an absent or malformed region becomes a cached
    // empty table with epoch 0 and is not parsed again, or logged again, on each lookup.
    s_Table.loaded = 1;
    s_TableLength = g_OwnerTrust.sharesLength;
    OwnerTrust_Share_DropCache();
    if (!g_OwnerTrust.shares || !g_OwnerTrust.sharesLength)
        return;
    // Parsing goes into a local table and is copied over only when complete, so a fault in a later
    // grant cannot leave earlier ones in force.
    OwnerTrustShareTable parsed;
    memset(&parsed, 0, sizeof parsed);
    if (ParseRegion(g_OwnerTrust.shares, g_OwnerTrust.sharesLength, &parsed) != 0)
        return;
    parsed.loaded = 1;
    s_Table = parsed;
}

// Returns the shared static table, never null. Its contents change with the next reload or
// Invalidate, so copy it before editing or before a call that may commit.
const OwnerTrustShareTable *OwnerTrust_Share_GetTable(void)
{
    OwnerTrust_Share_LoadTable();
    return &s_Table;
}

void OwnerTrust_Share_Invalidate(void)
{
    // Clearing the loaded flag is what forces the next GetTable to parse the region again,
    // whatever its length.
    memset(&s_Table, 0, sizeof s_Table);
    s_TableLength = 0;
    OwnerTrust_Share_DropCache();
}

static int PackRegion(const OwnerTrustShareTable *table, uint8_t *out, uint32_t *length)
{
    // Writes the layout ParseRegion reads: version, epoch, two counts, nine zero bytes (1 + 4 + 1
    // + 1 + 9 = 16), the grants, then the tombstones. Both sides must change together.
    uint32_t size = OWNERTRUST_SHARE_REGION_HEADER + OWNERTRUST_SHARE_GRANT_SIZE * table->count +
                    16 * table->tombstoneCount;
    // The bounds come before the first write, because Commit's buffer holds just
    // OWNERTRUST_SHARE_REGION_MAX bytes.
    if (table->count > OWNERTRUST_SHARE_MAX_GRANTS || table->tombstoneCount > OWNERTRUST_SHARE_MAX_TOMBSTONES ||
        size > OWNERTRUST_SHARE_REGION_MAX)
        return -1;
    ShareCursor c = {out};
    PutU8(&c, 1);
    PutU32(&c, table->epoch);
    PutU8(&c, table->count);
    PutU8(&c, table->tombstoneCount);
    memset(c.at, 0, 9);
    c.at += 9;
    for (uint32_t i = 0; i < table->count; i++, c.at += OWNERTRUST_SHARE_GRANT_SIZE)
        if (OwnerTrust_Share_SerializeGrant(&table->grants[i], c.at, OWNERTRUST_SHARE_GRANT_SIZE) !=
            (int)OWNERTRUST_SHARE_GRANT_SIZE)
            return -2;
    Put(&c, table->tombstones, 16 * table->tombstoneCount);
    if ((uint32_t)(c.at - out) != size)
        return -3;
    *length = size;
    return 0;
}

// Persists a whole table and then reloads it from the region. The table in memory is not altered
// until storing has succeeded, so callers can report a failure with the old grants still in force.
int OwnerTrust_Share_Commit(const OwnerTrustShareTable *table)
{
    if (!table)
        return OT_SHARE_PERSIST_FAILED;
    uint8_t *region = (uint8_t *)WAllocator_Alloc(OWNERTRUST_SHARE_REGION_MAX);
    if (!region)
        return OT_SHARE_PERSIST_FAILED;
    uint32_t length = 0;
    int result = PackRegion(table, region, &length);
    if (result != 0) {
        NLOG_ERR(TAG, "Could not pack the shares region: %i", result);
        WAllocator_Free(region);
        return OT_SHARE_PERSIST_FAILED;
    }
    result = OwnerTrust_SetSharesRegion(region, length);
    WAllocator_Free(region);
    if (result != 0) {
        NLOG_ERR(TAG, "Could not persist the shares region: %i", result);
        return OT_SHARE_PERSIST_FAILED;
    }
    // Invalidate is needed although the region is new: a revoke-all on a table without grants or
    // tombstones changes only the epoch, the length stays the same, and LoadTable alone would keep
    // the old epoch.
    OwnerTrust_Share_Invalidate();
    OwnerTrust_Share_LoadTable();
    return 0;
}

// There is one callback slot: a second call replaces the first, and a null callback turns
// notification off. The context is handed back as given, so it must stay valid while it is set.
void OwnerTrust_Share_SetChangeCallback(void (*callback)(void *context), void *context)
{
    s_ChangeCallback = callback;
    s_ChangeContext = context;
}

void OwnerTrust_Share_NotifyChange(void)
{
    if (s_ChangeCallback)
        s_ChangeCallback(s_ChangeContext);
}

int32_t OwnerTrust_Share_Count(void)
{
    return OwnerTrust_Share_GetTable()->count;
}

uint32_t OwnerTrust_Share_GetEpoch(void)
{
    return OwnerTrust_Share_GetTable()->epoch;
}

// Hands out a copy, so it stays intact when the table changes. Indexes do not: a revocation closes
// the gap and moves later grants down by one.
int OwnerTrust_Share_GetByIndex(int32_t index, OwnerTrustShareGrant *out)
{
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    if (!out || index < 0 || index >= table->count)
        return -1;
    *out = table->grants[index];
    return 0;
}

/* Signatures */

int OwnerTrust_Share_VerifyByOwner(const uint8_t *body, uint32_t length, const uint8_t *signature,
                                   uint32_t signatureLength, int requireVerified, uuid *signer)
{
    // Tries the owners' pinned keys in turn. 0 means one fits; -1 that no owner has a key to try;
    // -2 that keys were tried and none fits; -3 that the signature fits an owner whose state is
    // not 2 while requireVerified is set.
    int anyKey = 0;
    for (uint32_t i = 0; i < g_OwnerTrust.ownerCount; i++) {
        const OwnerTrustOwnerRecord *owner = &g_OwnerTrust.owners[i];
        ComKey *key = OwnerTrust_GetPinnedSignerKey(&owner->id);
        if (!key)
            continue;
        anyKey = 1;
        if (ComKey_VerifySignature(key, body, length, signature, signatureLength) != 0)
            continue;
        if (requireVerified && owner->state != 2)
            return -3;
        // The signer is written on success alone, so callers clear it beforehand if they read it
        // otherwise.
        if (signer)
            uuid_Copy(signer, &owner->id);
        return 0;
    }
    return anyKey ? -2 : -1;
}

int OwnerTrust_Share_ValidateGrant(const OwnerTrustShareGrant *grant)
{
    // The cheap field checks come before the signature, and their order decides which code a grant
    // with several faults gets. Table matters such as epoch, revocation and space are left to
    // Install.
    if (!grant || grant->version != 1)
        return OT_SHARE_BAD_FORMAT;
    if (OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED)
        return OT_SHARE_NOT_VERIFIED;
    if (!IsThisDevice(&grant->device))
        return OT_SHARE_WRONG_DEVICE;
    if (grant->scope == 0 || grant->scope > 3)
        return OT_SHARE_UNKNOWN_SCOPE;
    if (!grant->mail[0] || uuid_IsEmpty(grant->grantId.data) || !SignatureLength(grant->signatureCode))
        return OT_SHARE_BAD_FORMAT;
    // An unset clock refuses a dated grant with OT_SHARE_CLOCK_UNKNOWN; the same grant can be
    // installed once the time is set.
    int expiry = OwnerTrust_Share_CheckExpiry(grant->expiresAt);
    if (expiry != 0)
        return expiry;
    uint8_t body[sizeof GRANT_DOMAIN - 1 + GRANT_SIGNED];
    if (OwnerTrust_Share_GrantSignBody(grant, body, sizeof body) != (int)sizeof body)
        return OT_SHARE_BAD_FORMAT;
    // The 1 demands an owner in state 2; a revocation passes 0 and accepts any owner with a pinned
    // key.
    int result = OwnerTrust_Share_VerifyByOwner(body, sizeof body, grant->signature,
                                                SignatureLength(grant->signatureCode), 1, NULL);
    if (result == -1)
        return OT_SHARE_NO_OWNER_KEY;
    if (result == -3)
        return OT_SHARE_NOT_VERIFIED;
    if (result != 0) {
        NLOG_WRN(TAG, "Share grant refused: no verified owner's signature covers it");
        return OT_SHARE_BAD_SIGNATURE;
    }
    return 0;
}

/* Install */

int OwnerTrust_Share_Install(const uint8_t *bytes, uint32_t length)
{
    OwnerTrustShareGrant grant;
    if (length != OWNERTRUST_SHARE_GRANT_SIZE || OwnerTrust_Share_ParseGrant(bytes, length, &grant) != 0)
        return OT_SHARE_BAD_FORMAT;
    int result = OwnerTrust_Share_ValidateGrant(&grant);
    if (result != 0)
        return result;
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    // Revocation is tested before the epoch, so a grant with a tombstone is reported as revoked
    // even when its epoch is old as well.
    if (IsTombstone(table, &grant.grantId))
        return OT_SHARE_REVOKED;
    // The epoch must match exactly: with the table at 5, grants of epoch 4 and of epoch 6 are both
    // refused.
    if (grant.epoch != table->epoch)
        return OT_SHARE_STALE_EPOCH;
    // Installing the same grant id again succeeds without a write, which makes a repeated delivery
    // harmless. The record stored first is kept.
    if (FindGrant(table, &grant.grantId) >= 0)
        return 0;
    if (table->count >= OWNERTRUST_SHARE_MAX_GRANTS) {
        NLOG_WRN(TAG, "Share table is full (%i grants) — refusing the install (never evicting)", (int)table->count);
        return OT_SHARE_TABLE_FULL;
    }
    // The change is made on a copy, so a failed commit leaves the shared table as it was.
    OwnerTrustShareTable next = *table;
    next.grants[next.count++] = grant;
    return OwnerTrust_Share_Commit(&next);
}

/* Revoke */

static int RevokeAll(const OwnerTrustShareTable *table, uint32_t epoch, OwnerTrustShareTable *next)
{
    // The epoch must rise. With the table at 5 and grants present, a revoke-all with epoch 5 is
    // stale and one with 6 empties the table; sending 6 again finds it already empty and returns
    // 1, meaning nothing left to do.
    if (epoch <= table->epoch)
        return epoch == table->epoch && table->count == 0 && table->tombstoneCount == 0 ? 1 : OT_SHARE_STALE_EPOCH;
    // The tombstones can go along with the grants, since every grant of an earlier epoch now fails
    // Install's epoch check.
    memset(next, 0, sizeof *next);
    next->loaded = 1;
    next->epoch = epoch;
    return 0;
}

static int RevokeOne(const OwnerTrustShareTable *table, const uuid *grantId, OwnerTrustShareTable *next)
{
    // Returns 1 if the id is already revoked. This comes before the space check, so repeating a
    // revocation still succeeds when the ring is full.
    if (IsTombstone(table, grantId))
        return 1;
    if (table->tombstoneCount >= OWNERTRUST_SHARE_MAX_TOMBSTONES) {
        NLOG_WRN(TAG, "Tombstone ring is full (%i) — refusing; the escape is revoke-all (§6)",
                 (int)table->tombstoneCount);
        return OT_SHARE_TOMBSTONES_FULL;
    }
    *next = *table;
    int at = FindGrant(next, grantId);
    if (at >= 0) {
        // Closes the gap and keeps the order: with 4 grants and at = 1, two records move down. For
        // the last grant the size is 0 and nothing moves.
        memmove(&next->grants[at], &next->grants[at + 1], sizeof(next->grants[0]) * (next->count - at - 1));
        next->count--;
    }
    // The tombstone is written even if no such grant is installed, so a revocation that arrives
    // before its grant still blocks it.
    memcpy(next->tombstones[next->tombstoneCount++], grantId->data, 16);
    return 0;
}

int OwnerTrust_Share_Revoke(const uint8_t *bytes, uint32_t length)
{
    OwnerTrustShareRevoke revoke;
    if (length != OWNERTRUST_SHARE_REVOKE_SIZE || OwnerTrust_Share_ParseRevoke(bytes, length, &revoke) != 0 ||
        revoke.version != 1)
        return OT_SHARE_BAD_FORMAT;
    if (!OwnerTrust_IsOwned())
        return OT_SHARE_NOT_VERIFIED;
    if (!IsThisDevice(&revoke.device))
        return OT_SHARE_WRONG_DEVICE;
    uint8_t body[sizeof REVOKE_DOMAIN - 1 + REVOKE_SIGNED];
    // The signature code is tested here because ParseRevoke takes any value, and a length of 0
    // must not reach verification.
    if (!SignatureLength(revoke.signatureCode) ||
        OwnerTrust_Share_RevokeSignBody(&revoke, body, sizeof body) != (int)sizeof body)
        return OT_SHARE_BAD_FORMAT;
    int result = OwnerTrust_Share_VerifyByOwner(body, sizeof body, revoke.signature,
                                                SignatureLength(revoke.signatureCode), 0, NULL);
    if (result == -1)
        return OT_SHARE_NO_OWNER_KEY;
    if (result != 0) {
        NLOG_WRN(TAG, "Revocation refused: no owner's signature covers it");
        return OT_SHARE_BAD_SIGNATURE;
    }
    const OwnerTrustShareTable *table = OwnerTrust_Share_GetTable();
    OwnerTrustShareTable *next = (OwnerTrustShareTable *)WAllocator_Alloc(sizeof(OwnerTrustShareTable));
    if (!next)
        return OT_SHARE_PERSIST_FAILED;
    // An empty grant id means revoke everything. The record's epoch is used in that case alone.
    result = uuid_IsEmpty(revoke.grantId.data) ? RevokeAll(table, revoke.epoch, next)
                                               : RevokeOne(table, &revoke.grantId, next);
    if (result == 0) {
        result = OwnerTrust_Share_Commit(next);
        if (result == 0)
            OwnerTrust_Share_NotifyChange();
    }
    WAllocator_Free(next);
    // 1 from the helpers becomes plain success for the caller; it skipped the commit and the
    // notification, as nothing changed.
    return result == 1 ? 0 : result;
}

/* Transfer: only an owner rotating its own key */

/* Step 9's checks of the embedded key: 0 or -13. */
static int Transfer_CheckKey(const OwnerTrustShareTransfer *t, ComPublicKey *key, int parsed)
{
    // The parse result is passed in because Transfer_Run parses early but reports a bad key only
    // after the signature has been checked.
    if (parsed != 0 || !ComPublicKey_IsValid(key)) {
        NLOG_WRN(TAG, "Owner transfer refused: the embedded owner key does not parse");
        return OT_SHARE_BAD_OWNER_KEY;
    }
    if (key->version < 3 || !OwnerTrust_Key_IsOwnerType(key->keyType)) {
        NLOG_WRN(TAG, "Owner transfer refused: the embedded key is not an owner-class key (v%u type %u)",
                 (unsigned)key->version, (unsigned)key->keyType);
        return OT_SHARE_BAD_OWNER_KEY;
    }
    // The record names the new owner beside the key. Both id and mail must agree with the key
    // itself, the mail without regard to letter case, so that what is named is what gets pinned.
    if (memcmp(key->id.data, t->newOwnerId.data, 16) != 0) {
        NLOG_WRN(TAG, "Owner transfer refused: the embedded key is not newOwnerId's");
        return OT_SHARE_BAD_OWNER_KEY;
    }
    if (strcasecmp(key->mail, t->newOwnerMail) != 0) {
        NLOG_WRN(TAG, "Owner transfer refused: newOwnerMail does not match the embedded key's mail");
        return OT_SHARE_BAD_OWNER_KEY;
    }
    return 0;
}

static int Transfer_Precheck(const OwnerTrustShareTransfer *t)
{
    // These checks need neither the parsed key nor a signature, so they run first and spare that
    // work for a record that is misaddressed, expired or incomplete.
    if (OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED)
        return OT_SHARE_NOT_VERIFIED;
    if (!IsThisDevice(&t->device))
        return OT_SHARE_WRONG_DEVICE;
    if (uuid_IsEmpty(t->newOwnerId.data) || !t->newOwnerMail[0])
        return OT_SHARE_BAD_FORMAT;
    int expiry = OwnerTrust_Share_CheckExpiry(t->expiresAt);
    if (expiry != 0)
        return expiry;
    if (!SignatureLength(t->signatureCode))
        return OT_SHARE_BAD_FORMAT;
    return t->keyLength == 0 ? OT_SHARE_BAD_OWNER_KEY : 0;
}

static int Transfer_Verify(const OwnerTrustShareTransfer *t, uuid *signer)
{
    // sizeof counts the domain's terminator, so the buffer is one byte larger than the body: with
    // a 300-byte key, 447 bytes for 446 used. The body's real length is what gets verified.
    uint8_t *body = (uint8_t *)WAllocator_Alloc(sizeof TRANSFER_DOMAIN + TRANSFER_SIGNED + t->keyLength);
    if (!body)
        return OT_SHARE_PERSIST_FAILED;
    int length = OwnerTrust_Share_TransferSignBody(t, body, sizeof TRANSFER_DOMAIN + TRANSFER_SIGNED + t->keyLength);
    // A body that cannot be built is treated as -2 and so reported as a bad signature.
    int result = length > 0 ? OwnerTrust_Share_VerifyByOwner(body, (uint32_t)length, t->signature,
                                                             SignatureLength(t->signatureCode), 1, signer)
                            : -2;
    WAllocator_Free(body);
    if (result == -1)
        return OT_SHARE_NO_OWNER_KEY;
    if (result == -3)
        return OT_SHARE_NOT_VERIFIED;
    if (result != 0) {
        NLOG_WRN(TAG, "Owner transfer refused: no verified owner's signature covers it");
        return OT_SHARE_BAD_SIGNATURE;
    }
    return 0;
}

static int Transfer_Apply(const OwnerTrustShareTransfer *t, const uuid *signer, ComPublicKey *key)
{
    // With owners A and B, a record for C stops here because C is no owner; one for B signed by A
    // stops at the next test; only A signing for A goes on.
    if (OwnerTrust_FindOwner(&t->newOwnerId) < 0) {
        NLOG_WRN(TAG,
                 "Owner transfer to %s refused: owner transfer is disabled on every module (OwnerTrustKZ PRD12 "
                 "D12-5) — only a same-uuid key rotation is accepted. Ownership changes by factory reset "
                 "(single-owner) or at the device with UnsafeMode open (multi-owner).",
                 t->newOwnerId.text);
        return OT_SHARE_TRANSFER_UNSUPPORTED;
    }
    if (memcmp(signer->data, t->newOwnerId.data, 16) != 0) {
        NLOG_WRN(TAG, "Owner transfer refused: %s is a co-owner's identity — an owner may not replace another "
                      "owner's key", t->newOwnerId.text);
        return OT_SHARE_SAME_OWNER;
    }
    int result = OwnerTrust_ReplaceOwnerKeyEx(signer, key, 2);
    if (result != 0) {
        NLOG_ERR(TAG, "Owner transfer could not be applied (%i) — nothing changed", result);
        // Only -3 and -4 have share codes of their own; any other failure is reported as not
        // persisted.
        return result == -3 ? OT_SHARE_SAME_OWNER : result == -4 ? OT_SHARE_BAD_OWNER_KEY : OT_SHARE_PERSIST_FAILED;
    }
    // These run only after the key has been replaced, so a failed rotation resets nothing and
    // notifies no one.
    OwnerTrust_Authorize_InvalidatePin();
    OwnerTrust_Share_Invalidate();
    OwnerTrust_Share_NotifyChange();
    return 0;
}

static int Transfer_Run(const OwnerTrustShareTransfer *t, ComPublicKey *key)
{
    int result = Transfer_Precheck(t);
    if (result != 0)
        return result;
    uint32_t length = t->keyLength;
    int parsed = ComPublicKey_FromBytes(key, t->key, &length) > 0 ? 0 : -1;
    // Runs before the signature check on purpose: once a rotation has been applied, a repeat of
    // the same record is signed by the key just replaced and would fail verification. Here it gets
    // OT_SHARE_SAME_OWNER instead.
    if (parsed == 0 && OwnerTrust_FindOwner(&t->newOwnerId) >= 0 &&
        OwnerTrust_Key_SameKey(ComPublicKey_GetKey(key), OwnerTrust_GetPinnedSignerKey(&t->newOwnerId)))
        return OT_SHARE_SAME_OWNER;
    uuid signer;
    uuid_Clear(&signer);
    // The signature is checked before the key's own faults are reported, and Transfer_Apply needs
    // the signer found here to compare it with newOwnerId.
    result = Transfer_Verify(t, &signer);
    if (result != 0)
        return result;
    result = Transfer_CheckKey(t, key, parsed);
    return result != 0 ? result : Transfer_Apply(t, &signer, key);
}

int OwnerTrust_Share_Transfer(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < OWNERTRUST_SHARE_TRANSFER_FIXED)
        return OT_SHARE_BAD_FORMAT;
    OwnerTrustShareTransfer *t = (OwnerTrustShareTransfer *)WAllocator_Alloc(sizeof(OwnerTrustShareTransfer));
    if (!t)
        return OT_SHARE_PERSIST_FAILED;
    // 1 serves as a marker for going on; the refusal takes its place if parsing fails or the
    // version is not 1.
    int result = OwnerTrust_Share_ParseTransfer(bytes, length, t) != 0 || t->version != 1 ? OT_SHARE_BAD_FORMAT : 1;
    if (result == 1) {
        ComPublicKey *key = NULL;
        result = ComPublicKey_InitializePtr(NULL, 0, &key) >= 0 && key ? Transfer_Run(t, key)
                                                                       : OT_SHARE_PERSIST_FAILED;
        // Transfer_Run returns from many places, so the key and the record are owned and released
        // here, whichever way it ends.
        ComPublicKey_DisposePtr(&key);
    }
    WAllocator_Free(t);
    return result;
}
