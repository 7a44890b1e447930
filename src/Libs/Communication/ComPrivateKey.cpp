/*
 * Manages an RSA private key as a record whose blob holds the key's DER, either plain or
 * AES-encrypted, next to an imported key object that exists while the record is unlocked. A record
 * is generated or parsed, then locked under a wrap key or passphrase, and only then can it be
 * saved. A soft unlock yields the key object and leaves the blob encrypted; a hard unlock turns
 * the blob back into plain DER. Paths are built in the shared g_StringBuffer, so callers here copy
 * them before doing anything else. Buffers that held secrets are wiped after use.
 */
#include "Libs/Communication/ComPrivateKey.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Codec/StringBuffer.h"
#include "Libs/Codec/hex.h"
#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComKeyRecord.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Encryption/KeyFile.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wrap_key/wrap_key.h"

#include <errno.h>
#include <fcntl.h>
#include <mbedtls/platform_util.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const COMPRIVATEKEY_FOLDER = "/etc/vexa/certs";
// The 89 characters leave out the space, double quote, percent sign, backslash, backtick and
// tilde. ComPrivateKey_GeneratePassphrase indexes this text by COMPRIVATEKEY_CHARACTER_COUNT, so
// the two must change together.
const char ComPrivateKey_CharacterSet[] = "!#$&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_"
                                          "abcdefghijklmnopqrstuvwxyz{|}";

static const char *const TAG = "ComPrivateKey";
static const char PRIVATE_SUFFIX[] = ".private";
static const char PASSPHRASE_SUFFIX[] = ".pwd";

// The version ComPrivateKey_ToBytes writes; ComPrivateKey_ParseBody also handles the shorter
// layouts of lower versions.
static constexpr uint8_t COMPRIVATEKEY_VERSION = 3;
static constexpr uint32_t PUBLIC_DER_MAX = 600;
static constexpr uint32_t PLAINTEXT_SIZE = 2048;
static constexpr uint32_t PASSPHRASE_FILE_MAX = 4096;
// The IV and salt that both lock types store after the blob. The passphrase type adds a 4-byte
// iteration count.
static constexpr uint32_t LOCK_FIELDS = COMPRIVATEKEY_IV_SIZE + COMPRIVATEKEY_SALT_SIZE;

// Both types mean that the blob is readable DER; NEW is the state of a cleared or freshly
// generated record, PLAIN the state after a hard unlock.
static int ComPrivateKey_IsPlainType(uint8_t lockType)
{
    return lockType == ComPrivateKey_Lock_PLAIN || lockType == ComPrivateKey_Lock_NEW;
}

static int ComPrivateKey_IsLockedType(uint8_t lockType)
{
    return lockType == ComPrivateKey_Lock_WRAP || lockType == ComPrivateKey_Lock_PASSPHRASE;
}

static void ComPrivateKey_Clear(ComPrivateKey *record, uint8_t keyType)
{
    // The heap flag survives the wipe because ComPrivateKey_Dispose needs it to decide whether to
    // free the block. It is read from the record, so it must be defined on entry. The key object's
    // pointer is wiped without being released, so an owned key must be disposed first.
    uint8_t heap = record->heap;
    mbedtls_platform_zeroize(record, sizeof(*record));
    record->heap = heap;
    record->lockType = ComPrivateKey_Lock_NEW;
    record->keyType = keyType;
    uuid_Clear(&record->id);
}

// Returns 1 when a stored key was loaded and 0 when the record is still new, either without an id
// or with the id set but no record loaded. Negative results are -1 for a missing record or a
// failed library start, -2 for an id that does not parse and -4 for a key type conflict.
int ComPrivateKey_Initialize(ComPrivateKey *record, const char *id, uint8_t expectedKeyType)
{
    if (!record)
        return -1;
    ComPrivateKey_Clear(record, expectedKeyType);
    if (YRL_RSA_InitializeLib() != 0)
        return -1;
    if (!id)
        return 0;
    if (uuid_Parse(&record->id, id) != 0)
        return -2;
    // Loading replaces the record only on success, so after any failure it is still NEW with the
    // parsed id and can be passed to ComPrivateKey_Generate.
    if (ComPrivateKey_LoadFromFile(record, nullptr) != 0)
        return 0;
    if (ComKey_KeyType_Reconcile(record->keyType, expectedKeyType) != 0) {
        NLOG_ERR(TAG, "Key %s is type %u, caller expected %u", record->id.text, record->keyType, expectedKeyType);
        ComKey_DisposePtr(&record->unlocked);
        return -4;
    }
    // A stored record without a key type, such as one from before version 3, takes the type the
    // caller expects.
    if (record->keyType == 0)
        record->keyType = expectedKeyType;
    return 1;
}

int ComPrivateKey_InitializePtr(const char *id, uint8_t expectedKeyType, ComPrivateKey **record)
{
    if (!record)
        return -2;
    *record = nullptr;
    ComPrivateKey *made = (ComPrivateKey *)WAllocator_Calloc(sizeof(ComPrivateKey));
    if (!made)
        return -1;
    // Set before initialising, because ComPrivateKey_Clear preserves the flag and the failure path
    // relies on ComPrivateKey_Dispose to free the block.
    made->heap = 1;
    int result = ComPrivateKey_Initialize(made, id, expectedKeyType);
    // All negative results become -2, leaving -1 to mean that there was no memory. The 0 or 1 of a
    // success is passed on.
    if (result < 0) {
        ComPrivateKey_Dispose(made);
        return -2;
    }
    *record = made;
    return result;
}

char *ComPrivateKey_GetPath(const char *id)
{
    // The result lives in the shared string buffer and lasts only until its next use; copy it
    // before calling anything that may build another string.
    snprintf(g_StringBuffer, sizeof(g_StringBuffer), "%s/%s%s", COMPRIVATEKEY_FOLDER, id ? id : "", PRIVATE_SUFFIX);
    return g_StringBuffer;
}

char *ComPrivateKey_GetPassphrasePath(const char *id)
{
    // Unlike the key path this one has no folder: id "abc" gives "abc.pwd", which
    // ComPrivateKey_ReadPassphrase resolves with Folder_GetFullPath.
    snprintf(g_StringBuffer, sizeof(g_StringBuffer), "%s%s", id ? id : "", PASSPHRASE_SUFFIX);
    return g_StringBuffer;
}

int ComPrivateKey_SetMail(ComPrivateKey *record, const char *mail)
{
    if (!record)
        return -1;
    if (!mail)
        mail = "";
    size_t length = strlen(mail);
    // A mail that is too long is refused as a whole and the old one stays; NULL was turned into an
    // empty text above.
    if (length > COMPRIVATEKEY_MAIL_MAX)
        return -1;
    memcpy(record->mail, mail, length + 1);
    return 0;
}

uint32_t ComPrivateKey_GetBytesSize(const ComPrivateKey *record)
{
    if (!record)
        return 0;
    // The terms follow the write order in ComPrivateKey_ToBytes: id, mail length, mail, key type,
    // lock type, key bits, blob length, blob. A 3-character mail and a 1200-byte blob give
    // UUID_SIZE + 1210. The frame is not included; callers add COMKEYRECORD_FRAME.
    uint32_t length = UUID_SIZE + 1 + (uint32_t)strlen(record->mail) + 1 + 1 + 2 + 2 + record->blobLength;
    if (record->lockType == ComPrivateKey_Lock_WRAP)
        length += LOCK_FIELDS;
    else if (record->lockType == ComPrivateKey_Lock_PASSPHRASE)
        length += LOCK_FIELDS + 4;
    return length;
}

int ComPrivateKey_IsValid(const ComPrivateKey *record)
{
    // Looks at the size index alone and says nothing about the blob or whether the key is
    // unlocked.
    return record && (record->sizeIndex == ComKey_Size_1024 || record->sizeIndex == ComKey_Size_2048) ? 1 : 0;
}

int ComPrivateKey_IsUnlocked(const ComPrivateKey *record)
{
    return record && ComKey_IsValid(record->unlocked) ? 1 : 0;
}

/* A new private key object from a plain DER, or NULL when it does not
 * import as a private key. */
static ComKey *ComPrivateKey_Import(const uint8_t *der, uint32_t length)
{
    ComKey *key;
    if (ComKey_InitializePtr(&key) != 0)
        return nullptr;
    // The second test turns away a DER that imports but carries only a public key.
    if (ComKey_FromBytes(key, der, length) != 0 || !ComKey_IsPrivate(key)) {
        ComKey_DisposePtr(&key);
        return nullptr;
    }
    return key;
}

int ComPrivateKey_Generate(ComPrivateKey *record, int sizeIndex, const char *id, uint8_t keyType)
{
    if (!record || sizeIndex < 0 || sizeIndex >= COMKEY_SIZE_COUNT)
        return -1;
    uuid parsed;
    // Parsed into a local first, so a malformed id is refused before the record changes.
    if (id && uuid_Parse(&parsed, id) != 0)
        return -1;
    if (keyType == 0) {
        NLOG_ERR(TAG, "ComPrivateKey_Generate without a keyType");
        return -5;
    }
    record->keyType = keyType;
    // A given id wins, then the id the record already has; a random one is made only when both are
    // missing.
    if (id)
        uuid_Copy(&record->id, &parsed);
    else if (uuid_IsEmpty(record->id.data))
        uuid_Generate(&record->id);

    // From here on a failure leaves the record without a key object, even if it had one before the
    // call.
    ComKey_DisposePtr(&record->unlocked);
    ComKey *key;
    if (ComKey_InitializePtr(&key) != 0)
        return -2;
    if (ComKey_Generate(key, sizeIndex) != 0) {
        ComKey_DisposePtr(&key);
        return -3;
    }
    uint32_t derLength = 0;
    // The plain DER goes straight into the record's blob, so the record stays readable until one
    // of the lock functions seals it.
    if (ComKey_ToBytes(key, ComKey_Export_PRIVATE, record->blob, sizeof(record->blob), &derLength) != 0) {
        ComKey_DisposePtr(&key);
        return -4;
    }
    record->blobLength = (uint16_t)derLength;
    record->sizeIndex = (uint8_t)sizeIndex;
    record->unlocked = key;
    /* The blob is now the plain DER: a lock type of the old blob would have
     * it written in the clear under a locked record's name. */
    if (ComPrivateKey_IsLockedType(record->lockType)) {
        record->lockType = ComPrivateKey_Lock_NEW;
        mbedtls_platform_zeroize(record->iv, sizeof(record->iv));
        mbedtls_platform_zeroize(record->salt, sizeof(record->salt));
        record->iterations = 0;
    }
    return 0;
}

int ComPrivateKey_ExportPublicKey(ComPrivateKey *record, ComPublicKey *publicRecord)
{
    if (!publicRecord)
        return -3;
    // The record stays soft-unlocked afterwards; a caller that wants the key object gone must call
    // ComPrivateKey_SoftLock.
    ComKey *key = ComPrivateKey_SoftUnlock(record);
    if (!key)
        return -1;
    uint8_t der[PUBLIC_DER_MAX];
    uint32_t derLength = 0;
    // The key passes through its public DER into a new object, so the public record shares nothing
    // with the private key object.
    if (ComKey_ToBytes(key, ComKey_Export_PUBLIC, der, sizeof(der), &derLength) != 0)
        return -2;
    ComKey_DisposePtr(&publicRecord->key);
    if (ComKey_InitializePtr(&publicRecord->key) != 0)
        return -3;
    if (ComKey_FromBytes(publicRecord->key, der, derLength) != 0) {
        ComKey_DisposePtr(&publicRecord->key);
        return -4;
    }
    uuid_Copy(&publicRecord->id, &record->id);
    publicRecord->sizeIndex = record->sizeIndex;
    publicRecord->keyType = record->keyType;
    // A key of type 0 leaves the version of the public record as it was.
    if (record->keyType != 0)
        publicRecord->version = 3;
    publicRecord->derLength = (uint16_t)derLength;
    return 0;
}

int ComPrivateKey_ToBytes(const ComPrivateKey *record, uint8_t *out, uint32_t *capacity)
{
    if (!ComPrivateKey_IsValid(record))
        return -1;
    // An unknown lock type is not written, matching the reader, which refuses it with -11.
    if (!ComPrivateKey_IsPlainType(record->lockType) && !ComPrivateKey_IsLockedType(record->lockType))
        return -1;
    uint32_t total = ComPrivateKey_GetBytesSize(record) + COMKEYRECORD_FRAME;
    // *capacity is the room on entry and becomes the written length only on success; a failure
    // leaves it alone.
    if (!out || !capacity || *capacity < total)
        return -3;
    ComKeyRecordWriter writer;
    ComKeyRecord_BeginFrame(&writer, out, *capacity, COMPRIVATEKEY_VERSION, (uint16_t)(total - COMKEYRECORD_FRAME));
    ComKeyRecordWriter_Bytes(&writer, record->id.data, UUID_SIZE);
    uint8_t mailLength = (uint8_t)strlen(record->mail);
    ComKeyRecordWriter_UInt8(&writer, mailLength);
    ComKeyRecordWriter_Bytes(&writer, record->mail, mailLength);
    ComKeyRecordWriter_UInt8(&writer, record->keyType);
    ComKeyRecordWriter_UInt8(&writer, record->lockType);
    ComKeyRecordWriter_UInt16(&writer, ComKey_Size_Value[record->sizeIndex]);
    ComKeyRecordWriter_UInt16(&writer, record->blobLength);
    ComKeyRecordWriter_Bytes(&writer, record->blob, record->blobLength);
    // The IV, salt and iteration count must follow in this order, since ComPrivateKey_ParseLock
    // reads them back by position.
    if (ComPrivateKey_IsLockedType(record->lockType)) {
        ComKeyRecordWriter_Bytes(&writer, record->iv, sizeof(record->iv));
        ComKeyRecordWriter_Bytes(&writer, record->salt, sizeof(record->salt));
    }
    if (record->lockType == ComPrivateKey_Lock_PASSPHRASE)
        ComKeyRecordWriter_UInt32(&writer, record->iterations);
    ComKeyRecord_CloseFrame(&writer, COMPRIVATEKEY_CRC_SEED);
    // The frame was opened with a length computed in advance. If ComPrivateKey_GetBytesSize and
    // the writes above disagree, that length would be wrong, so the record is refused.
    if (writer.overflow || ComKeyRecordWriter_Length(&writer) != total)
        return -4;
    *capacity = total;
    return (int)total;
}

int ComPrivateKey_ToBuffer(const ComPrivateKey *record, Buffer *buffer, uint32_t *length)
{
    if (!ComPrivateKey_IsValid(record))
        return -1;
    if (!buffer)
        return -5;
    uint32_t total = ComPrivateKey_GetBytesSize(record) + COMKEYRECORD_FRAME;
    int room = ComKeyRecord_BufferRoom(buffer, total);
    if (room != 0)
        return room;
    // Taken after the room check, so it reflects the buffer as that call left it.
    uint32_t capacity = buffer->capacity - buffer->length;
    int written = ComPrivateKey_ToBytes(record, buffer->writePtr, &capacity);
    if (written < 0)
        return -5;
    // The bytes are written directly at the write pointer and become part of the buffer only with
    // this step, so a failed ComPrivateKey_ToBytes adds nothing.
    if (Buffer_ForwardWrite(buffer, (uint32_t)written) != 0)
        return -6;
    if (length)
        *length = (uint32_t)written;
    return 0;
}

static int ComPrivateKey_SizeIndexOfBits(uint16_t bits)
{
    // The reverse of the ComKey_Size_Value lookup in ComPrivateKey_ToBytes. The search starts at
    // 1024 bits, so an entry before that is reported as unsupported.
    for (int i = ComKey_Size_1024; i < COMKEY_SIZE_COUNT; i++)
        if (bits == ComKey_Size_Value[i])
            return i;
    return -1;
}

/* The lock's parameters after the blob; 0 or the FromBytes code. */
static int ComPrivateKey_ParseLock(ComPrivateKey *record, ComKeyRecordReader *body)
{
    const uint8_t *field;
    size_t left = (size_t)(body->end - body->at);
    // Tested up front so that any shortage in a passphrase record gives -8; a wrap record with too
    // few bytes gives -10.
    if (record->lockType == ComPrivateKey_Lock_PASSPHRASE && left < LOCK_FIELDS + 4)
        return -8;
    if (ComKeyRecordReader_Bytes(body, &field, COMPRIVATEKEY_IV_SIZE) != 0)
        return -10;
    memcpy(record->iv, field, COMPRIVATEKEY_IV_SIZE);
    if (ComKeyRecordReader_Bytes(body, &field, COMPRIVATEKEY_SALT_SIZE) != 0)
        return -10;
    memcpy(record->salt, field, COMPRIVATEKEY_SALT_SIZE);
    if (record->lockType != ComPrivateKey_Lock_PASSPHRASE)
        return 0;
    if (ComKeyRecordReader_UInt32(body, &record->iterations) != 0)
        return -8;
    // The record states its own iteration count, so the minimum is enforced when it is read, and
    // ComPrivateKey_DeriveFromPassphrase tests it again.
    if (record->iterations < COMPRIVATEKEY_MIN_ITERATIONS) {
        NLOG_WRN(TAG, "Refusing private key %s: lock type 2 with %u iterations (< %u)", record->id.text,
                 record->iterations, COMPRIVATEKEY_MIN_ITERATIONS);
        return -9;
    }
    return 0;
}

static int ComPrivateKey_ParseBody(ComPrivateKey *record, uint8_t version, ComKeyRecordReader *body)
{
    const uint8_t *field;
    if (ComKeyRecordReader_Bytes(body, &field, UUID_SIZE) != 0)
        return -10;
    uuid_Set(&record->id, field);
    // The mail field exists from version 2 and the key type in version 3. For version 1 both keep
    // the empty values set by ComPrivateKey_Clear, and the fields after them are common to all.
    if (version >= 2) {
        uint8_t mailLength;
        if (ComKeyRecordReader_UInt8(body, &mailLength) != 0 ||
            ComKeyRecordReader_Bytes(body, &field, mailLength) != 0)
            return -10;
        // The bytes of an overlong mail have already been consumed, so the record still parses,
        // with an empty mail.
        if (mailLength <= COMPRIVATEKEY_MAIL_MAX) {
            memcpy(record->mail, field, mailLength);
            record->mail[mailLength] = 0;
        }
    }
    if (version == 3 && ComKeyRecordReader_UInt8(body, &record->keyType) != 0)
        return -10;
    uint16_t keyBits, blobLength;
    if (ComKeyRecordReader_UInt8(body, &record->lockType) != 0 || ComKeyRecordReader_UInt16(body, &keyBits) != 0)
        return -10;
    int sizeIndex = ComPrivateKey_SizeIndexOfBits(keyBits);
    if (sizeIndex < 0)
        return -5;
    record->sizeIndex = (uint8_t)sizeIndex;
    if (ComKeyRecordReader_UInt16(body, &blobLength) != 0)
        return -10;
    // Must come before the copy below, because the length is read from the input and the blob
    // array has a fixed size.
    if (blobLength > COMPRIVATEKEY_BLOB_MAX)
        return -6;
    if (ComKeyRecordReader_Bytes(body, &field, blobLength) != 0)
        return -10;
    memcpy(record->blob, field, blobLength);
    record->blobLength = blobLength;
    /* An unknown lock type is refused rather than taken as plain: the blob
     * is then most likely ciphertext of a lock this program cannot undo. */
    if (ComPrivateKey_IsLockedType(record->lockType))
        return ComPrivateKey_ParseLock(record, body);
    if (!ComPrivateKey_IsPlainType(record->lockType))
        return -11;
    // A plain blob is imported at once, so a damaged key fails here. A locked blob cannot be
    // checked until it is unlocked.
    record->unlocked = ComPrivateKey_Import(record->blob, record->blobLength);
    if (!record->unlocked)
        return -7;
    // The stated key size must match the key actually found in the blob.
    if (ComKey_GetSizeIndex(record->unlocked) != sizeIndex)
        return -5;
    return 0;
}

int ComPrivateKey_FromBytes(ComPrivateKey *record, const uint8_t *bytes, uint32_t *length)
{
    if (!record || !length)
        return -1;
    uint8_t version;
    ComKeyRecordReader body;
    int result = ComKeyRecord_OpenBody(bytes, *length, COMPRIVATEKEY_CRC_SEED, &version, &body);
    if (result != 0)
        return result;

    // Parsing fills a local record, so a failure at any field leaves the caller's record and its
    // key object unchanged.
    ComPrivateKey parsed;
    memset(&parsed, 0, sizeof(parsed));
    ComPrivateKey_Clear(&parsed, 0);
    result = ComPrivateKey_ParseBody(&parsed, version, &body);
    if (result == 0) {
        ComKey_DisposePtr(&record->unlocked);
        // The heap flag describes the caller's memory, not the parsed data, so it is carried over
        // before the copy overwrites it.
        parsed.heap = record->heap;
        memcpy(record, &parsed, sizeof(parsed));
        // The key object now belongs to the caller's record; without this the common cleanup below
        // would release it.
        parsed.unlocked = nullptr;
        uint32_t used = (uint32_t)(body.at - bytes) + 2;
        *length = used;
        result = (int)used;
    }
    ComKey_DisposePtr(&parsed.unlocked);
    // The local copy may hold a plain key in its blob, so it is wiped on success and failure
    // alike.
    mbedtls_platform_zeroize(&parsed, sizeof(parsed));
    return result;
}

int ComPrivateKey_FromBuffer(ComPrivateKey *record, Buffer *buffer)
{
    if (!buffer)
        return -2;
    uint32_t length = buffer->unread;
    if (ComPrivateKey_FromBytes(record, Buffer_GetReadPtr(buffer), &length) < 0)
        return -1;
    // Advances by the length of this one record, not by everything unread, so data behind it can
    // still be read. After a failed parse the read position has not moved.
    return Buffer_ForwardRead(buffer, length) == 0 ? 0 : -1;
}

static void ComPrivateKey_PathOf(const ComPrivateKey *record, const char *path, char *out, size_t size)
{
    // Copies the path into the caller's array, because the default one sits in the shared string
    // buffer that later calls may overwrite.
    snprintf(out, size, "%s", path ? path : ComPrivateKey_GetPath(record->id.text));
}

int ComPrivateKey_LoadFromFile(ComPrivateKey *record, const char *path)
{
    if (!record)
        return -1;
    char own[STRING_BUFFER_SIZE];
    ComPrivateKey_PathOf(record, path, own, sizeof(own));
    uint8_t *data;
    uint32_t size;
    int result = ComKeyRecord_ReadFile(own, COMPRIVATEKEY_FILE_MAX, &data, &size);
    if (result != 0)
        return result;
    uint32_t length = size;
    result = ComPrivateKey_FromBytes(record, data, &length);
    ComKeyRecord_FreeFile(data, size);
    // Codes from reading the file pass through unchanged, while every parse failure becomes -5. A
    // successful load also takes over the id stored in the file.
    return result < 0 ? -5 : 0;
}

int ComPrivateKey_Load(ComPrivateKey *record)
{
    return ComPrivateKey_LoadFromFile(record, nullptr);
}

int ComPrivateKey_SaveToFile(ComPrivateKey *record, const char *path)
{
    if (!record)
        return -2;
    // Only locked records reach the disk through this function. After ComPrivateKey_Generate or a
    // hard unlock the record must be locked again before saving.
    if (!ComPrivateKey_IsLockedType(record->lockType))
        return -5;
    uint8_t bytes[COMPRIVATEKEY_FILE_MAX];
    uint32_t capacity = sizeof(bytes);
    int length = ComPrivateKey_ToBytes(record, bytes, &capacity);
    if (length < 0)
        return -2;
    char own[STRING_BUFFER_SIZE];
    ComPrivateKey_PathOf(record, path, own, sizeof(own));
    int written = KeyFile_Write(own, bytes, (size_t)length, 0);
    mbedtls_platform_zeroize(bytes, (size_t)length);
    // Translates the writer's codes into this function's own: -1 stays, -3 becomes -4 because -3
    // serves here for all other failures, and -2 already means that the record could not be
    // serialised.
    switch (written) {
    case 0:
        return 0;
    case -1:
        return -1;
    case -3:
        return -4;
    default:
        return -3;
    }
}

int ComPrivateKey_Save(ComPrivateKey *record)
{
    return ComPrivateKey_SaveToFile(record, nullptr);
}

// Digests the same bytes that ComPrivateKey_SaveToFile would write. Locking changes the result
// through the new salt and IV, while a soft unlock does not, as it leaves the serialised fields
// alone.
int ComPrivateKey_GetHash(const ComPrivateKey *record, uint8_t out[16])
{
    if (!out)
        return -1;
    memset(out, 0, 16);
    uint8_t bytes[COMPRIVATEKEY_FILE_MAX];
    uint32_t capacity = sizeof(bytes);
    int length = ComPrivateKey_ToBytes(record, bytes, &capacity);
    if (length < 0)
        return -1;
    MD5_Context context;
    int result = MD5_Init(&context) == 0 && MD5_Update(&context, bytes, (uint32_t)length) == 0 &&
                         MD5_Final(out, &context) == 0
                     ? 0
                     : -1;
    mbedtls_platform_zeroize(bytes, (size_t)length);
    // A failed digest may have written part of the output, so the result is reset to zeros.
    if (result != 0)
        memset(out, 0, 16);
    return result;
}

int ComPrivateKey_GetHashFromFile(const char *id, uint8_t out[16])
{
    char path[STRING_BUFFER_SIZE];
    snprintf(path, sizeof(path), "%s", ComPrivateKey_GetPath(id));
    return File_Hash(nullptr, path, out);
}

int ComPrivateKey_ValidateHashFromFile(const char *id, const uint8_t md5[16])
{
    uint8_t digest[16];
    // An unreadable file and a differing digest both give -1; only an exact match gives 0.
    if (!md5 || ComPrivateKey_GetHashFromFile(id, digest) != 0)
        return -1;
    return memcmp(digest, md5, sizeof(digest)) == 0 ? 0 : -1;
}

void ComPrivateKey_Printf(void *ignored, const ComPrivateKey *record)
{
    (void)ignored;
    if (!record)
        return;
    if (!ComPrivateKey_IsPlainType(record->lockType) && !ComPrivateKey_IsLockedType(record->lockType))
        NLOG_ERR(TAG, "lock_type: Unknown!");
    /* Only what a lock leaves public: a plain blob is the key itself. */
    if (ComPrivateKey_IsLockedType(record->lockType)) {
        hex_printf2("iv", record->iv, sizeof(record->iv));
        hex_printf2("salt", record->salt, sizeof(record->salt));
        hex_printf2("blob", record->blob, record->blobLength);
    }
}

void ComPrivateKey_Dispose(ComPrivateKey *record)
{
    if (!record)
        return;
    ComKey_DisposePtr(&record->unlocked);
    // Read before the wipe, which would clear it. A heap record is freed here, so its pointer is
    // dead afterwards; ComPrivateKey_DisposePtr also clears the caller's variable.
    uint8_t heap = record->heap;
    mbedtls_platform_zeroize(record, sizeof(*record));
    if (heap)
        WAllocator_Free(record);
}

void ComPrivateKey_DisposePtr(ComPrivateKey **record)
{
    if (!record || !*record)
        return;
    ComPrivateKey_Dispose(*record);
    *record = nullptr;
}

/* Locking */

/* Encrypts the plain blob under the derived key with a fresh IV and, only
 * when that worked, makes the record locked; the caller's key is wiped in
 * every case. 0 or -5. */
static int ComPrivateKey_Seal(ComPrivateKey *record, YRL_AESKey *key, uint8_t lockType,
                              const uint8_t salt[COMPRIVATEKEY_SALT_SIZE], uint32_t iterations)
{
    // A new IV for each sealing, stored in the record below because decryption needs the same one.
    s_read_YRL_ChosenRandomFunc(key->iv, sizeof(key->iv));
    // Encrypting into a separate buffer keeps the plain blob intact if the cipher fails, so the
    // record remains usable.
    uint8_t sealed[COMPRIVATEKEY_BLOB_MAX];
    uint32_t sealedLength = sizeof(sealed);
    int result = YRL_AESEncryption_QuickEncrypt(key, record->blob, record->blobLength, sealed, &sealedLength);
    if (result == 0) {
        // The whole array is cleared, not just the old length, so no plain bytes remain behind the
        // ciphertext.
        mbedtls_platform_zeroize(record->blob, sizeof(record->blob));
        memcpy(record->blob, sealed, sealedLength);
        record->blobLength = (uint16_t)sealedLength;
        memcpy(record->iv, key->iv, sizeof(record->iv));
        memcpy(record->salt, salt, COMPRIVATEKEY_SALT_SIZE);
        // The count is kept only for the passphrase type; the wrap type derives with the constant
        // COMPRIVATEKEY_LOCK_ITERATIONS.
        record->iterations = lockType == ComPrivateKey_Lock_PASSPHRASE ? iterations : 0;
        record->lockType = lockType;
        // The key object goes as well, so a sealed record needs an unlock before its key can be
        // used again.
        ComKey_DisposePtr(&record->unlocked);
    }
    YRL_AESKey_Clear(key);
    mbedtls_platform_zeroize(sealed, sizeof(sealed));
    return result == 0 ? 0 : -5;
}

/* A record locked with type 2 holds ciphertext in its blob even while it is
 * soft-unlocked, so it counts as locked here too: sealing it again would
 * encrypt the ciphertext and lose the key. */
static int ComPrivateKey_LockPrecheck(const ComPrivateKey *record)
{
    if (!record || ComPrivateKey_IsLockedType(record->lockType))
        return -1;
    // Having a readable blob is not enough: a plain record whose key object was dropped by
    // ComPrivateKey_SoftLock returns -2 until it is unlocked again.
    if (!ComPrivateKey_IsUnlocked(record))
        return -2;
    return 0;
}

int ComPrivateKey_Lock(ComPrivateKey *record)
{
    int result = ComPrivateKey_LockPrecheck(record);
    if (result != 0)
        return result;
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE];
    // The salt is passed on to ComPrivateKey_Seal, which stores it; without it the same AES key
    // could not be derived for unlocking.
    s_read_YRL_ChosenRandomFunc(salt, sizeof(salt));
    uint8_t wrap[WRAP_KEY_SIZE];
    result = wrap_key_read(record->id.text, wrap);
    if (result != 0) {
        // Wiped even though reading failed, since the array may have been partly filled.
        mbedtls_platform_zeroize(wrap, sizeof(wrap));
        NLOG_ERR(TAG, "Failed to get wrap key: %i", result);
        return -3;
    }
    YRL_AESKey key;
    memset(&key, 0, sizeof(key));
    result = YRL_AESKeyGenerateKey(wrap, salt, sizeof(salt), COMPRIVATEKEY_LOCK_ITERATIONS, &key);
    mbedtls_platform_zeroize(wrap, sizeof(wrap));
    if (result != 0) {
        YRL_AESKey_Clear(&key);
        return -4;
    }
    return ComPrivateKey_Seal(record, &key, ComPrivateKey_Lock_WRAP, salt, 0);
}

int ComPrivateKey_LockWithPassphrase(ComPrivateKey *record, const char *passphrase)
{
    int result = ComPrivateKey_LockPrecheck(record);
    if (result != 0)
        return result;
    if (!passphrase || !passphrase[0])
        return -3;
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE];
    s_read_YRL_ChosenRandomFunc(salt, sizeof(salt));
    YRL_AESKey key;
    memset(&key, 0, sizeof(key));
    if (YRL_AESKeyGenerateKeyFromPassphrase(passphrase, salt, sizeof(salt), COMPRIVATEKEY_LOCK_ITERATIONS, &key) !=
        0) {
        YRL_AESKey_Clear(&key);
        return -4;
    }
    // The record gets the same lock type as ComPrivateKey_Lock, so the type alone does not tell
    // whether a wrap key or a passphrase was used. ComPrivateKey_DeriveFromPassphrase reopens it
    // with the same fixed iteration count.
    return ComPrivateKey_Seal(record, &key, ComPrivateKey_Lock_WRAP, salt, 0);
}

int ComPrivateKey_LockWithPassphraseType(ComPrivateKey *record, const char *passphrase, uint8_t type,
                                         uint32_t iterations)
{
    // The iterations argument has no effect for this type.
    if (type == ComPrivateKey_Lock_WRAP)
        return ComPrivateKey_LockWithPassphrase(record, passphrase);
    // 0 selects the default count and anything from the minimum upwards is used as given; only the
    // values between them are refused. This is tested before the record, so -6 comes ahead of the
    // -1 and -2 of the precheck.
    if (type != ComPrivateKey_Lock_PASSPHRASE || (iterations >= 1 && iterations < COMPRIVATEKEY_MIN_ITERATIONS))
        return -6;
    int result = ComPrivateKey_LockPrecheck(record);
    if (result != 0)
        return result;
    if (!passphrase || !passphrase[0])
        return -3;
    if (iterations == 0)
        iterations = COMPRIVATEKEY_DEFAULT_ITERATIONS;
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE];
    s_read_YRL_ChosenRandomFunc(salt, sizeof(salt));
    YRL_AESKey key;
    memset(&key, 0, sizeof(key));
    if (YRL_PBKDF2_HMAC_SHA256((const uint8_t *)passphrase, strlen(passphrase), salt, sizeof(salt), iterations,
                               key.key, YRL_AES_KEY_SIZE) != 0) {
        YRL_AESKey_Clear(&key);
        return -7;
    }
    // The derivation receives just the byte array, so the key length has to be set by hand before
    // the key is used.
    key.keyLength = YRL_AES_KEY_SIZE;
    return ComPrivateKey_Seal(record, &key, ComPrivateKey_Lock_PASSPHRASE, salt, iterations);
}

// Repeats the derivation of the matching lock function with the stored salt. It fills in the key
// but not the IV, which ComPrivateKey_UnlockWith adds, and the caller must clear the key
// afterwards, also on failure.
int ComPrivateKey_DeriveFromPassphrase(const ComPrivateKey *record, const char *passphrase, YRL_AESKey *key)
{
    if (!record || !passphrase || !key)
        return -1;
    if (record->lockType == ComPrivateKey_Lock_WRAP)
        return YRL_AESKeyGenerateKeyFromPassphrase(passphrase, record->salt, sizeof(record->salt),
                                                   COMPRIVATEKEY_LOCK_ITERATIONS, key) == 0
                   ? 0
                   : -1;
    if (record->lockType != ComPrivateKey_Lock_PASSPHRASE || record->iterations < COMPRIVATEKEY_MIN_ITERATIONS)
        return -1;
    if (YRL_PBKDF2_HMAC_SHA256((const uint8_t *)passphrase, strlen(passphrase), record->salt, sizeof(record->salt),
                               record->iterations, key->key, YRL_AES_KEY_SIZE) != 0)
        return -1;
    key->keyLength = YRL_AES_KEY_SIZE;
    return 0;
}

/* Unlocking */

/* The passphrase file's text in a new block of *size bytes (wiped and freed
 * by ComPrivateKey_FreePassphrase), read without stdio so that no copy stays
 * behind in a stream buffer. NULL when it cannot be read or is empty. */
static char *ComPrivateKey_ReadPassphrase(const char *path, size_t *allocated)
{
    *allocated = 0;
    int fd = open(Folder_GetFullPath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    // The size comes from the opened descriptor, so it belongs to the file that is read below.
    // Empty files and files above 4096 bytes are refused.
    if (fstat(fd, &status) != 0 || status.st_size <= 0 || status.st_size > (off_t)PASSPHRASE_FILE_MAX) {
        close(fd);
        return nullptr;
    }
    size_t size = (size_t)status.st_size;
    char *text = (char *)WAllocator_Alloc(size + 1);
    size_t done = 0;
    // read may return fewer bytes than asked, so it repeats until the size is reached, and starts
    // over when a signal interrupts it. A failed allocation skips the loop but still reaches the
    // close.
    while (text && done < size) {
        ssize_t n = read(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    close(fd);
    if (!text)
        return nullptr;
    // The text is used as it stands: a newline at the end of the file counts as part of the
    // passphrase.
    text[done] = 0;
    // Refuses a file that ended before its stated size and one that starts with a NUL, which would
    // be an empty passphrase.
    if (done != size || !text[0]) {
        mbedtls_platform_zeroize(text, size + 1);
        WAllocator_Free(text);
        return nullptr;
    }
    *allocated = size + 1;
    return text;
}

/* The whole block, not only up to the first NUL: what follows one is still
 * the file's content. */
static void ComPrivateKey_FreePassphrase(char *text, size_t allocated)
{
    if (!text)
        return;
    mbedtls_platform_zeroize(text, allocated);
    WAllocator_Free(text);
}

/* The record's passphrase file: 0 and the key; 1 there is none; -1 it
 * cannot be read or the key not derived. */
static int ComPrivateKey_KeyFromPassphraseFile(const ComPrivateKey *record, YRL_AESKey *key)
{
    char path[STRING_BUFFER_SIZE];
    snprintf(path, sizeof(path), "%s", ComPrivateKey_GetPassphrasePath(record->id.text));
    if (!File_Exist(path)) {
        // Logged as an error only for the passphrase type, where the file is the sole source; for
        // the wrap type it is a fallback and the missing wrap key has already been logged.
        if (record->lockType == ComPrivateKey_Lock_PASSPHRASE)
            NLOG_ERR(TAG, "Private key %s is passphrase-locked (type 2) and no passphrase file %s exists",
                     record->id.text, path);
        return 1;
    }
    size_t allocated;
    char *passphrase = ComPrivateKey_ReadPassphrase(path, &allocated);
    if (!passphrase) {
        NLOG_ERR(TAG, "Failed to read passphrase from file: %s", path);
        return -1;
    }
    int result = ComPrivateKey_DeriveFromPassphrase(record, passphrase, key);
    ComPrivateKey_FreePassphrase(passphrase, allocated);
    return result == 0 ? 0 : -1;
}

/* The AES key of a locked record, from the passphrase given, else from the
 * wrap key or the passphrase file. 0 or -1. */
static int ComPrivateKey_LockKey(const ComPrivateKey *record, const char *passphrase, YRL_AESKey *key)
{
    // A passphrase from the caller is the only source tried; when it does not work there is no
    // fallback to the wrap key or the file.
    if (passphrase)
        return ComPrivateKey_DeriveFromPassphrase(record, passphrase, key);
    if (record->lockType == ComPrivateKey_Lock_PASSPHRASE)
        return ComPrivateKey_KeyFromPassphraseFile(record, key) == 0 ? 0 : -1;
    uint8_t wrap[WRAP_KEY_SIZE];
    int result = wrap_key_read(record->id.text, wrap);
    if (result == 0) {
        result = YRL_AESKeyGenerateKey(wrap, record->salt, sizeof(record->salt), COMPRIVATEKEY_LOCK_ITERATIONS, key);
        mbedtls_platform_zeroize(wrap, sizeof(wrap));
        return result == 0 ? 0 : -1;
    }
    mbedtls_platform_zeroize(wrap, sizeof(wrap));
    NLOG_ERR(TAG, "Failed to get wrap key: %i", result);
    // The passphrase file is consulted only when the wrap key cannot be read, not when a key
    // derived from it later fails to decrypt.
    return ComPrivateKey_KeyFromPassphraseFile(record, key) == 0 ? 0 : -1;
}

static ComKey *ComPrivateKey_UnlockWith(ComPrivateKey *record, int hard, const char *passphrase)
{
    if (!ComPrivateKey_IsValid(record))
        return nullptr;
    int plain = ComPrivateKey_IsPlainType(record->lockType);
    if (record->unlocked) {
        // An existing key object is enough for a soft unlock, and for a plain record in either
        // mode. A hard unlock of a locked record has to decrypt again, because its blob must
        // become plain DER; if that fails, the record ends without a key object.
        if (!hard || plain)
            return record->unlocked;
        ComKey_DisposePtr(&record->unlocked);
    }
    if (plain) {
        // Reached when the key object of a plain record was dropped; the blob still holds the DER,
        // so no lock key is needed.
        record->unlocked = ComPrivateKey_Import(record->blob, record->blobLength);
        return record->unlocked;
    }
    if (!ComPrivateKey_IsLockedType(record->lockType))
        return nullptr;

    YRL_AESKey key;
    memset(&key, 0, sizeof(key));
    if (ComPrivateKey_LockKey(record, passphrase, &key) != 0) {
        YRL_AESKey_Clear(&key);
        return nullptr;
    }
    // Set after the derivation, which yields only the key; the IV is the one stored when the blob
    // was sealed.
    memcpy(key.iv, record->iv, sizeof(key.iv));
    uint8_t plaintext[PLAINTEXT_SIZE];
    uint32_t plainLength = sizeof(plaintext);
    int result = YRL_AESEncryption_QuickDecrypt(&key, record->blob, record->blobLength, plaintext, &plainLength);
    YRL_AESKey_Clear(&key);
    ComKey *unlocked = nullptr;
    if (result != 0)
        NLOG_ERR(TAG, "Failed to unlock private key %s!", record->id.text);
    else
        unlocked = ComPrivateKey_Import(plaintext, plainLength);
    /* The blob is replaced only by a key that imported: a wrong key can
     * still end in valid padding, and that garbage must not become the
     * record's plain key. */
    if (unlocked && hard && plainLength <= sizeof(record->blob)) {
        mbedtls_platform_zeroize(record->blob, sizeof(record->blob));
        memcpy(record->blob, plaintext, plainLength);
        record->blobLength = (uint16_t)plainLength;
        // From here the record counts as plain: it can be locked again but not saved. A soft
        // unlock skips this block and keeps the ciphertext, so that record can still be saved as
        // it is.
        record->lockType = ComPrivateKey_Lock_PLAIN;
        mbedtls_platform_zeroize(record->iv, sizeof(record->iv));
        mbedtls_platform_zeroize(record->salt, sizeof(record->salt));
        record->iterations = 0;
    }
    // Wiped whether or not the import worked, since it may hold the decrypted key.
    mbedtls_platform_zeroize(plaintext, sizeof(plaintext));
    record->unlocked = unlocked;
    return unlocked;
}

ComKey *ComPrivateKey_SoftUnlock(ComPrivateKey *record)
{
    // The returned key object belongs to the record; callers must not dispose it, and it dies with
    // the next lock, soft lock or disposal.
    return ComPrivateKey_UnlockWith(record, 0, nullptr);
}

ComKey *ComPrivateKey_Unlock(ComPrivateKey *record)
{
    return ComPrivateKey_UnlockWith(record, 1, nullptr);
}

void ComPrivateKey_SoftLock(ComPrivateKey *record)
{
    if (record)
        ComKey_DisposePtr(&record->unlocked);
}

ComKey *ComPrivateKey_UnlockWithPassphrase(ComPrivateKey *record, const char *passphrase, int soft)
{
    // NULL must stop here, because ComPrivateKey_UnlockWith takes a missing passphrase as a
    // request for the wrap key or the passphrase file.
    if (!passphrase)
        return nullptr;
    return ComPrivateKey_UnlockWith(record, soft ? 0 : 1, passphrase);
}

// The length is the size of the output array including the NUL: 17 gives 16 characters, 1 gives an
// empty text and 0 writes nothing.
void ComPrivateKey_GeneratePassphrase(char *out, uint32_t length)
{
    if (!out || length == 0)
        return;
    /* Bytes at or above the largest multiple of the alphabet's size are
     * drawn again, so that every character is equally likely. */
    const uint32_t limit = 256 / COMPRIVATEKEY_CHARACTER_COUNT * COMPRIVATEKEY_CHARACTER_COUNT;
    // With 89 characters the limit is 178: byte 177 gives index 88, the last character, while 178
    // is discarded. Without the limit the first 78 characters would come up more often.
    uint32_t filled = 0;
    // A block of 64 random bytes may yield too few usable ones, so blocks are drawn until the text
    // is full, with one place kept for the NUL.
    while (filled + 1 < length) {
        uint8_t bytes[64];
        s_read_YRL_ChosenRandomFunc(bytes, sizeof(bytes));
        for (uint32_t i = 0; i < sizeof(bytes) && filled + 1 < length; i++)
            if (bytes[i] < limit)
                out[filled++] = ComPrivateKey_CharacterSet[bytes[i] % COMPRIVATEKEY_CHARACTER_COUNT];
        mbedtls_platform_zeroize(bytes, sizeof(bytes));
    }
    out[filled] = 0;
}

int ComPrivateKey_WritePassphraseFile(const char *id, const char *passphrase)
{
    // An empty passphrase is refused because ComPrivateKey_ReadPassphrase would reject the
    // resulting file.
    if (!id || !passphrase || !passphrase[0])
        return -1;
    char path[STRING_BUFFER_SIZE];
    snprintf(path, sizeof(path), "%s", ComPrivateKey_GetPassphrasePath(id));
    // The NUL is not written; the reader adds its own after the file's content.
    return KeyFile_Write(path, passphrase, strlen(passphrase), 0);
}
