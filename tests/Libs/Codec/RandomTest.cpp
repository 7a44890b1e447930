#include "Libs/Codec/Random.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

/* The test program's own rand(): it counts every call and can be pinned to
 * a value, which shows both what the jitter helpers make of an extreme draw
 * and that the unpredictable helpers never draw from it. */
static int s_RandCalls;
static int s_RandPinned = -1;

extern "C" int rand(void)
{
    s_RandCalls++;
    if (s_RandPinned >= 0)
        return s_RandPinned;
    static int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "rand");
    return real();
}

struct RandPin {
    explicit RandPin(int value) { s_RandPinned = value; }
    ~RandPin() { s_RandPinned = -1; }
};

TEST(Random, SeedsOnceFromTheLow32BitsOfTheMonotonicClock)
{
    srand(0x3456789Au);
    int first = rand() % 1000;
    int second = rand() % 1000;

    TestClock clock(1700000000000ULL, 0x123456789AULL);
    g_LastRandomSeedNumber = 0;
    EXPECT_EQ(getRandomUInt16(0, 1000), first);
    EXPECT_EQ(g_LastRandomSeedNumber, 0x123456789AULL) << "the whole 64-bit reading is kept";

    /* A later call continues the sequence instead of seeding again from
     * the moved clock. */
    clock.Advance(5000);
    EXPECT_EQ(getRandomUInt16(0, 1000), second);
    EXPECT_EQ(g_LastRandomSeedNumber, 0x123456789AULL);
}

TEST(Random, AClockReadingOfZeroStillSeedsOnlyOnce)
{
    TestClock clock(1700000000000ULL, 0);
    g_LastRandomSeedNumber = 0;
    std::set<uint16_t> seen;
    for (int i = 0; i < 50; i++)
        seen.insert(getRandomUInt16(0, 60000));
    EXPECT_NE(g_LastRandomSeedNumber, 0u);
    EXPECT_GT(seen.size(), 1u) << "reseeding on every call repeats one value";
}

TEST(Random, IntegersStayInTheHalfOpenRange)
{
    TestClock clock;
    g_LastRandomSeedNumber = 0;
    int low = 0x10000, high = -1;
    for (int i = 0; i < 200000; i++) {
        uint16_t v = getRandomUInt16(0, 10000);
        ASSERT_LT(v, 10000);
        low = v < low ? v : low;
        high = v > high ? v : high;
        ASSERT_NE(getRandomUInt16(0, 0xFFFF), 0xFFFF);
        uint8_t b = getRandomUInt8(10, 20);
        ASSERT_GE(b, 10);
        ASSERT_LT(b, 20);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 9999);

    {
        RandPin pin(RAND_MAX);
        EXPECT_LT(getRandomUInt16(0, 0xFFFF), 0xFFFF);
        EXPECT_EQ(getRandomUInt16(0, 0xFFFF), RAND_MAX % 0xFFFF);
    }
    EXPECT_EQ(getRandomUInt16(7, 7), 7) << "an empty range gives its one bound";
    EXPECT_EQ(getRandomUInt8(3, 3), 3);
}

TEST(Random, FloatsStayInTheHalfOpenRangeAndDoNotSeed)
{
    TestClock clock;
    g_LastRandomSeedNumber = 0;
    EXPECT_EQ(getRandomFloat(30.0f, 30.0f), 30.0f);
    EXPECT_EQ(getRandomFloat(90.0f, 30.0f), 0.0f);
    for (int i = 0; i < 100000; i++) {
        float v = getRandomFloat(30.0f, 90.0f);
        ASSERT_GE(v, 30.0f);
        ASSERT_LT(v, 90.0f);
    }
    EXPECT_EQ(g_LastRandomSeedNumber, 0u);
    {
        RandPin pin(0);
        EXPECT_EQ(getRandomFloat(30.0f, 90.0f), 30.0f);
    }
    {
        /* RAND_MAX rounds to 2^31 in single precision. */
        RandPin pin(RAND_MAX);
        EXPECT_LT(getRandomFloat(30.0f, 90.0f), 90.0f);
        EXPECT_LT(getRandomFloat(0.0f, 1.0f), 1.0f);
    }
}

TEST(Random, UnpredictableBytesNeverComeFromRandOrTheClock)
{
    /* A frozen clock and a constant rand(): whatever still varies comes
     * from the system's generator. */
    TestClock clock;
    RandPin pin(4);
    s_RandCalls = 0;

    std::set<std::string> ids;
    for (int i = 0; i < 1000; i++) {
        uint8_t id[8];
        GenerateUniqueID(id);
        ids.insert(std::string((char *)id, 8));
    }
    EXPECT_EQ(ids.size(), 1000u);

    uint8_t a[64], b[64];
    memset(a, 0, sizeof(a));
    memset(b, 0, sizeof(b));
    EXPECT_EQ(Random_Buffer(a, sizeof(a)), 0);
    EXPECT_EQ(Random_Buffer(b, sizeof(b)), 0);
    EXPECT_NE(0, memcmp(a, b, sizeof(a)));

    /* Every byte position varies fully, including those a version-4 uuid
     * would fix (version nibble and variant bits). */
    std::set<int> versionNibbles;
    std::set<int> values;
    for (int i = 0; i < 200; i++) {
        uint8_t buffer[30];
        generateRandom(buffer, sizeof(buffer));
        versionNibbles.insert(buffer[6] >> 4);
        versionNibbles.insert(buffer[21] >> 4);
        for (uint8_t v : buffer)
            values.insert(v);
    }
    EXPECT_GT(versionNibbles.size(), 8u);
    EXPECT_EQ(values.size(), 256u);

    EXPECT_EQ(s_RandCalls, 0);
}
