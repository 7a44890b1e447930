#include "Libs/WAllocator/WAllocator.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(WAllocator, ReallocGrowsWithContentsAndKeepsBlockWhenLargeEnough)
{
    char *block = (char *)WAllocator_Alloc(8);
    ASSERT_NE(block, nullptr);
    memcpy(block, "abcdefgh", 8);

    void *same = block;
    EXPECT_EQ(WAllocator_Realloc((void **)&block, 8, 8), 0);
    EXPECT_EQ(block, same);

    EXPECT_EQ(WAllocator_Realloc((void **)&block, 8, 64), 0);
    EXPECT_EQ(memcmp(block, "abcdefgh", 8), 0);
    block[63] = 'z';
    WAllocator_Free(block);
    WAllocator_Free(nullptr);
}

TEST(WAllocator, CallocZeroesAndRefusesProductsBeyond32Bits)
{
    unsigned char *z = (unsigned char *)wCalloc(16, 4);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(z[i], 0);
    wFree(z);
    EXPECT_EQ(wCalloc(0x10000, 0x10000), nullptr);
    EXPECT_EQ(wCalloc((size_t)-1, 2), nullptr);
}

TEST(WAllocator, MinizHooksHonourTheirLimits)
{
    unsigned char *one = (unsigned char *)miniz_walloc(0);
    ASSERT_NE(one, nullptr);
    one[0] = 1;
    miniz_wfree(one);
    miniz_wfree(nullptr);
    EXPECT_EQ(miniz_walloc(0xFFFFFF01u), nullptr);

    char *b = (char *)miniz_wrealloc(nullptr, 0, 16);
    ASSERT_NE(b, nullptr);
    memcpy(b, "0123456789abcdef", 16);
    EXPECT_EQ(miniz_wrealloc(b, 16, 8), b);           /* shrinking keeps the block */
    char *grown = (char *)miniz_wrealloc(b, 16, 4096);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(memcmp(grown, "0123456789abcdef", 16), 0);
    EXPECT_EQ(miniz_wrealloc(grown, 4096, 0xFFFFFF01u), nullptr);
    miniz_wfree(grown);                               /* still owned after the refusal */
}

TEST(WAllocator, StackGuardCountsOnlyInsideMarkedSteps)
{
    g_WStackRun_HostViolations = 0;
    EXPECT_EQ(WStackRun_OnPsramStack(), 0);
    WStackRun_GuardFilesystem("File_Open", "x");
    EXPECT_EQ(g_WStackRun_HostViolations, 0);
    g_WStackRun_HostDepth++;
    EXPECT_EQ(WStackRun_OnPsramStack(), 1);
    WStackRun_GuardFilesystem("File_Open", "x");
    g_WStackRun_HostDepth--;
    EXPECT_EQ(g_WStackRun_HostViolations, 1);
}
