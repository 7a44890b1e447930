/* Random numbers.
 *
 * getRandomUInt8, getRandomUInt16 and getRandomFloat use the C library's
 * rand(), seeded once from the monotonic clock: they spread retries and
 * first polls in time and nothing more. Anything that must not be guessed
 * (ids, keys, salts, nonces) comes from the operating system's generator
 * through GenerateUniqueID, generateRandom or Random_Buffer. */
#pragma once

#include <stdint.h>

/* The monotonic millisecond reading that seeded rand(); 0 until seeded. */
extern uint64_t g_LastRandomSeedNumber;

/* min + rand() % (max - min): [min, max) for max above min; min when they
 * are equal. The first call of either seeds rand(). */
uint8_t getRandomUInt8(uint8_t min, uint8_t max);
uint16_t getRandomUInt16(uint16_t min, uint16_t max);
/* [min, max); min when max equals min, 0 when max is below min. Does not
 * seed rand() itself. */
float getRandomFloat(float min, float max);

/* Unpredictable bytes from the operating system's generator. */
void GenerateUniqueID(uint8_t out[8]);
void generateRandom(uint8_t *out, uint32_t length);
int Random_Buffer(uint8_t *out, uint32_t length);     /* 0 */
