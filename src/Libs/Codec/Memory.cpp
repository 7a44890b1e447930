/*
 * Converts numbers to and from bytes in a fixed order, and offers a few helpers for byte areas.
 * The integer codecs wider than a byte pass through four width-driven loops that work on a 64-bit
 * value, and the typed functions narrow or widen around them. Floating-point values are first
 * copied to or from an integer of the same size and then take the same path. Nothing checks buffer
 * lengths, so the caller must provide at least as many bytes as the function's width.
 */
#include "Libs/Codec/Memory.h"

#include <string.h>

/* Every codec goes through these two, so the byte order is decided in one
 * place and never depends on the host's. */
static uint64_t Memory_ReadBE(const uint8_t *src, int width)
{
    // Each step moves the earlier bytes up by one place: 12 34 becomes 0x12, then 0x1234.
    uint64_t value = 0;
    for (int i = 0; i < width; i++)
        value = (value << 8) | src[i];
    return value;
}

static uint64_t Memory_ReadLE(const uint8_t *src, int width)
{
    // Walks from the last byte, the most significant one, down to the first, so 34 12 gives
    // 0x1234.
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = (value << 8) | src[i];
    return value;
}

static int Memory_WriteBE(uint64_t value, uint8_t *out, int width)
{
    // Fills from the end, since the low byte comes off first: 0x1234 puts 34 in out[1] and then 12
    // in out[0]. Bits above the width are dropped.
    for (int i = width - 1; i >= 0; i--) {
        out[i] = (uint8_t)value;
        value >>= 8;
    }
    return width;
}

static int Memory_WriteLE(uint64_t value, uint8_t *out, int width)
{
    for (int i = 0; i < width; i++) {
        out[i] = (uint8_t)value;
        value >>= 8;
    }
    return width;
}

// A single byte has no order, so the 8-bit codecs skip the shared loops.
int Memory_ParseUInt8(const uint8_t *src, uint8_t *out)
{
    *out = src[0];
    return 1;
}

int Memory_ParseInt8(const uint8_t *src, int8_t *out)
{
    *out = (int8_t)src[0];
    return 1;
}

int Memory_ParseUInt16(const uint8_t *src, uint16_t *out)
{
    *out = (uint16_t)Memory_ReadBE(src, 2);
    return 2;
}

// The cast to the signed type of the same width restores the sign: FF FE reads as 0xFFFE, which
// becomes -2.
int Memory_ParseInt16(const uint8_t *src, int16_t *out)
{
    *out = (int16_t)Memory_ReadBE(src, 2);
    return 2;
}

int Memory_ParseUInt16LE(const uint8_t *src, uint16_t *out)
{
    *out = (uint16_t)Memory_ReadLE(src, 2);
    return 2;
}

int Memory_ParseInt16LE(const uint8_t *src, int16_t *out)
{
    *out = (int16_t)Memory_ReadLE(src, 2);
    return 2;
}

int Memory_ParseUInt32(const uint8_t *src, uint32_t *out)
{
    *out = (uint32_t)Memory_ReadBE(src, 4);
    return 4;
}

int Memory_ParseInt32(const uint8_t *src, int32_t *out)
{
    *out = (int32_t)Memory_ReadBE(src, 4);
    return 4;
}

int Memory_ParseUInt32LE(const uint8_t *src, uint32_t *out)
{
    *out = (uint32_t)Memory_ReadLE(src, 4);
    return 4;
}

// Narrowing to 32 bits before the value is stored is what makes the top bit the sign; the 64-bit
// value from the loop is never negative.
int Memory_ParseInt32LE(const uint8_t *src, int32_t *out)
{
    *out = (int32_t)Memory_ReadLE(src, 4);
    return 4;
}

int Memory_ParseUInt64(const uint8_t *src, uint64_t *out)
{
    *out = Memory_ReadBE(src, 8);
    return 8;
}

int Memory_ParseInt64(const uint8_t *src, int64_t *out)
{
    *out = (int64_t)Memory_ReadBE(src, 8);
    return 8;
}

int Memory_ParseUInt64LE(const uint8_t *src, uint64_t *out)
{
    *out = Memory_ReadLE(src, 8);
    return 8;
}

int Memory_ParseInt64LE(const uint8_t *src, int64_t *out)
{
    *out = (int64_t)Memory_ReadLE(src, 8);
    return 8;
}

/* Floats travel as the bit pattern of the IEEE value; memcpy is the one
 * way to reinterpret it without undefined behaviour. */
int Memory_ParseFloat32(const uint8_t *src, float *out)
{
    // Narrowed to exactly 32 bits first, so that copying 4 bytes takes the whole pattern on a host
    // of either byte order.
    uint32_t bits = (uint32_t)Memory_ReadBE(src, 4);
    memcpy(out, &bits, 4);
    return 4;
}

int Memory_ParseRealFloat32LE(const uint8_t *src, float *out)
{
    uint32_t bits = (uint32_t)Memory_ReadLE(src, 4);
    memcpy(out, &bits, 4);
    return 4;
}

int Memory_ParseDouble64(const uint8_t *src, double *out)
{
    // The same route with 64 bits, the size of a double.
    uint64_t bits = Memory_ReadBE(src, 8);
    memcpy(out, &bits, 8);
    return 8;
}

int Memory_UInt8ToBuffer(uint8_t value, uint8_t *out)
{
    out[0] = value;
    return 1;
}

int Memory_Int8ToBuffer(int8_t value, uint8_t *out)
{
    out[0] = (uint8_t)value;
    return 1;
}

int Memory_UInt16ToBuffer(const uint16_t *value, uint8_t *out)
{
    return Memory_WriteBE(*value, out, 2);
}

int Memory_Int16ToBuffer(const int16_t *value, uint8_t *out)
{
    // The cast keeps the two's-complement pattern, so -2 goes out as FF FE.
    return Memory_WriteBE((uint16_t)*value, out, 2);
}

int Memory_UInt16ToBufferLE(const uint16_t *value, uint8_t *out)
{
    return Memory_WriteLE(*value, out, 2);
}

int Memory_Int16ToBufferLE(const int16_t *value, uint8_t *out)
{
    return Memory_WriteLE((uint16_t)*value, out, 2);
}

int Memory_UInt24ToBuffer(const uint32_t *value, uint8_t *out)
{
    // Drops the top byte: 0x01020304 is written as 02 03 04.
    return Memory_WriteBE(*value & 0xFFFFFFu, out, 3);
}

int Memory_UInt24ToBufferLE(const uint32_t *value, uint8_t *out)
{
    // The same three bytes in reverse: 0x01020304 is written as 04 03 02.
    return Memory_WriteLE(*value & 0xFFFFFFu, out, 3);
}

int Memory_UInt32ToBuffer(const uint32_t *value, uint8_t *out)
{
    return Memory_WriteBE(*value, out, 4);
}

int Memory_Int32ToBuffer(const int32_t *value, uint8_t *out)
{
    return Memory_WriteBE((uint32_t)*value, out, 4);
}

int Memory_UInt32ToBufferLE(const uint32_t *value, uint8_t *out)
{
    return Memory_WriteLE(*value, out, 4);
}

int Memory_Int32ToBufferLE(const int32_t *value, uint8_t *out)
{
    return Memory_WriteLE((uint32_t)*value, out, 4);
}

int Memory_UInt64ToBuffer(const uint64_t *value, uint8_t *out)
{
    return Memory_WriteBE(*value, out, 8);
}

int Memory_Int64ToBuffer(const int64_t *value, uint8_t *out)
{
    return Memory_WriteBE((uint64_t)*value, out, 8);
}

int Memory_UInt64ToBufferLE(const uint64_t *value, uint8_t *out)
{
    return Memory_WriteLE(*value, out, 8);
}

int Memory_Int64ToBufferLE(const int64_t *value, uint8_t *out)
{
    return Memory_WriteLE((uint64_t)*value, out, 8);
}

int Memory_Float32ToBuffer(const float *value, uint8_t *out)
{
    uint32_t bits;
    // Copies the bit pattern; a numeric conversion would write 1.0 as the integer 1 instead of
    // 0x3F800000.
    memcpy(&bits, value, 4);
    return Memory_WriteBE(bits, out, 4);
}

int Memory_Double64ToBuffer(const double *value, uint8_t *out)
{
    uint64_t bits;
    memcpy(&bits, value, 8);
    return Memory_WriteBE(bits, out, 8);
}

uint32_t Memory_SetZero(void *area, uint32_t n)
{
    // With n of 0 the area is not touched, so it may be null; Memory_Set and Memory_Copy do the
    // same.
    if (n)
        memset(area, 0, n);
    return n;
}

uint32_t Memory_Set(void *area, uint8_t value, uint32_t n)
{
    if (n)
        memset(area, value, n);
    return n;
}

uint32_t Memory_Copy(void *dst, const void *src, uint32_t n)
{
    // memmove allows the two areas to overlap, which memcpy would not.
    if (n)
        memmove(dst, src, n);
    return n;
}

void Memory_CopyS(void *dst, uint32_t dstOffset, const void *src, uint32_t srcOffset, uint32_t n)
{
    uint8_t *to = (uint8_t *)dst + dstOffset;
    const uint8_t *from = (const uint8_t *)src + srcOffset;
    // Runs upwards from the first byte, so an overlapping move is right only towards lower
    // addresses. Copying A B C one place up would repeat A.
    for (uint32_t i = 0; i < n; i++)
        to[i] = from[i];
}

int Memory_Find(const void *area, int value, uint32_t n)
{
    // Checked before the cast below, which would otherwise turn 256 into 0 and -1 into 255 and
    // report false matches.
    if (value < 0 || value > 0xFF)
        return -1;
    const uint8_t *bytes = (const uint8_t *)area;
    for (uint32_t i = 0; i < n; i++) {
        if (bytes[i] == (uint8_t)value)
            return (int)i;
    }
    // Also the answer when n is 0, as the loop then never runs.
    return -1;
}
