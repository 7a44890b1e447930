#include "Libs/uuid/uuid.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Codec/hex.h"

#include <mbedtls/sha1.h>
#include <string.h>
#include <uuid/uuid.h>

static const char uuid_digits[] = "0123456789abcdef";

uint8_t *uuid_GetData(uuid *u)
{
    return u->data;
}

int uuid_ToString(const void *data, char *out)
{
    const uint8_t *bytes = (const uint8_t *)data;
    int o = 0;
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[o++] = '-';
        out[o++] = uuid_digits[bytes[i] >> 4];
        out[o++] = uuid_digits[bytes[i] & 0x0F];
    }
    out[o] = 0;
    return 0;
}

int uuid_ToStringEx(const void *data, char *out)
{
    const uint8_t *bytes = (const uint8_t *)data;
    for (int i = 0; i < 16; i++) {
        out[2 * i] = uuid_digits[bytes[i] >> 4];
        out[2 * i + 1] = uuid_digits[bytes[i] & 0x0F];
    }
    out[32] = 0;
    return 0;
}

void uuid_Update(uuid *u)
{
    uuid_ToString(u->data, u->text);
}

void uuid_Set(uuid *u, const void *data16)
{
    memmove(u->data, data16, UUID_SIZE);
    uuid_Update(u);
}

void uuid_SetData(uuid *u, const void *bytes, uint32_t count)
{
    if (count > UUID_SIZE)
        count = UUID_SIZE;
    if (count)
        memmove(u->data, bytes, count);
    uuid_Update(u);
}

void uuid_Copy(uuid *dst, const uuid *src)
{
    uuid_Set(dst, src->data);
}

void uuid_Export(void *out16, const uuid *u)
{
    memmove(out16, u->data, UUID_SIZE);
}

void uuid_Clear(uuid *u)
{
    memset(u->data, 0, UUID_SIZE);
    uuid_Update(u);
}

int uuid_IsEmpty(const void *data16)
{
    const uint8_t *bytes = (const uint8_t *)data16;
    for (unsigned i = 0; i < UUID_SIZE; i++) {
        if (bytes[i])
            return 0;
    }
    return 1;
}

int uuid_ValidateData(const void *bytes, uint32_t count)
{
    if (!bytes || count != UUID_SIZE)
        return 0;
    return uuid_IsEmpty(bytes) ? 0 : 1;
}

int uuid_Compare(const uuid *a, const uuid *b)
{
    return memcmp(a->data, b->data, UUID_SIZE);
}

void uuid_Generate(uuid *u)
{
    uuid_generate_random(u->data);
    uuid_Update(u);
}

/* Only the first 36 characters count, so a uuid inside longer text (such
 * as "UUID(...)") parses as long as its own dashes sit where they belong;
 * one dash at a standard position is enough to call the text a uuid. */
int uuid_ParseL(uuid *u, const char *text)
{
    if (!u || !text)
        return -1;
    size_t length = strlen(text);
    if (length < 36)
        return -1;
    if (text[8] != '-' && text[13] != '-' && text[18] != '-' && text[23] != '-')
        return -2;
    size_t end = length % 2 ? length - 1 : length;
    size_t position = 0;
    unsigned count = 0;
    int result = 0;
    while (text[position] && text[position + 1] && position < end && count < UUID_SIZE) {
        if (text[position] == '-') {
            position++;
            continue;
        }
        int high = hex_DigitValue(text[position]);
        int low = hex_DigitValue(text[position + 1]);
        if (high < 0 || low < 0) {
            result = -3;
            break;
        }
        u->data[count++] = (uint8_t)(high * 16 + low);
        position += 2;
    }
    /* Refreshed on failure too: the bytes already stored must never sit
     * beside the text of the previous value. */
    uuid_Update(u);
    return result ? result : (int)position;
}

int uuid_Parse(uuid *u, const char *text)
{
    return uuid_ParseL(u, text) == 36 ? 0 : 1;
}

int uuid_tryParse(uuid *u, const char *text)
{
    return uuid_Parse(u, text) == 0 ? 1 : 0;
}

int uuid_Validate(const char *text)
{
    if (!text || strlen(text) != 36)
        return 0;
    for (int i = 0; i < 36; i++) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : hex_DigitValue(text[i]) < 0)
            return 0;
    }
    return 1;
}

int uuid_GenerateHash(uuid *u, const char *text)
{
    if (!u || !text)
        return -1;
    uint8_t digest[16];
    MD5_Context ctx;
    if (MD5_Init(&ctx) != 0 || MD5_Update(&ctx, text, (uint32_t)strlen(text)) != 0 ||
        MD5_Final(digest, &ctx) != 0)
        return -1;
    uuid_Set(u, digest);
    return 0;
}

int uuid_GenerateV5(uuid *u, const void *namespace16, const void *name, int nameLength)
{
    if (!u || !namespace16 || nameLength < 0 || (!name && nameLength != 0))
        return -1;
    uint8_t digest[20];
    mbedtls_sha1_context ctx;
    mbedtls_sha1_init(&ctx);
    int failed = mbedtls_sha1_starts_ret(&ctx);
    if (!failed)
        failed = mbedtls_sha1_update_ret(&ctx, (const unsigned char *)namespace16, UUID_SIZE);
    if (!failed && nameLength > 0)
        failed = mbedtls_sha1_update_ret(&ctx, (const unsigned char *)name, (size_t)nameLength);
    if (!failed)
        failed = mbedtls_sha1_finish_ret(&ctx, digest);
    mbedtls_sha1_free(&ctx);
    if (failed)
        return -2;
    digest[6] = (uint8_t)((digest[6] & 0x0F) | 0x50);
    digest[8] = (uint8_t)((digest[8] & 0x3F) | 0x80);
    uuid_Set(u, digest);
    return 0;
}
