#include "Libs/Encryption/KeyFile.h"

#include "Libs/Folder/Folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int (*g_KeyFile_Sync)(int fd) = fsync;

static const char KEYFILE_TEMP_SUFFIX[] = ".tmp";

/* The rename is only on the medium once the folder's entry is; a failure
 * here leaves the new file in place, so it is not reported. */
static void KeyFile_SyncFolder(const char *target)
{
    char folder[FOLDER_BUFFER_SIZE];
    snprintf(folder, sizeof(folder), "%s", target);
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

static int KeyFile_WriteAll(int fd, const uint8_t *data, size_t length)
{
    size_t done = 0;
    while (done < length) {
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
static int KeyFile_Place(const char *temp, const char *target, int exclusive)
{
    if (!exclusive)
        return rename(temp, target) == 0 ? 0 : -4;
    if (link(temp, target) == 0) {
        unlink(temp);
        return 0;
    }
    if (errno == EEXIST)
        return 1;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return -4;
    struct stat status;
    if (lstat(target, &status) == 0)
        return 1;
    return rename(temp, target) == 0 ? 0 : -4;
}

int KeyFile_Write(const char *path, const void *data, size_t length, int exclusive)
{
    if (!path || (!data && length))
        return -1;
    char target[FOLDER_BUFFER_SIZE];
    const char *mapped = Folder_GetFullPath(path);
    if (!mapped || !mapped[0] || snprintf(target, sizeof(target), "%s", mapped) >= (int)sizeof(target))
        return -1;
    char temp[FOLDER_BUFFER_SIZE + sizeof(KEYFILE_TEMP_SUFFIX)];
    snprintf(temp, sizeof(temp), "%s%s", target, KEYFILE_TEMP_SUFFIX);

    struct stat status;
    if (exclusive && lstat(target, &status) == 0)
        return 1;

    /* A copy left by a power cut is stale: it never took the file's place. */
    unlink(temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, KEYFILE_MODE);
    if (fd < 0)
        return -1;
    int result = KeyFile_WriteAll(fd, (const uint8_t *)data, length);
    if (result == 0 && g_KeyFile_Sync(fd) != 0)
        result = -4;
    if (close(fd) != 0 && result == 0)
        result = -4;
    if (result == 0)
        result = KeyFile_Place(temp, target, exclusive);
    if (result != 0) {
        int cause = errno;
        unlink(temp);
        errno = cause;
        return result;
    }
    KeyFile_SyncFolder(target);
    return 0;
}
