/* CRC-32 (IEEE 802.3) as zlib computes it: crc32(0, ...) starts, and a
 * result passed back in continues over more data. The device model's
 * content hashes are this value, so it is zlib's own function and not a
 * second implementation. */
#pragma once

#include <stdint.h>
#include <zlib.h>

/* zlib's crc32 takes unsigned bytes; this lets callers pass text or any
 * other memory without a cast. A template, so that zlib's own form stays
 * the one chosen for unsigned bytes and for crc32(0, Z_NULL, 0). */
template <typename T>
inline uLong crc32(uLong crc, const T *data, uInt length)
{
    return ::crc32(crc, static_cast<const Bytef *>(static_cast<const void *>(data)), length);
}
