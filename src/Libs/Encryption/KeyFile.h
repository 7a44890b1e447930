/* Writing key material to the medium so that a power cut leaves either the
 * old file or the new one, never a half-written key: the bytes go to the
 * name with ".tmp" appended (mode 0600), are synced, and only then take the
 * place of the file; the folder is synced after that. Readers never look at
 * the ".tmp" name, so a copy a power cut interrupted is ignored and replaced
 * by the next write.
 *
 * Paths are platform or working-folder paths as the File functions take
 * them (mapped through Folder_GetFullPath here). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* With exclusive set the file is only ever created: an existing file is left
 * untouched (hard link instead of rename, so two writers cannot both win).
 * 0 written; 1 exclusive and the file exists; -1 the temporary file cannot
 * be created (or the path maps to nothing); -2 write error;
 * -3 short write (nothing more was taken); -4 sync, rename or link failed;
 * the temporary file is removed on every failure, errno kept for the log. */
int KeyFile_Write(const char *path, const void *data, size_t length, int exclusive);

/* What KeyFile_Write syncs the temporary file with (fsync); tests replace it
 * to see that a failed sync never replaces the file. */
extern int (*g_KeyFile_Sync)(int fd);

/* Mode of a new passphrase file, wrap key or key record. */
constexpr unsigned KEYFILE_MODE = 0600;
