/*
 * Keeps the ownership record in one binary file, guarded by a CRC and a sequence number, with a
 * backup and a scratch file beside it. Saving checks and serializes the record, writes and syncs
 * the scratch file, then renames it into place. Loading parses all three files, takes the valid
 * one with the highest sequence and rebuilds the primary if another file won. A loaded record's
 * blobs point into the buffer that loading hands out, so that buffer must live as long as they are
 * used. The last sequence is shared through g_OwnerTrust and must be set before a save.
 */
#include "Libs/OwnerTrust/OwnerTrust_Store.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Communication/ComKeyRecord.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/WAllocator/WAllocator.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The primary, its predecessor and the scratch file. They must stay in one folder, because
// OwnerTrust_Store_SyncFolder syncs the primary's folder alone after the renames.
const char *const OWNERTRUST_STORE_PATH = "/etc/vexa/owner.trust";
const char *const OWNERTRUST_STORE_BAK = "/etc/vexa/owner.trust.bak";
const char *const OWNERTRUST_STORE_TMP = "/etc/vexa/owner.trust.tmp";

static const char *const TAG = "OwnerTrust";
static const uint8_t MAGIC[4] = {'O', 'T', 'R', '1'};
// Version 1 is 4 magic + 1 version + 1 state + 2 reserved + 8 sequence + 16 owner + four 2-byte
// lengths = 40. Version 2 adds the rights length, and version 3 adds the owner count and a
// reserved byte. Version 1 is still read but no longer written.
static constexpr uint32_t HEADER_V1 = 40;
static constexpr uint32_t HEADER_V2 = 42;
static constexpr uint32_t HEADER_V3 = 44;
static constexpr uint32_t ENTRY_HEADER = 4;   /* reserved, state, u16 key length */

/* The platform path of a store file, copied out of the shared folder buffer. */
static const char *OwnerTrust_Store_Map(const char *path, char *out)
{
    // out must have room for FOLDER_BUFFER_SIZE bytes, since that is the bound used here whatever
    // the length of the path.
    snprintf(out, FOLDER_BUFFER_SIZE, "%s", Folder_GetFullPath(path));
    return out;
}

// Gives the unowned record: state 0, no owners and empty blobs. Blobs are overwritten, not freed,
// because a record does not own the memory they point to.
void OwnerTrust_Store_RecordDefault(OwnerTrustStoreRecord *record)
{
    if (!record)
        return;
    memset(record, 0, sizeof(*record));
    uuid_Clear(&record->owner);
}

/* A v3 owner-class key with a uuid, as every owner entry must hold. */
static int OwnerTrust_Store_CheckOwnerKey(const OwnerTrustBlob *key, OwnerTrustKeySummary *summary)
{
    if (OwnerTrust_Key_Peek(key->data, key->length, summary) != 0)
        return -24;
    if (summary->version < 3 || !OwnerTrust_Key_IsOwnerType(summary->keyType) || uuid_IsEmpty(summary->id.data))
        return -25;
    return 0;
}

// Slot 0 is described by record->owner, slot0State and the pending key or cert, so owners[0] is
// not examined and the loops start at 1. A record with one owner passes through without entering
// the loop.
static int OwnerTrust_Store_OwnerRules(const OwnerTrustStoreRecord *record)
{
    // This limit has to come first, as the loop below uses the count to index the owners array.
    if (record->ownerCount > OWNERTRUST_MAX_OWNERS)
        return -20;
    if (record->ownerCount > 0 && (record->state == 0 || record->slot0State == 0))
        return -21;
    for (uint32_t i = 1; i < record->ownerCount; i++) {
        const OwnerTrustStoreOwner *owner = &record->owners[i];
        if (owner->state != 1 && owner->state != 2)
            return -22;
        if (!owner->key.data || owner->key.length < 1 || owner->key.length > OWNERTRUST_BLOB_MAX)
            return -23;
        OwnerTrustKeySummary summary;
        int result = OwnerTrust_Store_CheckOwnerKey(&owner->key, &summary);
        if (result != 0)
            return result;
        // An owner may appear once: each entry is compared with slot 0 here and with the entries
        // before it below. With three owners, entry 2 is compared with slot 0 and with entry 1.
        if (uuid_Compare(&summary.id, &record->owner) == 0)
            return -26;
        for (uint32_t j = 1; j < i; j++) {
            OwnerTrustKeySummary earlier;
            // The result can be ignored because the same key passed OwnerTrust_Store_CheckOwnerKey
            // in an earlier round of the outer loop.
            OwnerTrust_Key_Peek(record->owners[j].key.data, record->owners[j].key.length, &earlier);
            if (uuid_Compare(&summary.id, &earlier.id) == 0)
                return -26;
        }
    }
    return 0;
}

// Picks the layout from the content. Two or more owners need version 3, since version 2 has no
// room for entries. A single owner gets version 3 only if its key is of version 3 or later and its
// type is neither 0 nor OWNERTRUST_KEY_OWNER; a missing record or an unreadable key gives 2.
int OwnerTrust_Store_VersionFor(const OwnerTrustStoreRecord *record)
{
    if (!record)
        return 2;
    if (record->ownerCount >= 2)
        return 3;
    if (record->ownerCount == 0)
        return 2;
    // The cert is preferred, and the pending key speaks for slot 0 only while there is no cert.
    const OwnerTrustBlob *material = record->cert.length ? &record->cert : &record->pendingKey;
    OwnerTrustKeySummary summary;
    if (OwnerTrust_Key_Peek(material->data, material->length, &summary) != 0)
        return 2;
    return summary.version >= 3 && summary.keyType != 0 && summary.keyType != OWNERTRUST_KEY_OWNER ? 3 : 2;
}

// Returns the exact file size or a negative code, and so doubles as the validity check before a
// save. Shares have no limit of their own here; they are bounded by OWNERTRUST_STORE_MAX for the
// whole record.
int OwnerTrust_Store_RecordSize(const OwnerTrustStoreRecord *record)
{
    if (!record)
        return -1;
    if (record->pendingKey.length > OWNERTRUST_BLOB_MAX)
        return -2;
    if (record->cert.length > OWNERTRUST_BLOB_MAX)
        return -3;
    if (record->rights.length > OWNERTRUST_RIGHTS_MAX)
        return -5;
    int result = OwnerTrust_Store_OwnerRules(record);
    if (result != 0)
        return result;
    int version = OwnerTrust_Store_VersionFor(record);
    // The module state counts in full even if unused, and the 2 is the CRC at the end. An empty
    // record therefore takes 42 + OWNERTRUST_MODULE_STATE_SIZE + 2 bytes.
    uint32_t size = record->pendingKey.length + record->cert.length + record->shares.length + record->rights.length +
                    (version == 3 ? HEADER_V3 : HEADER_V2) + OWNERTRUST_MODULE_STATE_SIZE + 2;
    // Each further owner adds its key and 4 bytes of entry header, so a 300-byte key costs 304
    // bytes.
    for (uint32_t i = 1; version == 3 && i < record->ownerCount; i++)
        size += record->owners[i].key.length + ENTRY_HEADER;
    return size > OWNERTRUST_STORE_MAX ? -4 : (int)size;
}

static int OwnerTrust_Store_BlobMissing(const OwnerTrustBlob *blob)
{
    // An empty blob may have no data pointer; a length without data would make the writer read
    // from null.
    return blob->length && !blob->data;
}

static void OwnerTrust_Store_WriteBlob(ComKeyRecordWriter *writer, const OwnerTrustBlob *blob)
{
    if (blob->length)
        ComKeyRecordWriter_Bytes(writer, blob->data, blob->length);
}

// The order and widths here must match the fixed offsets in OwnerTrust_Store_ReadHeader: state at
// 5, sequence at 8, owner at 16, the lengths from 32 on and the owner count at 42.
static void OwnerTrust_Store_WriteHeader(ComKeyRecordWriter *writer, const OwnerTrustStoreRecord *record, int version)
{
    ComKeyRecordWriter_Bytes(writer, MAGIC, sizeof(MAGIC));
    ComKeyRecordWriter_UInt8(writer, (uint8_t)version);
    ComKeyRecordWriter_UInt8(writer, (uint8_t)record->state);
    ComKeyRecordWriter_UInt16(writer, 0);
    ComKeyRecordWriter_UInt64(writer, record->sequence);
    ComKeyRecordWriter_Bytes(writer, record->owner.data, UUID_SIZE);
    ComKeyRecordWriter_UInt16(writer, record->pendingKey.length);
    ComKeyRecordWriter_UInt16(writer, record->cert.length);
    ComKeyRecordWriter_UInt16(writer, OWNERTRUST_MODULE_STATE_SIZE);
    ComKeyRecordWriter_UInt16(writer, record->shares.length);
    ComKeyRecordWriter_UInt16(writer, record->rights.length);
    // Version 2 stores no owner count. The reader derives it from the state instead: 0 for state
    // 0, otherwise 1.
    if (version == 3) {
        ComKeyRecordWriter_UInt8(writer, record->ownerCount);
        ComKeyRecordWriter_UInt8(writer, 0);
    }
}

static int OwnerTrust_Store_AnyBlobMissing(const OwnerTrustStoreRecord *record)
{
    if (OwnerTrust_Store_BlobMissing(&record->pendingKey) || OwnerTrust_Store_BlobMissing(&record->cert) ||
        OwnerTrust_Store_BlobMissing(&record->shares) || OwnerTrust_Store_BlobMissing(&record->rights))
        return 1;
    return 0;
}

int OwnerTrust_Store_Serialize(const OwnerTrustStoreRecord *record, uint8_t *buffer, uint32_t capacity)
{
    if (!record || !buffer)
        return -1;
    // Every size or owner rule that fails becomes -2 here; OwnerTrust_Store_Write calls RecordSize
    // itself beforehand so that it can log the precise code.
    int size = OwnerTrust_Store_RecordSize(record);
    if (size < 0)
        return -2;
    if (record->state < 0 || record->state > 2)
        return -4;
    if (OwnerTrust_Store_AnyBlobMissing(record))
        return -5;
    if (capacity < (uint32_t)size)
        return -3;
    int version = OwnerTrust_Store_VersionFor(record);
    ComKeyRecordWriter writer = {buffer, buffer, buffer + capacity, 0};
    OwnerTrust_Store_WriteHeader(&writer, record, version);
    OwnerTrust_Store_WriteBlob(&writer, &record->pendingKey);
    OwnerTrust_Store_WriteBlob(&writer, &record->cert);
    ComKeyRecordWriter_Bytes(&writer, record->moduleState, OWNERTRUST_MODULE_STATE_SIZE);
    OwnerTrust_Store_WriteBlob(&writer, &record->shares);
    OwnerTrust_Store_WriteBlob(&writer, &record->rights);
    // Entries start at 1 because slot 0 is already in the file as the header's owner id with the
    // pending key and cert.
    for (uint32_t i = 1; version == 3 && i < record->ownerCount; i++) {
        ComKeyRecordWriter_UInt8(&writer, 0);
        ComKeyRecordWriter_UInt8(&writer, (uint8_t)record->owners[i].state);
        ComKeyRecordWriter_UInt16(&writer, record->owners[i].key.length);
        OwnerTrust_Store_WriteBlob(&writer, &record->owners[i].key);
    }
    uint32_t written = ComKeyRecordWriter_Length(&writer);
    // The CRC covers everything after the 4 magic bytes up to itself. written is taken before the
    // CRC is appended, so a file of 344 bytes has 342 written here and 338 covered.
    ComKeyRecordWriter_UInt16(&writer, crc16(OWNERTRUST_STORE_CRC_SEED, buffer + 4, written - 4));
    written = ComKeyRecordWriter_Length(&writer);
    // RecordSize and the writes above compute the layout separately. This catches a field added to
    // one and not to the other before such a file can reach the disk.
    if (writer.overflow || written != (uint32_t)size) {
        NLOG_ERR(TAG, "Serialize length mismatch: %i vs %i", (int)written, size);
        return -6;
    }
    return size;
}

/* The fixed header: everything the size rule and the CRC need. */
typedef struct OwnerTrustStoreHeader {
    // The lengths are as found in the file and may be used for reading only after
    // OwnerTrust_Store_CheckHeader has returned 0. For versions 1 and 2 count is derived, not
    // read.
    uint8_t version, state, count;
    uint16_t pending, cert, module, shares, rights;
    uint32_t headerSize;
} OwnerTrustStoreHeader;

// Reads the first six bytes before length is compared with the header size, so the caller must
// have applied a minimum length, as OwnerTrust_Store_Deserialize does.
static int OwnerTrust_Store_ReadHeader(const uint8_t *bytes, uint32_t length, OwnerTrustStoreHeader *h)
{
    if (memcmp(bytes, MAGIC, sizeof(MAGIC)) != 0)
        return -3;
    h->version = bytes[4];
    if (h->version == 0 || h->version > 3)
        return -4;
    h->state = bytes[5];
    if (h->state > 2)
        return -5;
    h->headerSize = h->version == 3 ? HEADER_V3 : h->version == 2 ? HEADER_V2 : HEADER_V1;
    if (length < h->headerSize)
        return -8;
    Memory_ParseUInt16(bytes + 32, &h->pending);
    Memory_ParseUInt16(bytes + 34, &h->cert);
    Memory_ParseUInt16(bytes + 36, &h->module);
    Memory_ParseUInt16(bytes + 38, &h->shares);
    // In version 1 the header ends at offset 40 and the bytes there already belong to the body, so
    // rights must be zero and not parsed.
    h->rights = 0;
    if (h->version >= 2)
        Memory_ParseUInt16(bytes + 40, &h->rights);
    h->count = h->version == 3 ? bytes[42] : (h->state != 0 ? 1 : 0);
    return 0;
}

static int OwnerTrust_Store_CheckHeader(const OwnerTrustStoreHeader *h, uint32_t length, const uint8_t *bytes)
{
    if (h->version == 3 && h->count > OWNERTRUST_MAX_OWNERS)
        return -12;
    // Owners and state must agree: no owners exactly when the state is 0.
    if (h->version == 3 && (h->count == 0) != (h->state == 0))
        return -13;
    // The module state is later copied into a fixed array with this length, so a larger one must
    // stop here. A shorter one is accepted, and the rest of the array stays zero.
    if (h->module > OWNERTRUST_MODULE_STATE_SIZE)
        return -6;
    if (h->pending > OWNERTRUST_BLOB_MAX || h->cert > OWNERTRUST_BLOB_MAX)
        return -7;
    if (h->rights > OWNERTRUST_RIGHTS_MAX)
        return -10;
    uint32_t fields = h->headerSize + h->pending + h->cert + h->module + h->shares + h->rights + 2;
    // Versions 1 and 2 must fit exactly: a version 2 file with a 300-byte cert and all other
    // lengths 0 has 42 + 300 + 2 = 344 bytes. Version 3 may be longer, because owner entries
    // follow that the header gives no lengths for.
    if (h->version < 3 ? length != fields : length < fields)
        return -8;
    uint16_t stored;
    Memory_ParseUInt16(bytes + length - 2, &stored);
    // 6 is the magic plus the CRC itself, the same range that Serialize covers. The length check
    // above guarantees a full header and the CRC, so the subtraction cannot go below zero.
    if (crc16(OWNERTRUST_STORE_CRC_SEED, bytes + 4, length - 6) != stored)
        return -9;
    return 0;
}

// The blob borrows its bytes from the file buffer. A zero length, or one the reader refuses, gives
// an empty blob with a null pointer.
static OwnerTrustBlob OwnerTrust_Store_Take(ComKeyRecordReader *reader, uint16_t length)
{
    OwnerTrustBlob blob = {nullptr, 0};
    const uint8_t *data;
    if (length && ComKeyRecordReader_Bytes(reader, &data, length) == 0) {
        blob.data = data;
        blob.length = length;
    }
    return blob;
}

// Reads one entry after slot 0: a 4-byte header, then the key. The bytes left are measured before
// each of the two parts, so a truncated entry ends in -16 rather than in a short key.
static int OwnerTrust_Store_ReadEntry(ComKeyRecordReader *reader, OwnerTrustStoreOwner *owner, uuid *id)
{
    uint8_t reserved, state;
    uint16_t keyLength;
    if (reader->end - reader->at < (long)ENTRY_HEADER)
        return -16;
    ComKeyRecordReader_UInt8(reader, &reserved);
    ComKeyRecordReader_UInt8(reader, &state);
    ComKeyRecordReader_UInt16(reader, &keyLength);
    if (reserved != 0)
        return -17;
    if (state != 1 && state != 2)
        return -18;
    if (keyLength == 0 || keyLength > OWNERTRUST_BLOB_MAX)
        return -19;
    if (reader->end - reader->at < (long)keyLength)
        return -16;
    owner->state = state;
    owner->key = OwnerTrust_Store_Take(reader, keyLength);
    OwnerTrustKeySummary summary;
    int result = OwnerTrust_Store_CheckOwnerKey(&owner->key, &summary);
    uuid_Copy(id, &summary.id);
    return result;
}

static int OwnerTrust_Store_ReadOwners(OwnerTrustStoreRecord *record, ComKeyRecordReader *reader)
{
    uuid seen[OWNERTRUST_MAX_OWNERS];
    // Slot 0 goes into the list first, so a later entry that repeats the main owner is caught by
    // the same comparison as any other duplicate.
    uuid_Copy(&seen[0], &record->owner);
    int verified = record->slot0State == 2;
    for (uint32_t i = 1; i < record->ownerCount; i++) {
        int result = OwnerTrust_Store_ReadEntry(reader, &record->owners[i], &seen[i]);
        if (result != 0)
            return result;
        for (uint32_t j = 0; j < i; j++)
            if (uuid_Compare(&seen[i], &seen[j]) == 0)
                return -26;
        verified |= record->owners[i].state == 2;
    }
    // The header could not tell how long the entries are, so this is where surplus bytes between
    // the last entry and the CRC are refused.
    if (reader->at != reader->end)
        return -8;
    // The record's state must follow from its slots: 2 if at least one slot is in state 2,
    // otherwise 1. With slot 0 in state 1 and entry 1 in state 2, a stored state of 1 gives -13.
    return record->state != (verified ? 2 : 1) ? -13 : 0;
}

// Copies only the fixed values and the module state; the blobs and owner keys point into bytes,
// which must stay unchanged while the record is used. A header or CRC error leaves the record
// untouched, but a later error leaves it partly filled, so a caller has to drop it on any nonzero
// result.
int OwnerTrust_Store_Deserialize(OwnerTrustStoreRecord *record, const uint8_t *bytes, uint32_t length)
{
    if (!record || !bytes)
        return -1;
    if (length < OWNERTRUST_STORE_MIN || length > OWNERTRUST_STORE_MAX)
        return -2;
    OwnerTrustStoreHeader h;
    int result = OwnerTrust_Store_ReadHeader(bytes, length, &h);
    if (result == 0)
        result = OwnerTrust_Store_CheckHeader(&h, length, bytes);
    if (result != 0)
        return result;
    OwnerTrust_Store_RecordDefault(record);
    record->state = h.state;
    Memory_ParseUInt64(bytes + 8, &record->sequence);
    uuid_Set(&record->owner, bytes + 16);
    record->ownerCount = h.count;
    // The end stops short of the CRC, so no blob can reach into it.
    ComKeyRecordReader reader = {bytes + h.headerSize, bytes + length - 2};
    record->pendingKey = OwnerTrust_Store_Take(&reader, h.pending);
    record->cert = OwnerTrust_Store_Take(&reader, h.cert);
    const uint8_t *module;
    ComKeyRecordReader_Bytes(&reader, &module, h.module);
    // CheckHeader has shown that these bytes exist and fit, and RecordDefault has zeroed the
    // array, so a shorter state from the file is padded with zeros.
    memcpy(record->moduleState, module, h.module);
    record->shares = OwnerTrust_Store_Take(&reader, h.shares);
    record->rights = OwnerTrust_Store_Take(&reader, h.rights);
    if (h.version < 3) {
        // Older layouts know one owner, whose state is the state of the record.
        record->slot0State = h.state;
        return 0;
    }
    if (h.count == 0)
        return 0;
    // An owned version 3 record needs key material for slot 0, either pending or certified, and a
    // nonzero owner id.
    if (!h.pending && !h.cert)
        return -14;
    if (uuid_IsEmpty(record->owner.data))
        return -15;
    // Version 3 does not store the state of slot 0: a cert means 2, a pending key alone means 1.
    record->slot0State = h.cert ? 2 : 1;
    return OwnerTrust_Store_ReadOwners(record, &reader);
}

/* -1 open, -2 short write, -3 flush, -4 sync, each logged with its cause. */
/* A retry of a save whose failure was already reported says nothing:
 * the store is tried every few seconds while the flash refuses it. */
static uint8_t s_Retrying;

// The flag holds until it is set again, so a caller must clear it after the retry. It mutes the
// messages sent through STORE_ERR; those sent directly through NLOG_ERR still appear.
void OwnerTrust_Store_SetRetrying(int retrying)
{
    s_Retrying = retrying ? 1 : 0;
}

// The do/while makes the macro a single statement, so it can stand in an if/else without braces.
// The arguments are not evaluated while retrying.
#define STORE_ERR(...)                                                                                                 \
    do {                                                                                                               \
        if (!s_Retrying)                                                                                               \
            NLOG_ERR(TAG, __VA_ARGS__);                                                                                \
    } while (0)

static int OwnerTrust_Store_WriteScratch(const uint8_t *bytes, uint32_t length)
{
    char path[FOLDER_BUFFER_SIZE];
    OwnerTrust_Store_Map(OWNERTRUST_STORE_TMP, path);
    // "wb" empties any scratch file left from before, so old bytes cannot remain behind a shorter
    // record.
    FILE *file = fopen(path, "wb");
    if (!file) {
        STORE_ERR("Could not open \"%s\" for writing: %s", OWNERTRUST_STORE_TMP, strerror(errno));
        return -1;
    }
    int result = 0;
    if (fwrite(bytes, 1, length, file) != length) {
        STORE_ERR("Short write to \"%s\"", OWNERTRUST_STORE_TMP);
        result = -2;
    } else if (fflush(file) != 0) {
        // The flush hands the stdio buffer to the system and the sync below brings it to storage.
        // Both must succeed before the rename, or a power loss could leave the primary's name on a
        // file without its content.
        STORE_ERR("fflush(\"%s\") failed: %s", OWNERTRUST_STORE_TMP, strerror(errno));
        result = -3;
    } else if (g_File_Sync(fileno(file)) != 0) {
        STORE_ERR("fsync(\"%s\") failed: %s", OWNERTRUST_STORE_TMP, strerror(errno));
        result = -4;
    }
    fclose(file);
    return result;
}

// Makes the renames themselves durable, since they are changes to the folder and not to the file.
// It is a best effort: a folder that cannot be opened is passed over, and the save still counts.
static void OwnerTrust_Store_SyncFolder(void)
{
    char path[FOLDER_BUFFER_SIZE];
    OwnerTrust_Store_Map(OWNERTRUST_STORE_PATH, path);
    char *slash = strrchr(path, '/');
    // "/etc/vexa/owner.trust" is cut to "/etc/vexa". A file directly under the root keeps its
    // slash and becomes "/", and a path without a slash means the current folder.
    if (!slash)
        snprintf(path, sizeof(path), ".");
    else
        slash[slash == path ? 1 : 0] = 0;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    g_File_Sync(fd);
    close(fd);
}

// Tells only that the name is there, not that the record in it is readable or valid.
static int OwnerTrust_Store_Exists(const char *platformPath)
{
    char path[FOLDER_BUFFER_SIZE];
    return access(OwnerTrust_Store_Map(platformPath, path), F_OK) == 0;
}

// Expects a complete, synced scratch file. The primary is moved aside before the scratch takes its
// name, so between the two renames the old record is in ".bak" and the new one in ".tmp", and a
// load after a crash finds both.
int OwnerTrust_Store_PromoteTmp(void)
{
    int demoted = 0;
    if (OwnerTrust_Store_Exists(OWNERTRUST_STORE_PATH)) {
        // The backup is removed only when there is a primary to take its place. Without a primary
        // the existing ".bak" stays as it is.
        File_Remove(OWNERTRUST_STORE_BAK);
        if (File_Rename(OWNERTRUST_STORE_PATH, OWNERTRUST_STORE_BAK) != 0) {
            STORE_ERR("Could not demote the primary record: %s", strerror(errno));
            return -6;
        }
        demoted = 1;
    }
    if (File_Rename(OWNERTRUST_STORE_TMP, OWNERTRUST_STORE_PATH) != 0) {
        STORE_ERR("Could not promote the scratch record: %s", strerror(errno));
        /* The primary goes back where it was rather than leaving the device
         * on its ".bak". */
        if (demoted)
            File_Rename(OWNERTRUST_STORE_BAK, OWNERTRUST_STORE_PATH);
        return -7;
    }
    // One sync after both renames covers the two, as they touch the same folder.
    OwnerTrust_Store_SyncFolder();
    return 0;
}

/* keepScratch: a self-heal's scratch copy is the newest complete record
 * there is, so it stays when it could not be promoted. */
static int OwnerTrust_Store_Write(OwnerTrustStoreRecord *record, int keepScratch)
{
    if (!record)
        return -1;
    // One above the last sequence loaded or saved, so the new file wins at the next load. The
    // shared value moves on only after success: at 7, a failed save leaves 7 and the next attempt
    // writes 8 again.
    record->sequence = g_OwnerTrust.sequence + 1;
    int size = OwnerTrust_Store_RecordSize(record);
    if (size < 0) {
        STORE_ERR("Record refused by the size caps: %i", size);
        return -2;
    }
    uint8_t *bytes = (uint8_t *)WAllocator_Alloc((uint32_t)size);
    if (!bytes)
        return -3;
    int result = OwnerTrust_Store_Serialize(record, bytes, (uint32_t)size);
    if (result < 0) {
        STORE_ERR("OwnerTrust_Store_Serialize: %i", result);
        WAllocator_Free(bytes);
        return -4;
    }
    result = OwnerTrust_Store_WriteScratch(bytes, (uint32_t)size);
    WAllocator_Free(bytes);
    /* A scratch record that did not become the primary is removed: the
     * change it holds is rolled back in RAM, and a ".tmp" left behind would
     * bring it back as the newest record at the next start. */
    if (result != 0) {
        STORE_ERR("Could not write the scratch record: %i", result);
        File_Remove(OWNERTRUST_STORE_TMP);
        return -5;
    }
    result = OwnerTrust_Store_PromoteTmp();
    if (result != 0) {
        if (!keepScratch)
            File_Remove(OWNERTRUST_STORE_TMP);
        return result;
    }
    // Reached once the new record is the primary, which also settles any earlier save error and
    // its pending retry.
    g_OwnerTrust.sequence = record->sequence;
    g_OwnerTrust.saveError = 0;
    g_OwnerTrust.nextRetry = 0;
    return 0;
}

// The save for normal use: a scratch file that fails to become the primary is removed. Returns 0
// or a code from -1 to -7, where -6 and -7 come from the promotion.
int OwnerTrust_Store_Save(OwnerTrustStoreRecord *record)
{
    return OwnerTrust_Store_Write(record, 0);
}

/* Reads one candidate into buffer: its size, or 0 when it is skipped. */
static uint32_t OwnerTrust_Store_ReadCandidate(const char *platformPath, uint8_t *buffer)
{
    char path[FOLDER_BUFFER_SIZE];
    FILE *file = fopen(OwnerTrust_Store_Map(platformPath, path), "rb");
    if (!file)
        return 0;
    int64_t size = File_GetSize(file);
    uint32_t got = 0;
    // buffer must hold OWNERTRUST_STORE_MAX bytes, and the size is compared with that before
    // reading. A file that is too small, too large or read short ends as 0, the same as a missing
    // one.
    if (size >= OWNERTRUST_STORE_MIN && size <= OWNERTRUST_STORE_MAX)
        got = (uint32_t)fread(buffer, 1, (size_t)size, file);
    fclose(file);
    return size >= OWNERTRUST_STORE_MIN && got == (uint32_t)size ? got : 0;
}

// The load still succeeds, because the record is in memory. The error is left in g_OwnerTrust,
// where the next successful write sets it back to 0.
static void OwnerTrust_Store_ArmRetry(int error)
{
    NLOG_ERR(TAG, "Self-heal failed: %i — scheduling a retry", error);
    g_OwnerTrust.saveError = error;
    g_OwnerTrust.nextRetry = 0;
}

/* The winner was ".bak" (1) or ".tmp" (2): the primary is made again. */
static void OwnerTrust_Store_Heal(OwnerTrustStoreRecord *record, int winner, const char *path)
{
    NLOG_WRN(TAG, "Recovering the store from \"%s\" (sequence %llu)", path, (unsigned long long)record->sequence);
    uint64_t loaded = record->sequence;
    int result;
    // A ".bak" winner is written out again as a new scratch file with the next sequence.
    // keepScratch is 1 because promotion may replace that same ".bak" with a damaged primary,
    // which would leave the scratch as the one good copy.
    if (winner == 1) {
        result = OwnerTrust_Store_Write(record, 1);
        // OwnerTrust_Store_Write raised the number before it failed, so the record gets back the
        // one it was loaded with.
        if (result != 0)
            record->sequence = loaded;
    } else {
        // A ".tmp" winner is already a complete record, so renaming it is enough and its sequence
        // stays the same.
        result = OwnerTrust_Store_PromoteTmp();
    }
    /* Any older ".tmp" was overwritten by the save; one that could not be
     * promoted holds the newest record and stays for the next load. */
    if (result != 0)
        OwnerTrust_Store_ArmRetry(result);
}

// Returns 0 with a record and its buffer, 1 when no file holds a valid record, or a negative code
// when memory runs out. With 1 the record is left as it was and *buffer is null. After 0 the
// caller owns *buffer and releases it through OwnerTrust_Store_DisposeBuffer once the blobs are no
// longer needed.
int OwnerTrust_Store_Load(OwnerTrustStoreRecord *record, uint8_t **buffer)
{
    if (!record || !buffer)
        return -1;
    *buffer = nullptr;
    uint8_t *scratch = (uint8_t *)WAllocator_Alloc(OWNERTRUST_STORE_MAX);
    if (!scratch)
        return -2;
    uint8_t *best = (uint8_t *)WAllocator_Alloc(OWNERTRUST_STORE_MAX);
    if (!best) {
        WAllocator_Free(scratch);
        return -3;
    }
    // The index doubles as the winner code that OwnerTrust_Store_Heal expects, and the order
    // settles ties, so it must not be changed alone.
    const char *const candidates[3] = {OWNERTRUST_STORE_PATH, OWNERTRUST_STORE_BAK, OWNERTRUST_STORE_TMP};
    int winner = -1;
    for (int i = 0; i < 3; i++) {
        uint32_t size = OwnerTrust_Store_ReadCandidate(candidates[i], scratch);
        if (!size)
            continue;
        // Parsing goes into a local record, so a candidate that fails halfway does not spoil the
        // best one found so far.
        OwnerTrustStoreRecord parsed;
        int result = OwnerTrust_Store_Deserialize(&parsed, scratch, size);
        if (result != 0) {
            NLOG_WRN(TAG, "Discarding \"%s\": invalid record (%i)", candidates[i], result);
            continue;
        }
        // Only a higher sequence replaces an earlier candidate. Primary 7, backup 6 and scratch 8
        // give the scratch; primary 7 and scratch 7 keep the primary.
        if (winner >= 0 && parsed.sequence <= record->sequence)
            continue;
        *record = parsed;
        winner = i;
        uint8_t *swap = best;    /* the record's blobs point into scratch: keep it */
        best = scratch;
        scratch = swap;
    }
    WAllocator_Free(scratch);
    if (winner < 0) {
        WAllocator_Free(best);
        return 1;
    }
    // Must come before the healing, because a write takes its number from this value.
    g_OwnerTrust.sequence = record->sequence;
    // The primary won, so a remaining scratch file is invalid or no newer and can go.
    if (winner == 0)
        File_Remove(OWNERTRUST_STORE_TMP);
    else
        OwnerTrust_Store_Heal(record, winner, candidates[winner]);
    *buffer = best;
    return 0;
}

// All blobs of the record loaded with this buffer become invalid here. The caller's pointer is
// cleared so that it does not keep the old address.
void OwnerTrust_Store_DisposeBuffer(uint8_t **buffer)
{
    if (!buffer)
        return;
    WAllocator_Free(*buffer);
    *buffer = nullptr;
}

// Saves an empty record instead of deleting files. With the primary merely deleted, the next load
// would take the old owner back from ".bak"; the empty record has a higher sequence than the one
// demoted there and so wins.
int OwnerTrust_Store_Reset(void)
{
    OwnerTrustStoreRecord empty;
    OwnerTrust_Store_RecordDefault(&empty);
    int result = OwnerTrust_Store_Save(&empty);
    if (result != 0)
        NLOG_ERR(TAG, "Reset could not be persisted: %i", result);
    return result;
}
