/* Number conversions shared by the two getter families (private to the
 * module). A double outside the target's range, or NaN, is undefined
 * behaviour in a plain cast, and documents come from clients; a double is
 * therefore truncated toward zero and saturated at the target's limits,
 * NaN giving 0 (what the board's own conversion instruction does).
 * Number texts are read with 32-bit limits on every host, so a document
 * reads the same on the 32-bit board and on a 64-bit build. */
#pragma once

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

static inline int32_t JsonNumber_DoubleToInt32(double value)
{
    if (isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)value;
}

static inline int64_t JsonNumber_DoubleToInt64(double value)
{
    if (isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return (int64_t)value;
}

static inline uint32_t JsonNumber_DoubleToUInt32(double value)
{
    if (isnan(value) || value <= 0.0)
        return 0;
    if (value >= 4294967295.0)
        return UINT32_MAX;
    return (uint32_t)value;
}

static inline uint64_t JsonNumber_DoubleToUInt64(double value)
{
    if (isnan(value) || value <= 0.0)
        return 0;
    if (value >= 18446744073709551615.0)
        return UINT64_MAX;
    return (uint64_t)value;
}

/* strtol with a 32-bit long: saturates at the 32-bit limits. */
static inline int32_t JsonNumber_TextToInt32(const char *text, char **end)
{
    long long value = strtoll(text, end, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

/* strtoul with a 32-bit unsigned long: a magnitude beyond 32 bits gives
 * the maximum, a leading minus negates modulo 2^32. */
static inline uint32_t JsonNumber_TextToUInt32(const char *text, char **end)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    int negative = *p == '-';
    errno = 0;
    unsigned long long value = strtoull(text, end, 10);
    if (errno == ERANGE)
        return UINT32_MAX;
    unsigned long long magnitude = negative ? 0ULL - value : value;
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    return negative ? (uint32_t)(0U - (uint32_t)magnitude) : (uint32_t)magnitude;
}
