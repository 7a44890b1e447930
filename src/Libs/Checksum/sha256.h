/* SHA-256 (FIPS 180-4): session key material, bundle and manifest digests. */
#pragma once

#include <stdint.h>

#include <mbedtls/sha256.h>

typedef struct sha256_hash_context {
    mbedtls_sha256_context sha;
} sha256_hash_context;

/* 0, or non-zero when the step failed. */
int sha256_hash_init(sha256_hash_context *ctx);
int sha256_hash_update(sha256_hash_context *ctx, const void *data, uint32_t length);
/* Writes the 32-byte digest and wipes the context. */
int sha256_hash_final(sha256_hash_context *ctx, uint8_t out[32]);

/* SHA-256 of the file at the path as given (not mapped onto the data
 * folder): 0; -1 the file cannot be opened ("r+b") or sized; -2 the file
 * ended before its size was read (out is then not written). */
int sha256_hash_file(const char *path, uint8_t out[32]);
