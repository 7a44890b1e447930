#include "Libs/Checksum/sha256.h"
#include "Libs/File/File.h"

#include <stdio.h>

int sha256_hash_init(sha256_hash_context *ctx)
{
    mbedtls_sha256_init(&ctx->sha);
    return mbedtls_sha256_starts_ret(&ctx->sha, 0);
}

int sha256_hash_update(sha256_hash_context *ctx, const void *data, uint32_t length)
{
    if (length == 0)
        return 0;
    return mbedtls_sha256_update_ret(&ctx->sha, (const unsigned char *)data, length);
}

int sha256_hash_final(sha256_hash_context *ctx, uint8_t out[32])
{
    int result = mbedtls_sha256_finish_ret(&ctx->sha, out);
    mbedtls_sha256_free(&ctx->sha);
    return result;
}

/* Reads in chunks of 64 bytes, one SHA-256 block, so the stack stays
 * small. */
int sha256_hash_file(const char *path, uint8_t out[32])
{
    if (!path)
        return -1;
    FILE *file = fopen(path, "r+b");
    if (!file)
        return -1;
    /* 64-bit, not long: a file past 2 GiB hashes on the 32-bit board too. */
    int64_t size = File_GetSize(file);
    if (size < 0) {
        fclose(file);
        return -1;
    }

    sha256_hash_context ctx;
    bool failed = sha256_hash_init(&ctx) != 0;
    bool cutShort = false;
    int64_t done = 0;
    uint8_t chunk[64];
    while (!failed && done < size) {
        size_t want = size - done < (int64_t)sizeof(chunk) ? (size_t)(size - done) : sizeof(chunk);
        size_t got = fread(chunk, 1, want, file);
        /* A file that shrinks under us or a read error must not end in a
         * digest of what happened to be read. */
        if (got == 0) {
            cutShort = true;
            break;
        }
        failed = sha256_hash_update(&ctx, chunk, (uint32_t)got) != 0;
        done += (int64_t)got;
    }
    fclose(file);
    if (failed || cutShort) {
        mbedtls_sha256_free(&ctx.sha);
        return cutShort ? -2 : -1;
    }
    return sha256_hash_final(&ctx, out) == 0 ? 0 : -1;
}
