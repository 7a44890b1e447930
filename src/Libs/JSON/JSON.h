/* Typed access to jansson values, merging, and JSON files.
 *
 * Two getter families with different result conventions live here; callers
 * depend on each convention exactly, so they are not unified:
 *  - JSON_get*: (root, path, default, status) -> the value or the default.
 *    The path is "/"-separated; at every level the remaining path is first
 *    tried as one member name, so names that contain "/" are still found.
 *    status (may be NULL): 0 found, -1 missing (or root NULL), -2 other kind.
 *  - jansson_extend_get*ByName: (value, member name or NULL, out) -> code.
 *    With a name the member is examined (-2 when absent; a non-object has no
 *    members), with NULL the value itself. out is written only on 0.
 *    The "_" forms take several documents and stop at the first that gives
 *    0; their result is the last attempt's code, -1 when none was made.
 *
 * Members handed out are borrowed from their parent; the caller does not
 * release them. Getters never log and never allocate. The json-parser
 * family is in JsonParser.h, kept apart because the two libraries' headers
 * cannot share a translation unit. */
#pragma once

#include <jansson.h>
#include <stddef.h>
#include <stdint.h>

/* Path getters. A double becomes an integer by truncation toward zero,
 * saturated at the result's limits (NaN gives 0); an integer member is cut
 * to its low bits. */
json_t *JSON_getObject(json_t *root, const char *path);            /* any kind, or NULL */
const char *JSON_getString(json_t *root, const char *path, const char *def, int *status);   /* string */
uint8_t JSON_getUInt8(json_t *root, const char *path, uint8_t def, int *status);    /* integer, low 8 bits */
uint32_t JSON_getUInt32(json_t *root, const char *path, uint32_t def, int *status); /* integer, low 32 bits */
uint64_t JSON_getUInt64(json_t *root, const char *path, uint64_t def, int *status); /* integer */
int32_t JSON_getInt(json_t *root, const char *path, int32_t def, int *status);      /* integer, real, decimal text prefix */
double JSON_getDouble(json_t *root, const char *path, double def, int *status);     /* real, integer, text (as atof) */
int JSON_getBool(json_t *root, const char *path, int def, int *status);             /* true 1, false 0 only */
json_t *JSON_getArray(json_t *root, const char *path, json_t *def, int *status);    /* array */

/* Status-less forms. */
const char *jansson_loadString(json_t *root, const char *path, const char *def);
int32_t jansson_loadInt(json_t *root, const char *path, int32_t def);
uint32_t jansson_loadUInt(json_t *root, const char *path, uint32_t def);   /* read as JSON_getInt */
json_t *jansson_loadArray(json_t *root, const char *path, json_t *def);
int jansson_loadBool(json_t *root, const char *path, int def);
json_t *jansson_loadObject(json_t *root, const char *path, json_t *def);
float jansson_loadFloat(json_t *root, const char *path, float def);

/* Member getters: 0, -2 absent member, -3 NULL or another kind, unless
 * noted. Doubles and integers convert as in the path getters. */
int jansson_extend_getNodeByName(json_t *value, const char *name, json_t **out);         /* object */
int jansson_extend_getIntValueByName(json_t *value, const char *name, int32_t *out);     /* integer, real */
int jansson_extend_getLngValueByName(json_t *value, const char *name, int32_t *out);
int jansson_extend_getUIntValueByName(json_t *value, const char *name, uint32_t *out);   /* integer, real */
int jansson_extend_getULngValueByName(json_t *value, const char *name, uint32_t *out);
int jansson_extend_getUInt64ValueByName(json_t *value, const char *name, uint64_t *out); /* integer, real */
/* integer, real, whole number text; -4 text after the number ("" gives 0.0) */
int jansson_extend_getDblValueByName(json_t *value, const char *name, double *out);
int jansson_extend_getFloatValueByName(json_t *value, const char *name, float *out);     /* integer, real */
/* true, false; an integer or real gives 1 when greater than 0 */
int jansson_extend_getBoolValueByName(json_t *value, const char *name, uint8_t *out);
/* string; -1 (not -3) for NULL or another kind */
int jansson_extend_getStringValueByName(json_t *value, const char *name, const char **out);
/* array; 0 also for a member of another kind (out untouched) and for a NULL
 * value without a name; -2 only for an absent member */
int jansson_extend_getArrayByName(json_t *value, const char *name, json_t **out);

int jansson_extend_getNodeByName_(json_t *const *values, size_t count, const char *name, json_t **out);
int jansson_extend_getIntValueByName_(json_t *const *values, size_t count, const char *name, int32_t *out);
int jansson_extend_getLngValueByName_(json_t *const *values, size_t count, const char *name, int32_t *out);
int jansson_extend_getUIntValueByName_(json_t *const *values, size_t count, const char *name, uint32_t *out);
int jansson_extend_getULngValueByName_(json_t *const *values, size_t count, const char *name, uint32_t *out);
int jansson_extend_getUInt64ValueByName_(json_t *const *values, size_t count, const char *name, uint64_t *out);
int jansson_extend_getDblValueByName_(json_t *const *values, size_t count, const char *name, double *out);
int jansson_extend_getFloatValueByName_(json_t *const *values, size_t count, const char *name, float *out);
int jansson_extend_getBoolValueByName_(json_t *const *values, size_t count, const char *name, uint8_t *out);
int jansson_extend_getStringValueByName_(json_t *const *values, size_t count, const char *name, const char **out);
int jansson_extend_getArrayByName_(json_t *const *values, size_t count, const char *name, json_t **out);

int jansson_extend_check(json_t *value, const char *name, json_type kind);  /* 0, -2 other kind, -1 missing */

/* Recursive merge of source into target: each source member replaces the
 * target's (shared, one more reference), except that two objects under the
 * same name are merged the same way; target members the source lacks stay.
 * 0, -1 unless both are objects. */
int jansson_update(json_t *source, json_t *target);
int JSON_update(json_t *source, json_t *target);

json_t *jansson_parse(const char *text);                 /* value, or NULL on a syntax error */
void jansson_free(json_t *value);                        /* one decref; NULL and never-freed values ignored */
const char *jansson_readString(json_t *value, const char *name);   /* text, or "" */
const char *js_getString(json_t *value, const char *name);         /* text, or NULL */
/* "."-separated: a number selects an array element, at an object the whole
 * remaining path is one member name; NULL when a step fails */
json_t *jansson_getPath(json_t *value, const char *path);

/* Dump indented and discard the text; JSON_Printf logs a failed dump. */
void JSON_Printf(json_t *value);
void jansson_printf(json_t *value);

/* Paths are mapped with Folder_GetFullPath; flags are jansson's own. */
int jansson_dump_file(json_t *value, const char *path, size_t flags);   /* 0, -1 cannot open or dump, -2 close failed */
/* The document put in place through File_WriteAtomic (".tmp", sync,
 * rename; mode 0644): 0, -1 it cannot be dumped (nothing touched), else
 * File_WriteAtomic's code. */
int jansson_dump_file_atomic(json_t *value, const char *path, size_t flags);
json_t *jansson_load_file(const char *path, size_t flags, json_error_t *error);   /* value, or NULL and error filled */
/* A stored document: the JSON object (type JSON_OBJECT) or array
 * (JSON_ARRAY) the file holds, or NULL when there is no whole one. A file
 * that is there but does not load as one is set aside (File_SetAside, why:
 * "the <what> does not load as a JSON object"), never written over or
 * removed; the ".tmp" a jansson_dump_file_atomic cut before its rename left
 * whole beside it is then the newest copy: when it loads it is taken and
 * put in the file's place (logged, *fromCopy 1; else 0). A missing file is no store (NULL), its
 * ".tmp" ignored. what names the file in the log. */
json_t *jansson_load_store(const char *path, json_type type, const char *what, int *fromCopy);
