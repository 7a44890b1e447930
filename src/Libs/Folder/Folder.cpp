#include "Libs/Folder/Folder.h"

#include "Libs/File/File.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *const FOLDER_TAG = "Folder";

char g_FolderBuffer[FOLDER_BUFFER_SIZE];

static int Folder_IsDotEntry(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

/* A ".." component would let an id or a file name from a request climb out
 * of the folder it is joined into. */
static int Folder_HasParentStep(const char *path)
{
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.')
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

char *Folder_GetFullPath(const char *path)
{
    if (!path)
        return g_FolderBuffer;
    if (Folder_HasParentStep(path)) {
        g_FolderBuffer[0] = 0;
        return g_FolderBuffer;
    }
    const char *source = path;
    if (path != g_FolderBuffer && path[0] == '/')
        source = Platform_Path(path);

    /* Collapsing while copying also works in place (the write position
     * never passes the read position). A path that does not fit is refused
     * whole: a cut-off name could be another file. */
    size_t out = 0;
    char previous = 0;
    for (const char *p = source; *p; p++) {
        if (*p == '/' && previous == '/')
            continue;
        if (out >= FOLDER_BUFFER_SIZE - 1) {
            g_FolderBuffer[0] = 0;
            return g_FolderBuffer;
        }
        previous = *p;
        g_FolderBuffer[out++] = *p;
    }
    g_FolderBuffer[out] = 0;
    return g_FolderBuffer;
}

void Folder_RemoveDoubleSlashes(void)
{
    size_t out = 0;
    char previous = 0;
    for (size_t in = 0; g_FolderBuffer[in]; in++) {
        if (g_FolderBuffer[in] == '/' && previous == '/')
            continue;
        previous = g_FolderBuffer[in];
        g_FolderBuffer[out++] = previous;
    }
    g_FolderBuffer[out] = 0;
}

int Folder_IsSafeName(const char *name)
{
    if (!name || !name[0])
        return 0;
    if (strchr(name, '/'))
        return 0;
    return !Folder_IsDotEntry(name);
}

/* One mkdir of the mapped path. A name that exists but is not a folder is
 * a failure: reporting it as "already there" would send the caller's files
 * into nothing. */
static int Folder_MakeOne(const char *path, mode_t mode)
{
    const char *mapped = Folder_GetFullPath(path);
    /* A new folder is only on the medium once its parent's entry is: a
     * power cut would otherwise take it with every file saved into it. */
    if (mkdir(mapped, mode) == 0) {
        File_SyncFolder(mapped);
        return 0;
    }
    int error = errno;
    struct stat status;
    if (error == EEXIST && stat(mapped, &status) == 0 && S_ISDIR(status.st_mode))
        return 1;
    NLOG_ERR(FOLDER_TAG, "mkdir(%s) failed: %i", mapped, error);
    return -1;
}

int Folder_Create(const char *path, mode_t mode)
{
    if (!path || !path[0])
        return -1;
    size_t length = strnlen(path, FOLDER_BUFFER_SIZE);
    if (length >= FOLDER_BUFFER_SIZE)
        return -1;
    WStackRun_GuardFilesystem("Folder_Create", Folder_GetFullPath(path));

    char prefix[FOLDER_BUFFER_SIZE];
    for (size_t i = 1; i < length; i++) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        memcpy(prefix, path, i);
        prefix[i] = 0;
        if (Folder_MakeOne(prefix, mode) < 0)
            return -1;
    }
    return Folder_MakeOne(path, mode);
}

int Folder_CreateRecursive(const char *path, mode_t mode)
{
    if (!path || !Folder_GetFullPath(path)[0])
        return -1;
    size_t length = strnlen(path, FOLDER_BUFFER_SIZE);
    if (length >= FOLDER_BUFFER_SIZE)
        return -1;
    char prefix[FOLDER_BUFFER_SIZE];
    for (size_t i = 1; i < length; i++) {
        if (path[i] != '/')
            continue;
        memcpy(prefix, path, i);
        prefix[i] = 0;
        Folder_Create(prefix, mode);
    }
    return Folder_Create(path, mode) < 0 ? -1 : 0;
}

int Folder_Exists(const char *path)
{
    if (!path)
        return 0;
    DIR *directory = opendir(Folder_GetFullPath(path));
    if (!directory)
        return 0;
    closedir(directory);
    return 1;
}

int Folder_isEmpty(const char *path)
{
    if (!path)
        return 1;
    DIR *directory = opendir(Folder_GetFullPath(path));
    if (!directory)
        return 1;
    int empty = 1;
    struct dirent *entry;
    while (empty && (entry = readdir(directory)) != NULL)
        empty = Folder_IsDotEntry(entry->d_name);
    closedir(directory);
    return empty;
}

/* Removing and copying trees open every level without following a link, so
 * a link planted inside a tree cannot lead them into another one. */
static DIR *Folder_OpenNoFollow(const char *path)
{
    int fd = open(Folder_GetFullPath(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    DIR *directory = fdopendir(fd);
    if (!directory)
        close(fd);
    return directory;
}

/* folder "/" name into out; -1 when it does not fit. */
static int Folder_JoinPath(char *out, size_t size, const char *folder, const char *name)
{
    int written = snprintf(out, size, "%s/%s", folder, name);
    return written < 0 || (size_t)written >= size ? -1 : 0;
}

/* The root, the platform root, the data folder and any folder holding it:
 * emptying one of those would wipe the controller's own files. */
static int Folder_IsProtected(const char *path)
{
    const char *mapped = Folder_GetFullPath(path);
    if (!mapped[0])
        return 1;
    char resolved[PATH_MAX];
    if (!realpath(mapped, resolved))
        return 0;
    char root[PATH_MAX];
    if (realpath(Platform_Path("/"), root) && strcmp(resolved, root) == 0)
        return 1;
    char data[PATH_MAX];
    if (!getcwd(data, sizeof(data)))
        return 1;
    size_t length = strlen(resolved);
    if (length == 1)
        return 1;
    return strncmp(data, resolved, length) == 0 && (data[length] == 0 || data[length] == '/');
}

static int Folder_RemoveEntry(DIR *directory, const char *folder, const char *name)
{
    struct stat status;
    if (fstatat(dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -2;
    int isDirectory = S_ISDIR(status.st_mode);
    char child[FOLDER_BUFFER_SIZE];
    if (Folder_JoinPath(child, sizeof(child), folder, name) != 0)
        return isDirectory ? -1 : -2;
    if (isDirectory)
        return Folder_Remove(child) == 0 ? 0 : -1;
    return File_Remove(child) == 0 ? 0 : -2;
}

int Folder_RemoveAll(const char *path)
{
    if (!path || !path[0])
        return 0;
    if (Folder_IsProtected(path))
        return -3;
    DIR *directory = Folder_OpenNoFollow(path);
    if (!directory)
        return 0;
    int result = 0;
    struct dirent *entry;
    while (result == 0 && (entry = readdir(directory)) != NULL) {
        if (!Folder_IsDotEntry(entry->d_name))
            result = Folder_RemoveEntry(directory, path, entry->d_name);
    }
    closedir(directory);
    return result;
}

int Folder_Remove(const char *path)
{
    if (!path || Folder_IsProtected(path))
        return -3;
    int result = Folder_RemoveAll(path);
    if (result != 0) {
        NLOG_ERR(FOLDER_TAG, "Failed to remove folder %s. Folder_RemoveAll returned errorcode: %i", path, result);
        return -1;
    }
    return rmdir(Folder_GetFullPath(path)) == 0 ? 0 : -2;
}

static int Folder_CopyEntry(DIR *directory, const char *source, const char *name, wString *target)
{
    struct stat status;
    if (fstatat(dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    /* Links and special files are not copied: a link could carry a file
     * from outside the tree into the copy, and a pipe would block. */
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
        return 0;
    char child[FOLDER_BUFFER_SIZE];
    int isDirectory = S_ISDIR(status.st_mode);
    if (Folder_JoinPath(child, sizeof(child), source, name) != 0)
        return isDirectory ? -2 : -3;
    if (!isDirectory)
        return File_Copy(child, target->text) == 0 ? 0 : -3;
    if (Folder_Create(target->text) != 0)
        return -1;
    return Folder_Copy(child, target->text) == 0 ? 0 : -2;
}

int Folder_Copy(const char *source, const char *destination)
{
    if (!source || !destination || !destination[0])
        return -1;
    Folder_Create(destination);
    DIR *directory = Folder_OpenNoFollow(source);
    if (!directory)
        return 0;
    wString target;
    if (wString_Initialize(&target, 64) != 0) {
        closedir(directory);
        return -1;
    }
    size_t length = strlen(destination);
    int separate = destination[length - 1] != '/';
    int result = 0;
    struct dirent *entry;
    while (result == 0 && (entry = readdir(directory)) != NULL) {
        if (Folder_IsDotEntry(entry->d_name))
            continue;
        wString_Clear(&target);
        /* The destination is kept in the caller's terms: each File_ and
         * Folder_ call maps it once. */
        if (wString_Put(&target, destination) != 0 || (separate && wString_Put(&target, "/") != 0) ||
            wString_Put(&target, entry->d_name) != 0) {
            result = -1;
            break;
        }
        result = Folder_CopyEntry(directory, source, entry->d_name, &target);
    }
    wString_Dispose(&target);
    closedir(directory);
    return result;
}

int Folder_Move(const char *from, const char *to)
{
    if (!from || !to)
        return -1;
    char mappedFrom[FOLDER_BUFFER_SIZE];
    snprintf(mappedFrom, sizeof(mappedFrom), "%s", Folder_GetFullPath(from));
    return rename(mappedFrom, Folder_GetFullPath(to)) == 0 ? 0 : -1;
}

int Folder_Rename(const char *from, const char *to)
{
    return Folder_Move(from, to);
}

int Folder_Open(FolderIterator *iterator, const char *path)
{
    if (!iterator)
        return -1;
    memset(iterator, 0, sizeof(*iterator));
    if (!path || !path[0])
        return -1;
    size_t length = strnlen(path, FOLDER_PATH_SIZE);
    if (length >= FOLDER_PATH_SIZE)
        return -1;
    iterator->directory = opendir(Folder_GetFullPath(path));
    if (!iterator->directory)
        return -1;
    memcpy(iterator->path, path, length + 1);
    iterator->entry = readdir(iterator->directory);
    iterator->hasNext = iterator->entry != NULL;
    return 0;
}

int Folder_HasNext(FolderIterator *iterator)
{
    return iterator && iterator->hasNext && iterator->entry ? 1 : 0;
}

int Folder_ReadItem(FolderIterator *iterator, FolderItem *item)
{
    if (!iterator || !item || !iterator->entry)
        return -1;
    const char *name = iterator->entry->d_name;
    size_t nameLength = strlen(name);
    if (nameLength >= FOLDER_NAME_SIZE)
        return -1;
    if (Folder_JoinPath(item->path, sizeof(item->path), iterator->path, name) != 0)
        return -1;
    /* Relative to the open listing: the caller's path is not mapped again. */
    if (fstatat(dirfd(iterator->directory), name, &item->status, 0) != 0)
        return -1;
    memcpy(item->name, name, nameLength + 1);
    const char *dot = strrchr(item->name, '.');
    item->extension = dot ? dot + 1 : item->name + nameLength;
    item->isDirectory = S_ISDIR(item->status.st_mode) ? 1 : 0;
    item->isFile = S_ISREG(item->status.st_mode) ? 1 : 0;
    item->directory = (uint8_t)item->isDirectory;
    item->relativePath = item->path[0] == '/' ? item->path + 1 : item->path;
    item->fileName = item->name;
    return 0;
}

int Folder_Next(FolderIterator *iterator)
{
    if (!iterator || !iterator->entry)
        return -1;
    iterator->entry = readdir(iterator->directory);
    iterator->hasNext = iterator->entry != NULL;
    return 0;
}

void Folder_Close(FolderIterator *iterator)
{
    if (!iterator)
        return;
    if (iterator->directory)
        closedir(iterator->directory);
    memset(iterator, 0, sizeof(*iterator));
}
