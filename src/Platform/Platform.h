/* The seam between the controller and the board.
 *
 * Absolute platform paths ("/etc/vexa", "/dev/ttyUSB4", "/sys/class/gpio")
 * go through Platform_Path so that a sandbox or a test can move them under
 * $VEXA_ROOT; on the board VEXA_ROOT is unset and paths are used as given.
 *
 * The clocks are read and set through g_PlatformClock so that tests drive
 * time themselves and never step the host's clock. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

/* The path under $VEXA_ROOT when it is set, else the path itself. The result
 * lives in one of four rotating static buffers (so a rename can hold two);
 * a path that does not fit comes back as "" so that opening it fails
 * instead of touching a cut-off name. Relative paths are returned as they are. */
const char *Platform_Path(const char *path);

/* The same into the caller's buffer: 0, or -1 when it does not fit. */
int Platform_PathBuffer(const char *path, char *out, size_t size);

typedef struct PlatformClock {
    int (*GetTime)(clockid_t clock, struct timespec *ts);
    int (*SetTime)(const struct timeval *tv);
    void (*Sleep)(uint32_t micros);
} PlatformClock;

extern PlatformClock g_PlatformClock;

/* Puts the operating system's clocks back. */
void PlatformClock_Reset(void);
