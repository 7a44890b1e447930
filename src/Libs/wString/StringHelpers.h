/* Helpers on plain NUL-terminated texts, and a case mapping that also folds
 * the UTF-8 letters "Å" "Ä" "Ö" to "å" "ä" "ö" and back. Letter case outside
 * those three is ASCII only. */
#pragma once

#include <stdint.h>

struct LinkedList;

void strToLower(char *text);
/* The difference of the first differing lowered bytes, 0 equal. */
int strcmpi(const char *a, const char *b);
/* At most n bytes (0 when n <= 0); "Å" "Ä" "Ö" equal "å" "ä" "ö". */
int strncmpi(const char *a, const char *b, int32_t n);
/* Cuts the text at every separator and appends the pieces, first first, to
 * the list: the number of pieces, -1 no memory. */
int32_t strspl(char *text, const char *separator, struct LinkedList *list);
int32_t strtrim_all(char *text, const char *pattern);   /* new length */
int32_t strtrim(char *text, const char *pattern);       /* new length */
int strEndsWith(const char *text, const char *suffix);  /* 1, 0 */
char *strdup_(const char *text);                        /* copy from WAllocator_Alloc, or NULL */
/* A copy of text (NULL as "") cut to at most max bytes at a UTF-8
 * character boundary, NUL-terminated: out holds max + 1 bytes. A cut
 * through a character would leave a text the JSON encoder refuses. */
void strcpy_utf8(char *out, const char *text, unsigned max);
/* The length (1 to 4) of the well-formed UTF-8 character at text, of which
 * left bytes may be read; 0 when none starts there (a stray continuation
 * byte, an overlong or surrogate form, a character cut short). The JSON
 * library takes only well-formed text. */
uint32_t utf8_SequenceLength(const uint8_t *text, uint32_t left);
/* Replaces *target by a copy of text; nothing changes when either is NULL
 * or the copy cannot be made. */
void strset(char **target, const char *text);

/* In place; the number of characters changed. */
int32_t toLowerCase(char *text);
int32_t toUpperCase(char *text);
/* Map the one character at position, count it in *changed (when not NULL)
 * if it changed, and return the bytes to step over (1 or 2). */
int32_t caseLowerLookupChar(char *position, int32_t *changed);
int32_t caseUpperLookupChar(char *position, int32_t *changed);
