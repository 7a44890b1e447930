/* Small text checks shared by the URL splitter and the HTTP client. */
#pragma once

#include <stdint.h>

/* Decimal digits only (no sign, no space), at least one, at most max:
 * 0 with *value set, -1 otherwise. */
inline int HTTPText_ParseDecimal(const char *text, int64_t max, int64_t *value)
{
    int64_t result = 0;
    if (!text || !text[0])
        return -1;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        result = result * 10 + (*p - '0');
        if (result > max)
            return -1;
    }
    *value = result;
    return 0;
}
