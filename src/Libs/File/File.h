/* Files on paths mapped by Folder_GetFullPath: whole-file reads and writes,
 * typed big-endian values on an open handle, the MD5 of a file, copy, move,
 * remove. Plain synchronous stdio; only File_Copy syncs what it wrote, the
 * documents that need durability do so themselves. Files that are only read
 * are opened read-only. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

int File_Open(FILE **file, const char *path, const char *mode);  /* 0 and *file set, -1 (*file NULL) */
void File_Close(FILE *file);                                    /* flushes and closes; NULL is ignored */
int File_SetPosition(FILE *file, int64_t offset);               /* 0, -1 */
int64_t File_GetSize(FILE *file);                               /* bytes, position back at the start; -1 */

/* Bytes read (up to count); nothing read at end of file sets errno to -7. */
size_t File_Read(FILE *file, void *buffer, size_t count);
/* From the start, up to min(size, capacity) bytes: the bytes read, 0 empty,
 * 1 when buffer is NULL, -1 when the size cannot be taken. */
int64_t File_ReadAll(FILE *file, void *buffer, size_t capacity);
/* The whole file in a WAllocator block, *size set (0 first, always). NULL
 * when path is NULL, maximum 0, it cannot be opened, is empty or larger
 * than maximum, memory is short, or it reads short. */
void *File_ReadAllToHeap(const char *path, size_t maximum, size_t *size);
/* The whole file as a new NUL-terminated text (WAllocator), or NULL;
 * File_ReadPathToString logs when it cannot open the file. */
char *File_ReadPathToString(const char *path);
char *File_LoadString(const char *path);

int64_t File_WriteAll(FILE *file, const void *data, size_t count);  /* count, -1 a write moved nothing */
/* Mode "a" when append is 1, else "w"; the text without its NUL.
 * 0, -1 cannot open, -2 short write. */
int File_WriteStringToPath(const char *path, const char *text, int append);
int64_t File_WriteString(FILE *file, const char *text);        /* strlen + 1 (the NUL too), -1 */
/* Up to count bytes, NUL-terminated (buffer holds count + 1): bytes read, -1 none. */
int64_t File_ReadString(FILE *file, char *buffer, size_t count);

/* MD5 of the whole file, from an open handle (position kept, stays open) or
 * else from the path. 0, -1 neither given, -2 cannot open, -3 cannot seek
 * to the start, -5 read error. */
int File_Hash(FILE *file, const char *path, uint8_t digest[16]);
/* Hashes the open file and compares with the hex text when given (16 bytes,
 * either case), else with the 16 digest bytes. 0 equal, 1 differ, -1 hashing failed. */
int File_Validate(FILE *file, const uint8_t *digest, const char *hex);

int File_Rename(const char *from, const char *to);  /* 0, rename's negative result (logged) */
int File_Move(const char *from, const char *to);    /* as File_Rename */
/* The previous destination is kept beside the copy as destination + ".tmp";
 * the copy is flushed and synced before 0 is returned.
 * 0, -1 source cannot be opened, -2 destination cannot be opened,
 * -3 write (or sync) failed, -4 read failed. */
int File_Copy(const char *source, const char *destination);
/* What File_Copy syncs the copy with (fsync); tests replace it. */
extern int (*g_File_Sync)(int fd);
/* Replaces the file so that a power cut leaves the old file or the new one,
 * never a torn one: the bytes go to the name with ".tmp" appended (created
 * with mode), are synced, and only then take the file's place; the folder
 * is synced after that. A ".tmp" left by a power cut never took the file's
 * place and is replaced. With exclusive set the file is only ever created:
 * an existing file is left untouched (a hard link instead of the rename, so
 * two writers cannot both win).
 * 0 written; 1 exclusive and the file exists; -1 the temporary file cannot
 * be created (or the path maps to nothing); -2 write error; -3 short write;
 * -4 sync, rename or link failed. The temporary file is removed on every
 * failure, errno kept for the caller's log. */
int File_WriteAtomic(const char *path, const void *data, size_t length, unsigned mode, int exclusive);
/* Syncs the folder that holds the file at target (a path already mapped
 * by Folder_GetFullPath), so a file created or renamed there survives a
 * power cut; a failure is not reported (the file is in place either way). */
void File_SyncFolder(const char *target);
/* All of length bytes to the descriptor, interrupted writes repeated:
 * 0, -2 write error (errno kept), -3 the write moved nothing. */
int File_WriteAllFd(int fd, const uint8_t *data, size_t length);

/* A stored file that failed its check is never deleted or written over: it
 * may be all that is left of what a user set or measured. It is renamed to
 * the first free "<path>.corrupt", "<path>.corrupt.1" ... ".corrupt.99",
 * with one ERR line naming the file, why and where it went.
 * 0 set aside, 1 there was no such file, -1 every name taken or the rename
 * failed (the file stays where it is, logged). */
int File_SetAside(const char *path, const char *why);

/* A store the running controller writes on its own while the card refuses
 * it (read-only, full): the first failure is logged once (ERR, the store
 * and errno's text), later ones are not; writes are tried again after 1 s,
 * then after twice as long each time up to 5 min; the first write that
 * takes again is logged once (WRN) and the wait starts over. */
constexpr uint64_t FILE_RETRY_FIRST_MS = 1000;
constexpr uint64_t FILE_RETRY_LONGEST_MS = 300000;

typedef struct FileRetry {
    uint8_t failing;                /* the last write failed (logged once) */
    uint64_t retryAt;               /* monotonic ms before which no write is tried */
    uint64_t delay;                 /* the wait after the last failure; 0 while writes take */
} FileRetry;

/* 1 when a write may be tried at now: writes take, or the wait is over. */
int FileRetry_Due(const FileRetry *retry, uint64_t now);
/* After a write at now that gave result (0 took, else failed with errno
 * error); what names the store in the log. Returns result. */
int FileRetry_Report(FileRetry *retry, const char *what, int result, int error, uint64_t now);

int File_Remove(const char *path);                   /* 0, -1 */
int File_Executable(const char *path);               /* permissions 0700: 0, -1 */

/* Big-endian values, one per call: the width written / read (1, 2, 4, 8),
 * or -1 on a short write / too few bytes. */
int File_WriteUInt8(FILE *file, uint8_t value);
int File_WriteUInt16(FILE *file, uint16_t value);
int File_WriteUInt32(FILE *file, uint32_t value);
int File_WriteUInt64(FILE *file, uint64_t value);
int File_WriteInt8(FILE *file, int8_t value);
int File_WriteInt16(FILE *file, int16_t value);
int File_WriteInt32(FILE *file, int32_t value);
int File_WriteInt64(FILE *file, int64_t value);
int File_WriteFloat(FILE *file, float value);
int File_WriteDouble(FILE *file, double value);

int File_ReadUInt8(FILE *file, uint8_t *value);
int File_ReadUInt16(FILE *file, uint16_t *value);
int File_ReadUInt32(FILE *file, uint32_t *value);
int File_ReadUInt64(FILE *file, uint64_t *value);
int File_ReadInt8(FILE *file, int8_t *value);
int File_ReadInt16(FILE *file, int16_t *value);
int File_ReadInt32(FILE *file, int32_t *value);
int File_ReadInt64(FILE *file, int64_t *value);
int File_ReadFloat(FILE *file, float *value);
int File_ReadDouble(FILE *file, double *value);
