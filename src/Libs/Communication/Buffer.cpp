#include "Libs/Communication/Buffer.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Codec/hex.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/File/File.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Chunk size of Buffer_ReadFromFile. */
static constexpr uint32_t BUFFER_FILE_CHUNK = 255;

static void Buffer_Consume(Buffer *buffer, uint32_t n)
{
    buffer->readPtr += n;
    buffer->unread -= n;
}

static void Buffer_Advance(Buffer *buffer, uint32_t n)
{
    buffer->writePtr += n;
    buffer->length += n;
    buffer->unread += n;
}

/* Sums are taken in 64 bits: a peer's offset plus size must not wrap back
 * under the capacity. */
static bool Buffer_FitsAt(const Buffer *buffer, uint64_t offset, uint64_t n)
{
    return offset + n <= buffer->capacity;
}

/* Room for n more bytes of content: 0, -1 full and fixed, -2 growth failed.
 * An append grows by what it appends, not by the shortfall. */
static int Buffer_MakeRoom(Buffer *buffer, uint32_t n)
{
    if (Buffer_FitsAt(buffer, buffer->length, n))
        return 0;
    if (!buffer->autoExpand)
        return -1;
    return Buffer_Expand(buffer, n) == 0 ? 0 : -2;
}

static int Buffer_Append(Buffer *buffer, const void *data, uint32_t n)
{
    if (n == 0)
        return 0;
    int result = Buffer_MakeRoom(buffer, n);
    if (result != 0)
        return result;
    memcpy(buffer->writePtr, data, n);
    Buffer_Advance(buffer, n);
    return 0;
}

/* The fixed-width appends know only "did not fit". */
static int Buffer_AppendFixed(Buffer *buffer, const uint8_t *bytes, uint32_t n)
{
    return Buffer_Append(buffer, bytes, n) == 0 ? 0 : -1;
}

static int Buffer_Take(Buffer *buffer, uint8_t *out, uint32_t n)
{
    if (buffer->unread < n)
        return 1;
    memcpy(out, buffer->readPtr, n);
    Buffer_Consume(buffer, n);
    return 0;
}

/* ---- Life and storage ---- */

int Buffer_Allocate(Buffer *buffer, uint32_t size, uint8_t autoExpand)
{
    uint8_t *storage = (uint8_t *)WAllocator_Alloc(size ? size : 1);
    if (!storage) {
        buffer->data = NULL;
        return -1;
    }
    Buffer_Set(buffer, storage, size);
    buffer->owned = 1;
    buffer->expandSize = BUFFER_EXPAND_SIZE;
    buffer->autoExpand = autoExpand;
    return 0;
}

int Buffer_Set(Buffer *buffer, void *data, uint32_t capacity)
{
    if (!data)
        return -2;
    buffer->data = (uint8_t *)data;
    buffer->capacity = capacity;
    buffer->owned = 0;
    buffer->autoExpand = 0;
    buffer->littleEndian = 0;
    buffer->expandSize = 0;
    Buffer_Reset(buffer);
    return 0;
}

void Buffer_Free(Buffer *buffer)
{
    if (buffer->owned) {
        WAllocator_Free(buffer->data);
        buffer->data = NULL;
        buffer->owned = 0;
    }
    buffer->capacity = 0;
    buffer->length = 0;
    buffer->unread = 0;
    buffer->writePtr = buffer->data;
    buffer->readPtr = buffer->data;
}

void Buffer_Reset(Buffer *buffer)
{
    buffer->length = 0;
    buffer->unread = 0;
    buffer->writePtr = buffer->data;
    buffer->readPtr = buffer->data;
}

void Buffer_ResetRead(Buffer *buffer)
{
    buffer->readPtr = buffer->data;
    buffer->unread = buffer->length;
}

void Buffer_SetExandSize(Buffer *buffer, uint32_t step)
{
    buffer->expandSize = step;
}

int Buffer_Expand(Buffer *buffer, uint32_t n)
{
    if (!buffer->owned)
        return -2;
    uint64_t grow = n > buffer->expandSize ? n : buffer->expandSize;
    if (grow == 0)
        return 0;
    uint64_t capacity = (uint64_t)buffer->capacity + grow;
    if (capacity > UINT32_MAX)
        return -1;
    uint8_t *storage = (uint8_t *)WAllocator_Alloc((size_t)capacity);
    if (!storage)
        return -1;
    uint32_t readOffset = (uint32_t)(buffer->readPtr - buffer->data);
    if (buffer->length)
        memcpy(storage, buffer->data, buffer->length);
    WAllocator_Free(buffer->data);
    buffer->data = storage;
    buffer->capacity = (uint32_t)capacity;
    buffer->writePtr = storage + buffer->length;
    buffer->readPtr = storage + readOffset;
    return 0;
}

int Buffer_ExpandTo(Buffer *buffer, uint32_t size)
{
    if (buffer->capacity >= size)
        return 0;
    return Buffer_Expand(buffer, size - buffer->capacity);
}

int Buffer_ValidateSize(Buffer *buffer, uint32_t offset, uint32_t n)
{
    if (Buffer_FitsAt(buffer, offset, n))
        return 0;
    if (!buffer->autoExpand)
        return -1;
    uint64_t shortfall = (uint64_t)offset + n - buffer->capacity;
    if (shortfall > UINT32_MAX)
        return -1;
    return Buffer_Expand(buffer, (uint32_t)shortfall) == 0 ? 0 : -1;
}

/* ---- Reading ---- */

int Buffer_ReadUInt8(Buffer *buffer, uint8_t *out)
{
    return Buffer_Take(buffer, out, 1);
}

int Buffer_ReadInt8(Buffer *buffer, int8_t *out)
{
    return Buffer_Take(buffer, (uint8_t *)out, 1);
}

int Buffer_ReadUInt16(Buffer *buffer, uint16_t *out)
{
    uint8_t bytes[2];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseUInt16LE(bytes, out) : Memory_ParseUInt16(bytes, out);
    return 0;
}

int Buffer_ReadInt16(Buffer *buffer, int16_t *out)
{
    uint8_t bytes[2];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseInt16LE(bytes, out) : Memory_ParseInt16(bytes, out);
    return 0;
}

int Buffer_ReadUInt32(Buffer *buffer, uint32_t *out)
{
    uint8_t bytes[4];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseUInt32LE(bytes, out) : Memory_ParseUInt32(bytes, out);
    return 0;
}

int Buffer_ReadInt32(Buffer *buffer, int32_t *out)
{
    uint8_t bytes[4];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseInt32LE(bytes, out) : Memory_ParseInt32(bytes, out);
    return 0;
}

int Buffer_ReadUInt64(Buffer *buffer, uint64_t *out)
{
    uint8_t bytes[8];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseUInt64LE(bytes, out) : Memory_ParseUInt64(bytes, out);
    return 0;
}

int Buffer_ReadInt64(Buffer *buffer, int64_t *out)
{
    uint8_t bytes[8];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseInt64LE(bytes, out) : Memory_ParseInt64(bytes, out);
    return 0;
}

int Buffer_ReadBool(Buffer *buffer, uint8_t *out)
{
    uint8_t byte;
    if (Buffer_Take(buffer, &byte, 1))
        return 1;
    *out = byte == 1 ? 1 : 0;
    return 0;
}

int Buffer_ReadFloat(Buffer *buffer, float *out)
{
    uint8_t bytes[4];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    buffer->littleEndian ? Memory_ParseRealFloat32LE(bytes, out) : Memory_ParseFloat32(bytes, out);
    return 0;
}

int Buffer_ReadDouble(Buffer *buffer, double *out)
{
    uint8_t bytes[8];
    if (Buffer_Take(buffer, bytes, sizeof bytes))
        return 1;
    Memory_ParseDouble64(bytes, out);
    return 0;
}

uint32_t Buffer_ReadBuffer(Buffer *buffer, void *out, uint32_t n)
{
    uint32_t count = Buffer_ReadBuffer_Peek(buffer, out, n);
    Buffer_Consume(buffer, count);
    return count;
}

uint32_t Buffer_ReadBuffer_Peek(Buffer *buffer, void *out, uint32_t n)
{
    uint32_t count = n < buffer->unread ? n : buffer->unread;
    if (count == 0)
        return 0;
    memcpy(out, buffer->readPtr, count);
    return count;
}

int Buffer_ReadString(Buffer *buffer, char **text)
{
    const uint8_t *nul = buffer->unread ? (const uint8_t *)memchr(buffer->readPtr, 0, buffer->unread) : NULL;
    if (!nul) {
        Buffer_Consume(buffer, buffer->unread);
        *text = NULL;
        return 1;
    }
    *text = (char *)buffer->readPtr;
    Buffer_Consume(buffer, (uint32_t)(nul - buffer->readPtr) + 1);
    return 0;
}

int Buffer_ReadStringBuffer(Buffer *buffer, char *out, uint32_t size)
{
    /* No room even for the terminator: copying anything would leave an
     * unterminated text behind. */
    if (size == 0)
        return 1;
    uint32_t copied = 0;
    while (buffer->unread > 0 && size - copied > 1) {
        char c = (char)*buffer->readPtr;
        Buffer_Consume(buffer, 1);
        out[copied++] = c;
        if (c == 0)
            return 0;
    }
    out[copied] = 0;
    return 1;
}

/* The value of a wire number of width n, big-endian on the wire, host
 * order in the value area. */
static int Buffer_LoadNumber(Buffer *buffer, ComValue *value, uint32_t width)
{
    uint8_t bytes[8];
    if (Buffer_Take(buffer, bytes, width))
        return 1;
    switch (value->type) {
    case UI8:
    case I8:
        value->value[0] = bytes[0];
        break;
    case UI16:
    case I16: {
        uint16_t number;
        Memory_ParseUInt16(bytes, &number);
        memcpy(value->value, &number, sizeof number);
        break;
    }
    case UI32:
    case I32: {
        uint32_t number;
        Memory_ParseUInt32(bytes, &number);
        memcpy(value->value, &number, sizeof number);
        break;
    }
    case UI64:
    case I64: {
        uint64_t number;
        Memory_ParseUInt64(bytes, &number);
        memcpy(value->value, &number, sizeof number);
        break;
    }
    case FLOAT: {
        float number;
        Memory_ParseFloat32(bytes, &number);
        memcpy(value->value, &number, sizeof number);
        break;
    }
    case DOUBLE: {
        double number;
        Memory_ParseDouble64(bytes, &number);
        memcpy(value->value, &number, sizeof number);
        break;
    }
    default:
        break;
    }
    return 0;
}

static int Buffer_LoadString(Buffer *buffer, ComValue *value)
{
    uint32_t taken = 0;
    while (buffer->unread > 0 && *buffer->readPtr != 0 && taken < COMVALUE_STRING_MAX) {
        value->value[taken++] = *buffer->readPtr;
        Buffer_Consume(buffer, 1);
    }
    /* Only the NUL may end the text. After 128 characters any other byte
     * means a longer (or corrupt) field; swallowing it would lose a
     * character and misread every field behind it. */
    if (buffer->unread == 0 || *buffer->readPtr != 0) {
        memset(value->value, 0, COMVALUE_STRING_MAX + 1);
        value->length = 0;
        return -1;
    }
    Buffer_Consume(buffer, 1);
    value->value[taken] = 0;
    value->length = (uint8_t)(taken + 1);
    return 0;
}

static int Buffer_LoadBytes(Buffer *buffer, ComValue *value)
{
    uint8_t count;
    if (Buffer_Take(buffer, &count, 1))
        return -1;
    /* A count beyond the value area is refused without keeping it: the
     * byte length is what every later reader of the value trusts. */
    if (count > COMVALUE_BUFFER_MAX) {
        value->length = 0;
        return 1;
    }
    value->length = count;
    if (buffer->unread < count)
        return -1;
    Buffer_Take(buffer, value->value, count);
    return 0;
}

int Buffer_LoadFromBuffer(Buffer *buffer, ComValue *value)
{
    if (value->type >= COMVALUE_TYPE_COUNT)
        return -3;
    uint32_t width = ComValue_Type_BitSize[value->type] / 8;
    value->length = (uint8_t)width;
    switch (value->type) {
    case UI8:
    case UI16:
    case UI32:
    case UI64:
    case I8:
    case I16:
    case I32:
    case I64:
    case FLOAT:
    case DOUBLE:
        return Buffer_LoadNumber(buffer, value, width);
    case BOOL: {
        uint8_t byte;
        if (Buffer_Take(buffer, &byte, 1))
            return -1;
        value->value[0] = byte != 0 ? 1 : 0;
        return 0;
    }
    case STRING:
        return Buffer_LoadString(buffer, value);
    case BUFFER:
        return Buffer_LoadBytes(buffer, value);
    case UUID:
    case E48ID:
    case MAC:
        return Buffer_Take(buffer, value->value, width) ? -1 : 0;
    case IP:
        memset(value->value, 0, 4);
        return 0;
    default:
        return 0;
    }
}

int Buffer_ReadComValue(Buffer *buffer, ComValue *value)
{
    if (buffer->unread == 0)
        return -2;
    ComValue_Clear(value);
    Buffer_Take(buffer, &value->type, 1);
    if (value->type >= COMVALUE_TYPE_COUNT)
        return -3;
    return Buffer_LoadFromBuffer(buffer, value);
}

int Buffer_ReadComID(Buffer *buffer, ComID *id)
{
    uint8_t packed[COMID_PACKED_SIZE];
    if (Buffer_Take(buffer, packed, sizeof packed))
        return -1;
    return ComID_Unpack(packed, id) ? 0 : -3;
}

/* ---- Read position ---- */

uint8_t *Buffer_GetReadPtr(Buffer *buffer)
{
    return buffer->readPtr;
}

uint32_t Buffer_GetReadAddress(Buffer *buffer)
{
    return (uint32_t)(buffer->readPtr - buffer->data);
}

int Buffer_SetReadPtr(Buffer *buffer, uint8_t *address)
{
    uintptr_t start = (uintptr_t)buffer->data;
    uintptr_t at = (uintptr_t)address;
    if (at < start)
        return -1;
    if (buffer->length == 0)
        return at == start ? 0 : -3;
    if (at - start > buffer->length)
        return -2;
    buffer->readPtr = address;
    buffer->unread = buffer->length - (uint32_t)(at - start);
    return 0;
}

int Buffer_SetReadAddress(Buffer *buffer, uint32_t offset)
{
    /* Past the content the unread count would wrap and every later read
     * would run off the storage. */
    if (offset > buffer->length)
        return -1;
    buffer->readPtr = buffer->data + offset;
    buffer->unread = buffer->length - offset;
    return 0;
}

int Buffer_ForwardRead(Buffer *buffer, uint32_t n)
{
    if (buffer->unread < n)
        return 1;
    Buffer_Consume(buffer, n);
    return 0;
}

int Buffer_ReverseRead(Buffer *buffer, uint32_t n)
{
    uint32_t done = (uint32_t)(buffer->readPtr - buffer->data);
    uint32_t distance = n < done ? n : done;
    buffer->readPtr -= distance;
    buffer->unread += distance;
    return 0;
}

uint8_t *Buffer_FindString(Buffer *buffer, const char *text)
{
    size_t t = strlen(text);
    uint32_t u = buffer->unread;
    if (u < t)
        return NULL;
    for (uint32_t offset = 0; offset <= u - t; offset++) {
        if (memcmp(buffer->readPtr + offset, text, t) == 0) {
            Buffer_Consume(buffer, offset);
            return buffer->readPtr;
        }
    }
    return NULL;
}

int Buffer_EndsWith(Buffer *buffer, const void *bytes, uint32_t n)
{
    if (n == 0)
        return 1;
    if (buffer->length < n)
        return 0;
    return memcmp(buffer->data + buffer->length - n, bytes, n) == 0 ? 1 : 0;
}

/* ---- Appending ---- */

int Buffer_AddBuffer(Buffer *buffer, const void *data, uint32_t n)
{
    return Buffer_Append(buffer, data, n);
}

int Buffer_AddBuffer_Debug(Buffer *buffer, const void *data, uint32_t n, const char *caller)
{
    (void)caller;
    return Buffer_Append(buffer, data, n);
}

int Buffer_AddString(Buffer *buffer, const char *text)
{
    if (!text)
        return -1;
    size_t n = strlen(text) + 1;
    if (n > UINT32_MAX)
        return -1;
    return Buffer_Append(buffer, text, (uint32_t)n);
}

int Buffer_AddString_Debug(Buffer *buffer, const char *text, const char *caller)
{
    (void)caller;
    return Buffer_AddString(buffer, text);
}

uint32_t Buffer_AddBufferFill(Buffer *buffer, const void *data, uint32_t n)
{
    uint32_t room = buffer->capacity - buffer->length;
    uint32_t count = n < room ? n : room;
    if (count == 0)
        return 0;
    memcpy(buffer->writePtr, data, count);
    Buffer_Advance(buffer, count);
    return count;
}

int Buffer_AddUInt8(Buffer *buffer, uint8_t value)
{
    return Buffer_AppendFixed(buffer, &value, 1);
}

int Buffer_AddUChar(Buffer *buffer, uint8_t value)
{
    return Buffer_AddUInt8(buffer, value);
}

int Buffer_AddInt8(Buffer *buffer, int8_t value)
{
    return Buffer_AddUInt8(buffer, (uint8_t)value);
}

int Buffer_AddChar(Buffer *buffer, char value)
{
    return Buffer_AddUInt8(buffer, (uint8_t)value);
}

int Buffer_AddBool(Buffer *buffer, uint8_t value)
{
    return Buffer_AddUInt8(buffer, value == 1 ? 1 : 0);
}

int Buffer_AddUInt16(Buffer *buffer, uint16_t value)
{
    uint8_t bytes[2];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_UInt16ToBuffer(&value, bytes));
}

int Buffer_AddInt16(Buffer *buffer, int16_t value)
{
    uint8_t bytes[2];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_Int16ToBuffer(&value, bytes));
}

int Buffer_AddUInt32(Buffer *buffer, uint32_t value)
{
    uint8_t bytes[4];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_UInt32ToBuffer(&value, bytes));
}

int Buffer_AddInt32(Buffer *buffer, int32_t value)
{
    uint8_t bytes[4];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_Int32ToBuffer(&value, bytes));
}

int Buffer_AddUInt64(Buffer *buffer, uint64_t value)
{
    uint8_t bytes[8];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_UInt64ToBuffer(&value, bytes));
}

int Buffer_AddInt64(Buffer *buffer, int64_t value)
{
    uint8_t bytes[8];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_Int64ToBuffer(&value, bytes));
}

int Buffer_AddFloat(Buffer *buffer, float value)
{
    uint8_t bytes[4];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_Float32ToBuffer(&value, bytes));
}

int Buffer_AddDouble(Buffer *buffer, double value)
{
    uint8_t bytes[8];
    return Buffer_AppendFixed(buffer, bytes, (uint32_t)Memory_Double64ToBuffer(&value, bytes));
}

int Buffer_Addsprintf(Buffer *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    uint32_t room = buffer->capacity - buffer->length;
    int n = vsnprintf((char *)buffer->writePtr, room, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    /* The text and its NUL must fit; the NUL stays behind the content. */
    if ((uint64_t)n + 1 > room) {
        if (!buffer->autoExpand)
            return -2;
        if ((uint64_t)n + 1 > UINT32_MAX || Buffer_Expand(buffer, (uint32_t)n + 1) != 0)
            return -3;
        room = buffer->capacity - buffer->length;
        va_start(args, format);
        int again = vsnprintf((char *)buffer->writePtr, room, format, args);
        va_end(args);
        if (again < 0 || (uint64_t)again + 1 > room)
            return -4;
        n = again;
    }
    Buffer_Advance(buffer, (uint32_t)n);
    return n;
}

static int Buffer_AddComValueBody(Buffer *buffer, const ComValue *value)
{
    switch (value->type) {
    case UI8:
    case I8:
        return Buffer_AddUInt8(buffer, value->value[0]);
    case UI16:
    case I16: {
        uint16_t number;
        memcpy(&number, value->value, sizeof number);
        return Buffer_AddUInt16(buffer, number);
    }
    case UI32:
    case I32: {
        uint32_t number;
        memcpy(&number, value->value, sizeof number);
        return Buffer_AddUInt32(buffer, number);
    }
    case UI64:
    case I64: {
        uint64_t number;
        memcpy(&number, value->value, sizeof number);
        return Buffer_AddUInt64(buffer, number);
    }
    case BOOL:
        return Buffer_AddBool(buffer, value->value[0]);
    case FLOAT: {
        float number;
        memcpy(&number, value->value, sizeof number);
        return Buffer_AddFloat(buffer, number);
    }
    case DOUBLE: {
        double number;
        memcpy(&number, value->value, sizeof number);
        return Buffer_AddDouble(buffer, number);
    }
    case STRING: {
        /* At most 127 characters go out, so the reader's 128-character
         * limit always meets the NUL. */
        uint8_t text[COMVALUE_WIRE_STRING_MAX + 1];
        size_t n = strnlen((const char *)value->value, COMVALUE_WIRE_STRING_MAX);
        memcpy(text, value->value, n);
        text[n] = 0;
        return Buffer_AddBuffer(buffer, text, (uint32_t)n + 1);
    }
    case BUFFER:
        if (Buffer_AddUInt8(buffer, value->length) != 0)
            return -1;
        return value->length ? Buffer_AddBuffer(buffer, value->value, value->length) : 0;
    case UUID:
    case E48ID:
    case MAC:
        return Buffer_AddBuffer(buffer, value->value, ComValue_Type_BitSize[value->type] / 8);
    default:
        return 0;
    }
}

int Buffer_AddComValue(Buffer *buffer, const ComValue *value)
{
    /* A count above the value area would send bytes from beyond it, and
     * no reader accepts it. */
    if (value->type == BUFFER && value->length > COMVALUE_BUFFER_MAX)
        return -1;
    uint32_t before = buffer->length;
    if (Buffer_AddUInt8(buffer, value->type) != 0)
        return -1;
    int result = Buffer_AddComValueBody(buffer, value);
    /* A value cut in half would shift every field after it. */
    if (result != 0)
        Buffer_ReverseWrite(buffer, buffer->length - before);
    return result;
}

int Buffer_AddComID(Buffer *buffer, const ComID *id)
{
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(id, packed);
    return Buffer_AddBuffer(buffer, packed, sizeof packed);
}

/* ---- Write position ---- */

int Buffer_ForwardWrite(Buffer *buffer, uint32_t n)
{
    if (!Buffer_FitsAt(buffer, buffer->length, n))
        return -1;
    Buffer_Advance(buffer, n);
    return 0;
}

int Buffer_ReverseWrite(Buffer *buffer, uint32_t n)
{
    if (n > buffer->length)
        return -1;
    buffer->writePtr -= n;
    buffer->length -= n;
    /* Taking back bytes already read must not leave the read position
     * behind the content. */
    if (buffer->readPtr > buffer->writePtr) {
        buffer->readPtr = buffer->writePtr;
        buffer->unread = 0;
    } else {
        buffer->unread = (uint32_t)(buffer->writePtr - buffer->readPtr);
    }
    return 0;
}

int Buffer_PushDataForward(Buffer *buffer, uint32_t n)
{
    if (n == 0)
        return 0;
    int result = Buffer_MakeRoom(buffer, n);
    if (result != 0)
        return result;
    if (buffer->length)
        memmove(buffer->data + n, buffer->data, buffer->length);
    memset(buffer->data, 0, n);
    Buffer_Advance(buffer, n);
    return 0;
}

uint32_t Buffer_GetWriteAddress(Buffer *buffer)
{
    return buffer->length;
}

/* ---- Offset writes ---- */

int Buffer_WriteBuffer(Buffer *buffer, uint32_t offset, const void *data, uint32_t n)
{
    if (n > INT32_MAX || Buffer_ValidateSize(buffer, offset, n) != 0)
        return -1;
    if (n)
        memcpy(buffer->data + offset, data, n);
    return (int)n;
}

int Buffer_WriteString(Buffer *buffer, uint32_t offset, const char *text)
{
    if (!text)
        return -1;
    size_t n = strlen(text) + 1;
    if (n > INT32_MAX)
        return -1;
    return Buffer_WriteBuffer(buffer, offset, text, (uint32_t)n);
}

int Buffer_WriteChar(Buffer *buffer, uint32_t offset, char value)
{
    return Buffer_WriteBuffer(buffer, offset, &value, 1);
}

int Buffer_WriteUChar(Buffer *buffer, uint32_t offset, uint8_t value)
{
    return Buffer_WriteBuffer(buffer, offset, &value, 1);
}

int Buffer_WriteUInt8(Buffer *buffer, uint32_t offset, uint8_t value)
{
    return Buffer_WriteBuffer(buffer, offset, &value, 1);
}

int Buffer_WriteInt8(Buffer *buffer, uint32_t offset, int8_t value)
{
    return Buffer_WriteBuffer(buffer, offset, &value, 1);
}

int Buffer_WriteBool(Buffer *buffer, uint32_t offset, uint8_t value)
{
    return Buffer_WriteUInt8(buffer, offset, value == 1 ? 1 : 0);
}

int Buffer_WriteUInt16(Buffer *buffer, uint32_t offset, uint16_t value)
{
    uint8_t bytes[2];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_UInt16ToBuffer(&value, bytes));
}

int Buffer_WriteInt16(Buffer *buffer, uint32_t offset, int16_t value)
{
    uint8_t bytes[2];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_Int16ToBuffer(&value, bytes));
}

int Buffer_WriteUInt32(Buffer *buffer, uint32_t offset, uint32_t value)
{
    uint8_t bytes[4];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_UInt32ToBuffer(&value, bytes));
}

int Buffer_WriteInt32(Buffer *buffer, uint32_t offset, int32_t value)
{
    uint8_t bytes[4];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_Int32ToBuffer(&value, bytes));
}

int Buffer_WriteUInt64(Buffer *buffer, uint32_t offset, uint64_t value)
{
    uint8_t bytes[8];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_UInt64ToBuffer(&value, bytes));
}

int Buffer_WriteInt64(Buffer *buffer, uint32_t offset, int64_t value)
{
    uint8_t bytes[8];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_Int64ToBuffer(&value, bytes));
}

int Buffer_WriteFloat(Buffer *buffer, uint32_t offset, float value)
{
    uint8_t bytes[4];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_Float32ToBuffer(&value, bytes));
}

int Buffer_WriteDouble(Buffer *buffer, uint32_t offset, double value)
{
    uint8_t bytes[8];
    return Buffer_WriteBuffer(buffer, offset, bytes, (uint32_t)Memory_Double64ToBuffer(&value, bytes));
}

/* ---- Whole buffer ---- */

int Buffer_GetHash(Buffer *buffer, uint8_t out[16])
{
    MD5_Context md5;
    if (MD5_Init(&md5) != 0)
        return -1;
    if (buffer->length && MD5_Update(&md5, buffer->data, buffer->length) != 0) {
        MD5_Final(out, &md5);
        return -1;
    }
    return MD5_Final(out, &md5);
}

void Buffer_Print(Buffer *buffer)
{
    hex_printf(buffer->data, buffer->length);
}

int Buffer_WriteToFile(Buffer *buffer, const char *path)
{
    FILE *file = fopen(path, "w");
    if (!file)
        return -1;
    int result = 0;
    uint32_t done = 0;
    while (done < buffer->length) {
        size_t written = fwrite(buffer->data + done, 1, buffer->length - done, file);
        if (written == 0) {
            result = -3;
            break;
        }
        done += (uint32_t)written;
    }
    if (fclose(file) != 0)
        return -2;
    return result;
}

int Buffer_ReadFromFile(Buffer *buffer, const char *path)
{
    FILE *file = fopen(path, "r+b");
    if (!file)
        return -1;
    int result = 0;
    int64_t size = File_GetSize(file);
    if (size < 0)
        result = -3;
    uint64_t left = size > 0 ? (uint64_t)size : 0;
    uint8_t chunk[BUFFER_FILE_CHUNK];
    while (result == 0 && left > 0) {
        size_t want = left < BUFFER_FILE_CHUNK ? (size_t)left : BUFFER_FILE_CHUNK;
        size_t got = fread(chunk, 1, want, file);
        if (got == 0 || Buffer_AddBuffer(buffer, chunk, (uint32_t)got) != 0) {
            result = -3;
            break;
        }
        left -= got;
    }
    if (fclose(file) != 0)
        return -2;
    return result;
}
