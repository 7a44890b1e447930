#include "Libs/wString/wString.h"

#include "Libs/Codec/base64.h"

int wString_AppendAsBase64(wString *string, const void *bytes, uint32_t count)
{
    uint32_t encoded = (uint32_t)base64_length(count);
    if (wString_ExtendBuffer(string, encoded + 1) != 0)
        return -1;
    int n = base64_encode_s((const unsigned char *)bytes, count, string->text + string->length,
                            string->capacity - string->length + 1);
    if (n < 0)
        return n;
    string->length += (uint32_t)n;
    string->text[string->length] = 0;
    return 0;
}

int wString_AppendBase64(wString *string, const char *base64, uint32_t count)
{
    if (wString_ExtendBuffer(string, count + 1) != 0)
        return -1;
    int n = base64_decode_s(base64, count, (unsigned char *)string->text + string->length,
                            string->capacity - string->length);
    if (n < 0) {
        string->text[string->length] = 0;
        return n;
    }
    string->length += (uint32_t)n;
    string->text[string->length] = 0;
    return 0;
}
