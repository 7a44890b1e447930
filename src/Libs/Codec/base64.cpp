#include "Libs/Codec/base64.h"

static const char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t base64_length(uint32_t n)
{
    return (n + 2) / 3 * 4;
}

int base64_encode_s(const void *data, uint32_t length, char *out, int size)
{
    if (!out || (!data && length))
        return -1;
    uint32_t encoded = base64_length(length);
    if (size > 0 && (uint32_t)size <= encoded)
        return -1;
    const uint8_t *in = (const uint8_t *)data;
    uint32_t o = 0;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        out[o++] = base64_alphabet[group >> 18 & 0x3F];
        out[o++] = base64_alphabet[group >> 12 & 0x3F];
        out[o++] = base64_alphabet[group >> 6 & 0x3F];
        out[o++] = base64_alphabet[group & 0x3F];
    }
    uint32_t rest = length - i;
    if (rest) {
        uint32_t group = (uint32_t)in[i] << 16;
        if (rest == 2)
            group |= (uint32_t)in[i + 1] << 8;
        out[o++] = base64_alphabet[group >> 18 & 0x3F];
        out[o++] = base64_alphabet[group >> 12 & 0x3F];
        out[o++] = rest == 2 ? base64_alphabet[group >> 6 & 0x3F] : '=';
        out[o++] = '=';
    }
    out[o] = 0;
    return (int)o;
}

int base64_encode_w(const void *data, uint32_t length, char *out)
{
    return base64_encode_s(data, length, out, 0);
}

static int base64_Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int base64_decode_s(const char *text, uint32_t length, uint8_t *out, int size)
{
    if (!out || (!text && length))
        return -1;
    /* Measure first, so that a refused decoding writes nothing at all. */
    uint32_t characters = 0;
    while (characters < length && base64_Value(text[characters]) >= 0)
        characters++;
    uint32_t rest = characters % 4;
    uint32_t bytes = characters / 4 * 3 + (rest == 3 ? 2 : rest == 2 ? 1 : 0);
    if (size > 0 && bytes > (uint32_t)size)
        return -1;

    uint32_t o = 0;
    uint32_t group = 0;
    for (uint32_t i = 0; i < characters; i++) {
        group = group << 6 | (uint32_t)base64_Value(text[i]);
        if (i % 4 == 3) {
            out[o++] = (uint8_t)(group >> 16);
            out[o++] = (uint8_t)(group >> 8);
            out[o++] = (uint8_t)group;
            group = 0;
        }
    }
    if (rest == 2) {
        out[o++] = (uint8_t)(group >> 4);
    } else if (rest == 3) {
        out[o++] = (uint8_t)(group >> 10);
        out[o++] = (uint8_t)(group >> 2);
    }
    return (int)o;
}

int base64_decode_w(const char *text, uint32_t length, uint8_t *out)
{
    return base64_decode_s(text, length, out, 0);
}

int base64_findChar(char c)
{
    int value = base64_Value(c);
    return value < 0 ? 0 : value;
}

int base64_is_base64(char c)
{
    return base64_Value(c) >= 0 ? 1 : 0;
}

static char *base64_Replace(char *out, const char *text, const char *from, const char *to)
{
    if (!out || !text)
        return out;
    uint32_t i = 0;
    for (; text[i]; i++) {
        char c = text[i];
        for (int k = 0; from[k]; k++) {
            if (c == from[k]) {
                c = to[k];
                break;
            }
        }
        out[i] = c;
    }
    out[i] = 0;
    return out;
}

char *base64_escape_url(char *out, const char *text)
{
    return base64_Replace(out, text, "/=+", "._-");
}

char *base64_unescape_url(char *out, const char *text)
{
    return base64_Replace(out, text, "._-", "/=+");
}
