/*
 * Computes two 16-bit CRCs of opposite bit order: a reflected one driven by a table, and an
 * MSB-first one that folds each byte in with shifts.
 */
#include "Libs/Checksum/crc16.h"

/* The reflected table of polynomial 0x8408 (0x1021 bit-reversed), built
 * once at compile time. */
struct Crc16Table {
    uint16_t entry[256];
    constexpr Crc16Table() : entry()
    {
        // Entry i is the register after shifting out the eight bits of i, low bit first; entry 1
        // comes to 0x1189.
        for (unsigned i = 0; i < 256; i++) {
            uint16_t value = (uint16_t)i;
            for (int bit = 0; bit < 8; bit++)
                value = (uint16_t)((value & 1) ? (value >> 1) ^ 0x8408 : value >> 1);
            entry[i] = value;
        }
    }
};

static constexpr Crc16Table crc16_table;

uint16_t crc16(uint16_t seed, const void *data, uint32_t length)
{
    const uint8_t *bytes = (const uint8_t *)data;
    uint16_t reg = seed;
    for (uint32_t i = 0; i < length; i++)
        reg = (uint16_t)((reg >> 8) ^ crc16_table.entry[(reg ^ bytes[i]) & 0xFF]);
    // For empty data the register still equals the seed, so the result is 0.
    return (uint16_t)(seed & ~reg);
}

uint16_t crc16_no_table(uint16_t start, const void *data, uint32_t length)
{
    const uint8_t *bytes = (const uint8_t *)data;
    uint32_t reg = start;
    for (uint32_t i = 0; i < length; i++) {
        // Shifts and XORs stand in for a table lookup; empty data returns start unchanged.
        uint32_t x = ((reg >> 8) ^ bytes[i]) & 0xFF;
        x ^= x >> 4;
        reg = ((reg << 8) ^ (x << 12) ^ (x << 5) ^ x) & 0xFFFF;
    }
    return (uint16_t)reg;
}
