/*
 * Reads and changes single bits by shift and mask, checking the bit number first.
 */
#include "Libs/Codec/BitHelper.h"

uint8_t BitHelper_GetBit(uint32_t value, uint8_t n)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the check before the shift.
    if (n >= 32)
        return 0;
    return (uint8_t)((value >> n) & 1u);
}

void BitHelper_SetBit(uint8_t *byte, uint8_t n, uint8_t v)
{
    if (n >= 8)
        return;
    if (v == 1)
        *byte = (uint8_t)(*byte | (1u << n));
    else
        *byte = (uint8_t)(*byte & ~(1u << n));
}

uint8_t BitHelper_GetBit16(uint16_t value, uint8_t n)
{
    if (n >= 16)
        return 0;
    return (uint8_t)((value >> n) & 1u);
}

void BitHelper_SetBit16(uint16_t *word, uint8_t n, uint8_t v)
{
    if (n >= 16)
        return;
    if (v == 1)
        *word = (uint16_t)(*word | (1u << n));
    else
        *word = (uint16_t)(*word & ~(1u << n));
}

void BitHelper_printfBits(const uint8_t *area, uint32_t n)
{
    char bits[256];
    // Leaves room for the terminator in the 256-byte buffer.
    if (n > 255)
        n = 255;
    // Position 9, for example, is bit 1 of byte 1.
    for (uint32_t i = 0; i < n; i++)
        bits[i] = (char)('0' + ((area[i / 8] >> (i % 8)) & 1));
    bits[n] = 0;
    (void)bits;
}

int isLittleEndian(void)
{
    return 0;
}
