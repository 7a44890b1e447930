/* The one typed value of the system: every wCom header field, point value
 * and time-series sample. A fixed-size record copied by value; nothing here
 * allocates or keeps state beyond the shared scratch text (g_StringBuffer)
 * and the shared scratch value g_ComValue.
 *
 * Forms of a value:
 *  - text:  "UI8(5)", "BOOL(True)", "STRING(Core)", "NONE()" (ComValue_ToString,
 *           ComValue_Parse);
 *  - wire:  one type byte and the value big-endian (Buffer_AddComValue and
 *           Buffer_ReadComValue in Libs/Communication/Buffer.h);
 *  - raw:   the value alone in its type's width, for stores that know the
 *           type (ComValue_WriteToBuffer, ComValue_ReadFromBuffer).
 *
 * Single thread: the text results live in g_StringBuffer until the next
 * writer of that area. */
#pragma once

#include "Libs/Codec/StringBuffer.h"
#include "Libs/NLog/NLog.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

typedef struct json_t json_t;

/* Type codes; their order is the wire and storage encoding. */
enum ComValue_Type : uint8_t {
    NONE = 0,
    UI8 = 1,
    UI16 = 2,
    UI32 = 3,
    UI64 = 4,
    I8 = 5,
    I16 = 6,
    I32 = 7,
    I64 = 8,
    BOOL = 9,
    FLOAT = 10,
    DOUBLE = 11,
    STRING = 12,
    BUFFER = 13,
    UUID = 14,
    E48ID = 15,
    MAC = 16,
    IP = 17
};

constexpr uint8_t COMVALUE_TYPE_COUNT = 18;        /* codes above 17 are no type */
constexpr uint32_t COMVALUE_AREA_SIZE = 136;
constexpr uint32_t COMVALUE_STRING_MAX = 128;      /* characters; NUL in byte 128 at the latest */
constexpr uint32_t COMVALUE_BUFFER_MAX = 129;      /* data bytes of a BUFFER */
constexpr uint32_t COMVALUE_WIRE_STRING_MAX = 127; /* characters a STRING carries on the wire */
constexpr uint32_t COMVALUE_RAW_STRING_SIZE = 128; /* raw form of a STRING */
constexpr uint32_t COMVALUE_RAW_BUFFER_SIZE = 17;  /* raw form of a BUFFER */

typedef struct ComValue {
    uint8_t type;                        /* ComValue_Type */
    uint8_t length;                      /* BUFFER: data bytes (authoritative); others informational */
    uint8_t value[COMVALUE_AREA_SIZE];   /* host order, starting at value[0] */
} ComValue;

static_assert(sizeof(ComValue) == 2 + COMVALUE_AREA_SIZE, "ComValue is type, length and a 136-byte area");

/* Names ("NONE".."IP") and bit sizes by type code. The bit sizes are part of
 * stored formats (time-series slot sizes): BOOL 1, STRING 1024, BUFFER 136. */
extern const char *const ComValue_Type_PRI[COMVALUE_TYPE_COUNT];
extern const uint32_t ComValue_Type_BitSize[COMVALUE_TYPE_COUNT];

/* Display texts (UTF-8) of the engineering units carried beside point
 * values, by unit code 0..26. */
constexpr uint32_t COMUNIT_COUNT = 27;
extern const char *const ComUnit_PRI[COMUNIT_COUNT];
const char *ComUnit_ToString(uint32_t unit);                     /* "" above 26 */

/* The shared scratch value filled by ComValue_QuickParse. */
extern ComValue g_ComValue;

/* Type codes */
const char *ComValue_Type_ToString(uint8_t type);                /* "UNKNOWN" above 17 */
uint8_t ComValue_Type_Parse(const char *name);                   /* exact name, else NONE */
/* 0 above 17; inline, as series geometry asks it for every slot. */
inline uint32_t ComValue_GetBitSize(uint8_t type)
{
    return type < COMVALUE_TYPE_COUNT ? ComValue_Type_BitSize[type] : 0;
}
int ComValue_IsNumber(const ComValue *value);                    /* 1 UI8..I64, FLOAT, DOUBLE; else 0 */

/* Setting */
void ComValue_Clear(ComValue *value);
void ComValue_SetUInt8(ComValue *value, uint8_t byte);
/* 0; -1 for an absent text or one over 128 characters without truncate
 * (the value is then unchanged). */
int ComValue_SetString(ComValue *value, const char *text, int truncate);

/* Text form in g_StringBuffer: "NAME(value)", "NULL()" for an absent value.
 * Both set the NUL in byte 128 of a STRING's area first. */
char *ComValue_ToString(ComValue *value);
char *ComValue_ToString_ex(ComValue *value);                     /* the bare value text */

/* Characters consumed through the closing ")", or:
 * -1 no text, -2 no "(", -3 name not 1..15 characters, -4 unknown name,
 * -5 no ")", then per type (does not convert or does not fit / does not
 * fill the parentheses): UI8 -6/-7, UI16 -8/-9, UI32 -10/-11, UI64 -12/-13,
 * I8 -14/-15, I16 -16/-17, I32 -18/-19, I64 -20/-21, BOOL -22 (4 letters)
 * -23 (5 letters) -24 (other length), FLOAT -25/-26, DOUBLE -27/-28,
 * BUFFER -29 always, UUID -30, E48ID -31/-32, MAC -33/-34, IP -35/-36.
 * out (may be NULL) is written only on success. */
int ComValue_Parse(const char *text, ComValue *out);
/* -1 member absent or not a string, else the ComValue_Parse result; out is
 * cleared first. */
int ComValue_ParseJSON(json_t *object, const char *key, ComValue *out);

/* Parses a channel text into g_ComValue and returns it; a text that does not
 * parse is logged and gives g_ComValue cleared to NONE (never a value left
 * from an earlier parse). The caller copies the result at once. */
inline ComValue *ComValue_QuickParse(const char *text)
{
    int result = ComValue_Parse(text, &g_ComValue);
    if (result < 0) {
        NLOG_ERR("ComValue", "ComValue_QuickParse: Failed to parse string: \"%s\" error: %i",
                 text ? text : "", result);
        ComValue_Clear(&g_ComValue);
    }
    return &g_ComValue;
}

/* Comparison: 0 equal, 1 different. FLOAT within 0.01, DOUBLE within
 * 0.0001, FLOAT against DOUBLE with the left operand's tolerance; NaN
 * equals only NaN; other mixed types differ. */
int ComValue_Compare(const ComValue *a, const ComValue *b);
/* 1 when the types differ (out untouched); else 0 and, for codes 1..11,
 * a - b in out's value area (type and length of out not set). */
int ComValue_GetDelta(const ComValue *a, const ComValue *b, ComValue *out);

/* Conversions. Floating point into integers truncates toward zero and
 * saturates at the result's limits; NaN gives 0. */
float ComValue_ToFloat(const ComValue *value);                   /* BOOL gives 0 */
double ComValue_ToDouble(const ComValue *value);                 /* BOOL gives 1.0 or 0.0 */
int32_t ComValue_ToInt32(const ComValue *value);
uint32_t ComValue_ToUInt32(const ComValue *value);
int64_t ComValue_ToInt64(const ComValue *value);
uint64_t ComValue_ToUInt64(const ComValue *value);
uint8_t ComValue_ToBool(const ComValue *value);
int ComValue_ToUUID(const ComValue *value, uuid *out);            /* 0, -1 no uuid record, -2 not a UUID */

/* Storing a number: with force the type becomes FLOAT (DOUBLE); without it
 * the number is converted into the value's current type. */
void ComValue_SetFloat(ComValue *value, float number, int force);
void ComValue_SetDouble(ComValue *value, double number, int force);
/* The source converted into the destination's type; 0, or -1 when that
 * type has no conversion (NONE, BUFFER, UUID, E48ID, MAC, IP, above 17). */
int ComValue_SetSmart(ComValue *destination, ComValue *source);

/* Arithmetic in the value's own type; integer results wrap. */
void ComValue_Increment(ComValue *value, double delta);
void ComValue_Decrement(ComValue *value, int32_t count);
void ComValue_Multiply(ComValue *value, double factor);

/* Bytes of the value (BOOL 1, STRING characters + 1, BUFFER its count);
 * stores the width as the length of the fixed-width types. */
uint32_t ComValue_GetSize(ComValue *value);

/* Raw form: bytes written or read, -1 type above 17, -2 room smaller than
 * the type takes. The reader needs the type set (and the value cleared
 * before for a STRING). */
int ComValue_WriteToBuffer(const ComValue *value, uint8_t *out, uint32_t room);
int ComValue_ReadFromBuffer(ComValue *value, const uint8_t *in, uint32_t room);

/* Random values of a type (length untouched); the text form of one. */
void ComValue_Randomize(ComValue *value, uint8_t type);
char *ComValue_RandomizeToString(uint8_t type);
