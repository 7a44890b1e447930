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

/* File_WriteAtomic with KEYFILE_MODE: its codes. */
int KeyFile_Write(const char *path, const void *data, size_t length, int exclusive);

/* Mode of a new passphrase file, wrap key or key record. */
constexpr unsigned KEYFILE_MODE = 0600;
