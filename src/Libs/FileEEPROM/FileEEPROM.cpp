#include "FileEEPROM.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static const char *TAG = "FileEEPROM";

/* A write that moves nothing is retried this many times before the call
 * gives up, so one stalled call cannot spin the loop for ever. */
static const int FILEEEPROM_RETRIES = 10;
/* Zeros go out in pieces of this size: a page, so a large range costs few
 * calls without a large buffer. */
static const uint32_t FILEEEPROM_ZERO_PIECE = 4096;
static const uint8_t s_Zeros[FILEEEPROM_ZERO_PIECE] = {0};

int (*g_FileEEPROM_Sync)(int fd) = fdatasync;

/* 1 when offset + length is a file offset (off_t is signed 64-bit). */
static int FileEEPROM_RangeFits(uint64_t offset, uint64_t length)
{
    return offset <= (uint64_t)INT64_MAX && length <= (uint64_t)INT64_MAX - offset;
}

int FileEEPROM_Initialize(FileEEPROM *eeprom, const char *path)
{
    if (!eeprom || !path)
        return -2;
    eeprom->open = 0;
    eeprom->fd = -1;
    eeprom->size = 0;
    eeprom->path = strdup_(path);
    if (!eeprom->path)
        return -1;
    int result = FileEEPROM_Open(eeprom);
    return result < 0 ? -2 : result;
}

int FileEEPROM_InitializePtr(const char *path, FileEEPROM **out)
{
    FileEEPROM *eeprom = (FileEEPROM *)WAllocator_Calloc(sizeof(FileEEPROM));
    if (!eeprom)
        return -1;
    int result = FileEEPROM_Initialize(eeprom, path);
    if (result < 0) {
        FileEEPROM_Dispose(eeprom);
        WAllocator_Free(eeprom);
        return result;
    }
    if (out)
        *out = eeprom;
    else
        FileEEPROM_DisposePtr(&eeprom);
    return result;
}

/* The descriptor of the file, created when it is missing; a file made here
 * has its folder entry synced, or the first power cut could take it and
 * everything later synced into it. -1 when neither works. */
static int FileEEPROM_OpenOrCreate(const char *full)
{
    int fd = open(full, O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = open(full, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
        File_SyncFolder(full);
    else if (errno == EEXIST)
        fd = open(full, O_RDWR | O_CLOEXEC);
    return fd;
}

int FileEEPROM_Open(FileEEPROM *eeprom)
{
    if (!eeprom || !eeprom->path)
        return -1;
    if (eeprom->open)
        return 0;
    const char *full = Folder_GetFullPath(eeprom->path);
    int fd = FileEEPROM_OpenOrCreate(full);
    if (fd < 0) {
        NLOG_ERR(TAG, "Failed to open %s", full);
        return -1;
    }
    struct stat status;
    eeprom->fd = fd;
    eeprom->open = 1;
    eeprom->size = fstat(fd, &status) == 0 && status.st_size > 0 ? (uint64_t)status.st_size : 0;
    return eeprom->size == 0 ? 1 : 0;
}

void FileEEPROM_SetPosition(FileEEPROM *eeprom, uint64_t offset)
{
    if (eeprom && eeprom->open && offset <= (uint64_t)INT64_MAX)
        lseek(eeprom->fd, (off_t)offset, SEEK_SET);
}

/* The size the file system reports; -1 when it cannot be asked. */
static int FileEEPROM_RefreshSize(FileEEPROM *eeprom)
{
    struct stat status;
    if (fstat(eeprom->fd, &status) != 0 || status.st_size < 0)
        return -1;
    eeprom->size = (uint64_t)status.st_size;
    return 0;
}

int64_t FileEEPROM_Read(FileEEPROM *eeprom, uint64_t offset, void *buffer, uint32_t length)
{
    if (!eeprom || !eeprom->open)
        return -1;
    if (buffer)
        memset(buffer, 0, length);
    if (offset >= eeprom->size) {
        /* another record on the same file may have made it longer */
        if (FileEEPROM_RefreshSize(eeprom) != 0 || offset >= eeprom->size)
            return -2;
    }
    if (!buffer)
        return -4;
    if (length > eeprom->size - offset)
        length = (uint32_t)(eeprom->size - offset);
    uint8_t *bytes = (uint8_t *)buffer;
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = pread(eeprom->fd, bytes + done, length - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -4;
        if (n == 0)
            break;   /* the file is shorter than the record believed */
        done += (uint32_t)n;
    }
    return done;
}

/* count bytes from bytes (zeros in pieces when NULL) at offset.
 * 0, -2 writes kept moving nothing, -3 write error. */
static int FileEEPROM_WriteAll(FileEEPROM *eeprom, uint64_t offset, const uint8_t *bytes, uint64_t count)
{
    uint64_t done = 0;
    int idle = 0;
    while (done < count) {
        uint64_t want = count - done;
        const uint8_t *from = bytes ? bytes + done : s_Zeros;
        if (!bytes && want > FILEEEPROM_ZERO_PIECE)
            want = FILEEEPROM_ZERO_PIECE;
        ssize_t n = pwrite(eeprom->fd, from, (size_t)want, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -3;
        if (n == 0) {
            /* progress does not reset the count: a file that keeps
             * stalling gives up after this many stalls in one call */
            if (++idle > FILEEEPROM_RETRIES)
                return -2;
            continue;
        }
        done += (uint64_t)n;
    }
    return 0;
}

int64_t FileEEPROM_Write(FileEEPROM *eeprom, uint64_t offset, const void *buffer, uint32_t length)
{
    if (!eeprom || !eeprom->open) {
        NLOG_ERR(TAG, "FileEEPROM_Write failed: File not opened!");
        return -1;
    }
    if (!FileEEPROM_RangeFits(offset, length))
        return -3;
    int result = FileEEPROM_WriteAll(eeprom, offset, (const uint8_t *)buffer, length);
    if (result != 0)
        return result;
    if (offset + length > eeprom->size)
        eeprom->size = offset + length;
    return length;
}

int FileEEPROM_Format(FileEEPROM *eeprom, uint64_t offset, uint64_t length)
{
    if (!eeprom || !eeprom->open)
        return -1;
    if (!FileEEPROM_RangeFits(offset, length) || FileEEPROM_RefreshSize(eeprom) != 0)
        return -2;
    uint64_t end = offset + length;
    /* zeros only over bytes the file holds; past its end the new length
     * below reads as zeros without being written */
    uint64_t inside = eeprom->size > offset ? eeprom->size - offset : 0;
    if (FileEEPROM_WriteAll(eeprom, offset, NULL, inside < length ? inside : length) != 0)
        return -2;
    if (eeprom->size != end && ftruncate(eeprom->fd, (off_t)end) != 0) {
        NLOG_ERR(TAG, "FileEEPROM_Format: ftruncate(%s, %llu) failed", eeprom->path, (unsigned long long)end);
        return -3;
    }
    eeprom->size = end;
    FileEEPROM_Flush(eeprom);
    return 0;
}

void FileEEPROM_Flush(FileEEPROM *eeprom)
{
    if (eeprom && eeprom->open)
        g_FileEEPROM_Sync(eeprom->fd);
}

int FileEEPROM_GetDescriptor(const FileEEPROM *eeprom)
{
    return eeprom && eeprom->open ? eeprom->fd : -1;
}

void FileEEPROM_Close(FileEEPROM *eeprom)
{
    if (!eeprom || !eeprom->open)
        return;
    close(eeprom->fd);
    eeprom->fd = -1;
    eeprom->open = 0;
}

void FileEEPROM_Dispose(FileEEPROM *eeprom)
{
    if (!eeprom)
        return;
    FileEEPROM_Close(eeprom);
    WAllocator_Free(eeprom->path);
    eeprom->path = NULL;
}

void FileEEPROM_DisposePtr(FileEEPROM **eeprom)
{
    if (!eeprom || !*eeprom)
        return;
    FileEEPROM_Dispose(*eeprom);
    WAllocator_Free(*eeprom);
    *eeprom = NULL;
}
