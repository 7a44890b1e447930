/* Typed access to json-parser values (the read-only parser used for
 * schedule documents and booking replies).
 *
 * This header does not include <json-parser/json.h>: that header and
 * jansson's define the same json_* names, so a source that reads jansson
 * values can still include this one. Sources that look inside the values
 * include <json-parser/json.h> themselves.
 *
 * Getters: (value, member name, out) -> 0 found, -3 NULL value, -1 value is
 * not an object, -2 no member of that name (the first entry with the name
 * wins), -3 member of another kind, -4 a string member is not entirely a
 * number text. out is written only on 0, except that getNode and getString
 * set it to NULL first (after the NULL-value test). Number texts are read
 * with 32-bit limits (out-of-range texts saturate), doubles become integers
 * by truncation toward zero, clamped, NaN giving 0.
 * The "_" forms take several documents and stop at the first that gives 0;
 * their result is the last attempt's code, -1 when none was made. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct _json_value;

/* Parses with its memory taken from the program's allocator; free the
 * result with JsonParser_Free only. error (may be NULL) receives up to 128
 * bytes of message. The value, or NULL. */
struct _json_value *JsonParser_Parse(const char *text, size_t length, char *error);
void JsonParser_Free(struct _json_value *value);   /* NULL is ignored */

int json_extend_getNodeByName(struct _json_value *value, const char *name, struct _json_value **out);    /* any kind */
int json_extend_getIntValueByName(struct _json_value *value, const char *name, int32_t *out);     /* integer, double, text */
int json_extend_getLngValueByName(struct _json_value *value, const char *name, int32_t *out);
int json_extend_getUIntValueByName(struct _json_value *value, const char *name, uint32_t *out);   /* integer, double, text */
int json_extend_getULngValueByName(struct _json_value *value, const char *name, uint32_t *out);
int json_extend_getUInt64ValueByName(struct _json_value *value, const char *name, uint64_t *out); /* text only up to 32 bits */
int json_extend_getDblValueByName(struct _json_value *value, const char *name, double *out);      /* integer, double, text */
int json_extend_getFloatValueByName(struct _json_value *value, const char *name, float *out);     /* integer, double, text */
/* boolean; integer or double 1 when greater than 0; "true"/"True" 1,
 * "false"/"False" 0, other text -4 */
int json_extend_getBoolValueByName(struct _json_value *value, const char *name, uint8_t *out);
int json_extend_getStringValueByName(struct _json_value *value, const char *name, const char **out);
int json_extend_getArrayByName(struct _json_value *value, const char *name, struct _json_value **out);

int json_extend_getNodeByName_(struct _json_value *const *values, size_t count, const char *name, struct _json_value **out);
int json_extend_getIntValueByName_(struct _json_value *const *values, size_t count, const char *name, int32_t *out);
int json_extend_getLngValueByName_(struct _json_value *const *values, size_t count, const char *name, int32_t *out);
int json_extend_getUIntValueByName_(struct _json_value *const *values, size_t count, const char *name, uint32_t *out);
int json_extend_getULngValueByName_(struct _json_value *const *values, size_t count, const char *name, uint32_t *out);
int json_extend_getUInt64ValueByName_(struct _json_value *const *values, size_t count, const char *name, uint64_t *out);
int json_extend_getDblValueByName_(struct _json_value *const *values, size_t count, const char *name, double *out);
int json_extend_getFloatValueByName_(struct _json_value *const *values, size_t count, const char *name, float *out);
int json_extend_getBoolValueByName_(struct _json_value *const *values, size_t count, const char *name, uint8_t *out);
int json_extend_getStringValueByName_(struct _json_value *const *values, size_t count, const char *name, const char **out);
int json_extend_getArrayByName_(struct _json_value *const *values, size_t count, const char *name, struct _json_value **out);
