#include "Libs/Communication/ComPublicKey.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Codec/StringBuffer.h"
#include "Libs/Codec/hex.h"
#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComKeyRecord.h"
#include "Libs/Encryption/KeyFile.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <stdio.h>
#include <string.h>

const char *const COMPUBLICKEY_FOLDER = "/etc/vexa/certs";

static const char *const TAG = "ComPublicKey";
static const char PUBLIC_SUFFIX[] = ".public";

/* A public DER of up to 2048 bits is 270 bytes; the signed data adds the id,
 * mail, type and expiry. */
static constexpr uint32_t DER_MAX = 600;
static constexpr uint32_t SIGNED_DATA_MAX = 16 + 1 + COMPUBLICKEY_MAIL_MAX + 1 + 8 + DER_MAX;
static constexpr uint32_t MASTER_MIN = COMKEYRECORD_FRAME + UUID_SIZE;

/* The record that comes with the build (ComMasterRecord.cpp): empty when the
 * build carries none. */
extern const uint8_t *const g_ComPublicKey_BuiltInMaster;
extern const uint32_t g_ComPublicKey_BuiltInMasterLength;

static const uint8_t *s_Master;
static uint32_t s_MasterLength;
static int s_MasterOverridden;

static void ComPublicKey_Master(const uint8_t **bytes, uint32_t *length)
{
    if (s_MasterOverridden) {
        *bytes = s_Master;
        *length = s_MasterLength;
        return;
    }
    *bytes = g_ComPublicKey_BuiltInMaster;
    *length = g_ComPublicKey_BuiltInMasterLength;
}

void ComPublicKey_SetMasterRecord(const uint8_t *bytes, uint32_t length)
{
    s_Master = bytes;
    s_MasterLength = bytes ? length : 0;
    s_MasterOverridden = 1;
}

int ComPublicKey_GetMasterUUID(uuid *out)
{
    if (!out)
        return -1;
    uuid_Clear(out);
    const uint8_t *bytes;
    uint32_t length;
    ComPublicKey_Master(&bytes, &length);
    if (!bytes || length < MASTER_MIN)
        return -1;
    uint8_t version;
    ComKeyRecordReader body;
    if (ComKeyRecord_OpenBody(bytes, length, COMPUBLICKEY_CRC_SEED, &version, &body) != 0 ||
        body.end - body.at < (long)UUID_SIZE)
        return -1;
    uuid_Set(out, body.at);
    return 0;
}

static void ComPublicKey_Clear(ComPublicKey *record, uint8_t keyType)
{
    uint8_t heap = record->heap;
    memset(record, 0, sizeof(*record));
    record->heap = heap;
    record->version = 2;
    record->keyType = keyType;
    uuid_Clear(&record->id);
    uuid_Clear(&record->signerId);
}

static int ComPublicKey_IsMasterId(const uuid *id)
{
    uuid master;
    return ComPublicKey_GetMasterUUID(&master) == 0 && uuid_Compare(&master, id) == 0;
}

int ComPublicKey_Initialize(ComPublicKey *record, const char *id, uint8_t expectedKeyType)
{
    if (!record)
        return -1;
    ComPublicKey_Clear(record, expectedKeyType);
    if (YRL_RSA_InitializeLib() != 0)
        return -1;
    if (!id)
        return 0;
    if (uuid_Parse(&record->id, id) != 0) {
        NLOG_ERR(TAG, "uuid_Parse failed for id: \"%s\"", id);
        return -2;
    }
    if (ComPublicKey_IsMasterId(&record->id)) {
        const uint8_t *bytes;
        uint32_t length;
        ComPublicKey_Master(&bytes, &length);
        int result = ComPublicKey_FromBytes(record, bytes, &length);
        if (result < 0) {
            NLOG_ERR(TAG, "ComPublicKey_FromBytes(masterkey): %i", result);
            return -3;
        }
    } else if (ComPublicKey_LoadFromFile(record, nullptr) != 0) {
        return 0;
    }
    if (ComKey_KeyType_Reconcile(record->keyType, expectedKeyType) != 0) {
        NLOG_ERR(TAG, "Key %s is type %u, caller expected %u", record->id.text, record->keyType, expectedKeyType);
        ComKey_DisposePtr(&record->key);
        return -4;
    }
    if (record->keyType == 0)
        record->keyType = expectedKeyType;
    return 1;
}

int ComPublicKey_InitializePtr(const char *id, uint8_t expectedKeyType, ComPublicKey **record)
{
    if (!record)
        return -2;
    *record = nullptr;
    ComPublicKey *made = (ComPublicKey *)WAllocator_Calloc(sizeof(ComPublicKey));
    if (!made)
        return -1;
    made->heap = 1;
    int result = ComPublicKey_Initialize(made, id, expectedKeyType);
    if (result < 0) {
        ComPublicKey_Dispose(made);
        return -2;
    }
    *record = made;
    return result;
}

char *ComPublicKey_GetPath(const char *id)
{
    snprintf(g_StringBuffer, sizeof(g_StringBuffer), "%s/%s%s", COMPUBLICKEY_FOLDER, id ? id : "", PUBLIC_SUFFIX);
    return g_StringBuffer;
}

int ComPublicKey_IsValid(const ComPublicKey *record)
{
    return record && ComKey_IsValid(record->key) ? 1 : 0;
}

ComKey *ComPublicKey_GetKey(const ComPublicKey *record)
{
    return ComPublicKey_IsValid(record) ? record->key : nullptr;
}

int ComPublicKey_SetVersion(ComPublicKey *record, uint8_t version)
{
    if (!record || (version != 2 && version != 3))
        return -1;
    record->version = version;
    return 0;
}

int ComPublicKey_SetMail(ComPublicKey *record, const char *mail)
{
    if (!record)
        return -1;
    if (!mail)
        mail = "";
    size_t length = strlen(mail);
    if (length > COMPUBLICKEY_MAIL_MAX)
        return -1;
    memcpy(record->mail, mail, length + 1);
    return 0;
}

static uint8_t ComPublicKey_WriteVersion(const ComPublicKey *record)
{
    return record->version == 3 ? 3 : 2;
}

static int ComPublicKey_HasSignature(const ComPublicKey *record)
{
    return record->isSigned && record->signSizeIndex >= ComKey_Size_1024 &&
           record->signSizeIndex < COMKEY_SIZE_COUNT;
}

uint32_t ComPublicKey_GetBytesSize(const ComPublicKey *record)
{
    if (!record)
        return 0;
    uint32_t length = UUID_SIZE + 1 + (uint32_t)strlen(record->mail) + 8 + 2 + 2 + record->derLength + 2;
    if (ComPublicKey_WriteVersion(record) == 3)
        length += 1;
    if (ComPublicKey_HasSignature(record))
        length += UUID_SIZE + ComKey_Sign_Size_Value[record->signSizeIndex];
    return length;
}

/* What a certificate signature covers; 0 or -2 when the DER fails. */
static int ComPublicKey_SignedData(const ComPublicKey *record, uint8_t *out, uint32_t *length)
{
    ComKeyRecordWriter writer = {out, out, out + SIGNED_DATA_MAX, 0};
    ComKeyRecordWriter_Bytes(&writer, record->id.data, UUID_SIZE);
    if (ComPublicKey_WriteVersion(record) == 3) {
        uint8_t mailLength = (uint8_t)strlen(record->mail);
        ComKeyRecordWriter_UInt8(&writer, mailLength);
        ComKeyRecordWriter_Bytes(&writer, record->mail, mailLength);
        ComKeyRecordWriter_UInt8(&writer, record->keyType);
    }
    ComKeyRecordWriter_UInt64(&writer, record->expiry);
    uint32_t derLength = 0;
    if (ComKey_ToBytes(record->key, ComKey_Export_PUBLIC, writer.at, (uint32_t)(writer.end - writer.at), &derLength) !=
        0)
        return -2;
    writer.at += derLength;
    *length = ComKeyRecordWriter_Length(&writer);
    return 0;
}

int ComPublicKey_Sign(ComPublicKey *record, uint64_t expiry, const uuid *signerId, ComKey *signerPrivateKey)
{
    if (!ComPublicKey_IsValid(record))
        return -1;
    record->expiry = expiry;
    uint8_t data[SIGNED_DATA_MAX];
    uint32_t length;
    if (ComPublicKey_SignedData(record, data, &length) != 0)
        return -2;
    uint8_t signature[COMKEY_MAX_MODULUS_BYTES];
    uint32_t signatureLength = sizeof(signature);
    if (ComKey_CreateSignature(signerPrivateKey, data, length, signature, &signatureLength) != 0)
        return -3;
    uint8_t index;
    if (signatureLength == ComKey_Sign_Size_Value[ComKey_Size_1024])
        index = ComKey_Size_1024;
    else if (signatureLength == ComKey_Sign_Size_Value[ComKey_Size_2048])
        index = ComKey_Size_2048;
    else
        return -4;
    memcpy(record->signature, signature, signatureLength);
    record->signSizeIndex = index;
    if (signerId)
        uuid_Copy(&record->signerId, signerId);
    else
        uuid_Clear(&record->signerId);
    record->isSigned = 1;
    record->isSelfSigned = uuid_Compare(&record->signerId, &record->id) == 0 ? 1 : 0;
    return 0;
}

int ComPublicKey_Verify(ComPublicKey *record, ComKey *signerPublicKey)
{
    if (!ComPublicKey_IsValid(record))
        return -1;
    uint8_t data[SIGNED_DATA_MAX];
    uint32_t length;
    if (ComPublicKey_SignedData(record, data, &length) != 0)
        return -2;
    if (!ComPublicKey_HasSignature(record))
        return -5;
    if (ComKey_VerifySignature(signerPublicKey, data, length, record->signature,
                               ComKey_Sign_Size_Value[record->signSizeIndex]) != 0)
        return -6;
    record->isValidated = 1;
    record->isSelfSigned = uuid_Compare(&record->signerId, &record->id) == 0 ? 1 : 0;
    return 0;
}

int ComPublicKey_ToBytes(ComPublicKey *record, uint8_t *out, uint32_t *capacity)
{
    if (!ComPublicKey_IsValid(record))
        return -1;
    uint32_t total = ComPublicKey_GetBytesSize(record) + COMKEYRECORD_FRAME;
    if (!out || !capacity || *capacity < total)
        return -3;
    uint8_t der[DER_MAX];
    uint32_t derLength = 0;
    if (ComKey_ToBytes(record->key, ComKey_Export_PUBLIC, der, sizeof(der), &derLength) != 0)
        return -4;
    if (ComKey_GetSizeIndex(record->key) == ComKey_Size_NONE)
        return -4;
    if (derLength != record->derLength) {
        record->derLength = (uint16_t)derLength;
        return -5;
    }

    uint8_t version = ComPublicKey_WriteVersion(record);
    ComKeyRecordWriter writer;
    ComKeyRecord_BeginFrame(&writer, out, *capacity, version, (uint16_t)(total - COMKEYRECORD_FRAME));
    ComKeyRecordWriter_Bytes(&writer, record->id.data, UUID_SIZE);
    uint8_t mailLength = (uint8_t)strlen(record->mail);
    ComKeyRecordWriter_UInt8(&writer, mailLength);
    ComKeyRecordWriter_Bytes(&writer, record->mail, mailLength);
    if (version == 3)
        ComKeyRecordWriter_UInt8(&writer, record->keyType);
    ComKeyRecordWriter_UInt64(&writer, record->expiry);
    ComKeyRecordWriter_UInt16(&writer, ComKey_Size_Value[ComKey_GetSizeIndex(record->key)]);
    ComKeyRecordWriter_UInt16(&writer, (uint16_t)derLength);
    ComKeyRecordWriter_Bytes(&writer, der, derLength);
    if (ComPublicKey_HasSignature(record)) {
        ComKeyRecordWriter_UInt16(&writer, ComKey_Size_Value[record->signSizeIndex]);
        ComKeyRecordWriter_Bytes(&writer, record->signerId.data, UUID_SIZE);
        ComKeyRecordWriter_Bytes(&writer, record->signature, ComKey_Sign_Size_Value[record->signSizeIndex]);
    } else {
        ComKeyRecordWriter_UInt16(&writer, 0);
    }
    ComKeyRecord_CloseFrame(&writer, COMPUBLICKEY_CRC_SEED);
    if (writer.overflow || ComKeyRecordWriter_Length(&writer) != total)
        return -5;
    *capacity = total;
    return (int)total;
}

int ComPublicKey_ToBuffer(ComPublicKey *record, Buffer *buffer, uint32_t *length)
{
    if (!ComPublicKey_IsValid(record))
        return -1;
    if (!buffer)
        return -5;
    uint32_t total = ComPublicKey_GetBytesSize(record) + COMKEYRECORD_FRAME;
    int room = ComKeyRecord_BufferRoom(buffer, total);
    if (room != 0)
        return room;
    uint32_t capacity = buffer->capacity - buffer->length;
    int written = ComPublicKey_ToBytes(record, buffer->writePtr, &capacity);
    if (written < 0)
        return -5;
    if (Buffer_ForwardWrite(buffer, (uint32_t)written) != 0)
        return -6;
    if (length)
        *length = (uint32_t)written;
    return 0;
}

static int ComPublicKey_SizeIndexOfBits(uint16_t bits)
{
    for (int i = ComKey_Size_1024; i < COMKEY_SIZE_COUNT; i++)
        if (bits == ComKey_Size_Value[i])
            return i;
    return bits == 0 ? ComKey_Size_NONE : -1;
}

/* The body's fields into a cleared record; 0 or the FromBytes code. */
static int ComPublicKey_ParseBody(ComPublicKey *record, uint8_t version, ComKeyRecordReader *body)
{
    const uint8_t *field;
    if (ComKeyRecordReader_Bytes(body, &field, UUID_SIZE) != 0)
        return -10;
    uuid_Set(&record->id, field);
    if (version >= 2) {
        uint8_t mailLength;
        if (ComKeyRecordReader_UInt8(body, &mailLength) != 0 ||
            ComKeyRecordReader_Bytes(body, &field, mailLength) != 0)
            return -10;
        if (mailLength > COMPUBLICKEY_MAIL_MAX && version == 3)
            return -11;
        if (mailLength <= COMPUBLICKEY_MAIL_MAX) {
            memcpy(record->mail, field, mailLength);
            record->mail[mailLength] = 0;
        }
    }
    if (version == 3 && ComKeyRecordReader_UInt8(body, &record->keyType) != 0)
        return -10;
    uint16_t keyBits, derLength;
    if (ComKeyRecordReader_UInt64(body, &record->expiry) != 0 || ComKeyRecordReader_UInt16(body, &keyBits) != 0)
        return -10;
    int sizeIndex = ComPublicKey_SizeIndexOfBits(keyBits);
    if (sizeIndex <= 0)
        return -5;
    record->sizeIndex = (uint8_t)sizeIndex;
    if (ComKeyRecordReader_UInt16(body, &derLength) != 0 || ComKeyRecordReader_Bytes(body, &field, derLength) != 0)
        return -10;
    if (ComKey_InitializePtr(&record->key) != 0)
        return -6;
    if (ComKey_FromBytes(record->key, field, derLength) != 0)
        return -7;
    /* The stated size is what the certificate checks read (owner keys must
     * be 2048 bits), so it has to be the size of the key itself. */
    if (ComKey_GetSizeIndex(record->key) != sizeIndex)
        return -5;
    record->derLength = derLength;
    uint16_t signBits;
    if (ComKeyRecordReader_UInt16(body, &signBits) != 0)
        return -10;
    int signIndex = ComPublicKey_SizeIndexOfBits(signBits);
    if (signIndex < 0)
        return -8;
    if (signIndex == ComKey_Size_NONE)
        return 0;
    if (ComKeyRecordReader_Bytes(body, &field, UUID_SIZE) != 0)
        return -10;
    uuid_Set(&record->signerId, field);
    if (ComKeyRecordReader_Bytes(body, &field, ComKey_Sign_Size_Value[signIndex]) != 0)
        return -10;
    memcpy(record->signature, field, ComKey_Sign_Size_Value[signIndex]);
    record->signSizeIndex = (uint8_t)signIndex;
    record->isSigned = 1;
    return 0;
}

int ComPublicKey_FromBytes(ComPublicKey *record, const uint8_t *bytes, uint32_t *length)
{
    if (!record || !length)
        return -1;
    uint8_t version;
    ComKeyRecordReader body;
    int result = ComKeyRecord_OpenBody(bytes, *length, COMPUBLICKEY_CRC_SEED, &version, &body);
    if (result != 0)
        return result;

    /* Parsed aside, so a record that fails keeps what it held. */
    ComPublicKey parsed;
    memset(&parsed, 0, sizeof(parsed));
    ComPublicKey_Clear(&parsed, 0);
    result = ComPublicKey_ParseBody(&parsed, version, &body);
    if (result != 0) {
        ComKey_DisposePtr(&parsed.key);
        return result;
    }
    parsed.version = version == 1 ? 2 : version;
    if (parsed.isSigned && uuid_Compare(&parsed.signerId, &parsed.id) == 0 &&
        ComPublicKey_Verify(&parsed, parsed.key) == 0) {
        parsed.isValidated = 1;
        parsed.isSelfSigned = 1;
    }

    ComKey_DisposePtr(&record->key);
    parsed.heap = record->heap;
    *record = parsed;
    uint32_t used = (uint32_t)(body.at - bytes) + 2;
    *length = used;
    return (int)used;
}

int ComPublicKey_FromBuffer(ComPublicKey *record, Buffer *buffer)
{
    if (!buffer)
        return -2;
    uint32_t length = buffer->unread;
    if (ComPublicKey_FromBytes(record, Buffer_GetReadPtr(buffer), &length) < 0)
        return -1;
    return Buffer_ForwardRead(buffer, length) == 0 ? 0 : -1;
}

int ComPublicKey_Copy(ComPublicKey *destination, ComPublicKey *source)
{
    if (!destination || !source)
        return -1;
    Buffer buffer;
    if (Buffer_Allocate(&buffer, 1024, 1) != 0)
        return -1;
    int result = ComPublicKey_ToBuffer(source, &buffer, nullptr);
    if (result == 0)
        result = ComPublicKey_FromBuffer(destination, &buffer);
    if (result == 0)
        destination->keyType = source->keyType;
    Buffer_Free(&buffer);
    return result;
}

/* The record's own file, copied out of the shared scratch text whole (a
 * path too long to map is refused by Folder_GetFullPath, never cut here). */
static void ComPublicKey_PathOf(const ComPublicKey *record, const char *path, char *out, size_t size)
{
    snprintf(out, size, "%s", path ? path : ComPublicKey_GetPath(record->id.text));
}

static void ComPublicKey_RemoveBroken(const char *path)
{
    if (File_Remove(path) != 0)
        NLOG_ERR(TAG, "Failed to remove file: %s", path);
}

int ComPublicKey_LoadFromFile(ComPublicKey *record, const char *path)
{
    if (!record)
        return -1;
    char own[STRING_BUFFER_SIZE];
    ComPublicKey_PathOf(record, path, own, sizeof(own));
    uint8_t *data;
    uint32_t size;
    int result = ComKeyRecord_ReadFile(own, COMPUBLICKEY_FILE_MAX, &data, &size);
    if (result == -2) {
        /* An empty or damaged certificate is fetched again from the auth
         * server, which writes a fresh file only when none is there. */
        ComPublicKey_RemoveBroken(own);
        return -2;
    }
    if (result != 0)
        return result;
    uint32_t length = size;
    result = ComPublicKey_FromBytes(record, data, &length);
    ComKeyRecord_FreeFile(data, size);
    if (result < 0) {
        ComPublicKey_RemoveBroken(own);
        return -5;
    }
    return 0;
}

int ComPublicKey_Load(ComPublicKey *record)
{
    return ComPublicKey_LoadFromFile(record, nullptr);
}

int ComPublicKey_SaveToFile(ComPublicKey *record, const char *path)
{
    if (!record)
        return -2;
    uint8_t bytes[COMPUBLICKEY_FILE_MAX];
    uint32_t capacity = sizeof(bytes);
    int length = ComPublicKey_ToBytes(record, bytes, &capacity);
    if (length < 0)
        return -2;
    char own[STRING_BUFFER_SIZE];
    ComPublicKey_PathOf(record, path, own, sizeof(own));
    switch (KeyFile_Write(own, bytes, (size_t)length, 0)) {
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

int ComPublicKey_Save(ComPublicKey *record)
{
    return ComPublicKey_SaveToFile(record, nullptr);
}

int ComPublicKey_GetHash(ComPublicKey *record, uint8_t out[16])
{
    if (!out)
        return -1;
    memset(out, 0, 16);
    uint8_t bytes[COMPUBLICKEY_FILE_MAX];
    uint32_t capacity = sizeof(bytes);
    int length = ComPublicKey_ToBytes(record, bytes, &capacity);
    if (length < 0)
        return -1;
    MD5_Context context;
    if (MD5_Init(&context) != 0 || MD5_Update(&context, bytes, (uint32_t)length) != 0 ||
        MD5_Final(out, &context) != 0) {
        memset(out, 0, 16);
        return -1;
    }
    return 0;
}

int ComPublicKey_GetHashFromFile(const char *id, uint8_t out[16])
{
    char path[STRING_BUFFER_SIZE];
    snprintf(path, sizeof(path), "%s", ComPublicKey_GetPath(id));
    return File_Hash(nullptr, path, out);
}

int ComPublicKey_ValidateHashFromFile(const char *id, const uint8_t md5[16])
{
    uint8_t digest[16];
    if (!md5 || ComPublicKey_GetHashFromFile(id, digest) != 0)
        return -1;
    return memcmp(digest, md5, sizeof(digest)) == 0 ? 0 : -1;
}

int ComPublicKey_MailToID(const char *mail, uuid *out)
{
    if (!mail || !out)
        return 1;
    ComPublicKey *scratch;
    if (ComPublicKey_InitializePtr(nullptr, 0, &scratch) < 0)
        return -1;
    int result = 1;
    FolderIterator iterator;
    if (Folder_Open(&iterator, COMPUBLICKEY_FOLDER) == 0) {
        FolderItem item;
        for (; Folder_HasNext(&iterator) && result == 1; Folder_Next(&iterator)) {
            if (Folder_ReadItem(&iterator, &item) != 0 || !item.isFile)
                continue;
            if (strlen(item.name) < 8 || !strEndsWith(item.name, PUBLIC_SUFFIX))
                continue;
            if (ComPublicKey_LoadFromFile(scratch, item.path) == 0 && strcmp(scratch->mail, mail) == 0) {
                uuid_Copy(out, &scratch->id);
                result = 0;
            }
        }
        Folder_Close(&iterator);
    }
    ComPublicKey_DisposePtr(&scratch);
    return result;
}

void ComPublicKey_Printf(void *ignored, const ComPublicKey *record)
{
    (void)ignored;
    if (!record)
        return;
    if (record->signSizeIndex >= COMKEY_SIZE_COUNT) {
        NLOG_ERR(TAG, "signSize: Unknown!");
    } else if (ComPublicKey_HasSignature(record)) {
        hex_printf2("signature", record->signature, ComKey_Sign_Size_Value[record->signSizeIndex]);
    }
    uint8_t der[DER_MAX];
    uint32_t derLength = 0;
    if (ComKey_ToBytes(record->key, ComKey_Export_PUBLIC, der, sizeof(der), &derLength) == 0)
        hex_printf2("key", der, derLength);
}

void ComPublicKey_Dispose(ComPublicKey *record)
{
    if (!record)
        return;
    ComKey_DisposePtr(&record->key);
    if (record->heap)
        WAllocator_Free(record);
}

void ComPublicKey_DisposePtr(ComPublicKey **record)
{
    if (!record || !*record)
        return;
    ComPublicKey_Dispose(*record);
    *record = nullptr;
}
