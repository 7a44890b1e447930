/* Rights-list texts: entries "<subject>#<slots>;". A subject is a uuid text,
 * optionally behind one of the prefixes "A-", "G-", "N-" or "U-"; the five
 * slots hold, for permission i, the i-th letter of "LRWCD" (grant), "X"
 * (deny) or "!" (neither). These functions know nothing of the store. */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

constexpr uint32_t RIGHTS_SUBJECT_MAX = 38;     /* characters before the "#" */
constexpr uint32_t RIGHTS_SLOTS = 5;
extern const char RIGHTS_LETTERS[RIGHTS_SLOTS + 1];   /* "LRWCD" */
extern const char *const RIGHTS_EVERYONE;             /* the all-zero uuid text */

enum RightsMatch {
    RIGHTS_DENIED = 0,
    RIGHTS_NO_GRANT = 1,
    RIGHTS_GRANTED = 2
};

/* The position just after the next entry whose subject parses as a uuid,
 * with the uuid and the five slots (NUL-terminated in six bytes); NULL at
 * the end of the text. */
const char *Rights_GetNext(const char *text, uuid *subject, char slots[RIGHTS_SLOTS + 1]);
/* For permission index 0..4: a deny for the uuid or everyone wins wherever
 * it stands, else a grant gives 2, else 1. Subjects are compared as text
 * with the uuid's lower-case form. */
int Rights_Match(const uuid *id, const char *text, int32_t index);
/* Rights_Match for all five permissions in one pass over the text. */
void Rights_MatchAll(const uuid *id, const char *text, int results[RIGHTS_SLOTS]);
/* Removes every entry of the subject in place: the number removed. */
int Rights_Remove(char *text, const char *subject);
/* Replaces the subject's entries with "<subject>#<slots>;" at the end:
 * 0; -1 a null argument or the entry does not fit. */
int Rights_Set(char *text, uint32_t capacity, const char *subject, const char *slots);
