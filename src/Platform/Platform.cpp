/*
 * Redirects absolute paths under the folder named by VEXA_ROOT and supplies the default,
 * operating-system-backed clock functions. Platform_Path hands out static buffers filled by
 * Platform_PathBuffer, while the clock wrappers are reached through the replaceable pointers in
 * g_PlatformClock. The environment is read on each call, so a changed root takes effect at once.
 */
#include "Platform/Platform.h"

#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Every build has 64-bit times and file offsets (the top CMakeLists.txt sets
 * _TIME_BITS and _FILE_OFFSET_BITS), so dates past 2038 and large folders
 * behave on the 32-bit board as on the build machine. */
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits wide: build with -D_TIME_BITS=64");
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide: build with -D_FILE_OFFSET_BITS=64");

static char s_PathBuffers[4][1024];
static unsigned s_PathNext;

int Platform_PathBuffer(const char *path, char *out, size_t size)
{
    if (!path || !out || size == 0)
        return -1;
    const char *root = getenv("VEXA_ROOT");
    size_t len = strlen(path);
    if (!root || !root[0] || path[0] != '/') {
        if (len >= size)
            return -1;
        memcpy(out, path, len + 1);
        return 0;
    }
    size_t rootLen = strlen(root);
    // Trailing slashes go so that "/tmp/box/" and "/etc" join as "/tmp/box/etc"; a root of "/"
    // keeps its one slash.
    while (rootLen > 1 && root[rootLen - 1] == '/')
        rootLen--;
    // Equality is refused because the terminating zero needs a byte: lengths 4 and 9 need a size
    // of 14.
    if (rootLen + len >= size)
        return -1;
    memcpy(out, root, rootLen);
    memcpy(out + rootLen, path, len + 1);
    return 0;
}

const char *Platform_Path(const char *path)
{
    const char *root = getenv("VEXA_ROOT");
    if (!path || !root || !root[0] || path[0] != '/')
        return path;
    // The fifth call reuses the first call's buffer.
    char *out = s_PathBuffers[s_PathNext++ & 3];
    if (Platform_PathBuffer(path, out, sizeof(s_PathBuffers[0])) != 0)
        out[0] = 0;
    return out;
}

static int Platform_GetTime(clockid_t clock, struct timespec *ts)
{
    return clock_gettime(clock, ts);
}

static int Platform_SetTime(const struct timeval *tv)
{
    return settimeofday(tv, NULL);
}

static void Platform_Sleep(uint32_t micros)
{
    usleep(micros);
}

PlatformClock g_PlatformClock = {Platform_GetTime, Platform_SetTime, Platform_Sleep};

void PlatformClock_Reset(void)
{
    g_PlatformClock.GetTime = Platform_GetTime;
    g_PlatformClock.SetTime = Platform_SetTime;
    g_PlatformClock.Sleep = Platform_Sleep;
}
