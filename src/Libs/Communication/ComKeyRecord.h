/* What the public- and private-key records share: the frame around their
 * bodies (version, u16 body length, body, u16 CRC-16 with the record's seed),
 * bounds-checked field readers and writers, and the file and Buffer steps.
 * Only ComPublicKey.cpp and ComPrivateKey.cpp include it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Buffer;

/* Reads fields from [at, end); every read fails once a field would run past
 * the end, so no stored length is ever trusted. */
typedef struct ComKeyRecordReader {
    const uint8_t *at;
    const uint8_t *end;
} ComKeyRecordReader;

int ComKeyRecordReader_Bytes(ComKeyRecordReader *reader, const uint8_t **out, uint32_t n);   /* 0, -1 */
int ComKeyRecordReader_UInt8(ComKeyRecordReader *reader, uint8_t *out);
int ComKeyRecordReader_UInt16(ComKeyRecordReader *reader, uint16_t *out);
int ComKeyRecordReader_UInt32(ComKeyRecordReader *reader, uint32_t *out);
int ComKeyRecordReader_UInt64(ComKeyRecordReader *reader, uint64_t *out);

/* Appends to [at, end); a field that does not fit sets overflow and is
 * dropped, so the caller checks once at the end. */
typedef struct ComKeyRecordWriter {
    uint8_t *start;
    uint8_t *at;
    uint8_t *end;
    int overflow;
} ComKeyRecordWriter;

void ComKeyRecordWriter_Bytes(ComKeyRecordWriter *writer, const void *data, uint32_t n);
void ComKeyRecordWriter_UInt8(ComKeyRecordWriter *writer, uint8_t value);
void ComKeyRecordWriter_UInt16(ComKeyRecordWriter *writer, uint16_t value);
void ComKeyRecordWriter_UInt32(ComKeyRecordWriter *writer, uint32_t value);
void ComKeyRecordWriter_UInt64(ComKeyRecordWriter *writer, uint64_t value);
uint32_t ComKeyRecordWriter_Length(const ComKeyRecordWriter *writer);

constexpr uint32_t COMKEYRECORD_FRAME = 5;      /* version, body length, CRC */

/* Checks the frame of a record: 0 and the version and body; -1 fewer than 5
 * bytes; -2 version 0 or above 3; -3 the body length leaves no room for the
 * trailer; -4 CRC mismatch. */
int ComKeyRecord_OpenBody(const uint8_t *bytes, uint32_t length, uint16_t seed, uint8_t *version,
                          ComKeyRecordReader *body);
/* Writes version and body length, then (at Close) the CRC of the body. */
void ComKeyRecord_BeginFrame(ComKeyRecordWriter *writer, uint8_t *out, uint32_t capacity, uint8_t version,
                             uint16_t bodyLength);
void ComKeyRecord_CloseFrame(ComKeyRecordWriter *writer, uint16_t seed);

/* The whole file, read-only, into a new WAllocator block of at most
 * maximum bytes (wiped and freed with ComKeyRecord_FreeFile).
 * 0; -1 does not open; -2 empty; -3 no memory; -4 short read. */
int ComKeyRecord_ReadFile(const char *path, uint32_t maximum, uint8_t **data, uint32_t *size);
void ComKeyRecord_FreeFile(uint8_t *data, uint32_t size);

/* Makes room for size bytes at the buffer's write position: 0; -3 too
 * small and not growable; -4 growing failed. */
int ComKeyRecord_BufferRoom(struct Buffer *buffer, uint32_t size);
