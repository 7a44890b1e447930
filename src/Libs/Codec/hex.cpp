#include "Libs/Codec/hex.h"

#include "Libs/Codec/StringBuffer.h"

int hex_DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Both characters must be hex digits: scanf's "%02x" would take "0g" as
 * 0x00 and so accept text that is not hex at all. */
static int hex_PairValue(const char *pair)
{
    int high = hex_DigitValue(pair[0]);
    int low = hex_DigitValue(pair[1]);
    if (high < 0 || low < 0)
        return -1;
    return high * 16 + low;
}

/* The one parsing loop. end < 0 means the text's NUL is the only bound;
 * otherwise a pair must also lie within the first end characters. */
static int hex_ParseRange(const char *text, int end, uint8_t *out, int limit, bool skipDash, int *used)
{
    if (!text || !out)
        return -1;
    int position = 0;
    int count = 0;
    while (count < limit) {
        /* The length is tested before any character is looked at: a text
         * given with a length may end there without a NUL. */
        if (end >= 0 && position + 1 >= end)
            break;
        if (!text[position] || !text[position + 1])
            break;
        char c = text[position];
        if (c == ':' || (skipDash && c == '-')) {
            position++;
            continue;
        }
        int value = hex_PairValue(text + position);
        if (value < 0)
            return -1;
        out[count++] = (uint8_t)value;
        position += 2;
    }
    if (used)
        *used = position;
    return count;
}

int hex_parse_string(const char *text, uint8_t *out, int limit, int *used)
{
    return hex_ParseRange(text, -1, out, limit, false, used);
}

/* The length bounds the pairs read, so a text given with a length need not
 * be terminated there. A length below 2 leaves the NUL as the only bound. */
static int hex_ParseWithLength(const char *text, int length, uint8_t *out, int limit, bool skipDash)
{
    int end = length >= 2 ? length : -1;
    return hex_ParseRange(text, end, out, limit, skipDash, nullptr);
}

int hex_parse(const char *text, int length, uint8_t *out, int limit)
{
    return hex_ParseWithLength(text, length, out, limit, false);
}

int hex_parse_ex(const char *text, int length, uint8_t *out, int limit)
{
    return hex_ParseWithLength(text, length, out, limit, true);
}

char *hex_toString(const void *data, uint32_t length)
{
    static const char digits[] = "0123456789abcdef";
    if (length > (STRING_BUFFER_SIZE - 1) / 2)
        return nullptr;
    const uint8_t *bytes = (const uint8_t *)data;
    for (uint32_t i = 0; i < length; i++) {
        g_StringBuffer[2 * i] = digits[bytes[i] >> 4];
        g_StringBuffer[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    g_StringBuffer[2 * length] = 0;
    return g_StringBuffer;
}

void hex_printf(const void *data, uint32_t length)
{
    (void)data;
    (void)length;
}

void hex_printf2(const char *label, const void *data, uint32_t length)
{
    (void)label;
    (void)data;
    (void)length;
}

void hex_printf_ex(const void *data, uint32_t length)
{
    (void)data;
    (void)length;
}
