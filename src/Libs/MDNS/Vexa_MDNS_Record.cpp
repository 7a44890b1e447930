#include "Libs/MDNS/Vexa_MDNS_Record.h"

#include "Libs/Codec/Memory.h"

#include <string.h>
#include <strings.h>

/* ---- builder ---- */

static int DNS_Builder_Begin(DNS_Builder *builder, uint8_t *buffer, uint32_t capacity, uint16_t id, uint16_t flags)
{
    if (builder == nullptr || buffer == nullptr)
        return -1;
    memset(builder, 0, sizeof(*builder));
    if (capacity < DNS_HEADER_SIZE)
        return -2;
    builder->buffer = buffer;
    builder->capacity = capacity;
    memset(buffer, 0, DNS_HEADER_SIZE);
    Memory_UInt16ToBuffer(&id, buffer);
    Memory_UInt16ToBuffer(&flags, buffer + 2);
    builder->position = DNS_HEADER_SIZE;
    return 0;
}

int DNS_Builder_BeginQuery(DNS_Builder *builder, uint8_t *buffer, uint32_t capacity, uint16_t id)
{
    return DNS_Builder_Begin(builder, buffer, capacity, id, 0);
}

int DNS_Builder_BeginResponse(DNS_Builder *builder, uint8_t *buffer, uint32_t capacity, uint16_t id)
{
    return DNS_Builder_Begin(builder, buffer, capacity, id, DNS_FLAGS_RESPONSE);
}

/* Room for count more bytes; the first shortfall fails this and every
 * later write. */
static int DNS_Builder_Reserve(DNS_Builder *builder, uint32_t count)
{
    if (builder->overflow || builder->capacity - builder->position < count) {
        builder->overflow = 1;
        return -2;
    }
    return 0;
}

static int DNS_Builder_PutBytes(DNS_Builder *builder, const void *bytes, uint32_t count)
{
    if (DNS_Builder_Reserve(builder, count) != 0)
        return -2;
    memcpy(builder->buffer + builder->position, bytes, count);
    builder->position += count;
    return 0;
}

static int DNS_Builder_PutU16(DNS_Builder *builder, uint16_t value)
{
    uint8_t bytes[2];
    Memory_UInt16ToBuffer(&value, bytes);
    return DNS_Builder_PutBytes(builder, bytes, 2);
}

static int DNS_Builder_PutU32(DNS_Builder *builder, uint32_t value)
{
    uint8_t bytes[4];
    Memory_UInt32ToBuffer(&value, bytes);
    return DNS_Builder_PutBytes(builder, bytes, 4);
}

static int DNS_Builder_FindSuffix(const DNS_Builder *builder, const char *suffix)
{
    for (uint32_t i = 0; i < builder->tableCount; i++)
        if (strcasecmp(builder->table[i].suffix, suffix) == 0)
            return builder->table[i].offset;
    return -1;
}

static void DNS_Builder_Remember(DNS_Builder *builder, const char *suffix)
{
    size_t length = strlen(suffix);
    if (builder->position >= DNS_COMPRESSION_OFFSET_LIMIT || builder->tableCount >= DNS_COMPRESSION_ENTRIES ||
        length > DNS_NAME_MAX)
        return;
    DNS_CompressionEntry *entry = &builder->table[builder->tableCount++];
    memcpy(entry->suffix, suffix, length + 1);
    entry->offset = (uint16_t)builder->position;
}

/* 0, -3 a label over 63 characters, -4 an empty label; checked before
 * anything is written, so a refused name leaves no part of itself. */
static int DNS_CheckName(const char *name)
{
    if (*name == '\0')
        return 0;
    const char *label = name;
    for (;;) {
        const char *dot = strchr(label, '.');
        size_t length = dot ? (size_t)(dot - label) : strlen(label);
        if (length == 0)
            return -4;
        if (length > DNS_LABEL_MAX)
            return -3;
        if (dot == nullptr)
            return 0;
        label = dot + 1;
    }
}

int DNS_Builder_WriteName(DNS_Builder *builder, const char *name)
{
    if (builder == nullptr || name == nullptr)
        return -1;
    if (builder->overflow)
        return -2;
    int valid = DNS_CheckName(name);
    if (valid != 0)
        return valid;
    const char *suffix = name;
    while (*suffix != '\0') {
        int offset = DNS_Builder_FindSuffix(builder, suffix);
        if (offset >= 0)
            return DNS_Builder_PutU16(builder, (uint16_t)(0xC000 | offset));
        const char *dot = strchr(suffix, '.');
        uint8_t length = (uint8_t)(dot ? (size_t)(dot - suffix) : strlen(suffix));
        DNS_Builder_Remember(builder, suffix);
        if (DNS_Builder_PutBytes(builder, &length, 1) != 0 || DNS_Builder_PutBytes(builder, suffix, length) != 0)
            return -2;
        if (dot == nullptr)
            break;
        suffix = dot + 1;
    }
    uint8_t end = 0;
    return DNS_Builder_PutBytes(builder, &end, 1);
}

int DNS_AppendQuestion(DNS_Builder *builder, const char *name, uint16_t type, uint16_t klass, int unicastResponse)
{
    if (builder == nullptr || name == nullptr)
        return -1;
    int result = DNS_Builder_WriteName(builder, name);
    if (result != 0)
        return result;
    uint16_t field = unicastResponse ? (uint16_t)(klass | DNS_CLASS_FLAG) : klass;
    if (DNS_Builder_PutU16(builder, type) != 0 || DNS_Builder_PutU16(builder, field) != 0)
        return -2;
    builder->questions++;
    return 0;
}

/* Owner name, type, class, TTL and a data length filled in by
 * DNS_Record_End; *lengthAt is where that length goes. */
static int DNS_Record_Begin(DNS_Builder *builder, const char *name, uint16_t type, uint16_t klass, uint32_t ttl,
                            uint32_t *lengthAt)
{
    if (builder == nullptr || name == nullptr)
        return -1;
    int result = DNS_Builder_WriteName(builder, name);
    if (result != 0)
        return result;
    if (DNS_Builder_PutU16(builder, type) != 0 || DNS_Builder_PutU16(builder, klass) != 0 ||
        DNS_Builder_PutU32(builder, ttl) != 0)
        return -2;
    *lengthAt = builder->position;
    return DNS_Builder_PutU16(builder, 0);
}

static int DNS_Record_End(DNS_Builder *builder, uint32_t lengthAt, int additional)
{
    if (builder->overflow)
        return -2;
    uint32_t dataLength = builder->position - lengthAt - 2;
    if (dataLength > 0xFFFF)
        return -5;
    uint16_t length = (uint16_t)dataLength;
    Memory_UInt16ToBuffer(&length, builder->buffer + lengthAt);
    if (additional)
        builder->additional++;
    else
        builder->answers++;
    return 0;
}

int DNS_AppendPTR(DNS_Builder *builder, const char *name, const char *target, uint32_t ttl, int additional)
{
    uint32_t lengthAt;
    if (target == nullptr)
        return -1;
    int result = DNS_Record_Begin(builder, name, DNS_TYPE_PTR, DNS_CLASS_IN, ttl, &lengthAt);
    if (result == 0)
        result = DNS_Builder_WriteName(builder, target);
    return result == 0 ? DNS_Record_End(builder, lengthAt, additional) : result;
}

int DNS_AppendSRV(DNS_Builder *builder, const char *name, uint16_t priority, uint16_t weight, uint16_t port,
                  const char *target, uint32_t ttl, int additional)
{
    uint32_t lengthAt;
    if (target == nullptr)
        return -1;
    int result = DNS_Record_Begin(builder, name, DNS_TYPE_SRV, DNS_CLASS_FLAG | DNS_CLASS_IN, ttl, &lengthAt);
    if (result != 0)
        return result;
    if (DNS_Builder_PutU16(builder, priority) != 0 || DNS_Builder_PutU16(builder, weight) != 0 ||
        DNS_Builder_PutU16(builder, port) != 0)
        return -2;
    result = DNS_Builder_WriteName(builder, target);
    return result == 0 ? DNS_Record_End(builder, lengthAt, additional) : result;
}

int DNS_AppendTXT(DNS_Builder *builder, const char *name, const char *const *strings, uint32_t count, uint32_t ttl,
                  int additional)
{
    uint32_t lengthAt;
    if (count > 0 && strings == nullptr)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        if (strings[i] == nullptr)
            return -1;
        if (strlen(strings[i]) > 255)
            return -5;
    }
    int result = DNS_Record_Begin(builder, name, DNS_TYPE_TXT, DNS_CLASS_FLAG | DNS_CLASS_IN, ttl, &lengthAt);
    if (result != 0)
        return result;
    uint8_t none = 0;
    if (count == 0 && DNS_Builder_PutBytes(builder, &none, 1) != 0)
        return -2;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t length = (uint8_t)strlen(strings[i]);
        if (DNS_Builder_PutBytes(builder, &length, 1) != 0 || DNS_Builder_PutBytes(builder, strings[i], length) != 0)
            return -2;
    }
    return DNS_Record_End(builder, lengthAt, additional);
}

static int DNS_AppendAddress(DNS_Builder *builder, const char *name, uint16_t type, const uint8_t *address,
                             uint32_t size, uint32_t ttl, int additional)
{
    uint32_t lengthAt;
    if (address == nullptr)
        return -1;
    int result = DNS_Record_Begin(builder, name, type, DNS_CLASS_FLAG | DNS_CLASS_IN, ttl, &lengthAt);
    if (result != 0)
        return result;
    if (DNS_Builder_PutBytes(builder, address, size) != 0)
        return -2;
    return DNS_Record_End(builder, lengthAt, additional);
}

int DNS_AppendA(DNS_Builder *builder, const char *name, const uint8_t address[4], uint32_t ttl, int additional)
{
    return DNS_AppendAddress(builder, name, DNS_TYPE_A, address, 4, ttl, additional);
}

int DNS_AppendAAAA(DNS_Builder *builder, const char *name, const uint8_t address[16], uint32_t ttl, int additional)
{
    return DNS_AppendAddress(builder, name, DNS_TYPE_AAAA, address, 16, ttl, additional);
}

int DNS_AppendNSEC(DNS_Builder *builder, const char *name, const uint16_t *types, uint32_t count, uint32_t ttl,
                   int additional)
{
    uint32_t lengthAt;
    uint8_t bitmap[32] = {0};
    uint16_t highest = 0;
    if (count > 0 && types == nullptr)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        if (types[i] > 255)
            return -5;
        bitmap[types[i] / 8] |= (uint8_t)(0x80 >> (types[i] % 8));
        if (types[i] > highest)
            highest = types[i];
    }
    int result = DNS_Record_Begin(builder, name, DNS_TYPE_NSEC, DNS_CLASS_FLAG | DNS_CLASS_IN, ttl, &lengthAt);
    if (result == 0)
        result = DNS_Builder_WriteName(builder, name);
    if (result != 0)
        return result;
    if (count > 0) {
        uint8_t window[2] = {0, (uint8_t)(highest / 8 + 1)};
        if (DNS_Builder_PutBytes(builder, window, 2) != 0 || DNS_Builder_PutBytes(builder, bitmap, window[1]) != 0)
            return -2;
    }
    return DNS_Record_End(builder, lengthAt, additional);
}

int DNS_Builder_Finish(DNS_Builder *builder)
{
    if (builder == nullptr)
        return -1;
    if (builder->overflow || builder->buffer == nullptr)
        return -2;
    uint16_t none = 0;
    Memory_UInt16ToBuffer(&builder->questions, builder->buffer + 4);
    Memory_UInt16ToBuffer(&builder->answers, builder->buffer + 6);
    Memory_UInt16ToBuffer(&none, builder->buffer + 8);
    Memory_UInt16ToBuffer(&builder->additional, builder->buffer + 10);
    return (int)builder->position;
}

/* ---- reader ---- */

static uint16_t DNS_ReadU16(const uint8_t *at)
{
    uint16_t value;
    Memory_ParseUInt16(at, &value);
    return value;
}

static int DNS_AppendLabel(char *out, uint32_t capacity, uint32_t *used, const uint8_t *label, uint32_t length)
{
    uint32_t dot = *used > 0 ? 1 : 0;
    if (*used + dot + length + 1 > capacity)
        return -4;
    if (dot)
        out[(*used)++] = '.';
    memcpy(out + *used, label, length);
    *used += length;
    out[*used] = '\0';
    return 0;
}

int DNS_ParseName(const uint8_t *message, uint32_t length, uint32_t position, char *out, uint32_t capacity)
{
    if (message == nullptr || out == nullptr || capacity == 0)
        return -4;
    uint32_t at = position, used = 0, pointers = 0;
    int consumed = -1;
    out[0] = '\0';
    for (;;) {
        if (at >= length)
            return -4;
        uint8_t byte = message[at];
        if (byte >= 192) {
            if (at + 1 >= length || ++pointers > DNS_POINTER_LIMIT)
                return -4;
            uint32_t target = ((uint32_t)(byte & 0x3F) << 8) | message[at + 1];
            if (target >= length)
                return -4;
            if (consumed < 0)
                consumed = (int)(at + 2 - position);
            at = target;
            continue;
        }
        if (byte >= 64)
            return -4;
        if (byte == 0)
            return consumed < 0 ? (int)(at + 1 - position) : consumed;
        if (at + 1 + byte > length || DNS_AppendLabel(out, capacity, &used, message + at + 1, byte) != 0)
            return -4;
        at += 1 + byte;
    }
}

int DNS_Query_Begin(DNS_Reader *reader, const uint8_t *message, uint32_t length)
{
    if (reader == nullptr || message == nullptr)
        return -1;
    memset(reader, 0, sizeof(*reader));
    if (length < DNS_HEADER_SIZE)
        return -4;
    reader->message = message;
    reader->length = length;
    reader->id = DNS_ReadU16(message);
    reader->questions = DNS_ReadU16(message + 4);
    reader->answers = DNS_ReadU16(message + 6);
    reader->authority = DNS_ReadU16(message + 8);
    reader->additional = DNS_ReadU16(message + 10);
    reader->position = DNS_HEADER_SIZE;
    return 0;
}

/* A malformed part ends the reading for good. */
static int DNS_Reader_Fail(DNS_Reader *reader)
{
    reader->questionsSkipped = 1;
    reader->nextQuestion = reader->questions;
    reader->nextRecord = (uint32_t)reader->answers + reader->authority + reader->additional;
    return -4;
}

static int DNS_Reader_Question(DNS_Reader *reader, DNS_Question *question)
{
    char scratch[DNS_NAME_MAX + 1];
    char *name = question ? question->name : scratch;
    int used = DNS_ParseName(reader->message, reader->length, reader->position, name, DNS_NAME_MAX + 1);
    if (used < 0 || reader->position + (uint32_t)used + 4 > reader->length)
        return DNS_Reader_Fail(reader);
    const uint8_t *fixed = reader->message + reader->position + used;
    if (question != nullptr) {
        uint16_t field = DNS_ReadU16(fixed + 2);
        question->type = DNS_ReadU16(fixed);
        question->klass = field & 0x7FFF;
        question->unicastResponse = (field & DNS_CLASS_FLAG) ? 1 : 0;
    }
    reader->position += (uint32_t)used + 4;
    reader->nextQuestion++;
    return 1;
}

int DNS_Query_NextQuestion(DNS_Reader *reader, DNS_Question *question)
{
    if (reader == nullptr || question == nullptr || reader->message == nullptr)
        return -1;
    if (reader->questionsSkipped || reader->nextQuestion >= reader->questions)
        return 0;
    return DNS_Reader_Question(reader, question);
}

static int DNS_Reader_SkipQuestions(DNS_Reader *reader)
{
    while (reader->nextQuestion < reader->questions) {
        int result = DNS_Reader_Question(reader, nullptr);
        if (result < 0)
            return result;
    }
    reader->questionsSkipped = 1;
    return 0;
}

/* The data of a record of the types the browser reads. */
static int DNS_Reader_DecodeData(const DNS_Reader *reader, uint32_t at, uint16_t length, DNS_Record *record)
{
    const uint8_t *data = reader->message + at;
    switch (record->type) {
    case DNS_TYPE_A:
        if (length < 4)
            return -4;
        memcpy(record->a, data, 4);
        return 0;
    case DNS_TYPE_AAAA:
        if (length < 16)
            return -4;
        memcpy(record->aaaa, data, 16);
        return 0;
    case DNS_TYPE_PTR:
        return DNS_ParseName(reader->message, reader->length, at, record->target, DNS_NAME_MAX + 1) < 0 ? -4 : 0;
    case DNS_TYPE_SRV:
        if (length < 6)
            return -4;
        record->priority = DNS_ReadU16(data);
        record->weight = DNS_ReadU16(data + 2);
        record->port = DNS_ReadU16(data + 4);
        return DNS_ParseName(reader->message, reader->length, at + 6, record->target, DNS_NAME_MAX + 1) < 0 ? -4 : 0;
    case DNS_TYPE_TXT:
        record->txt = data;
        record->txtLength = length;
        return 0;
    default:
        return 0;
    }
}

int DNS_Reader_NextRecord(DNS_Reader *reader, DNS_Record *record)
{
    if (reader == nullptr || record == nullptr || reader->message == nullptr)
        return -1;
    if (!reader->questionsSkipped && DNS_Reader_SkipQuestions(reader) != 0)
        return -4;
    if (reader->nextRecord >= (uint32_t)reader->answers + reader->authority + reader->additional)
        return 0;
    memset(record, 0, sizeof(*record));
    int used = DNS_ParseName(reader->message, reader->length, reader->position, record->name, DNS_NAME_MAX + 1);
    if (used < 0 || reader->position + (uint32_t)used + 10 > reader->length)
        return DNS_Reader_Fail(reader);
    const uint8_t *fixed = reader->message + reader->position + used;
    uint16_t field = DNS_ReadU16(fixed + 2);
    uint16_t dataLength = DNS_ReadU16(fixed + 8);
    uint32_t dataAt = reader->position + (uint32_t)used + 10;
    if (dataAt + dataLength > reader->length)
        return DNS_Reader_Fail(reader);
    record->type = DNS_ReadU16(fixed);
    record->klass = field & 0x7FFF;
    record->cacheFlush = (field & DNS_CLASS_FLAG) ? 1 : 0;
    Memory_ParseUInt32(fixed + 4, &record->ttl);
    if (DNS_Reader_DecodeData(reader, dataAt, dataLength, record) != 0)
        return DNS_Reader_Fail(reader);
    reader->position = dataAt + dataLength;
    reader->nextRecord++;
    return 1;
}

int DNS_TXT_Find(const uint8_t *txt, uint32_t length, const char *key, const uint8_t **value, uint32_t *valueLength)
{
    if (txt == nullptr || key == nullptr || value == nullptr || valueLength == nullptr)
        return -1;
    size_t keyLength = strlen(key);
    uint32_t at = 0;
    while (at < length) {
        uint32_t size = txt[at];
        const uint8_t *text = txt + at + 1;
        if (at + 1 + size > length)
            return -6;
        if (size >= keyLength && strncasecmp((const char *)text, key, keyLength) == 0) {
            if (size == keyLength || text[keyLength] == '=') {
                *value = size == keyLength ? text + size : text + keyLength + 1;
                *valueLength = size == keyLength ? 0 : size - (uint32_t)keyLength - 1;
                return 0;
            }
        }
        at += 1 + size;
    }
    return -6;
}
