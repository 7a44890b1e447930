/* The board file system's bytes ("hardware.dat") held in memory and put on
 * the card whole, so that a power cut at any instant leaves the last image
 * that was committed or the one before it, never a torn mix.
 *
 * The block store reads and writes the copy in memory (HardwareImage_Read,
 * HardwareImage_Write as its I/O); HardwareImage_Commit puts it on the card:
 * the previous file stays beside it as "<path>.bak" (a hard link, no copy),
 * and the new bytes take the file's place through File_WriteAtomic (a
 * synced temporary file renamed over it, the folder synced).
 *
 * On the card each generation is the image followed by a trailer:
 *
 *   offset size    the image, as the block store lays it out
 *          +0  4   "HWIM"
 *          +4  4   sequence, u32 big-endian, one more at every commit
 *          +8  4   CRC-32 (zlib) over the image and the 8 bytes before it
 *
 * The trailer lies past the image, so a reader that only knows the image
 * (an older controller) reads the same blocks. The CRC catches what the
 * blocks' own checks let through: they keep only 6 bits of their crc16.
 * A file exactly as long as the image and without a trailer is an image
 * from before the trailer existed; it is taken as it is and gets its
 * trailer at the next commit.
 *
 * Loading takes the whole generation with the highest sequence. A file that
 * is neither whole nor an image without a trailer is set aside (File_SetAside,
 * one ERR line) and never written over; only when no copy is whole does the
 * store start blank.
 *
 * A commit that cannot reach the card (a read-only card, a full one) leaves
 * the copy in memory marked unsaved; that is logged once, and
 * HardwareImage_Work retries with the stores' back-off (FileRetry) until the
 * card takes it. */
#pragma once

#include "Libs/File/File.h"

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t HARDWAREIMAGE_TRAILER_SIZE = 12;
constexpr uint32_t HARDWAREIMAGE_MAGIC = 0x4857494d;        /* "HWIM" */

/* What HardwareImage_Load found. */
enum HardwareImageSource {
    HARDWAREIMAGE_BLANK = 0,        /* no usable copy: all zero bytes */
    HARDWAREIMAGE_CURRENT = 1,      /* the file itself, whole */
    HARDWAREIMAGE_BACKUP = 2,       /* the file was missing or damaged; the ".bak" was whole */
    HARDWAREIMAGE_UNCHECKED = 3,    /* an image without a trailer, taken as it is */
};

typedef struct HardwareImage {
    char *path;                     /* as the owner gave it, mapped at each use */
    uint8_t *bytes;                 /* size bytes */
    uint32_t size;
    uint32_t sequence;              /* of the generation in memory */
    uint8_t source;                 /* HardwareImageSource */
    uint8_t fromBackup;             /* what is in memory came from "<path>.bak" */
    uint8_t dirty;                  /* changed since the last commit that reached the card */
    FileRetry retry;                /* failing while the card refuses the commits */
    uint64_t now;                   /* the last pass's clock: a commit between passes is timed by it */
} HardwareImage;

/* Reads the newest whole generation of path into memory. 0 (image->source
 * says from where), -1 no memory. */
int HardwareImage_Load(HardwareImage *image, const char *path, uint32_t size);
void HardwareImage_Dispose(HardwareImage *image);

/* The block store's I/O on the copy in memory (HardwareMemoryIO): 0, -1
 * the range is outside the image. */
int HardwareImage_Read(void *image, uint32_t offset, void *buffer, uint32_t length);
int HardwareImage_Write(void *image, uint32_t offset, void *buffer, uint32_t length);

/* Puts the copy on the card when it changed: 0 on the card (or nothing to
 * do), -1 it could not be written (kept unsaved in memory, retried). */
int HardwareImage_Commit(void *image);
/* Retries a failed commit once its back-off has passed. */
void HardwareImage_Work(HardwareImage *image, uint64_t now);

/* Keeps the file the copy in memory came from under a ".corrupt" name,
 * before the block store's user replaces content it could not use
 * (File_SetAside). 0, 1 no such file, -1 it stays in place. */
int HardwareImage_SetAside(HardwareImage *image, const char *why);
