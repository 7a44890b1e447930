/*
 * Byte-level access to a ring buffer whose records may wrap past the end; the callers keep the
 * offsets and fill counts and make room beforehand.
 */
#include "Libs/NLog/NLogLine.h"

#include <string.h>

void NLogRing_Put(uint8_t *ring, uint32_t size, uint32_t offset, const uint8_t *bytes, uint32_t count)
{
    // offset must be below size and count at most size: with size 10, offset 8 and count 5, two
    // bytes go to the end and three to the start.
    uint32_t first = size - offset;
    if (first > count)
        first = count;
    memcpy(&ring[offset], bytes, first);
    memcpy(&ring[0], bytes + first, count - first);
}

void NLogRing_Get(const uint8_t *ring, uint32_t size, uint32_t offset, uint8_t *bytes, uint32_t count)
{
    uint32_t first = size - offset;
    if (first > count)
        first = count;
    memcpy(bytes, &ring[offset], first);
    memcpy(bytes + first, &ring[0], count - first);
}

uint32_t NLogRing_LineLength(const uint8_t *ring, uint32_t size, uint32_t offset)
{
    // The header itself may wrap, so it is copied out first; length bytes 0x2C 0x01 give 300.
    uint8_t header[NLOG_RECORD_HEADER];
    NLogRing_Get(ring, size, offset, header, NLOG_RECORD_HEADER);
    return (uint32_t)header[1] | ((uint32_t)header[2] << 8);
}

void NLogRing_PutRecord(uint8_t *ring, uint32_t size, uint32_t offset, int32_t level, const char *line,
                        uint32_t length)
{
    if (length > 0xFFFF)
        length = 0xFFFF;
    uint8_t header[NLOG_RECORD_HEADER] = {(uint8_t)level, (uint8_t)(length & 0xFF), (uint8_t)(length >> 8)};
    NLogRing_Put(ring, size, offset, header, NLOG_RECORD_HEADER);
    NLogRing_Put(ring, size, (offset + NLOG_RECORD_HEADER) % size, (const uint8_t *)line, length);
}
