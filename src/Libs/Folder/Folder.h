/* Paths and folders.
 *
 * The working directory is the data folder and the data root is the empty
 * prefix: relative paths stay relative to it, absolute platform paths go
 * through Platform_Path so a sandbox can move them. Every File_ and Folder_
 * function maps its path here itself, so callers pass the path as they
 * know it and never map it twice.
 *
 * A path with a ".." component maps to the empty text, and so does one
 * that does not fit the buffer: every open of it then fails, instead of
 * reaching outside its folder or touching a cut-off name. */
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

constexpr unsigned FOLDER_BUFFER_SIZE = 1024;
constexpr unsigned FOLDER_PATH_SIZE = 4096;     /* listing paths, with the NUL */
constexpr unsigned FOLDER_NAME_SIZE = 256;      /* entry names, with the NUL */

/* Holds the result of Folder_GetFullPath until the next call; a caller that
 * needs two mapped paths at once copies the first. */
extern char g_FolderBuffer[FOLDER_BUFFER_SIZE];

/* The mapped path in g_FolderBuffer, runs of "/" collapsed. g_FolderBuffer
 * itself is taken as already mapped. NULL returns the buffer unchanged. */
char *Folder_GetFullPath(const char *path);
void Folder_RemoveDoubleSlashes(void);          /* in g_FolderBuffer, in place */

/* For a name from outside (an id, a file name in a request) before it is
 * joined into a path: 1 when it is not empty, holds no "/", and is not "."
 * or "..", else 0. */
int Folder_IsSafeName(const char *name);

/* Creates the folder and every missing parent. Identity folders (under
 * "/etc/vexa") are made 0700 by their callers.
 * 0 created, 1 already there, -1 failed / NULL / empty / too long. */
int Folder_Create(const char *path, mode_t mode = 0777);
/* Folder_Create on every "/"-prefix, then the whole path.
 * 0, -1 empty or too long path, or the folder could not be made. */
int Folder_CreateRecursive(const char *path, mode_t mode = 0777);

int Folder_Exists(const char *path);            /* 1 when it can be listed, else 0 */
int Folder_isEmpty(const char *path);           /* 1 only "." and ".." (or unlistable), else 0 */

/* Copies the tree; symbolic links and special files are skipped.
 * 0, -1 a destination subfolder failed or already existed,
 * -2 a subfolder copy failed, -3 a file copy failed. */
int Folder_Copy(const char *source, const char *destination);

/* Removes the contents, then the folder.
 * 0, -1 emptying failed (logged), -2 the folder itself stays,
 * -3 refused: "", "/", the data folder or one that holds it. */
int Folder_Remove(const char *path);
/* Removes everything inside (not the folder), depth first, never through a
 * symbolic link: a link is removed as a link, its target is untouched.
 * 0 (also when it cannot be listed, and for ""), -1 a subfolder failed,
 * -2 a file failed, -3 refused: "/", the data folder or one that holds it. */
int Folder_RemoveAll(const char *path);

int Folder_Move(const char *from, const char *to);      /* 0, -1 */
int Folder_Rename(const char *from, const char *to);    /* 0, -1 */

/* One listing. "." and ".." are included; entries come in the directory's
 * own order. Use: Folder_Open; while Folder_HasNext: Folder_ReadItem (skip
 * the entry on -1), use it, Folder_Next; Folder_Close. */
typedef struct FolderIterator {
    char path[FOLDER_PATH_SIZE];        /* as the caller gave it */
    int hasNext;
    DIR *directory;
    struct dirent *entry;
} FolderIterator;

typedef struct FolderItem {
    /* folder path, "/", name: in the caller's terms, ready for File_ and
     * Folder_ functions (which map it) */
    char path[FOLDER_PATH_SIZE];
    char name[FOLDER_NAME_SIZE];
    const char *extension;              /* after the last "." of name, or its empty end */
    int isDirectory;                    /* from stat, following links */
    int isFile;
    struct stat status;
    uint8_t directory;                  /* isDirectory as one byte */
    const char *relativePath;           /* path without one leading "/" */
    const char *fileName;               /* name */
} FolderItem;

int Folder_Open(FolderIterator *iterator, const char *path);   /* 0, -1 empty / too long / cannot open */
int Folder_HasNext(FolderIterator *iterator);                   /* 1 while an entry is current */
/* 0, -1 no entry, path or name too long, or no status */
int Folder_ReadItem(FolderIterator *iterator, FolderItem *item);
int Folder_Next(FolderIterator *iterator);                      /* 0, -1 no current entry */
void Folder_Close(FolderIterator *iterator);                    /* NULL is ignored */
