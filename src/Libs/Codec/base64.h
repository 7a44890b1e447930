/* Base64 with the standard alphabet and "=" padding (HTTP Basic
 * credentials, byte data in JSON, key blobs), plus the URL form that maps
 * "/" to ".", "=" to "_" and "+" to "-". */
#pragma once

#include <stdint.h>

/* 4 * ceil(n / 3): the encoded length without its NUL. */
uint32_t base64_length(uint32_t n);

/* Characters written (a NUL follows them); -1 when size is positive and not
 * larger than the encoded length (nothing is written then). A size of 0 or
 * less means no limit. */
int base64_encode_s(const void *data, uint32_t length, char *out, int size);
int base64_encode_w(const void *data, uint32_t length, char *out);

/* Decodes until the length is used up, a "=" or a character outside the
 * alphabet (white space included); a last single character gives nothing.
 * Bytes written (no NUL), or -1 when size is positive and the bytes would
 * exceed it (nothing is written then). */
int base64_decode_s(const char *text, uint32_t length, uint8_t *out, int size);
int base64_decode_w(const char *text, uint32_t length, uint8_t *out);

/* Index of the character in the alphabet, 0 when it is not in it. */
int base64_findChar(char c);
/* 1 for A-Z, a-z, 0-9, "+" and "/", else 0. */
int base64_is_base64(char c);

/* Copy the text with the URL replacements (and back), terminated; both
 * return out. out may be text itself. */
char *base64_escape_url(char *out, const char *text);
char *base64_unescape_url(char *out, const char *text);
