/* MD5 (RFC 1321): file integrity, HTTP digest authentication and
 * name-derived uuids. */
#pragma once

#include <stdint.h>

#include <mbedtls/md5.h>

typedef struct MD5_Context {
    mbedtls_md5_context md5;
} MD5_Context;

/* 0, or -1 when the digest could not be started or fed. */
int MD5_Init(MD5_Context *ctx);
int MD5_Update(MD5_Context *ctx, const void *data, uint32_t length);
/* Writes the 16-byte digest and wipes the context; 0 or -1. */
int MD5_Final(uint8_t out[16], MD5_Context *ctx);

/* The digest of the bytes as 32 lower-case hex characters in
 * g_StringBuffer. */
char *MD5_HashToString(const void *data, uint32_t length);

/* The file's digest (File_Hash) as hex text in g_StringBuffer; a file that
 * cannot be hashed gives the text of the all-zero digest. */
char *MD5_HashFileToString(const char *path);
/* memcmp of the two files' digests, 0 when equal; a file that cannot be
 * hashed counts with the all-zero digest. */
int MD5_CompareFiles(const char *pathA, const char *pathB);
/* 1 the file's digest equals the given one, 0 it differs, 255 the file
 * cannot be hashed; callers accept only 1. */
int MD5_ValidateFile(const char *path, const uint8_t digest[16]);
