#include "FileEEPROM.h"

#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static const char *TAG = "FileEEPROM";

/* A read or write that moves nothing is retried this many times before the
 * call gives up, so one stalled call cannot spin the loop for ever. */
static const int FILEEEPROM_RETRIES = 10;
static const uint32_t FILEEEPROM_FORMAT_PIECE = 64;
static const uint32_t FILEEEPROM_ZERO_PIECE = 16;
static const uint8_t s_Zeros[FILEEEPROM_FORMAT_PIECE] = {0};

int (*g_FileEEPROM_Sync)(int fd) = fsync;

/* 1 when offset + length is a file offset (off_t is signed 64-bit). */
static int FileEEPROM_RangeFits(uint64_t offset, uint64_t length)
{
    return offset <= (uint64_t)INT64_MAX && length <= (uint64_t)INT64_MAX - offset;
}

static int FileEEPROM_Seek(FileEEPROM *eeprom, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX)
        return -1;
    return fseeko(eeprom->file, (off_t)offset, SEEK_SET);
}

int FileEEPROM_Initialize(FileEEPROM *eeprom, const char *path)
{
    if (!eeprom || !path)
        return -2;
    eeprom->file = NULL;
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

int FileEEPROM_Open(FileEEPROM *eeprom)
{
    if (!eeprom || !eeprom->path)
        return -1;
    if (eeprom->file)
        return 0;
    const char *full = Folder_GetFullPath(eeprom->path);
    eeprom->file = fopen(full, "r+b");
    if (!eeprom->file)
        eeprom->file = fopen(full, "w+b");
    if (!eeprom->file) {
        NLOG_ERR(TAG, "Failed to open %s", full);
        return -1;
    }
    off_t end = -1;
    if (fseeko(eeprom->file, 0, SEEK_END) == 0)
        end = ftello(eeprom->file);
    eeprom->size = end > 0 ? (uint64_t)end : 0;
    return eeprom->size == 0 ? 1 : 0;
}

void FileEEPROM_SetPosition(FileEEPROM *eeprom, uint64_t offset)
{
    if (eeprom && eeprom->file)
        FileEEPROM_Seek(eeprom, offset);
}

/* The size the file system reports; -1 when it cannot be asked. */
static int FileEEPROM_RefreshSize(FileEEPROM *eeprom)
{
    struct stat status;
    if (fstat(fileno(eeprom->file), &status) != 0 || status.st_size < 0)
        return -1;
    eeprom->size = (uint64_t)status.st_size;
    return 0;
}

int64_t FileEEPROM_Read(FileEEPROM *eeprom, uint64_t offset, void *buffer, uint32_t length)
{
    if (!eeprom || !eeprom->file)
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
    if (FileEEPROM_Seek(eeprom, offset) != 0)
        return -4;
    uint8_t *bytes = (uint8_t *)buffer;
    uint32_t done = 0;
    int idle = 0;
    while (done < length) {
        size_t n = fread(bytes + done, 1, length - done, eeprom->file);
        if (n > 0) {
            done += (uint32_t)n;
            idle = 0;
            continue;
        }
        if (ferror(eeprom->file)) {
            clearerr(eeprom->file);
            return -4;
        }
        if (feof(eeprom->file))
            break;
        if (++idle > FILEEEPROM_RETRIES)
            return -3;
    }
    return done;
}

/* Writes count bytes from bytes (zeros in small pieces when NULL) at the
 * current position. 0, -2 writes kept moving nothing, -3 write error. */
static int FileEEPROM_WriteAll(FileEEPROM *eeprom, const uint8_t *bytes, uint32_t count)
{
    uint32_t done = 0;
    int idle = 0;
    while (done < count) {
        uint32_t want = count - done;
        const uint8_t *from = bytes ? bytes + done : s_Zeros;
        if (!bytes && want > FILEEEPROM_ZERO_PIECE)
            want = FILEEEPROM_ZERO_PIECE;
        size_t n = fwrite(from, 1, want, eeprom->file);
        if (ferror(eeprom->file)) {
            clearerr(eeprom->file);
            return -3;
        }
        if (n == 0) {
            /* progress does not reset the count: a stream that keeps
             * stalling gives up after this many stalls in one call */
            if (++idle > FILEEEPROM_RETRIES)
                return -2;
            continue;
        }
        done += (uint32_t)n;
    }
    return 0;
}

int64_t FileEEPROM_Write(FileEEPROM *eeprom, uint64_t offset, const void *buffer, uint32_t length)
{
    if (!eeprom || !eeprom->file) {
        NLOG_ERR(TAG, "FileEEPROM_Write failed: File not opened!");
        return -1;
    }
    if (!FileEEPROM_RangeFits(offset, length))
        return -3;
    if (offset > eeprom->size) {
        if (FileEEPROM_Format(eeprom, eeprom->size, offset - eeprom->size) != 0)
            return -3;
        eeprom->size = offset;
    }
    if (FileEEPROM_Seek(eeprom, offset) != 0)
        return -3;
    int result = FileEEPROM_WriteAll(eeprom, (const uint8_t *)buffer, length);
    if (result != 0) {
        fflush(eeprom->file);
        return result;
    }
    if (offset + length > eeprom->size)
        eeprom->size = offset + length;
    fflush(eeprom->file);
    return length;
}

int FileEEPROM_Format(FileEEPROM *eeprom, uint64_t offset, uint64_t length)
{
    if (!eeprom || !eeprom->file)
        return -1;
    if (!FileEEPROM_RangeFits(offset, length) || FileEEPROM_Seek(eeprom, offset) != 0)
        return -2;
    eeprom->size = offset + length;
    uint64_t left = length;
    while (left > 0) {
        uint32_t piece = left < FILEEEPROM_FORMAT_PIECE ? (uint32_t)left : FILEEEPROM_FORMAT_PIECE;
        size_t n = fwrite(s_Zeros, 1, piece, eeprom->file);
        if (n == 0 || ferror(eeprom->file)) {
            clearerr(eeprom->file);
            return -2;
        }
        left -= n;
    }
    FileEEPROM_Flush(eeprom);
    off_t end = -1;
    if (fseeko(eeprom->file, 0, SEEK_END) == 0)
        end = ftello(eeprom->file);
    if (end >= 0 && (uint64_t)end > eeprom->size) {
        if (ftruncate(fileno(eeprom->file), (off_t)eeprom->size) != 0) {
            NLOG_ERR(TAG, "FileEEPROM_Format: ftruncate(%s, %llu) failed", eeprom->path,
                     (unsigned long long)eeprom->size);
            return -3;
        }
        FileEEPROM_Flush(eeprom);
    }
    return 0;
}

void FileEEPROM_Flush(FileEEPROM *eeprom)
{
    if (!eeprom || !eeprom->file)
        return;
    fflush(eeprom->file);
    g_FileEEPROM_Sync(fileno(eeprom->file));
}

int FileEEPROM_GetDescriptor(const FileEEPROM *eeprom)
{
    return eeprom && eeprom->file ? fileno(eeprom->file) : -1;
}

void FileEEPROM_Close(FileEEPROM *eeprom)
{
    if (!eeprom || !eeprom->file)
        return;
    fflush(eeprom->file);
    fclose(eeprom->file);
    eeprom->file = NULL;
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
