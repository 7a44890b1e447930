/* The device's wrap key: 32 random bytes that lock its private key. It lives
 * in "/etc/wrap.key" (kept by system upgrades) or, when that file cannot be
 * made, in "<name>.key" in the working folder. It is made once and never
 * overwritten: a private key locked under it would otherwise be lost. The
 * global file wins whenever it exists. */
#pragma once

#include <stdint.h>

constexpr uint32_t WRAP_KEY_SIZE = 32;
extern const char *const WRAP_KEY_PATH;      /* "/etc/wrap.key" */

/* 0; 1 neither "/etc/wrap.key" nor "<name>.key" exists; -2 not 32 bytes;
 * -3 does not open; -4 short read. The file is opened read-only. */
int wrap_key_read(const char *name, uint8_t out[32]);
/* Creates the key file exclusively, crash-safe, mode 0600.
 * 0 written; 1 "/etc/wrap.key" (or, in the fallback, "<name>.key") already
 * exists and is left untouched; -1 no file could be created; -2 short write. */
int wrap_key_write(const char *name, const uint8_t key[32]);
/* 0 with the existing key when wrap_key_read finds one; else 1 with 32 new
 * random bytes for the caller to store with wrap_key_write (which keeps an
 * existing file, so a key that could not be read is never replaced). */
int wrap_key_generate(const char *name, uint8_t out[32]);

/* 1 when the path (through Folder_GetFullPath) exists, else 0. */
int File_Exist(const char *path);
