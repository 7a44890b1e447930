/*
 * Wraps stdio and POSIX file calls behind paths mapped by Folder_GetFullPath. The mapped path
 * lives in one shared buffer that the next mapping overwrites, so functions needing two paths, or
 * one path for long, copy it first. Functions on an open handle build on each other: File_GetSize
 * leaves the position at the start, and the whole-file read and the copy rely on that. A file is
 * replaced in two ways: File_Copy moves the old one aside and puts it back on failure, while
 * File_WriteAtomic finishes and syncs a temporary file before it takes the name. FileRetry keeps
 * its state with the caller and does no I/O beyond logging.
 */
#include "Libs/File/File.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Codec/hex.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *const FILE_TAG = "File";

// Both File_Copy and File_WriteAtomic sync through this pointer. File_SyncFolder calls fsync
// directly, so a replacement set here does not see the folder sync.
int (*g_File_Sync)(int fd) = fsync;

/* 8-byte copy chunks keep File_Copy's stack use small; it serves rare
 * copies (software images, test folders). */
constexpr size_t FILE_COPY_CHUNK = 8;
constexpr size_t FILE_HASH_BLOCK = 8192;

/* A NULL path maps to "" (so it opens nothing) rather than to whatever the
 * shared buffer held last. */
static const char *File_MapPath(const char *path)
{
    // The result is good only until the next mapping: use it at once or copy it, and never hold
    // two results side by side.
    return path ? Folder_GetFullPath(path) : "";
}

int File_Open(FILE **file, const char *path, const char *mode)
{
    const char *mapped = File_MapPath(path);
    WStackRun_GuardFilesystem("File_Open", mapped);
    if (!file)
        return -1;
    *file = NULL;
    // *file is already NULL here, so a caller that passed a valid pointer never sees a stale
    // handle after -1. The test on mapped[0] catches a path that maps to nothing.
    if (!path || !mode || !mapped[0])
        return -1;
    *file = fopen(mapped, mode);
    return *file ? 0 : -1;
}

// Returns nothing, so a failed flush goes unnoticed. Code that must know whether the last bytes
// went out calls fclose itself and tests it, as File_WriteStringToPath and File_Copy do.
void File_Close(FILE *file)
{
    if (!file)
        return;
    fflush(file);
    fclose(file);
}

int File_SetPosition(FILE *file, int64_t offset)
{
    if (!file)
        return -1;
    return fseeko(file, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

// Finds the size by seeking to the end, so the stream must be seekable and the caller's own
// position is lost.
int64_t File_GetSize(FILE *file)
{
    if (!file || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    off_t size = ftello(file);
    // The seek back comes before the test on size, so the position returns to the start even when
    // ftello failed.
    if (fseeko(file, 0, SEEK_SET) != 0 || size < 0)
        return -1;
    return (int64_t)size;
}

size_t File_Read(FILE *file, void *buffer, size_t count)
{
    if (!file || !buffer)
        return 0;
    size_t got = fread(buffer, 1, count, file);
    /* Callers tell the end of the file from a failing read by this mark. */
    if (got == 0 && feof(file))
        errno = -7;
    return got;
}

// A read that stops early is not an error here: the smaller count comes back, and callers compare
// it with the size they expect. A NULL file ends as -1 through File_GetSize.
int64_t File_ReadAll(FILE *file, void *buffer, size_t capacity)
{
    if (!buffer)
        return 1;
    int64_t size = File_GetSize(file);
    if (size < 0)
        return -1;
    // The smaller of the two is taken in 64 bits, so a large file size is not cut down where
    // size_t is narrower. A 10-byte file with capacity 4 gives wanted = 4.
    uint64_t wanted = (uint64_t)size < (uint64_t)capacity ? (uint64_t)size : (uint64_t)capacity;
    uint8_t *bytes = (uint8_t *)buffer;
    uint64_t total = 0;
    while (total < wanted) {
        size_t got = fread(bytes + total, 1, (size_t)(wanted - total), file);
        if (got == 0)
            break;
        total += got;
    }
    return (int64_t)total;
}

// The size is checked against maximum before anything is allocated: a 100-byte file with maximum
// 64 gives NULL at no memory cost. *size becomes non-zero only once the whole file is in the
// block. The caller releases the block with WAllocator_Free.
void *File_ReadAllToHeap(const char *path, size_t maximum, size_t *size)
{
    if (size)
        *size = 0;
    if (!path || maximum == 0)
        return NULL;
    FILE *file;
    if (File_Open(&file, path, "rb") != 0)
        return NULL;
    int64_t length = File_GetSize(file);
    if (length <= 0 || (uint64_t)length > (uint64_t)maximum) {
        fclose(file);
        return NULL;
    }
    void *block = WAllocator_Alloc((size_t)length);
    if (!block) {
        fclose(file);
        return NULL;
    }
    int64_t got = File_ReadAll(file, block, (size_t)length);
    fclose(file);
    if (got != length) {
        WAllocator_Free(block);
        return NULL;
    }
    if (size)
        *size = (size_t)length;
    return block;
}

// Unlike File_ReadAllToHeap, this accepts an empty file, which gives "", and a short read, which
// gives the text read so far. There is no upper limit on the size other than what the allocator
// grants.
static char *File_ReadText(const char *path, int logFailure)
{
    FILE *file;
    if (File_Open(&file, path, "r") != 0) {
        if (logFailure && path)
            NLOG_ERR(FILE_TAG, "Failed to open file: \"%s\"", path);
        return NULL;
    }
    int64_t length = File_GetSize(file);
    /* The terminator needs one byte more than the file. */
    if (length < 0 || (uint64_t)length >= (uint64_t)SIZE_MAX) {
        fclose(file);
        return NULL;
    }
    char *text = (char *)WAllocator_Alloc((size_t)length + 1);
    if (!text) {
        fclose(file);
        return NULL;
    }
    int64_t got = File_ReadAll(file, text, (size_t)length);
    fclose(file);
    if (got < 0) {
        WAllocator_Free(text);
        return NULL;
    }
    // The terminator goes after the bytes really read, not at length. If the file shrank from 10
    // to 7 bytes after its size was taken, text[7] ends the string and the unset bytes behind it
    // stay out of sight.
    text[got] = 0;
    return text;
}

char *File_ReadPathToString(const char *path)
{
    return File_ReadText(path, 1);
}

char *File_LoadString(const char *path)
{
    return File_ReadText(path, 0);
}

// Success means stdio took the bytes, not that they reached the file: a full disk may show only at
// the flush or fclose. A count of 0 returns 0, with data allowed to be NULL.
int64_t File_WriteAll(FILE *file, const void *data, size_t count)
{
    if (!file || (!data && count > 0))
        return -1;
    const uint8_t *bytes = (const uint8_t *)data;
    size_t total = 0;
    while (total < count) {
        size_t written = fwrite(bytes + total, 1, count - total, file);
        if (written == 0)
            return -1;
        total += written;
    }
    return (int64_t)total;
}

// A NULL text counts as an empty one, so in mode "w" the file is left empty and the call returns
// 0.
int File_WriteStringToPath(const char *path, const char *text, int append)
{
    FILE *file;
    if (File_Open(&file, path, append == 1 ? "a" : "w") != 0)
        return -1;
    size_t length = text ? strlen(text) : 0;
    int64_t written = File_WriteAll(file, text, length);
    /* fclose writes what stdio still buffers; a failure there is a short write too. */
    int closed = fclose(file);
    if (written != (int64_t)length || closed != 0)
        return -2;
    return 0;
}

int64_t File_WriteString(FILE *file, const char *text)
{
    if (!text)
        return -1;
    size_t length = strlen(text) + 1;
    return File_WriteAll(file, text, length) == (int64_t)length ? (int64_t)length : -1;
}

// Reads by count and does not stop at the NUL that File_WriteString stores, so the caller has to
// know the length. When nothing is read the buffer still becomes "".
int64_t File_ReadString(FILE *file, char *buffer, size_t count)
{
    if (!file || !buffer)
        return -1;
    size_t got = fread(buffer, 1, count, file);
    buffer[got] = 0;
    return got > 0 ? (int64_t)got : -1;
}

// Hashes from the current position to the end, so the caller must have put the stream at the
// start.
static int File_HashStream(FILE *file, uint8_t digest[16])
{
    // Static to keep 8 KiB off the stack. All calls share this block, so two hashes must not run
    // at the same time.
    static uint8_t block[FILE_HASH_BLOCK];
    MD5_Context context;
    if (MD5_Init(&context) != 0)
        return -5;
    int result = 0;
    size_t got;
    while ((got = fread(block, 1, sizeof(block), file)) > 0) {
        if (MD5_Update(&context, block, (uint32_t)got) != 0) {
            result = -5;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    // Without this test the digest of a partly read file would pass as good.
    if (result == 0 && ferror(file))
        result = -5;
    uint8_t scratch[16];
    /* Final also wipes the context, so it runs on failure too. */
    if (MD5_Final(result == 0 ? digest : scratch, &context) != 0 && result == 0)
        result = -5;
    return result;
}

// An open handle wins over the path, which is then ignored. Only a file opened here is closed
// here.
int File_Hash(FILE *file, const char *path, uint8_t digest[16])
{
    if (!digest || (!file && !path))
        return -1;
    if (file) {
        off_t position = ftello(file);
        if (position < 0 || fseeko(file, 0, SEEK_SET) != 0)
            return -3;
        int result = File_HashStream(file, digest);
        // Hashing runs into the end of the file and may meet a read error. Both marks are cleared
        // so the caller's later calls do not see them; the result was taken before this.
        clearerr(file);
        fseeko(file, position, SEEK_SET);
        return result;
    }
    FILE *own;
    if (File_Open(&own, path, "rb") != 0)
        return -2;
    int result = File_HashStream(own, digest);
    fclose(own);
    return result;
}

// The hex text wins when both forms are given. Text that does not parse to exactly 16 bytes, or no
// expected value at all, counts as a difference (1), not as a hashing failure (-1).
int File_Validate(FILE *file, const uint8_t *digest, const char *hex)
{
    uint8_t actual[16];
    if (File_Hash(file, NULL, actual) != 0)
        return -1;
    uint8_t expected[16];
    if (hex) {
        if (hex_parse_string(hex, expected, 16, NULL) != 16)
            return 1;
    } else if (digest) {
        memcpy(expected, digest, sizeof(expected));
    } else {
        return 1;
    }
    return memcmp(actual, expected, sizeof(expected)) == 0 ? 0 : 1;
}

int File_Rename(const char *from, const char *to)
{
    /* Mapping the second path overwrites the shared buffer. */
    char mappedFrom[FOLDER_BUFFER_SIZE];
    snprintf(mappedFrom, sizeof(mappedFrom), "%s", File_MapPath(from));
    WStackRun_GuardFilesystem("File_Rename", mappedFrom);
    int result = rename(mappedFrom, File_MapPath(to));
    if (result != 0) {
        NLOG_ERR(FILE_TAG, "Rename failed: %s", strerror(errno));
        return result;
    }
    return 0;
}

static const int FILE_ASIDE_NAMES = 100;

static int File_Exists(const char *path)
{
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link still counts as a taken name.
    return lstat(File_MapPath(path), &status) == 0;
}

// The new names are built from the unmapped path, because File_Exists and File_Rename each do the
// mapping themselves.
int File_SetAside(const char *path, const char *why)
{
    if (!path || !File_Exists(path))
        return 1;
    char aside[FOLDER_BUFFER_SIZE];
    for (int copy = 0; copy < FILE_ASIDE_NAMES; copy++) {
        int length = copy == 0 ? snprintf(aside, sizeof(aside), "%s.corrupt", path)
                               : snprintf(aside, sizeof(aside), "%s.corrupt.%i", path, copy);
        // A name that does not fit ends the search, since the numbered names that follow are
        // longer still.
        if (length < 0 || (size_t)length >= sizeof(aside))
            break;
        if (File_Exists(aside))
            continue;
        if (File_Rename(path, aside) != 0)
            break;
        NLOG_ERR(FILE_TAG, "%s: %s; set aside as %s", path, why ? why : "failed its check", aside);
        return 0;
    }
    NLOG_ERR(FILE_TAG, "%s: %s; it stays in place, no name to set it aside under", path,
             why ? why : "failed its check");
    return -1;
}

int FileRetry_Due(const FileRetry *retry, uint64_t now)
{
    return !retry->failing || now >= retry->retryAt;
}

// The wait doubles from 1000 ms: 2000, 4000 and so on to 256000, then 512000 is cut to 300000 and
// stays there. A first failure at now = 5000 sets retryAt to 6000. The cap also keeps the doubling
// from overflowing. A record set to zero is the right start: writes are due at once.
int FileRetry_Report(FileRetry *retry, const char *what, int result, int error, uint64_t now)
{
    if (result == 0) {
        if (retry->failing)
            NLOG_WRN(FILE_TAG, "%s written again: the card takes writes", what);
        retry->failing = 0;
        retry->delay = 0;
        retry->retryAt = 0;
        return 0;
    }
    // failing still holds the state before this call, so it has to be tested before it is set
    // below; that is what limits the log to the first failure. The error number comes as a
    // parameter because errno may have changed since the write.
    if (!retry->failing)
        NLOG_ERR(FILE_TAG, "%s cannot be written (%s); kept in memory and written when the card takes it", what,
                 strerror(error));
    retry->failing = 1;
    uint64_t delay = retry->delay ? retry->delay * 2 : FILE_RETRY_FIRST_MS;
    retry->delay = delay < FILE_RETRY_LONGEST_MS ? delay : FILE_RETRY_LONGEST_MS;
    retry->retryAt = now + retry->delay;
    return result;
}

int File_Move(const char *from, const char *to)
{
    return File_Rename(from, to);
}

// Copies exactly the number of bytes the source had at the start, from the position File_GetSize
// rewound to. A source that shrinks meanwhile gives -4; bytes added meanwhile are not copied.
static int File_CopyStream(FILE *in, FILE *out, const char *source, const char *destination)
{
    int64_t size = File_GetSize(in);
    if (size < 0) {
        NLOG_ERR(FILE_TAG, "Read from file \"%s\" failed! (%i)", source, -1);
        return -4;
    }
    uint64_t remaining = (uint64_t)size;
    uint8_t chunk[FILE_COPY_CHUNK];
    while (remaining > 0) {
        // The last chunk asks only for what is left: 20 bytes go as 8, 8 and 4.
        size_t want = remaining < FILE_COPY_CHUNK ? (size_t)remaining : FILE_COPY_CHUNK;
        size_t got = fread(chunk, 1, want, in);
        if (got == 0) {
            NLOG_ERR(FILE_TAG, "Read from file \"%s\" failed! (%i)", source, (int)got);
            return -4;
        }
        size_t written = 0;
        while (written < got) {
            size_t step = fwrite(chunk + written, 1, got - written, out);
            if (step == 0) {
                NLOG_ERR(FILE_TAG, "Write to file \"%s\" failed! (%i)", destination, (int)step);
                return -3;
            }
            written += step;
        }
        remaining -= got;
    }
    return 0;
}

int File_Copy(const char *source, const char *destination)
{
    if (!source)
        return -1;
    FILE *in;
    if (File_Open(&in, source, "r") != 0)
        return -1;
    /* The ".tmp" name is built from the caller's path so that every call
     * below maps it exactly once. */
    char setAside[FOLDER_BUFFER_SIZE];
    // A NULL destination is turned into length -1, so it leaves by the same -2 exit as a name that
    // is too long.
    int length = destination ? snprintf(setAside, sizeof(setAside), "%s.tmp", destination) : -1;
    if (length < 0 || (size_t)length >= sizeof(setAside)) {
        fclose(in);
        return -2;
    }
    // The result is ignored on purpose: with no earlier destination the rename fails, is logged,
    // and the copy goes on.
    File_Rename(destination, setAside);
    FILE *out;
    if (File_Open(&out, destination, "w") != 0) {
        fclose(in);
        File_Rename(setAside, destination);
        return -2;
    }
    int result = File_CopyStream(in, out, source, destination);
    /* The copy replaces what was there (software images), so it has to be
     * on the medium before it is reported done. */
    if (result == 0 && (fflush(out) != 0 || g_File_Sync(fileno(out)) != 0))
        result = -3;
    fclose(in);
    // The output is closed whatever happened before, but a failing close changes only a result
    // that was still 0, so an earlier -4 or -3 reaches the caller.
    if (fclose(out) != 0 && result == 0)
        result = -3;
    if (result != 0) {
        NLOG_ERR(FILE_TAG, "File_Copy failed, attempting to remove incomplete destination file: \"%s\"", destination);
        // When nothing was set aside the rename back cannot replace the partial copy, so it is
        // removed first.
        File_Remove(destination);
        File_Rename(setAside, destination);
    }
    return result;
}

// remove also deletes a folder when it is empty, not only files.
int File_Remove(const char *path)
{
    const char *mapped = File_MapPath(path);
    WStackRun_GuardFilesystem("File_Remove", mapped);
    if (!mapped[0])
        return -1;
    return remove(mapped) == 0 ? 0 : -1;
}

int File_Executable(const char *path)
{
    const char *mapped = File_MapPath(path);
    if (!mapped[0])
        return -1;
    // Sets the whole mode instead of adding a bit: a 0644 file becomes 0700, and group and others
    // lose their read access.
    return chmod(mapped, S_IRWXU) == 0 ? 0 : -1;
}

static int File_WriteBytes(FILE *file, const uint8_t *bytes, int width)
{
    if (!file)
        return -1;
    return fwrite(bytes, 1, (size_t)width, file) == (size_t)width ? width : -1;
}

// All or nothing for the caller, but not for the stream: after a short read the position has moved
// past the bytes that were there.
static int File_ReadBytes(FILE *file, uint8_t *bytes, int width)
{
    if (!file)
        return -1;
    return fread(bytes, 1, (size_t)width, file) == (size_t)width ? width : -1;
}

int File_WriteUInt8(FILE *file, uint8_t value)
{
    uint8_t bytes[1];
    // The encoder runs while the arguments are evaluated, so bytes is filled and its width known
    // before File_WriteBytes starts. The other typed writers work the same way.
    return File_WriteBytes(file, bytes, Memory_UInt8ToBuffer(value, bytes));
}

int File_WriteUInt16(FILE *file, uint16_t value)
{
    uint8_t bytes[2];
    return File_WriteBytes(file, bytes, Memory_UInt16ToBuffer(&value, bytes));
}

int File_WriteUInt32(FILE *file, uint32_t value)
{
    uint8_t bytes[4];
    return File_WriteBytes(file, bytes, Memory_UInt32ToBuffer(&value, bytes));
}

int File_WriteUInt64(FILE *file, uint64_t value)
{
    uint8_t bytes[8];
    return File_WriteBytes(file, bytes, Memory_UInt64ToBuffer(&value, bytes));
}

int File_WriteInt8(FILE *file, int8_t value)
{
    uint8_t bytes[1];
    return File_WriteBytes(file, bytes, Memory_Int8ToBuffer(value, bytes));
}

int File_WriteInt16(FILE *file, int16_t value)
{
    uint8_t bytes[2];
    return File_WriteBytes(file, bytes, Memory_Int16ToBuffer(&value, bytes));
}

int File_WriteInt32(FILE *file, int32_t value)
{
    uint8_t bytes[4];
    return File_WriteBytes(file, bytes, Memory_Int32ToBuffer(&value, bytes));
}

int File_WriteInt64(FILE *file, int64_t value)
{
    uint8_t bytes[8];
    return File_WriteBytes(file, bytes, Memory_Int64ToBuffer(&value, bytes));
}

int File_WriteFloat(FILE *file, float value)
{
    uint8_t bytes[4];
    return File_WriteBytes(file, bytes, Memory_Float32ToBuffer(&value, bytes));
}

int File_WriteDouble(FILE *file, double value)
{
    uint8_t bytes[8];
    return File_WriteBytes(file, bytes, Memory_Double64ToBuffer(&value, bytes));
}

int File_ReadUInt8(FILE *file, uint8_t *value)
{
    uint8_t bytes[1];
    // value is tested before the read, so a NULL pointer consumes nothing from the stream, and
    // *value is not touched when too few bytes are left. The other typed readers keep the same
    // order.
    if (!value || File_ReadBytes(file, bytes, 1) < 0)
        return -1;
    return Memory_ParseUInt8(bytes, value);
}

int File_ReadUInt16(FILE *file, uint16_t *value)
{
    uint8_t bytes[2];
    if (!value || File_ReadBytes(file, bytes, 2) < 0)
        return -1;
    return Memory_ParseUInt16(bytes, value);
}

int File_ReadUInt32(FILE *file, uint32_t *value)
{
    uint8_t bytes[4];
    if (!value || File_ReadBytes(file, bytes, 4) < 0)
        return -1;
    return Memory_ParseUInt32(bytes, value);
}

int File_ReadUInt64(FILE *file, uint64_t *value)
{
    uint8_t bytes[8];
    if (!value || File_ReadBytes(file, bytes, 8) < 0)
        return -1;
    return Memory_ParseUInt64(bytes, value);
}

int File_ReadInt8(FILE *file, int8_t *value)
{
    uint8_t bytes[1];
    if (!value || File_ReadBytes(file, bytes, 1) < 0)
        return -1;
    return Memory_ParseInt8(bytes, value);
}

int File_ReadInt16(FILE *file, int16_t *value)
{
    uint8_t bytes[2];
    if (!value || File_ReadBytes(file, bytes, 2) < 0)
        return -1;
    return Memory_ParseInt16(bytes, value);
}

int File_ReadInt32(FILE *file, int32_t *value)
{
    uint8_t bytes[4];
    if (!value || File_ReadBytes(file, bytes, 4) < 0)
        return -1;
    return Memory_ParseInt32(bytes, value);
}

int File_ReadInt64(FILE *file, int64_t *value)
{
    uint8_t bytes[8];
    if (!value || File_ReadBytes(file, bytes, 8) < 0)
        return -1;
    return Memory_ParseInt64(bytes, value);
}

int File_ReadFloat(FILE *file, float *value)
{
    uint8_t bytes[4];
    if (!value || File_ReadBytes(file, bytes, 4) < 0)
        return -1;
    return Memory_ParseFloat32(bytes, value);
}

int File_ReadDouble(FILE *file, double *value)
{
    uint8_t bytes[8];
    if (!value || File_ReadBytes(file, bytes, 8) < 0)
        return -1;
    return Memory_ParseDouble64(bytes, value);
}

/* ---- crash-safe replacement ---- */

static const char FILE_TEMP_SUFFIX[] = ".tmp";

/* A rename or a new file is only on the medium once the folder's entry is;
 * a failure here leaves the file in place, so it is not reported. */
void File_SyncFolder(const char *target)
{
    char folder[FOLDER_BUFFER_SIZE];
    snprintf(folder, sizeof(folder), "%s", target);
    // Cuts the copy down to its folder: "/a/b.txt" becomes "/a", "/b.txt" keeps its slash as "/",
    // and a bare "b.txt" becomes ".".
    char *slash = strrchr(folder, '/');
    if (slash == folder)
        folder[1] = 0;
    else if (slash)
        *slash = 0;
    else
        snprintf(folder, sizeof(folder), ".");
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

int File_WriteAllFd(int fd, const uint8_t *data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // write may take only part: if 6 of 10 bytes go out, the next round starts at data + 6
        // with 4 left. An interrupted call moved nothing, so the same range is tried again.
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -2;
        if (n == 0)
            return -3;
        done += (size_t)n;
    }
    return 0;
}

/* Puts the synced temporary file in place: rename, or for an exclusive
 * write a hard link, which fails when the file exists. A file system
 * without hard links falls back to a test and a rename. */
static int File_Place(const char *temp, const char *target, int exclusive)
{
    if (!exclusive)
        return rename(temp, target) == 0 ? 0 : -4;
    if (link(temp, target) == 0) {
        // After the link both names lead to the same file, so dropping the temporary name leaves
        // the target whole.
        unlink(temp);
        return 0;
    }
    if (errno == EEXIST)
        return 1;
    // Only errors that can mean hard links are not supported go on to the fallback; others, such
    // as a full disk, end as -4.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return -4;
    struct stat status;
    if (lstat(target, &status) == 0)
        return 1;
    return rename(temp, target) == 0 ? 0 : -4;
}

// The order carries the promise: write, sync, close, take the name, sync the folder. If the name
// were taken before the sync, a power cut could leave it on a file whose bytes never reached the
// medium.
int File_WriteAtomic(const char *path, const void *data, size_t length, unsigned mode, int exclusive)
{
    if (!path || (!data && length))
        return -1;
    char target[FOLDER_BUFFER_SIZE];
    const char *mapped = Folder_GetFullPath(path);
    if (!mapped || !mapped[0] || snprintf(target, sizeof(target), "%s", mapped) >= (int)sizeof(target))
        return -1;
    // The suffix size includes its NUL, so the longest target still fits with ".tmp" and cannot be
    // cut to another name.
    char temp[FOLDER_BUFFER_SIZE + sizeof(FILE_TEMP_SUFFIX)];
    snprintf(temp, sizeof(temp), "%s%s", target, FILE_TEMP_SUFFIX);

    struct stat status;
    // An early answer that saves the writing; File_Place decides again, as the file may appear in
    // the meantime.
    if (exclusive && lstat(target, &status) == 0)
        return 1;

    /* A copy left by a power cut is stale: it never took the file's place. */
    unlink(temp);
    // O_EXCL refuses a name that still exists, so a temporary file that could not be removed, or
    // that another writer just made, ends in -1 instead of being shared. The process umask still
    // applies to mode.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        return -1;
    int result = File_WriteAllFd(fd, (const uint8_t *)data, length);
    if (result == 0 && g_File_Sync(fd) != 0)
        result = -4;
    if (close(fd) != 0 && result == 0)
        result = -4;
    if (result == 0)
        result = File_Place(temp, target, exclusive);
    if (result != 0) {
        // unlink may change errno, so the cause is saved around it. Result 1 passes here too: the
        // temporary file also goes when the target already exists.
        int cause = errno;
        unlink(temp);
        errno = cause;
        return result;
    }
    File_SyncFolder(target);
    return 0;
}
