/* Reading a bundle's ZIP archive within fixed limits. The sizes come from
 * the central directory and are checked before an entry is read; reading
 * stops at the checked size, and an entry whose data runs longer or
 * shorter than its directory says (or fails its CRC) is refused. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct zip zip_t;

typedef struct BundleArchive {
    zip_t *zip;
    int64_t count;
} BundleArchive;

/* 0 open; -1 cannot be opened; -2 the file or the sum of its entries is
 * over BUNDLES_ARCHIVE_MAX. The path is mapped with Folder_GetFullPath. */
int BundleArchive_Open(BundleArchive *archive, const char *path);
void BundleArchive_Close(BundleArchive *archive);
/* The index of the entry of that name, letter case ignored, or -1. */
int64_t BundleArchive_Find(BundleArchive *archive, const char *name);
/* 1 with the entry's name and size, 0 a directory, -1 unreadable. */
int BundleArchive_Stat(BundleArchive *archive, int64_t index, const char **name, uint64_t *size);
/* The entry's bytes in a WAllocator block with a NUL after them.
 * 0; -1 unreadable; -2 over limit; -3 no memory; -4 the data is not the
 * directory's size or fails its check. */
int BundleArchive_Extract(BundleArchive *archive, int64_t index, uint64_t limit, uint8_t **bytes, size_t *length);
