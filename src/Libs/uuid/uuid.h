/* The 16-byte identifier of services, sessions, devices, points, series,
 * keys and owners, kept with its text so that logs, file names and JSON use
 * the text without formatting it each time. The data come first, so the
 * record's address is the address of its data; every setter refreshes the
 * text. The all-zero uuid means none and, in rights, everyone. */
#pragma once

#include <stdint.h>

constexpr unsigned UUID_SIZE = 16;
constexpr unsigned UUID_STRING_SIZE = 37;     /* 8-4-4-4-12 and a NUL */

typedef struct uuid {
    uint8_t data[UUID_SIZE];
    char text[UUID_STRING_SIZE];              /* lower case */
} uuid;

uint8_t *uuid_GetData(uuid *u);               /* the record itself */

/* 16 bytes to the 36-character text and a NUL; 0. */
int uuid_ToString(const void *data, char *out);
/* 16 bytes to 32 hex characters without dashes and a NUL; 0. */
int uuid_ToStringEx(const void *data, char *out);

void uuid_Update(uuid *u);                    /* text from the data */
void uuid_Set(uuid *u, const void *data16);
/* Copies min(count, 16) bytes in; the rest of the data stays. */
void uuid_SetData(uuid *u, const void *bytes, uint32_t count);
void uuid_Copy(uuid *dst, const uuid *src);
void uuid_Export(void *out16, const uuid *u);
void uuid_Clear(uuid *u);

int uuid_IsEmpty(const void *data16);         /* 1 all zero, else 0 */
/* 1 when count is 16 and not all bytes are zero, else 0. */
int uuid_ValidateData(const void *bytes, uint32_t count);
/* Byte-wise: 0 equal, negative or positive otherwise. */
int uuid_Compare(const uuid *a, const uuid *b);

/* A random (version-4) uuid from libuuid's random generator. */
void uuid_Generate(uuid *u);

/* 0 when the text parses and exactly 36 characters were used, else 1; text
 * that continues after the uuid is accepted. Either case is read. */
int uuid_Parse(uuid *u, const char *text);
/* Characters used, or -1 shorter than 36, -2 no "-" at 8, 13, 18 or 23,
 * -3 a pair that is not hex. */
int uuid_ParseL(uuid *u, const char *text);
int uuid_tryParse(uuid *u, const char *text); /* 1 parsed, else 0 */
/* 1 when the text is exactly 36 characters in the 8-4-4-4-12 pattern of
 * hex pairs, else 0; nothing is written. */
int uuid_Validate(const char *text);

/* The uuid becomes the MD5 of the text's characters as they are (no
 * version or variant bits); 0, or -1 no uuid or text, or the digest failed. */
int uuid_GenerateHash(uuid *u, const char *text);
/* Name-based version 5 (SHA-1): 0; -1 no uuid or namespace, a negative
 * length, or no name with a non-zero length; -2 the hash failed. */
int uuid_GenerateV5(uuid *u, const void *namespace16, const void *name, int nameLength);
