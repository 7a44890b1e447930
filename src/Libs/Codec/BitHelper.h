/* Single bits of flag bytes and words; bit 0 is the least significant. */
#pragma once

#include <stdint.h>

/* Bit n (0..31) of the value, 0 or 1; 0 for n of 32 or more. */
uint8_t BitHelper_GetBit(uint32_t value, uint8_t n);
/* Sets bit n (0..7) when v is exactly 1, clears it for any other v; an n of
 * 8 or more changes nothing. */
void BitHelper_SetBit(uint8_t *byte, uint8_t n, uint8_t v);
/* Bit n (0..15), 0 for larger n. */
uint8_t BitHelper_GetBit16(uint16_t value, uint8_t n);
/* Sets (v exactly 1) or clears bit n (0..15); a larger n changes nothing. */
void BitHelper_SetBit16(uint16_t *word, uint8_t n, uint8_t v);
/* Builds the first n bit positions (at most 255, bit 0 of each byte first)
 * as "0"/"1" text and writes nothing. */
void BitHelper_printfBits(const uint8_t *area, uint32_t n);
/* 0. */
int isLittleEndian(void);
