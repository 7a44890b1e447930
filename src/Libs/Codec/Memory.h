/* Byte codecs: integers and IEEE 754 floats to bytes of a chosen order and
 * back, whatever the host's order. Every stored and transmitted format is
 * built from these. Big-endian is the default (no suffix); "LE" members put
 * the least significant byte first. Multi-byte values are given and
 * returned by reference; every codec returns its width in bytes. */
#pragma once

#include <stdint.h>

/* Parsers: (source bytes, output value) -> bytes read. Signed parsers give
 * the two's-complement value of the same bytes. */
int Memory_ParseUInt8(const uint8_t *src, uint8_t *out);
int Memory_ParseInt8(const uint8_t *src, int8_t *out);
int Memory_ParseUInt16(const uint8_t *src, uint16_t *out);
int Memory_ParseInt16(const uint8_t *src, int16_t *out);
int Memory_ParseUInt16LE(const uint8_t *src, uint16_t *out);
int Memory_ParseInt16LE(const uint8_t *src, int16_t *out);
int Memory_ParseUInt32(const uint8_t *src, uint32_t *out);
int Memory_ParseInt32(const uint8_t *src, int32_t *out);
int Memory_ParseUInt32LE(const uint8_t *src, uint32_t *out);
int Memory_ParseInt32LE(const uint8_t *src, int32_t *out);
int Memory_ParseUInt64(const uint8_t *src, uint64_t *out);
int Memory_ParseInt64(const uint8_t *src, int64_t *out);
int Memory_ParseUInt64LE(const uint8_t *src, uint64_t *out);
int Memory_ParseInt64LE(const uint8_t *src, int64_t *out);
int Memory_ParseFloat32(const uint8_t *src, float *out);
int Memory_ParseRealFloat32LE(const uint8_t *src, float *out);
int Memory_ParseDouble64(const uint8_t *src, double *out);

/* Writers: (value, output bytes) -> bytes written. Signed and unsigned
 * members of one width write the same bytes. There is no little-endian
 * double. */
int Memory_UInt8ToBuffer(uint8_t value, uint8_t *out);
int Memory_Int8ToBuffer(int8_t value, uint8_t *out);
int Memory_UInt16ToBuffer(const uint16_t *value, uint8_t *out);
int Memory_Int16ToBuffer(const int16_t *value, uint8_t *out);
int Memory_UInt16ToBufferLE(const uint16_t *value, uint8_t *out);
int Memory_Int16ToBufferLE(const int16_t *value, uint8_t *out);
/* The low 24 bits of the value; 3. */
int Memory_UInt24ToBuffer(const uint32_t *value, uint8_t *out);
int Memory_UInt24ToBufferLE(const uint32_t *value, uint8_t *out);
int Memory_UInt32ToBuffer(const uint32_t *value, uint8_t *out);
int Memory_Int32ToBuffer(const int32_t *value, uint8_t *out);
int Memory_UInt32ToBufferLE(const uint32_t *value, uint8_t *out);
int Memory_Int32ToBufferLE(const int32_t *value, uint8_t *out);
int Memory_UInt64ToBuffer(const uint64_t *value, uint8_t *out);
int Memory_Int64ToBuffer(const int64_t *value, uint8_t *out);
int Memory_UInt64ToBufferLE(const uint64_t *value, uint8_t *out);
int Memory_Int64ToBufferLE(const int64_t *value, uint8_t *out);
int Memory_Float32ToBuffer(const float *value, uint8_t *out);
int Memory_Double64ToBuffer(const double *value, uint8_t *out);

/* Byte areas. */
uint32_t Memory_SetZero(void *area, uint32_t n);                     /* n */
uint32_t Memory_Set(void *area, uint8_t value, uint32_t n);          /* n */
uint32_t Memory_Copy(void *dst, const void *src, uint32_t n);        /* n */
/* Copies n bytes from src + srcOffset to dst + dstOffset, byte by byte. */
void Memory_CopyS(void *dst, uint32_t dstOffset, const void *src, uint32_t srcOffset, uint32_t n);
/* Index of the first of n bytes equal to value (as an unsigned byte), -1
 * when none; a value outside 0..255 never matches. */
int Memory_Find(const void *area, int value, uint32_t n);
