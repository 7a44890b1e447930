/* Hexadecimal text to bytes and back (MAC and EUI-48 values, digests,
 * file-transfer keys). Parsing takes either case; output is lower case. */
#pragma once

#include <stdint.h>

/* The value of one hex digit of either case, -1 for any other character. */
int hex_DigitValue(char c);

/* Reads pairs of hex digits from the start of the text, skipping ":", until
 * the text ends (a last single character is left) or limit bytes are read;
 * *used (may be NULL) gets the characters consumed. Bytes read, or -1 when a
 * pair is not hex (*used is then not written). */
int hex_parse_string(const char *text, uint8_t *out, int limit, int *used);
/* As hex_parse_string, also stopping at the text length (less one when it
 * is odd) when that length is 2 or more. Bytes read or -1. */
int hex_parse(const char *text, int length, uint8_t *out, int limit);
/* As hex_parse, also skipping "-". */
int hex_parse_ex(const char *text, int length, uint8_t *out, int limit);

/* Two lower-case digits per byte in g_StringBuffer; NULL when the length
 * exceeds 2047 (the text and its NUL must fit the area). */
char *hex_toString(const void *data, uint32_t length);

/* Dump hooks: they write nothing. */
void hex_printf(const void *data, uint32_t length);
void hex_printf2(const char *label, const void *data, uint32_t length);
void hex_printf_ex(const void *data, uint32_t length);
