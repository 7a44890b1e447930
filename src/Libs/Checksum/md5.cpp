/*
 * Wraps the mbedtls MD5 calls as start, feed and finish, and builds the buffer and file helpers on
 * top. The file helpers share one routine that replaces a failed hash with zeros, so they always
 * have a digest to print or compare.
 */
#include "Libs/Checksum/md5.h"

#include "Libs/Codec/hex.h"
#include "Libs/File/File.h"

#include <string.h>

int MD5_Init(MD5_Context *ctx)
{
    mbedtls_md5_init(&ctx->md5);
    return mbedtls_md5_starts_ret(&ctx->md5) == 0 ? 0 : -1;
}

int MD5_Update(MD5_Context *ctx, const void *data, uint32_t length)
{
    // An empty piece does not change the digest, so data may be null here.
    if (length == 0)
        return 0;
    return mbedtls_md5_update_ret(&ctx->md5, (const unsigned char *)data, length) == 0 ? 0 : -1;
}

int MD5_Final(uint8_t out[16], MD5_Context *ctx)
{
    int result = mbedtls_md5_finish_ret(&ctx->md5, out) == 0 ? 0 : -1;
    // Freed whether or not finishing worked; the context needs MD5_Init before it is used again.
    mbedtls_md5_free(&ctx->md5);
    return result;
}

char *MD5_HashToString(const void *data, uint32_t length)
{
    uint8_t digest[16];
    MD5_Context ctx;
    // The steps stop at the first failure, and the digest is then zeroed so that no uninitialised
    // bytes are printed.
    if (MD5_Init(&ctx) != 0 || MD5_Update(&ctx, data, length) != 0 || MD5_Final(digest, &ctx) != 0)
        memset(digest, 0, sizeof(digest));
    return hex_toString(digest, sizeof(digest));
}

/* A file that cannot be hashed stands for the all-zero digest. */
static int MD5_HashFileOrZero(const char *path, uint8_t digest[16])
{
    int result = File_Hash(nullptr, path, digest);
    if (result != 0)
        memset(digest, 0, 16);
    return result;
}

char *MD5_HashFileToString(const char *path)
{
    uint8_t digest[16];
    MD5_HashFileOrZero(path, digest);
    return hex_toString(digest, sizeof(digest));
}

int MD5_CompareFiles(const char *pathA, const char *pathB)
{
    uint8_t a[16];
    uint8_t b[16];
    MD5_HashFileOrZero(pathA, a);
    MD5_HashFileOrZero(pathB, b);
    return memcmp(a, b, sizeof(a));
}

int MD5_ValidateFile(const char *path, const uint8_t digest[16])
{
    uint8_t actual[16];
    // Tests the result code, so the zeros left by a failed hash are never compared with the given
    // digest.
    if (!digest || MD5_HashFileOrZero(path, actual) != 0)
        return 255;
    return memcmp(actual, digest, sizeof(actual)) == 0 ? 1 : 0;
}
