/* The built-in catalog of Shelly products: per product, the points a
 * device has, how each is read (poll URL, JSON path, interval) and how it
 * is set (URL template). It picks the entry for an identity
 * (ShellyIdentity.h), fills URL templates with point values and takes
 * values out of replies.
 *
 * Catalog: {"version": 1, "devices": [descriptor, ...]}; a descriptor is
 * {"match": {"gen", "type" | "model", "profile"?, "app"?}, "name", "image",
 * "points": [{"name", "out": {"type", "set"}, "in": {"type", "poll", "path",
 * "interval"}}]}, "out" a settable point and "in" a polled one, each
 * optional; "type" is a ComValue type code. Two generic descriptors, one
 * for generation 1 and one for the later ones, stand in for products the
 * catalog lacks.
 *
 * Descriptors are jansson objects owned by the catalog: valid until the
 * next load or the dispose. Single thread. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/Shelly/ShellyIdentity.h"

#include <jansson.h>
#include <stdint.h>

constexpr uint32_t SHELLYDESCRIPTOR_PLACEHOLDER_MAX = 63;   /* characters inside "{...}" */
constexpr uint32_t SHELLYDESCRIPTOR_PATH_MAX = 255;         /* characters of a JSON path */

/* The catalog text built into the program. */
const char *ShellyDescriptor_CatalogText(void);

/* ShellyDescriptor_LoadString of the built-in catalog. */
int ShellyDescriptor_Load(void);
/* 0; -1 "Failed to parse catalog"; -2 "Catalog has no 'devices' array"
 * (both logged). A loaded catalog replaces the previous one; on failure
 * none is left, and matching gives the generic descriptors. */
int ShellyDescriptor_LoadString(const char *text);
void ShellyDescriptor_Dispose(void);                /* the catalog and the generics */
json_t *ShellyDescriptor_Catalog(void);             /* the loaded catalog document, or NULL */

/* The best descriptor for the identity: criteria present and different
 * rule a descriptor out, present and equal ones score ("gen" 1, "type" 4,
 * "app" 3, "model" 8, "profile" 2); the highest score wins, the earlier
 * one on a tie. Without a candidate the generic descriptor of the
 * identity's generation. Never NULL. */
json_t *ShellyDescriptor_Match(const ShellyIdentity *identity);

/* The template with its placeholders filled, cut to size - 1 characters:
 * "{value}" the value's text percent-encoded, "{a:b}" a when the value
 * counts as true else b, any other placeholder nothing; a "{" without a
 * "}" after it is copied. 0; -1 no output or template. */
int ShellyDescriptor_FormatURL(char *out, uint32_t size, const char *templ, const ComValue *value);

/* The value at the "/"-separated path of the JSON reply (array elements
 * by number) in the type code's type. 0; -1 NULL reply or path; -2 the
 * path leads nowhere (also a reply that is not JSON); a negative
 * ComValue_Parse code when the text form does not parse. */
int ShellyDescriptor_ExtractValue(const char *reply, const char *path, uint8_t type, ComValue *out);
/* The same on a parsed reply. */
int ShellyDescriptor_ExtractFromJSON(json_t *reply, const char *path, uint8_t type, ComValue *out);
