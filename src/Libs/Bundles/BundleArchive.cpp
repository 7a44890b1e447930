#include "Libs/Bundles/BundleArchive.h"

#include "Libs/Bundles/Bundles.h"
#include "Libs/Folder/Folder.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>
#include <sys/stat.h>
#include <zip.h>

/* The sum of the directory's sizes, or over the limit at the first entry
 * that cannot be read (it could be hiding anything). */
static uint64_t BundleArchive_TotalSize(zip_t *zip, int64_t count)
{
    uint64_t total = 0;
    for (int64_t i = 0; i < count && total <= BUNDLES_ARCHIVE_MAX; i++) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            continue;
        total += st.size;
    }
    return total;
}

int BundleArchive_Open(BundleArchive *archive, const char *path)
{
    archive->zip = NULL;
    archive->count = 0;
    const char *full = Folder_GetFullPath(path);
    struct stat status;
    if (!full || !full[0] || stat(full, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    if ((uint64_t)status.st_size > BUNDLES_ARCHIVE_MAX)
        return -2;
    int error = 0;
    zip_t *zip = zip_open(full, ZIP_RDONLY, &error);
    if (!zip)
        return -1;
    int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0 || BundleArchive_TotalSize(zip, count) > BUNDLES_ARCHIVE_MAX) {
        zip_discard(zip);
        return count < 0 ? -1 : -2;
    }
    archive->zip = zip;
    archive->count = count;
    return 0;
}

void BundleArchive_Close(BundleArchive *archive)
{
    if (archive && archive->zip)
        zip_discard(archive->zip);
    if (archive)
        archive->zip = NULL;
}

int64_t BundleArchive_Find(BundleArchive *archive, const char *name)
{
    if (!archive->zip || !name)
        return -1;
    return zip_name_locate(archive->zip, name, ZIP_FL_NOCASE);
}

int BundleArchive_Stat(BundleArchive *archive, int64_t index, const char **name, uint64_t *size)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (!archive->zip || index < 0 || zip_stat_index(archive->zip, (zip_uint64_t)index, 0, &st) != 0)
        return -1;
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !st.name)
        return -1;
    size_t length = strlen(st.name);
    if (length == 0 || st.name[length - 1] == '/')
        return 0;
    *name = st.name;
    *size = st.size;
    return 1;
}

/* Reads exactly size bytes and then checks that the entry ends there: the
 * one byte more is what tells a lying directory from the truth. */
static int BundleArchive_ReadExactly(zip_file_t *file, uint8_t *bytes, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        zip_int64_t n = zip_fread(file, bytes + done, size - done);
        if (n <= 0)
            return -4;
        done += (uint64_t)n;
    }
    uint8_t extra;
    return zip_fread(file, &extra, 1) == 0 ? 0 : -4;
}

int BundleArchive_Extract(BundleArchive *archive, int64_t index, uint64_t limit, uint8_t **bytes, size_t *length)
{
    *bytes = NULL;
    *length = 0;
    const char *name = NULL;
    uint64_t size = 0;
    if (BundleArchive_Stat(archive, index, &name, &size) != 1)
        return -1;
    if (size > limit)
        return -2;
    uint8_t *buffer = (uint8_t *)WAllocator_Alloc((size_t)size + 1);
    if (!buffer)
        return -3;
    zip_file_t *file = zip_fopen_index(archive->zip, (zip_uint64_t)index, 0);
    if (!file) {
        WAllocator_Free(buffer);
        return -1;
    }
    int result = BundleArchive_ReadExactly(file, buffer, size);
    if (zip_fclose(file) != 0 && result == 0)
        result = -4;
    if (result != 0) {
        WAllocator_Free(buffer);
        return result;
    }
    buffer[size] = 0;
    *bytes = buffer;
    *length = (size_t)size;
    return 0;
}
