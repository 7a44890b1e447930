/*
 * Configures GPIO lines by writing short texts to sysfs attribute files, then reads and drives
 * them through a descriptor kept open on the value file. SysfsGpio_Export has to succeed for a
 * line before SysfsGpio_Open can be expected to find its value file; the descriptor then serves
 * SysfsGpio_Read and SysfsGpio_Write until SysfsGpio_Close. Failures come back as negated errno
 * values, and two static flags limit the logging of read and write failures.
 */
#include "Libs/Linux/SysfsGpio.h"

#include "Libs/NLog/NLog.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *const TAG = "SysfsGpio";

/* udev may take a moment to create a freshly exported line's files. */
static const int DIRECTION_RETRIES = 20;
static const uint32_t DIRECTION_RETRY_MICROS = 10000;

/* Value reads and writes happen on every main-loop pass; one line per
 * program is enough to show that a line has gone bad. */
static uint8_t s_ReadFailureLogged;
static uint8_t s_WriteFailureLogged;

int SysfsGpio_WriteAttr(const char *path, const char *text)
{
    const char *full = Platform_Path(path);
    if (!full || !full[0] || !text)
        return -EINVAL;
    /* No O_CREAT: sysfs files exist or the line is not there. */
    int fd = open(full, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    size_t length = strlen(text);
    ssize_t written = write(fd, text, length);
    // Saved before close, which may overwrite errno.
    int error = written < 0 ? errno : 0;
    close(fd);
    if (written < 0)
        return -error;
    return (size_t)written == length ? 0 : -EIO;
}

static int SysfsGpio_LinePath(char *out, size_t size, int32_t gpio, const char *file)
{
    int length = snprintf(out, size, "/sys/class/gpio/gpio%d/%s", (int)gpio, file);
    return (length > 0 && (size_t)length < size) ? 0 : -ENAMETOOLONG;
}

static int SysfsGpio_WriteLineAttr(int32_t gpio, const char *file, const char *text)
{
    char path[96];
    int result = SysfsGpio_LinePath(path, sizeof(path), gpio, file);
    return result != 0 ? result : SysfsGpio_WriteAttr(path, text);
}

int SysfsGpio_Export(int32_t gpio, uint8_t output, uint8_t activeLow)
{
    if (gpio < 0)
        return -EINVAL;
    char number[16];
    snprintf(number, sizeof(number), "%d", (int)gpio);
    int result = SysfsGpio_WriteAttr("/sys/class/gpio/export", number);
    // The kernel answers EBUSY for a line that is already exported; its direction and inversion
    // are still set below.
    if (result != 0 && result != -EBUSY) {
        NLOG_ERR(TAG, "gpio%d: export failed errno=%d", (int)gpio, -result);
        return result;
    }

    const char *direction = output ? "out" : "in";
    result = SysfsGpio_WriteLineAttr(gpio, "direction", direction);
    // Only a missing file is waited for, with at most 20 pauses of 10000 microseconds, about 200
    // ms in all. Another error ends the loop at once.
    for (int retry = 0; result == -ENOENT && retry < DIRECTION_RETRIES; retry++) {
        g_PlatformClock.Sleep(DIRECTION_RETRY_MICROS);
        result = SysfsGpio_WriteLineAttr(gpio, "direction", direction);
    }
    if (result != 0) {
        NLOG_ERR(TAG, "gpio%d: direction write failed errno=%d", (int)gpio, -result);
        return result;
    }

    // Written for 0 as well, since a line exported earlier may still be inverted.
    result = SysfsGpio_WriteLineAttr(gpio, "active_low", activeLow ? "1" : "0");
    if (result != 0) {
        NLOG_ERR(TAG, "gpio%d: active_low write failed errno=%d", (int)gpio, -result);
        return result;
    }
    return 0;
}

int SysfsGpio_Open(int32_t gpio)
{
    if (gpio < 0)
        return -EINVAL;
    char path[96];
    int result = SysfsGpio_LinePath(path, sizeof(path), gpio, "value");
    if (result == 0) {
        const char *full = Platform_Path(path);
        result = (full && full[0]) ? open(full, O_RDWR | O_CLOEXEC) : -1;
        if (result >= 0)
            return result;
        // errno is meaningful only if open was really called; an empty platform path gets a fixed
        // code instead.
        result = full && full[0] ? -errno : -ENAMETOOLONG;
    }
    NLOG_ERR(TAG, "gpio%d: open value failed errno=%d", (int)gpio, -result);
    return result;
}

int SysfsGpio_Read(int fd)
{
    if (fd < 0)
        return -EBADF;
    char value = 0;
    // Reading at offset 0 fetches the current level each time; a plain read would continue after
    // the previous one.
    ssize_t count = pread(fd, &value, 1, 0);
    if (count == 1)
        return value == '0' ? 0 : 1;
    int result = count < 0 ? -errno : -EIO;
    if (!s_ReadFailureLogged) {
        s_ReadFailureLogged = 1;
        NLOG_ERR(TAG, "fd %d: value read failed errno=%d (further read failures silenced)", fd, -result);
    }
    return result;
}

int SysfsGpio_Write(int fd, int32_t level)
{
    if (fd < 0)
        return -EBADF;
    // Any nonzero level, negative ones included, drives the line to 1.
    const char value = level ? '1' : '0';
    ssize_t count = pwrite(fd, &value, 1, 0);
    if (count == 1)
        return 0;
    int result = count < 0 ? -errno : -EIO;
    // The flag is shared by all lines, so only the first failing descriptor is named here. The
    // code is still returned each time, which lets a caller such as StatusLed_Work log per
    // channel.
    if (!s_WriteFailureLogged) {
        s_WriteFailureLogged = 1;
        NLOG_ERR(TAG, "fd %d: value write failed errno=%d (further write failures silenced)", fd, -result);
    }
    return result;
}

void SysfsGpio_Close(int fd)
{
    if (fd >= 0)
        close(fd);
}
