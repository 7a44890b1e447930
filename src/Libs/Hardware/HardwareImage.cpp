#include "Libs/Hardware/HardwareImage.h"

#include "Libs/Checksum/crc32.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *TAG = "HardwareImage";
static const char *BACKUP_SUFFIX = ".bak";

static uint32_t Get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void Put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static uint32_t Generation_Check(const uint8_t *bytes, uint32_t size)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), bytes, size + HARDWAREIMAGE_TRAILER_SIZE - 4);
}

/* One file on the card as found. */
typedef struct Generation {
    uint8_t *bytes;         /* NULL: missing or unreadable */
    size_t length;
    int whole;              /* the trailer is there and its check holds */
    uint32_t sequence;
} Generation;

static void Generation_Read(Generation *generation, const char *path, uint32_t size)
{
    memset(generation, 0, sizeof(*generation));
    struct stat status;
    const char *mapped = Folder_GetFullPath(path);
    if (!mapped || stat(mapped, &status) != 0 || status.st_size <= 0)
        return;
    generation->length = (size_t)status.st_size;
    if (generation->length > size + HARDWAREIMAGE_TRAILER_SIZE)
        return;
    size_t got = 0;
    generation->bytes = (uint8_t *)File_ReadAllToHeap(path, size + HARDWAREIMAGE_TRAILER_SIZE, &got);
    if (generation->bytes && got != generation->length) {
        WAllocator_Free(generation->bytes);
        generation->bytes = NULL;
    }
    if (!generation->bytes || got != size + HARDWAREIMAGE_TRAILER_SIZE)
        return;
    const uint8_t *trailer = generation->bytes + size;
    generation->whole = Get32(trailer) == HARDWAREIMAGE_MAGIC &&
                        Get32(trailer + 8) == Generation_Check(generation->bytes, size);
    generation->sequence = Get32(trailer + 4);
}

static int Generation_Unchecked(const Generation *generation, uint32_t size)
{
    return generation->bytes && generation->length == size;
}

/* A file that holds something but neither a whole generation nor an image
 * from before the trailer: kept aside for whoever looks into it. */
static void Generation_SetAsideIfDamaged(const Generation *generation, const char *path, uint32_t size)
{
    if (generation->length == 0 || generation->whole || Generation_Unchecked(generation, size))
        return;
    char why[96];
    if (generation->length == size + HARDWAREIMAGE_TRAILER_SIZE)
        snprintf(why, sizeof(why), "the board image fails its check");
    else
        snprintf(why, sizeof(why), "the board image is %zu bytes, not %u", generation->length,
                 (unsigned)(size + HARDWAREIMAGE_TRAILER_SIZE));
    File_SetAside(path, why);
}

static void Image_Take(HardwareImage *image, const Generation *generation, uint8_t source, int fromBackup)
{
    memcpy(image->bytes, generation->bytes, image->size);
    image->sequence = generation->whole ? generation->sequence : 0;
    image->source = source;
    image->fromBackup = (uint8_t)fromBackup;
}

static void Image_Choose(HardwareImage *image, const Generation *current, const Generation *backup)
{
    if (current->whole && (!backup->whole || current->sequence - backup->sequence < 0x80000000u))
        Image_Take(image, current, HARDWAREIMAGE_CURRENT, 0);
    else if (backup->whole)
        Image_Take(image, backup, HARDWAREIMAGE_BACKUP, 1);
    else if (Generation_Unchecked(current, image->size))
        Image_Take(image, current, HARDWAREIMAGE_UNCHECKED, 0);
    else if (Generation_Unchecked(backup, image->size))
        Image_Take(image, backup, HARDWAREIMAGE_UNCHECKED, 1);
    if (image->source == HARDWAREIMAGE_BACKUP)
        NLOG_WRN(TAG, "%s: no whole image; the previous one (%s%s) is used", image->path, image->path, BACKUP_SUFFIX);
}

int HardwareImage_Load(HardwareImage *image, const char *path, uint32_t size)
{
    memset(image, 0, sizeof(*image));
    image->path = strdup_(path);
    image->bytes = (uint8_t *)WAllocator_Calloc(size);
    char backupPath[FOLDER_BUFFER_SIZE];
    if (!image->path || !image->bytes || snprintf(backupPath, sizeof(backupPath), "%s%s", path, BACKUP_SUFFIX) >=
                                             (int)sizeof(backupPath)) {
        HardwareImage_Dispose(image);
        return -1;
    }
    image->size = size;
    Generation current, backup;
    Generation_Read(&current, path, size);
    Generation_Read(&backup, backupPath, size);
    Image_Choose(image, &current, &backup);
    Generation_SetAsideIfDamaged(&current, path, size);
    Generation_SetAsideIfDamaged(&backup, backupPath, size);
    WAllocator_Free(current.bytes);
    WAllocator_Free(backup.bytes);
    return 0;
}

void HardwareImage_Dispose(HardwareImage *image)
{
    if (!image)
        return;
    WAllocator_Free(image->path);
    WAllocator_Free(image->bytes);
    memset(image, 0, sizeof(*image));
}

int HardwareImage_Read(void *context, uint32_t offset, void *buffer, uint32_t length)
{
    HardwareImage *image = (HardwareImage *)context;
    if (!image->bytes || offset > image->size || length > image->size - offset)
        return -1;
    memcpy(buffer, image->bytes + offset, length);
    return 0;
}

int HardwareImage_Write(void *context, uint32_t offset, void *buffer, uint32_t length)
{
    HardwareImage *image = (HardwareImage *)context;
    if (!image->bytes || offset > image->size || length > image->size - offset)
        return -1;
    if (memcmp(image->bytes + offset, buffer, length) != 0) {
        memcpy(image->bytes + offset, buffer, length);
        image->dirty = 1;
    }
    return 0;
}

/* The file as it is now becomes the ".bak": a second name for the same
 * bytes, so keeping it costs no write. */
static int Image_KeepPrevious(HardwareImage *image)
{
    char current[FOLDER_BUFFER_SIZE], backup[FOLDER_BUFFER_SIZE];
    const char *mapped = Folder_GetFullPath(image->path);
    if (!mapped || snprintf(current, sizeof(current), "%s", mapped) >= (int)sizeof(current) ||
        snprintf(backup, sizeof(backup), "%s%s", current, BACKUP_SUFFIX) >= (int)sizeof(backup))
        return -1;
    if (access(current, F_OK) != 0)
        return 0;       /* nothing to keep: the backup, if any, stays the newest older copy */
    if (unlink(backup) != 0 && errno != ENOENT)
        return -1;
    return link(current, backup) == 0 ? 0 : -1;
}

static int Image_Put(HardwareImage *image)
{
    uint32_t length = image->size + HARDWAREIMAGE_TRAILER_SIZE;
    uint8_t *bytes = (uint8_t *)WAllocator_Alloc(length);
    if (!bytes)
        return -1;
    memcpy(bytes, image->bytes, image->size);
    uint8_t *trailer = bytes + image->size;
    Put32(trailer, HARDWAREIMAGE_MAGIC);
    Put32(trailer + 4, image->sequence + 1);
    Put32(trailer + 8, Generation_Check(bytes, image->size));
    int result = Image_KeepPrevious(image) == 0 ? File_WriteAtomic(image->path, bytes, length, 0644, 0) : -1;
    WAllocator_Free(bytes);
    if (result != 0)
        return -1;
    image->sequence++;
    return 0;
}

int HardwareImage_Commit(void *context)
{
    HardwareImage *image = (HardwareImage *)context;
    if (!image->bytes || !image->dirty)
        return 0;
    int result = Image_Put(image);
    int error = errno;
    if (result == 0)
        image->dirty = 0;
    return FileRetry_Report(&image->retry, image->path, result, error, image->now);
}

void HardwareImage_Work(HardwareImage *image, uint64_t now)
{
    if (!image)
        return;
    image->now = now;
    if (image->dirty && image->retry.failing && FileRetry_Due(&image->retry, now))
        HardwareImage_Commit(image);
}

int HardwareImage_SetAside(HardwareImage *image, const char *why)
{
    if (!image || !image->path)
        return -1;
    if (!image->fromBackup)
        return File_SetAside(image->path, why);
    char backup[FOLDER_BUFFER_SIZE];
    if (snprintf(backup, sizeof(backup), "%s%s", image->path, BACKUP_SUFFIX) >= (int)sizeof(backup))
        return -1;
    return File_SetAside(backup, why);
}
