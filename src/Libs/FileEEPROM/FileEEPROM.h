/* One file on the card used the way firmware uses an EEPROM: byte ranges
 * read and written at offsets, ranges zero-filled, the file cut back, and
 * the bytes forced to the card on request. The file is opened once and kept
 * open for the life of the record.
 *
 * Offsets are 64-bit, so a file may pass 4 GiB without an offset wrapping
 * back over its first bytes; a range whose end would not fit a file offset
 * is refused. Lengths of one call are 32-bit.
 *
 * Every read is one pread and every write one pwrite on the descriptor, with
 * no buffer of its own between them, so another record on the same file
 * reads a write at once. A gap left before a write past the end reads as
 * zeros without being written (the file system keeps it as a hole), so a
 * far offset costs one call, not a fill of everything before it. Nothing
 * reaches the card for certain until FileEEPROM_Flush (fdatasync), which
 * owners call where they need durability. A file this record creates has
 * its folder entry synced too, so it cannot vanish in a power cut.
 * The record owns its path copy and its descriptor; the owner owns the record. */
#pragma once

#include <stdint.h>

typedef struct FileEEPROM {
    char *path;         /* as the owner gave it; mapped with Folder_GetFullPath at each open */
    int fd;             /* the descriptor while open */
    uint8_t open;       /* 0 while closed (a zeroed record is closed) */
    uint64_t size;      /* the byte length the record believes the file has */
} FileEEPROM;

/* Copies the path and opens the file: 0 it holds bytes, 1 new or empty,
 * -1 no memory, -2 it cannot be opened or created. */
int FileEEPROM_Initialize(FileEEPROM *eeprom, const char *path);
/* A new record through out (when not NULL): 0 or 1 as above, -1 no memory,
 * -2 cannot be opened (out untouched, nothing kept). */
int FileEEPROM_InitializePtr(const char *path, FileEEPROM **out);
/* 0 already open or holds bytes, 1 new or empty, -1 cannot be opened (logged). */
int FileEEPROM_Open(FileEEPROM *eeprom);
void FileEEPROM_SetPosition(FileEEPROM *eeprom, uint64_t offset);   /* nothing while closed */

/* Up to length bytes at offset; the buffer is zeroed first, so what is not
 * read reads as zero. Bytes read, or -1 not open, -2 offset at or past the
 * end of the file, -3 reads kept returning nothing, -4 read error. */
int64_t FileEEPROM_Read(FileEEPROM *eeprom, uint64_t offset, void *buffer, uint32_t length);
/* length bytes at offset (zeros when buffer is NULL); a gap after the end
 * of the file reads as zeros. Bytes written, or -1 not open, -2 writes kept
 * moving nothing, -3 write error or a range past the largest offset. */
int64_t FileEEPROM_Write(FileEEPROM *eeprom, uint64_t offset, const void *buffer, uint32_t length);
/* length zeros at offset, and the file cut to end right after them, synced.
 * 0, -1 not open, -2 write failed or a range past the largest offset,
 * -3 truncation failed (logged). */
int FileEEPROM_Format(FileEEPROM *eeprom, uint64_t offset, uint64_t length);
void FileEEPROM_Flush(FileEEPROM *eeprom);          /* fdatasync; nothing while closed */
/* What FileEEPROM_Flush commits a file with (fdatasync); tests and
 * benchmarks replace it to count or skip syncs. */
extern int (*g_FileEEPROM_Sync)(int fd);
/* The descriptor, -1 while closed; for code that may only make
 * async-signal-safe calls (fsync) on it. */
int FileEEPROM_GetDescriptor(const FileEEPROM *eeprom);
void FileEEPROM_Close(FileEEPROM *eeprom);          /* closes; may be opened again */
void FileEEPROM_Dispose(FileEEPROM *eeprom);        /* closes and frees the path copy */
void FileEEPROM_DisposePtr(FileEEPROM **eeprom);    /* disposes, frees, sets NULL */
