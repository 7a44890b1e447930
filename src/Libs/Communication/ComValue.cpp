#include "Libs/Communication/ComValue.h"

#include "Libs/Codec/Memory.h"
#include "Libs/Codec/hex.h"
#include "Libs/JSON/JSON.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *const ComValue_Type_PRI[COMVALUE_TYPE_COUNT] = {
    "NONE", "UI8", "UI16", "UI32", "UI64", "I8", "I16", "I32", "I64",
    "BOOL", "FLOAT", "DOUBLE", "STRING", "BUFFER", "UUID", "E48ID", "MAC", "IP"};

const uint32_t ComValue_Type_BitSize[COMVALUE_TYPE_COUNT] = {
    0, 8, 16, 32, 64, 8, 16, 32, 64, 1, 32, 64, 1024, 136, 128, 48, 48, 32};

const char *const ComUnit_PRI[COMUNIT_COUNT] = {
    "", "V", "\xce\xa9", "mA", "A", "\xc2\xb0" "C", "F", "%", "lux",
    "W", "kW", "MW", "Wh", "kWh", "MWh", "Hz", "ppm", "Pa",
    "kPa", "ms", "s", "m", "h", "d", "w", "M", "y"};

ComValue g_ComValue;

static const float COMVALUE_FLOAT_TOLERANCE = 0.01f;
static const double COMVALUE_FLOAT_TOLERANCE_WIDE = 0.01;
static const double COMVALUE_DOUBLE_TOLERANCE = 0.0001;

/* ---- Area access: the area is unaligned bytes, so numbers go through memcpy. */

template <typename T> static T ComValue_Load(const ComValue *value)
{
    T number;
    memcpy(&number, value->value, sizeof(T));
    return number;
}

template <typename T> static void ComValue_Store(ComValue *value, T number)
{
    memcpy(value->value, &number, sizeof(T));
}

static uint32_t ComValue_Width(uint8_t type)
{
    return type < COMVALUE_TYPE_COUNT ? ComValue_Type_BitSize[type] / 8 : 0;
}

/* A count read from outside may exceed the area; nothing may read past it. */
static uint32_t ComValue_BufferCount(const ComValue *value)
{
    return value->length < COMVALUE_BUFFER_MAX ? value->length : COMVALUE_BUFFER_MAX;
}

static void ComValue_TerminateString(ComValue *value)
{
    value->value[COMVALUE_STRING_MAX] = 0;
}

static size_t ComValue_StringLength(const ComValue *value)
{
    return strnlen((const char *)value->value, COMVALUE_STRING_MAX);
}

/* ---- Floating point into integers. C++ leaves out-of-range conversions
 * undefined, so every one is clamped first; NaN has no integer and gives 0. */

static int64_t ComValue_DoubleToInt64(double number)
{
    if (number != number)
        return 0;
    if (number >= 9223372036854775808.0)
        return INT64_MAX;
    if (number <= -9223372036854775808.0)
        return INT64_MIN;
    return (int64_t)number;
}

static uint64_t ComValue_DoubleToUInt64(double number)
{
    if (!(number > 0))
        return 0;
    if (number >= 18446744073709551616.0)
        return UINT64_MAX;
    return (uint64_t)number;
}

static int32_t ComValue_DoubleToInt32(double number)
{
    if (number != number)
        return 0;
    if (number >= 2147483648.0)
        return INT32_MAX;
    if (number <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)number;
}

static uint32_t ComValue_DoubleToUInt32(double number)
{
    if (!(number > 0))
        return 0;
    if (number >= 4294967296.0)
        return UINT32_MAX;
    return (uint32_t)number;
}

/* Arithmetic results wrap like the counters they advance: a negative result
 * keeps its two's-complement bits, so an unsigned 0 - 1 gives all ones. */
static uint64_t ComValue_DoubleToWrappedBits(double number)
{
    if (number < 0)
        return (uint64_t)ComValue_DoubleToInt64(number);
    return ComValue_DoubleToUInt64(number);
}

/* The low bytes of bits, in the integer type's own width. */
static void ComValue_StoreIntegerBits(ComValue *value, uint64_t bits)
{
    switch (value->type) {
    case UI8:
    case I8:
        value->value[0] = (uint8_t)bits;
        break;
    case UI16:
    case I16:
        ComValue_Store<uint16_t>(value, (uint16_t)bits);
        break;
    case UI32:
    case I32:
        ComValue_Store<uint32_t>(value, (uint32_t)bits);
        break;
    case UI64:
    case I64:
        ComValue_Store<uint64_t>(value, bits);
        break;
    default:
        break;
    }
}

static int ComValue_IsUnsignedType(uint8_t type)
{
    return type >= UI8 && type <= UI64;
}

static int ComValue_IsIntegerType(uint8_t type)
{
    return type >= UI8 && type <= I64;
}

/* ---- Type codes */

const char *ComUnit_ToString(uint32_t unit)
{
    return unit < COMUNIT_COUNT ? ComUnit_PRI[unit] : "";
}

const char *ComValue_Type_ToString(uint8_t type)
{
    return type < COMVALUE_TYPE_COUNT ? ComValue_Type_PRI[type] : "UNKNOWN";
}

uint8_t ComValue_Type_Parse(const char *name)
{
    if (!name)
        return NONE;
    for (uint8_t type = 0; type < COMVALUE_TYPE_COUNT; type++) {
        if (strcmp(name, ComValue_Type_PRI[type]) == 0)
            return type;
    }
    return NONE;
}

int ComValue_IsNumber(const ComValue *value)
{
    if (!value)
        return 0;
    return ComValue_IsIntegerType(value->type) || value->type == FLOAT || value->type == DOUBLE;
}

/* ---- Setting */

void ComValue_Clear(ComValue *value)
{
    if (!value)
        return;
    /* In pieces the compiler writes as a few wide stores: a series read
     * clears a value for every slot, and one memset of the whole record
     * becomes a string instruction (rep stos) that costs more than the
     * slot's decode. The last piece overlaps the one before it. */
    static_assert(sizeof(ComValue) > 128 && sizeof(ComValue) <= 144, "three pieces cover the record");
    uint8_t *bytes = (uint8_t *)value;
    memset(bytes, 0, 64);
    memset(bytes + 64, 0, 64);
    memset(bytes + sizeof(*value) - 16, 0, 16);
}

void ComValue_SetUInt8(ComValue *value, uint8_t byte)
{
    if (!value)
        return;
    ComValue_Clear(value);
    value->type = UI8;
    value->length = 1;
    value->value[0] = byte;
}

int ComValue_SetString(ComValue *value, const char *text, int truncate)
{
    if (!value || !text)
        return -1;
    size_t length = strnlen(text, COMVALUE_STRING_MAX + 1);
    if (length > COMVALUE_STRING_MAX) {
        if (!truncate)
            return -1;
        length = COMVALUE_STRING_MAX;
    }
    ComValue_Clear(value);
    value->type = STRING;
    value->length = (uint8_t)(length + 1);
    memcpy(value->value, text, length);
    return 0;
}

/* ---- Text form */

static void ComValue_FormatValue(ComValue *value, char *out, size_t size, int bare)
{
    const uint8_t *area = value->value;
    out[0] = 0;
    switch (value->type) {
    case UI8:
        snprintf(out, size, "%u", (unsigned)area[0]);
        break;
    case UI16:
        snprintf(out, size, "%u", (unsigned)ComValue_Load<uint16_t>(value));
        break;
    case UI32:
        snprintf(out, size, "%u", (unsigned)ComValue_Load<uint32_t>(value));
        break;
    case UI64:
        snprintf(out, size, "%llu", (unsigned long long)ComValue_Load<uint64_t>(value));
        break;
    case I8:
        snprintf(out, size, "%i", (int)(int8_t)area[0]);
        break;
    case I16:
        snprintf(out, size, "%i", (int)ComValue_Load<int16_t>(value));
        break;
    case I32:
        snprintf(out, size, "%i", (int)ComValue_Load<int32_t>(value));
        break;
    case I64:
        snprintf(out, size, "%lli", (long long)ComValue_Load<int64_t>(value));
        break;
    case BOOL:
        if (bare)
            snprintf(out, size, "%s", area[0] == 1 ? "true" : "false");
        else
            snprintf(out, size, "%s", area[0] == 1 ? "True" : "False");
        break;
    case FLOAT:
        snprintf(out, size, "%2.2f", (double)ComValue_Load<float>(value));
        break;
    case DOUBLE:
        snprintf(out, size, "%2.4lf", ComValue_Load<double>(value));
        break;
    case STRING:
        ComValue_TerminateString(value);
        snprintf(out, size, "%s", (const char *)area);
        break;
    case BUFFER: {
        uint32_t count = ComValue_BufferCount(value);
        for (uint32_t i = 0; i < count && 2 * i + 2 < size; i++)
            snprintf(out + 2 * i, size - 2 * i, "%02x", area[i]);
        break;
    }
    case UUID:
        if (size > UUID_STRING_SIZE)
            uuid_ToString(area, out);
        break;
    case E48ID:
    case MAC:
        snprintf(out, size, "%02x%02x%02x%02x%02x%02x", area[0], area[1], area[2], area[3], area[4], area[5]);
        break;
    case IP:
        snprintf(out, size, "%u.%u.%u.%u", area[0], area[1], area[2], area[3]);
        break;
    default:
        break;
    }
}

char *ComValue_ToString(ComValue *value)
{
    if (!value) {
        snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "NULL()");
        return g_StringBuffer;
    }
    int used = snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s(", ComValue_Type_ToString(value->type));
    ComValue_FormatValue(value, g_StringBuffer + used, STRING_BUFFER_SIZE - used - 1, 0);
    strcat(g_StringBuffer, ")");
    return g_StringBuffer;
}

char *ComValue_ToString_ex(ComValue *value)
{
    g_StringBuffer[0] = 0;
    if (value)
        ComValue_FormatValue(value, g_StringBuffer, STRING_BUFFER_SIZE, 1);
    return g_StringBuffer;
}

/* ---- Parsing. Numbers are read with the strto* family, which report range
 * errors, where scanf would silently wrap "UI8(300)" into 44. Each parser
 * gives 0, or the first (does not convert or does not fit) or the second
 * (does not fill the parentheses) code of its type's pair as 1 or 2. */

static int ComValue_ParseUnsigned(const char *body, size_t n, uint64_t max, uint64_t *out)
{
    const char *p = body;
    while (isspace((unsigned char)*p))
        p++;
    /* strtoull takes "-1" as the largest number; no negative fits. */
    if (*p == '-')
        return 1;
    char *end;
    errno = 0;
    unsigned long long number = strtoull(body, &end, 10);
    if (end == body || errno == ERANGE || number > max)
        return 1;
    if ((size_t)(end - body) != n)
        return 2;
    *out = number;
    return 0;
}

/* Base 0: "0x10" is hexadecimal and "010" octal, as scanf's "%i". */
static int ComValue_ParseSigned(const char *body, size_t n, int64_t min, int64_t max, int64_t *out)
{
    char *end;
    errno = 0;
    long long number = strtoll(body, &end, 0);
    if (end == body || errno == ERANGE || number < min || number > max)
        return 1;
    if ((size_t)(end - body) != n)
        return 2;
    *out = number;
    return 0;
}

/* A finite text too large for the type is refused; "inf" itself is a
 * value of the type and stays accepted. */
static int ComValue_ParseReal(const char *body, size_t n, int single, double *out)
{
    char *end;
    errno = 0;
    double number = single ? (double)strtof(body, &end) : strtod(body, &end);
    if (end == body || (errno == ERANGE && isinf(number)))
        return 1;
    if ((size_t)(end - body) != n)
        return 2;
    *out = number;
    return 0;
}

static int ComValue_ParseIP(const char *body, size_t n, uint8_t *out)
{
    const char *p = body;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (*p != '.')
                return 1;
            p++;
        }
        const char *start = p;
        while (isspace((unsigned char)*start))
            start++;
        if (*start == '-')
            return 1;
        char *end;
        errno = 0;
        unsigned long number = strtoul(p, &end, 10);
        if (end == p || errno == ERANGE || number > 255)
            return 1;
        out[i] = (uint8_t)number;
        p = end;
    }
    return (size_t)(p - body) == n ? 0 : 2;
}

static int ComValue_ParseAddress(const char *body, size_t n, uint8_t *out)
{
    uint8_t bytes[6];
    int used = 0;
    if (hex_parse_string(body, bytes, 6, &used) != 6)
        return 1;
    if ((size_t)used != n)
        return 2;
    memcpy(out, bytes, 6);
    return 0;
}

static int ComValue_ParseBool(const char *body, size_t n, uint8_t *out)
{
    if (n == 4) {
        if (memcmp(body, "true", 4) != 0 && memcmp(body, "True", 4) != 0)
            return -22;
        *out = 1;
        return 0;
    }
    if (n == 5) {
        if (memcmp(body, "false", 5) != 0 && memcmp(body, "False", 5) != 0)
            return -23;
        *out = 0;
        return 0;
    }
    return -24;
}

/* The first code of each number type's pair; the second is one less. */
static int ComValue_NumberCode(uint8_t type)
{
    static const int codes[] = {0, -6, -8, -10, -12, -14, -16, -18, -20, 0, -25, -27};
    return codes[type];
}

static int ComValue_PairCode(uint8_t type, int which)
{
    return which == 0 ? 0 : ComValue_NumberCode(type) - (which - 1);
}

static int ComValue_ParseNumber(ComValue *result, const char *body, size_t n)
{
    static const uint64_t unsignedMax[] = {0, UINT8_MAX, UINT16_MAX, UINT32_MAX, UINT64_MAX};
    static const int64_t signedMin[] = {INT8_MIN, INT16_MIN, INT32_MIN, INT64_MIN};
    static const int64_t signedMax[] = {INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX};
    uint8_t type = result->type;
    int which;
    if (ComValue_IsUnsignedType(type)) {
        uint64_t number = 0;
        which = ComValue_ParseUnsigned(body, n, unsignedMax[type], &number);
        if (which == 0)
            ComValue_StoreIntegerBits(result, number);
    } else if (ComValue_IsIntegerType(type)) {
        int64_t number = 0;
        which = ComValue_ParseSigned(body, n, signedMin[type - I8], signedMax[type - I8], &number);
        if (which == 0)
            ComValue_StoreIntegerBits(result, (uint64_t)number);
    } else {
        double number = 0;
        which = ComValue_ParseReal(body, n, type == FLOAT, &number);
        if (which == 0 && type == FLOAT)
            ComValue_Store<float>(result, (float)number);
        else if (which == 0)
            ComValue_Store<double>(result, number);
    }
    return ComValue_PairCode(type, which);
}

static int ComValue_ParseBody(ComValue *result, const char *body, size_t n)
{
    switch (result->type) {
    case NONE:
        return 0;
    case BOOL:
        return ComValue_ParseBool(body, n, &result->value[0]);
    case STRING:
        memcpy(result->value, body, n < COMVALUE_STRING_MAX ? n : COMVALUE_STRING_MAX);
        return 0;
    case BUFFER:
        return -29;
    case UUID: {
        uuid parsed;
        if (n < 36 || uuid_Parse(&parsed, body) != 0)
            return -30;
        memcpy(result->value, parsed.data, UUID_SIZE);
        return 0;
    }
    case E48ID: {
        int which = ComValue_ParseAddress(body, n, result->value);
        return which == 0 ? 0 : -30 - which;
    }
    case MAC: {
        int which = ComValue_ParseAddress(body, n, result->value);
        return which == 0 ? 0 : -32 - which;
    }
    case IP: {
        int which = ComValue_ParseIP(body, n, result->value);
        return which == 0 ? 0 : -34 - which;
    }
    default:
        return ComValue_ParseNumber(result, body, n);
    }
}

int ComValue_Parse(const char *text, ComValue *out)
{
    if (!text)
        return -1;
    const char *open = strchr(text, '(');
    if (!open)
        return -2;
    size_t nameLength = (size_t)(open - text);
    if (nameLength < 1 || nameLength > 15)
        return -3;
    uint8_t type = COMVALUE_TYPE_COUNT;
    for (uint8_t t = 0; t < COMVALUE_TYPE_COUNT; t++) {
        if (strlen(ComValue_Type_PRI[t]) == nameLength && memcmp(text, ComValue_Type_PRI[t], nameLength) == 0)
            type = t;
    }
    if (type == COMVALUE_TYPE_COUNT)
        return -4;
    /* A text keeps every ")" it holds: its value ends at the last one, which
     * the text form writes after it. */
    const char *close = type == STRING ? strrchr(open + 1, ')') : strchr(open + 1, ')');
    if (!close)
        return -5;

    ComValue result;
    ComValue_Clear(&result);
    result.type = type;
    result.length = (uint8_t)ComValue_Width(type);
    int code = ComValue_ParseBody(&result, open + 1, (size_t)(close - open - 1));
    if (code < 0)
        return code;
    if (out)
        *out = result;
    return (int)(close - text) + 1;
}

int ComValue_ParseJSON(json_t *object, const char *key, ComValue *out)
{
    ComValue_Clear(out);
    const char *text = NULL;
    if (jansson_extend_getStringValueByName(object, key, &text) != 0 || !text)
        return -1;
    return ComValue_Parse(text, out);
}

/* ---- Comparison */

static int ComValue_IsNaN(double number)
{
    return number != number;
}

/* NaN has no distance to anything; it is equal to NaN only, so a change to
 * or from NaN is seen. 1 when that decides the answer (*different set). */
static int ComValue_CompareNaN(double a, double b, int *different)
{
    if (!ComValue_IsNaN(a) && !ComValue_IsNaN(b))
        return 0;
    *different = !(ComValue_IsNaN(a) && ComValue_IsNaN(b));
    return 1;
}

static int ComValue_CompareFloats(float a, float b)
{
    int different;
    if (ComValue_CompareNaN(a, b, &different))
        return different;
    float distance = fabsf(a - b);
    return (double)distance >= COMVALUE_FLOAT_TOLERANCE_WIDE ? 1 : 0;
}

static int ComValue_CompareDoubles(double a, double b)
{
    int different;
    if (ComValue_CompareNaN(a, b, &different))
        return different;
    return fabs(a - b) >= COMVALUE_DOUBLE_TOLERANCE ? 1 : 0;
}

static int ComValue_CompareSameType(const ComValue *a, const ComValue *b)
{
    switch (a->type) {
    case UI8:
    case I8:
    case BOOL:
        return a->value[0] != b->value[0];
    case UI16:
    case I16:
        return ComValue_Load<uint16_t>(a) != ComValue_Load<uint16_t>(b);
    case UI32:
    case I32:
        return ComValue_Load<uint32_t>(a) != ComValue_Load<uint32_t>(b);
    case UI64:
    case I64:
        return ComValue_Load<uint64_t>(a) != ComValue_Load<uint64_t>(b);
    case FLOAT:
        return ComValue_CompareFloats(ComValue_Load<float>(a), ComValue_Load<float>(b));
    case DOUBLE:
        return ComValue_CompareDoubles(ComValue_Load<double>(a), ComValue_Load<double>(b));
    case STRING:
        return strncmp((const char *)a->value, (const char *)b->value, COMVALUE_STRING_MAX) != 0;
    case BUFFER:
        if (a->length != b->length)
            return 1;
        return memcmp(a->value, b->value, ComValue_BufferCount(a)) != 0;
    case UUID:
        return memcmp(a->value, b->value, 16) != 0;
    case E48ID:
    case MAC:
        return memcmp(a->value, b->value, 6) != 0;
    case IP:
        return memcmp(a->value, b->value, 4) != 0;
    default:
        return 0;
    }
}

int ComValue_Compare(const ComValue *a, const ComValue *b)
{
    if (!a || !b)
        return a == b ? 0 : 1;
    if (a->type == b->type)
        return ComValue_CompareSameType(a, b);
    /* Mixed FLOAT and DOUBLE: the tolerance follows the left operand, and a
     * distance of exactly the tolerance still counts as equal here. */
    int different;
    if (a->type == FLOAT && b->type == DOUBLE) {
        float left = ComValue_Load<float>(a);
        float right = (float)ComValue_Load<double>(b);
        if (ComValue_CompareNaN(left, right, &different))
            return different;
        return (double)fabsf(left - right) > COMVALUE_FLOAT_TOLERANCE_WIDE ? 1 : 0;
    }
    if (a->type == DOUBLE && b->type == FLOAT) {
        double left = ComValue_Load<double>(a);
        double right = (double)ComValue_Load<float>(b);
        if (ComValue_CompareNaN(left, right, &different))
            return different;
        return fabs(left - right) > COMVALUE_DOUBLE_TOLERANCE ? 1 : 0;
    }
    return 1;
}

int ComValue_GetDelta(const ComValue *a, const ComValue *b, ComValue *out)
{
    if (!a || !b || !out || a->type != b->type)
        return 1;
    switch (a->type) {
    case UI8:
    case I8:
        out->value[0] = (uint8_t)(a->value[0] - b->value[0]);
        break;
    case UI16:
    case I16:
        ComValue_Store<uint16_t>(out, (uint16_t)(ComValue_Load<uint16_t>(a) - ComValue_Load<uint16_t>(b)));
        break;
    case UI32:
    case I32:
        ComValue_Store<uint32_t>(out, ComValue_Load<uint32_t>(a) - ComValue_Load<uint32_t>(b));
        break;
    case UI64:
    case I64:
        ComValue_Store<uint64_t>(out, ComValue_Load<uint64_t>(a) - ComValue_Load<uint64_t>(b));
        break;
    case BOOL:
        out->value[0] = a->value[0] != b->value[0] ? 1 : 0;
        break;
    case FLOAT:
        ComValue_Store<float>(out, ComValue_Load<float>(a) - ComValue_Load<float>(b));
        break;
    case DOUBLE:
        ComValue_Store<double>(out, ComValue_Load<double>(a) - ComValue_Load<double>(b));
        break;
    default:
        break;
    }
    return 0;
}

/* ---- Conversions */

/* Integer sources as 64 bits: unsigned zero-extended, signed sign-extended. */
static int64_t ComValue_IntegerValue(const ComValue *value)
{
    switch (value->type) {
    case UI8:
        return value->value[0];
    case UI16:
        return ComValue_Load<uint16_t>(value);
    case UI32:
        return ComValue_Load<uint32_t>(value);
    case UI64:
        return (int64_t)ComValue_Load<uint64_t>(value);
    case I8:
        return (int8_t)value->value[0];
    case I16:
        return ComValue_Load<int16_t>(value);
    case I32:
        return ComValue_Load<int32_t>(value);
    case I64:
        return ComValue_Load<int64_t>(value);
    case BOOL:
        return value->value[0] == 1 ? 1 : 0;
    default:
        return 0;
    }
}

float ComValue_ToFloat(const ComValue *value)
{
    if (!value)
        return 0;
    if (value->type == UI64)
        return (float)ComValue_Load<uint64_t>(value);
    if (ComValue_IsIntegerType(value->type))
        return (float)ComValue_IntegerValue(value);
    if (value->type == FLOAT)
        return ComValue_Load<float>(value);
    if (value->type == DOUBLE)
        return (float)ComValue_Load<double>(value);
    return 0;
}

double ComValue_ToDouble(const ComValue *value)
{
    if (!value)
        return 0;
    if (value->type == UI64)
        return (double)ComValue_Load<uint64_t>(value);
    if (ComValue_IsIntegerType(value->type) || value->type == BOOL)
        return (double)ComValue_IntegerValue(value);
    if (value->type == FLOAT)
        return ComValue_Load<float>(value);
    if (value->type == DOUBLE)
        return ComValue_Load<double>(value);
    return 0;
}

static int ComValue_IsReal(const ComValue *value)
{
    return value->type == FLOAT || value->type == DOUBLE;
}

int32_t ComValue_ToInt32(const ComValue *value)
{
    if (!value)
        return 0;
    if (ComValue_IsReal(value))
        return ComValue_DoubleToInt32(ComValue_ToDouble(value));
    return (int32_t)(uint32_t)(uint64_t)ComValue_IntegerValue(value);
}

uint32_t ComValue_ToUInt32(const ComValue *value)
{
    if (!value)
        return 0;
    if (ComValue_IsReal(value))
        return ComValue_DoubleToUInt32(ComValue_ToDouble(value));
    return (uint32_t)(uint64_t)ComValue_IntegerValue(value);
}

int64_t ComValue_ToInt64(const ComValue *value)
{
    if (!value)
        return 0;
    if (ComValue_IsReal(value))
        return ComValue_DoubleToInt64(ComValue_ToDouble(value));
    return ComValue_IntegerValue(value);
}

uint64_t ComValue_ToUInt64(const ComValue *value)
{
    if (!value)
        return 0;
    if (ComValue_IsReal(value))
        return ComValue_DoubleToUInt64(ComValue_ToDouble(value));
    return (uint64_t)ComValue_IntegerValue(value);
}

uint8_t ComValue_ToBool(const ComValue *value)
{
    if (!value)
        return 0;
    if (ComValue_IsUnsignedType(value->type))
        return ComValue_IntegerValue(value) != 0 ? 1 : 0;
    if (ComValue_IsIntegerType(value->type))
        return ComValue_IntegerValue(value) > 0 ? 1 : 0;
    switch (value->type) {
    case BOOL:
        return value->value[0];
    case FLOAT:
        return ComValue_Load<float>(value) >= 1.0f ? 1 : 0;
    case DOUBLE:
        return ComValue_Load<double>(value) >= 1.0 ? 1 : 0;
    case STRING: {
        const char *text = (const char *)value->value;
        return strncmp(text, "true", 5) == 0 || strncmp(text, "True", 5) == 0 ? 1 : 0;
    }
    default:
        return 0;
    }
}

int ComValue_ToUUID(const ComValue *value, uuid *out)
{
    if (!out)
        return -1;
    if (!value || value->type != UUID)
        return -2;
    uuid_Set(out, value->value);
    return 0;
}

/* ---- Storing a number into the current type */

static void ComValue_StoreReal(ComValue *value, double number, int single)
{
    uint8_t type = value->type;
    if (ComValue_IsUnsignedType(type)) {
        uint64_t bits = type == UI64 ? ComValue_DoubleToUInt64(number) : ComValue_DoubleToUInt32(number);
        ComValue_StoreIntegerBits(value, bits);
        return;
    }
    if (ComValue_IsIntegerType(type)) {
        int64_t bits = type == I64 ? ComValue_DoubleToInt64(number) : ComValue_DoubleToInt32(number);
        ComValue_StoreIntegerBits(value, (uint64_t)bits);
        return;
    }
    switch (type) {
    case BOOL:
        value->value[0] = number >= 1.0 ? 1 : 0;
        break;
    case FLOAT:
        ComValue_Store<float>(value, (float)number);
        break;
    case DOUBLE:
        ComValue_Store<double>(value, number);
        break;
    case STRING:
        memset(value->value, 0, COMVALUE_STRING_MAX + 1);
        snprintf((char *)value->value, COMVALUE_STRING_MAX + 1, single ? "%2.2f" : "%2.4lf", number);
        break;
    default:
        break;
    }
}

void ComValue_SetFloat(ComValue *value, float number, int force)
{
    if (!value)
        return;
    if (force) {
        value->type = FLOAT;
        ComValue_Store<float>(value, number);
        return;
    }
    ComValue_StoreReal(value, number, 1);
}

void ComValue_SetDouble(ComValue *value, double number, int force)
{
    if (!value)
        return;
    if (force) {
        value->type = DOUBLE;
        ComValue_Store<double>(value, number);
        return;
    }
    ComValue_StoreReal(value, number, 0);
}

int ComValue_SetSmart(ComValue *destination, ComValue *source)
{
    if (!destination || !source)
        return -1;
    switch (destination->type) {
    case UI8:
    case UI16:
    case UI32:
        ComValue_StoreIntegerBits(destination, ComValue_ToUInt32(source));
        return 0;
    case I8:
    case I16:
    case I32:
        ComValue_StoreIntegerBits(destination, (uint32_t)ComValue_ToInt32(source));
        return 0;
    case UI64:
        ComValue_Store<uint64_t>(destination, ComValue_ToUInt64(source));
        return 0;
    case I64:
        ComValue_Store<int64_t>(destination, ComValue_ToInt64(source));
        return 0;
    case BOOL:
        destination->value[0] = ComValue_ToBool(source);
        return 0;
    case FLOAT:
        ComValue_Store<float>(destination, ComValue_ToFloat(source));
        return 0;
    case DOUBLE:
        ComValue_Store<double>(destination, ComValue_ToDouble(source));
        return 0;
    case STRING: {
        const char *text = ComValue_ToString_ex(source);
        memset(destination->value, 0, COMVALUE_STRING_MAX + 1);
        memcpy(destination->value, text, strnlen(text, COMVALUE_STRING_MAX));
        return 0;
    }
    default:
        return -1;
    }
}

/* ---- Arithmetic */

static void ComValue_StoreArithmetic(ComValue *value, double result)
{
    if (ComValue_IsIntegerType(value->type))
        ComValue_StoreIntegerBits(value, ComValue_DoubleToWrappedBits(result));
    else if (value->type == FLOAT)
        ComValue_Store<float>(value, (float)result);
    else if (value->type == DOUBLE)
        ComValue_Store<double>(value, result);
}

void ComValue_Increment(ComValue *value, double delta)
{
    if (!ComValue_IsNumber(value))
        return;
    ComValue_StoreArithmetic(value, ComValue_ToDouble(value) + delta);
}

void ComValue_Decrement(ComValue *value, int32_t count)
{
    ComValue_Increment(value, -(double)count);
}

void ComValue_Multiply(ComValue *value, double factor)
{
    if (!ComValue_IsNumber(value))
        return;
    ComValue_StoreArithmetic(value, ComValue_ToDouble(value) * factor);
}

uint32_t ComValue_GetSize(ComValue *value)
{
    if (!value || value->type >= COMVALUE_TYPE_COUNT || value->type == NONE)
        return 0;
    switch (value->type) {
    case BOOL:
        return 1;
    case STRING:
        ComValue_TerminateString(value);
        return (uint32_t)ComValue_StringLength(value) + 1;
    case BUFFER:
        return ComValue_BufferCount(value);
    default:
        value->length = (uint8_t)ComValue_Width(value->type);
        return value->length;
    }
}

/* ---- Raw form */

/* Bytes the raw form of a type takes: its width, one byte for BOOL. */
static uint32_t ComValue_RawSize(uint8_t type)
{
    return type == BOOL ? 1 : ComValue_Width(type);
}

int ComValue_WriteToBuffer(const ComValue *value, uint8_t *out, uint32_t room)
{
    if (!value || value->type >= COMVALUE_TYPE_COUNT)
        return -1;
    uint32_t size = ComValue_RawSize(value->type);
    if (room < size || (size && !out))
        return -2;
    switch (value->type) {
    case UI8:
    case I8:
        out[0] = value->value[0];
        break;
    case UI16:
    case I16: {
        uint16_t number = ComValue_Load<uint16_t>(value);
        Memory_UInt16ToBuffer(&number, out);
        break;
    }
    case UI32:
    case I32: {
        uint32_t number = ComValue_Load<uint32_t>(value);
        Memory_UInt32ToBuffer(&number, out);
        break;
    }
    case UI64:
    case I64: {
        uint64_t number = ComValue_Load<uint64_t>(value);
        Memory_UInt64ToBuffer(&number, out);
        break;
    }
    case FLOAT: {
        float number = ComValue_Load<float>(value);
        Memory_Float32ToBuffer(&number, out);
        break;
    }
    case DOUBLE: {
        double number = ComValue_Load<double>(value);
        Memory_Double64ToBuffer(&number, out);
        break;
    }
    case BOOL:
        out[0] = value->value[0] == 1 ? 1 : 0;
        break;
    default:
        memcpy(out, value->value, size);
        break;
    }
    return (int)size;
}

int ComValue_ReadFromBuffer(ComValue *value, const uint8_t *in, uint32_t room)
{
    if (!value || value->type >= COMVALUE_TYPE_COUNT)
        return -1;
    uint32_t size = ComValue_RawSize(value->type);
    if (room < size || (size && !in))
        return -2;
    switch (value->type) {
    case UI8:
    case I8:
        value->value[0] = in[0];
        break;
    case UI16:
    case I16: {
        uint16_t number;
        Memory_ParseUInt16(in, &number);
        ComValue_Store<uint16_t>(value, number);
        break;
    }
    case UI32:
    case I32: {
        uint32_t number;
        Memory_ParseUInt32(in, &number);
        ComValue_Store<uint32_t>(value, number);
        break;
    }
    case UI64:
    case I64: {
        uint64_t number;
        Memory_ParseUInt64(in, &number);
        ComValue_Store<uint64_t>(value, number);
        break;
    }
    case FLOAT: {
        float number;
        Memory_ParseFloat32(in, &number);
        ComValue_Store<float>(value, number);
        break;
    }
    case DOUBLE: {
        double number;
        Memory_ParseDouble64(in, &number);
        ComValue_Store<double>(value, number);
        break;
    }
    case BOOL:
        value->value[0] = in[0] == 1 ? 1 : 0;
        break;
    default:
        memcpy(value->value, in, size);
        break;
    }
    return (int)size;
}

/* ---- Random values */

void ComValue_Randomize(ComValue *value, uint8_t type)
{
    if (!value)
        return;
    value->type = type;
    uuid random;
    uuid_Generate(&random);
    uint32_t take = 0;
    switch (type) {
    case UI8:
    case I8:
        take = 1;
        break;
    case UI16:
    case I16:
        take = 2;
        break;
    case UI32:
    case I32:
    case FLOAT:
    case IP:
        take = 4;
        break;
    case UI64:
    case I64:
    case DOUBLE:
        take = 8;
        break;
    case UUID:
        take = 16;
        break;
    case E48ID:
    case MAC:
        take = 6;
        break;
    case BOOL:
        value->value[0] = random.data[0] > 128 ? 1 : 0;
        break;
    default:
        break;
    }
    memcpy(value->value, random.data, take);
}

char *ComValue_RandomizeToString(uint8_t type)
{
    ComValue value;
    ComValue_Clear(&value);
    ComValue_Randomize(&value, type);
    return ComValue_ToString(&value);
}
