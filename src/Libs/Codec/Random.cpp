#include "Libs/Codec/Random.h"

#include "Libs/SystemTime/SystemTime.h"

#include <bsd/stdlib.h>
#include <math.h>
#include <stdlib.h>

uint64_t g_LastRandomSeedNumber;

static void Random_SeedOnce(void)
{
    if (g_LastRandomSeedNumber)
        return;
    uint64_t now = SystemMonotonicMS(nullptr);
    srand((unsigned)(now & 0xFFFFFFFFu));
    /* A clock that reads 0 must not leave the generator "unseeded", or
     * every call would reseed it and return the same number. */
    g_LastRandomSeedNumber = now ? now : 1;
}

/* With max equal to min the remainder has no divisor; min is the only
 * value in the range. */
static int Random_Range(int min, int max)
{
    Random_SeedOnce();
    int span = max - min;
    if (span == 0)
        return min;
    return min + rand() % span;
}

uint8_t getRandomUInt8(uint8_t min, uint8_t max)
{
    return (uint8_t)Random_Range(min, max);
}

uint16_t getRandomUInt16(uint16_t min, uint16_t max)
{
    return (uint16_t)Random_Range(min, max);
}

float getRandomFloat(float min, float max)
{
    if (max == min)
        return min;
    if (max < min)
        return 0.0f;
    float value = min + (float)rand() * (1.0f / 2147483648.0f) * (max - min);
    /* rand() values near RAND_MAX round up to 2^31 in single precision,
     * which would hand back max itself. */
    if (value >= max)
        value = nextafterf(max, min);
    return value;
}

/* These feed ids and buffers that others must not predict, so they take
 * the system's generator and never rand() or a clock reading. */
void GenerateUniqueID(uint8_t out[8])
{
    arc4random_buf(out, 8);
}

void generateRandom(uint8_t *out, uint32_t length)
{
    if (out && length)
        arc4random_buf(out, length);
}

int Random_Buffer(uint8_t *out, uint32_t length)
{
    if (out && length)
        arc4random_buf(out, length);
    return 0;
}
