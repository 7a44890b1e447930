/*
 * Checks the platform layer's two seams: paths that are moved below a root folder when VEXA_ROOT
 * is set, and a clock backend that a test can replace. Both are process-wide state, so the guards
 * SandboxRoot and TestClock are used in inner scopes and the checks after each scope show that the
 * earlier state is back.
 */
#include "Platform/Platform.h"
#include "TestSupport.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

TEST(PlatformPath, PrefixesAbsolutePathsOnlyWhenRootIsSet)
{
    unsetenv("VEXA_ROOT");
    EXPECT_STREQ(Platform_Path("/etc/vexa"), "/etc/vexa");
    {
        SandboxRoot root;
        EXPECT_EQ(std::string(Platform_Path("/etc/vexa/certs")), root.dir.path + "/etc/vexa/certs");
        EXPECT_STREQ(Platform_Path("config.json"), "config.json");
        /* two results stay valid together, as a rename needs */
        const char *a = Platform_Path("/etc/wrap.key");
        const char *b = Platform_Path("/etc/wrap.key.tmp");
        EXPECT_EQ(std::string(a), root.dir.path + "/etc/wrap.key");
        EXPECT_EQ(std::string(b), root.dir.path + "/etc/wrap.key.tmp");
    }
    EXPECT_EQ(getenv("VEXA_ROOT"), nullptr);
}

TEST(PlatformPath, RefusesPathsThatDoNotFit)
{
    SandboxRoot root;
    std::string longPath = "/" + std::string(2000, 'a');
    // A path that does not fit comes back empty and not cut short, since a shortened path could
    // name another file.
    EXPECT_STREQ(Platform_Path(longPath.c_str()), "");
    char small[8];
    // The path alone needs 13 bytes with its terminator, so 8 are too few even before the root is
    // added.
    EXPECT_EQ(Platform_PathBuffer("/dev/ttyUSB4", small, sizeof(small)), -1);
    char big[512];
    EXPECT_EQ(Platform_PathBuffer("/dev/ttyUSB4", big, sizeof(big)), 0);
    EXPECT_EQ(std::string(big), root.dir.path + "/dev/ttyUSB4");
}

TEST(PlatformClock, TestClockReplacesAndRestoresTheBackend)
{
    struct timespec ts;
    {
        // Wall time and monotonic time in milliseconds: 7000 reads back as 7 s, and setting 12 s
        // and 345000 us makes the wall time 12345.
        TestClock clock(5000, 7000);
        g_PlatformClock.GetTime(CLOCK_MONOTONIC, &ts);
        EXPECT_EQ(ts.tv_sec, 7);
        struct timeval tv = {12, 345000};
        EXPECT_EQ(g_PlatformClock.SetTime(&tv), 0);
        EXPECT_EQ(clock.wall, 12345u);
    }
    g_PlatformClock.GetTime(CLOCK_REALTIME, &ts);
    EXPECT_GT(ts.tv_sec, 1600000000);
}

TEST(PlatformClock, TestProgramsNeverSetTheHostClock)
{
    struct timeval tv = {1, 0};
    errno = 0;
    EXPECT_EQ(g_PlatformClock.SetTime(&tv), -1);
    EXPECT_EQ(errno, EPERM);
    {
        TestClock clock;
    }
    EXPECT_EQ(g_PlatformClock.SetTime(&tv), -1) << "a TestClock leaves the guard in place";
}
