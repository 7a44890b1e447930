/* The 16-bit CRC of link and UDP frames, time-series headers, key files and
 * the other records that carry one. Each format picks its seed, and the
 * stored value is exactly what crc16 returns for it, so neither the seed
 * nor the final complement may change. */
#pragma once

#include <stdint.h>

/* Reflected table CRC, polynomial 0x8408, register started at the seed;
 * returns seed & ~register. Seed 0xFFFF gives CRC-16/X-25; with another
 * seed only the seed's bits can be set in the result. */
uint16_t crc16(uint16_t seed, const void *data, uint32_t length);

/* MSB-first CRC, polynomial 0x1021, no final complement: from 0xFFFF it is
 * CRC-16/CCITT-FALSE, from 0 CRC-16/XMODEM. */
uint16_t crc16_no_table(uint16_t start, const void *data, uint32_t length);
