#include "Libs/Communication/ComKeyRecord.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Communication/Buffer.h"
#include "Libs/File/File.h"
#include "Libs/WAllocator/WAllocator.h"

#include <mbedtls/platform_util.h>
#include <string.h>

static constexpr uint8_t COMKEYRECORD_MAX_VERSION = 3;

int ComKeyRecordReader_Bytes(ComKeyRecordReader *reader, const uint8_t **out, uint32_t n)
{
    if ((size_t)(reader->end - reader->at) < n)
        return -1;
    *out = reader->at;
    reader->at += n;
    return 0;
}

int ComKeyRecordReader_UInt8(ComKeyRecordReader *reader, uint8_t *out)
{
    const uint8_t *at;
    if (ComKeyRecordReader_Bytes(reader, &at, 1) != 0)
        return -1;
    *out = at[0];
    return 0;
}

int ComKeyRecordReader_UInt16(ComKeyRecordReader *reader, uint16_t *out)
{
    const uint8_t *at;
    if (ComKeyRecordReader_Bytes(reader, &at, 2) != 0)
        return -1;
    Memory_ParseUInt16(at, out);
    return 0;
}

int ComKeyRecordReader_UInt32(ComKeyRecordReader *reader, uint32_t *out)
{
    const uint8_t *at;
    if (ComKeyRecordReader_Bytes(reader, &at, 4) != 0)
        return -1;
    Memory_ParseUInt32(at, out);
    return 0;
}

int ComKeyRecordReader_UInt64(ComKeyRecordReader *reader, uint64_t *out)
{
    const uint8_t *at;
    if (ComKeyRecordReader_Bytes(reader, &at, 8) != 0)
        return -1;
    Memory_ParseUInt64(at, out);
    return 0;
}

void ComKeyRecordWriter_Bytes(ComKeyRecordWriter *writer, const void *data, uint32_t n)
{
    if (writer->overflow || (size_t)(writer->end - writer->at) < n) {
        writer->overflow = 1;
        return;
    }
    if (n)
        memcpy(writer->at, data, n);
    writer->at += n;
}

void ComKeyRecordWriter_UInt8(ComKeyRecordWriter *writer, uint8_t value)
{
    ComKeyRecordWriter_Bytes(writer, &value, 1);
}

void ComKeyRecordWriter_UInt16(ComKeyRecordWriter *writer, uint16_t value)
{
    uint8_t bytes[2];
    Memory_UInt16ToBuffer(&value, bytes);
    ComKeyRecordWriter_Bytes(writer, bytes, sizeof(bytes));
}

void ComKeyRecordWriter_UInt32(ComKeyRecordWriter *writer, uint32_t value)
{
    uint8_t bytes[4];
    Memory_UInt32ToBuffer(&value, bytes);
    ComKeyRecordWriter_Bytes(writer, bytes, sizeof(bytes));
}

void ComKeyRecordWriter_UInt64(ComKeyRecordWriter *writer, uint64_t value)
{
    uint8_t bytes[8];
    Memory_UInt64ToBuffer(&value, bytes);
    ComKeyRecordWriter_Bytes(writer, bytes, sizeof(bytes));
}

uint32_t ComKeyRecordWriter_Length(const ComKeyRecordWriter *writer)
{
    return (uint32_t)(writer->at - writer->start);
}

int ComKeyRecord_OpenBody(const uint8_t *bytes, uint32_t length, uint16_t seed, uint8_t *version,
                          ComKeyRecordReader *body)
{
    if (!bytes || length < COMKEYRECORD_FRAME)
        return -1;
    if (bytes[0] == 0 || bytes[0] > COMKEYRECORD_MAX_VERSION)
        return -2;
    uint16_t bodyLength;
    Memory_ParseUInt16(bytes + 1, &bodyLength);
    if (bodyLength > length - COMKEYRECORD_FRAME)
        return -3;
    uint16_t stored;
    Memory_ParseUInt16(bytes + 3 + bodyLength, &stored);
    if (crc16(seed, bytes + 3, bodyLength) != stored)
        return -4;
    *version = bytes[0];
    body->at = bytes + 3;
    body->end = bytes + 3 + bodyLength;
    return 0;
}

void ComKeyRecord_BeginFrame(ComKeyRecordWriter *writer, uint8_t *out, uint32_t capacity, uint8_t version,
                             uint16_t bodyLength)
{
    writer->start = out;
    writer->at = out;
    writer->end = out + capacity;
    writer->overflow = 0;
    ComKeyRecordWriter_UInt8(writer, version);
    ComKeyRecordWriter_UInt16(writer, bodyLength);
}

void ComKeyRecord_CloseFrame(ComKeyRecordWriter *writer, uint16_t seed)
{
    if (writer->overflow)
        return;
    uint32_t bodyLength = ComKeyRecordWriter_Length(writer) - 3;
    ComKeyRecordWriter_UInt16(writer, crc16(seed, writer->start + 3, bodyLength));
}

int ComKeyRecord_ReadFile(const char *path, uint32_t maximum, uint8_t **data, uint32_t *size)
{
    *data = nullptr;
    *size = 0;
    FILE *file;
    if (File_Open(&file, path, "rb") != 0)
        return -1;
    int64_t total = File_GetSize(file);
    if (total <= 0) {
        File_Close(file);
        return total == 0 ? -2 : -4;
    }
    uint32_t wanted = total > (int64_t)maximum ? maximum : (uint32_t)total;
    uint8_t *bytes = (uint8_t *)WAllocator_Alloc(wanted);
    if (!bytes) {
        File_Close(file);
        return -3;
    }
    size_t got = File_Read(file, bytes, wanted);
    File_Close(file);
    if (got != wanted) {
        ComKeyRecord_FreeFile(bytes, wanted);
        return -4;
    }
    *data = bytes;
    *size = wanted;
    return 0;
}

void ComKeyRecord_FreeFile(uint8_t *data, uint32_t size)
{
    if (!data)
        return;
    mbedtls_platform_zeroize(data, size);
    WAllocator_Free(data);
}

int ComKeyRecord_BufferRoom(Buffer *buffer, uint32_t size)
{
    uint64_t needed = (uint64_t)buffer->length + size;
    if (needed <= buffer->capacity)
        return 0;
    if (!buffer->owned || !buffer->autoExpand || needed > UINT32_MAX)
        return -3;
    return Buffer_ExpandTo(buffer, (uint32_t)needed) == 0 ? 0 : -4;
}
