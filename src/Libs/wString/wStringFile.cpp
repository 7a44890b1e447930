#include "Libs/wString/wString.h"

#include "Libs/Folder/Folder.h"
#include "Libs/SystemTime/SystemTime.h"

#include <stdio.h>
#include <string.h>

/* A card that stops taking or giving bytes gets this many more chances
 * before the call gives up. */
static const int c_EmptyTransferRetries = 11;
static const uint32_t c_DefaultLimitSeconds = 5;
static const size_t c_JoinedPathSize = 2048;

/* The limit is counted in whole seconds of the monotonic clock: the call
 * ends once the current second reaches the starting second plus the limit. */
static uint64_t wString_NowSeconds(void)
{
    return SystemMonotonicMS(NULL) / 1000ULL;
}

static uint64_t wString_Deadline(uint32_t seconds)
{
    if (seconds == 0)
        seconds = c_DefaultLimitSeconds;
    return wString_NowSeconds() + seconds;
}

/* Folder_GetFullPath answers a NULL path with whatever it mapped last, so a
 * missing path must never reach it. */
static FILE *wString_Open(const char *path, const char *mode)
{
    if (!path)
        return NULL;
    return fopen(Folder_GetFullPath(path), mode);
}

static int wString_WriteAll(const wString *string, FILE *file, uint64_t deadline)
{
    uint32_t written = 0;
    int emptyWrites = 0;
    while (written < string->length) {
        if (wString_NowSeconds() >= deadline)
            return -4;
        size_t n = fwrite(string->text + written, 1, string->length - written, file);
        if (n == 0) {
            if (++emptyWrites > c_EmptyTransferRetries)
                return -3;
            clearerr(file);
            continue;
        }
        written += (uint32_t)n;
    }
    return 0;
}

static int wString_WriteFile(const wString *string, const char *path, const char *mode, uint32_t seconds)
{
    uint64_t deadline = wString_Deadline(seconds);
    FILE *file = wString_Open(path, mode);
    if (!file)
        return -2;
    int result = wString_WriteAll(string, file, deadline);
    /* Buffered bytes that never reach the card are a failed write too. */
    if (fflush(file) != 0 && result == 0)
        result = -3;
    if (fclose(file) != 0 && result == 0)
        result = -3;
    return result;
}

int wString_SaveToFile(const wString *string, const char *path, uint32_t seconds)
{
    return wString_WriteFile(string, path, "w+b", seconds);
}

int wString_AppendToFile(const wString *string, const char *path, uint32_t seconds)
{
    return wString_WriteFile(string, path, "a+b", seconds);
}

/* "%s/%s" in the caller's buffer; 0, or -1 when it does not fit, so that a
 * cut path never names another file. */
static int wString_JoinPath(char *out, size_t size, const char *folder, const char *name)
{
    if (!folder || !name)
        return -1;
    int n = snprintf(out, size, "%s/%s", folder, name);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

int wString_SaveToFilename(const wString *string, const char *folder, const char *name, uint32_t seconds)
{
    char path[c_JoinedPathSize];
    if (wString_JoinPath(path, sizeof(path), folder, name) != 0)
        return -2;
    return wString_SaveToFile(string, path, seconds);
}

static int wString_ReadAll(wString *string, FILE *file, uint64_t deadline)
{
    /* off_t, not long: a file past 2 GiB is too large, not unreadable, on
     * the 32-bit board as well. */
    if (fseeko(file, 0, SEEK_END) != 0)
        return -3;
    off_t size = ftello(file);
    if (size < 0)
        return -3;
    if (size == 0)
        return -2;
    if ((uint64_t)size >= UINT32_MAX - string->length ||
        wString_ExtendBuffer(string, (uint32_t)size) != 0)
        return -2;
    if (fseeko(file, 0, SEEK_SET) != 0)
        return -3;
    uint32_t remaining = (uint32_t)size;
    int emptyReads = 0;
    while (remaining > 0) {
        if (wString_NowSeconds() >= deadline)
            return -4;
        size_t n = fread(string->text + string->length, 1, remaining, file);
        if (n == 0) {
            if (++emptyReads > c_EmptyTransferRetries)
                return -3;
            clearerr(file);
            continue;
        }
        emptyReads = 0;
        string->length += (uint32_t)n;
        string->text[string->length] = 0;
        remaining -= (uint32_t)n;
    }
    return 0;
}

int wString_ReadFromFile(wString *string, const char *path, uint32_t seconds)
{
    uint64_t deadline = wString_Deadline(seconds);
    FILE *file = wString_Open(path, "rb");
    if (!file)
        return -1;
    int result = wString_ReadAll(string, file, deadline);
    fclose(file);
    return result;
}

int wString_ReadFromFilename(wString *string, const char *folder, const char *name, uint32_t seconds)
{
    char path[c_JoinedPathSize];
    if (wString_JoinPath(path, sizeof(path), folder, name) != 0)
        return -1;
    return wString_ReadFromFile(string, path, seconds);
}

int wString_OpenFile(wString *string, const char *path)
{
    if (string->lineFile)
        return 1;
    string->lineFile = wString_Open(path, "rb");
    return string->lineFile ? 0 : -1;
}

int32_t wString_ReadLine(wString *string)
{
    FILE *file = string->lineFile;
    if (!file)
        return -2;
    int32_t appended = 0;
    for (;;) {
        int c = fgetc(file);
        if (c == EOF)
            return ferror(file) ? -2 : -1;
        if (c == '\r' || c == '\n') {
            /* CR LF and LF CR are one line end; any other byte starts the
             * next line. */
            int next = fgetc(file);
            int pair = c == '\r' ? '\n' : '\r';
            if (next != pair && next != EOF)
                ungetc(next, file);
            return appended;
        }
        char byte = (char)c;
        if (wString_Append(string, &byte, 1) != 0)
            return -2;
        appended++;
    }
}

int wString_CloseFile(wString *string)
{
    if (!string->lineFile)
        return 1;
    fclose(string->lineFile);
    string->lineFile = NULL;
    return 0;
}
